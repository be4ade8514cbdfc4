// Arbitrary-precision integers: sign and magnitude, little-endian 16-bit digits.
//
// Every function writes a normalised result (no leading zero digits; zero is never negative).
// A destination is grown to exactly the digits its result may need (never fewer than 2) and
// never shrinks; a fixed-digit mpz (stack temporaries) is never grown, so it must be sized for
// its values from the start. Destinations may alias sources. Errors (division by zero,
// overflow) are the caller's to detect: these functions only compute and report.
#pragma once
#include <cstddef>
#include <cstdint>
#include "py/ovconfig.h"

typedef uint16_t mpz_dig_t;
typedef uint32_t mpz_dbl_dig_t;
typedef int32_t mpz_dbl_dig_signed_t;

#define MPZ_DIG_SIZE (16)
#define MPZ_DIG_MASK ((mpz_dig_t)0xffff)
// Digits needed for any machine word, and for any finite single-precision float.
#define MPZ_NUM_DIG_FOR_INT ((sizeof(ov_int_t) * 8 + MPZ_DIG_SIZE - 1) / MPZ_DIG_SIZE)
#define MPZ_NUM_DIG_FOR_LL ((64 + MPZ_DIG_SIZE - 1) / MPZ_DIG_SIZE)
#define MPZ_NUM_DIG_FOR_FLOAT ((128 + MPZ_DIG_SIZE - 1) / MPZ_DIG_SIZE)

typedef struct _mpz_t {
    size_t neg : 1;
    size_t fixed_dig : 1;
    size_t alloc : 30;
    size_t len;
    mpz_dig_t *dig;
} mpz_t;

// Called after every row of a long multiplication, so background work keeps running; the
// supervisor points it at its background-callback runner. Null means nothing to run.
extern void (*mpz_background_hook)(void);

void mpz_init_zero(mpz_t *z);
void mpz_init_from_int(mpz_t *z, ov_int_t val);
// A stack temporary over the caller's digit buffer (alloc digits, at least enough for val).
void mpz_init_fixed_from_int(mpz_t *z, mpz_dig_t *dig, size_t alloc, ov_int_t val);
void mpz_deinit(mpz_t *z);

void mpz_set(mpz_t *dest, const mpz_t *src);
void mpz_set_from_int(mpz_t *z, ov_int_t val);
void mpz_set_from_ll(mpz_t *z, int64_t val);
void mpz_set_from_ull(mpz_t *z, uint64_t val);
// Truncates toward zero. Returns false (z left zero) for NaN and infinities.
bool mpz_set_from_float(mpz_t *z, float f);
// Digits of base 2..36 (letters in either case), '_' skipped; stops at the first character that
// is not a digit of the base. Returns the number of characters consumed.
size_t mpz_set_from_str(mpz_t *z, const char *str, size_t len, bool neg, unsigned int base);
// Unsigned magnitude from bytes in the given order.
void mpz_set_from_bytes(mpz_t *z, bool big_endian, size_t len, const uint8_t *buf);

static inline bool mpz_is_zero(const mpz_t *z) { return z->len == 0; }
static inline bool mpz_is_neg(const mpz_t *z) { return z->neg != 0; }
static inline bool mpz_is_odd(const mpz_t *z) { return z->len > 0 && (z->dig[0] & 1) != 0; }
// Sign first, then magnitude: <0, 0 or >0.
int mpz_cmp(const mpz_t *a, const mpz_t *b);

void mpz_abs_inpl(mpz_t *dest, const mpz_t *z);
void mpz_neg_inpl(mpz_t *dest, const mpz_t *z);
void mpz_not_inpl(mpz_t *dest, const mpz_t *z);  // -z - 1
void mpz_shl_inpl(mpz_t *dest, const mpz_t *z, size_t n);
void mpz_shr_inpl(mpz_t *dest, const mpz_t *z, size_t n);  // rounds toward -infinity
void mpz_add_inpl(mpz_t *dest, const mpz_t *a, const mpz_t *b);
void mpz_sub_inpl(mpz_t *dest, const mpz_t *a, const mpz_t *b);
void mpz_mul_inpl(mpz_t *dest, const mpz_t *a, const mpz_t *b);
// exp must be non-negative.
void mpz_pow_inpl(mpz_t *dest, const mpz_t *base, const mpz_t *exp);
// (base ** exp) % mod with the floor-modulo sign of mod; exp >= 0 and mod != 0.
void mpz_pow3_inpl(mpz_t *dest, const mpz_t *base, const mpz_t *exp, const mpz_t *mod);
// Two's-complement semantics on values of unbounded width.
void mpz_and_inpl(mpz_t *dest, const mpz_t *a, const mpz_t *b);
void mpz_or_inpl(mpz_t *dest, const mpz_t *a, const mpz_t *b);
void mpz_xor_inpl(mpz_t *dest, const mpz_t *a, const mpz_t *b);
// Floor division: the remainder has the divisor's sign. rhs must be non-zero; quo or rem may
// be null when not wanted.
void mpz_divmod_inpl(mpz_t *quo, mpz_t *rem, const mpz_t *lhs, const mpz_t *rhs);

// Low 32 bits of the digits accumulated from the most significant, negated when negative.
// This is both the hash word and the truncated machine-word value.
ov_int_t mpz_hash(const mpz_t *z);
// Fails unless the magnitude is below 2^31.
bool mpz_as_int_checked(const mpz_t *z, ov_int_t *value);
bool mpz_as_uint_checked(const mpz_t *z, ov_uint_t *value);  // non-negative, below 2^32
bool mpz_as_ll_checked(const mpz_t *z, int64_t *value);      // magnitude below 2^63
float mpz_as_float(const mpz_t *z);
size_t mpz_bit_length(const mpz_t *z);  // of the magnitude; 0 for zero

typedef enum {
    MPZ_BYTES_OK,
    MPZ_BYTES_NEGATIVE_UNSIGNED,  // "can't convert negative int to unsigned"
    MPZ_BYTES_OVERFLOW,           // "value would overflow a %d byte buffer"
} mpz_bytes_result_t;
// Writes len bytes, two's complement for negatives, sign-extended. With overflow_check the
// value must fit; without it the low bytes are written.
mpz_bytes_result_t mpz_as_bytes(const mpz_t *z, bool big_endian, bool is_signed, size_t len,
    uint8_t *buf, bool overflow_check);

// Characters ov_int_format_size() allows for a value of num_bits bits (bases 2..16).
size_t ov_int_format_size(size_t num_bits, unsigned int base, const char *prefix, char comma);
// Writes the text of z (base 2..16; digits above 9 from base_char, 'a' or 'A'; prefix after
// the sign; comma, if non-zero, every 3 digits in base 10 and 4 in others) and a terminating
// NUL into str, which must hold ov_int_format_size(mpz_bit_length(z), ...) bytes. Returns
// the length without the NUL.
size_t mpz_as_str_inpl(const mpz_t *z, unsigned int base, const char *prefix, char base_char,
    char comma, char *str);
// The same layout for a machine word, written at the end of buf[0..buf_size); returns a
// pointer to the first character, the text ending at a NUL in the last byte.
char *ov_int_format_word(ov_int_t val, unsigned int base, const char *prefix, char base_char,
    char comma, char *buf, size_t buf_size);
