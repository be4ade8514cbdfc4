// Small-integer fast paths at the edges of the 31-bit range.
#include <gtest/gtest.h>

#include "py/smallint.h"

namespace {

// Checks the small-integer helpers at the limits of a signed 31-bit value, -0x40000000 to
// 0x3fffffff, and just beyond them. The multiply, shift-left, power and range-length helpers
// return a bool and write their result through a pointer, so the tests compare that result only
// after a call that should succeed. Table rows that should fail carry 0 as an unused filler.
TEST(SmallInt, FitsAtTheBoundaries) {
    EXPECT_TRUE(ov_small_int_fits(0x3fffffff));
    EXPECT_FALSE(ov_small_int_fits(0x40000000));
    EXPECT_TRUE(ov_small_int_fits(-0x40000000));
    EXPECT_FALSE(ov_small_int_fits(-0x40000001));
    EXPECT_FALSE(ov_small_int_fits(INT32_MAX));
    EXPECT_FALSE(ov_small_int_fits(INT32_MIN));
}

// Products that fit 32 bits but not 31 must leave the fast path.
TEST(SmallInt, MultiplyLeavesTheRangeAt31Bits) {
    struct Case {
        ov_int_t a, b;
        bool fits;
        ov_int_t product;
    } cases[] = {
        {32768, 32768, false, 0},  // 2^30
        {-32768, 32768, true, -1073741824},
        {46341, 46341, false, 0},  // fits 32 bits signed, not 31
        {0x3fffffff, 1, true, 0x3fffffff},
        {0x3fffffff, -1, true, -0x3fffffff},
        {-0x40000000, -1, false, 0},
        {-0x40000000, 0x3fffffff, false, 0},
        {65535, 16384, true, 1073725440},
    };
    for (const Case &c : cases) {
        ov_int_t r = 0;
        EXPECT_EQ(ov_small_int_mul(c.a, c.b, &r), c.fits) << c.a << " * " << c.b;
        if (c.fits) {
            EXPECT_EQ(r, c.product);
        }
    }
}

// The quotient rounds toward minus infinity and the remainder takes the sign of the divisor: -7 by
// 2 gives -4 and 1, where the C++ operators give -3 and -1. Dividing -0x40000000 by -1 yields
// 0x40000000, one past the small-int maximum, so a quotient needs its own range check before it is
// boxed.
TEST(SmallInt, FloorDivisionAndModulo) {
    struct Case {
        ov_int_t a, b, q, r;
    } cases[] = {
        {-7, 2, -4, 1}, {7, -2, -4, -1}, {-7, -2, 3, -1}, {7, 2, 3, 1},
        {-6, 2, -3, 0}, {0, -5, 0, 0}, {-0x40000000, -1, 0x40000000, 0},
        {-0x40000000, 0x3fffffff, -2, 0x3ffffffe},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(ov_small_int_floor_divide(c.a, c.b), c.q) << c.a << " // " << c.b;
        EXPECT_EQ(ov_small_int_modulo(c.a, c.b), c.r) << c.a << " % " << c.b;
    }
}

TEST(SmallInt, ShiftsAndPowers) {
    ov_int_t r = 0;
    EXPECT_TRUE(ov_small_int_shl(1, 29, &r));
    EXPECT_EQ(r, 1 << 29);
    EXPECT_FALSE(ov_small_int_shl(1, 30, &r));
    // The range has one more negative value than positive, so -1 shifted by 30 still fits while 1
    // shifted by 30 does not.
    EXPECT_TRUE(ov_small_int_shl(-1, 30, &r));
    EXPECT_EQ(r, -0x40000000);
    // A count of 40 exceeds the 32-bit word, where a plain C++ shift is undefined, so a nonzero
    // value must be refused. Zero stays zero for a count of 1000 and is accepted.
    EXPECT_FALSE(ov_small_int_shl(3, 40, &r));
    EXPECT_TRUE(ov_small_int_shl(0, 1000, &r));
    EXPECT_EQ(r, 0);
    // Right shifts round down, so -5 gives -3 and not -2, and a count past the word width leaves
    // only the sign: -1 or 0.
    EXPECT_EQ(ov_small_int_shr(-5, 1), -3);
    EXPECT_EQ(ov_small_int_shr(-1, 100), -1);
    EXPECT_EQ(ov_small_int_shr(0x3fffffff, 31), 0);

    struct Pow {
        ov_int_t base, exp;
        bool fits;
        ov_int_t result;
    } pows[] = {
        {2, 29, true, 1 << 29}, {2, 30, false, 0}, {-2, 30, false, 0}, {-2, 29, true, -(1 << 29)},
        {3, 18, true, 387420489}, {3, 19, false, 0},
        {7, 0, true, 1}, {0, 0, true, 1}, {-1, 1000001, true, -1}, {1, 0x3fffffff, true, 1},
        {32768, 2, false, 0}, {1024, 3, false, 0}, {1023, 3, true, 1070599167},
    };
    // 1023 cubed is 1070599167 and fits, while 1024 cubed is exactly 2^30 and does not.
    for (const Pow &p : pows) {
        EXPECT_EQ(ov_small_int_pow(p.base, p.exp, &r), p.fits) << p.base << " ** " << p.exp;
        if (p.fits) {
            EXPECT_EQ(r, p.result) << p.base << " ** " << p.exp;
        }
    }
}

TEST(SmallInt, BufferOverflowCheck) {
    struct Case {
        ov_int_t value;
        size_t nbytes;
        bool is_signed;
        mpz_bytes_result_t result;
    } cases[] = {
        {0, 0, false, MPZ_BYTES_OK},
        {255, 1, false, MPZ_BYTES_OK},
        {256, 1, false, MPZ_BYTES_OVERFLOW},
        {127, 1, true, MPZ_BYTES_OK},
        {128, 1, true, MPZ_BYTES_OVERFLOW},
        {-128, 1, true, MPZ_BYTES_OK},
        {-129, 1, true, MPZ_BYTES_OVERFLOW},
        {-1, 8, false, MPZ_BYTES_NEGATIVE_UNSIGNED},
        {0x3fffffff, 4, true, MPZ_BYTES_OK},
        {65535, 2, false, MPZ_BYTES_OK},
        {-32769, 2, true, MPZ_BYTES_OVERFLOW},
        {1, 0, true, MPZ_BYTES_OVERFLOW},
    };
    // A negative value in an unsigned field gets its own result even when the width is ample, as
    // with -1 in 8 bytes. Zero bytes can hold only the value 0.
    for (const Case &c : cases) {
        EXPECT_EQ(ov_small_int_buffer_overflow_check(c.value, c.nbytes, c.is_signed), c.result)
            << c.value << " in " << c.nbytes << (c.is_signed ? " signed" : " unsigned");
    }
}

TEST(SmallInt, RangeLengthDoesNotOverflow) {
    struct Case {
        ov_int_t start, stop, step;
        bool ok;
        ov_int_t len;
    } cases[] = {
        {0, 10, 1, true, 10}, {0, 10, 3, true, 4}, {10, 0, -3, true, 4}, {0, 10, -1, true, 0},
        {5, 5, 1, true, 0}, {INT32_MIN, INT32_MAX, 2, false, 0}, {INT32_MIN, INT32_MAX, 3, true, 1431655765},
        {INT32_MIN, INT32_MAX, 1, false, 0}, {INT32_MAX, INT32_MIN, -1, false, 0},
        {-0x40000000, 0x3fffffff, 1, true, 0x7fffffff}, {INT32_MAX, INT32_MIN, INT32_MIN, true, 2},
    };
    for (const Case &c : cases) {
        // Starting from -1 shows that a length of 0 was really written. The full 32-bit span is
        // 4294967295, so step 2 needs 2147483648 items, one too many for ov_int_t, while step 3
        // needs 1431655765.
        ov_int_t len = -1;
        EXPECT_EQ(ov_range_len(c.start, c.stop, c.step, &len), c.ok)
            << c.start << ".." << c.stop << " step " << c.step;
        if (c.ok) {
            EXPECT_EQ(len, c.len) << c.start << ".." << c.stop << " step " << c.step;
        }
    }
}

}  // namespace
