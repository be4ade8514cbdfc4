// Integer and decimal text parsers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "mpz_test_util.h"
#include "py/float32.h"
#include "py/parsenum.h"

namespace {

// One input text and the exact bit pattern of the float it must give.
struct ParseRow {
    const char *text;
    uint32_t bits;
};
const ParseRow kParse[] = {
#include "data/float_parse.inc"
};

TEST(ParseFloat, MatchesGeneratedTable) {
    for (const ParseRow &r : kParse) {
        // Starts at -1 so that a parser which returns without writing its result is not mistaken
        // for one that parsed zero.
        float f = -1.0f;
        const char *end = ov_parse_float_internal(r.text, std::strlen(r.text), &f);
        ASSERT_EQ(end, r.text + std::strlen(r.text)) << r.text;
        // Comparing bits catches an error in the last place and tells 0.0 from -0.0, which a float
        // comparison would not.
        EXPECT_EQ(ov_float_bits(f), r.bits) << r.text << " gave " << f;
    }
}

// The function scales its first argument by a power of ten. Exponents far outside the float range
// must settle at infinity or zero, and a zero value stays zero whatever the exponent.
TEST(ParseFloat, DecimalExp) {
    EXPECT_EQ(ov_decimal_exp(3.0f, 0), 3.0f);
    EXPECT_EQ(ov_decimal_exp(0.0f, 50), 0.0f);
    EXPECT_EQ(ov_decimal_exp(1.0f, -1), 0.1f);     // divided by 5, exact rounding
    EXPECT_EQ(ov_decimal_exp(7.0f, -10), 7e-10f);
    EXPECT_EQ(ov_decimal_exp(1.0f, 1000000), __builtin_inff());
    EXPECT_EQ(ov_decimal_exp(1.0f, -1000000), 0.0f);
}

// The return value has three forms: null for a malformed number, such as an exponent without
// digits; the start pointer when nothing was parsed; otherwise the first character not used. A
// caller that wants the whole text consumed must compare the result with the end itself.
TEST(ParseFloat, Core) {
    float f = 0.0f;
    const char *s = "1e";
    EXPECT_EQ(ov_parse_float_internal(s, 2, &f), nullptr);
    s = "2.5e-";
    EXPECT_EQ(ov_parse_float_internal(s, 5, &f), nullptr);
    s = "12x";
    EXPECT_EQ(ov_parse_float_internal(s, 3, &f), s + 2);
    EXPECT_EQ(f, 12.0f);
    s = "j";
    EXPECT_EQ(ov_parse_float_internal(s, 1, &f), s);  // nothing parsed
    s = "1.5.2";
    // The second dot ends the number, so the three characters "1.5" are used and the rest is left
    // to the caller.
    EXPECT_EQ(ov_parse_float_internal(s, 5, &f), s + 3);
    // A huge exponent saturates instead of overflowing.
    std::string big = "1e" + std::string(30, '9');
    EXPECT_EQ(ov_parse_float_internal(big.c_str(), big.size(), &f), big.c_str() + big.size());
    EXPECT_EQ(f, __builtin_inff());
    // Long runs of zeros on either side cost nothing and change nothing.
    std::string zeros = std::string(5000, '0') + "25" + std::string(5000, '0') + "e-5001";
    // The value is 25 * 10^5000 * 10^-5001 = 2.5. Neither the digits nor the exponent alone is in
    // float range, so the two must be combined before scaling.
    EXPECT_NE(ov_parse_float_internal(zeros.c_str(), zeros.size(), &f), nullptr);
    EXPECT_EQ(f, 2.5f);
}

TEST(ParseDecimal, Texts) {
    struct Case {
        const char *text;
        // allow_imag admits a "j" suffix: "1j" is refused without it. force_complex marks even a
        // plain real as complex, as in the row for "4". Blanks are accepted around the text but
        // not inside it, so "1 +2j" fails, and a second term must be imaginary, so "1+2" fails as
        // well.
        bool allow_imag, force_complex, ok;
        float real, imag;
        bool is_complex;
    } cases[] = {
        {"  -Infinity ", false, false, true, -__builtin_inff(), 0, false},
        {"inf", false, false, true, __builtin_inff(), 0, false},
        {"iNfInItY", false, false, true, __builtin_inff(), 0, false},
        {"inf5", false, false, false, 0, 0, false},
        {"infin", false, false, false, 0, 0, false},
        {"1e", false, false, false, 0, 0, false},
        {"", false, false, false, 0, 0, false},
        {" ", false, false, false, 0, 0, false},
        {"-", false, false, false, 0, 0, false},
        {".", false, false, false, 0, 0, false},
        {"1e-128", false, false, true, 0.0f, 0, false},
        {"3e127", false, false, true, __builtin_inff(), 0, false},
        {" 2.5 ", false, false, true, 2.5f, 0, false},
        {"1j", false, false, false, 0, 0, false},
        {"1j", true, false, true, 0, 1.0f, true},
        {"-j", true, true, true, 0, -1.0f, true},
        {"1+2j", true, true, true, 1.0f, 2.0f, true},
        {" 1.5-2.5J ", true, true, true, 1.5f, -2.5f, true},
        {"1+2", true, true, false, 0, 0, false},
        {"1 +2j", true, true, false, 0, 0, false},
        {"1+2j+3j", true, true, false, 0, 0, false},
        {"4", true, true, true, 4.0f, 0, true},
        {"inf-infj", true, true, true, __builtin_inff(), -__builtin_inff(), true},
    };
    for (const Case &c : cases) {
        // The -9 values show whether both parts are written: for a plain real such as " 2.5 " the
        // parser must still set imag to 0.
        ov_parsed_decimal_t d = {-9.0f, -9.0f, false};
        bool ok = ov_parse_decimal_text(c.text, std::strlen(c.text), c.allow_imag,
            c.force_complex, &d);
        EXPECT_EQ(ok, c.ok) << "[" << c.text << "]";
        // The parsed fields are compared only when success was both expected and reported.
        if (ok && c.ok) {
            EXPECT_EQ(d.real, c.real) << c.text;
            EXPECT_EQ(d.imag, c.imag) << c.text;
            EXPECT_EQ(d.is_complex, c.is_complex) << c.text;
        }
    }
    // NaN in any case and sign ends up as the one canonical float word.
    const char *nans[] = {"nan", "-NaN", " +nAn "};
    for (const char *t : nans) {
        ov_parsed_decimal_t d;
        ASSERT_TRUE(ov_parse_decimal_text(t, std::strlen(t), false, false, &d)) << t;
        // NaN is unequal to itself, so the check has to compare the stored word.
        EXPECT_EQ(ov_float_to_word(d.real), OV_FLOAT_NAN_WORD) << t;
    }
}

TEST(ParseInt, Texts) {
    struct Case {
        const char *text;
        int base;
        ov_parse_int_result_t result;
        // Kept as text so that values beyond 64 bits fit the table. For a syntax error it is the
        // base to report, which may differ from the one passed in: "0x" with base 0 names 16,
        // because the prefix was already recognised.
        const char *value;  // decimal; or the base named in the syntax error
        // Small values run from -2^30 to 2^30 - 1. So 1073741823 and -1073741824 are small, while
        // 1073741824 and -1073741825 need the big form.
        bool is_big;
    } cases[] = {
        {"0x1f", 16, OV_PARSE_INT_OK, "31", false},
        {"0x1f", 0, OV_PARSE_INT_OK, "31", false},
        {"0X1F", 0, OV_PARSE_INT_OK, "31", false},
        {"0x1f", 10, OV_PARSE_INT_SYNTAX, "10", false},
        {"0b", 16, OV_PARSE_INT_OK, "11", false},
        {"0o17", 0, OV_PARSE_INT_OK, "15", false},
        {"-0b101", 0, OV_PARSE_INT_OK, "-5", false},
        {"0123", 0, OV_PARSE_INT_SYNTAX, "0", false},  // pseudo-base 1
        {"00", 0, OV_PARSE_INT_OK, "0", false},
        {"0_0", 0, OV_PARSE_INT_OK, "0", false},
        {"0123", 10, OV_PARSE_INT_OK, "123", false},
        {" 42 ", 10, OV_PARSE_INT_OK, "42", false},
        {"\t-42\n", 0, OV_PARSE_INT_OK, "-42", false},
        {"1_000", 10, OV_PARSE_INT_OK, "1000", false},
        {"1_000_000_000_000", 0, OV_PARSE_INT_OK, "1000000000000", true},
        {"0x_ff", 0, OV_PARSE_INT_OK, "255", false},
        {"1__0", 10, OV_PARSE_INT_SYNTAX, "10", false},
        {"_1", 10, OV_PARSE_INT_SYNTAX, "10", false},
        {"1_", 10, OV_PARSE_INT_SYNTAX, "10", false},
        {"", 10, OV_PARSE_INT_SYNTAX, "10", false},
        {"  ", 10, OV_PARSE_INT_SYNTAX, "10", false},
        {"-", 10, OV_PARSE_INT_SYNTAX, "10", false},
        {"0x", 0, OV_PARSE_INT_SYNTAX, "16", false},
        {"12 3", 10, OV_PARSE_INT_SYNTAX, "10", false},
        {"z", 36, OV_PARSE_INT_OK, "35", false},
        {"Zz", 36, OV_PARSE_INT_OK, "1295", false},
        {"9", 8, OV_PARSE_INT_SYNTAX, "8", false},
        {"1", 1, OV_PARSE_INT_BAD_BASE, "", false},
        {"1", 37, OV_PARSE_INT_BAD_BASE, "", false},
        {"1", -2, OV_PARSE_INT_BAD_BASE, "", false},
        {"1073741823", 10, OV_PARSE_INT_OK, "1073741823", false},
        {"1073741824", 10, OV_PARSE_INT_OK, "1073741824", true},
        {"-1073741824", 10, OV_PARSE_INT_OK, "-1073741824", false},
        {"-1073741825", 10, OV_PARSE_INT_OK, "-1073741825", true},
        {"2147483648", 10, OV_PARSE_INT_OK, "2147483648", true},
        {"-123456789012345678901234567890", 0, OV_PARSE_INT_OK,
            "-123456789012345678901234567890", true},
        {"0xffff_ffff_ffff_ffff", 0, OV_PARSE_INT_OK, "18446744073709551615", true},
    };
    for (const Case &c : cases) {
        Mpz big;
        ov_parsed_int_t out;
        ov_parse_int_result_t r = ov_parse_int_text(c.text, std::strlen(c.text), c.base, &big,
            &out);
        EXPECT_EQ(r, c.result) << "[" << c.text << "] base " << c.base;
        // With the wrong result code the fields of out are not the ones this row describes, so
        // comparing them would only add noise.
        if (r != c.result) {
            continue;
        }
        if (r == OV_PARSE_INT_SYNTAX) {
            EXPECT_EQ(std::to_string(out.err_base), c.value) << c.text;
        } else if (r == OV_PARSE_INT_OK) {
            EXPECT_EQ(out.is_big, c.is_big) << c.text;
            // is_big selects where the value lives: in the caller's big when set, in out.small
            // otherwise.
            std::string got = out.is_big ? mpz_text(&big, 10) : std::to_string(out.small);
            EXPECT_EQ(got, c.value) << c.text;
        }
    }
}

// Checks how many characters the prefix takes and which base results. A prefix that does not fit
// the given base is left alone, so "0x1" in base 8 uses 0 characters. Base 0 becomes 10 for "7"
// and "0", but 1 for "07", a marker that lets ParseInt refuse "0123".
TEST(ParseInt, BasePrefix) {
    struct Case {
        const char *text;
        int base_in;
        size_t used;
        int base_out;
    } cases[] = {
        {"0x1", 0, 2, 16}, {"0x1", 16, 2, 16}, {"0x1", 8, 0, 8}, {"0o7", 0, 2, 8},
        {"0B1", 2, 2, 2}, {"07", 0, 0, 1}, {"0", 0, 0, 10}, {"7", 0, 0, 10}, {"0z", 36, 0, 36},
    };
    for (const Case &c : cases) {
        // The function rewrites the base in place, so it gets a copy and the table row keeps its
        // input.
        int base = c.base_in;
        EXPECT_EQ(ov_parse_num_base(c.text, std::strlen(c.text), &base), c.used) << c.text;
        EXPECT_EQ(base, c.base_out) << c.text;
    }
}

}  // namespace
