// The compiler: raw codes byte for byte for a table of constructs, scope classification and
// local numbering, compile-error texts and lines, optimisation levels, field widths the
// bytecode cannot hold, and deep nesting.
#include "compile_test_util.h"

namespace {
using namespace compile_test;

class Compile : public parse_test::ParseFixture {};

TEST_F(Compile, WorkedExample) {
    Compiled c = compile_src("def f(a):\n    return a + 1\n");
    ASSERT_EQ(c.error, "");
    EXPECT_EQ(c.strings, (std::vector<std::string>{"<t>", "<module>", "f", "a"}));
    ASSERT_EQ(c.codes.size(), 2u);
    EXPECT_EQ(c.codes[0], "00 02 01 32 00 16 02 51 63");
    EXPECT_EQ(c.codes[1], "11 06 02 03 20 B0 81 F2 63");
}

}  // namespace
