// Float and complex objects: arithmetic in single precision with the 30-bit word, text,
// conversions and hashing.
#include <cmath>
#include <cstring>

#include "num_obj_test_util.h"
#include "py/objfloat.h"

namespace {

struct OpRow {
    // Operands are kept as text and parsed by float_of, so each row also passes through the number
    // parser.
    const char *op, *a, *b, *expect;  // expect: result bits "0x..." or the error
};
const OpRow kFloatOps[] = {
#include "data/float_obj_ops.inc"
};

// Parses text as a real number and raises ValueError when it is malformed. Both flags are false
// here, and imaginary text such as "1.5j" is refused; complex_of passes true for both.
ov_obj_t float_of(const char *text) {
    return ov_parse_num_decimal(text, strlen(text), false, false, nullptr);
}

// Copies the representation with memcpy, since reading a float through an integer pointer would
// break the aliasing rules.
uint32_t bits_of(float f) {
    uint32_t b;
    memcpy(&b, &f, sizeof(b));
    return b;
}

// Collects the printer's output in a string: out is handed to num_test_sink as its data and must
// outlive the print call.
std::string print_float(float v, char fmt, int prec) {
    std::string out;
    ov_print_t p = {&out, num_test_sink};
    ov_print_float(&p, v, fmt, 0, ' ', 0, prec);
    return out;
}

using FloatObj = NumObj;

TEST_F(FloatObj, ArithmeticMatchesSinglePrecisionRules) {
    const struct {
        const char *name;
        ov_binary_op_t op;
    } ops[] = {{"add", OV_BINARY_OP_ADD}, {"sub", OV_BINARY_OP_SUBTRACT}, {"mul", OV_BINARY_OP_MULTIPLY},
               {"truediv", OV_BINARY_OP_TRUE_DIVIDE}, {"floordiv", OV_BINARY_OP_FLOOR_DIVIDE},
               {"mod", OV_BINARY_OP_MODULO}};
    for (const OpRow &r : kFloatOps) {
        // Names in the table must match an entry of ops, because an unmatched name leaves the
        // operation at ADD.
        ov_binary_op_t op = OV_BINARY_OP_ADD;
        for (const auto &o : ops) {
            if (strcmp(o.name, r.op) == 0) {
                op = o.op;
            }
        }
        ov_obj_t res = OV_NULL_OBJ;
        // raised gives an empty string when nothing was raised, and res then holds the result.
        // Otherwise the row's expect column is the error text, and there is no result to inspect.
        std::string err = raised([&] { res = ov_binary_op(op, float_of(r.a), float_of(r.b)); });
        if (!err.empty()) {
            EXPECT_EQ(err, r.expect) << r.op << " " << r.a << " " << r.b;
            continue;
        }
        ASSERT_TRUE(ov_obj_is_float(res));
        char got[16];
        // Comparing the bits as eight lower-case hex digits catches a last-bit rounding difference
        // and tells 0.0 from -0.0, which a float comparison would not.
        snprintf(got, sizeof(got), "0x%08x", bits_of(ov_obj_float_value(res)));
        EXPECT_STREQ(got, r.expect) << r.op << " " << r.a << " " << r.b;
    }
}

TEST_F(FloatObj, SpecialOperations) {
    // Floor division and modulo take the divisor's sign.
    EXPECT_EQ(repr(ov_binary_op(OV_BINARY_OP_FLOOR_DIVIDE, float_of("-7.5"), ov_obj_new_small_int(2))), "-4.0");
    EXPECT_EQ(repr(ov_binary_op(OV_BINARY_OP_MODULO, float_of("-7.5"), ov_obj_new_small_int(2))), "0.5");
    // 7.5 is -4 * -2 - 0.5, so the floored quotient is -4 and the remainder takes the minus sign
    // of the divisor.
    EXPECT_EQ(repr(ov_binary_op(OV_BINARY_OP_MODULO, float_of("7.5"), ov_obj_new_small_int(-2))), "-0.5");
    EXPECT_EQ(repr(ov_binary_op(OV_BINARY_OP_DIVMOD, float_of("-7.5"), float_of("2"))), "(-4.0, 0.5)");
    EXPECT_EQ(repr(ov_binary_op(OV_BINARY_OP_POWER, float_of("2"), ov_obj_new_small_int(10))), "1024.0");
    EXPECT_EQ(repr(ov_binary_op(OV_BINARY_OP_POWER, float_of("4"), float_of("0.5"))), "2.0");
    // A negative base with a fractional exponent gives a complex result.
    ov_obj_t c = ov_binary_op(OV_BINARY_OP_POWER, float_of("-8"), float_of("0.33333334"));
    // The type must be checked with ASSERT, since ov_obj_complex_get below is meant for a complex
    // object. The principal cube root of -8 is 2 * (cos 60° + j sin 60°), about 1 + 1.7320508j.
    ASSERT_TRUE(ov_obj_is_exact_type(c, &ov_type_complex));
    float re, im;
    ov_obj_complex_get(c, &re, &im);
    EXPECT_NEAR(re, 1.0f, 1e-5f);
    EXPECT_NEAR(im, 1.7320508f, 1e-5f);
    struct {
        ov_binary_op_t op;
        // Zero to a negative power counts as a division by zero, and a divisor of -0.0 is treated
        // like 0.0.
        const char *a, *b;
    } zero_cases[] = {{OV_BINARY_OP_TRUE_DIVIDE, "1", "0"}, {OV_BINARY_OP_FLOOR_DIVIDE, "1", "-0.0"},
                      {OV_BINARY_OP_MODULO, "1", "0"}, {OV_BINARY_OP_DIVMOD, "1", "0"},
                      {OV_BINARY_OP_POWER, "0", "-1"}};
    for (const auto &z : zero_cases) {
        EXPECT_EQ(raised([&] { ov_binary_op(z.op, float_of(z.a), float_of(z.b)); }),
                  "ZeroDivisionError: division by zero");
    }
    // With the int on the left, the zero check must still be reached through the mixed int and
    // float path.
    EXPECT_EQ(raised([] { ov_binary_op(OV_BINARY_OP_TRUE_DIVIDE, ov_obj_new_small_int(1), float_of("0")); }),
              "ZeroDivisionError: division by zero");
    EXPECT_EQ(raised([] { ov_binary_op(OV_BINARY_OP_AND, float_of("1"), float_of("1")); }),
              "TypeError: unsupported types for __and__: 'float', 'float'");
    EXPECT_EQ(raised([] { ov_binary_op(OV_BINARY_OP_ADD, float_of("1"), ov_const_none); }),
              "TypeError: unsupported types for __add__: 'float', 'NoneType'");
}

// Ints, bools and big ints mix with floats on either side.
TEST_F(FloatObj, MixingWithIntegers) {
    EXPECT_EQ(repr(ov_binary_op(OV_BINARY_OP_ADD, ov_obj_new_small_int(1), float_of("0.5"))), "1.5");
    EXPECT_EQ(repr(ov_binary_op(OV_BINARY_OP_ADD, ov_const_true, float_of("0.5"))), "1.5");
    EXPECT_EQ(repr(ov_binary_op(OV_BINARY_OP_MULTIPLY, float_of("0.5"), ov_const_true)), "0.5");
    // Singles just below 2^40 are 65536 apart, so subtracting 0.5 rounds back to 2^40 and the
    // result prints like the unchanged operand.
    EXPECT_EQ(repr(ov_binary_op(OV_BINARY_OP_SUBTRACT, int_of("1099511627776"), float_of("0.5"))),
              repr(ov_obj_new_float(1099511627776.0f)));
    EXPECT_EQ(repr(ov_binary_op(OV_BINARY_OP_MULTIPLY, float_of("0.5"), int_of("1099511627776"))),
              repr(ov_obj_new_float(549755813888.0f)));
    // Comparison results are the shared true and false objects, so the object words can be
    // compared directly.
    EXPECT_EQ(ov_binary_op(OV_BINARY_OP_EQUAL, ov_obj_new_small_int(3), float_of("3")), ov_const_true);
    EXPECT_EQ(ov_binary_op(OV_BINARY_OP_EQUAL, int_of("1099511627776"), ov_obj_new_float(1099511627776.0f)),
              ov_const_true);
    EXPECT_EQ(ov_binary_op(OV_BINARY_OP_LESS, int_of("1099511627776"), float_of("1e20")), ov_const_true);
    // Both operands have the same canonical NaN word, so equality must not be decided by identical
    // words.
    EXPECT_EQ(ov_binary_op(OV_BINARY_OP_NOT_EQUAL, float_of("nan"), float_of("nan")), ov_const_true);
}

TEST_F(FloatObj, ReprAndFormatting) {
    struct {
        // Repr adds ".0" to a text that would otherwise look like an int, as in 1e15, but leaves
        // exponent forms, inf and nan alone.
        const char *in, *out;
    } reprs[] = {
        {"1e16", "1e+16"}, {"1e15", "1000000000000000.0"}, {"0.0001", "0.0001"}, {"0.00001", "1e-05"},
        {"1", "1.0"}, {"-0.0", "-0.0"}, {"inf", "inf"}, {"-inf", "-inf"}, {"nan", "nan"},
        {"0.1", "0.1"}, {"1.5", "1.5"}, {"3e38", "3e+38"},
    };
    for (const auto &r : reprs) {
        EXPECT_EQ(repr(float_of(r.in)), r.out) << r.in;
    }
    // The shortest text reads back as the same object.
    for (const char *s : {"0.1", "0.2", "0.3333333", "123456.789", "1e-30", "7e37"}) {
        ov_obj_t v = float_of(s);
        // Adding 0.2 produces values that were not parsed from a short literal, which makes the
        // round trip harder than repeating the input.
        ov_obj_t sum = ov_binary_op(OV_BINARY_OP_ADD, v, float_of("0.2"));
        std::string text = repr(sum);
        // A float object is its word, so this compares the stored bits and not just the numeric
        // values.
        EXPECT_EQ(float_of(text.c_str()), sum) << s << " -> " << text;
        EXPECT_LE(text.size(), 16u) << text;
    }
    // Fixed point below 1 keeps its leading zeros and rounds correctly.
    struct {
        float v;
        char fmt;
        int prec;
        const char *out;
    } fixed[] = {
        {0.05f, 'f', 3, "0.050"}, {0.001234f, 'f', 5, "0.00123"}, {0.000987f, 'f', 4, "0.0010"},
        {0.5f, 'f', 0, "0"}, {0.75f, 'f', 1, "0.8"}, {3.14159f, 'f', 2, "3.14"},
        {12345.678f, 'e', 6, "1.234568e+04"}, {-0.0625f, 'f', 6, "-0.062500"}, {0.1f, 'g', 6, "0.1"},
    };
    for (const auto &f : fixed) {
        // Creating an object and reading it back cuts the literal to the stored precision first,
        // so the text is that of a value a program could hold. The tie 0.75 goes to the even digit
        // and gives 0.8.
        EXPECT_EQ(print_float(ov_obj_float_value(ov_obj_new_float(f.v)), f.fmt, f.prec), f.out) << f.v;
    }
}

TEST_F(FloatObj, FromTextAndObjects) {
    EXPECT_EQ(float_of("nan"), float_of("-NaN"));
    // The canonical bits 0x7FC00000 with the low two set to binary 10, plus 0x80800000, wrap past
    // 32 bits and leave 0x00400002.
    EXPECT_EQ((uintptr_t)float_of("nan"), (uintptr_t)0x00400002);
    EXPECT_EQ(repr(float_of("  -Infinity ")), "-inf");
    // 1e-128 lies far below the smallest single and becomes zero; 3e127 lies above the largest,
    // about 3.4e38, and becomes infinity. Neither is an error.
    EXPECT_EQ(repr(float_of("1e-128")), "0.0");
    EXPECT_EQ(repr(float_of("3e127")), "inf");
    // Covers trailing characters, an exponent without digits, empty and blank text, an imaginary
    // suffix, a doubled sign and a hex prefix.
    for (const char *bad : {"inf5", "1e", "", " ", "1.5j", "--1", "0x10"}) {
        EXPECT_EQ(raised([&] { float_of(bad); }), "ValueError: invalid syntax for number") << bad;
    }
    ov_obj_t args[1];
    // The constructor takes text as well as numbers, and the surrounding spaces are ignored as
    // they are in the parser.
    args[0] = qstr_obj(" 2.5 ");
    EXPECT_EQ(repr(ov_obj_float_make_new(&ov_type_float, 1, 0, args)), "2.5");
    args[0] = int_of("1099511627776");
    EXPECT_EQ(ov_obj_float_make_new(&ov_type_float, 1, 0, args), ov_obj_new_float(1099511627776.0f));
    args[0] = ov_const_true;
    EXPECT_EQ(repr(ov_obj_float_make_new(&ov_type_float, 1, 0, args)), "1.0");
    // Without arguments the result is 0.0, and the argument array may be null because the count is
    // 0.
    EXPECT_EQ(repr(ov_obj_float_make_new(&ov_type_float, 0, 0, nullptr)), "0.0");
    args[0] = ov_const_none;
    EXPECT_EQ(raised([&] { ov_obj_float_make_new(&ov_type_float, 1, 0, args); }),
              "TypeError: can't convert NoneType to float");
}

// An integral float hashes like the equal int, inside and outside the small range.
TEST_F(FloatObj, HashMatchesEqualInts) {
    for (const char *v : {"0", "5", "-3", "1073741824", "-1073741825", "1099511627776", "-1e20", "3e38"}) {
        ov_obj_t f = float_of(v);
        // The int is made from the float and not from the text, so both are equal even where
        // parsing rounds: -1073741825 becomes -1073741824, the lowest small int, because singles
        // there are 128 apart.
        ov_obj_t i = ov_obj_new_int_from_float(ov_obj_float_value(f));
        EXPECT_EQ(ov_unary_op(OV_UNARY_OP_HASH, f), ov_unary_op(OV_UNARY_OP_HASH, i)) << v;
    }
    EXPECT_EQ(ov_unary_op(OV_UNARY_OP_HASH, float_of("2.75")), ov_obj_new_small_int(2));
    EXPECT_EQ(repr(ov_unary_op(OV_UNARY_OP_NEGATIVE, float_of("2.5"))), "-2.5");
    // Absolute value has to clear the sign bit; a test for less than zero would leave -0.0 as it
    // is.
    EXPECT_EQ(repr(ov_unary_op(OV_UNARY_OP_ABS, float_of("-0.0"))), "0.0");
    EXPECT_EQ(ov_unary_op(OV_UNARY_OP_BOOL, float_of("-0.0")), ov_const_false);
}

// Parses with both flags true, so the result is complex even for plain real text: " 3 " gives
// (3+0j).
ov_obj_t complex_of(const char *text) {
    return ov_parse_num_decimal(text, strlen(text), true, true, nullptr);
}

TEST_F(FloatObj, ComplexNumbers) {
    struct {
        // A real part of zero is left out together with the parentheses, so "2j" prints as 2j.
        const char *in, *out;
    } texts[] = {{"1+2j", "(1+2j)"}, {"-j", "-1j"}, {"2j", "2j"}, {" 3 ", "(3+0j)"}, {"1.5-0.5j", "(1.5-0.5j)"}};
    for (const auto &t : texts) {
        EXPECT_EQ(repr(complex_of(t.in)), t.out) << t.in;
    }
    EXPECT_EQ(raised([] { complex_of("1+"); }), "ValueError: invalid syntax for number");
    // The constructor computes first + second * j with full complex arithmetic, and 1 + 2j * j is
    // -1.
    ov_obj_t args[2] = {ov_obj_new_small_int(1), ov_obj_new_complex(0.0f, 2.0f)};
    EXPECT_EQ(repr(ov_obj_complex_make_new(&ov_type_complex, 2, 0, args)), "(-1+0j)");
    EXPECT_EQ(repr(ov_obj_complex_make_new(&ov_type_complex, 0, 0, nullptr)), "0j");

    // Most rows below share these two operands. Their product is (3 + 2) + (6 - 1)j = 5+5j, and
    // dividing that by b gives a back.
    ov_obj_t a = complex_of("1+2j"), b = complex_of("3-1j");
    struct {
        ov_binary_op_t op;
        ov_obj_t lhs, rhs;
        // Expected repr text. 2^40 prints as 1099512000000j because complex parts show seven
        // significant digits. Squaring 1j leaves an imaginary part of -8.742278e-08, the sine of
        // pi rounded to single precision, so this row depends on the power going through polar
        // form.
        const char *out;
    } ops[] = {
        {OV_BINARY_OP_ADD, a, b, "(4+1j)"},
        {OV_BINARY_OP_SUBTRACT, a, b, "(-2+3j)"},
        {OV_BINARY_OP_MULTIPLY, a, b, "(5+5j)"},
        {OV_BINARY_OP_TRUE_DIVIDE, complex_of("5+5j"), b, "(1+2j)"},
        {OV_BINARY_OP_TRUE_DIVIDE, a, ov_obj_new_small_int(2), "(0.5+1j)"},
        {OV_BINARY_OP_TRUE_DIVIDE, a, complex_of("2j"), "(1-0.5j)"},
        {OV_BINARY_OP_ADD, ov_obj_new_small_int(1), a, "(2+2j)"},
        {OV_BINARY_OP_MULTIPLY, float_of("2"), a, "(2+4j)"},
        {OV_BINARY_OP_MULTIPLY, int_of("1099511627776"), complex_of("1j"), "1099512000000j"},
        {OV_BINARY_OP_POWER, complex_of("0j"), ov_obj_new_small_int(0), "(1+0j)"},
        {OV_BINARY_OP_POWER, complex_of("0j"), ov_obj_new_small_int(2), "0j"},
        {OV_BINARY_OP_POWER, complex_of("1j"), ov_obj_new_small_int(2), "(-1-8.742278e-08j)"},
        {OV_BINARY_OP_EQUAL, a, complex_of("1+2j"), "True"},
        {OV_BINARY_OP_EQUAL, complex_of("3+0j"), ov_obj_new_small_int(3), "True"},
        {OV_BINARY_OP_NOT_EQUAL, a, b, "True"},
    };
    for (const auto &o : ops) {
        EXPECT_EQ(repr(ov_binary_op(o.op, o.lhs, o.rhs)), o.out) << o.out;
    }
    // A null first entry asks the attribute handler for a load, and the answer comes back in the
    // same entry. It is reset to null before the next load, or the old result would still be
    // there.
    ov_obj_t dest[2] = {OV_NULL_OBJ, OV_NULL_OBJ};
    OV_OBJ_TYPE_GET_SLOT(&ov_type_complex, attr)(a, OV_QSTR_imag, dest);
    EXPECT_EQ(repr(dest[0]), "2.0");
    dest[0] = OV_NULL_OBJ;
    OV_OBJ_TYPE_GET_SLOT(&ov_type_complex, attr)(a, OV_QSTR_real, dest);
    EXPECT_EQ(repr(dest[0]), "1.0");
    // The sentinel in the first entry, with the new value in the second, asks for a store. A
    // handler that accepts it would change that entry, so an untouched sentinel means the store
    // was refused.
    ov_obj_t store[2] = {OV_SENTINEL_OBJ, ov_obj_new_float(5.0f)};  // read-only: left unanswered
    OV_OBJ_TYPE_GET_SLOT(&ov_type_complex, attr)(a, OV_QSTR_real, store);
    EXPECT_EQ(store[0], OV_SENTINEL_OBJ);
    EXPECT_EQ(repr(ov_unary_op(OV_UNARY_OP_ABS, complex_of("3+4j"))), "5.0");
    EXPECT_EQ(repr(ov_unary_op(OV_UNARY_OP_NEGATIVE, a)), "(-1-2j)");
    EXPECT_EQ(ov_unary_op(OV_UNARY_OP_BOOL, complex_of("0j")), ov_const_false);
    // The hash combines the hashes of both parts with exclusive or: 3 ^ 5 = 6.
    EXPECT_EQ(ov_unary_op(OV_UNARY_OP_HASH, complex_of("3+5j")), ov_obj_new_small_int(3 ^ 5));

    struct {
        ov_binary_op_t op;
        ov_obj_t lhs, rhs;
        // Zero to the power 0 or 2 succeeds above, while a negative or complex exponent raises
        // with its own message, different from that of a complex division by zero.
        const char *err;
    } errs[] = {
        {OV_BINARY_OP_TRUE_DIVIDE, a, complex_of("0j"), "ZeroDivisionError: complex divide by zero"},
        {OV_BINARY_OP_FLOOR_DIVIDE, complex_of("1j"), ov_obj_new_small_int(1),
         "TypeError: can't truncate-divide a complex number"},
        {OV_BINARY_OP_POWER, complex_of("0j"), ov_obj_new_small_int(-1), "ZeroDivisionError: 0.0 to a complex power"},
        {OV_BINARY_OP_POWER, complex_of("0j"), complex_of("1j"), "ZeroDivisionError: 0.0 to a complex power"},
        {OV_BINARY_OP_LESS, a, b, "TypeError: unsupported types for __lt__: 'complex', 'complex'"},
    };
    for (const auto &e : errs) {
        // The operands were built before the lambda runs, so the error comes from the operation
        // and not from parsing.
        EXPECT_EQ(raised([&] { ov_binary_op(e.op, e.lhs, e.rhs); }), e.err);
    }
}

}  // namespace
