// Big-integer arithmetic against tables computed with Python's int.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "mpz_test_util.h"
#include "py/mpz.h"

namespace {

// A row of the operations table. Operands and result are hexadecimal text; for powmod the modulus
// travels inside op, after the colon.
struct OpRow {
    const char *op, *a, *b, *expect;
};
const OpRow kOps[] = {
#include "data/mpz_ops.inc"
};

// A number in hexadecimal, and the same number written in the given base.
struct TextRow {
    const char *value;
    unsigned int base;
    const char *text;
};
const TextRow kText[] = {
#include "data/mpz_text.inc"
};

// Runs one table operation into dest; a and b are the operands (dest may be one of them).
void apply(const std::string &op, mpz_t *dest, mpz_t *a, mpz_t *b, const char *b_text) {
    if (op == "add") {
        mpz_add_inpl(dest, a, b);
    } else if (op == "sub") {
        mpz_sub_inpl(dest, a, b);
    } else if (op == "mul") {
        mpz_mul_inpl(dest, a, b);
    } else if (op == "and") {
        mpz_and_inpl(dest, a, b);
    } else if (op == "or") {
        mpz_or_inpl(dest, a, b);
    } else if (op == "xor") {
        mpz_xor_inpl(dest, a, b);
    } else if (op == "floordiv") {
        // mpz_divmod_inpl takes the quotient destination first and the remainder destination
        // second; null means that part is not wanted.
        mpz_divmod_inpl(dest, nullptr, a, b);
    } else if (op == "mod") {
        mpz_divmod_inpl(nullptr, dest, a, b);
    } else if (op == "shl") {
        // A shift count is a machine word, not a big integer, so it is parsed from the text of b,
        // in hexadecimal like the rest of the table. The parsed operand b is not used.
        mpz_shl_inpl(dest, a, std::stoul(b_text, nullptr, 16));
    } else if (op == "shr") {
        mpz_shr_inpl(dest, a, std::stoul(b_text, nullptr, 16));
    } else if (op == "pow") {
        mpz_pow_inpl(dest, a, b);
    } else if (op.rfind("powmod:", 0) == 0) {
        // The modulus is whatever follows the seven characters of "powmod:".
        Mpz m;
        mpz_from_text(&m, op.substr(7));
        mpz_pow3_inpl(dest, a, b, &m);
    } else {
        // FAIL returns from the enclosing function, which is why apply returns void. The caller
        // carries on with its own comparison.
        FAIL() << "unknown op " << op;
    }
}

TEST(Mpz, OperationsMatchPython) {
    for (const OpRow &r : kOps) {
        Mpz a, b, out;
        mpz_from_text(&a, r.a);
        mpz_from_text(&b, r.b);
        apply(r.op, &out, &a, &b, r.b);
        EXPECT_EQ(mpz_text(&out), r.expect) << r.a << " " << r.op << " " << r.b;
    }
}

// The same operations with the destination aliasing an operand, as `x = x op y` does.
TEST(Mpz, OperationsInPlace) {
    for (const OpRow &r : kOps) {
        // Parsed again for each row, because the operation overwrites its operand.
        Mpz a, b;
        mpz_from_text(&a, r.a);
        mpz_from_text(&b, r.b);
        apply(r.op, &a, &a, &b, r.b);
        EXPECT_EQ(mpz_text(&a), r.expect) << r.a << " " << r.op << " " << r.b << " (dest=a)";
        // The first a now holds a result, so the dest=b case needs a fresh pair.
        Mpz a2, b2;
        mpz_from_text(&a2, r.a);
        mpz_from_text(&b2, r.b);
        // Shifts do not read the big integer b, so using it as the destination would not alias an
        // operand.
        if (std::string(r.op) != "shl" && std::string(r.op) != "shr") {
            apply(r.op, &b2, &a2, &b2, r.b);
            EXPECT_EQ(mpz_text(&b2), r.expect) << r.a << " " << r.op << " " << r.b << " (dest=b)";
        }
    }
}

TEST(Mpz, SquareWithBothOperandsAliased) {
    Mpz x;
    mpz_from_text(&x, "-123456789abcdef0123456789");
    // Destination and both operands are one object, so the product must not overwrite digits that
    // are still to be read. The square of a negative number is positive.
    mpz_mul_inpl(&x, &x, &x);
    EXPECT_EQ(mpz_text(&x), "14b66dc33f6acdca878d649590b8763f7ba22aa326fb98751");
}

// Floor semantics and two's complement on the cases people get wrong, small and big.
TEST(Mpz, SignsOfDivisionAndBitwise) {
    // Unlike the tables, these rows are in decimal.
    struct Case {
        const char *a, *op, *b, *expect;
    } cases[] = {
        {"-7", "floordiv", "2", "-4"},
        {"-7", "mod", "2", "1"},
        {"7", "mod", "-2", "-1"},
        {"-7", "mod", "-2", "-1"},
        {"-10000000000000000000000000007", "floordiv", "2", "-5000000000000000000000000004"},
        {"-10000000000000000000000000007", "mod", "2", "1"},
        {"10000000000000000000000000007", "mod", "-2", "-1"},
        {"-1099511627776", "and", "255", "0"},  // (-2**40) & 0xFF
        {"-1", "xor", "1099511627776", "-1099511627777"},
        {"-5", "shr", "1", "-3"},
        {"-1", "shr", "100", "-1"},
        {"-1099511627776", "shr", "40", "-1"},
        {"-1099511627777", "shr", "40", "-2"},
    };
    // Division rounds down and the remainder takes the sign of the divisor: -7 // 2 is -4, leaving
    // 1, since -4 * 2 + 1 = -7. Right shifts round down too, so -5 >> 1 is -3, and -1 stays -1 for
    // any count.
    for (const Case &c : cases) {
        Mpz a, b, out;
        mpz_from_text(&a, c.a, 10);
        mpz_from_text(&b, c.b, 10);
        std::string op = c.op;
        // apply would read the count as hexadecimal and turn 40 into 64, so the shifts are called
        // directly with a decimal count.
        if (op == "shr") {
            mpz_shr_inpl(&out, &a, std::stoul(c.b));
        } else {
            apply(op, &out, &a, &b, c.b);
        }
        EXPECT_EQ(mpz_text(&out, 10), c.expect) << c.a << " " << c.op << " " << c.b;
    }
    Mpz big, out;
    mpz_from_text(&big, "1099511627776", 10);
    // Inverting gives -x - 1, here -(2**40) - 1. Inverting again with the source as destination
    // brings the number back.
    mpz_not_inpl(&out, &big);
    EXPECT_EQ(mpz_text(&out, 10), "-1099511627777");
    mpz_not_inpl(&out, &out);
    EXPECT_EQ(mpz_text(&out, 10), "1099511627776");
}

TEST(Mpz, TextInEveryBase) {
    for (const TextRow &r : kText) {
        Mpz v;
        mpz_from_text(&v, r.value);
        // Text is produced only for bases up to 16; rows with a larger base are checked only by
        // the parsing below.
        if (r.base <= 16) {
            std::string text = mpz_text(&v, r.base);
            EXPECT_EQ(text, r.text) << r.value << " base " << r.base;
            // Strictly less, because the size has to leave room for the terminating zero as well.
            EXPECT_LT(text.size(), ov_int_format_size(mpz_bit_length(&v), r.base, nullptr, 0));
        }
        Mpz back;
        mpz_from_text(&back, r.text, r.base);
        EXPECT_EQ(mpz_cmp(&back, &v), 0) << r.text << " base " << r.base;
    }
}

TEST(Mpz, TextLayout) {
    Mpz v(1234567);
    EXPECT_EQ(mpz_text(&v, 10, nullptr, ','), "1,234,567");
    Mpz n;
    mpz_from_text(&n, "-deadbeefcafe");
    // The sign comes before the prefix, hex digits are grouped in fours, and 'A' makes the digits
    // upper case but not the prefix.
    EXPECT_EQ(mpz_text(&n, 16, "0x", '_', 'A'), "-0xDEAD_BEEF_CAFE");
    EXPECT_EQ(mpz_text(&n, 2, "0b", 0).substr(0, 7), "-0b1101");
    Mpz zero;
    EXPECT_EQ(mpz_text(&zero, 8, "0o"), "0o0");
    // The size estimate covers every grouping layout.
    Mpz p;
    mpz_from_text(&p, "999999999999999999999999", 10);
    // The prefix is 0x whatever the base, since only the length of the text matters here.
    for (unsigned int base = 2; base <= 16; base++) {
        std::string t = mpz_text(&p, base, "0x", ',');
        EXPECT_LT(t.size(), ov_int_format_size(mpz_bit_length(&p), base, "0x", ',')) << base;
    }

    char buf[16];
    // The lowest 32-bit int is written as a subtraction because 2147483648 alone does not fit an
    // int. The text is built against the end of buf and s points at its first character, so the
    // terminator must be the last byte of buf. The 14 characters and the zero use 15 of the 16
    // bytes.
    const char *s = ov_int_format_word(-2147483647 - 1, 10, nullptr, 'a', ',', buf, sizeof(buf));
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s, "-2,147,483,648");
    EXPECT_EQ(s + std::strlen(s), buf + sizeof(buf) - 1);
    EXPECT_STREQ(ov_int_format_word(255, 16, "0x", 'A', 0, buf, sizeof(buf)), "0xFF");
    // In base 2 this value needs a sign and 32 digits. That does not fit in 16 bytes, and the
    // function reports it with null.
    EXPECT_EQ(ov_int_format_word(-2147483647 - 1, 2, nullptr, 'a', 0, buf, sizeof(buf)), nullptr);
}

