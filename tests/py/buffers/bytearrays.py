# bytearray: construction, indexing, slices, growth, operators and the methods it shares with bytes.
print(bytearray(), bytearray(3), bytearray(b'abc'), bytearray([104, 105]), bytearray('hi', 'utf-8'))
print(bytearray(memoryview(b'xy')), bytearray(range(3)), repr(bytearray(b'a\'"\n\x00\xff')))
try:
    bytearray('text')
except TypeError as e:
    print('TypeError', e)

b = bytearray(b'hello')
b[0] = 72
b[-1] = ord('O')
print(b, b[1], b[-2], b[1:3], b[:], len(b), type(b[1:3]).__name__)
b.append(33)
b.extend(b'??')
b.extend([1, 2])
b.extend(bytearray(b'end'))
print(b)
b.extend(b)
print(len(b))

table = [(1, 3, b'XY'), (1, 2, b'XYZ'), (0, 5, b''), (6, 6, b'gh'), (0, 0, b'__'), (4, 2, b'X'), (-2, None, b'Q')]
for start, stop, src in table:
    c = bytearray(b'abcdef')
    c[start:stop] = src
    print(start, stop, c)
c = bytearray(b'abc')
c[0:1] = c
print(c)
c[:] = b''
print(c, len(c))

print(bytearray(b'ab') + b'cd', bytearray(b'ab') * 3, 0 * bytearray(b'ab'), bytearray(b'x') + bytearray(b'y'))
d = bytearray(b'ab')
d += b'c'
d *= 2
print(d)
print(bytearray(b'abc') == b'abc', b'abc' == bytearray(b'abc'), bytearray(b'abc') != bytearray(b'abd'))
print(bytearray(b'abc') < b'abd', bytearray(b'b') > bytearray(b'abc'), bytearray(b'abc') == 'abc')
print(b'bc' in bytearray(b'abcd'), bytearray(b'db') in bytearray(b'abcd'))
print(list(bytearray(b'AZ')), bool(bytearray()), bool(bytearray(1)))

s = bytearray(b' a,b,c ')
print(s.find(b','), s.rfind(b','), s.index(b'b'), s.count(b','), s.startswith(b' a'), s.endswith(b'c'))
print(s.split(b','), s.strip(), s.lstrip(), s.rstrip(), s.replace(b',', b';'))
print(s.partition(b','), s.rpartition(b','), s.upper(), bytearray(b'ABC').lower())
print(bytearray(b'-').join([b'x', bytearray(b'y')]), bytearray(b'a\nb').splitlines())
print(bytearray(b'12').isdigit(), bytearray(b'ab').isalpha(), bytearray(b' ').isspace())
print(bytearray.fromhex('01 ab'), bytearray(b'x').fromhex('ff'), bytearray(b'\x01\xab').hex(), bytearray(b'caf\xc3\xa9').decode(), bytearray(b'abc').decode('ascii'))
t = bytearray(b'abc')
u = t.strip()
v = t.decode()
t[0] = 88
print(t, u, v, type(u).__name__)
