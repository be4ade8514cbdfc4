// The packed float word, float/int agreement and float-to-text.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>

#include "mpz_test_util.h"
#include "py/float32.h"
#include "py/formatfloat.h"
#include "py/parsenum.h"

namespace {

// One expected formatting result. The input is stored as raw bits so that a row names one exact
// single, with no decimal literal to be rounded on the way; fmt and prec go to ov_format_float
// unchanged.
struct FormatRow {
    uint32_t bits;
    char fmt;
    int prec;
    const char *text;
};
const FormatRow kFormat[] = {
#include "data/float_format.inc"
};

// Formats f and checks the buffer contract on the way: the returned length is below size, a
// terminator sits at that length, and the byte just after the allowed area still holds the 0x55
// fill. The local buffer has 128 bytes, so size must stay below 128 for that guard byte to exist.
std::string fmt(float f, char letter, int prec, char sign = 0, size_t size = 48) {
    char buf[128];
    std::memset(buf, 0x55, sizeof(buf));
    size_t n = (size_t)ov_format_float(f, buf, size, letter, prec, sign);
    EXPECT_LT(n, size);
    EXPECT_EQ(buf[n], 0);
    EXPECT_EQ(static_cast<unsigned char>(buf[size]), 0x55) << "wrote past the buffer";
    return std::string(buf, n);
}

// Gives the value a float object would hold after losing the two lowest bits. Tests apply it first
// wherever the expected text or bits belong to a stored float and not to a full single.
float f30(float f) {
    return ov_float_round30(f);
}

TEST(FloatWord, Encoding) {
    // The word is the float's bits with the low two replaced by binary 10, plus 0x80800000 modulo
    // 2^32. For 0.0 that is 0 + 2 + 0x80800000 = 0x80800002.
    EXPECT_EQ(ov_float_to_word(0.0f), 0x80800002u);
    // Every NaN, whatever its sign or payload, becomes the one canonical word.
    const uint32_t nans[] = {0x7FC00000u, 0xFFC00000u, 0x7F800001u, 0x7FFFFFFFu, 0xFF800004u};
    for (uint32_t b : nans) {
        EXPECT_EQ(ov_float_to_word(ov_float_from_bits(b)), OV_FLOAT_NAN_WORD) << std::hex << b;
    }
    EXPECT_EQ(ov_float_bits(ov_float_from_word(OV_FLOAT_NAN_WORD)), 0x7FC00000u);
    // The two dropped bits come back as a copy of the two above them.
    EXPECT_EQ(ov_float_bits(f30(ov_float_from_bits(0x3EAAAAABu))), 0x3EAAAAAAu);
    // Here bits 3 and 2 are 11, so the copy restores 11 and the value survives. In the next line
    // they are 01, so 0x3F800004 comes back as 0x3F800005.
    EXPECT_EQ(ov_float_bits(f30(ov_float_from_bits(0x3F80000Fu))), 0x3F80000Fu);
    EXPECT_EQ(ov_float_bits(f30(ov_float_from_bits(0x3F800004u))), 0x3F800005u);
    // These values end in four zero bits, so dropping two bits and copying zeros back changes
    // nothing. Comparing bits also checks that -0.0 keeps its sign.
    const float exact[] = {1.0f, -2.5f, 1e30f, -0.0f, __builtin_inff(), -__builtin_inff()};
    for (float f : exact) {
        EXPECT_EQ(ov_float_bits(f30(f)), ov_float_bits(f)) << f;
        EXPECT_TRUE(ov_word_is_float(ov_float_to_word(f))) << f;
    }
    // Words of immediates and interned strings are not floats.
    const ov_uint_t others[] = {0x0e, 0x1e, 0x3e, (1u << 4) | 6, (12345u << 4) | 6};
    // These words also end in binary 10 (0x0e and 0x16, for instance), as float words do, so the
    // low two bits alone cannot decide the type.
    for (ov_uint_t w : others) {
        EXPECT_FALSE(ov_word_is_float(w)) << std::hex << w;
    }
    EXPECT_TRUE(ov_word_is_float(OV_FLOAT_NAN_WORD));
}

TEST(FloatInt, ConversionAndHash) {
    Mpz big;
    ov_int_t small = 0;
    EXPECT_EQ(ov_float_to_int(__builtin_nanf(""), &small, &big), OV_FLOAT_INT_NAN);
    EXPECT_EQ(ov_float_to_int(__builtin_inff(), &small, &big), OV_FLOAT_INT_INF);
    EXPECT_EQ(ov_float_to_int(-__builtin_inff(), &small, &big), OV_FLOAT_INT_INF);
    // Conversion truncates toward zero: -2.5 becomes -2, where floor would give -3.
    EXPECT_EQ(ov_float_to_int(-2.5f, &small, &big), OV_FLOAT_INT_SMALL);
    EXPECT_EQ(small, -2);
    // The small range is -2^30 to 2^30 - 1. The negative end still fits, while its positive
    // counterpart below is one too large and must go to the big integer.
    EXPECT_EQ(ov_float_to_int(-1073741824.0f, &small, &big), OV_FLOAT_INT_SMALL);
    EXPECT_EQ(small, -1073741824);
    EXPECT_EQ(ov_float_to_int(1073741824.0f, &small, &big), OV_FLOAT_INT_BIG);
    EXPECT_EQ(mpz_text(&big, 10), "1073741824");
    EXPECT_EQ(ov_float_to_int(-3e38f, &small, &big), OV_FLOAT_INT_BIG);
    // The digits are the exact value of the single nearest to -3e38, so no digit may be rounded or
    // padded with zeros.
    EXPECT_EQ(mpz_text(&big, 10), "-300000000549775575777803994281145270272");

    // An integral float hashes like the equal integer, also beyond the small range.
    const char *values[] = {"1099511627776", "-1099511627776", "1073741824", "-2147483648",
        "340282346638528859811704183484516925440", "12345"};
    for (const char *v : values) {
        Mpz z;
        mpz_from_text(&z, v, 10);
        // Each listed integer is exactly representable as a single, so the conversion loses
        // nothing and the two sides really are equal numbers.
        float f = mpz_as_float(&z);
        ov_int_t small_val;
        // An integer in the small range is its own hash; others use mpz_hash. The order of the
        // tests matters, because small_val is only meaningful once the checked conversion has
        // succeeded. 1073741824 is one past the upper bound and so takes mpz_hash.
        ov_int_t int_hash = mpz_as_int_checked(&z, &small_val) && small_val >= -0x40000000 &&
                                    small_val < 0x40000000
                                ? small_val
                                : mpz_hash(&z);
        EXPECT_EQ(ov_float_hash(f), int_hash) << v;
    }
    // A float with a fraction hashes as its truncated integer part, and NaN has the fixed hash 0.
    EXPECT_EQ(ov_float_hash(2.75f), 2);
    EXPECT_EQ(ov_float_hash(-2.75f), -2);
    EXPECT_EQ(ov_float_hash(__builtin_nanf("")), 0);
    EXPECT_NE(ov_float_hash(__builtin_inff()), ov_float_hash(-__builtin_inff()));
}

TEST(FloatOps, FloorModulo) {
    struct Case {
        // Operands, then the floored quotient and the remainder. For -7.5 and 2 the quotient is
        // floor(-3.75) = -4 and the remainder -7.5 + 8 = 0.5, which has the divisor's sign.
        float a, b, q, r;
    } cases[] = {
        {-7.5f, 2.0f, -4.0f, 0.5f}, {7.5f, -2.0f, -4.0f, -0.5f}, {7.5f, 2.0f, 3.0f, 1.5f},
        {-6.0f, 2.0f, -3.0f, 0.0f}, {6.0f, -2.0f, -3.0f, -0.0f}, {0.0f, -3.0f, -0.0f, -0.0f},
        {1.0f, 0.1f, 9.0f, 0.099999986588955f},  // fmod is exact: 1 - 9 * 0.1f
    };
    for (const Case &c : cases) {
        // ov_float_divmod overwrites its operands with quotient and remainder, so it works on
        // copies.
        float x = c.a, y = c.b;
        ov_float_divmod(&x, &y);
        EXPECT_EQ(x, c.q) << c.a << " // " << c.b;
        EXPECT_EQ(y, c.r) << c.a << " divmod " << c.b;
        // 0.0 == -0.0 holds, so the equality above cannot see a wrong sign on a zero remainder; 6
        // % -2 must give -0.0.
        EXPECT_EQ(std::signbit(y), std::signbit(c.r)) << c.a << " % " << c.b;
        EXPECT_EQ(ov_float_bits(ov_float_modulo(c.a, c.b)), ov_float_bits(c.r)) << c.a;
    }
}

TEST(FloatFormat, MatchesGeneratedTable) {
    for (const FormatRow &r : kFormat) {
        // The bits are used as they are, without f30, so the table can cover singles that no float
        // object holds.
        float f = ov_float_from_bits(r.bits);
        EXPECT_EQ(fmt(f, r.fmt, r.prec), r.text)
            << std::hex << r.bits << std::dec << " " << r.fmt << " " << r.prec;
    }
}

// Hand-checked texts: printing, %-formatting and fixed formats below 1.
TEST(FloatFormat, KnownTexts) {
    struct Case {
        // Precision 99 with 'g' asks for the short repr text, and -1 for the default of six. Exact
        // ties round to even: 0.5 with no decimals gives 0, and 0.25 with one gives 0.2.
        float f;
        char letter;
        int prec;
        const char *text;
    } cases[] = {
        {0.1f + 0.2f, 'g', 99, "0.3"},
        {1.0f / 3.0f, 'g', 99, "0.3333333"},
        {1e16f, 'g', 99, "1e+16"},
        {1e15f, 'g', 99, "1000000000000000"},
        {0.0001f, 'g', 99, "0.0001"},
        {0.00001f, 'g', 99, "1e-05"},
        {1.0f, 'g', 99, "1"},
        {-0.0f, 'g', 99, "-0"},
        {3.14159f, 'f', 2, "3.14"},
        {12345.678f, 'e', 6, "1.234568e+04"},
        {0.5f, 'f', 3, "0.500"},
        {0.05f, 'f', 2, "0.05"},
        {0.0123f, 'f', 4, "0.0123"},
        {0.006f, 'f', 2, "0.01"},
        {0.004f, 'f', 2, "0.00"},
        {0.0004f, 'f', 2, "0.00"},
        {0.996f, 'f', 2, "1.00"},
        {0.096f, 'f', 2, "0.10"},
        {0.6f, 'f', 0, "1"},
        {0.5f, 'f', 0, "0"},
        {0.25f, 'f', 1, "0.2"},
        {100.0f, 'f', 0, "100"},
        {0.0f, 'e', -1, "0.000000e+00"},
        {1e6f, 'g', -1, "1e+06"},
        {123456.0f, 'g', -1, "123456"},
        {9.9999f, 'e', 2, "1.00e+01"},
        {1e-40f, 'E', 1, "1.0E-40"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(fmt(f30(c.f), c.letter, c.prec), c.text) << c.f << " " << c.letter << c.prec;
    }
    // An upper-case letter selects upper-case text for infinity and NaN too. A requested '+' or
    // space appears only where there is no minus sign.
    EXPECT_EQ(fmt(__builtin_inff(), 'f', 2), "inf");
    EXPECT_EQ(fmt(-__builtin_inff(), 'E', 2), "-INF");
    EXPECT_EQ(fmt(__builtin_nanf(""), 'G', 2, '+'), "+NAN");
    EXPECT_EQ(fmt(2.0f, 'g', -1, '+'), "+2");
    EXPECT_EQ(fmt(2.0f, 'f', 1, ' '), " 2.0");
    EXPECT_EQ(fmt(-2.0f, 'f', 1, '+'), "-2.0");
}

// Small buffers: too small is refused, and long requests are cut to what fits.
TEST(FloatFormat, BufferLimits) {
    char buf[18];
    // 18 bytes are refused with length 0 and an empty string, even though "1" would fit; 19 are
    // accepted below.
    EXPECT_EQ(ov_format_float(1.0f, buf, sizeof(buf), 'g', -1, 0), 0);
    EXPECT_EQ(buf[0], 0);
    EXPECT_EQ(fmt(3e38f, 'f', 2, 0, 19), "3e+38");  // too wide for fixed: general instead
    EXPECT_EQ(fmt(-3e38f, 'f', 30, 0, 19), "-3e+38");
    // Of the 40 decimals asked for, 16 remain: "0." plus 16 digits is 18 characters, and the
    // terminator fills the 19th byte.
    std::string wide = fmt(0.5f, 'f', 40, 0, 19);
    EXPECT_EQ(wide, "0.5" + std::string(15, '0'));  // 16 fraction digits fill the buffer
    std::string e = fmt(-1.5f, 'e', 50, '+', 19);
    // Only the two ends are checked; fmt has already checked that the whole text fits.
    EXPECT_EQ(e.substr(0, 4), "-1.5");
    EXPECT_EQ(e.substr(e.size() - 4), "e+00");
}

// Every repr text reads back through the decimal parser as the same float object value.
TEST(FloatFormat, ReprRoundTrips) {
    // The fixed seed gives the same 20000 bit patterns on every run, so a failure can be repeated.
    std::mt19937 rng(7);
    for (int i = 0; i < 20000; i++) {
        uint32_t bits = rng();
        float f = f30(ov_float_from_bits(bits));
        // Infinity and NaN print as words, not digits, so they are left out of this numeric round
        // trip.
        if (!std::isfinite(f)) {
            continue;
        }
        char buf[32];
        size_t n = (size_t)ov_format_float(f, buf, sizeof(buf), 'g', 99, 0);
        // The parser gets the digits without the minus sign, with the length shortened to match.
        // The sign is put back below, using signbit so that -0.0 is covered too.
        const char *start = buf[0] == '-' ? buf + 1 : buf;
        float back = 0.0f;
        const char *end = ov_parse_float_internal(start, n - (size_t)(start - buf), &back);
        // The parser must stop exactly at the end of the text; an earlier stop would mean that
        // part of the printed number was not understood.
        ASSERT_EQ(end, buf + n) << buf;
        if (std::signbit(f)) {
            back = -back;
        }
        ASSERT_TRUE(ov_float_eq30(back, f)) << std::hex << bits << " printed as " << buf;
        // Counts the digits before any exponent, without the point: "0.3333333" has 9 characters,
        // so 8 digits. strcspn returns the full length when there is no 'e'.
        ASSERT_LE(std::strcspn(start, "e") - (std::strchr(start, '.') ? 1 : 0), 17u) << buf;
    }
}

}  // namespace
