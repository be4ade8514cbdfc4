// Float to text. The decimal exponent and every candidate mantissa are checked against the
// value in single precision; a candidate is accepted when it parses back to the same float
// object value (the two lowest bits are not stored, so they are ignored in the comparison).
#include "py/formatfloat.h"

#include <cmath>
#include <cstdint>

#include "py/float32.h"
#include "py/parsenum.h"

// At most this many significant digits are computed; further requested digits are zeros.
#define FMT_MAX_DIGITS (9)
// The search starts at this many digits: any shorter text shows as this one with trailing
// zeros, which the general format removes.
#define FMT_START_DIGITS (6)

static int dec_exponent(float v) {
    int bexp = (int)((ov_float_bits(v) >> 23) & 0xff);
    int e = (int)((float)(bexp - 127) * 0.30103f);
    while (e > -46 && v < ov_decimal_exp(1.0f, e)) {
        e--;
    }
    while (e < 38 && v >= ov_decimal_exp(1.0f, e + 1)) {
        e++;
    }
    return e;
}

static int utoa(uint32_t v, char *out) {
    char tmp[12];
    int n = 0;
    do {
        tmp[n++] = (char)('0' + v % 10);
        v /= 10;
    } while (v != 0);
    for (int i = 0; i < n; i++) {
        out[i] = tmp[n - 1 - i];
    }
    return n;
}

// The value of the n-digit mantissa m whose first digit has decimal exponent e, read back
// through the decimal parser.
static float read_back(uint32_t m, int n, int e) {
    char text[32];
    int len = utoa(m, text);
    text[len++] = 'e';
    int x = e - n + 1;
    if (x < 0) {
        text[len++] = '-';
        x = -x;
    }
    len += utoa((uint32_t)x, text + len);
    float r = 0.0f;
    ov_parse_float_internal(text, (size_t)len, &r);
    return r;
}

// round(v * 10^(n-1-e)); beyond 6 digits the scaling stops 1 or 2 decades short and the
// result is scaled up as an integer, since single precision holds only about 7 digits.
static uint32_t initial_mantissa(float v, int n, int e) {
    int short_by = n <= FMT_START_DIGITS ? 0 : (n == 7 ? 1 : 2);
    float scaled = ov_decimal_exp(v, n - 1 - e - short_by);
    uint32_t m = (uint32_t)std::nearbyint(scaled);
    for (int i = 0; i < short_by; i++) {
        m *= 10;
    }
    return m;
}

struct candidate_t {
    uint32_t m;
    int n;
    float diff;
    bool valid;
};

static void consider(candidate_t *best, uint32_t m, int n, float r, float v) {
    float diff = std::fabs(r - v);
    if (!best->valid || diff < best->diff ||
        (diff == best->diff && m % 10 == 0 && best->m % 10 != 0)) {
        *best = {m, n, diff, true};
    }
}

// Finds the mantissa for value v > 0 with decimal exponent e and t wanted digits: the first
// digit count from min(t, 6) up whose candidate reads back exactly, else the closest seen.
static uint32_t search_digits(float v, int e, int t, int *n_out) {
    int tmax = t > FMT_MAX_DIGITS ? FMT_MAX_DIGITS : t;
    int n = tmax < FMT_START_DIGITS ? tmax : FMT_START_DIGITS;
    candidate_t best = {0, n, 0.0f, false};
    for (;;) {
        int64_t m = initial_mantissa(v, n, e);
        float r = read_back((uint32_t)m, n, e);
        if (ov_float_eq30(r, v)) {
            *n_out = n;
            return (uint32_t)m;
        }
        consider(&best, (uint32_t)m, n, r, v);
        // Step towards the value, halving the step each round; one round for short mantissas.
        int64_t s = n <= FMT_START_DIGITS ? 1 : (int64_t)1 << (3 * n - 18);
        for (int round = 0; round < 12; round++) {
            m += r < v ? s : -s;
            if (m <= 0) {
                break;
            }
            r = read_back((uint32_t)m, n, e);
            if (ov_float_eq30(r, v)) {
                *n_out = n;
                return (uint32_t)m;
            }
            consider(&best, (uint32_t)m, n, r, v);
            if (s == 1) {
                break;
            }
            s >>= 1;
        }
        if (n >= tmax) {
            break;
        }
        n++;
    }
    *n_out = best.n;
    return best.m;
}

struct out_t {
    char *s;
};

static void put(out_t *o, char c) {
    *o->s++ = c;
}

// Plain notation: digits D[0..k) with the first at decimal position E, integer positions
// down to 0, then p fraction digits; positions outside D are zeros.
static void layout_fixed(out_t *o, const char *d, int k, int e, int p) {
    int top = e > 0 ? e : 0;
    for (int pos = top; pos >= -p; pos--) {
        if (pos == -1) {
            put(o, '.');
        }
        int idx = e - pos;
        put(o, idx >= 0 && idx < k ? d[idx] : '0');
    }
}

// One digit, the point and t - 1 more digits.
static void layout_mantissa(out_t *o, const char *d, int k, int t) {
    put(o, d[0]);
    if (t > 1) {
        put(o, '.');
        for (int i = 1; i < t; i++) {
            put(o, i < k ? d[i] : '0');
        }
    }
}