TEST(Mpz, MachineWordBoundaries) {
    struct Case {
        const char *value;
        bool fits;
    } cases[] = {
        {"2147483647", true}, {"-2147483647", true}, {"2147483648", false},
        {"-2147483648", false}, {"0", true}, {"-1", true}, {"100000000000000000000", false},
    };
    // The accepted range is symmetric, from -(2**31 - 1) to 2**31 - 1, so -2147483648 is refused.
    // out is looked at only when the conversion succeeds.
    for (const Case &c : cases) {
        Mpz v;
        mpz_from_text(&v, c.value, 10);
        ov_int_t out = 12345;
        EXPECT_EQ(mpz_as_int_checked(&v, &out), c.fits) << c.value;
        if (c.fits) {
            EXPECT_EQ(std::to_string(out), c.value);
        }
    }
    Mpz u;
    mpz_from_text(&u, "4294967295", 10);
    ov_uint_t uv = 0;
    EXPECT_TRUE(mpz_as_uint_checked(&u, &uv));
    EXPECT_EQ(uv, 4294967295u);
    // 2**32 is one more than the largest unsigned word, and a negative value is refused rather
    // than wrapped.
    mpz_from_text(&u, "4294967296", 10);
    EXPECT_FALSE(mpz_as_uint_checked(&u, &uv));
    mpz_from_text(&u, "-1", 10);
    EXPECT_FALSE(mpz_as_uint_checked(&u, &uv));

    int64_t ll = 0;
    // INT64_MIN + 1 has the magnitude 2**63 - 1, the same as INT64_MAX.
    mpz_set_from_ll(&u, INT64_MIN + 1);
    EXPECT_TRUE(mpz_as_ll_checked(&u, &ll));
    EXPECT_EQ(ll, INT64_MIN + 1);
    mpz_set_from_ull(&u, UINT64_MAX);
    EXPECT_EQ(mpz_text(&u), "ffffffffffffffff");
    EXPECT_FALSE(mpz_as_ll_checked(&u, &ll));
}

