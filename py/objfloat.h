// Float and complex objects. Floats live in the object word (py/float32.h has the encoding),
// so float arithmetic never allocates; every result is re-encoded, dropping the two lowest
// mantissa bits. Complex numbers are heap records of two single-precision parts.
#pragma once
#include "py/obj.h"

struct ov_lexer_t;

struct ov_obj_complex_t {
    ov_obj_base_t base;
    float real;
    float imag;
};
extern const ov_obj_type_t ov_type_complex;

// lhs_val is the left operand's value; rhs_in any object. Null when rhs is not a number.
ov_obj_t ov_obj_float_binary_op(ov_binary_op_t op, float lhs_val, ov_obj_t rhs_in);
// Floor division and modulo in place (*y != 0).
void ov_obj_float_divmod(float *x, float *y);
// float(), float(x).
ov_obj_t ov_obj_float_make_new(const ov_obj_type_t *type, size_t n_args, size_t n_kw,
    const ov_obj_t *args);

ov_obj_t ov_obj_new_complex(float real, float imag);
// Parts of a complex, or of any number as (value, 0); TypeError otherwise.
void ov_obj_complex_get(ov_obj_t o, float *real, float *imag);
bool ov_obj_complex_get_maybe(ov_obj_t o, float *real, float *imag);
ov_obj_t ov_obj_complex_binary_op(ov_binary_op_t op, float lhs_real, float lhs_imag, ov_obj_t rhs_in);
// complex(), complex(x), complex(real, imag).
ov_obj_t ov_obj_complex_make_new(const ov_obj_type_t *type, size_t n_args, size_t n_kw,
    const ov_obj_t *args);

// Text of a number: float or complex from the decimal parser; ValueError
// "invalid syntax for number" for bad text.
ov_obj_t ov_parse_num_decimal(const char *str, size_t len, bool allow_imag, bool force_complex,
    ov_lexer_t *lex);
