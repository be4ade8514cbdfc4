// Single-precision floats packed into the 30 value bits of an object word, and the helpers that
// let integral floats and integers agree (conversion, hashing).
//
// A float with bit pattern b is stored as ((b & ~3) | 2) - 0x7F800000 (mod 2^32): the two lowest
// mantissa bits are dropped and, on decoding, refilled with a copy of the two bits above them.
// Every NaN becomes the one word OV_FLOAT_NAN_WORD, so no float word can look like an interned
// string or an immediate (those have low bits 10, top nine bits zero and bit 2 set).
#pragma once
#include <cstdint>
#include <cstring>
#include "py/mpz.h"
#include "py/ovconfig.h"

#define OV_FLOAT_WORD_OFFSET (0x7F800000u)
#define OV_FLOAT_NAN_WORD (0x00400002u)  // the positive quiet NaN 0x7FC00000

static inline uint32_t ov_float_bits(float f) {
    uint32_t b;
    std::memcpy(&b, &f, sizeof(b));
    return b;
}

static inline float ov_float_from_bits(uint32_t b) {
    float f;
    std::memcpy(&f, &b, sizeof(f));
    return f;
}

static inline ov_uint_t ov_float_to_word(float f) {
    if (f != f) {
        return OV_FLOAT_NAN_WORD;
    }
    return ((ov_float_bits(f) & ~3u) | 2u) - OV_FLOAT_WORD_OFFSET;
}

static inline float ov_float_from_word(ov_uint_t w) {
    uint32_t u = w + OV_FLOAT_WORD_OFFSET;
    return ov_float_from_bits((u & ~3u) | ((w >> 2) & 3u));
}

static inline bool ov_word_is_float(ov_uint_t w) {
    return (w & 3u) == 2u && (w & 0xFF800007u) != 6u;
}

// The value a float object holds after storing f.
static inline float ov_float_round30(float f) {
    return ov_float_from_word(ov_float_to_word(f));
}

// Two floats are the same float object value when they agree without their two lowest bits.
static inline bool ov_float_eq30(float a, float b) {
    return (ov_float_bits(a) & ~3u) == (ov_float_bits(b) & ~3u);
}

typedef enum {
    OV_FLOAT_INT_SMALL,  // *small holds the truncated value (fits the small-int range)
    OV_FLOAT_INT_BIG,    // *big holds the truncated value
    OV_FLOAT_INT_NAN,    // ValueError "can't convert %s to int" with "NaN"
    OV_FLOAT_INT_INF,    // OverflowError "can't convert %s to int" with "inf"
} ov_float_int_kind_t;

// Truncation toward zero without undefined behaviour for any input. big must be initialised;
// it is written only for OV_FLOAT_INT_BIG.
ov_float_int_kind_t ov_float_to_int(float f, ov_int_t *small, mpz_t *big);

// The hash word of f: for an integral value it is the word the equal integer hashes to (its
// value if small, else mpz_hash), so equal ints and floats hash alike; otherwise the value
// truncated toward zero.
ov_int_t ov_float_hash(float f);

// Floor modulo with the divisor's sign (b != 0).
float ov_float_modulo(float a, float b);
// Floor division and modulo in place: *x becomes the quotient, *y the remainder (*y != 0).
void ov_float_divmod(float *x, float *y);