TEST(Mpz, BitLengthAndHash) {
    struct Case {
        const char *value;
        size_t bits;
        ov_int_t hash;
    } cases[] = {
        {"0", 0, 0},
        {"-1073741824", 31, -1073741824},
        {"1099511627776", 41, 0},  // 2**40: low 32 bits are zero
        {"1099511627777", 41, 1},
        {"-4294967301", 33, -5},
        {"4294967295", 32, -1},
    };
    // The bit length ignores the sign. The hash is the low 32 bits in two's complement read as a
    // signed word: -4294967301 is -(2**32) - 5 and hashes to -5, while 4294967295 has all 32 bits
    // set and hashes to -1.
    for (const Case &c : cases) {
        Mpz v;
        mpz_from_text(&v, c.value, 10);
        EXPECT_EQ(mpz_bit_length(&v), c.bits) << c.value;
        EXPECT_EQ(mpz_hash(&v), c.hash) << c.value;
    }
}

TEST(Mpz, Floats) {
    Mpz v;
    EXPECT_TRUE(mpz_set_from_float(&v, 1267650600228229401496703205376.0f));  // 2**100
    EXPECT_EQ(mpz_text(&v), "10000000000000000000000000");
    // The most negative finite float has 24 significant bits, which appear as six f digits
    // followed by 26 zeros.
    EXPECT_TRUE(mpz_set_from_float(&v, -3.4028234663852886e38f));
    EXPECT_EQ(mpz_text(&v), "-ffffff00000000000000000000000000");
    // Conversion drops the fraction, so -2.75 gives -2 and not the floor, -3. For -0.5 nothing is
    // left, and the zero must not keep the minus sign.
    EXPECT_TRUE(mpz_set_from_float(&v, -2.75f));
    EXPECT_EQ(mpz_text(&v, 10), "-2");
    EXPECT_TRUE(mpz_set_from_float(&v, -0.5f));
    EXPECT_FALSE(mpz_is_neg(&v));
    EXPECT_TRUE(mpz_is_zero(&v));
    EXPECT_FALSE(mpz_set_from_float(&v, __builtin_inff()));
    EXPECT_FALSE(mpz_set_from_float(&v, __builtin_nanf("")));

    mpz_from_text(&v, "-10000000000000000000000000", 16);
    EXPECT_EQ(mpz_as_float(&v), -1267650600228229401496703205376.0f);
    // 16**60 is 2**240, beyond the float range, so the result is infinity rather than an error.
    mpz_from_text(&v, "1" + std::string(60, '0'), 16);
    EXPECT_EQ(mpz_as_float(&v), __builtin_inff());
}

