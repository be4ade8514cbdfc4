// Arbitrary-precision integers over 16-bit digits: every digit product plus two carries fits a
// 32-bit register, so the inner loops need no wider arithmetic.
#include "py/mpz.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "py/misc.h"

// When set, mpz_mul_inpl calls this once per digit of its second operand, which lets other work
// run during a long product. The product is half built at that moment, so the hook must not touch
// the numbers involved.
void (*mpz_background_hook)(void) = nullptr;

// ---- digit storage ------------------------------------------------------------------------
// The only two places that touch an allocator. Digits live in the collected heap; a failed
// request raises MemoryError through the non-local return, so callers never see a null array.

static mpz_dig_t *dig_renew(mpz_dig_t *dig, size_t old_alloc, size_t new_alloc) {
    return m_renew(mpz_dig_t, dig, old_alloc, new_alloc);
}

static void dig_free(mpz_dig_t *dig, size_t alloc) {
    m_del(mpz_dig_t, dig, alloc);
}

// Grows z so that it holds at least need digits (never fewer than 2). Aliased sources see the
// new buffer, since they are the same record.
static void mpz_need_dig(mpz_t *z, size_t need) {
    // The floor of 2 gives even a zero value a real buffer, so callers may ask for 0 digits and
    // still have an array to write to.
    if (need < 2) {
        need = 2;
    }
    if (z->alloc >= need) {
        return;
    }
    if (z->fixed_dig) {
        // A fixed buffer is sized for its values when it is made; growing it is a caller bug.
        __builtin_trap();
    }
    z->dig = dig_renew(z->dig, z->alloc, need);
    z->alloc = need;
}

// ---- magnitude helpers on raw digit arrays ------------------------------------------------

static size_t mag_trim(const mpz_dig_t *d, size_t len) {
    // Leading zero digits must go, because mag_cmp ranks by length first and a length of 0 is how
    // zero is recognised.
    while (len > 0 && d[len - 1] == 0) {
        len--;
    }
    return len;
}

// Both arrays must be trimmed, since the longer one is taken as larger without a look at its
// digits. At equal length the highest differing digit decides.
static int mag_cmp(const mpz_dig_t *a, size_t alen, const mpz_dig_t *b, size_t blen) {
    if (alen != blen) {
        return alen < blen ? -1 : 1;
    }
    for (size_t i = alen; i-- > 0;) {
        if (a[i] != b[i]) {
            return a[i] < b[i] ? -1 : 1;
        }
    }
    return 0;
}

// dst = a + b with alen >= blen; dst has room for alen + 1 digits and may alias a or b.
static size_t mag_add(mpz_dig_t *dst, const mpz_dig_t *a, size_t alen, const mpz_dig_t *b,
    size_t blen) {
    // The low 16 bits of carry become the digit and the rest moves on: 0xffff + 1 stores 0 and
    // carries 1. Each index is read before it is written, which is what permits aliasing.
    mpz_dbl_dig_t carry = 0;
    size_t i = 0;
    for (; i < blen; i++) {
        carry += (mpz_dbl_dig_t)a[i] + b[i];
        dst[i] = (mpz_dig_t)carry;
        carry >>= MPZ_DIG_SIZE;
    }
    for (; i < alen; i++) {
        carry += a[i];
        dst[i] = (mpz_dig_t)carry;
        carry >>= MPZ_DIG_SIZE;
    }
    dst[alen] = (mpz_dig_t)carry;
    return mag_trim(dst, alen + 1);
}

// dst = a - b with a >= b in magnitude; dst may alias a or b.
static size_t mag_sub(mpz_dig_t *dst, const mpz_dig_t *a, size_t alen, const mpz_dig_t *b,
    size_t blen) {
    // Works as a signed carry: 0 - 1 gives -1, which stores 0xffff and shifts down to -1 for the
    // next digit. With a >= b the final borrow is 0, so nothing is left over.
    mpz_dbl_dig_signed_t borrow = 0;
    size_t i = 0;
    for (; i < blen; i++) {
        borrow += (mpz_dbl_dig_signed_t)a[i] - (mpz_dbl_dig_signed_t)b[i];
        dst[i] = (mpz_dig_t)borrow;
        borrow >>= MPZ_DIG_SIZE;  // arithmetic: 0 or -1
    }
    for (; i < alen; i++) {
        borrow += a[i];
        dst[i] = (mpz_dig_t)borrow;
        borrow >>= MPZ_DIG_SIZE;
    }
    return mag_trim(dst, alen);
}

// Divides d[0..len) in place by a single digit, returning the remainder.
static mpz_dig_t mag_div_digit(mpz_dig_t *d, size_t len, mpz_dig_t div) {
    // Schoolbook division from the top digit; rem stays below div, so each quotient digit fits 16
    // bits. For 0x00010005 by 2 the top digit leaves rem 1, then 0x10005 / 2 stores 0x8002 and
    // returns 1. The quotient is left untrimmed, and div must not be 0.
    mpz_dbl_dig_t rem = 0;
    for (size_t i = len; i-- > 0;) {
        rem = (rem << MPZ_DIG_SIZE) | d[i];
        d[i] = (mpz_dig_t)(rem / div);
        rem %= div;
    }
    return (mpz_dig_t)rem;
}

static unsigned int dig_bit_length(mpz_dig_t d) {
    return d == 0 ? 0 : 32 - (unsigned int)__builtin_clz(d);
}

