# array.array: every element code, extremes, growth, slicing and slice assignment, operators.
from array import array

sizes = {}
for code in 'bBhHiIqQfd':
    a = array(code, [1, 2, 3])
    sizes[code] = len(bytes(a)) // 3
    print(code, sizes[code], list(a), a[1:], a[-1], sum(a))

limits = {
    'b': (-128, 127), 'B': (0, 255), 'h': (-32768, 32767), 'H': (0, 65535),
    'i': (-2**31, 2**31 - 1), 'I': (0, 2**32 - 1),
    'q': (-2**63, 2**63 - 1), 'Q': (0, 2**64 - 1),
}
for code, (lo, hi) in sorted(limits.items()):
    a = array(code, [lo, hi])
    print(code, a, a[0] == lo, a[1] == hi)
    try:
        array(code, [hi + 1])
        print('stored', hi + 1)
    except OverflowError:
        print('too big:', code)
    try:
        array(code, [lo - 1])
        print('stored', lo - 1)
    except OverflowError:
        print('too small:', code)

print(array('f', [0.5, -1.25]), array('d', [2.0]))
print(array('H', b'\x01\x00\x02\x00'), array('b', bytearray(b'\xff')))
print(array('i'), repr(array('q', [7])), bool(array('b')), bool(array('b', [0])))

a = array('h', [1])
for i in range(2, 12):
    a.append(i)
a.extend(array('h', [100]))
a.extend(range(3))
print(a, len(a))
a.extend(a)
print(len(a), a[-1], a[13])

# slices copy; assignment grows and shrinks
a = array('i', range(6))
s = a[2:4]
s[0] = 99
print(a, s)
table = [(0, 0, [7]), (1, 3, []), (2, 3, [8, 9, 10]), (6, 6, [11]), (-2, None, [12])]
for start, stop, src in table:
    b = array('i', range(6))
    b[start:stop] = array('i', src)
    print(start, stop, b)
b = array('i', [1, 2, 3])
b[0:1] = b
print(b)

# operators
print(array('h', [1, 2]) + array('h', [3]), array('b', [1]) * 3, 2 * array('B', [4]))
a = array('i', [1, 2])
a *= 2
print(a)
a *= 0
print(a, len(a))
a += array('i', [5])
print(a)
print(array('B', [1]) == array('B', [2]), array('h', [1]) == [1])
print(2 in array('h', [1, 2]), 3 in array('h', [1, 2]), 3 not in array('h', [1, 2]))
print([x * 2 for x in array('d', [1.5, 2.5])])
