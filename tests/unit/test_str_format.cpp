// str.format and the % operator. Expected texts are what python3 prints for the same calls.
#include "seq_test_util.h"
#include "py/map.h"
#include "py/runtime_ops.h"

using namespace seqtest;

namespace {

class StrFormat : public SeqTest {};

// The format string is args[0] and is included in the count; the values follow it. Named fields
// are looked up in kw, which is null when a call has none.
ov_obj_t F(args_t args, ov_map_t *kw = nullptr) { return ov_obj_str_format(args.size(), args.begin(), kw); }

TEST_F(StrFormat, FormatMiniLanguage) {
    // 0.25 and 1.5 are exact in binary, so the expected digits do not depend on rounding.
    ov_obj_t f25 = ov_obj_new_float(0.25f), f15 = ov_obj_new_float(1.5f);
    struct Case {
        const char *fmt;
        ov_obj_t arg, arg2;
        const char *expect;
    };
    // Some widths traced: "{:08.3f}" turns 5 into "5.000", five characters, and adds three zeros.
    // "{:*^7}" has five spare places, two left and three right. "{:=+6}" puts the padding between
    // the sign and the digit. In "{:{}}" the outer field takes the first argument and the inner
    // one the second, so the width is 3.
    const Case cases[] = {
        {"{:#x}", I(255), nullptr, "0xff"},
        {"{:,}", I(1234567), nullptr, "1,234,567"},
        {"{:08.3f}", I(5), nullptr, "0005.000"},
        {"{} {}", I(1), S("x"), "1 x"},
        {"{1}{0}", S("a"), S("b"), "ba"},
        {"{{}}{}", I(7), nullptr, "{}7"},
        {"{:>5}", S("ab"), nullptr, "   ab"},
        {"{:*^7}", S("ab"), nullptr, "**ab***"},
        {"{:<4}|", I(1), nullptr, "1   |"},
        {"{:+d}", I(5), nullptr, "+5"},
        {"{:=+6}", I(-5), nullptr, "-    5"},
        {"{:06}", I(-42), nullptr, "-00042"},
        {"{:b}", I(5), nullptr, "101"},
        {"{:#o}", I(8), nullptr, "0o10"},
        {"{:X}", I(255), nullptr, "FF"},
        {"{:c}", I(233), nullptr, "\xc3\xa9"},
        {"{:.2}", S("abc"), nullptr, "ab"},
        {"{!r}", S("a"), nullptr, "'a'"},
        {"{:5}|", S("\xc3\xa9"), nullptr, "\xc3\xa9    |"},  // padded by characters
        {"{:.1%}", f25, nullptr, "25.0%"},
        {"{:e}", f15, nullptr, "1.500000e+00"},
        {"{:{}}", S("a"), I(3), "a  "},                     // nested field in the format specifier
        {"{:_x}", I(0xabcdef), nullptr, "ab_cdef"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.fmt);
        // A null arg2 means the row has one value; passing the null on would hand the formatter an
        // argument that is no object.
        ov_obj_t r = c.arg2 ? F({S(c.fmt), c.arg, c.arg2}) : F({S(c.fmt), c.arg});
        EXPECT_EQ(print_str(r), c.expect);
    }
    ov_obj_t kw = ov_obj_new_dict(0);
    ov_obj_dict_store(kw, S("x"), I(3));
    EXPECT_EQ(print_str(F({S("{x}!")}, ov_obj_dict_get_map(kw))), "3!");
    // A missing name raises a KeyError that carries the name; the dict still holds "x" from the
    // call above.
    EXPECT_EQ(error_of([&] { F({S("{y}")}, ov_obj_dict_get_map(kw)); }), "KeyError: y");
}

TEST_F(StrFormat, FormatErrors) {
    struct Case {
        const char *fmt;
        const char *error;
    };
    // Each row is run with the single str argument "s". That is why {5} is out of range, and why
    // the sign, the '=' alignment and the code 'd' are refused: none of them fits a str. Mixing
    // numbered and automatic fields fails in either order, with a message that names the
    // direction.
    const Case cases[] = {
        {"a}b", "ValueError: unmatched '}' in format"},
        {"a{", "ValueError: unmatched '{' in format"},
        {"{0", "ValueError: unmatched '{' in format"},
        {"{0}{}", "ValueError: can't switch from manual field specification to automatic field numbering"},
        {"{}{0}", "ValueError: can't switch from automatic field numbering to manual field specification"},
        {"{5}", "IndexError: tuple index out of range"},
        {"{a.b}", "NotImplementedError: attributes not supported"},
        {"{!x}", "ValueError: bad conversion specifier"},
        {"{!rx}", "ValueError: expected ':' after format specifier"},
        {"{:5q}", "ValueError: invalid format specifier"},
        {"{:+s}", "ValueError: sign not allowed in string format specifier"},
        {"{:=5}", "ValueError: '=' alignment not allowed in string format specifier"},
        {"{:d}", "ValueError: unknown format code 'd' for object of type 'str'"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.fmt);
        EXPECT_EQ(error_of([&] { F({S(c.fmt), S("s")}); }), c.error);
    }
    // These need an integer argument, so they stand outside the table. 0x110000 is one past the
    // last Unicode code point, U+10FFFF.
    EXPECT_EQ(error_of([&] { F({S("{:+c}"), I(65)}); }),
              "ValueError: sign not allowed with integer format specifier 'c'");
    EXPECT_EQ(error_of([&] { F({S("{:c}"), I(0x110000)}); }), "OverflowError: char not in range(0x110000)");
    EXPECT_EQ(error_of([&] { F({S("{:s}"), I(1)}); }),
              "ValueError: unknown format code 's' for object of type 'int'");
}

// Goes through the dispatcher, so a failure arrives as a raised exception. A tuple supplies
// several values; anything else counts as one value, or as the mapping for named keys.
ov_obj_t mod(ov_obj_t pattern, ov_obj_t values) { return ov_binary_op(OV_BINARY_OP_MODULO, pattern, values); }

TEST_F(StrFormat, PercentOperator) {
    EXPECT_EQ(print_str(mod(S("%s %r"), tuple_of({S("a"), S("b")}))), "a 'b'");
    // Nine values serve ten conversions, since %% takes none. %d cuts 3.9 down to 3 without
    // rounding, %05d counts the minus sign in its width, and %c takes either a one-character str
    // or a code point (65 is 'A').
    EXPECT_EQ(print_str(mod(S("%d|%5s|%-5s|%05d|%x|%#o|%c|%c|%.2s|%%"),
                            tuple_of({ov_obj_new_float(3.9f), S("ab"), S("ab"), I(-42), I(255), I(8),
                                      S("z"), I(65), S("xyz")}))),
              "3|   ab|ab   |-0042|ff|0o10|z|A|xy|%");
    ov_obj_t d = ov_obj_new_dict(0);
    ov_obj_dict_store(d, S("a"), S("x"));
    ov_obj_dict_store(d, S("b"), I(2));
    // With %(name) keys the right operand is the dict itself, not a tuple around it.
    EXPECT_EQ(print_str(mod(S("%(a)s-%(b)d"), d)), "x-2");
    EXPECT_EQ(repr(mod(B("%s=%d"), tuple_of({B("k"), I(5)}))), "b'k=5'");  // bytes inserted raw
    // The star takes its width from the values, so 4 is used up first and 7 is the number printed.
    EXPECT_EQ(print_str(mod(S("%*d"), tuple_of({I(4), I(7)}))), "   7");
    EXPECT_EQ(print_str(mod(S("%.3f"), ov_obj_new_float(2.5f))), "2.500");
    EXPECT_EQ(print_str(mod(S("[%s]"), list_of({I(1)}))), "[[1]]");  // a single non-tuple value

    struct Case {
        const char *fmt;
        ov_obj_t values;
        const char *error;
    };
    // Values are counted both ways: too few and too many are errors. "%(a" is given a real dict so
    // that the missing bracket is what fails. In "ab%y" the reported index 3 is that of 'y', not
    // of the '%' at 2.
    const Case cases[] = {
        {"%s %s", tuple_of({I(1)}), "TypeError: format string needs more arguments"},
        {"%s", tuple_of({I(1), I(2)}), "TypeError: format string didn't convert all arguments"},
        {"%(a)s", I(1), "TypeError: format needs a dict"},
        {"%(a", d, "ValueError: incomplete format key"},
        {"%5", I(1), "ValueError: incomplete format"},
        {"%c", S("ab"), "TypeError: %c needs int or char"},
        {"ab%y", I(1), "ValueError: unsupported format character 'y' (0x79) at index 3"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.fmt);
        EXPECT_EQ(error_of([&] { mod(S(c.fmt), c.values); }), c.error);
    }
}

}  // namespace