// ---- construction -------------------------------------------------------------------------

void mpz_init_zero(mpz_t *z) {
    z->neg = 0;
    z->fixed_dig = 0;
    z->alloc = 0;
    z->len = 0;
    z->dig = nullptr;
}

void mpz_init_from_int(mpz_t *z, ov_int_t val) {
    mpz_init_zero(z);
    mpz_set_from_int(z, val);
}

// Wraps digits the caller owns, such as a stack array. fixed_dig makes mpz_need_dig trap instead
// of growing them and mpz_deinit leave them unfreed. alloc must cover MPZ_NUM_DIG_FOR_INT, which
// mpz_set_from_int asks for whatever val is.
void mpz_init_fixed_from_int(mpz_t *z, mpz_dig_t *dig, size_t alloc, ov_int_t val) {
    z->neg = 0;
    z->fixed_dig = 1;
    z->alloc = alloc;
    z->len = 0;
    z->dig = dig;
    mpz_set_from_int(z, val);
}

void mpz_deinit(mpz_t *z) {
    if (z != nullptr && !z->fixed_dig && z->dig != nullptr) {
        dig_free(z->dig, z->alloc);
    }
    if (z != nullptr) {
        z->dig = nullptr;
        z->alloc = 0;
        z->len = 0;
        z->neg = 0;
    }
}

// Deep copy: dest keeps its own buffer, alloc and fixed_dig, and only the digits, length and sign
// come from src.
void mpz_set(mpz_t *dest, const mpz_t *src) {
    if (dest == src) {
        return;
    }
    mpz_need_dig(dest, src->len);
    if (src->len > 0) {
        std::memcpy(dest->dig, src->dig, src->len * sizeof(mpz_dig_t));
    }
    dest->len = src->len;
    dest->neg = src->neg;
}

void mpz_set_from_ull(mpz_t *z, uint64_t val) {
    mpz_need_dig(z, MPZ_NUM_DIG_FOR_LL);
    size_t i = 0;
    while (val != 0) {
        z->dig[i++] = (mpz_dig_t)(val & MPZ_DIG_MASK);
        val >>= MPZ_DIG_SIZE;
    }
    z->len = i;
    z->neg = 0;
}

void mpz_set_from_ll(mpz_t *z, int64_t val) {
    // Negating in unsigned arithmetic copes with the most negative value, whose magnitude has no
    // int64_t form: -2^63 yields 2^63.
    uint64_t mag = val < 0 ? 0 - (uint64_t)val : (uint64_t)val;
    mpz_set_from_ull(z, mag);
    z->neg = val < 0;
}

void mpz_set_from_int(mpz_t *z, ov_int_t val) {
    mpz_need_dig(z, MPZ_NUM_DIG_FOR_INT);
    ov_uint_t mag = val < 0 ? 0 - (ov_uint_t)val : (ov_uint_t)val;
    size_t i = 0;
    while (mag != 0) {
        z->dig[i++] = (mpz_dig_t)(mag & MPZ_DIG_MASK);
        mag >>= MPZ_DIG_SIZE;
    }
    z->len = i;
    z->neg = val < 0;
}

bool mpz_set_from_float(mpz_t *z, float f) {
    if (!std::isfinite(f)) {
        mpz_need_dig(z, 0);
        z->len = 0;
        z->neg = 0;
        return false;
    }
    uint32_t bits;
    std::memcpy(&bits, &f, sizeof(bits));
    int biased = (int)((bits >> 23) & 0xff);
    uint32_t mant = (bits & 0x7fffff) | 0x800000;
    int shift = biased - 127 - 23;  // value = mant * 2^shift for normal numbers
    mpz_need_dig(z, MPZ_NUM_DIG_FOR_FLOAT);
    // A shift of -24 or less would push out all 24 mantissa bits. A biased exponent of 0 means
    // zero or a subnormal, which is below 1 too.
    if (biased == 0 || shift <= -24) {
        z->len = 0;  // |f| < 1
        z->neg = 0;
        return true;
    }
    if (shift < 0) {
        // Drops the fraction bits, which truncates toward zero: 2.5 has mant 0xa00000 and shift
        // -22, leaving 2.
        mant >>= -shift;
        shift = 0;
    }
    mpz_set_from_int(z, (ov_int_t)mant);
    if (shift > 0) {
        mpz_shl_inpl(z, z, (size_t)shift);
    }
    z->neg = (bits >> 31) != 0 && z->len != 0;
    return true;
}

static int char_digit_value(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    c = (char)(c | 0x20);
    if (c >= 'a' && c <= 'z') {
        return c - 'a' + 10;
    }
    // Larger than any digit value, so the range test in mpz_set_from_str stops at this character
    // for each base up to 36.
    return 99;
}

