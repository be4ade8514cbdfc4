# Errors and limits of arrays, bytearrays and views, with this system's own messages.
from array import array


def attempt(f):
    try:
        print(f())
    except Exception as e:
        print(type(e).__name__, e)


attempt(lambda: array('h', b'abc'))
attempt(lambda: array('x'))
attempt(lambda: array('e', [1]))
attempt(lambda: array('b', [128]))
attempt(lambda: array('B', [-1]))
attempt(lambda: array('I', [-1]))
attempt(lambda: array('i', [2**31]))
attempt(lambda: array('Q', [2**64]))
attempt(lambda: bytearray([256]))
attempt(lambda: bytearray(3, 'utf-8'))
attempt(lambda: bytearray('abc'))
b = bytearray()
attempt(lambda: b.append(256))
print(b)
attempt(lambda: array('b', [1, 2, 3])[::2])
attempt(lambda: bytearray(b'abc')[::-1])


def store(target, key, value):
    target[key] = value
    return target


attempt(lambda: store(array('h', [1, 2]), slice(0, 1), array('b', [1])))
attempt(lambda: store(array('h', [1, 2]), slice(0, 1), b'ab'))
attempt(lambda: store(bytearray(b'ab'), slice(0, 1), [1]))
attempt(lambda: store(memoryview(bytearray(b'ab')), slice(0, 1), b'xy'))
attempt(lambda: store(memoryview(b'ab'), 0, 1))
attempt(lambda: memoryview(b'abcdef').cast('I'))
attempt(lambda: memoryview(bytearray(9))[1:].cast('I'))
attempt(lambda: memoryview(1))
attempt(lambda: 1 in bytearray(b'\x01'))
attempt(lambda: None in bytearray(b'\x01'))
attempt(lambda: array('b', [1]) < array('b', [2]))
attempt(lambda: array('f', [1]) == array('f', [1]))
attempt(lambda: array('h', [1]) == array('H', [1]))
attempt(lambda: array('q', [1]) * (2**28))
attempt(lambda: bytearray(b'ab') * (2**30 - 1))
attempt(lambda: [1] * (2**29))
# l and L are 32-bit here; extending with a buffer appends its raw bytes; arrays compare
# with any buffer of the same element kind.
print(len(bytes(array('l', [1]))), len(bytes(array('L', [1]))))
attempt(lambda: array('l', [2**31]))
attempt(lambda: array('L', [2**32]))
h = array('h', [1])
h.extend(b'\x05\x00')
print(h)
print(array('B', b'ab') == b'ab', bytearray(b'ab') == array('b', b'ab'))
# A view keeps showing the storage its bytearray grew away from.
g = bytearray(b'keep')
gv = memoryview(g)
g.extend(bytes(1000))
g[:] = b''
print(bytes(gv), len(g))
