# Inheritance, super, properties, special methods and native bases as a program sees them.
class Base:
    def __init__(self, n):
        self.n = n
    def who(self):
        return "Base%d" % self.n
    @classmethod
    def make(cls):
        return cls(7)
    @staticmethod
    def twice(x):
        return 2 * x

class Child(Base):
    def who(self):
        return "Child>" + super().who()

c = Child.make()
print(c.who(), type(c).__name__, Child.twice(4), isinstance(c, Base), issubclass(Child, (int, Base)))

class P:
    def __init__(self):
        self._x = 1
    @property
    def x(self):
        return self._x
    @x.setter
    def x(self, v):
        self._x = v * 2

p = P()
p.x = 5
print(p.x)

class V:
    def __init__(self, x):
        self.x = x
    def __add__(self, o):
        return V(self.x + o.x)
    def __radd__(self, o):
        return V(o + self.x)
    def __eq__(self, o):
        return isinstance(o, V) and self.x == o.x
    def __repr__(self):
        return "V(%d)" % self.x
    def __len__(self):
        return self.x
    def __getitem__(self, i):
        if i >= self.x:
            raise IndexError
        return i

a = V(2)
print(a + V(3), 1 + a, a == V(2), a != V(2), len(a), list(a), 1 in a)
try:
    hash(a)
except TypeError:
    print("unhashable")

class L(list):
    pass

l = L([3, 1, 2])
l.tag = "t"
print(len(l), l[0], [x for x in l], l.tag)

class MyError(Exception):
    pass

try:
    raise MyError("boom")
except Exception as e:
    print(type(e).__name__, e, e.args)

class CM:
    def __enter__(self):
        print("enter")
        return self
    def __exit__(self, *a):
        print("exit", a[0].__name__ if a[0] else None)
        return True

with CM():
    raise ValueError("x")
print("done")