// Reads up to the first character that is no digit in this base and returns how many characters
// were consumed, underscores included, so the caller can tell whether the whole text was used. The
// text 12x in base 10 sets 12 and returns 2. base must be 2 to 36.
size_t mpz_set_from_str(mpz_t *z, const char *str, size_t len, bool neg, unsigned int base) {
    // At most ceil(log2(36)) = 6 bits per character.
    unsigned int bits_per_char = 32 - (unsigned int)__builtin_clz(base - 1);
    // bits_per_char is rounded up, 4 for base 10, so this bound holds the whole value and the loop
    // can append digits without checking.
    mpz_need_dig(z, len * bits_per_char / MPZ_DIG_SIZE + 1);
    mpz_dig_t *d = z->dig;
    size_t dlen = 0;
    size_t i = 0;
    for (; i < len; i++) {
        char c = str[i];
        if (c == '_') {
            continue;
        }
        unsigned int v = (unsigned int)char_digit_value(c);
        if (v >= base) {
            break;
        }
        // d = d * base + v
        mpz_dbl_dig_t carry = v;
        for (size_t k = 0; k < dlen; k++) {
            carry += (mpz_dbl_dig_t)d[k] * base;
            d[k] = (mpz_dig_t)carry;
            carry >>= MPZ_DIG_SIZE;
        }
        // carry is below base here, so one digit takes it. Leading zeros append nothing, which
        // keeps d trimmed.
        if (carry != 0) {
            d[dlen++] = (mpz_dig_t)carry;
        }
    }
    z->len = dlen;
    z->neg = neg && dlen != 0;
    return i;
}

// Reads the bytes as an unsigned magnitude, with k counting from the least significant byte in
// either order. Big-endian 01 02 03 gives the digits 0x0203, 0x0001.
void mpz_set_from_bytes(mpz_t *z, bool big_endian, size_t len, const uint8_t *buf) {
    size_t ndig = (len + 1) / 2;
    mpz_need_dig(z, ndig);
    std::memset(z->dig, 0, ndig * sizeof(mpz_dig_t));
    for (size_t k = 0; k < len; k++) {
        uint8_t b = big_endian ? buf[len - 1 - k] : buf[k];
        z->dig[k / 2] |= (mpz_dig_t)(b << (8 * (k % 2)));
    }
    z->len = mag_trim(z->dig, ndig);
    z->neg = 0;
}

// ---- comparison and sign ------------------------------------------------------------------

int mpz_cmp(const mpz_t *a, const mpz_t *b) {
    // Relies on zero not carrying neg; that is why the arithmetic here tests the length before it
    // sets a sign.
    if (a->neg != b->neg) {
        return a->neg ? -1 : 1;
    }
    int c = mag_cmp(a->dig, a->len, b->dig, b->len);
    return a->neg ? -c : c;
}

void mpz_abs_inpl(mpz_t *dest, const mpz_t *z) {
    mpz_set(dest, z);
    dest->neg = 0;
}

void mpz_neg_inpl(mpz_t *dest, const mpz_t *z) {
    mpz_set(dest, z);
    dest->neg = dest->len != 0 && !z->neg;
}

// ---- addition and subtraction -------------------------------------------------------------

static void add_sub(mpz_t *dest, const mpz_t *a, const mpz_t *b, bool subtract) {
    bool aneg = a->neg;
    // Subtracting is adding b with its sign flipped, so one routine serves both operations.
    bool bneg = (b->neg != 0) != subtract;
    // mag_add and mag_sub need the larger magnitude first. For 3 - 5, b counts as negative; the
    // swap makes a the negative 5, and the unlike signs give 5 - 3 = 2 with a's sign, so -2.
    if (mag_cmp(a->dig, a->len, b->dig, b->len) < 0) {
        const mpz_t *t = a;
        a = b;
        b = t;
        bool tn = aneg;
        aneg = bneg;
        bneg = tn;
    }
    // The digits are reached through a and b again after this call, so a buffer that moved because
    // dest aliases an operand is picked up.
    mpz_need_dig(dest, a->len + 1);
    size_t len;
    if (aneg == bneg) {
        len = mag_add(dest->dig, a->dig, a->len, b->dig, b->len);
    } else {
        len = mag_sub(dest->dig, a->dig, a->len, b->dig, b->len);
    }
    dest->len = len;
    dest->neg = len != 0 && aneg;
}

void mpz_add_inpl(mpz_t *dest, const mpz_t *a, const mpz_t *b) {
    add_sub(dest, a, b, false);
}

void mpz_sub_inpl(mpz_t *dest, const mpz_t *a, const mpz_t *b) {
    add_sub(dest, a, b, true);
}

// Uses ~x = -(x + 1): 5 becomes -6, and -1 becomes 0.
void mpz_not_inpl(mpz_t *dest, const mpz_t *z) {
    mpz_dig_t one_dig[2];
    mpz_t one;
    mpz_init_fixed_from_int(&one, one_dig, 2, 1);
    mpz_add_inpl(dest, z, &one);
    mpz_neg_inpl(dest, dest);
}

// ---- multiplication -----------------------------------------------------------------------

void mpz_mul_inpl(mpz_t *dest, const mpz_t *a, const mpz_t *b) {
    if (a->len == 0 || b->len == 0) {
        mpz_need_dig(dest, 0);
        dest->len = 0;
        dest->neg = 0;
        return;
    }
    // The product is built in dest, so operands that alias it are cloned first.
    mpz_t ca, cb;
    mpz_init_zero(&ca);
    mpz_init_zero(&cb);
    if (a == dest) {
        mpz_set(&ca, a);
        a = &ca;
        if (b == dest) {
            b = &ca;
        }
    } else if (b == dest) {
        mpz_set(&cb, b);
        b = &cb;
    }
    size_t alen = a->len, blen = b->len;
    mpz_need_dig(dest, alen + blen);
    mpz_dig_t *d = dest->dig;
    std::memset(d, 0, (alen + blen) * sizeof(mpz_dig_t));
    for (size_t j = 0; j < blen; j++) {
        mpz_dbl_dig_t bj = b->dig[j];
        mpz_dbl_dig_t carry = 0;
        if (bj != 0) {
            for (size_t i = 0; i < alen; i++) {
                // Cannot overflow 32 bits: 0xffff * 0xffff + 0xffff + 0xffff is exactly
                // 0xffffffff.
                carry += d[i + j] + a->dig[i] * bj;
                d[i + j] = (mpz_dig_t)carry;
                carry >>= MPZ_DIG_SIZE;
            }
        }
        d[j + alen] = (mpz_dig_t)carry;
        if (mpz_background_hook != nullptr) {
            mpz_background_hook();
        }
    }
    dest->len = mag_trim(d, alen + blen);
    dest->neg = a->neg != b->neg;
    mpz_deinit(&ca);
    mpz_deinit(&cb);
}

