// The one-word value encoding: every kind of word is recognised as itself and nothing else,
// and values survive the round trip.
#include <gtest/gtest.h>
#include <cmath>
#include <cstring>
#include <limits>
#include "py/obj.h"

namespace {

// Checks that one word can hold a small int, a pointer, a qstr, an immediate or a float without
// two kinds ever claiming the same word. The tests build a word with a constructor, pass it to
// kind_of, which asks all five predicates, and then read the value back. Floats are compared as
// raw bits through bits_of and float_of, because storing one changes its low two bits and a
// comparison by value would hide signed zeros and NaN payloads.
uint32_t bits_of(float f) {
    uint32_t b;
    memcpy(&b, &f, 4);
    return b;
}

// Copies the bits instead of converting the number: 0x3f800000 becomes 1.0, where a cast would
// give 1065353216.0.
float float_of(uint32_t b) {
    float f;
    memcpy(&f, &b, 4);
    return f;
}

enum kind_t { SMALL_INT, POINTER, QSTR, IMMEDIATE, FLOAT };

// Adds up the five yes-or-no answers, so both an unclaimed word (0) and a word claimed twice (2 or
// more) are reported. A mismatch does not stop the function: it still returns the first kind that
// matched, or FLOAT when none did.
kind_t kind_of(ov_obj_t o) {
    int n = ov_obj_is_small_int(o) + ov_obj_is_obj(o) + ov_obj_is_qstr(o) + ov_obj_is_immediate_obj(o) +
            ov_obj_is_float(o);
    EXPECT_EQ(n, 1) << "word 0x" << std::hex << ov_obj_word(o) << " matches " << n << " kinds";
    if (ov_obj_is_small_int(o)) return SMALL_INT;
    if (ov_obj_is_obj(o)) return POINTER;
    if (ov_obj_is_qstr(o)) return QSTR;
    if (ov_obj_is_immediate_obj(o)) return IMMEDIATE;
    return FLOAT;
}

TEST(ObjEncoding, FixedWords) {
    EXPECT_EQ(ov_obj_word(OV_NULL_OBJ), 0u);
    EXPECT_EQ(ov_obj_word(OV_SENTINEL_OBJ), 4u);
    EXPECT_EQ(ov_obj_word(ov_const_none), 0x0eu);
    EXPECT_EQ(ov_obj_word(ov_const_false), 0x1eu);
    EXPECT_EQ(ov_obj_word(ov_const_true), 0x3eu);
    // The word for qstr 0 is binary 0110 and the one for None is 1110, so these two differ only in
    // bit 3. A predicate that looked at the low three bits alone would mix them up.
    EXPECT_EQ(ov_obj_word(ov_obj_new_qstr(0)), 6u);
    for (ov_obj_t o : {ov_const_none, ov_const_false, ov_const_true}) {
        EXPECT_EQ(kind_of(o), IMMEDIATE);
    }
    // The value sits above the low four bits: 0x3e shifted right by 4 is 3.
    EXPECT_EQ(ov_obj_immediate_obj_value(ov_const_true), 3u);
    EXPECT_TRUE(ov_obj_is_bool(ov_const_false));
    EXPECT_FALSE(ov_obj_is_bool(ov_const_none));
}

TEST(ObjEncoding, SmallIntRoundTripAndRange) {
    const ov_int_t values[] = {0, 1, -1, 42, -42, 0x3fffffff, -0x40000000, 12345678, -98765432};
    for (ov_int_t v : values) {
        ov_obj_t o = ov_obj_new_small_int(v);
        EXPECT_EQ(kind_of(o), SMALL_INT) << v;
        EXPECT_EQ(ov_obj_small_int_value(o), v);
    }
    EXPECT_TRUE(ov_small_int_fits(1073741823));
    EXPECT_TRUE(ov_small_int_fits(-1073741824));
    EXPECT_FALSE(ov_small_int_fits(1073741824));
    EXPECT_FALSE(ov_small_int_fits(-1073741825));
}

TEST(ObjEncoding, QstrWordsAreStringsNotFloats) {
    // The last entry, 524287, is the largest number that fits in 19 bits.
    const qstr qs[] = {1, 2, 216, 217, 1305, 65535, (1u << 19) - 1};
    for (qstr q : qs) {
        ov_obj_t o = ov_obj_new_qstr(q);
        EXPECT_EQ(kind_of(o), QSTR) << q;
        EXPECT_EQ(ov_obj_qstr_value(o), q);
    }
}

// Each float as stored: the low two mantissa bits are replaced by bits 2 and 3.
TEST(ObjEncoding, FloatRoundTripTable) {
    // For 0x3f800006 the low four bits are 0110. Bits 2 and 3 read 01 and replace the low two
    // bits, giving 0101, which is 0x3f800005.
    struct {
        uint32_t in, out;
    } cases[] = {
        {0x00000000, 0x00000000},  // +0
        {0x80000000, 0x80000000},  // -0
        {0x3f800000, 0x3f800000},  // 1.0
        {0xbf800000, 0xbf800000},  // -1.0
        {0x3f800003, 0x3f800000},  // low bits dropped, refilled from bits 2-3 (00)
        {0x3f80000f, 0x3f80000f},  // bits 2-3 = 11: refill gives 11
        {0x3f800006, 0x3f800005},  // bits 2-3 = 01: low bits become 01
        {0x7f800000, 0x7f800000},  // +inf
        {0xff800000, 0xff800000},  // -inf
        {0x7f7fffff, 0x7f7fffff},  // largest finite
        {0x00000001, 0x00000000},  // smallest denormal loses its bits
        {0x00800000, 0x00800000},  // smallest normal
    };
    for (auto c : cases) {
        ov_obj_t o = ov_obj_new_float(float_of(c.in));
        EXPECT_EQ(kind_of(o), FLOAT) << std::hex << c.in;
        EXPECT_EQ(bits_of(ov_obj_float_value(o)), c.out) << std::hex << c.in;
    }
}

// Sign and payload are both dropped, so these five different NaNs share one stored word and read
// back as 0x7fc00000.
TEST(ObjEncoding, EveryNanIsTheCanonicalWord) {
    const uint32_t nans[] = {0x7fc00000, 0xffc00000, 0x7f800001, 0x7fffffff, 0xff800003};
    for (uint32_t b : nans) {
        ov_obj_t o = ov_obj_new_float(float_of(b));
        EXPECT_EQ(ov_obj_word(o), OV_OBJ_FLOAT_NAN_WORD);
        EXPECT_EQ(kind_of(o), FLOAT);
        EXPECT_EQ(bits_of(ov_obj_float_value(o)), 0x7fc00000u);
    }
}

// A sweep over exponents and mantissas: no float word is ever taken for another kind, and
// the value read back is within the 30-bit precision of the one stored.
TEST(ObjEncoding, FloatsNeverLookLikeOtherKinds) {
    // 512 values cover the sign bit and all eight exponent bits, which sit above the 23 mantissa
    // bits.
    for (uint32_t hi = 0; hi < 512; hi++) {  // sign and exponent
        for (uint32_t lo : {0u, 1u, 2u, 3u, 4u, 7u, 0x7fffffu, 0x400000u, 0x3ffffcu}) {
            uint32_t b = (hi << 23) | lo;
            float f = float_of(b);
            ov_obj_t o = ov_obj_new_float(f);
            ASSERT_EQ(kind_of(o), FLOAT) << std::hex << b;
            // A NaN reads back in its canonical form, so the bit comparisons below would not hold
            // for it. Infinities have a zero mantissa and are still compared.
            if (std::isnan(f)) {
                continue;
            }
            uint32_t back = bits_of(ov_obj_float_value(o));
            // The upper 30 bits must come back exactly, and the low two must repeat bits 2 and 3:
            // a mantissa of 4 returns as 5.
            EXPECT_EQ(back & ~3u, b & ~3u) << std::hex << b;
            EXPECT_EQ(back & 3u, (b >> 2) & 3u) << std::hex << b;
        }
    }
}

TEST(ObjEncoding, RecordAddressesArePointers) {
    // Four-byte alignment keeps the low two bits of the address clear, as a pointer word needs.
    alignas(4) static ov_obj_base_t rec = {nullptr};
    EXPECT_EQ(kind_of(OV_OBJ_FROM_PTR(&rec)), POINTER);
}

// The plain, in-place and reflected forms of an operator lie a fixed distance apart: add is 27,
// its in-place form is 13 lower at 14 and its reflected form 15 higher at 42. Code can then move
// between forms by adding or subtracting, so inserting an operator into one group without the
// others breaks that mapping.
TEST(ObjEncoding, OperatorNumberDistances) {
    EXPECT_EQ(OV_BINARY_OP_INPLACE_ADD, 14);
    EXPECT_EQ(OV_BINARY_OP_ADD, 27);
    EXPECT_EQ(OV_BINARY_OP_REVERSE_ADD, 42);
    EXPECT_EQ(OV_BINARY_OP_POWER - OV_BINARY_OP_INPLACE_DISTANCE, OV_BINARY_OP_INPLACE_POWER);
    EXPECT_EQ(OV_BINARY_OP_OR + OV_BINARY_OP_REVERSE_DISTANCE, OV_BINARY_OP_REVERSE_OR);
    EXPECT_EQ(OV_BINARY_OP_POWER + OV_BINARY_OP_REVERSE_DISTANCE, OV_BINARY_OP_REVERSE_POWER);
    EXPECT_EQ(OV_BINARY_OP_DIVMOD, 35);
    EXPECT_EQ(OV_BINARY_OP_CONTAINS, 36);
    EXPECT_EQ(OV_BINARY_OP_NOT_IN, 50);
    EXPECT_EQ(OV_BINARY_OP_IS_NOT, 51);
    EXPECT_EQ(OV_UNARY_OP_SIZEOF, 11);
}

}  // namespace
