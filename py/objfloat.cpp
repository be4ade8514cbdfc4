// The float type. Values live in the word; every operation decodes, computes in single
// precision and re-encodes, so no float operation allocates.
#include "py/objfloat.h"

#include <cmath>

#include "py/float32.h"
#include "py/formatfloat.h"
#include "py/objint.h"
#include "py/parsenum.h"
#include "py/print.h"
#include "py/runtime.h"

// Implements the float type's operators, printing and construction. A binary operator enters
// through float_binary_op, which decodes the left word and passes a bare float to
// ov_obj_float_binary_op; that turns the right operand into a float, or hands the whole operation
// to the complex code when the result may not be real. A null result means the operand or operator
// is not supported here, while division by zero raises. Construction from text goes through
// ov_parse_num_decimal, which also builds complex numbers.
void ov_obj_float_divmod(float *x, float *y) {
    ov_float_divmod(x, y);
}

// The right operand's value: floats, ints, bools, objects answering __float__.
static bool rhs_float(ov_obj_t rhs, float *v) {
    if (ov_obj_is_float(rhs)) {
        *v = ov_obj_float_value(rhs);
        return true;
    }
    // Only small ints and exact ints are converted here. Other objects, int subclass instances
    // among them, go to ov_obj_get_float_maybe, whose false return becomes a null result in the
    // binary operator.
    if (ov_obj_is_small_int(rhs) || ov_obj_is_exact_type(rhs, &ov_type_int)) {
        *v = ov_obj_int_as_float_impl(rhs);
        return true;
    }
    return ov_obj_get_float_maybe(rhs, v);
}

ov_obj_t ov_obj_float_binary_op(ov_binary_op_t op, float a, ov_obj_t rhs_in) {
    // Tested before rhs_float, since a complex right operand needs complex arithmetic; the left
    // value joins it as (a, 0).
    if (ov_obj_is_exact_type(rhs_in, &ov_type_complex)) {
        return ov_obj_complex_binary_op(op, a, 0.0f, rhs_in);
    }
    float b;
    if (!rhs_float(rhs_in, &b)) {
        return OV_NULL_OBJ;
    }
    // Floats are immutable, so an in-place operator computes the same new value as its plain form.
    // Adding the fixed distance maps one onto the other, which requires both groups to keep the
    // same order in the enum.
    if (op >= OV_BINARY_OP_INPLACE_OR && op <= OV_BINARY_OP_INPLACE_POWER) {
        op = (ov_binary_op_t)(op + OV_BINARY_OP_INPLACE_DISTANCE);
    }
    switch (op) {
        case OV_BINARY_OP_LESS:
            return ov_obj_new_bool(a < b);
        case OV_BINARY_OP_MORE:
            return ov_obj_new_bool(a > b);
        case OV_BINARY_OP_EQUAL:
            return ov_obj_new_bool(a == b);
        case OV_BINARY_OP_LESS_EQUAL:
            return ov_obj_new_bool(a <= b);
        case OV_BINARY_OP_MORE_EQUAL:
            return ov_obj_new_bool(a >= b);
        case OV_BINARY_OP_ADD:
            return ov_obj_new_float(a + b);
        case OV_BINARY_OP_SUBTRACT:
            return ov_obj_new_float(a - b);
        case OV_BINARY_OP_MULTIPLY:
            return ov_obj_new_float(a * b);
        case OV_BINARY_OP_TRUE_DIVIDE:
            // The comparison also holds for -0.0. Without it C++ would quietly produce an infinity
            // or NaN.
            if (b == 0.0f) {
                ov_raise_ZeroDivisionError();
            }
            return ov_obj_new_float(a / b);
        case OV_BINARY_OP_MODULO:
            if (b == 0.0f) {
                ov_raise_ZeroDivisionError();
            }
            return ov_obj_new_float(ov_float_modulo(a, b));
        case OV_BINARY_OP_FLOOR_DIVIDE:
        case OV_BINARY_OP_DIVMOD: {
            if (b == 0.0f) {
                ov_raise_ZeroDivisionError();
            }
            // Both variables are overwritten: a becomes the floored quotient and b the remainder.
            // For a = -7 and b = 2 they end as -4 and 1, since -4 * 2 + 1 = -7.
            ov_float_divmod(&a, &b);
            if (op == OV_BINARY_OP_FLOOR_DIVIDE) {
                return ov_obj_new_float(a);
            }
            ov_obj_tuple_t *t = ov_obj_malloc_var(ov_obj_tuple_t, ov_obj_t, 2, &ov_type_tuple);
            t->len = 2;
            t->items[0] = ov_obj_new_float(a);
            t->items[1] = ov_obj_new_float(b);
            return OV_OBJ_FROM_PTR(t);
        }
        case OV_BINARY_OP_POWER:
            // Zero to the power of minus infinity is let through, and std::pow gives infinity for
            // it.
            if (a == 0.0f && b < 0.0f && std::isfinite(b)) {
                ov_raise_ZeroDivisionError();
            }
            // A negative base with a fractional exponent has no real result, so -8.0 ** 0.5 goes
            // to the complex code. Infinite exponents equal their own floor and stay real; NaN
            // differs from its floor and so needs the explicit exclusion.
            if (a < 0.0f && b != std::floor(b) && !std::isnan(b)) {
                return ov_obj_complex_binary_op(op, a, 0.0f, ov_obj_new_float(b));
            }
            return ov_obj_new_float(std::pow(a, b));
        default:
            return OV_NULL_OBJ;
    }
}