// ---- division -----------------------------------------------------------------------------

// Long division of magnitudes in base 2^16, num > den and den->len >= 2. Writes the quotient
// magnitude into q and the remainder magnitude into r (both heap temporaries).
static void mag_divmod_long(mpz_t *q, mpz_t *r, const mpz_t *num, const mpz_t *den) {
    size_t nl = num->len, dl = den->len;
    // Normalise so that the top divisor digit has its high bit set: the two-digit estimate
    // is then at most two above the true quotient digit.
    unsigned int s = MPZ_DIG_SIZE - dig_bit_length(den->dig[dl - 1]);
    mpz_dig_t *u = dig_renew(nullptr, 0, nl + 1);
    mpz_dig_t *v = dig_renew(nullptr, 0, dl);
    mpz_dbl_dig_t carry = 0;
    for (size_t i = 0; i < nl; i++) {
        carry |= (mpz_dbl_dig_t)num->dig[i] << s;
        u[i] = (mpz_dig_t)carry;
        carry >>= MPZ_DIG_SIZE;
    }
    // The extra digit of u takes the bits shifted out at the top. v needs none, because s just
    // fills its top digit.
    u[nl] = (mpz_dig_t)carry;
    carry = 0;
    for (size_t i = 0; i < dl; i++) {
        carry |= (mpz_dbl_dig_t)den->dig[i] << s;
        v[i] = (mpz_dig_t)carry;
        carry >>= MPZ_DIG_SIZE;
    }
    mpz_dbl_dig_t vtop = v[dl - 1];

    size_t qlen = nl - dl + 1;
    mpz_need_dig(q, qlen);
    // Finds quotient digits from the top. For 2^32 / 0x10001, s is 15 and, low digit first, u is
    // 0, 0, 0x8000, 0 and v is 0x8000, 0x8000. At j = 1 the estimate 1 is too big and is corrected
    // to 0. At j = 0 the estimate 0x10000 is capped to 0xffff, which is right, and the 0x8000 left
    // in u[0] shifts back to the remainder 1.
    for (size_t j = qlen; j-- > 0;) {
        mpz_dbl_dig_t top2 = ((mpz_dbl_dig_t)u[j + dl] << MPZ_DIG_SIZE) | u[j + dl - 1];
        mpz_dbl_dig_t qhat = top2 / vtop;
        // A quotient digit has to fit 16 bits, and the cap also keeps qhat * v[i] + mcarry within
        // 32 bits.
        if (qhat > MPZ_DIG_MASK) {
            qhat = MPZ_DIG_MASK;
        }
        // u[j .. j+dl] -= qhat * v
        mpz_dbl_dig_t mcarry = 0;
        mpz_dbl_dig_signed_t borrow = 0;
        for (size_t i = 0; i < dl; i++) {
            mpz_dbl_dig_t p = qhat * v[i] + mcarry;
            mcarry = p >> MPZ_DIG_SIZE;
            borrow += (mpz_dbl_dig_signed_t)u[j + i] - (mpz_dbl_dig_signed_t)(p & MPZ_DIG_MASK);
            u[j + i] = (mpz_dig_t)borrow;
            borrow >>= MPZ_DIG_SIZE;
        }
        mpz_dbl_dig_signed_t top =
            (mpz_dbl_dig_signed_t)u[j + dl] - (mpz_dbl_dig_signed_t)mcarry + borrow;
        // While the partial remainder is negative the estimate was too big: add v back.
        while (top < 0) {
            // Each step back adds v once and lowers the digit by one; the carry out of the low
            // digits is what lifts top back to 0.
            qhat--;
            mpz_dbl_dig_t c = 0;
            for (size_t i = 0; i < dl; i++) {
                c += (mpz_dbl_dig_t)u[j + i] + v[i];
                u[j + i] = (mpz_dig_t)c;
                c >>= MPZ_DIG_SIZE;
            }
            top += (mpz_dbl_dig_signed_t)c;
        }
        u[j + dl] = (mpz_dig_t)top;
        q->dig[j] = (mpz_dig_t)qhat;
    }
    q->len = mag_trim(q->dig, qlen);

    // Shift the remainder back.
    mpz_need_dig(r, dl);
    // The remainder sits in the low digits of u, still scaled by 2^s. u[i + 1] supplies the bits
    // that move down; for the last i that is u[dl], within the nl + 1 digits of u.
    for (size_t i = 0; i < dl; i++) {
        mpz_dbl_dig_t w = u[i] | ((mpz_dbl_dig_t)u[i + 1] << MPZ_DIG_SIZE);
        r->dig[i] = (mpz_dig_t)(w >> s);
    }
    r->len = mag_trim(r->dig, dl);
    dig_free(u, nl + 1);
    dig_free(v, dl);
}

