// Small-integer arithmetic that can leave the small range, done in wider arithmetic first.
#include "py/smallint.h"

// Does small-integer arithmetic, widening to 64 bits where a result could leave the small range.
// The functions that return false leave the output unwritten, so a caller must test the return
// value before reading it. Floor division and modulo correct C++ truncation and agree with each
// other: a == b * q + r.
bool ov_small_int_mul(ov_int_t a, ov_int_t b, ov_int_t *res) {
    int64_t p = (int64_t)a * (int64_t)b;
    if (!ov_small_int_fits_ll(p)) {
        return false;
    }
    *res = (ov_int_t)p;
    return true;
}

bool ov_small_int_shl(ov_int_t a, ov_int_t n, ov_int_t *res) {
    if (a == 0) {
        *res = 0;
        return true;
    }
    // A nonzero a shifted this far is out of range, and stopping here keeps the 64-bit product
    // below from overflowing.
    if (n >= 32) {
        return false;
    }
    int64_t r = (int64_t)a * ((int64_t)1 << n);
    if (!ov_small_int_fits_ll(r)) {
        return false;
    }
    *res = (ov_int_t)r;
    return true;
}

ov_int_t ov_small_int_shr(ov_int_t a, ov_int_t n) {
    if (n > 30) {
        n = 31;
    }
    return a >> n;  // arithmetic shift
}

bool ov_small_int_pow(ov_int_t base, ov_int_t exp, ov_int_t *res) {
    int64_t acc = 1;
    int64_t x = base;
    while (exp != 0) {
        if (exp & 1) {
            acc *= x;
            if (!ov_small_int_fits_ll(acc)) {
                return false;
            }
        }
        exp >>= 1;
        // Leaves before an unused square can fail the call, as it would for 40000 ** 1.
        if (exp == 0) {
            break;
        }
        x *= x;
        // Squares of small values fit 64 bits; a square above the small range only matters
        // if it is used, and any later product with it overflows the range anyway.
        if (x > OV_SMALL_INT_MAX) {
            return false;
        }
    }
    *res = (ov_int_t)acc;
    return true;
}

ov_int_t ov_small_int_floor_divide(ov_int_t a, ov_int_t b) {
    int64_t q = (int64_t)a / b;
    // -7 / 2 truncates to -3 with remainder -1; the signs differ, so q becomes -4.
    if (((int64_t)a % b != 0) && ((a < 0) != (b < 0))) {
        q--;
    }
    return (ov_int_t)q;
}

ov_int_t ov_small_int_modulo(ov_int_t a, ov_int_t b) {
    int64_t r = (int64_t)a % b;
    // -7 % 3 leaves -1, so r becomes 2; 7 % -3 goes from 1 to -2.
    if (r != 0 && ((r < 0) != (b < 0))) {
        r += b;
    }
    return (ov_int_t)r;
}

mpz_bytes_result_t ov_small_int_buffer_overflow_check(ov_int_t value, size_t nbytes,
    bool is_signed) {
    if (value == 0) {
        return MPZ_BYTES_OK;
    }
    if (value < 0 && !is_signed) {
        return MPZ_BYTES_NEGATIVE_UNSIGNED;
    }
    if (nbytes >= 4) {
        return MPZ_BYTES_OK;
    }
    int64_t v = value;
    unsigned int bits = 8 * (unsigned int)nbytes;
    if (is_signed) {
        // Zero bytes is a separate case because bits - 1 would wrap.
        int64_t lim = nbytes == 0 ? 0 : ((int64_t)1 << (bits - 1));
        if (v >= -lim && v < lim) {
            return MPZ_BYTES_OK;
        }
    } else if (v < ((int64_t)1 << bits)) {
        return MPZ_BYTES_OK;
    }
    return MPZ_BYTES_OVERFLOW;
}

bool ov_range_len(ov_int_t start, ov_int_t stop, ov_int_t step, ov_int_t *len) {
    int64_t span = (int64_t)stop - start;
    int64_t n;
    if (step > 0) {
        n = span <= 0 ? 0 : (span + step - 1) / step;
    } else {
        // range(10, 0, -3) gives (-10 - 3 + 1) / -3 = 4.
        n = span >= 0 ? 0 : (span + step + 1) / step;
    }
    if (n > INT32_MAX) {
        return false;
    }
    *len = (ov_int_t)n;
    return true;
}