static ov_obj_t float_binary_op(ov_binary_op_t op, ov_obj_t lhs, ov_obj_t rhs) {
    return ov_obj_float_binary_op(op, ov_obj_float_value(lhs), rhs);
}

static ov_obj_t float_unary_op(ov_unary_op_t op, ov_obj_t o) {
    float v = ov_obj_float_value(o);
    switch (op) {
        case OV_UNARY_OP_BOOL:
            // NaN compares unequal to zero and is therefore true; -0.0 is false.
            return ov_obj_new_bool(v != 0.0f);
        case OV_UNARY_OP_HASH:
            return ov_obj_new_small_int(ov_float_hash(v));
        case OV_UNARY_OP_POSITIVE:
        case OV_UNARY_OP_FLOAT_MAYBE:
            return o;
        case OV_UNARY_OP_NEGATIVE:
            return ov_obj_new_float(-v);
        case OV_UNARY_OP_ABS:
            // The sign bit is tested instead of v < 0 so that -0.0 becomes 0.0.
            return std::signbit(v) ? ov_obj_new_float(-v) : o;
        default:
            return OV_NULL_OBJ;
    }
}

static void float_print(const ov_print_t *print, ov_obj_t o, ov_print_kind_t kind) {
    (void)kind;
    ov_print_float(print, ov_obj_float_value(o), 'g', OV_PRINTF_POINT_ZERO, ' ', 0, 99);
}

ov_obj_t ov_parse_num_decimal(const char *str, size_t len, bool allow_imag, bool force_complex,
    ov_lexer_t *lex) {
    ov_parsed_decimal_t out;
    if (!ov_parse_decimal_text(str, len, allow_imag, force_complex, &out)) {
        // lex serves only to choose the exception type: non-null reports a syntax error, null a
        // bad value.
        ov_raise_msg(lex != nullptr ? &ov_type_SyntaxError : &ov_type_ValueError,
                     OV_ERROR_TEXT("invalid syntax for number"));
    }
    if (out.is_complex) {
        return ov_obj_new_complex(out.real, out.imag);
    }
    return ov_obj_new_float(out.real);
}


ov_obj_t ov_obj_float_make_new(const ov_obj_type_t *type, size_t n_args, size_t n_kw,
    const ov_obj_t *args) {
    (void)type;
    if (n_kw != 0) {
        ov_raise_TypeError(OV_ERROR_TEXT("function doesn't take keyword arguments"));
    }
    if (n_args > 1) {
        ov_raise_TypeError_varg(OV_ERROR_TEXT("function expected at most %d arguments, got %d"), 1,
                                (int)n_args);
    }
    if (n_args == 0) {
        return ov_obj_new_float(0.0f);
    }
    ov_obj_t x = args[0];
    if (ov_obj_is_float(x)) {
        return x;
    }
    const char *str;
    size_t len;
    // Small ints skip the text probe and are converted below. Text is parsed with imaginary parts
    // disallowed, and the null lex makes malformed text raise ValueError.
    if (!ov_obj_is_small_int(x) && ov_obj_number_text(x, &str, &len)) {
        return ov_parse_num_decimal(str, len, false, false, nullptr);
    }
    return ov_obj_new_float(ov_obj_get_float(x));
}

// Slot indices count from 1, so index 1 means slots[0]; reordering the slots requires changing the
// indices too. Equality is flagged irreflexive because a NaN is unequal even to itself.
const ov_obj_type_t ov_type_float = {
    .base = {&ov_type_type},
    .flags = OV_TF_EQ_IRREFLEXIVE | OV_TF_EQ_ANY_TYPE | OV_TF_JSON,
    .name = OV_QSTR_float,
    .slot_index_make_new = 1,
    .slot_index_print = 2,
    .slot_index_unary_op = 3,
    .slot_index_binary_op = 4,
    .slots = {{.make_new = ov_obj_float_make_new},
              {.print = float_print},
              {.unary_op = float_unary_op},
              {.binary_op = float_binary_op}},
};