// Divides the magnitudes into temporaries, then settles the signs. quo or rem may be null when not
// wanted, and either may alias lhs or rhs because they are written last. rhs must be non-zero,
// which callers have to ensure.
void mpz_divmod_inpl(mpz_t *quo, mpz_t *rem, const mpz_t *lhs, const mpz_t *rhs) {
    mpz_t q, r;
    mpz_init_zero(&q);
    mpz_init_zero(&r);
    int c = mag_cmp(lhs->dig, lhs->len, rhs->dig, rhs->len);
    if (c < 0) {
        mpz_abs_inpl(&r, lhs);
    } else if (c == 0) {
        mpz_set_from_int(&q, 1);
    } else if (rhs->len == 1) {
        mpz_abs_inpl(&q, lhs);
        mpz_dig_t rd = mag_div_digit(q.dig, q.len, rhs->dig[0]);
        q.len = mag_trim(q.dig, q.len);
        mpz_set_from_int(&r, rd);
    } else {
        mag_divmod_long(&q, &r, lhs, rhs);
    }
    bool signs_differ = lhs->neg != rhs->neg;
    // Floor semantics: a non-zero remainder of operands with different signs moves the
    // quotient down by one and takes the divisor's sign.
    if (signs_differ && r.len != 0) {
        mpz_dig_t one_dig[2];
        mpz_t one;
        mpz_init_fixed_from_int(&one, one_dig, 2, 1);
        // -7 by 2 arrives as q = 3, r = 1. Here q becomes 4 and r becomes 2 - 1 = 1, and the signs
        // set below give -4 and 1, so that -4 * 2 + 1 = -7.
        mpz_add_inpl(&q, &q, &one);
        mpz_t absd;
        mpz_init_zero(&absd);
        mpz_abs_inpl(&absd, rhs);
        mpz_sub_inpl(&r, &absd, &r);
        mpz_deinit(&absd);
        r.neg = r.len != 0 && rhs->neg;
    } else {
        r.neg = r.len != 0 && lhs->neg;
    }
    q.neg = q.len != 0 && signs_differ;
    if (quo != nullptr) {
        mpz_set(quo, &q);
    }
    if (rem != nullptr) {
        mpz_set(rem, &r);
    }
    mpz_deinit(&q);
    mpz_deinit(&r);
}

// ---- shifts -------------------------------------------------------------------------------

void mpz_shl_inpl(mpz_t *dest, const mpz_t *z, size_t n) {
    size_t len = z->len;
    if (len == 0) {
        mpz_need_dig(dest, 0);
        dest->len = 0;
        dest->neg = 0;
        return;
    }
    // Splits n into whole digits and 0 to 15 remaining bits. 0x8001 shifted by 17 has whole = 1
    // and bits = 1; the digits become 0, 2, 1, low first, which is 0x100020000.
    size_t whole = n / MPZ_DIG_SIZE;
    unsigned int bits = n % MPZ_DIG_SIZE;
    bool neg = z->neg;
    mpz_need_dig(dest, len + whole + 1);
    // Taken only after the growth above, which can move z's digits when dest is z.
    const mpz_dig_t *src = z->dig;
    mpz_dig_t *dst = dest->dig;
    // From the top down, so dest may alias z.
    dst[len + whole] = (mpz_dig_t)(((mpz_dbl_dig_t)src[len - 1] << bits) >> MPZ_DIG_SIZE);
    for (size_t i = len - 1; i > 0; i--) {
        mpz_dbl_dig_t w = ((mpz_dbl_dig_t)src[i] << MPZ_DIG_SIZE) | src[i - 1];
        dst[i + whole] = (mpz_dig_t)((w << bits) >> MPZ_DIG_SIZE);
    }
    dst[whole] = (mpz_dig_t)((mpz_dbl_dig_t)src[0] << bits);
    // Cleared last, because with dest aliasing z these positions held source digits that the steps
    // above still had to read.
    for (size_t i = 0; i < whole; i++) {
        dst[i] = 0;
    }
    dest->len = mag_trim(dst, len + whole + 1);
    dest->neg = neg;
}

void mpz_shr_inpl(mpz_t *dest, const mpz_t *z, size_t n) {
    size_t len = z->len;
    bool neg = z->neg;
    size_t whole = n / MPZ_DIG_SIZE;
    unsigned int bits = n % MPZ_DIG_SIZE;
    if (whole >= len) {
        // Everything is shifted out: 0, or -1 for a negative value.
        mpz_need_dig(dest, 1);
        dest->len = neg ? 1 : 0;
        dest->dig[0] = 1;
        dest->neg = neg;
        return;
    }
    bool lost = false;
    // Dropped bits matter only for negative values. They must be examined before the loop below,
    // which overwrites them when dest is z.
    if (neg) {
        for (size_t i = 0; i < whole && !lost; i++) {
            lost = z->dig[i] != 0;
        }
        lost = lost || (z->dig[whole] & ((1u << bits) - 1)) != 0;
    }
    size_t rlen = len - whole;
    // One digit more than the result, for a carry out of the rounding step.
    mpz_need_dig(dest, rlen + 1);
    const mpz_dig_t *src = z->dig;
    mpz_dig_t *dst = dest->dig;
    // Ascending, reading ahead of the write position, so dest may alias z.
    for (size_t i = 0; i < rlen; i++) {
        mpz_dbl_dig_t w = src[i + whole];
        if (i + whole + 1 < len) {
            w |= (mpz_dbl_dig_t)src[i + whole + 1] << MPZ_DIG_SIZE;
        }
        dst[i] = (mpz_dig_t)(w >> bits);
    }
    rlen = mag_trim(dst, rlen);
    if (lost) {
        // Round toward negative infinity: one more in magnitude.
        if (rlen == 0) {
            dst[0] = 1;
            rlen = 1;
        } else {
            // -5 shifted by 1 keeps magnitude 2, has lost a bit and becomes -3, while -4 loses
            // nothing and gives -2. -1 trims to 0 and takes the branch above, staying -1.
            mpz_dig_t one = 1;
            rlen = mag_add(dst, dst, rlen, &one, 1);
        }
    }
    dest->len = rlen;
    dest->neg = neg && rlen != 0;
}

