// The class builder and class creation: the class body's locals dict is installed only while
// the body runs, creation errors, class attribute stores, and finalisers.
#include "test_class_util.h"

using classtest::ClassTest;
using classtest::out_text;

// A failing class body must give the module its own locals back: a name stored afterwards
// is a global that a function can see.
TEST_F(ClassTest, BodyExceptionRestoresLocals) {
    EXPECT_EQ(run(R"(
def g():
    return z
try:
    class A:
        x = 1
        raise ValueError('boom')
except ValueError as e:
    out('caught', e)
z = 3
out(g())
class B:
    y = 2
w = 4
out(g(), B.y, 'y' in B.__dict__, 'w' in B.__dict__)
)"),
              "caught boom\n3\n3 2 True False\n");
    EXPECT_EQ(ov_locals_get(), ov_globals_get());
}

TEST_F(ClassTest, CreationErrors) {
    EXPECT_EQ(run("type(1, 2)\n"), "!TypeError: type takes 1 or 3 arguments\n");
    EXPECT_EQ(run("type('A', (1,), {})\n"), "!TypeError\n");
    EXPECT_EQ(run("class A(type(None)): pass\n"), "!TypeError: type 'NoneType' isn't an acceptable base type\n");
    EXPECT_EQ(run("class A(list, dict): pass\n"), "!TypeError: multiple bases have instance lay-out conflict\n");
    EXPECT_EQ(run("type('T', [], {})\n"), "!TypeError\n");
    // One native type reached through two bases is one native part.
    EXPECT_EQ(run(R"(
class A(list): pass
class B(list): pass
class C(A, B): pass
out(len(C([1, 2])))
)"),
              "2\n");
}

TEST_F(ClassTest, AccessorsAfterSubclassing) {
    EXPECT_EQ(run(R"(
class A: pass
a = A()
A.p = property(lambda self: 'late')
out(a.p)
class B: pass
class C(B): pass
B.f = 1
try:
    B.q = property(lambda self: 1)
except AttributeError as e:
    out(e)
out(C.f)
)"),
              "late\ncan't add special method to already-subclassed class\n1\n");
}

TEST_F(ClassTest, ConversionResultsAreChecked) {
    EXPECT_EQ(run(R"(
class H:
    def __hash__(self): return 2 ** 40 + 5
out(type(hash(H())) is int)
class I:
    def __int__(self): return 'no'
int(I())
)"),
              "True\n!TypeError\n");
}

// __del__ runs when the collector frees an unreachable instance; an exception from it is
// printed and does not escape the collection. The heap is locked meanwhile, so the exception
// comes without its message.
TEST_F(ClassTest, FinaliserRunsAndItsExceptionIsIgnored) {
    run(R"(
class D:
    def __init__(self, name): self.name = name
    def __del__(self): out('del', self.name)
class Bad:
    def __del__(self): raise ValueError('from del')
def make():
    D('a')
    Bad()
make()
)");
    testing::internal::CaptureStdout();
    for (int i = 0; i < 3 && out_text().find("del a") == std::string::npos; i++) {
        gc_collect();
    }
    std::string console = testing::internal::GetCapturedStdout();
    EXPECT_NE(out_text().find("del a\n"), std::string::npos);
    EXPECT_NE(console.find("ValueError"), std::string::npos) << console;
}
