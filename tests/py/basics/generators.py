# Generators: yield, send, yield from, return values, exhaustion, expressions.
def gen(n):
    for i in range(n):
        got = yield i
        if got is not None:
            print("got", got)
    return "done"

g = gen(3)
print(next(g), g.send("x"), next(g))
try:
    next(g)
except StopIteration as e:
    print("stop", e.value)

def outer():
    r = yield from gen(2)
    print("inner returned", r)
    yield 99

print(list(outer()))
squares = (x * x for x in range(5))
print(sum(squares), sum(squares))
it = iter([1, 2])
print(next(it), next(it), next(it, "end"))
print([(a, b) for a in range(3) for b in range(a)])