// ---- bitwise ------------------------------------------------------------------------------

enum bitwise_op_t { BIT_AND, BIT_OR, BIT_XOR };

// Each operand is read as its infinite two's complement (a negative magnitude m as ~m + 1,
// produced digit by digit with its own carry); the result is turned back the same way.
static void bitwise(mpz_t *dest, const mpz_t *a, const mpz_t *b, bitwise_op_t op) {
    bool aneg = a->neg, bneg = b->neg;
    // The sign is op applied to the endless sign bits of both operands, so -1 ^ -1 is
    // non-negative.
    bool rneg = op == BIT_AND ? (aneg && bneg) : op == BIT_OR ? (aneg || bneg) : (aneg != bneg);
    size_t alen = a->len, blen = b->len;
    // One digit beyond the longer operand, since a negative result can need it: -65535 & -2 is
    // -65536, whose magnitude 0x10000 takes two digits though both operands have one.
    size_t n = (alen > blen ? alen : blen) + 1;
    mpz_need_dig(dest, n);
    mpz_dbl_dig_t ca = aneg, cb = bneg, cr = rneg;
    for (size_t i = 0; i < n; i++) {
        mpz_dbl_dig_t da = i < alen ? a->dig[i] : 0;
        mpz_dbl_dig_t db = i < blen ? b->dig[i] : 0;
        if (aneg) {
            // Adds the 1 of ~m + 1 at the lowest digit; it travels on only while the digits so far
            // are 0. da can reach 0x10000 here, and the mask on r removes that bit.
            da = (~da & MPZ_DIG_MASK) + ca;
            ca = da >> MPZ_DIG_SIZE;
        }
        if (bneg) {
            db = (~db & MPZ_DIG_MASK) + cb;
            cb = db >> MPZ_DIG_SIZE;
        }
        mpz_dbl_dig_t r = op == BIT_AND ? (da & db) : op == BIT_OR ? (da | db) : (da ^ db);
        r &= MPZ_DIG_MASK;
        if (rneg) {
            r = (~r & MPZ_DIG_MASK) + cr;
            cr = r >> MPZ_DIG_SIZE;
        }
        dest->dig[i] = (mpz_dig_t)r;
    }
    dest->len = mag_trim(dest->dig, n);
    dest->neg = rneg && dest->len != 0;
}

void mpz_and_inpl(mpz_t *dest, const mpz_t *a, const mpz_t *b) {
    bitwise(dest, a, b, BIT_AND);
}

void mpz_or_inpl(mpz_t *dest, const mpz_t *a, const mpz_t *b) {
    bitwise(dest, a, b, BIT_OR);
}

void mpz_xor_inpl(mpz_t *dest, const mpz_t *a, const mpz_t *b) {
    bitwise(dest, a, b, BIT_XOR);
}

// ---- powers -------------------------------------------------------------------------------

// Square-and-multiply from the lowest exponent bit on clones of the operands; with mod, every
// product is reduced.
static void pow_common(mpz_t *dest, const mpz_t *base, const mpz_t *exp, const mpz_t *mod) {
    mpz_t x, n, acc;
    mpz_init_zero(&x);
    mpz_init_zero(&n);
    mpz_init_from_int(&acc, 1);
    mpz_set(&x, base);
    // Only the size of exp counts here: an exponent of -2 acts like 2.
    mpz_abs_inpl(&n, exp);
    if (mod != nullptr) {
        mpz_divmod_inpl(nullptr, &x, &x, mod);
        // The starting 1 is reduced as well, so a modulus of 1 yields 0 even for exponent 0.
        mpz_divmod_inpl(nullptr, &acc, &acc, mod);
    }
    // Each pass uses up one exponent bit. For 3^5, acc takes 3 from bit 0, x is squared to 9 and
    // then 81, and bit 2 makes acc 3 * 81 = 243.
    while (n.len != 0) {
        if (mpz_is_odd(&n)) {
            mpz_mul_inpl(&acc, &acc, &x);
            if (mod != nullptr) {
                mpz_divmod_inpl(nullptr, &acc, &acc, mod);
            }
        }
        mpz_shr_inpl(&n, &n, 1);
        // Skips the final squaring, whose result would go unused.
        if (n.len == 0) {
            break;
        }
        mpz_mul_inpl(&x, &x, &x);
        if (mod != nullptr) {
            mpz_divmod_inpl(nullptr, &x, &x, mod);
        }
    }
    // Written last, so dest may be the same record as base, exp or mod.
    mpz_set(dest, &acc);
    mpz_deinit(&x);
    mpz_deinit(&n);
    mpz_deinit(&acc);
}

