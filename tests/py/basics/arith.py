# Integer arithmetic across the small-int / big-int boundary, floor semantics, shifts.
cases = [
    (7, -2), (-7, 2), (-7, -2), (7, 2), (0, 5), (2**40, 3), (-(2**40), 7), (1073741823, 1),
]
for a, b in cases:
    print(a, b, a + b, a - b, a * b, a // b, a % b, divmod(a, b))
print(1 << 31, 1 << 62, -1 >> 100, 5 >> 1, -5 >> 1)
print(1073741823 + 1, -1073741824 - 1, -(-1073741824))
print(2 ** 100, 3 ** 0, (-2) ** 3, 2 ** -1)
print(0xff & 0x0f, 0xf0 | 0x0f, 0xff ^ 0x0f, ~5, ~-1)
print(10 == 10.0, 3 < 4 < 5, 3 < 4 > 5, -0 == 0)
