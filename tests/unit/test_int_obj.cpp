// Int objects through the object API, against results computed with Python's int.
#include <cmath>
#include <cstring>

#include "num_obj_test_util.h"
#include "py/objfloat.h"

namespace {

// One row of the generated table: both operands and the outcome are text, so a row can hold values
// wider than any C integer. The outcome is either the printed result or the error as "Type:
// message", and the loop below compares both the same way.
struct OpRow {
    const char *op, *a, *b, *expect;
};
const OpRow kIntOps[] = {
#include "data/int_obj_ops.inc"
};

// Looks the row's operation name up by a linear scan. An unknown name marks the test as failed and
// falls back to addition, so the caller still gets a valid operation.
ov_binary_op_t op_of(const std::string &name) {
    static const struct {
        const char *name;
        ov_binary_op_t op;
    } ops[] = {
        {"add", OV_BINARY_OP_ADD}, {"sub", OV_BINARY_OP_SUBTRACT}, {"mul", OV_BINARY_OP_MULTIPLY},
        {"floordiv", OV_BINARY_OP_FLOOR_DIVIDE}, {"mod", OV_BINARY_OP_MODULO},
        {"and", OV_BINARY_OP_AND}, {"or", OV_BINARY_OP_OR}, {"xor", OV_BINARY_OP_XOR},
        {"lt", OV_BINARY_OP_LESS}, {"le", OV_BINARY_OP_LESS_EQUAL},
        {"lshift", OV_BINARY_OP_LSHIFT}, {"rshift", OV_BINARY_OP_RSHIFT},
        {"pow", OV_BINARY_OP_POWER},
    };
    for (const auto &o : ops) {
        if (name == o.name) {
            return o.op;
        }
    }
    // ADD_FAILURE records the failure without returning; the fatal FAIL() can't be used in a
    // function that returns a value.
    ADD_FAILURE() << "unknown op " << name;
    return OV_BINARY_OP_ADD;
}

// True when the decimal text names a value of the small range.
bool fits_small(const std::string &text) {
    // stoll throws std::out_of_range beyond 64 bits, so callers must pass short text. Under 19
    // characters is enough, as 18 digits stay below 9223372036854775807.
    long long v = std::stoll(text);
    // The range is half open: -1073741824 is inside, 1073741824 is outside.
    return v >= -(1LL << 30) && v < (1LL << 30);
}

// Tells numbers from error texts and tuples by the first character, plus the presence of a second
// one after a minus. It is a filter and not a parse: "-5" passes, "(1, 2)" and "ValueError" don't.
bool is_integer_text(const std::string &t) {
    return !t.empty() && (isdigit((unsigned char)t[0]) || (t[0] == '-' && t.size() > 1));
}

using IntObj = NumObj;

// Every result matches Python, and every result in the small range is a small int (no
// big-int record ever holds a small value, whichever path produced it).
TEST_F(IntObj, BinaryOperationsMatchPython) {
    for (const OpRow &r : kIntOps) {
        ov_obj_t res = OV_NULL_OBJ;
        // The operands are built inside the lambda as well, so an error raised while making them
        // is caught and reported like one from the operation.
        std::string err = raised([&] { res = ov_binary_op(op_of(r.op), int_of(r.a), int_of(r.b)); });
        // res is set only when nothing was raised, so repr must not be reached with the null
        // object it starts as.
        std::string got = err.empty() ? repr(res) : err;
        std::string expect = r.expect;
        if (expect == "True" || expect == "False") {
            EXPECT_EQ(got, expect) << r.op << " " << r.a << " " << r.b;
            continue;
        }
        // A mismatch ends the whole test here, so the check below can take the expected text as a
        // description of res.
        ASSERT_EQ(got, expect) << r.op << " " << r.a << " " << r.b;
        // The length limit keeps fits_small within 64 bits. Longer results, which lie far outside
        // the small range, have their value compared but not their representation.
        if (err.empty() && is_integer_text(expect) && expect.size() < 19) {
            // Works in both directions: a small value held in a record fails, and so does a large
            // value claimed to be a small int.
            EXPECT_EQ(ov_obj_is_small_int(res), fits_small(expect)) << r.op << " " << r.a << " " << r.b;
        }
    }
}

TEST_F(IntObj, InPlaceFormsAndReflectedFloatResults) {
    // 1073741823 is the largest small int, so adding 1 to it in place has to move to the big
    // representation.
    EXPECT_EQ(repr(ov_binary_op(OV_BINARY_OP_INPLACE_ADD, int_of("1073741823"), int_of("1"))), "1073741824");
    EXPECT_EQ(repr(ov_binary_op(OV_BINARY_OP_INPLACE_MULTIPLY, int_of("1099511627776"), int_of("-3"))),
              "-3298534883328");
    // Negative exponents and true division give floats.
    EXPECT_EQ(repr(ov_binary_op(OV_BINARY_OP_POWER, int_of("2"), int_of("-1"))), "0.5");
    // The expected text comes from printing a float, so the test doesn't depend on how many digits
    // repr shows. 2^-40 is a power of two and therefore exact in a float.
    EXPECT_EQ(repr(ov_binary_op(OV_BINARY_OP_POWER, int_of("1099511627776"), int_of("-1"))),
              repr(ov_obj_new_float(1.0f / 1099511627776.0f)));
    EXPECT_EQ(repr(ov_binary_op(OV_BINARY_OP_TRUE_DIVIDE, int_of("7"), int_of("2"))), "3.5");
    EXPECT_EQ(repr(ov_binary_op(OV_BINARY_OP_TRUE_DIVIDE, int_of("1099511627776"), int_of("-4"))),
              repr(ov_obj_new_float(-274877906944.0f)));
    // divmod: floor quotient and a remainder with the divisor's sign, small and big.
    EXPECT_EQ(repr(ov_binary_op(OV_BINARY_OP_DIVMOD, int_of("7"), int_of("-2"))), "(-4, -1)");
    // Flooring rounds away from zero here: 3 * -33333333333333333334 is -100000000000000000002,
    // which leaves the remainder 2, positive like the divisor.
    EXPECT_EQ(repr(ov_binary_op(OV_BINARY_OP_DIVMOD, int_of("-100000000000000000000"), int_of("3"))),
              "(-33333333333333333334, 2)");
    // Both operands are small but the quotient 2^30 is one past the largest small int, so the
    // small path has to widen its result.
    EXPECT_EQ(repr(ov_binary_op(OV_BINARY_OP_DIVMOD, int_of("-1073741824"), int_of("-1"))), "(1073741824, 0)");
}

// Where a row appears with both a small and a big left operand, the message must be the same,
// whichever path detects the error. The shift by 2^40 fails on its count, which doesn't fit a
// machine word, before any size of result matters.
TEST_F(IntObj, ErrorsOfOperations) {
    struct {
        ov_binary_op_t op;
        const char *a, *b, *msg;
    } cases[] = {
        {OV_BINARY_OP_LSHIFT, "1", "-1", "ValueError: negative shift count"},
        {OV_BINARY_OP_RSHIFT, "1099511627776", "-1", "ValueError: negative shift count"},
        {OV_BINARY_OP_LSHIFT, "1", "1099511627776", "OverflowError: overflow converting long int to machine word"},
        {OV_BINARY_OP_TRUE_DIVIDE, "5", "0", "ZeroDivisionError: division by zero"},
        {OV_BINARY_OP_TRUE_DIVIDE, "1099511627776", "0", "ZeroDivisionError: division by zero"},
        {OV_BINARY_OP_DIVMOD, "5", "0", "ZeroDivisionError: division by zero"},
        {OV_BINARY_OP_DIVMOD, "1099511627776", "0", "ZeroDivisionError: division by zero"},
        {OV_BINARY_OP_POWER, "0", "-1", "ZeroDivisionError: division by zero"},
        {OV_BINARY_OP_MAT_MULTIPLY, "1", "2", "TypeError: unsupported types for __matmul__: 'int', 'int'"},
    };
    for (const auto &c : cases) {
        // The result is dropped on purpose: if nothing is raised, the empty error text differs
        // from msg and the row fails.
        EXPECT_EQ(raised([&] { ov_binary_op(c.op, int_of(c.a), int_of(c.b)); }), c.msg) << c.a << " " << c.b;
    }
    // None can't be written as decimal text for int_of, so this case stands outside the table.
    EXPECT_EQ(raised([&] { ov_binary_op(OV_BINARY_OP_ADD, int_of("1"), ov_const_none); }),
              "TypeError: unsupported types for __add__: 'int', 'NoneType'");
}

// The small range has one more negative value than positive ones, so negating or taking the
// absolute value of -2^30 leaves it. Inversion is -x - 1: -1073741825 gives 1073741824, still big,
// while 1073741823 gives -1073741824, the lowest small int.
TEST_F(IntObj, UnaryOperationsAtTheBoundaries) {
    struct {
        ov_unary_op_t op;
        const char *in, *out;
    } cases[] = {
        {OV_UNARY_OP_NEGATIVE, "-1073741824", "1073741824"},
        {OV_UNARY_OP_ABS, "-1073741824", "1073741824"},
        {OV_UNARY_OP_NEGATIVE, "1073741824", "-1073741824"},
        {OV_UNARY_OP_ABS, "-1099511627776", "1099511627776"},
        {OV_UNARY_OP_INVERT, "1099511627776", "-1099511627777"},
        {OV_UNARY_OP_INVERT, "-1073741825", "1073741824"},
        {OV_UNARY_OP_INVERT, "1073741823", "-1073741824"},
        {OV_UNARY_OP_POSITIVE, "-5", "-5"},
    };
    for (const auto &c : cases) {
        ov_obj_t r = ov_unary_op(c.op, int_of(c.in));
        EXPECT_EQ(repr(r), c.out) << c.in;
        EXPECT_EQ(ov_obj_is_small_int(r), fits_small(c.out)) << c.in;
    }
    // -(-2^30) is a record, and going back gives a small int again.
    ov_obj_t big = ov_unary_op(OV_UNARY_OP_NEGATIVE, int_of("-1073741824"));
    EXPECT_TRUE(ov_obj_is_small_int(ov_unary_op(OV_UNARY_OP_NEGATIVE, big)));
    EXPECT_EQ(ov_unary_op(OV_UNARY_OP_BOOL, int_of("-1099511627776")), ov_const_true);
    EXPECT_EQ(ov_unary_op(OV_UNARY_OP_NOT, int_of("0")), ov_const_true);
}

// The representation switches exactly at the edges of the 31-bit range.
TEST_F(IntObj, SmallRangeEdges) {
    EXPECT_TRUE(ov_obj_is_small_int(ov_obj_new_int(1073741823)));
    EXPECT_TRUE(ov_obj_is_small_int(ov_obj_new_int(-1073741824)));
    EXPECT_FALSE(ov_obj_is_small_int(ov_obj_new_int(1073741824)));
    EXPECT_FALSE(ov_obj_is_small_int(ov_obj_new_int(-1073741825)));
    // With its top bit set, this value would print as -1 if it were taken as signed on the way.
    EXPECT_EQ(repr(ov_obj_new_int_from_uint(0xffffffffu)), "4294967295");
    // Written as a subtraction because 9223372036854775808 doesn't fit in long long, so the
    // minimum can't be spelled as one literal.
    EXPECT_EQ(repr(ov_obj_new_int_from_ll(-9223372036854775807LL - 1)), "-9223372036854775808");
    EXPECT_EQ(repr(ov_obj_new_int_from_ull(18446744073709551615ULL)), "18446744073709551615");
    EXPECT_TRUE(ov_obj_is_small_int(ov_obj_new_int_from_ll(-1073741824LL)));
    // Fifteen characters with leading zeros: the value decides the representation, not the length
    // of the text.
    EXPECT_TRUE(ov_obj_is_small_int(int_of("000001073741823")));
    EXPECT_FALSE(ov_obj_is_small_int(int_of("1073741824")));
}

// The accepted range is symmetric: the magnitude may be at most 2^31 - 1, so -2147483648 is
// expected to raise although -2147483647 converts.
TEST_F(IntObj, MachineWordConversion) {
    struct {
        const char *in;
        const char *err;  // "" when it converts to the same value
    } cases[] = {
        {"2147483647", ""},
        {"-2147483647", ""},
        {"1073741824", ""},
        {"2147483648", "OverflowError: overflow converting long int to machine word"},
        {"-2147483648", "OverflowError: overflow converting long int to machine word"},
        {"100000000000000000000", "OverflowError: overflow converting long int to machine word"},
    };
    for (const auto &c : cases) {
        ov_int_t v = 0;
        EXPECT_EQ(raised([&] { v = ov_obj_get_int(int_of(c.in)); }), c.err) << c.in;
        // The value is compared only for rows that convert; v starts at 0, which no such row
        // expects, so a conversion that stored nothing would show.
        if (*c.err == 0) {
            EXPECT_EQ(std::to_string(v), c.in);
        }
    }
    // Truncation keeps the low 32 bits (and the sign of the magnitude).
    EXPECT_EQ(ov_obj_get_int_truncated(int_of("4294967297")), 1);
    // The magnitude is 2^32 + 2; its low 32 bits are 2, and the sign is then applied, giving -2.
    EXPECT_EQ(ov_obj_get_int_truncated(int_of("-4294967298")), -2);
    EXPECT_EQ(ov_obj_get_int_truncated(int_of("-5")), -5);
    EXPECT_EQ(ov_obj_int_sign(int_of("-100000000000000000000")), -1);
    EXPECT_EQ(ov_obj_int_sign(int_of("0")), 0);
}

// Conversion cuts toward zero, so -2.5 gives -2 where floor division would give -3. Big results
// list the exact value of the nearest float, which is why -1.5e20f ends in ...3006131601408 rather
// than in zeros.
TEST_F(IntObj, FromFloat) {
    struct {
        float in;
        const char *out;
    } cases[] = {
        {-2.5f, "-2"},
        {2.9999998f, "2"},
        {1073741824.0f, "1073741824"},
        {-1073741824.0f, "-1073741824"},
        {1e10f, "10000000000"},
        {3.4028235e38f, "340282346638528859811704183484516925440"},
        {-1.5e20f, "-150000003006131601408"},
    };
    for (const auto &c : cases) {
        ov_obj_t r = ov_obj_new_int_from_float(c.in);
        EXPECT_EQ(repr(r), c.out);
        // The length test must come first: it short-circuits, so the 39-digit maximum float is not
        // handed to stoll, which would throw.
        EXPECT_EQ(ov_obj_is_small_int(r), strlen(c.out) < 19 && fits_small(c.out)) << c.out;
    }
    EXPECT_EQ(raised([] { ov_obj_new_int_from_float(NAN); }), "ValueError: can't convert NaN to int");
    EXPECT_EQ(raised([] { ov_obj_new_int_from_float(-INFINITY); }), "OverflowError: can't convert inf to int");
    // The same error must come out when the float arrives through the int constructor rather than
    // the direct conversion.
    ov_obj_t arg = ov_obj_new_float(INFINITY);
    EXPECT_EQ(raised([&] { ov_obj_int_make_new(&ov_type_int, 1, 0, &arg); }),
              "OverflowError: can't convert inf to int");
}

// A prefix is accepted when the base matches it or is 0, which takes the base from the prefix.
// With base 0 a leading zero on a nonzero number is refused, although int("0123") without a base
// gives 123. Letters count in either case: "zz" in base 36 is 35 * 36 + 35 = 1295.
TEST_F(IntObj, ConstructorFromText) {
    struct {
        const char *text;
        int base;  // -1: int(text) with one argument
        const char *out;
    } cases[] = {
        {"0x1f", 16, "31"},
        {"0x1f", 0, "31"},
        {"0x1f", 10, "ValueError: invalid syntax for integer with base 10"},
        {"0b101", 0, "5"},
        {"0o17", 8, "15"},
        {"0o17", 16, "ValueError: invalid syntax for integer with base 16"},
        {"0123", 0, "ValueError: invalid syntax for integer with base 0"},
        {"00", 0, "0"},
        {"0123", -1, "123"},
        {" 42 ", -1, "42"},
        {"-  42", -1, "ValueError: invalid syntax for integer with base 10"},
        {"1_000", -1, "1000"},
        {"1_000_000_000_000", -1, "1000000000000"},
        {"zz", 36, "1295"},
        {"ZZ", 36, "1295"},
        {"-80000000000000000000", 16, "-604462909807314587353088"},
        {"12", 37, "ValueError: base must be 2-36"},
        {"12", 1, "ValueError: base must be 2-36"},
        {"", -1, "ValueError: invalid syntax for integer with base 10"},
        {"12a", -1, "ValueError: invalid syntax for integer with base 10"},
        {"-1073741824", -1, "-1073741824"},
        {"1073741824", -1, "1073741824"},
    };
    for (const auto &c : cases) {
        ov_obj_t args[2] = {qstr_obj(c.text), ov_obj_new_small_int(c.base)};
        ov_obj_t res = OV_NULL_OBJ;
        // args[1] is filled even for the -1 marker, but the argument count of 1 then leaves it out
        // of the call.
        std::string err = raised([&] { res = ov_obj_int_make_new(&ov_type_int, c.base < 0 ? 1 : 2, 0, args); });
        EXPECT_EQ(err.empty() ? repr(res) : err, c.out) << c.text << " base " << c.base;
    }
    ov_obj_t none = ov_const_none;
    EXPECT_EQ(raised([&] { ov_obj_int_make_new(&ov_type_int, 1, 0, &none); }),
              "TypeError: can't convert NoneType to int");
    EXPECT_EQ(repr(ov_obj_int_make_new(&ov_type_int, 0, 0, nullptr)), "0");
    ov_obj_t t = ov_const_true;
    EXPECT_EQ(repr(ov_obj_int_make_new(&ov_type_int, 1, 0, &t)), "1");
}

// Counts the bits of the magnitude, ignoring the sign: -2^30 needs 31 bits, 2^30 - 1 needs 30, and
// -(2^40 - 1) needs 40.
TEST_F(IntObj, BitLength) {
    struct {
        const char *in;
        int bits;
    } cases[] = {{"0", 0}, {"1", 1}, {"-1", 1}, {"-1073741824", 31}, {"1073741823", 30},
                 {"1099511627776", 41}, {"-1099511627775", 40}};
    for (const auto &c : cases) {
        EXPECT_EQ(repr(ov_obj_int_bit_length(int_of(c.in))), std::to_string(c.bits)) << c.in;
    }
}

// Writes two lower-case digits per byte in memory order, so the expected strings show the byte
// order directly. tmp has room for the two digits and the terminating zero.
std::string hex(const uint8_t *b, size_t n) {
    std::string s;
    char tmp[3];
    for (size_t i = 0; i < n; i++) {
        snprintf(tmp, sizeof(tmp), "%02x", b[i]);
        s += tmp;
    }
    return s;
}

// The limits depend on signedness: one signed byte holds -128 to 127, so 128 and -129 overflow,
// while 255 fits unsigned. In the same way 549755813888 is 2^39, one too many for five signed
// bytes. A negative value with is_signed false is refused whatever the length.
TEST_F(IntObj, ToBytesAndFromBytes) {
    struct {
        const char *in;
        size_t len;
        bool big, is_signed;
        const char *out;  // hex, or the error
    } cases[] = {
        {"255", 1, true, false, "ff"},
        {"256", 1, true, false, "OverflowError: value would overflow a 1 byte buffer"},
        {"-1", 2, false, true, "ffff"},
        {"-1", 2, false, false, "OverflowError: can't convert negative int to unsigned"},
        {"-129", 1, true, true, "OverflowError: value would overflow a 1 byte buffer"},
        {"-128", 1, true, true, "80"},
        {"128", 1, true, true, "OverflowError: value would overflow a 1 byte buffer"},
        {"1", 6, true, false, "000000000001"},
        {"-2", 6, false, true, "feffffffffff"},
        {"1099511627776", 6, true, false, "010000000000"},
        {"1099511627776", 5, true, false, "OverflowError: value would overflow a 5 byte buffer"},
        {"-1099511627776", 6, false, true, "0000000000ff"},
        {"-1099511627776", 6, false, false, "OverflowError: can't convert negative int to unsigned"},
        {"549755813888", 5, true, true, "OverflowError: value would overflow a 5 byte buffer"},
    };
    for (const auto &c : cases) {
        // Must be at least as long as the largest len in the table, which is 6.
        uint8_t buf[8] = {};
        std::string err = raised([&] { ov_obj_int_to_bytes(int_of(c.in), c.len, buf, c.big, c.is_signed, true); });
        EXPECT_EQ(err.empty() ? hex(buf, c.len) : err, c.out) << c.in;
    }
    const uint8_t le[] = {0x01, 0x00};
    EXPECT_EQ(repr(ov_obj_int_from_bytes_impl(false, 2, le)), "1");
    EXPECT_EQ(repr(ov_obj_int_from_bytes_impl(true, 2, le)), "256");
    const uint8_t wide[] = {0xff, 0xff, 0xff, 0xff, 0xff, 0x01};
    // The top byte is 0xff and the result is still positive: bytes are read as unsigned, here 2^48
    // - 255. Read from the other end, the same bytes give 2^41 - 1.
    EXPECT_EQ(repr(ov_obj_int_from_bytes_impl(true, 6, wide)), "281474976710401");
    EXPECT_EQ(repr(ov_obj_int_from_bytes_impl(false, 6, wide)), "2199023255551");
    const uint8_t edge[] = {0x3f, 0xff, 0xff, 0xff};
    ov_obj_t e = ov_obj_int_from_bytes_impl(true, 4, edge);
    EXPECT_EQ(repr(e), "1073741823");
    // Four full bytes can still hold a small value, and then the result must be a small int as
    // well.
    EXPECT_TRUE(ov_obj_is_small_int(e));
}

TEST_F(IntObj, TextInBasesAndPaddedOutput) {
    // Deliberately shorter than some outputs: -2^40 in base 2 takes 42 characters, so those cases
    // need more room than the caller offers.
    char stack_buf[16];
    struct {
        const char *in;
        unsigned base;
        const char *prefix;
        char comma;
        const char *out;
    } cases[] = {
        {"1234567", 10, nullptr, ',', "1,234,567"},
        {"-1234567", 10, nullptr, '_', "-1_234_567"},
        {"255", 16, "0x", 0, "0xff"},
        {"-255", 16, "0x", 0, "-0xff"},
        {"1099511627776", 16, "0x", '_', "0x100_0000_0000"},
        {"-1099511627776", 2, nullptr, 0, "-10000000000000000000000000000000000000000"},
        {"123456789012345678901234567890", 10, nullptr, ',', "123,456,789,012,345,678,901,234,567,890"},
    };
    for (const auto &c : cases) {
        // Set up afresh for each case, because the call gets the addresses of buf and size and may
        // change both.
        char *buf = stack_buf;
        size_t size = sizeof(stack_buf), len = 0;
        char *s = ov_obj_int_formatted(&buf, &size, &len, int_of(c.in), c.base, c.prefix, 'a', c.comma);
        // The text is read from the returned pointer and len, not from the start of the buffer.
        // Groups are three digits in base 10 and four in base 16.
        EXPECT_EQ(std::string(s, len), c.out) << c.in;
    }
    // Zero fill goes between the sign or prefix and the digits ("-0005", "0X0000FF"), while space
    // fill goes in front of both. Precision sets a minimum number of digits and is applied before
    // the width: 7 becomes "007", then "   007".
    struct {
        const char *in;
        unsigned base;
        char base_char;
        unsigned flags;
        char fill;
        int width, prec;
        const char *out;
    } padded[] = {
        {"255", 16, 'a', OV_PRINTF_ALT, ' ', 8, 0, "    0xff"},
        {"255", 16, 'A', OV_PRINTF_ALT, '0', 8, 0, "0X0000FF"},
        {"-5", 10, 'a', 0, '0', 5, 0, "-0005"},
        {"5", 10, 'a', OV_PRINTF_PLUS, ' ', 0, 0, "+5"},
        {"5", 2, 'a', OV_PRINTF_ALT, ' ', 0, 0, "0b101"},
        {"8", 8, 'a', OV_PRINTF_ALT | OV_PRINTF_OCTAL_O, ' ', 0, 0, "0o10"},
        {"7", 10, 'a', 0, ' ', 6, 3, "   007"},
        {"-1099511627776", 10, 'a', OV_PRINTF_LEFT | OV_PRINTF_GROUP(','), ' ', 20, 0, "-1,099,511,627,776  "},
    };
    for (const auto &c : padded) {
        std::string out;
        ov_print_t p = {&out, num_test_sink};
        int n = ov_print_ov_int(&p, int_of(c.in), c.base, c.base_char, c.flags, c.fill, c.width, c.prec);
        EXPECT_EQ(out, c.out) << c.in;
        // The returned count includes padding, sign, prefix and separators, since it has to equal
        // everything the sink received.
        EXPECT_EQ(n, (int)out.size());
    }
}

// Equal values hash alike whatever their representation; id() of a high address is a big int.
TEST_F(IntObj, HashesAndIds) {
    ov_obj_t big = int_of("1099511627776");
    EXPECT_EQ(ov_unary_op(OV_UNARY_OP_HASH, big), ov_unary_op(OV_UNARY_OP_HASH, int_of("1099511627776")));
    // 2^40 is exact in a float, so the int and the float are equal and must hash alike to work as
    // the same dictionary key.
    EXPECT_EQ(ov_unary_op(OV_UNARY_OP_HASH, big), ov_unary_op(OV_UNARY_OP_HASH, ov_obj_new_float(1099511627776.0f)));
    EXPECT_NE(ov_unary_op(OV_UNARY_OP_HASH, big), ov_unary_op(OV_UNARY_OP_HASH, int_of("1099511627777")));
    // The address counts as unsigned; as a signed 32-bit word it would come out negative.
    EXPECT_EQ(repr(ov_obj_id((ov_obj_t)(uintptr_t)0xc0000000u)), "3221225472");
    EXPECT_EQ(repr(ov_obj_id((ov_obj_t)(uintptr_t)0x40000000u)), "1073741824");
    EXPECT_EQ(repr(ov_obj_id((ov_obj_t)(uintptr_t)0x3ffffff0u)), "1073741808");
}

TEST_F(IntObj, ThreeArgumentPower) {
    EXPECT_EQ(repr(ov_obj_int_pow3(int_of("3"), int_of("200"), int_of("1000000007"))), "136318165");
    // The result takes the sign of the modulus: -343 mod 10 is 7, and in the next check 343 mod
    // -10 is -7.
    EXPECT_EQ(repr(ov_obj_int_pow3(int_of("-7"), int_of("3"), int_of("10"))), "7");
    EXPECT_EQ(repr(ov_obj_int_pow3(int_of("7"), int_of("3"), int_of("-10"))), "-7");
    // Base and modulus are both wider than 64 bits, so the intermediate products need big-int
    // arithmetic.
    EXPECT_EQ(repr(ov_obj_int_pow3(int_of("123456789012345678901234567890"), int_of("65537"),
                                   int_of("1000000000000000000000000000057"))),
              "984215807548450518045779261989");
    EXPECT_EQ(raised([] { ov_obj_int_pow3(int_of("3"), int_of("2"), int_of("0")); }),
              "ValueError: pow() 3rd argument cannot be 0");
    EXPECT_EQ(raised([] { ov_obj_int_pow3(int_of("3"), int_of("-2"), int_of("5")); }),
              "ValueError: pow() 2nd argument cannot be negative when 3rd argument specified");
}

// Digits come from the collected heap: running out raises MemoryError instead of crashing.
TEST_F(IntObj, DigitAllocationFailureRaisesMemoryError) {
    // Built before the countdown is armed, so the failures hit the multiplication and not the
    // making of its operand.
    ov_obj_t a = int_of("123456789012345678901234567890123456789");
    for (uint32_t n = 1; n <= 3; n++) {
        gc_alloc_fail_countdown = n;
        std::string err = raised([&] { ov_binary_op(OV_BINARY_OP_MULTIPLY, a, a); });
        // Disarmed right after the call, before anything else can allocate, or a countdown still
        // running could fail a later, unrelated allocation.
        gc_alloc_fail_countdown = 0;
        if (err.empty()) {
            break;  // the n-th allocation is past the operation's last one
        }
        // rfind with position 0 can match only at the start, which makes it a prefix test that
        // ignores the rest of the message.
        EXPECT_EQ(err.rfind("MemoryError", 0), 0u) << err;
    }
    // After the failed attempts the operand must be unchanged and the heap still usable.
    EXPECT_EQ(repr(ov_binary_op(OV_BINARY_OP_MULTIPLY, a, int_of("10"))), "1234567890123456789012345678901234567890");
}

}  // namespace