static void put_exponent(out_t *o, int e, bool upper) {
    put(o, upper ? 'E' : 'e');
    put(o, e < 0 ? '-' : '+');
    unsigned int x = (unsigned int)(e < 0 ? -e : e);
    if (x >= 100) {
        put(o, (char)('0' + x / 100));
    }
    put(o, (char)('0' + x / 10 % 10));
    put(o, (char)('0' + x % 10));
}

// Removes trailing zeros after a decimal point, then a bare point, in text [start, o->s).
static void strip_fraction_zeros(out_t *o, char *start) {
    bool has_point = false;
    for (char *c = start; c < o->s; c++) {
        has_point = has_point || *c == '.';
    }
    if (!has_point) {
        return;
    }
    while (o->s > start && o->s[-1] == '0') {
        o->s--;
    }
    if (o->s > start && o->s[-1] == '.') {
        o->s--;
    }
}

size_t ov_format_float(float f, char *buf, size_t buf_size, char fmt, int prec, char sign) {
    if (buf_size <= 18) {
        if (buf_size > 0) {
            buf[0] = 0;
        }
        return 0;
    }
    out_t o = {buf};
    if (!std::isnan(f) && std::signbit(f)) {
        put(&o, '-');
        f = -f;
    } else if (sign != 0) {
        put(&o, sign);
    }
    bool upper = (fmt & OV_FLOAT_FMT_LOWER) == 0;
    if (std::isinf(f) || std::isnan(f)) {
        const char *word = std::isinf(f) ? (upper ? "INF" : "inf") : (upper ? "NAN" : "nan");
        for (int i = 0; i < 3; i++) {
            put(&o, word[i]);
        }
        *o.s = 0;
        return (size_t)(o.s - buf);
    }

    int rem = (int)(buf_size - (size_t)(o.s - buf));  // bytes left, the NUL included
    int room = rem - 3;
    char letter = (char)(fmt | OV_FLOAT_FMT_LOWER);
    int mode = letter == 'f' ? OV_FLOAT_FMT_F : letter == 'g' ? OV_FLOAT_FMT_G : OV_FLOAT_FMT_E;
    int max_exp_zeros;
    if (prec < 0) {
        prec = 6;
    }
    if (prec == 99) {
        prec = FMT_MAX_DIGITS;
        max_exp_zeros = 16;
    } else {
        max_exp_zeros = prec < room ? prec : room;
    }

    int e = f == 0.0f ? 0 : dec_exponent(f);

    int t;
    int p = 0;  // fraction digits in fixed mode
    if (mode == OV_FLOAT_FMT_F && e > 0 && rem < prec + e + 3) {
        // Integer digits, point, fraction and NUL do not fit: general mode instead.
        mode = OV_FLOAT_FMT_G;
        t = prec + 1;
    } else if (mode == OV_FLOAT_FMT_F) {
        p = prec >= rem - 2 ? room : prec;
        // Significant digits from the first one down to the last fraction place; for values
        // below 1 the zeros after the point do not count, so this may be zero or less.
        t = e + 1 + p;
    } else if (mode == OV_FLOAT_FMT_G) {
        t = prec < 1 ? 1 : prec;
    } else {
        t = prec + 1;
    }
    if (mode != OV_FLOAT_FMT_F && t > rem - 7) {
        t = rem - 7;  // mantissa, point, exponent and NUL must fit
    }

    char digits[12];
    int k;
    int top_e;  // decimal exponent of digits[0]
    if (f == 0.0f) {
        digits[0] = '0';
        k = 1;
        top_e = 0;
    } else if (t <= 0) {
        // Fixed mode, the first significant digit lies beyond the last place: the text is
        // 0.00...0 or 0.00...1, rounding to nearest with an exact tie going to the even 0.
        bool up = t == 0 && f > ov_decimal_exp(5.0f, -p - 1);
        digits[0] = up ? '1' : '0';
        k = 1;
        top_e = up ? -p : 0;
    } else {
        int n;
        uint32_t m = search_digits(f, e, t, &n);
        k = utoa(m, digits);
        top_e = e + (k - n);
        if (mode != OV_FLOAT_FMT_F && k > n) {
            k = n;  // rounding reached 10^n: keep n digits, the exponent has moved up
        }
    }

    if (mode == OV_FLOAT_FMT_F) {
        layout_fixed(&o, digits, k, top_e, p);
    } else if (mode == OV_FLOAT_FMT_G && top_e >= -4 && top_e < max_exp_zeros) {
        char *start = o.s;
        int frac = t - 1 - top_e;
        layout_fixed(&o, digits, k, top_e, frac > 0 ? frac : 0);
        strip_fraction_zeros(&o, start);
    } else {
        char *start = o.s;
        layout_mantissa(&o, digits, k, t);
        if (mode == OV_FLOAT_FMT_G) {
            strip_fraction_zeros(&o, start);
        }
        put_exponent(&o, top_e, upper);
    }
    *o.s = 0;
    return (size_t)(o.s - buf);
}
