# Big-integer digit generation: digits of e by a spigot over arbitrary-precision integers.
def e_digits(n):
    scale = 10 ** (n + 10)
    term = scale
    total = 0
    k = 0
    while term:
        total += term
        k += 1
        term //= k
    return str(total)[:n]

d = e_digits(4000)
print(d[:12], d[-12:], sum(int(c) for c in d))
