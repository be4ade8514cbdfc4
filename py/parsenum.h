// Number text to values: the integer parser (bases 2..36, prefixes, '_' between digits) and the
// decimal parser for single-precision floats and complex numbers.
//
// These report failures instead of raising; the int, float and complex constructors and the
// lexer turn them into "invalid syntax for integer with base %d", "%q must be %d-%d" and
// "invalid syntax for number" (ValueError, or SyntaxError with a source location).
#pragma once
#include <cstddef>
#include "py/mpz.h"
#include "py/ovconfig.h"

// States of the decimal number core.
typedef enum {
    PARSE_DEC_IN_INTG = 0,
    PARSE_DEC_IN_FRAC = 1,
    PARSE_DEC_IN_EXP = 2,
} parse_dec_in_t;

// States of the complex parser (bit flags).
enum {
    REAL_IMAG_STATE_START = 0,
    REAL_IMAG_STATE_HAVE_REAL = 1,
    REAL_IMAG_STATE_HAVE_IMAG = 2,
};

// Reads a base prefix at str: "0x"/"0o"/"0b" (any case) select 16/8/2 when *base is 0 or
// already that base; with *base 0, "0" followed by another character selects the pseudo-base 1
// (only zeros are digits, so "0123" is rejected and "00" is 0), and no prefix means 10.
// Returns the number of characters consumed.
size_t ov_parse_num_base(const char *str, size_t len, int *base);

typedef enum {
    OV_PARSE_INT_OK,
    OV_PARSE_INT_BAD_BASE,  // base not 0 and not 2..36: "%q must be %d-%d" with 2 and 36
    OV_PARSE_INT_SYNTAX,    // "invalid syntax for integer with base %d" with err_base
} ov_parse_int_result_t;

typedef struct {
    bool is_big;     // the value is in *big (outside the small range), else in small
    ov_int_t small;
    int err_base;    // for OV_PARSE_INT_SYNTAX: the base in use, 0 for the pseudo-base 1
} ov_parsed_int_t;

// Parses the whole text: whitespace, sign, prefix, digits, whitespace. big must be an
// initialised mpz; it is written only when the value does not fit a small integer.
ov_parse_int_result_t ov_parse_int_text(const char *str, size_t len, int base, mpz_t *big,
    ov_parsed_int_t *out);

// num * 10^dec_exp: exact scaling by 2^dec_exp, then 5^dec_exp by powf, except that for
// -10 <= dec_exp <= -1 it divides by 5^-dec_exp, which is exact.
float ov_decimal_exp(float num, int dec_exp);

// The decimal number core: digits, '.', exponent, '_' skipped. Returns the end of the number
// (str itself when there is no mantissa digit) or null for an exponent marker with no digits
// at the end of the text.
const char *ov_parse_float_internal(const char *str, size_t len, float *res);

typedef struct {
    float real;
    float imag;
    bool is_complex;
} ov_parsed_decimal_t;

// Whole-text float/complex parse: whitespace, sign, "inf"/"infinity"/"nan" in any case or a
// number, an optional j when allow_imag, whitespace. With force_complex a second signed part
// may follow a real one ("1+2j"). Returns false for invalid text.
bool ov_parse_decimal_text(const char *str, size_t len, bool allow_imag, bool force_complex,
    ov_parsed_decimal_t *out);
