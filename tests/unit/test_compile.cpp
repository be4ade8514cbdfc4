// The compiler: raw codes byte for byte for a table of constructs, scope classification and
// local numbering, compile-error texts and lines, optimisation levels, field widths the
// bytecode cannot hold, and deep nesting.
#include "compile_test_util.h"

namespace {
using namespace compile_test;

class Compile : public parse_test::ParseFixture {};

struct CodeCase {
    const char *src;
    std::vector<std::string> codes;  // module first, then each function depth first
};

void expect_codes(const CodeCase *cases, size_t n) {
    for (size_t i = 0; i < n; i++) {
        Compiled c = compile_src(cases[i].src);
        EXPECT_EQ(c.error, "") << cases[i].src;
        EXPECT_EQ(c.codes, cases[i].codes) << cases[i].src;
        EXPECT_EQ(c.n_rejected, 0u) << cases[i].src;
    }
}

// def f(a): return a + 1 -- string table, both raw codes and the suppressed implicit return.
TEST_F(Compile, WorkedExample) {
    Compiled c = compile_src("def f(a):\n    return a + 1\n");
    ASSERT_EQ(c.error, "");
    EXPECT_EQ(c.strings, (std::vector<std::string>{"<t>", "<module>", "f", "a"}));
    EXPECT_EQ(c.codes, (std::vector<std::string>{"00 02 01 32 00 16 02 51 63",
                                                 "11 06 02 03 20 B0 81 F2 63"}));
    EXPECT_TRUE(c.raw[0]->kind == OV_CODE_BYTECODE && c.raw[1]->kind == OV_CODE_BYTECODE);
    EXPECT_FALSE(c.raw[1]->is_generator);
}

// Statements and expressions at module level (names are LOAD_NAME/STORE_NAME).
TEST_F(Compile, ModuleStatements) {
    const CodeCase cases[] = {
        {"x = 1", {"00 02 01 81 16 02 51 63"}},
        {"f(1, 2)", {"10 02 01 11 02 81 82 34 02 59 51 63"}},
        {"a.b(c)", {"10 02 01 11 02 14 03 11 04 36 01 59 51 63"}},
        // constants as statements generate nothing; () is BUILD_TUPLE 0 as a value
        {"1\n'doc'\nNone\n...", {"00 08 01 20 20 20 51 63"}},
        {"x = ()", {"00 02 01 2A 00 16 02 51 63"}},
        {"a, b = c, d", {"08 02 01 11 02 11 03 5A 16 04 16 05 51 63"}},
        {"a = b = c", {"08 02 01 11 02 57 16 03 16 04 51 63"}},
        {"a, *b = c", {"08 02 01 11 02 31 01 16 03 16 04 51 63"}},
        {"[x] = c", {"00 02 01 11 02 30 01 16 03 51 63"}},
        {"x[i] += 1", {"18 02 01 11 02 11 03 58 55 81 E5 5B 56 51 63"}},
        {"x.y -= 1", {"10 02 01 11 02 57 13 03 81 E6 5A 18 03 51 63"}},
        {"x: int = 3", {"00 02 01 83 16 02 51 63"}},
        {"del a, b[1], c.d", {"10 02 01 19 02 11 03 81 53 5B 56 11 04 53 5A 18 05 51 63"}},
        {"f(*a, x=1, **k)", {"30 02 01 11 02 11 03 10 04 81 53 11 05 81 35 84 01 59 51 63"}},
        {"f(**k)", {"18 02 01 11 02 53 11 03 80 35 82 00 59 51 63"}},
        {"import a.b.c as d", {"08 02 01 80 51 1B 02 13 03 13 04 16 05 51 63"}},
        {"import a.b", {"08 02 01 80 51 1B 02 16 03 51 63"}},
        {"from ..m import a, b as c",
         {"10 02 01 82 10 02 10 03 2A 02 1B 04 1C 02 16 02 1C 03 16 05 59 51 63"}},
        {"from . import *", {"08 02 01 81 10 02 2A 01 1B 03 69 51 63"}},
        // nothing is written after an unconditional transfer
        {"raise E from c", {"08 02 01 11 02 11 03 66"}},
        {"x = a < b < c",
         {"10 02 01 11 02 11 03 57 5B D7 46 05 11 04 D7 42 42 5A 59 16 05 51 63"}},
        {"x = a if b else c", {"00 02 01 11 02 44 44 11 03 42 42 11 04 16 05 51 63"}},
        {"x = a or b", {"00 02 01 11 02 45 02 11 03 16 04 51 63"}},
        {"x = a not in b", {"08 02 01 11 02 11 03 DD D3 16 04 51 63"}},
        {"x = -a ** 2", {"08 02 01 11 02 82 F9 D1 16 03 51 63"}},
        {"x = a[1:]", {"10 02 01 11 02 81 51 2E 02 55 16 03 51 63"}},
        {"x = a[::2]", {"18 02 01 11 02 51 51 82 2E 03 55 16 03 51 63"}},
        {"x = {1: a}", {"10 02 01 2C 01 11 02 81 62 16 03 51 63"}},
        {"x = {a, b}", {"08 02 01 11 02 11 03 2D 02 16 04 51 63"}},
        {"x = [a, 1]", {"08 02 01 11 02 81 2B 02 16 03 51 63"}},
        {"x = 'abc', 1.5", {"00 02 01 23 00 16 02 51 63"}},
        {"x = -17, 48, 64", {"00 02 01 23 00 16 02 51 63"}},
        {"x = -17", {"00 02 01 22 6F 16 02 51 63"}},
        {"x = 64", {"00 02 01 22 80 40 16 02 51 63"}},
    };
    expect_codes(cases, sizeof(cases) / sizeof(cases[0]));
}

// if/while/for with the jump forms, range loops without a range object, break through the
// loop's iterator slots and through a finally block.
TEST_F(Compile, ControlFlow) {
    const CodeCase cases[] = {
        {"if a:\n b\nelse:\n c", {"00 06 01 24 45 11 02 44 45 11 03 59 42 43 11 04 59 51 63"}},
        // constant conditions: the false branch vanishes, a true one ends the chain
        {"if 0:\n a\nelif 1:\n b\nelse:\n c", {"00 04 01 60 11 02 59 51 63"}},
        {"while a:\n b", {"00 04 01 22 42 43 11 02 59 11 03 43 39 51 63"}},
        {"while 1:\n b", {"00 04 01 20 11 02 59 42 3B 51 63"}},
        {"while 0:\n a\nelse:\n b", {"00 04 01 60 11 02 59 51 63"}},
        {"for i in range(3):\n pass", {"10 04 01 26 80 42 45 57 16 02 81 E5 57 83 D7 43 36 59 51 63"}},
        // negative step: the test is "more"; a variable end stays under the counter
        {"for i in range(10, 0, -2):\n pass",
         {"10 04 01 26 8A 42 45 57 16 02 7E E5 57 80 D8 43 36 59 51 63"}},
        {"for i in range(n):\n pass",
         {"18 04 01 28 11 02 80 42 45 57 16 03 81 E5 58 5A D7 43 36 59 59 51 63"}},
        // a variable step uses the iterator protocol
        {"for i in range(0, 9, s):\n pass",
         {"20 04 01 2D 11 02 80 89 11 03 34 03 5F 4B 04 16 04 42 3A 51 63"}},
        {"for x in y:\n pass", {"20 04 01 27 11 02 5F 4B 04 16 03 42 3A 51 63"}},
        {"for x in y:\n break", {"20 04 01 27 11 02 5F 4B 08 16 03 59 59 59 59 42 40 51 63"}},
        {"for x in y:\n try:\n  break\n finally:\n  z",
         {"34 08 01 27 22 43 11 02 5F 4B 0D 16 03 49 03 40 46 81 11 04 59 5D 42 31 51 63"}},
        {"assert x, 'm'", {"08 02 01 11 02 43 47 12 03 10 04 34 01 65 51 63"}},
    };
    expect_codes(cases, sizeof(cases) / sizeof(cases[0]));
}

// try/except (a named handler wraps its body so the name is cleared and deleted), try/finally
// with room for the unwind words, with.
TEST_F(Compile, ExceptionBlocks) {
    const CodeCase cases[] = {
        {"try:\n a\nexcept E as e:\n b\nexcept:\n c",
         {"A8 02 08 01 22 4F 4D 48 05 11 02 59 4A 1D 57 11 03 DF 44 50 16 04 49 04 11 05 59 51 51 "
          "16 04 19 04 5D 4A 07 59 11 06 59 4A 01 5D 51 63"}},
        {"try:\n a\nfinally:\n b", {"14 06 01 22 44 49 04 11 02 59 51 11 03 59 5D 51 63"}},
        {"with a as b:\n c", {"24 04 01 26 11 02 47 06 16 03 11 04 59 51 5C 5D 51 63"}},
    };
    expect_codes(cases, sizeof(cases) / sizeof(cases[0]));
}

// Functions, closures (the cell object itself is passed: LOAD_FAST of the cell, never
// LOAD_DEREF), classes with the __class__ cell, defaults, comprehensions and generators.
TEST_F(Compile, FunctionsAndScopes) {
    const CodeCase cases[] = {
        {"def f():\n x = 1\n def g():\n  return x\n return g",
         {"00 02 01 32 00 16 02 51 63", "10 09 02 20 23 45 01 81 27 01 B1 20 00 01 C0 B0 63",
          "09 06 03 04 60 25 00 63"}},
        {"def f():\n x = 1\n def g():\n  nonlocal x\n  x = 2",
         {"00 02 01 32 00 16 02 51 63", "10 07 02 20 23 01 81 27 01 B1 20 00 01 C0 51 63",
          "09 08 03 04 60 20 82 27 00 51 63"}},
        // locals a, b, args, kw
        {"def f(a, *args, b, **kw):\n return a, b, args, kw",
         {"00 02 01 32 00 16 02 51 63", "B9 88 C0 40 08 02 03 04 20 B0 B1 B2 B3 2A 04 63"}},
        {"def f(x):\n global g\n g = x\n h = g",
         {"00 02 01 32 00 16 02 51 63", "11 0A 02 03 20 20 23 B0 17 04 12 04 C1 51 63"}},
        {"@d\ndef f(a, b=1, *, c=2):\n pass",
         {"20 02 01 11 02 81 2A 01 2C 00 82 10 03 62 33 00 34 01 16 04 51 63",
          "9A 89 80 80 40 0A 04 05 06 03 40 51 63"}},
        {"class C:\n def m(self):\n  return super().m()",
         {"10 02 01 54 32 00 10 02 34 02 16 02 51 63",
          "08 05 02 28 00 11 03 16 04 10 02 16 05 B0 20 00 01 16 06 B0 63",
          "22 08 06 07 08 40 12 09 25 00 B1 15 06 36 00 63"}},
        {"class C:\n x = 1",
         {"10 02 01 54 32 00 10 02 34 02 16 02 51 63",
          "00 04 02 28 11 03 16 04 10 02 16 05 81 16 06 51 63"}},
        {"x = [i for i in y]",
         {"08 02 01 32 00 11 02 34 01 16 03 51 63", "39 04 04 05 2B 00 B0 5F 4B 06 C1 B1 2F 14 42 38 63"}},
        {"x = {k: v for k, v in d}",
         {"08 02 01 32 00 11 02 34 01 16 03 51 63",
          "49 04 04 05 2C 00 B0 5F 4B 0A 30 02 C1 C2 B2 B1 2F 19 42 34 63"}},
        {"x = (i for i in y if i)",
         {"08 02 01 32 00 11 02 5E 34 01 16 03 51 63",
          "B1 40 04 04 05 53 B0 53 53 4B 09 C1 B1 44 3A B1 67 59 42 35 51 63"}},
        {"f = lambda: (yield)", {"00 02 01 32 00 16 02 51 63", "80 40 02 03 51 67 59 51 63"}},
    };
    expect_codes(cases, sizeof(cases) / sizeof(cases[0]));
}

// Every path of what the compiler emits stays within the stack sizes it declares: merge points
// (failed comparison links, conditional expressions, loop else and break, handlers entered by
// an exception or an unwind) are where a miscount would show. Checked by the bytecode
// checker, which follows every path.
TEST_F(Compile, MergePointsPassTheChecker) {
    const char *sources[] = {
        "x = a < b < c < d\ny = (p if q else r) + (s if t else u)\n",
        "for i in range(n):\n  if i: break\nelse:\n  for j in range(3):\n    continue\n",
        "for x in y:\n  try:\n    if x: break\n    continue\n  except E as e:\n    break\n  finally:\n    z = [x < y < z for x in w]\n",
        "def f(a):\n  while a:\n    with a as b, c:\n      try:\n        return b\n      finally:\n        a -= 1\n  else:\n    return 0\n",
        "async def f(a):\n  async for x in a:\n    if x: break\n    await x\n  else:\n    return 1\n  return 2\n",
        "def g():\n  x = yield\n  yield from x\n  return [y for y in x] if x else {k: v for k in x for v in k if v}\n",
        "class C(B, metaclass=M):\n  def m(self, *a, k=1, **kw):\n    return super().m(*a, k=k, **kw) or (lambda q=self: q)\n",
    };
    for (const char *src : sources) {
        Compiled c = compile_src(src);
        EXPECT_EQ(c.error, "") << src;
        EXPECT_EQ(c.n_rejected, 0u) << src;
    }
}

// Generator and coroutine flags reach the raw codes.
TEST_F(Compile, GeneratorAndAsyncFlags) {
    Compiled c = compile_src("def g():\n yield 1\nasync def h():\n await x\ndef k(): pass\n");
    ASSERT_EQ(c.error, "");
    ASSERT_EQ(c.raw.size(), 4u);
    EXPECT_TRUE(c.raw[1]->is_generator && !c.raw[1]->is_async);
    EXPECT_TRUE(c.raw[2]->is_generator && c.raw[2]->is_async);
    EXPECT_FALSE(c.raw[3]->is_generator || c.raw[3]->is_async);
    // await: __await__(), then YIELD_FROM
    EXPECT_NE(c.codes[2].find("12 05 14 06 36 00 51 68"), std::string::npos) << c.codes[2];
}

// Interactive input prints expression statements; a file does not.
TEST_F(Compile, ReplPrintsExpressions) {
    Compiled repl = compile_src("1 + 1\n", true, OV_PARSE_SINGLE_INPUT);
    ASSERT_EQ(repl.error, "");
    EXPECT_EQ(repl.codes[0], "08 02 01 11 02 82 34 01 59 51 63");
    EXPECT_EQ(repl.strings[2], "__repl_print__");
    EXPECT_EQ(compile_src("1 + 1\n").codes[0], "00 02 01 51 63");
    EXPECT_EQ(compile_src("a + 1", false, OV_PARSE_EVAL_INPUT).codes[0], "08 02 01 11 02 81 F2 63");
}

// Level 1 drops asserts; level 3 also the line table.
TEST_F(Compile, OptimisationLevels) {
    OV_STATE_VM(ov_optimise_value) = 1;
    EXPECT_EQ(compile_src("assert False\nassert x, y\n").codes[0], "00 04 01 20 51 63");
    EXPECT_EQ(compile_src("x = 1\ny = 2\n").codes[0], "00 04 01 23 81 16 02 82 16 03 51 63");
    OV_STATE_VM(ov_optimise_value) = 3;
    EXPECT_EQ(compile_src("x = 1\ny = 2\n").codes[0], "00 02 01 81 16 02 82 16 03 51 63");
    OV_STATE_VM(ov_optimise_value) = 0;
    EXPECT_EQ(compile_src("assert False").codes[0], "00 02 01 12 02 65 51 63");
}

// The first error of each kind, with its line; compiled under the scope it was found in.
TEST_F(Compile, ErrorTexts) {
    const struct {
        const char *src;
        const char *error;
    } cases[] = {
        {"return 1", "SyntaxError: 'return' outside function @1"},
        {"class C:\n return 1", "SyntaxError: 'return' outside function @2"},
        {"x = 1\nyield 1", "SyntaxError: 'yield' outside function @2"},
        {"x = [(yield) for i in y]", "SyntaxError: 'yield' outside function @1"},
        {"await x", "SyntaxError: 'await' outside function @1"},
        {"async def f():\n yield from x", "SyntaxError: 'yield from' inside async function @2"},
        {"def f():\n async with a: pass", "SyntaxError: async for/with outside async function @2"},
        {"def f():\n async for a in b: pass", "SyntaxError: async for/with outside async function @2"},
        {"while 1:\n pass\nbreak", "SyntaxError: 'break'/'continue' outside loop @3"},
        {"def f():\n nonlocal x", "SyntaxError: no binding for nonlocal found @2"},
        {"nonlocal x", "SyntaxError: can't declare nonlocal in outer code @1"},
        {"def f():\n x = 1\n global x", "SyntaxError: identifier redefined as global @3"},
        {"def f(x):\n nonlocal x", "SyntaxError: identifier redefined as nonlocal @2"},
        {"def f(a=1, b): pass", "SyntaxError: non-default argument follows default argument @1"},
        {"def f(a, a): pass", "SyntaxError: argument name reused @1"},
        {"lambda a, *b, *c: 0", "SyntaxError: invalid syntax @1"},
        {"f(**d, *a)", "SyntaxError: * arg after ** @1"},
        {"f(x=1, *a)", "SyntaxError: * arg after kwarg @1"},
        {"f(x=1, 2)", "SyntaxError: positional arg after keyword arg @1"},
        {"f(**d, 2)", "SyntaxError: positional arg after ** @1"},
        {"f(a.b=1)", "SyntaxError: LHS of keyword arg must be an id @1"},
        {"f(a,a,a,a,a,a,a,a,a,a,a,a,a,a,a,a,a,a,a,a,a,a,a,a,a,a,a,a,a,a, *b)",
         "SyntaxError: too many args @1"},
        {"x = *a, b", "SyntaxError: *x must be assignment target @1"},
        {"a, *b, *c = d", "SyntaxError: multiple *x in assignment @1"},
        {"f() = 1", "SyntaxError: can't assign to expression @1"},
        {"(x for x in y) = 1", "SyntaxError: can't assign to expression @1"},
        {"del f()", "SyntaxError: can't delete expression @1"},
        {"del [x for x in y]", "SyntaxError: can't delete expression @1"},
        {"try:\n a\nexcept:\n b\nexcept E:\n c", "SyntaxError: default 'except' must be last @3"},
        {"x = {1: 2, 3}", "SyntaxError: expecting key:value for dict @1"},
        {"x = {1, 2: 3}", "SyntaxError: expecting just a value for set @1"},
        {"def f():\n from a import *", "SyntaxError: import * not at module level @2"},
        {"@orvane.native\ndef f(): pass", "SyntaxError: invalid orvane decorator @1"},
        {"class C:\n def m():\n  super()", "SyntaxError: super() can't find self @3"},
        // only the first error counts
        {"x = 1\nbreak\nreturn", "SyntaxError: 'break'/'continue' outside loop @2"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(compile_src(c.src).error, c.error) << c.src;
    }
}

// The traceback entry of a compile error names the file, the line and the scope.
TEST_F(Compile, ErrorTraceback) {
    ov_obj_t exc = parse_test::raised([] {
        const char *src = "def f():\n  x = 1\n  break\n";
        ov_lexer_t *lex = ov_lexer_new_from_str_len(qstr_from_str("file.py"), src, strlen(src), 0);
        ov_parse_tree_t tree = ov_parse(lex, OV_PARSE_FILE_INPUT);
        ov_module_context_t ctx = {};
        ov_compiled_module_t cm = {&ctx, nullptr, 0, 0};
        ov_compile_to_module(&tree, qstr_from_str("file.py"), false, &cm);
    });
    ASSERT_NE(exc, OV_NULL_OBJ);
    ov_obj_exception_t *e = (ov_obj_exception_t *)OV_OBJ_TO_PTR(exc);
    ASSERT_EQ(e->traceback->len, 3u);
    EXPECT_STREQ(qstr_str(e->traceback->data[0]), "file.py");
    EXPECT_EQ(e->traceback->data[1], 3u);
    EXPECT_STREQ(qstr_str(e->traceback->data[2]), "f");
}

// Values the encodings cannot hold raise instead of wrapping.
TEST_F(Compile, FieldWidthLimits) {
    auto many = [](const char *item, size_t n) {
        std::string s;
        for (size_t i = 0; i < n; i++) {
            s += (i ? "," : "") + std::string(item);
        }
        return s;
    };
    EXPECT_EQ(compile_src("x = [" + many("a", 70000) + "]").error,
              "RuntimeError: stack size too large for bytecode @0");
    EXPECT_EQ(compile_src("f(" + many("a", 256) + ")").error,
              "RuntimeError: argument count too large for bytecode @0");
    EXPECT_EQ(compile_src("f(" + many("a", 255) + ")").error, "");
    std::string kw;
    for (int i = 0; i < 256; i++) {
        kw += (i ? ",k" : "k") + std::to_string(i) + "=1";
    }
    EXPECT_EQ(compile_src("f(" + kw + ")").error, "RuntimeError: argument count too large for bytecode @0");
    // 256 captured cells: one closure taking them all
    std::string cells = "def f():\n  global g\n ", sum;
    for (int i = 0; i < 256; i++) {
        cells += " v" + std::to_string(i) + "=0;";
        sum += (i ? "+v" : "v") + std::to_string(i);
    }
    cells += "\n  def g(): return " + sum + "\n";
    EXPECT_EQ(compile_src(cells).error, "RuntimeError: closure count too large for bytecode @0");
    EXPECT_EQ(compile_src("for x in y:\n with " + many("a", 128) + ":\n  break\n").error,
              "RuntimeError: unwind depth too large for bytecode @0");
    EXPECT_EQ(compile_src("for x in y:\n with " + many("a", 127) + ":\n  break\n").error, "");
}

// Deep nesting raises RuntimeError instead of overflowing the machine stack.
TEST_F(Compile, DeepNesting) {
    ov_stack_set_limit(64 * 1024);
    EXPECT_EQ(compile_src("x = " + std::string(3000, '[') + std::string(3000, ']')).error,
              "RuntimeError: maximum recursion depth exceeded @0");
    EXPECT_EQ(compile_src("x = " + std::string(3000, '-') + "y").error,
              "RuntimeError: maximum recursion depth exceeded @0");
    EXPECT_EQ(compile_src("x = " + std::string(100, '[') + std::string(100, ']')).error, "");
    ov_stack_set_limit(0);
}

// A failed compile returns its memory: the tree, the scopes and the emitter. What remains
// per compile is the SyntaxError with its traceback.
TEST_F(Compile, ReleasesMemoryOnError) {
    const char *src = "def f(a):\n  x = [a for a in b]\n  if a:\n    break\n";
    EXPECT_NE(compile_src(src).error, "");  // interns the names
    gc_collect();
    gc_info_t before, after;
    gc_info(&before);
    for (int i = 0; i < 10; i++) {
        compile_src(src);
    }
    gc_info(&after);
    EXPECT_LE(after.used, before.used + 10 * 320u);
}

}  // namespace
