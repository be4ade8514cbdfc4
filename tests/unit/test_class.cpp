// Classes built by running compiled source: lookup order, instance attributes, special
// methods, super, properties, static and class methods, native bases, the class builder.
// Expected texts are CPython's except where this system's own messages and rules differ.
#include "test_class_util.h"

using classtest::ClassTest;

// Each class tells one search order from another. C finds A.f at once. C2's first base A2 has no
// f, so the search goes down through A2 to D and answers 'D' before it looks at B; a C3 order as
// in CPython would answer 'B'. F passes through E, which has nothing to offer, and then finds B.f,
// while issubclass still reaches D by way of B.
TEST_F(ClassTest, LookupIsDepthFirstLeftToRight) {
    EXPECT_EQ(run(R"(
class D:
    def f(self): return 'D'
class A(D):
    def f(self): return 'A'
class B(D):
    def f(self): return 'B'
class C(A, B): pass
out(C().f())
class A2(D): pass
class C2(A2, B): pass
out(C2().f())
class E: pass
class F(E, B): pass
out(F().f(), issubclass(F, D), issubclass(F, A))
)"),
              "A\n"
              "D\n"  // depth first: A2's base D comes before B
              "B True False\n");
}

// super() continues in the bases of the class that holds the method, not along an order computed
// for the instance's class. In Both, super().who() gives Left.who, whose own super() goes straight
// to Base, so Right never appears: 'Left>Base3', and super(Left, self) gives plain 'Base3'. A
// cooperative order would put 'Right>' into both halves.
TEST_F(ClassTest, SuperZeroAndTwoArguments) {
    // Left.make() finds the classmethod on Base but must pass Left as cls, so cls(7) builds a Left
    // and prints 'Left>Base7'. Plain has no base except object, and its super().__init__() call
    // still has to be accepted, or self.ok would not be set.
    EXPECT_EQ(run(R"(
class Base:
    def __init__(self, n):
        self.n = n
    def who(self):
        return 'Base' + str(self.n)
    @classmethod
    def make(cls):
        return cls(7)
class Left(Base):
    def who(self):
        return 'Left>' + super().who()
class Right(Base):
    def who(self):
        return 'Right>' + super().who()
class Both(Left, Right):
    def __init__(self):
        super().__init__(3)
    def who(self):
        return 'Both>' + super().who() + '|' + super(Left, self).who()
b = Both()
out(b.who())
out(Left.make().who(), type(Left.make()).__name__)
class Plain:
    def __init__(self):
        super().__init__()
        self.ok = True
out(Plain().ok)
)"),
              "Both>Left>Base3|Base3\n"
              "Left>Base7 Left\n"
              "True\n");
}

// The factor 100 in __radd__ makes the chosen method visible: 3 + a gives 3 * 100 + 2 = 302, where
// a swapped call to __add__ would give 5. V has no __iadd__, so c += b falls back to __add__ and
// binds c to a new V(7) while a stays V(2). Iadd returns self, so i and j remain one object.
TEST_F(ClassTest, OperatorsAndReflectedForms) {
    // NI has the same class on both sides. Its __add__ returns NotImplemented, and the reflected
    // method of the right operand is tried even so, giving 'radd'; CPython skips that attempt for
    // operands of the same type and raises TypeError.
    EXPECT_EQ(run(R"(
class V:
    def __init__(self, x): self.x = x
    def __add__(self, o): return V(self.x + (o.x if isinstance(o, V) else o))
    def __radd__(self, o): return V(o * 100 + self.x)
    def __sub__(self, o): return V(self.x - o.x)
    def __mul__(self, k): return V(self.x * k)
    def __neg__(self): return V(-self.x)
    def __lt__(self, o): return self.x < o.x
    def __le__(self, o): return self.x <= o.x
    def __repr__(self): return 'V(%d)' % self.x
a = V(2)
b = V(5)
out(a + b, a + 1, 3 + a, b - a, a * 4, -a, a < b, b < a, a <= a)
c = a
c += b
out(c, a, c is a)
try:
    a / b
except TypeError:
    out('no div')
class Iadd:
    def __init__(self): self.items = []
    def __iadd__(self, o):
        self.items = self.items + [o]
        return self
i = Iadd()
j = i
i += 1
i += 2
out(i is j, i.items)
class NI:
    def __add__(self, o): return NotImplemented
    def __radd__(self, o): return 'radd'
out(NI() + NI())
)"),
              "V(7) V(3) V(302) V(3) V(8) V(-2) True False True\n"
              "V(7) V(2) False\n"
              "no div\n"
              "True [1, 2]\n"
              "radd\n");
}