void mpz_pow_inpl(mpz_t *dest, const mpz_t *base, const mpz_t *exp) {
    pow_common(dest, base, exp, nullptr);
}

void mpz_pow3_inpl(mpz_t *dest, const mpz_t *base, const mpz_t *exp, const mpz_t *mod) {
    pow_common(dest, base, exp, mod);
}

// ---- conversions --------------------------------------------------------------------------

ov_int_t mpz_hash(const mpz_t *z) {
    // Folds the digits into one word modulo 2^32, so only the two lowest digits count. A value
    // that fits the word hashes to itself: -5 gives -5.
    ov_uint_t h = 0;
    for (size_t i = z->len; i-- > 0;) {
        h = (h << MPZ_DIG_SIZE) + z->dig[i];
    }
    if (z->neg) {
        h = 0 - h;
    }
    return (ov_int_t)h;
}

// Tests the magnitude, not the signed value: the digits 0x7fff, 0xffff from the top give
// 2147483647, while 0x8000 as the upper of two is refused for either sign. value is written only
// on success.
bool mpz_as_int_checked(const mpz_t *z, ov_int_t *value) {
    ov_uint_t val = 0;
    for (size_t i = z->len; i-- > 0;) {
        if ((val >> (31 - MPZ_DIG_SIZE)) != 0) {
            return false;  // shifting in another digit would reach 2^31
        }
        val = (val << MPZ_DIG_SIZE) | z->dig[i];
    }
    *value = z->neg ? -(ov_int_t)val : (ov_int_t)val;
    return true;
}

bool mpz_as_uint_checked(const mpz_t *z, ov_uint_t *value) {
    if (z->neg) {
        return false;
    }
    ov_uint_t val = 0;
    for (size_t i = z->len; i-- > 0;) {
        if ((val >> (32 - MPZ_DIG_SIZE)) != 0) {
            return false;
        }
        val = (val << MPZ_DIG_SIZE) | z->dig[i];
    }
    *value = val;
    return true;
}

bool mpz_as_ll_checked(const mpz_t *z, int64_t *value) {
    uint64_t val = 0;
    for (size_t i = z->len; i-- > 0;) {
        // With a fourth digit to come, the three so far must stay below 2^47, which keeps the
        // magnitude under 2^63.
        if ((val >> (63 - MPZ_DIG_SIZE)) != 0) {
            return false;
        }
        val = (val << MPZ_DIG_SIZE) | z->dig[i];
    }
    *value = z->neg ? -(int64_t)val : (int64_t)val;
    return true;
}

float mpz_as_float(const mpz_t *z) {
    float f = 0.0f;
    for (size_t i = z->len; i-- > 0;) {
        // Accumulates from the top digit, rounding to float precision at each step. A magnitude
        // beyond the float range ends as infinity.
        f = f * 65536.0f + (float)z->dig[i];
    }
    return z->neg ? -f : f;
}

size_t mpz_bit_length(const mpz_t *z) {
    if (z->len == 0) {
        return 0;
    }
    // The top digit is non-zero after trimming, so the count is exact: 0x10000 has two digits,
    // giving 16 + 1 = 17.
    return (z->len - 1) * MPZ_DIG_SIZE + dig_bit_length(z->dig[z->len - 1]);
}

// Without overflow_check the two's complement is cut or sign-extended to len bytes. When overflow
// is reported, the low len bytes are already in buf.
mpz_bytes_result_t mpz_as_bytes(const mpz_t *z, bool big_endian, bool is_signed, size_t len,
    uint8_t *buf, bool overflow_check) {
    bool neg = z->neg;
    if (overflow_check && neg && !is_signed) {
        return MPZ_BYTES_NEGATIVE_UNSIGNED;
    }
    uint8_t ext = neg ? 0xff : 0x00;
    // Bytes of the two's complement, least significant first; past the magnitude only the
    // sign extension follows.
    size_t stream_len = z->len * 2;
    mpz_dbl_dig_t carry = 1;
    mpz_dbl_dig_t cur = 0;
    uint8_t last = 0;
    // Goes on past len so that bytes that do not fit are compared with the sign extension: 256 in
    // one byte leaves 0x01 over where 0x00 is expected, and overflows.
    for (size_t k = 0; k < len || k < stream_len; k++) {
        uint8_t byte;
        if (k >= stream_len) {
            byte = ext;
        } else {
            if (k % 2 == 0) {
                cur = z->dig[k / 2];
                if (neg) {
                    cur = (~cur & MPZ_DIG_MASK) + carry;
                    carry = cur >> MPZ_DIG_SIZE;
                }
            }
            byte = (uint8_t)(cur >> (8 * (k % 2)));
        }
        if (k < len) {
            buf[big_endian ? len - 1 - k : k] = byte;
            last = byte;
        } else if (overflow_check && byte != ext) {
            return MPZ_BYTES_OVERFLOW;
        }
    }
    if (overflow_check && z->len != 0) {
        // Needed for a value such as -1, whose bytes all equal the extension, so the loop alone
        // would accept it in no bytes at all.
        if (len == 0) {
            return MPZ_BYTES_OVERFLOW;
        }
        // For signed output the top bit written must carry the sign.
        if (is_signed && ((last & 0x80) != 0) != neg) {
            // 128 in one byte writes 0x80, which would read back as -128; -128 itself passes.
            return MPZ_BYTES_OVERFLOW;
        }
    }
    return MPZ_BYTES_OK;
}

