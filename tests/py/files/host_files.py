# Files on the host through open(): text and binary modes, append, seek/tell, iteration,
# with-blocks and the error for a missing path.
path = "/tmp/tarnwick-py-files-test.txt"
with open(path, "w") as f:
    print(f.write("first line\n"), f.write("second\n"))
with open(path, "a") as f:
    f.write("third\n")
with open(path) as f:
    print(repr(f.read()))
with open(path) as f:
    print([line.rstrip() for line in f])
with open(path, "rb") as f:
    print(f.read(5), f.tell())
    f.seek(-7, 2)
    print(f.read())
with open(path, "wb") as f:
    f.write(bytes(range(8)))
with open(path, "rb") as f:
    print(list(f.read()))
try:
    open("/tmp/no-such-dir-for-tarnwick/x.txt")
except OSError as e:
    print("OSError", e.args[0])
try:
    open(path, "rw")
except ValueError:
    print("ValueError")
