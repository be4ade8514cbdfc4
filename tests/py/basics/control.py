# Loops, else clauses, break/continue, nested functions, closures, defaults, star arguments.
total = 0
for i in range(10):
    if i % 2:
        continue
    if i > 6:
        break
    total += i
else:
    print("not reached")
print("total", total)
n = 0
while n < 3:
    n += 1
else:
    print("while else", n)

def counter(start):
    count = start
    def step(by=1):
        nonlocal count
        count += by
        return count
    return step

c = counter(10)
print(c(), c(5), c())

def f(a, b=2, *args, c, d=4, **kw):
    return a, b, args, c, d, len(kw)

print(f(1, c=3))
print(f(1, 9, 8, 7, c=3, d=0, e=1))
print(f(*[1, 2, 3], **{"c": 5}))
g = lambda x, y=1: x * y
print(g(3), g(3, 4))
adders = [lambda x, i=i: x + i for i in range(3)]
print([a(10) for a in adders])
