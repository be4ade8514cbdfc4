# memoryview: windows that share the viewed buffer, slices of views, casts and hex.
b = bytearray(b'abcdef')
m = memoryview(b)
print(len(m), m[0], m[-1], bytes(m[1:3]), list(m[4:]))
m[0] = 65
m[1:3] = b'BC'
print(b)
tail = m[3:]
tail[0] = 68
print(b, bytes(tail), len(tail))
mm = memoryview(tail)
mm[-1] = 70
print(b, bytes(mm[1:]))
print(m[2:4].hex(), memoryview(b'\x01\xff').hex(), m == b'ABCDeF', m[0:2] == b'AB')

ro = memoryview(b'abc')
try:
    ro[0] = 1
except TypeError:
    print('read-only')

words = bytearray(b'\x01\x00\x00\x00\x02\x00\x00\x00')
w = memoryview(words).cast('I')
print(len(w), list(w))
w[1] = 0x01020304
print(words)
hi = memoryview(words)[4:].cast('I')
print(list(hi), list(hi.cast('B')), list(memoryview(words).cast('h')))
try:
    memoryview(b'abcdef').cast('I')
except TypeError as e:
    print('TypeError', e)

from array import array
a = array('h', [1, 2, 3, 4])
v = memoryview(a)
print(len(v), v[1], list(v[1:3]))
v[1:3] = array('h', [20, 30])
print(a)
for x in memoryview(b'xyz')[1:]:
    print(x)