// Without __eq__, equality is identity and the hash is usable. Defining __eq__ alone makes
// instances unhashable, both for hash() and as dict keys, and != becomes the inverse of __eq__.
// Both inherits __eq__ and adds __hash__, so two separate Both(3) objects hash to 6, compare equal
// and find the same entry.
TEST_F(ClassTest, EqualityAndHashRules) {
    // Ne's __eq__ says True to everything, so an inverted result would print False; 'own' shows
    // that __ne__ takes precedence and that its result is handed back without conversion to bool.
    // Setting __hash__ to None blocks hashing even though NoHash defines no __eq__.
    EXPECT_EQ(run(R"(
class Plain: pass
p = Plain()
q = Plain()
out(p == p, p == q, p != q, hash(p) == hash(p))
class Eq:
    def __init__(self, v): self.v = v
    def __eq__(self, o): return isinstance(o, Eq) and self.v == o.v
out(Eq(1) == Eq(1), Eq(1) != Eq(1), Eq(1) != Eq(2), Eq(1) == 1)
try:
    hash(Eq(1))
except TypeError:
    out('unhashable')
try:
    d = {Eq(1): 1}
except TypeError:
    out('not a key')
class Both(Eq):
    def __hash__(self): return self.v * 2
out(hash(Both(21)), {Both(3): 'x'}[Both(3)])
class Ne:
    def __eq__(self, o): return True
    def __ne__(self, o): return 'own'
out(Ne() != 1)
class NoHash:
    __hash__ = None
try:
    hash(NoHash())
except TypeError:
    out('hash None')
)"),
              "True False True True\n"
              "True False True False\n"
              "unhashable\n"
              "not a key\n"
              "42 x\n"
              "own\n"
              "hash None\n");
}

// Box gives answers that contradict each other, so each operation reveals the method it used:
// __len__ says 7 but __bool__ says False, and bool(b) follows __bool__. Iteration has no __iter__
// to use, so it calls __getitem__ with 0, 1, 2 and stops at the IndexError for 3, ignoring the
// length of 7.
TEST_F(ClassTest, ContainerProtocol) {
    // Seq has neither __contains__ nor __iter__, so the in operator walks the items 0, 1, 4 by
    // index. Counter is its own iterator, ends by raising StopIteration and decrements before
    // returning, hence 2, 1, 0. With no __bool__, a length of 0 makes L false; Counter has neither
    // method and is true.
    EXPECT_EQ(run(R"(
class Box:
    def __init__(self): self.d = {}
    def __getitem__(self, k):
        if k == 3: raise IndexError
        return self.d[k] if k in self.d else k * 10
    def __setitem__(self, k, v): self.d[k] = v
    def __delitem__(self, k): del self.d[k]
    def __len__(self): return 7
    def __contains__(self, k): return k == 'in'
    def __bool__(self): return False
b = Box()
b[1] = 'one'
out(b[1], b[2], len(b), 'in' in b, 'x' in b, 'x' not in b, bool(b), not b)
del b[1]
out(b[1])
out([x for x in b])
class Seq:
    def __getitem__(self, i):
        if i >= 3: raise IndexError
        return i * i
out(list(Seq()), 4 in Seq(), 1 in Seq())
class Counter:
    def __init__(self, n): self.n = n
    def __iter__(self): return self
    def __next__(self):
        if self.n == 0: raise StopIteration
        self.n -= 1
        return self.n
out(list(Counter(3)))
class L:
    def __len__(self): return 0
out(bool(L()), bool(Counter(1)))
)"),
              "one 20 7 True False True False True\n"
              "10\n"
              "[0, 10, 20]\n"
              "[0, 1, 4] True True\n"
              "[2, 1, 0]\n"
              "False True\n");
}

