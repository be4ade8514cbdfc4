// Integer and decimal text parsers. The decimal core keeps a 32-bit mantissa and defers zero
// digits, so long runs of zeros cost nothing and never overflow the mantissa.
#include "py/parsenum.h"

#include <cmath>

#include "py/smallint.h"

// Turns text into ints, floats and complex parts and reports bad input through return values, so
// callers decide what to raise. The integer path strips space and sign, lets ov_parse_num_base
// settle the base, then accumulates in a machine word and reparses the same digits into the
// caller's mpz when they outgrow a small int. The decimal path wraps ov_parse_float_internal,
// which gathers a mantissa and a decimal exponent and hands both to ov_decimal_exp for scaling.
// Signs, inf, nan and j are handled in ov_parse_decimal_text, so the core only sees unsigned
// numbers. No state is kept between calls.
static bool is_space(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

static unsigned int digit_value(char c) {
    if (c >= '0' && c <= '9') {
        return (unsigned int)(c - '0');
    }
    // Setting bit 0x20 folds upper case onto lower case, so 'F' and 'f' both give 15.
    c = (char)(c | 0x20);
    if (c >= 'a' && c <= 'z') {
        return (unsigned int)(c - 'a' + 10);
    }
    // Larger than the highest base, 36, so a caller's single test against the base rejects
    // non-digits too.
    return 99;
}

static char lower(char c) {
    return (c >= 'A' && c <= 'Z') ? (char)(c | 0x20) : c;
}

// ---- integers -----------------------------------------------------------------------------

size_t ov_parse_num_base(const char *str, size_t len, int *base) {
    int b = *base;
    size_t used = 0;
    if (len >= 2 && str[0] == '0') {
        char c = lower(str[1]);
        // A prefix counts only if it agrees with the base. With base 16, "0b1" has no prefix: its
        // 'b' is a digit and the text reads as 0xb1, 177.
        if (c == 'x' && (b == 0 || b == 16)) {
            b = 16;
            used = 2;
        } else if (c == 'o' && (b == 0 || b == 8)) {
            b = 8;
            used = 2;
        } else if (c == 'b' && (b == 0 || b == 2)) {
            b = 2;
            used = 2;
        } else if (b == 0) {
            b = 1;
        }
    }
    if (b == 0) {
        b = 10;
    }
    *base = b;
    return used;
}

ov_parse_int_result_t ov_parse_int_text(const char *str, size_t len, int base, mpz_t *big,
    ov_parsed_int_t *out) {
    // Base 1 from a caller is refused here; past this point it can only come from
    // ov_parse_num_base, as the zeros-only case.
    if (base != 0 && (base < 2 || base > 36)) {
        return OV_PARSE_INT_BAD_BASE;
    }
    const char *p = str;
    const char *top = str + len;
    while (p < top && is_space(*p)) {
        p++;
    }
    bool neg = false;
    if (p < top && (*p == '+' || *p == '-')) {
        neg = *p == '-';
        p++;
    }
    size_t prefix = ov_parse_num_base(p, (size_t)(top - p), &base);
    p += prefix;
    out->is_big = false;
    out->small = 0;
    // Set before the digits are scanned, so it is already valid when the syntax error below is
    // returned.
    out->err_base = base == 1 ? 0 : base;

    const char *digits = p;
    unsigned int ubase = (unsigned int)base;
    ov_int_t val = 0;
    bool too_big = false;
    bool any = false;
    bool after_digit = prefix != 0;  // "0x_1f" is allowed, as in literals
    for (; p < top; p++) {
        char c = *p;
        if (c == '_') {
            // Only between digits: a digit (or the prefix) before and a digit after.
            if (!after_digit || p + 1 >= top || digit_value(p[1]) >= ubase) {
                break;
            }
            after_digit = false;
            continue;
        }
        unsigned int v = digit_value(c);
        if (v >= ubase) {
            break;
        }
        any = true;
        after_digit = true;
        if (!too_big) {
            // Tests before multiplying, so val cannot overflow. With a maximum of 2^30-1, the last
            // digit of 1073741824 finds val 107374182 above (1073741823 - 4) / 10 = 107374181 and
            // switches to the big path.
            if (val > (OV_SMALL_INT_MAX - (ov_int_t)v) / (ov_int_t)ubase) {
                too_big = true;  // redone below from the first digit, in a big integer
            } else {
                val = val * (ov_int_t)ubase + (ov_int_t)v;
            }
        }
    }
    // Marks the end before trailing space is skipped, because the big path rereads exactly this
    // range, underscores included.
    const char *digits_end = p;
    while (p < top && is_space(*p)) {
        p++;
    }
    // The first test catches text without a digit, such as "", "-" or "0x"; the second catches
    // leftovers, as in "12z" or "1 2".
    if (!any || p != top) {
        return OV_PARSE_INT_SYNTAX;
    }
    if (!too_big) {
        out->small = neg ? -val : val;
        return OV_PARSE_INT_OK;
    }
    mpz_set_from_str(big, digits, (size_t)(digits_end - digits), neg, ubase);
    ov_int_t v;
    if (mpz_as_int_checked(big, &v) && ov_small_int_fits(v)) {
        out->small = v;  // -2^30 is parsed through the big path but is small
    } else {
        out->is_big = true;
    }
    return OV_PARSE_INT_OK;
}

// ---- decimals -----------------------------------------------------------------------------

float ov_decimal_exp(float num, int dec_exp) {
    // Zero must leave early: for "0e999" the power of five would be infinite, and zero times
    // infinity is NaN.
    if (dec_exp == 0 || num == 0.0f) {
        return num;
    }
    // 10^n is split into 2^n * 5^n; the binary half only moves the exponent. For 15 and -1 this
    // gives 7.5, and dividing by 5 below gives 1.5.
    num = std::ldexp(num, dec_exp);
    if (dec_exp >= -10 && dec_exp <= -1) {
        float p5 = 1.0f;
        for (int i = 0; i < -dec_exp; i++) {
            p5 *= 5.0f;  // exact up to 5^10
        }
        return num / p5;
    }
    return num * std::pow(5.0f, (float)dec_exp);
}

// Digits accumulate while the mantissa is below this, so mantissa * 10 + 9 fits 32 bits.
#define DEC_MANT_FULL (0x19999998u)
// Exponent digits accumulate while the exponent is at most this (beyond it the result is
// infinity or zero anyway).
#define DEC_EXP_MAX (107374180)

// Nonzero digits enter mant, while exp_extra tracks how far the decimal point has moved. "1.50"
// ends with mant 15 and exp_extra -1, its last zero still deferred, and so becomes 15 * 10^-1.
// *res is written only when a mantissa digit was found.
const char *ov_parse_float_internal(const char *str, size_t len, float *res) {
    const char *p = str;
    const char *top = str + len;
    parse_dec_in_t in = PARSE_DEC_IN_INTG;
    uint32_t mant = 0;
    int exp_val = 0;
    bool exp_neg = false;
    int64_t exp_extra = 0;
    int64_t int_zeros = 0;   // deferred zeros (or digits past a full mantissa) of the integer part
    int64_t frac_zeros = 0;  // deferred zeros of the fraction
    bool any = false;
    for (; p < top; p++) {
        char c = *p;
        if (c >= '0' && c <= '9') {
            unsigned int d = (unsigned int)(c - '0');
            if (in == PARSE_DEC_IN_EXP) {
                // The largest value that can pass this test and take another digit ends at
                // 1073741809, which still fits an int.
                if (exp_val <= DEC_EXP_MAX) {
                    exp_val = exp_val * 10 + (int)d;
                }
                continue;
            }
            any = true;
            if (d == 0 || mant >= DEC_MANT_FULL) {
                if (in == PARSE_DEC_IN_INTG) {
                    int_zeros++;
                } else {
                    frac_zeros++;
                }
                continue;
            }
            // A nonzero digit makes the deferred zeros significant. Integer zeros go first, since
            // they stand before the fraction: "100.5" turns mant 1 into 100 and then 1005. Once
            // the mantissa is full, each remaining integer zero raises the exponent instead.
            for (; int_zeros > 0; int_zeros--) {
                if (mant < DEC_MANT_FULL) {
                    mant *= 10;
                } else {
                    exp_extra++;
                }
            }
            // Zeros that no longer fit here are dropped without touching the exponent, as they lie
            // below the precision kept.
            for (; frac_zeros > 0; frac_zeros--) {
                if (mant < DEC_MANT_FULL) {
                    mant *= 10;
                    exp_extra--;
                }
            }
            if (mant < DEC_MANT_FULL) {
                mant = mant * 10 + d;
                if (in == PARSE_DEC_IN_FRAC) {
                    exp_extra--;
                }
            } else if (in == PARSE_DEC_IN_INTG) {
                exp_extra++;
            }
        } else if (c == '.' && in == PARSE_DEC_IN_INTG) {
            in = PARSE_DEC_IN_FRAC;
        } else if ((c | 0x20) == 'e' && in != PARSE_DEC_IN_EXP) {
            in = PARSE_DEC_IN_EXP;
            // Steps onto the sign, so that the loop's own increment moves past it.
            if (p + 1 < top && (p[1] == '+' || p[1] == '-')) {
                exp_neg = p[1] == '-';
                p++;
            }
            if (p + 1 >= top) {
                return nullptr;  // exponent marker with nothing after it
            }
        } else if (c == '_') {
            continue;
        } else {
            break;
        }
    }
    if (!any) {
        return str;
    }
    // Integer zeros still pending scale the result: "1200" has mant 12 and int_zeros 2. Pending
    // fraction zeros change nothing and are left out.
    int64_t e = (exp_neg ? -(int64_t)exp_val : (int64_t)exp_val) + exp_extra + int_zeros;
    // The sum is kept in 64 bits and clamped so that the cast to int below cannot change its
    // value.
    if (e > (1 << 30)) {
        e = 1 << 30;
    } else if (e < -(1 << 30)) {
        e = -(1 << 30);
    }
    *res = ov_decimal_exp((float)mant, (int)e);
    return p;
}

// Runs the loop once per part. For "1+2j" with force_complex, the first pass stores real 1 and
// continues at the '+', and the second reads 2, sees the j and stores imag. An imaginary part ends
// the loop, so "2j+1" fails the end-of-text test.
bool ov_parse_decimal_text(const char *str, size_t len, bool allow_imag, bool force_complex,
    ov_parsed_decimal_t *out) {
    const char *p = str;
    const char *top = str + len;
    float real = 0.0f, imag = 0.0f;
    unsigned int state = REAL_IMAG_STATE_START;
    while (p < top && is_space(*p)) {
        p++;
    }
    for (;;) {
        bool neg = false;
        if (p < top && (*p == '+' || *p == '-')) {
            neg = *p == '-';
            p++;
        }
        float dec = 0.0f;
        bool have = false;
        size_t rem = (size_t)(top - p);
        if (rem >= 3 && lower(p[0]) == 'i' && lower(p[1]) == 'n' && lower(p[2]) == 'f') {
            dec = INFINITY;
            p += 3;
            // rem was measured before p moved, so 8 is the length of the whole word "infinity".
            if (rem >= 8 && lower(p[0]) == 'i' && lower(p[1]) == 'n' && lower(p[2]) == 'i' &&
                lower(p[3]) == 't' && lower(p[4]) == 'y') {
                p += 5;
            }
            have = true;
        } else if (rem >= 3 && lower(p[0]) == 'n' && lower(p[1]) == 'a' && lower(p[2]) == 'n') {
            dec = NAN;
            p += 3;
            have = true;
        } else {
            const char *end = ov_parse_float_internal(p, rem, &dec);
            if (end == nullptr) {
                return false;
            }
            // An unmoved end means no digits were found; that is acceptable only if a j follows.
            have = end != p;
            p = end;
        }
        bool is_imag = false;
        if (allow_imag && p < top && (*p | 0x20) == 'j') {
            p++;
            if (!have) {
                dec = 1.0f;  // a bare j
                have = true;
            }
            is_imag = true;
        }
        if (!have) {
            return false;
        }
        if (neg) {
            dec = -dec;
        }
        if (is_imag) {
            imag = dec;
            state |= REAL_IMAG_STATE_HAVE_IMAG;
            break;
        }
        if (state != REAL_IMAG_STATE_START) {
            return false;  // a second part that is not imaginary
        }
        real = dec;
        state |= REAL_IMAG_STATE_HAVE_REAL;
        // A forced complex may continue with a signed imaginary part right after the real one.
        if (force_complex && p < top && (*p == '+' || *p == '-')) {
            continue;
        }
        break;
    }
    while (p < top && is_space(*p)) {
        p++;
    }
    if (p != top) {
        return false;
    }
    out->real = real;
    out->imag = imag;
    // A forced complex is marked as such even when the text has only a real part, as in "1".
    out->is_complex = (state & REAL_IMAG_STATE_HAVE_IMAG) != 0 || force_complex;
    return true;
}