// ---- text ---------------------------------------------------------------------------------

static const uint8_t log_base2_floor[] = {0, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3, 4};

size_t ov_int_format_size(size_t num_bits, unsigned int base, const char *prefix, char comma) {
    if (base < 2 || base > 16) {
        return 0;
    }
    // Dividing by the rounded-down log2 gives a generous digit count. 32 bits in base 10 give 32 /
    // 3 = 10 digits, 3 separators and the final 3, so 16, enough for -2,147,483,648 and its
    // terminator.
    size_t d = num_bits / log_base2_floor[base - 1];
    size_t size = d;
    if (comma != 0) {
        size += base == 10 ? (d + 1) / 3 : (d + 1) / 4;
    }
    if (prefix != nullptr) {
        size += std::strlen(prefix);
    }
    // Covers a digit lost when the division rounds down, the sign and the terminator.
    return size + 3;
}

static char digit_char(unsigned int v, char base_char) {
    return v < 10 ? (char)('0' + v) : (char)(base_char + (char)(v - 10));
}

// Text is built backwards (least significant digit first, then prefix and sign) and reversed
// at the end, so no length needs to be known up front.
struct rev_text_t {
    char *out;
    size_t pos;
    size_t count;  // digits so far, for grouping
    size_t group;
    char comma;
};

static void rev_put_digit(rev_text_t *t, char c) {
    // Placed just before the digit that starts a new group, so no separator ends up leading: 1234
    // in groups of three is stored as 4, 3, 2, separator, 1.
    if (t->comma != 0 && t->count != 0 && t->count % t->group == 0) {
        t->out[t->pos++] = t->comma;
    }
    t->out[t->pos++] = c;
    t->count++;
}

static size_t rev_finish(rev_text_t *t, const char *prefix, bool neg) {
    if (prefix != nullptr) {
        // Goes in last character first, so the reversal below restores it: f1, x0 and the minus
        // sign turn into -0x1f.
        for (size_t j = std::strlen(prefix); j-- > 0;) {
            t->out[t->pos++] = prefix[j];
        }
    }
    if (neg) {
        t->out[t->pos++] = '-';
    }
    for (size_t i = 0, j = t->pos; i + 1 < j; i++, j--) {
        char c = t->out[i];
        t->out[i] = t->out[j - 1];
        t->out[j - 1] = c;
    }
    t->out[t->pos] = 0;
    return t->pos;
}

size_t mpz_as_str_inpl(const mpz_t *z, unsigned int base, const char *prefix, char base_char,
    char comma, char *str) {
    // str must have room for the whole text and its terminator, since no size is passed in;
    // ov_int_format_size gives a bound to allocate by.
    rev_text_t t = {str, 0, 0, base == 10 ? 3u : 4u, comma};
    if (z->len == 0) {
        rev_put_digit(&t, '0');
        return rev_finish(&t, prefix, false);
    }
    // Divide a copy by the largest power of the base that fits a digit, emitting several
    // characters per pass.
    unsigned int chunk = base, per = 1;
    // Base 10 ends with chunk 10000 and per 4, base 16 with 4096 and 3.
    while ((mpz_dbl_dig_t)chunk * base <= MPZ_DIG_MASK) {
        chunk *= base;
        per++;
    }
    size_t len = z->len;
    mpz_dig_t *work = dig_renew(nullptr, 0, len);
    std::memcpy(work, z->dig, len * sizeof(mpz_dig_t));
    while (len > 0) {
        unsigned int r = mag_div_digit(work, len, (mpz_dig_t)chunk);
        len = mag_trim(work, len);
        // Full chunks below the top one keep their leading zeros.
        for (unsigned int k = 0; k < per && (len > 0 || r != 0); k++) {
            // For 120003 in base 10 the first pass has r = 3 with 12 left over and emits 3, 0, 0,
            // 0. The next has r = 12 with nothing left and stops after 2, 1.
            rev_put_digit(&t, digit_char(r % base, base_char));
            r /= base;
        }
    }
    // Takes z->len because len has counted down to 0, and the size must be the one allocated.
    dig_free(work, z->len);
    return rev_finish(&t, prefix, z->neg);
}

char *ov_int_format_word(ov_int_t val, unsigned int base, const char *prefix, char base_char,
    char comma, char *buf, size_t buf_size) {
    char text[96];
    rev_text_t t = {text, 0, 0, base == 10 ? 3u : 4u, comma};
    ov_uint_t mag = val < 0 ? 0 - (ov_uint_t)val : (ov_uint_t)val;
    // Tests at the end so that 0 still produces one digit.
    do {
        rev_put_digit(&t, digit_char(mag % base, base_char));
        mag /= base;
    } while (mag != 0);
    size_t len = rev_finish(&t, prefix, val < 0);
    // The text is placed at the end of buf, so callers must use the returned pointer: three
    // characters in a buffer of 8 start at buf + 4. If text and terminator do not fit, buf stays
    // untouched and the result is null.
    if (len + 1 > buf_size) {
        return nullptr;
    }
    char *start = buf + buf_size - 1 - len;
    std::memcpy(start, text, len + 1);
    return start;
}
