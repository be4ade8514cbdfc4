// Float/integer agreement: exact truncation, equal hashing of equal values, floor modulo.
#include "py/float32.h"

#include <cmath>

#include "py/smallint.h"

ov_float_int_kind_t ov_float_to_int(float f, ov_int_t *small, mpz_t *big) {
    if (std::isnan(f)) {
        return OV_FLOAT_INT_NAN;
    }
    if (std::isinf(f)) {
        return OV_FLOAT_INT_INF;
    }
    // Every float in [-2^30, 2^30) truncates into the small range; outside it the value is an
    // integer with up to 128 bits, built exactly from mantissa and exponent.
    if (f >= -1073741824.0f && f < 1073741824.0f) {
        *small = (ov_int_t)f;
        return OV_FLOAT_INT_SMALL;
    }
    mpz_set_from_float(big, f);
    return OV_FLOAT_INT_BIG;
}

ov_int_t ov_float_hash(float f) {
    if (std::isnan(f)) {
        return 0;
    }
    if (std::isinf(f)) {
        return f > 0 ? 314159 : -314159;
    }
    if (f >= -1073741824.0f && f < 1073741824.0f) {
        return (ov_int_t)f;  // truncation; exact for integral values
    }
    // Integral and outside the small range: hash as the big integer of the same value would.
    mpz_dig_t dig[MPZ_NUM_DIG_FOR_FLOAT];
    mpz_t z;
    mpz_init_fixed_from_int(&z, dig, MPZ_NUM_DIG_FOR_FLOAT, 0);
    mpz_set_from_float(&z, f);
    return mpz_hash(&z);
}

float ov_float_modulo(float a, float b) {
    float r = std::fmod(a, b);
    if (r == 0.0f) {
        r = std::copysign(0.0f, b);
    } else if ((r < 0.0f) != (b < 0.0f)) {
        r += b;
    }
    return r;
}

void ov_float_divmod(float *x, float *y) {
    float a = *x, b = *y;
    float mod = std::fmod(a, b);
    float div = (a - mod) / b;
    if (mod == 0.0f) {
        mod = std::copysign(0.0f, b);
    } else if ((mod < 0.0f) != (b < 0.0f)) {
        mod += b;
        div -= 1.0f;
    }
    float floordiv;
    if (div != 0.0f) {
        floordiv = std::floor(div);
        if (div - floordiv > 0.5f) {
            floordiv += 1.0f;  // corrects a quotient that rounding left just below an integer
        }
    } else {
        floordiv = std::copysign(0.0f, a / b);
    }
    *x = floordiv;
    *y = mod;
}