// Arguments pass through __call__ like those of a plain function: in f(1, 3, 4, 5, z=6) the 3
// replaces the default of b, 4 and 5 go to c, and z goes to k. A class is callable because calling
// it builds an instance, but an instance needs __call__, so G() is not.
TEST_F(ClassTest, CallAndPrinting) {
    // str falls back to __repr__ when no __str__ exists, so R prints 'R!' both ways. S overrides
    // only __str__ and inherits __repr__, and a list prints its items by repr, hence [R!]. The
    // default repr is cut to 13 characters because the address after that prefix changes between
    // runs.
    EXPECT_EQ(run(R"(
class F:
    def __call__(self, a, b=2, *c, **k): return (a, b, c, k)
f = F()
out(f(1), f(1, 3, 4, 5, z=6), callable(f), callable(F), callable(object()))
class G: pass
out(callable(G()))
try:
    G()()
except TypeError as e:
    out(e)
class R:
    def __repr__(self): return 'R!'
class S(R):
    def __str__(self): return 'S!'
out(R(), repr(R()), S(), repr(S()), str(S()), [S()])
out(repr(G())[:13] == '<G object at ')
)"),
              "(1, 2, (), {}) (1, 3, (4, 5), {'z': 6}) True True False\n"
              "False\n"
              "'G' object isn't callable\n"
              "R! R! S! R! S! [R!]\n"
              "True\n");
}

// The setter doubles its value, so reading 10 after p.x = 5 proves that the store went through it
// and did not land on the instance. ro has no setter, so assigning to it raises AttributeError.
// After the deleter removes _x, the getter still runs, and the AttributeError from inside it
// reaches the caller.
TEST_F(ClassTest, PropertiesAndDescriptors) {
    // Desc learns its name only from __set_name__, which class creation calls with 'd'; without
    // that call, __get__ would fail on self.name. Its __set__ stores nothing, so the second read
    // must print the same text; a store that bypassed the descriptor would print 3.
    EXPECT_EQ(run(R"(
class P:
    def __init__(self): self._x = 1
    @property
    def x(self): return self._x
    @x.setter
    def x(self, v): self._x = v * 2
    @x.deleter
    def x(self):
        out('deleting')
        del self._x
    @property
    def ro(self): return 'ro'
p = P()
out(p.x)
p.x = 5
out(p.x, p.ro)
del p.x
try:
    p.ro = 1
except AttributeError:
    out('read-only')
try:
    p.x
except AttributeError:
    out('gone')
class Desc:
    def __set_name__(self, owner, name): self.name = name
    def __get__(self, obj, cls): return 'get ' + self.name + ' ' + cls.__name__
    def __set__(self, obj, v): obj.__dict__  # reached
class H:
    d = Desc()
h = H()
out(h.d)
h.d = 3
out(h.d)
class Q:
    x = property(lambda self: 'lam')
out(Q().x)
)"),
              "1\n"
              "10 ro\n"
              "deleting\n"
              "read-only\n"
              "gone\n"
              "get d H\n"
              "get d H\n"
              "lam\n");
}

// A static method gets no extra argument whether it is reached through the class or an instance. A
// class method gets the class the lookup started from, not the one that defines it, so B.c(3)
// reads B.n and gives 'B3'. The last line checks that a wrapper around a native function keeps its
// own type when it is not fetched through a class.
TEST_F(ClassTest, StaticAndClassMethods) {
    EXPECT_EQ(run(R"(
class A:
    n = 'A'
    @staticmethod
    def s(x): return x + 1
    @classmethod
    def c(cls, x): return cls.n + str(x)
class B(A):
    n = 'B'
out(A.s(1), A().s(2), A.c(1), A().c(2), B.c(3), B().c(4))
sm = staticmethod(len)
out(type(sm).__name__, type(classmethod(len)).__name__)
)"),
              "2 3 A1 A2 B3 B4\n"
              "staticmethod classmethod\n");
}

