// Machine-word helpers for the small-integer fast paths: the fits test, the operations whose
// results can leave the small range, and the byte-buffer overflow check.
//
// A small integer is a signed 31-bit value, -2^30 .. 2^30 - 1. Helpers that return bool report
// false when the exact result is not a small integer, and the caller redoes the operation with
// big integers.
#pragma once
#include <cstddef>
#include <cstdint>
#include "py/mpz.h"
#include "py/ovconfig.h"

#define OV_SMALL_INT_MIN ((ov_int_t)(-0x40000000))
#define OV_SMALL_INT_MAX ((ov_int_t)0x3fffffff)

// A value fits when it and its double have the same sign.
static inline bool ov_small_int_fits(ov_int_t v) {
    return (v ^ (ov_int_t)((ov_uint_t)v << 1)) >= 0;
}
static inline bool ov_small_int_fits_ll(int64_t v) {
    return v >= OV_SMALL_INT_MIN && v <= OV_SMALL_INT_MAX;
}

// a * b for small a and b, through a 64-bit product: 32768 * 32768 = 2^30 fits 32 bits but not
// the small range, so it is reported as not fitting.
bool ov_small_int_mul(ov_int_t a, ov_int_t b, ov_int_t *res);
// a << n for a small a and 0 <= n; false when the result is not small.
bool ov_small_int_shl(ov_int_t a, ov_int_t n, ov_int_t *res);
// a >> n for 0 <= n: counts above 30 shift by 31 (the result is 0 or -1).
ov_int_t ov_small_int_shr(ov_int_t a, ov_int_t n);
// base ** exp for 0 <= exp, square-and-multiply from the lowest bit, every product checked.
bool ov_small_int_pow(ov_int_t base, ov_int_t exp, ov_int_t *res);
// Floor division and a modulo with the divisor's sign (b != 0). For small operands the
// quotient may be 2^30 (-2^30 // -1), which the caller normalises.
ov_int_t ov_small_int_floor_divide(ov_int_t a, ov_int_t b);
ov_int_t ov_small_int_modulo(ov_int_t a, ov_int_t b);

// Whether a machine word fits nbytes of output: zero always does; negative when unsigned is
// refused; 4 or more bytes always fit; else [-2^(8n-1), 2^(8n-1)) signed or below 2^(8n).
mpz_bytes_result_t ov_small_int_buffer_overflow_check(ov_int_t value, size_t nbytes,
    bool is_signed);

// Number of elements of range(start, stop, step) (step != 0), computed without overflow.
// False when it exceeds the largest machine word (the caller raises OverflowError).
bool ov_range_len(ov_int_t start, ov_int_t stop, ov_int_t step, ov_int_t *len);