TEST(Mpz, Bytes) {
    struct Case {
        const char *value;
        size_t len;
        bool big_endian, is_signed;
        mpz_bytes_result_t result;
        const char *bytes;  // hex, in output order
    } cases[] = {
        {"ff", 1, true, false, MPZ_BYTES_OK, "ff"},
        {"100", 1, true, false, MPZ_BYTES_OVERFLOW, ""},
        {"-1", 2, false, true, MPZ_BYTES_OK, "ffff"},
        {"-1", 2, false, false, MPZ_BYTES_NEGATIVE_UNSIGNED, ""},
        {"80", 1, true, true, MPZ_BYTES_OVERFLOW, ""},  // 128 needs a sign bit
        {"-80", 1, true, true, MPZ_BYTES_OK, "80"},
        {"-81", 1, true, true, MPZ_BYTES_OVERFLOW, ""},
        {"123456789abcdef0123", 12, true, false, MPZ_BYTES_OK, "00000123456789abcdef0123"},
        {"-123456789abcdef0123", 10, false, true, MPZ_BYTES_OK, "ddfe1032547698badcfe"},
        {"10000000000000000", 8, true, false, MPZ_BYTES_OVERFLOW, ""},
        {"0", 0, true, true, MPZ_BYTES_OK, ""},
        {"1", 0, true, false, MPZ_BYTES_OVERFLOW, ""},
    };
    for (const Case &c : cases) {
        Mpz v;
        mpz_from_text(&v, c.value);
        uint8_t buf[32];
        // A known fill pattern, so that the byte just after the requested length shows any write
        // past the end, including in rows that fail.
        std::memset(buf, 0xAA, sizeof(buf));
        EXPECT_EQ(mpz_as_bytes(&v, c.big_endian, c.is_signed, c.len, buf, true), c.result)
            << c.value;
        EXPECT_EQ(buf[c.len], 0xAA) << "wrote past the buffer for " << c.value;
        if (c.result == MPZ_BYTES_OK) {
            std::string hex;
            for (size_t i = 0; i < c.len; i++) {
                char h[3];
                snprintf(h, sizeof(h), "%02x", buf[i]);
                hex += h;
            }
            std::string want = c.bytes;
            want = want.size() > c.len * 2 ? want.substr(want.size() - c.len * 2) : want;
            EXPECT_EQ(hex, want) << c.value;
            // And back: unsigned reading of the same bytes.
            if (!mpz_is_neg(&v)) {
                Mpz back;
                // Reading back takes no sign option, so only values that are not negative can be
                // compared.
                mpz_set_from_bytes(&back, c.big_endian, c.len, buf);
                EXPECT_EQ(mpz_cmp(&back, &v), 0) << c.value;
            }
        }
    }
    // Without the check the low bytes are written.
    Mpz v;
    // 0x12345 needs three bytes; with the check turned off the leading 01 is dropped and 23 45
    // remains.
    mpz_from_text(&v, "12345");
    uint8_t two[2];
    EXPECT_EQ(mpz_as_bytes(&v, true, false, 2, two, false), MPZ_BYTES_OK);
    EXPECT_EQ(two[0], 0x23);
    EXPECT_EQ(two[1], 0x45);
    // The low byte comes first, so this is 1; in big-endian order it would be 256.
    const uint8_t le[] = {0x01, 0x00};
    mpz_set_from_bytes(&v, false, 2, le);
    EXPECT_EQ(mpz_text(&v), "1");
}

