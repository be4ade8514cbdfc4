# Byte buffers: bytearray growth by append and extend, typed-array element access, memoryview
# slicing and slice assignment, and byte searches.
from array import array


def kernel(n):
    buf = bytearray()
    for i in range(n):
        buf.append(i & 255)
    chunk = bytes(range(64))
    for _ in range(n // 64):
        buf.extend(chunk)
    words = array('H', range(1024))
    total = 0
    for r in range(n // 1024):
        for i in range(1024):
            total += words[i]
            words[i] = (words[i] + r) & 0xffff
    view = memoryview(buf)
    for i in range(0, len(buf) - 64, 64):
        view[i:i + 32] = chunk[:32]
        total += view[i + 40]
    total += buf.count(b'\x05\x06') + buf.find(b'\xff\x00\x01', 1000)
    return total


print(kernel(200000))
