// The formatted printer and padded output, through a sink that collects into a string.
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <string>

#include "py/print.h"
#include "py/qstr.h"
#include "supervisor/messages.h"

namespace {

struct StringSink {
    std::string out;
    ov_print_t print{this, [](void *data, const char *str, size_t len) {
                         static_cast<StringSink *>(data)->out.append(str, len);
                     }};
};

struct PrintfCase {
    const char *want;
    const char *what;
    std::function<int(const ov_print_t *)> run;
};

#define CASE(want, ...) \
    PrintfCase { want, #__VA_ARGS__, [](const ov_print_t *p) { return ov_printf(p, __VA_ARGS__); } }

}  // namespace

TEST(Printf, EveryConversion) {
    qstr_init();
    const PrintfCase cases[] = {
        CASE("plain text", "plain text"),
        CASE("100%", "100%%"),
        CASE("a5b", "a%db", 5),
        // %c: the low 8 bits of the int.
        CASE("A", "%c", 'A' + 256),
        CASE("   A|A   ", "%4c|%-4c", 'A', 'A'),
        // %s: precision truncates, width pads, * takes ints.
        CASE("abc", "%s", "abc"),
        CASE("ab", "%.2s", "abc"),
        CASE("  abc|abc  |", "%5s|%-5s|", "abc", "abc"),
        CASE("   ab", "%*s", 5, "ab"),
        CASE("ab   |", "%*s|", -5, "ab"),
        CASE("a", "%.*s", 1, "abc"),
        CASE("[]", "[%.*s]", -3, "abc"),
        CASE("ab", "%s", "ab\0cd"),
        CASE("(null)", "%s", (const char *)nullptr),
        CASE("[]", "[%.0s]", (const char *)nullptr),
        // %q: interned strings, with precision.
        CASE("__init__", "%q", (unsigned)OV_QSTR___init__),
        CASE("__in", "%.4q", (unsigned)OV_QSTR___init__),
        CASE("   print", "%8q", (unsigned)OV_QSTR_print),
        CASE("", "%q", (unsigned)OV_QSTR_),
        // %S: compressed messages.
        CASE("division by zero", "%S", OV_ERROR_TEXT("division by zero")),
        CASE("division", "%.8S", OV_ERROR_TEXT("division by zero")),
        CASE("<  division by zero>", "<%18S>", OV_ERROR_TEXT("division by zero")),
        // %b.
        CASE("true false", "%b %b", 1, 0),
        CASE("  true|false ", "%6b|%-6b", 7, 0),
        // %d and the sign flags.
        CASE("0 -42 42", "%d %d %ld", 0, -42, 42L),
        CASE("-2147483648 2147483647", "%d %d", INT_MIN, INT_MAX),
        CASE("+5 -5  5 -5", "%+d %+d % d % d", 5, -5, 5, -5),
        CASE("  -42|-42  |", "%5d|%-5d|", -42, -42),
        // Zero padding goes between the sign and the digits.
        CASE("-0042", "%05d", -42),
        CASE("+0042", "%+05d", 42),
        CASE("00042", "%05d", 42),
        CASE("-2147483648", "%05d", INT_MIN),
        // Left adjustment wins over zero padding.
        CASE("42   |", "%-05d|", 42),
        // %u, %x, %X.
        CASE("4294967295", "%u", 4294967295u),
        CASE("3000000000", "%+u", 3000000000u),
        CASE("ff FF 0", "%x %X %x", 255u, 255u, 0u),
        CASE("deadbeef", "%lx", 0xdeadbeefu),
        CASE("0000beef", "%08x", 0xbeefu),
        CASE("0xff 0XFF", "%#x %#X", 255u, 255u),
        // The base prefix stays in front of the zero padding.
        CASE("0x000000ff", "%#010x", 255u),
        CASE("    0xff", "%#8x", 255u),
        // %p: "0x" and the digits form one field.
        CASE("0x1234", "%p", (void *)0x1234),
        CASE("0xABC", "%P", (void *)0xabc),
        CASE("  0x1234", "%8p", (void *)0x1234),
        CASE("0x00001234", "%010p", (void *)0x1234),
        CASE("0x1234  |", "%-8p|", (void *)0x1234),
        // Floats go through the float formatter; the sign stays in front of zero padding.
        CASE("1.500000 1.50", "%f %.2f", 1.5, 1.5),
        CASE("   2.250|2.250   |", "%8.3f|%-8.3f|", 2.25, 2.25),
        CASE("-0001.50", "%08.2f", -1.5),
        CASE("+1.5 2.5e+00 100", "%+.1f %.1e %g", 1.5, 2.5, 100.0),
        // The end of the format inside a conversion ends the output.
        CASE("abc", "abc%5"),
        CASE("abc", "abc%-0"),
        CASE("abc", "abc%.*", 3),
    };
    for (const PrintfCase &c : cases) {
        StringSink sink;
        int n = c.run(&sink.print);
        EXPECT_EQ(sink.out, c.want) << c.what;
        EXPECT_EQ(n, (int)sink.out.size()) << c.what;
    }
}

TEST(PrintfDeathTest, UnknownConversionStopsTheFirmware) {
    StringSink sink;
    EXPECT_DEATH(ov_printf(&sink.print, "%y", 1), "");
}

TEST(Printf, CompressedFormat) {
    qstr_init();
    StringSink sink;
    int n = ov_cprintf(&sink.print, OV_ERROR_TEXT("function takes %d positional arguments but %d were given"), 2, 3);
    EXPECT_EQ(sink.out, "function takes 2 positional arguments but 3 were given");
    EXPECT_EQ(n, (int)sink.out.size());

    sink.out.clear();
    ov_cprintf(&sink.print, OV_ERROR_TEXT("name '%q' isn't defined"), (unsigned)OV_QSTR_print);
    EXPECT_EQ(sink.out, "name 'print' isn't defined");
}

TEST(PrintFloat, SuffixesAndSign) {
    struct {
        float value;
        char fmt;
        unsigned flags;
        char fill;
        int width, prec;
        const char *want;
    } cases[] = {
        {100.0f, 'g', OV_PRINTF_POINT_ZERO, ' ', 0, -1, "100.0"},
        {1.5f, 'g', OV_PRINTF_POINT_ZERO, ' ', 0, -1, "1.5"},
        {1e20f, 'g', OV_PRINTF_POINT_ZERO, ' ', 0, 3, "1e+20"},
        {0.5f, 'f', OV_PRINTF_PERCENT, ' ', 7, 1, "   0.5%"},
        {-1.5f, 'f', OV_PRINTF_ZERO, '0', 8, 2, "-0001.50"},
        {1.5f, 'f', OV_PRINTF_ZERO | OV_PRINTF_PLUS, '0', 7, 1, "+0001.5"},
        {1.5f, 'f', OV_PRINTF_SPACE, ' ', 0, 1, " 1.5"},
        {2.5f, 'f', OV_PRINTF_CENTER, '*', 7, 1, "**2.5**"},
    };
    for (const auto &c : cases) {
        StringSink sink;
        int n = ov_print_float(&sink.print, c.value, c.fmt, c.flags, c.fill, c.width, c.prec);
        EXPECT_EQ(sink.out, c.want) << c.want;
        EXPECT_EQ(n, (int)sink.out.size()) << c.want;
    }
}

TEST(PrintStr, WritesAndCounts) {
    StringSink sink;
    EXPECT_EQ(ov_print_str(&sink.print, "hello"), 5);
    EXPECT_EQ(ov_print_str(&sink.print, ""), 0);
    EXPECT_EQ(sink.out, "hello");
}

TEST(PrintStrn, Padding) {
    struct {
        const char *text;
        unsigned flags;
        char fill;
        int width;
        const char *want;
    } cases[] = {
        {"hello", 0, ' ', 3, "hello"},
        {"ab", 0, ' ', 5, "   ab"},
        {"ab", OV_PRINTF_LEFT, ' ', 5, "ab   "},
        // Centre: the odd byte goes after.
        {"ab", OV_PRINTF_CENTER, ' ', 7, "  ab   "},
        {"abc", OV_PRINTF_CENTER, '*', 6, "*abc**"},
        {"ab", 0, '*', 4, "**ab"},
        // A zero fill byte means spaces.
        {"ab", 0, '\0', 4, "  ab"},
        {"", 0, ' ', 0, ""},
        // Longer than one 16-byte chunk.
        {"x", 0, ' ', 40, "                                       x"},
        {"7", 0, '0', 20, "00000000000000000007"},
        // Grouped zero padding continues the grouping of the digits.
        {"123", OV_PRINTF_GROUP(','), '0', 5, "0,123"},
        {"123", OV_PRINTF_GROUP(','), '0', 6, "00,123"},
        {"123", OV_PRINTF_GROUP(','), '0', 7, "000,123"},
        // A multiple of the unit would start with a separator: one more digit instead.
        {"123", OV_PRINTF_GROUP(','), '0', 8, "0,000,123"},
        {"123", OV_PRINTF_GROUP(','), '0', 12, "0,000,000,123"},
        {"123,456", OV_PRINTF_GROUP(','), '0', 8, "0,123,456"},
        {"7b", OV_PRINTF_GROUP('_'), '0', 11, "0_0000_007b"},
        {"7b", OV_PRINTF_GROUP('_'), '0', 10, "0_0000_007b"},
        {"7b", OV_PRINTF_GROUP('_'), '0', 7, "00_007b"},
        // The grouping only shapes zero padding.
        {"123", OV_PRINTF_GROUP(','), ' ', 8, "     123"},
        {"123", OV_PRINTF_GROUP(','), '0', 3, "123"},
    };
    for (const auto &c : cases) {
        StringSink sink;
        int n = ov_print_strn(&sink.print, c.text, strlen(c.text), c.flags, c.fill, c.width);
        EXPECT_EQ(sink.out, c.want) << c.text << " width " << c.width;
        EXPECT_EQ(n, (int)sink.out.size()) << c.text << " width " << c.width;
    }
}
