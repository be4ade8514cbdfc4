# The collections module: namedtuple, OrderedDict and deque.
from collections import namedtuple, OrderedDict, deque
P = namedtuple("P", "x y")
p = P(1, y=2)
print(p, p.x, p.y, p == (1, 2), p.count(1), p.index(2), "%d-%d" % p)
try:
    P(1)
except TypeError as e:
    print("TypeError", e)
Q = namedtuple("Q", ["a", "b"])
print(Q(b=1, a=0))
o = OrderedDict()
o["z"] = 1
o["a"] = 2
o["m"] = 3
print(list(o), o.popitem())
o.move_to_end("z")
print(list(o.items()))
o.move_to_end("a", last=False)
print(list(o.keys()))
q = deque((), 3)
for i in range(5):
    q.append(i)
print(len(q), q.popleft(), q.pop(), len(q))
q.appendleft(9)
q.extend([7])
print(list(q))