// Stack temporaries with fixed digits take part in operations without being grown.
TEST(Mpz, FixedDigitTemporaries) {
    mpz_dig_t dig[MPZ_NUM_DIG_FOR_INT];
    mpz_t small;
    // small borrows the digits of dig, so dig must outlive it, and small serves only as an operand
    // here, never as a destination that might have to grow. The lowest int has the magnitude
    // 2**31.
    mpz_init_fixed_from_int(&small, dig, MPZ_NUM_DIG_FOR_INT, -2147483647 - 1);
    Mpz big, out;
    mpz_from_text(&big, "123456789abcdef", 16);
    mpz_mul_inpl(&out, &big, &small);
    EXPECT_EQ(mpz_text(&out), "-91a2b3c4d5e6f780000000");
    // out is both the dividend and the destination of the quotient; dividing by the same factor
    // restores the original number.
    mpz_divmod_inpl(&out, nullptr, &out, &small);
    EXPECT_EQ(mpz_text(&out), "123456789abcdef");
    mpz_deinit(&small);  // must not free the caller's buffer
    EXPECT_EQ(small.dig, nullptr);
}

TEST(Mpz, BackgroundHookRunsPerRow) {
    // Static, so that the lambda below can count without capturing it. It is reset explicitly
    // because a static keeps its value if the test is repeated in one process.
    static int calls;
    calls = 0;
    mpz_background_hook = [] { calls++; };
    Mpz a, b, out;
    mpz_from_text(&a, std::string(40, 'f'));  // 10 digits
    mpz_from_text(&b, std::string(20, 'e'));  // 5 digits
    mpz_mul_inpl(&out, &a, &b);
    // The hook is global, so it is cleared before the check and no later test calls it. The 5
    // calls match the digits of the shorter operand: 20 hex characters are 80 bits, or five 16-bit
    // digits.
    mpz_background_hook = nullptr;
    EXPECT_EQ(calls, 5);
}

}  // namespace