// __getattr__ runs only after the instance and the class have failed to supply the name, so x and
// y bypass it and zz reaches it. S's hooks see every store and delete on its instances and must go
// on through object's versions, since self.a = v inside __setattr__ would call the hook again.
// Doubling shows the hook's value was stored: 4 becomes 8.
TEST_F(ClassTest, InstanceAttributeHooks) {
    // Calling object.__delattr__ directly skips S's hook, so no second 'del a' appears, only the
    // error for the name already removed. A store into g.__dict__ raises TypeError and g.x stays
    // 1; attributes have to be set on the object itself. Having __getattr__ does not help a
    // delete: del g.nothere still raises AttributeError.
    EXPECT_EQ(run(R"(
class G:
    y = 'class'
    def __getattr__(self, name): return 'missing ' + name
g = G()
g.x = 1
out(g.x, g.y, g.zz)
class S:
    def __setattr__(self, name, v):
        out('set', name, v)
        object.__setattr__(self, name, v * 2)
    def __delattr__(self, name):
        out('del', name)
        object.__delattr__(self, name)
s = S()
s.a = 4
out(s.a)
del s.a
try:
    object.__delattr__(s, 'a')
except AttributeError as e:
    out('AttributeError', e)
d = G().__dict__
out(d)
try:
    g.__dict__['x'] = 100
except TypeError:
    out('read-only copy')
out(g.x)
try:
    del g.nothere
except AttributeError:
    out('no attr')
)"),
              "1 class missing zz\n"
              "set a 4\n"
              "8\n"
              "del a\n"
              "AttributeError no such attribute\n"
              "{}\n"
              "read-only copy\n"
              "1\n"
              "no attr\n");
}

// __init__ runs only if __new__ returned an instance of the class being called. N(3) passes 3 to
// both methods, and made and v end up on one object; N(-1) gets a string back and returns it
// untouched. Other returns 42, so its __init__ must stay silent. Bad shows that a result other
// than None from __init__ is an error.
TEST_F(ClassTest, ConstructionProtocol) {
    EXPECT_EQ(run(R"(
class N:
    def __new__(cls, v):
        if v < 0:
            return 'negative'
        o = super().__new__(cls)
        o.made = True
        return o
    def __init__(self, v):
        self.v = v
n = N(3)
out(n.made, n.v, N(-1))
class Other:
    def __new__(cls): return 42
    def __init__(self): out('not reached')
out(Other())
class Bad:
    def __init__(self): return 1
try:
    Bad()
except TypeError as e:
    out(e)
)"),
              "True 3 negative\n"
              "42\n"
              "__init__() should return None, not 'int'\n");
}

// On a normal exit __exit__ receives None, so the expression prints True; after an exception it
// prints the type's name. The return value decides what follows: True drops the ValueError and
// execution goes on to 'after', while False lets the KeyError continue to the outer handler.
TEST_F(ClassTest, ContextManager) {
    EXPECT_EQ(run(R"(
class CM:
    def __init__(self, swallow): self.swallow = swallow
    def __enter__(self):
        out('enter')
        return 'value'
    def __exit__(self, t, v, tb):
        out('exit', t is None or t.__name__)
        return self.swallow
with CM(False) as v:
    out('body', v)
with CM(True):
    raise ValueError('x')
out('after')
try:
    with CM(False):
        raise KeyError('k')
except KeyError:
    out('propagated')
)"),
              "enter\n"
              "body value\n"
              "exit True\n"
              "enter\n"
              "exit ValueError\n"
              "after\n"
              "enter\n"
              "exit KeyError\n"
              "propagated\n");
}

// An instance holds a native list next to its own attributes, so tag and the items live side by
// side and l still equals a plain list. M overrides __len__ to 100, yet list(M(3)) yields the
// three native items: len() honours the override, iteration does not consult it.
TEST_F(ClassTest, SubclassingList) {
    // When a subclass writes its own __init__, the native part exists only after
    // super().__init__() has run. Early subscripts itself before that and gets
    // NotImplementedError. L and D define no __init__, so their constructor arguments go straight
    // to the native type.
    EXPECT_EQ(run(R"(
class L(list):
    def first(self): return self[0]
l = L([3, 1, 2, 4])
l.tag = 'extra'
l[3] = 9
out(len(l), l[1], l[-1], [x * 2 for x in l], l.first(), l.tag, isinstance(l, list), l == [3, 1, 2, 9])
out(2 in l, l + [0])
class M(list):
    def __init__(self, n):
        super().__init__(range(n))
    def __len__(self): return 100
out(list(M(3)), len(M(3)), M(2)[1])
class Early(list):
    def __init__(self):
        self[0]
try:
    Early()
except NotImplementedError as e:
    out('NotImplementedError', e)
class D(dict):
    def __missing__(self, k): return 'never used by subscription here'
d = D(a=1)
d['b'] = 2
out(d['a'], d['b'], len(d), 'a' in d)
)"),
              "4 1 9 [6, 2, 4, 18] 3 extra True True\n"
              "True [3, 1, 2, 9, 0]\n"
              "[0, 1, 2] 100 1\n"
              "NotImplementedError Call super().__init__() before accessing native object.\n"
              "1 2 2 True\n");
}

