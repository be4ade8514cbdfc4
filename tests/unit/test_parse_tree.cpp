// The parser: tree shapes after simplification, constant folding, const() names, doc strings,
// syntax error texts and lines, and deep nesting.
#include "parse_test_util.h"

namespace {
using namespace parse_test;

class Parser : public ParseFixture {};

}  // namespace
// Weak, so the program links even without a bytes type; the address is then null and
// LongStringsAndBytes tests for that. It is declared outside the unnamed namespace because there
// it would name a separate, internal object.
[[gnu::weak]] extern const ov_obj_type_t ov_type_bytes;
namespace {

// The dump of the right-hand side of the assignment `x = <expr>`.
std::string rhs(const std::string &expr) {
    std::string d = parse_dump("x = " + expr);
    const std::string head = "expr_stmt(2) [line 1]\n  id(x)\n";
    // Any other start, including the text of a syntax error, is returned with a label. The
    // caller's comparison then fails and prints the whole dump.
    if (d.compare(0, head.size(), head) != 0) {
        return "unexpected: " + d;
    }
    // Drop the two-space indentation of the value.
    std::string out, line;
    for (size_t i = head.size(); i < d.size(); i++) {
        line += d[i];
        if (d[i] == '\n') {
            // Each line below the head is indented by at least two spaces, and substr would throw
            // on a line shorter than that. "  int(7)" becomes "int(7)" and deeper lines keep their
            // relative indentation.
            out += line.substr(2);
            line.clear();
        }
    }
    return out;
}

struct TreeCase {
    const char *expr;
    const char *dump;
};

// Parentheses around a single expression leave no node. A tuple made only of constants becomes one
// object, nested tuples included, but a single name among the items keeps the whole tree. A list
// stays a tree even when all its items are constant, because each evaluation must give a new list.
TEST_F(Parser, ParenthesesAndTuples) {
    const TreeCase cases[] = {
        {"(y)", "id(y)\n"},
        {"((y))", "id(y)\n"},
        {"()", "atom_paren(1) [line 1]\n  null\n"},
        {"(1, 2)", "obj((1, 2))\n"},
        {"(1,)", "obj((1,))\n"},
        {"(1, 'a', None, (2, 3))", "obj((1, 'a', None, (2, 3)))\n"},
        {"(y, 1)", "atom_paren(1) [line 1]\n  testlist_comp(2) [line 1]\n    id(y)\n    int(1)\n"},
        {"(y,)", "atom_paren(1) [line 1]\n  testlist_comp(1) [line 1]\n    id(y)\n"},
        {"(y, 1, 2)", "atom_paren(1) [line 1]\n  testlist_comp(3) [line 1]\n    id(y)\n    int(1)\n    int(2)\n"},
        {"[1, 2, 3]", "atom_bracket(1) [line 1]\n  testlist_comp(3) [line 1]\n    int(1)\n    int(2)\n    int(3)\n"},
        {"1, 2", "obj((1, 2))\n"},
        {"y[1, 2]", "atom_expr_normal(2) [line 1]\n  id(y)\n  trailer_bracket(1) [line 1]\n    obj((1, 2))\n"},
        {"(i for i in y)",
         "atom_paren(1) [line 1]\n  testlist_comp(2) [line 1]\n    id(i)\n    comp_for(4) [line 1]\n"
         "      id(i)\n      id(y)\n      null\n      null\n"},
    };
    for (const TreeCase &c : cases) {
        EXPECT_EQ(rhs(c.expr), c.dump) << c.expr;
    }
}

// Folding happens only when all operands are constant and the result can be stored. 1073741823 + 0
// folds, while adding 1 leaves the small integer range and stays a tree. Division by zero, a
// negative shift and (-2) ** 0.5 also stay trees instead of failing the parse.
TEST_F(Parser, ConstantFolding) {
    // Worked through, the second row is -8 + -1 - (3 % 2) = -10 and the third is (16 | 3) ^ (5 &
    // 4) = 19 ^ 4 = 23. Division rounds down, so -7 // 2 is -4, and the power operator groups from
    // the right: 2 ** 9 = 512. In y + 1 + 2 the name comes first, so 1 + 2 is never an operation
    // of its own.
    const TreeCase cases[] = {
        {"1 + 2 * 3", "int(7)\n"},
        {"-(2 ** 3) + ~0 - (7 // 2) % 2", "int(-10)\n"},
        {"(1 << 4 | 3) ^ 5 & 4", "int(23)\n"},
        {"-7 // 2, -7 % 2, 7 % -2", "obj((-4, 1, -1))\n"},
        {"2 ** 3 ** 2", "int(512)\n"},
        {"2 ** 0.5", "obj(float:1414/1000)\n"},
        {"7 / 2", "obj(float:3500/1000)\n"},
        {"1073741823 + 0", "int(1073741823)\n"},
        {"1 + y", "arith_expr(3) [line 1]\n  int(1)\n  tok(63)\n  id(y)\n"},
        {"y + 1 + 2", "arith_expr(5) [line 1]\n  id(y)\n  tok(63)\n  int(1)\n  tok(63)\n  int(2)\n"},
        {"1 / 0", "term(3) [line 1]\n  int(1)\n  tok(68)\n  int(0)\n"},
        {"1 % 0", "term(3) [line 1]\n  int(1)\n  tok(69)\n  int(0)\n"},
        {"1 << -1", "shift_expr(3) [line 1]\n  int(1)\n  tok(61)\n  int(-1)\n"},
        {"1073741823 + 1", "arith_expr(3) [line 1]\n  int(1073741823)\n  tok(63)\n  int(1)\n"},
        {"1 @ 2", "term(3) [line 1]\n  int(1)\n  tok(66)\n  int(2)\n"},
        {"~1.5", "factor_2(2) [line 1]\n  tok(51)\n  obj(float:1500/1000)\n"},
        {"'a' + 'b'", "arith_expr(3) [line 1]\n  str(a)\n  tok(63)\n  str(b)\n"},
        {"(-2) ** 0.5", "power(2) [line 1]\n  int(-2)\n  obj(float:500/1000)\n"},
    };
    for (const TreeCase &c : cases) {
        EXPECT_EQ(rhs(c.expr), c.dump) << c.expr;
    }
}

// Constants are dropped only where the result of the expression stays the same. In an "or" chain a
// false constant disappears, and a true one ends the chain: "y or 1 or z" loses z but keeps y,
// which must still be evaluated first. "and" works the other way round.
TEST_F(Parser, LogicalFolding) {
    const TreeCase cases[] = {
        {"1 or y", "int(1)\n"},
        {"0 or y", "id(y)\n"},
        {"y or 0 or z", "or_test(2) [line 1]\n  id(y)\n  id(z)\n"},
        {"y or 1 or z", "or_test(2) [line 1]\n  id(y)\n  int(1)\n"},
        {"0 and y", "int(0)\n"},
        {"1 and y", "id(y)\n"},
        {"'' or None", "tok(15)\n"},
        {"not 0", "tok(16)\n"},
        {"not 'a'", "tok(14)\n"},
        {"not y", "not_test_2(1) [line 1]\n  id(y)\n"},
    };
    for (const TreeCase &c : cases) {
        EXPECT_EQ(rhs(c.expr), c.dump) << c.expr;
    }
}

TEST_F(Parser, ConstNamesAndErrno) {
    EXPECT_EQ(parse_dump("_X = const(5)\nz = _X + 1\n"),
              "file_input_2(2) [line 1]\n  pass_stmt(0) [line 1]\n  expr_stmt(2) [line 2]\n"
              "    id(z)\n    int(6)\n");
    // Without the leading underscore the assignment stays in the tree, since the name remains
    // visible to other modules, but later uses are still replaced. Compare _X above, whose
    // definition shrinks to pass_stmt.
    EXPECT_EQ(parse_dump("X = const(2 * 3)\nz = X\n"),
              "file_input_2(2) [line 1]\n  expr_stmt(2) [line 1]\n    id(X)\n    int(6)\n"
              "  expr_stmt(2) [line 2]\n    id(z)\n    int(6)\n");
    EXPECT_EQ(parse_dump("_T = const((1, 2))\nz = _T\n"),
              "file_input_2(2) [line 1]\n  pass_stmt(0) [line 1]\n  expr_stmt(2) [line 2]\n"
              "    id(z)\n    obj((1, 2))\n");
    // Augmented and chained assignments are not definitions.
    EXPECT_NE(parse_dump("a = b = const(1)").find("id(const)"), std::string::npos);
    // Finding id(const) in the dump shows that the call was left as an ordinary call.
    EXPECT_NE(parse_dump("a += const(1)").find("id(const)"), std::string::npos);
    EXPECT_EQ(parse_dump("\nX = const(y)"), "SyntaxError: not a constant @2");
    EXPECT_EQ(parse_dump("X = const()"), "SyntaxError: not a constant @1");
    // Both attributes are replaced by their numbers before folding, so the sum becomes one
    // integer. An unknown name, as in the next check, stays a normal attribute lookup.
    EXPECT_EQ(rhs("errno.ENOENT + errno.EINPROGRESS"), "int(121)\n");
    EXPECT_EQ(rhs("errno.ENOPE"), "atom_expr_normal(2) [line 1]\n  id(errno)\n  trailer_period(1) [line 1]\n    id(ENOPE)\n");
}

TEST_F(Parser, DocStringsAndInputKinds) {
    // A constant used as a statement has no effect, so it becomes pass_stmt; the source line is
    // kept.
    EXPECT_EQ(parse_dump("'''Module doc.'''\n"), "pass_stmt(0) [line 1]\n");
    EXPECT_EQ(parse_dump("def f():\n    'doc'\n    return 1\n"),
              "funcdef(5) [line 1]\n  id(f)\n  null\n  null\n  suite_block_stmts(2) [line 2]\n"
              "    pass_stmt(0) [line 2]\n    return_stmt(1) [line 3]\n      int(1)\n  null\n");
    EXPECT_EQ(parse_dump("'a longer doc string'\n1.5\nNone\n"),
              "file_input_2(3) [line 1]\n  pass_stmt(0) [line 1]\n  pass_stmt(0) [line 2]\n  pass_stmt(0) [line 3]\n");
    // At the prompt a lone constant is kept so that it is echoed.
    EXPECT_EQ(parse_dump("'doc'\n", OV_PARSE_SINGLE_INPUT), "expr_stmt(2) [line 1]\n  str(doc)\n  null\n");
    // An empty line at the prompt gives a single token, unlike an empty file, which gives a
    // file_input node with a null child.
    EXPECT_EQ(parse_dump("\n", OV_PARSE_SINGLE_INPUT), "tok(5)\n");
    EXPECT_EQ(parse_dump("", OV_PARSE_FILE_INPUT), "file_input(1) [line 1]\n  null\n");
    EXPECT_EQ(parse_dump("y, 1\n", OV_PARSE_EVAL_INPUT),
              "eval_input(2) [line 1]\n  testlist(2) [line 1]\n    id(y)\n    int(1)\n  eval_input_2(0) [line 1]\n");
    // Eval input takes expressions only, so an assignment is a syntax error.
    EXPECT_EQ(parse_dump("y = 1", OV_PARSE_EVAL_INPUT), "SyntaxError: invalid syntax @1");
}

// Optional parts that are absent show up as null in a fixed position, so the number of children
// stays the same. An import without "as" still has two children, and a class has four, the last of
// them null when there is no decorator data to hold.
TEST_F(Parser, Statements) {
    const std::pair<const char *, const char *> cases[] = {
        {"if a:\n    b\nelif c:\n    d\nelse:\n    e\n",
         "if_stmt(4) [line 1]\n  id(a)\n  expr_stmt(2) [line 2]\n    id(b)\n    null\n"
         "  if_stmt_elif(2) [line 3]\n    id(c)\n    expr_stmt(2) [line 4]\n      id(d)\n      null\n"
         "  expr_stmt(2) [line 6]\n    id(e)\n    null\n"},
        {"from . import (a as b, c)",
         "import_from(2) [line 1]\n  tok(92)\n  import_as_names(2) [line 1]\n"
         "    import_as_name(2) [line 1]\n      id(a)\n      id(b)\n"
         "    import_as_name(2) [line 1]\n      id(c)\n      null\n"},
        {"@d.e(1)\nclass C(B): pass",
         "decorated(2) [line 1]\n  decorator(2) [line 1]\n    dotted_name(2) [line 1]\n      id(d)\n"
         "      id(e)\n    trailer_paren(1) [line 1]\n      int(1)\n"
         "  classdef(4) [line 2]\n    id(C)\n    id(B)\n    pass_stmt(0) [line 2]\n    null\n"},
        {"x: int = 1", "expr_stmt(2) [line 1]\n  id(x)\n  annassign(2) [line 1]\n    id(int)\n    int(1)\n"},
        {"x += 1; y", "simple_stmt_2(2) [line 1]\n  expr_stmt(2) [line 1]\n    id(x)\n"
                      "    expr_stmt_augassign(2) [line 1]\n      tok(76)\n      int(1)\n"
                      "  expr_stmt(2) [line 1]\n    id(y)\n    null\n"},
        {"lambda a, *, b=1: a", "expr_stmt(2) [line 1]\n  lambdef(3) [line 1]\n    varargslist(3) [line 1]\n"
                                "      id(a)\n      varargslist_star(1) [line 1]\n        null\n"
                                "      varargslist_name(2) [line 1]\n        id(b)\n        int(1)\n"
                                "    id(a)\n    null\n  null\n"},
        {"a < b is not c", "expr_stmt(2) [line 1]\n  comparison(5) [line 1]\n    id(a)\n    tok(52)\n"
                           "    id(b)\n    comp_op_is(1) [line 1]\n      comp_op_is_not(0) [line 1]\n    id(c)\n  null\n"},
    };
    for (const auto &c : cases) {
        // The source text is printed on failure, because several expected dumps share the same
        // opening lines.
        EXPECT_EQ(parse_dump(c.first), c.second) << c.first;
    }
}

TEST_F(Parser, LongStringsAndBytes) {
    EXPECT_EQ(rhs("'short'"), "str(short)\n");
    // A long text that is not yet interned is kept as a string object, so it does not add an entry
    // to the intern table.
    EXPECT_EQ(rhs("'a string longer than ten'"), "obj(str:a string longer than ten)\n");
    // A long text that is already interned stays a leaf.
    qstr_from_str("already interned text");
    EXPECT_EQ(rhs("'already interned text'"), "str(already interned text)\n");
    // Tests the address of the weak symbol, not its contents; without a bytes type the parser has
    // to report the literal as unsupported.
    if (&ov_type_bytes != nullptr) {
        EXPECT_EQ(rhs("b'ab'"), "obj(bytes:ab)\n");
    } else {
        EXPECT_EQ(parse_dump("x = b'ab'"), "NotImplementedError @1");
    }
}

TEST_F(Parser, SyntaxErrors) {
    const std::pair<const char *, const char *> cases[] = {
        {"  x = 1\n", "IndentationError: unexpected indent @1"},
        {"if x:\n    y\n  z\n", "IndentationError: unindent doesn't match any outer indent level @3"},
        {"if x:\ny\n", "SyntaxError: invalid syntax @2"},
        {"x = f'{}'\n", "SyntaxError: malformed f-string @1"},
        {"x = f'a}'\n", "SyntaxError: malformed f-string @1"},
        {"x = (1,\n2\n", "SyntaxError: invalid syntax @3"},
        {"x = 'abc\n", "SyntaxError: invalid syntax @1"},
        {"x = 1 $ 2\n", "SyntaxError: invalid syntax @1"},
        {"x = !y\n", "SyntaxError: invalid syntax @1"},
        {"def f(:\n", "SyntaxError: invalid syntax @1"},
        {"a\nb c\n", "SyntaxError: invalid syntax @2"},
        {"x = 0123\n", "SyntaxError: invalid syntax for integer with base 0 @1"},
        {"x = 0x\n", "SyntaxError: invalid syntax for integer with base 16 @1"},
        {"x = 1e\n", "SyntaxError: invalid syntax for number @1"},
        {"x = 1.2.3\n", "SyntaxError: invalid syntax for number @1"},
        {"import a.b as\n", "SyntaxError: invalid syntax @1"},
        {"x = 1 +\n", "SyntaxError: invalid syntax @1"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(parse_dump(c.first), c.second) << c.first;
    }
}

// The tree lives in heap chunks; every failure path frees the lexer and the reader buffer.
TEST_F(Parser, ReleasesMemoryOnEveryPath) {
    gc_info_t before, after;
    // Collecting first keeps garbage from earlier work out of the starting figure.
    gc_collect();
    gc_info(&before);
    // One source that parses, then three that fail at different points: in an open bracket, in a
    // const() definition and at the first indent.
    for (const char *src : {"x = (1, 2) + y\n", "x = (1,\n", "X = const(y)\n", "  x\n"}) {
        std::string copy(src);
        // The buffer comes from the garbage-collected heap and the lexer takes it over; the last
        // argument below is the size it has to free. The test itself does not free it.
        char *buf = (char *)m_malloc(copy.size());
        memcpy(buf, copy.data(), copy.size());
        raised([&] {
            ov_lexer_t *lex = ov_lexer_new_from_str_len(qstr_from_str("<t>"), buf, copy.size(), copy.size());
            ov_parse_tree_t tree = ov_parse(lex, OV_PARSE_FILE_INPUT);
            // Reached only when parsing succeeds. When ov_parse raises, control leaves the lambda
            // before this line, so the parser must have released everything itself.
            ov_parse_tree_clear(&tree);
        });
    }
    // There is no collection before this reading, so blocks that were merely dropped instead of
    // freed still count as used.
    gc_info(&after);
    // Nothing is left allocated beyond what the interned names and exceptions took.
    EXPECT_LE(after.used, before.used + 1024u);
}

// Nesting is limited by heap memory only: no machine-stack recursion while parsing, and the
// tree dump checks the stack.
TEST_F(Parser, DeepNesting) {
    std::string deep = "x = " + std::string(1000, '(') + "y" + std::string(1000, ')') + "\n";
    // All 1000 pairs of parentheses vanish, so the dump of this tree is shallow.
    EXPECT_EQ(parse_dump(deep), "expr_stmt(2) [line 1]\n  id(x)\n  id(y)\n");
    std::string lists = "x = " + std::string(2000, '[') + std::string(2000, ']') + "\n";
    // Lists keep one node per level, so the dump of this tree has to recurse 2000 deep. The limit
    // is set only now, with 64 KiB as a bound that this recursion must exceed.
    ov_stack_set_limit(64 * 1024);
    std::string got = parse_dump(lists);
    EXPECT_EQ(got, "RuntimeError: maximum recursion depth exceeded @0");
    ov_stack_set_limit(0);
}

}  // namespace