// args comes from what reaches the native __init__, not from the constructor call: Detailed(5)
// passes on 'code' and 5, so args is ('code', 5) while code is an ordinary attribute. The repr
// keeps the comma of a one-item tuple. An overridden __str__ replaces the text built from args.
TEST_F(ClassTest, SubclassingException) {
    EXPECT_EQ(run(R"(
class MyError(Exception): pass
class Detailed(MyError):
    def __init__(self, code):
        super().__init__('code', code)
        self.code = code
try:
    raise MyError('boom')
except Exception as e:
    out(type(e).__name__, e, e.args, repr(e))
try:
    raise Detailed(5)
except MyError as e:
    out(e.code, e.args, isinstance(e, Exception), issubclass(Detailed, Exception))
try:
    try:
        raise MyError('inner')
    except MyError as e:
        raise Detailed(2) from e
except Detailed as d:
    out('cause', d.__cause__)
class StrErr(Exception):
    def __str__(self): return 'custom text'
try:
    raise StrErr()
except StrErr as e:
    out(e)
)"),
              "MyError boom ('boom',) MyError('boom',)\n"
              "5 ('code', 5) True True\n"
              "cause inner\n"
              "custom text\n");
}

// The checks follow all bases, so D matches C through its second base and A through B. A tuple
// matches if one entry does. err prints only when a TypeError arrives, and four calls give three
// lines: isinstance(1, 1) raises none here, unlike issubclass with a bad second argument.
TEST_F(ClassTest, IsinstanceIssubclass) {
    EXPECT_EQ(run(R"(
class A: pass
class B(A): pass
class C: pass
class D(B, C): pass
out(isinstance(5, (str, object)), isinstance(5, int), isinstance(True, int), isinstance(D(), C),
    isinstance(D(), (int, A)), isinstance(A(), B), issubclass(D, (C,)), issubclass(B, B), issubclass(int, object))
def err(f):
    try:
        f()
    except TypeError as e:
        out('TypeError', e)
err(lambda: issubclass(1, int))
err(lambda: issubclass(int, 1))
err(lambda: issubclass(int, (int, 1)))
err(lambda: isinstance(1, 1))
)"),
              "True True True True True False True True True\n"
              "TypeError issubclass() arg 1 must be a class\n"
              "TypeError issubclass() arg 2 must be a class or a tuple of classes\n"
              "TypeError issubclass() arg 2 must be a class or a tuple of classes\n");
}

// B exists before A.z is stored, and B.z sees the new value and later its removal, so lookups read
// the base each time and do not use a copy made at class creation. This works on an already
// subclassed class because 3 is a plain value; AccessorsAfterSubclassing shows a property being
// refused there.
TEST_F(ClassTest, TypeFunctionAndClassAttributes) {
    // The filter drops names such as __module__ that a class body stores by itself, leaving x and
    // m in definition order. object ends every chain of bases, so its own __bases__ is empty. The
    // class prints as <class 'A'> with no module name in front.
    EXPECT_EQ(run(R"(
class A:
    x = 1
    def m(self): pass
class B(A): pass
class C(B, object): pass
out(type(1) is int, type(A) is type, A.__bases__ == (object,), B.__bases__ == (A,), len(C.__bases__), object.__bases__)
out([k for k in A.__dict__ if k[:2] != '__'])
T = type('T', (A,), {'y': 2})
t = T()
out(T.__name__, t.x, t.y, isinstance(t, A))
A.z = 3
out(B.z, B().z)
del A.z
try:
    B.z
except AttributeError:
    out('deleted')
out(A, type(A()).__name__)
)"),
              "True True True True 2 ()\n"
              "['x', 'm']\n"
              "T 1 2 True\n"
              "3 3\n"
              "deleted\n"
              "<class 'A'> A\n");
}

