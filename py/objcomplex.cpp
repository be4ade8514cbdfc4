// The complex type: a heap record of two single-precision parts.
#include <cmath>

#include "py/formatfloat.h"
#include "py/objfloat.h"
#include "py/objint.h"
#include "py/print.h"
#include "py/runtime.h"

// Complex values are immutable records, so each arithmetic result is a new object. Operands of
// other numeric types are first reduced to a pair of floats by ov_obj_complex_get_maybe, which
// both the constructor and the operators go through. The arithmetic takes its left operand as two
// plain floats, so a caller whose left value is not a complex record can use it too. A null result
// means the operation or operand is not supported here, while division by zero and floor division
// raise.
ov_obj_t ov_obj_new_complex(float real, float imag) {
    ov_obj_complex_t *c = ov_obj_malloc(ov_obj_complex_t, &ov_type_complex);
    c->real = real;
    c->imag = imag;
    return OV_OBJ_FROM_PTR(c);
}

// Tries the exact complex type, then integers, then whatever converts to a float, and last asks
// the type's unary_op slot for a complex. Returns false without raising when none fits, which lets
// the operators report an unsupported operand.
bool ov_obj_complex_get_maybe(ov_obj_t o, float *real, float *imag) {
    if (ov_obj_is_exact_type(o, &ov_type_complex)) {
        const ov_obj_complex_t *c = (const ov_obj_complex_t *)OV_OBJ_TO_PTR(o);
        *real = c->real;
        *imag = c->imag;
        return true;
    }
    if (ov_obj_is_small_int(o) || ov_obj_is_exact_type(o, &ov_type_int)) {
        *real = ov_obj_int_as_float_impl(o);
        *imag = 0.0f;
        return true;
    }
    if (ov_obj_get_float_maybe(o, real)) {
        *imag = 0.0f;
        return true;
    }
    const ov_obj_type_t *t = ov_obj_get_type(o);
    if (OV_OBJ_TYPE_HAS_SLOT(t, unary_op)) {
        ov_obj_t r = OV_OBJ_TYPE_GET_SLOT(t, unary_op)(OV_UNARY_OP_COMPLEX_MAYBE, o);
        // The answer must be an exact complex, so the recursive call ends in the first branch and
        // cannot go deeper.
        if (r != OV_NULL_OBJ && ov_obj_is_exact_type(r, &ov_type_complex)) {
            return ov_obj_complex_get_maybe(r, real, imag);
        }
    }
    return false;
}

void ov_obj_complex_get(ov_obj_t o, float *real, float *imag) {
    if (!ov_obj_complex_get_maybe(o, real, imag)) {
        ov_raise_TypeError_varg(OV_ERROR_TEXT("can't convert %s to complex"), ov_obj_get_type_str(o));
    }
}

// Computes (a + bj) op rhs. The right operand is converted before op is looked at, so an
// unconvertible one gives null even for operations that would raise.
ov_obj_t ov_obj_complex_binary_op(ov_binary_op_t op, float a, float b, ov_obj_t rhs_in) {
    float c, d;
    if (!ov_obj_complex_get_maybe(rhs_in, &c, &d)) {
        return OV_NULL_OBJ;
    }
    // In-place operators are moved onto their plain counterparts, since a complex cannot change in
    // place: z += w builds a new object.
    if (op >= OV_BINARY_OP_INPLACE_OR && op <= OV_BINARY_OP_INPLACE_POWER) {
        op = (ov_binary_op_t)(op + OV_BINARY_OP_INPLACE_DISTANCE);
    }
    switch (op) {
        case OV_BINARY_OP_EQUAL:
            // A NaN in either part makes the values unequal, even when a complex is compared with
            // itself.
            return ov_obj_new_bool(a == c && b == d);
        case OV_BINARY_OP_ADD:
            return ov_obj_new_complex(a + c, b + d);
        case OV_BINARY_OP_SUBTRACT:
            return ov_obj_new_complex(a - c, b - d);
        case OV_BINARY_OP_MULTIPLY:
            return ov_obj_new_complex(a * c - b * d, a * d + b * c);
        case OV_BINARY_OP_TRUE_DIVIDE: {
            if (c == 0.0f && d == 0.0f) {
                ov_raise_msg(&ov_type_ZeroDivisionError, OV_ERROR_TEXT("complex divide by zero"));
            }
            // A purely real or purely imaginary divisor is handled without squaring it, which
            // avoids needless overflow and rounding.
            if (d == 0.0f) {
                return ov_obj_new_complex(a / c, b / c);
            }
            if (c == 0.0f) {
                // Dividing by dj turns the parts round: (1+2j) / 2j gives 2/2 = 1 and -1/2 = -0.5,
                // so 1-0.5j.
                return ov_obj_new_complex(b / d, -a / d);
            }
            // Multiplies by the conjugate of the divisor: for (1+2j) / (3+4j), den is 25 and the
            // parts are 11/25 = 0.44 and 2/25 = 0.08.
            float den = c * c + d * d;
            return ov_obj_new_complex((a * c + b * d) / den, (b * c - a * d) / den);
        }
        case OV_BINARY_OP_FLOOR_DIVIDE:
            ov_raise_TypeError(OV_ERROR_TEXT("can't truncate-divide a complex number"));
        case OV_BINARY_OP_POWER: {
            // Zero has no logarithm, so it is settled before the polar form: 0 to the power 0 is
            // 1, to a positive real power 0, and a negative or complex exponent raises.
            if (a == 0.0f && b == 0.0f) {
                if (d == 0.0f && c >= 0.0f) {
                    return ov_obj_new_complex(c == 0.0f ? 1.0f : 0.0f, 0.0f);
                }
                ov_raise_msg(&ov_type_ZeroDivisionError, OV_ERROR_TEXT("0.0 to a complex power"));
            }
            // Polar form: the base is exp(ln + j*theta), and multiplying that exponent by c + dj
            // gives the new magnitude and angle. For 1j ** 2, ln is 0 and theta pi/2, so mag is 1
            // and angle pi, which is -1 up to rounding.
            float ln = std::log(std::sqrt(a * a + b * b));
            float theta = std::atan2(b, a);
            float mag = std::exp(c * ln - d * theta);
            float angle = c * theta + d * ln;
            return ov_obj_new_complex(mag * std::cos(angle), mag * std::sin(angle));
        }
        default:
            return OV_NULL_OBJ;
    }
}

static ov_obj_t complex_binary_op(ov_binary_op_t op, ov_obj_t lhs, ov_obj_t rhs) {
    const ov_obj_complex_t *c = (const ov_obj_complex_t *)OV_OBJ_TO_PTR(lhs);
    return ov_obj_complex_binary_op(op, c->real, c->imag, rhs);
}

static ov_obj_t complex_unary_op(ov_unary_op_t op, ov_obj_t o) {
    const ov_obj_complex_t *c = (const ov_obj_complex_t *)OV_OBJ_TO_PTR(o);
    switch (op) {
        case OV_UNARY_OP_BOOL:
            return ov_obj_new_bool(c->real != 0.0f || c->imag != 0.0f);
        case OV_UNARY_OP_HASH: {
            // Truncation through the int conversion, so NaN and huge parts stay defined.
            ov_int_t r = std::isfinite(c->real) && std::fabs(c->real) < 2147483648.0f ? (ov_int_t)c->real : 0;
            // Casting a float outside the integer's range is undefined in C++, hence the bound
            // before the cast; such parts count as 0. 3.7+4.2j hashes as 4 ^ 3 = 7.
            ov_int_t i = std::isfinite(c->imag) && std::fabs(c->imag) < 2147483648.0f ? (ov_int_t)c->imag : 0;
            return ov_obj_new_small_int(i ^ r);
        }
        case OV_UNARY_OP_POSITIVE:
        case OV_UNARY_OP_COMPLEX_MAYBE:
            // The object is its own complex form and is immutable, so it is returned without a
            // copy.
            return o;
        case OV_UNARY_OP_NEGATIVE:
            return ov_obj_new_complex(-c->real, -c->imag);
        case OV_UNARY_OP_ABS:
            return ov_obj_new_float(std::hypot(c->real, c->imag));
        default:
            return OV_NULL_OBJ;
    }
}

static void complex_print(const ov_print_t *print, ov_obj_t o, ov_print_kind_t kind) {
    (void)kind;
    const ov_obj_complex_t *c = (const ov_obj_complex_t *)OV_OBJ_TO_PTR(o);
    char buf[32];
    // A zero real part, negative zero included, is left out together with the parentheses: 2j, but
    // (1+2j).
    if (c->real == 0.0f) {
        ov_format_float(c->imag, buf, sizeof(buf), 'g', 99, 0);
        ov_printf(print, "%sj", buf);
    } else {
        ov_format_float(c->real, buf, sizeof(buf), 'g', 99, 0);
        ov_printf(print, "(%s", buf);
        // The '+' puts a sign on the imaginary part even when it is positive; the text has no
        // other separator between the parts.
        ov_format_float(c->imag, buf, sizeof(buf), 'g', 99, '+');
        ov_printf(print, "%sj)", buf);
    }
}

static void complex_attr(ov_obj_t self, qstr attr, ov_obj_t *dest) {
    if (dest[0] != OV_NULL_OBJ) {
        return;  // read-only
    }
    const ov_obj_complex_t *c = (const ov_obj_complex_t *)OV_OBJ_TO_PTR(self);
    // Each load makes a new float object; an unknown name leaves dest as it was.
    if (attr == OV_QSTR_real) {
        dest[0] = ov_obj_new_float(c->real);
    } else if (attr == OV_QSTR_imag) {
        dest[0] = ov_obj_new_float(c->imag);
    }
}

// The bytes of a str; false for anything else.
static bool str_text(ov_obj_t o, const char **str, size_t *len) {
    // A str is either an interned qstr or a heap record, and both forms must be recognised. The
    // text stays owned by the string.
    if (ov_obj_is_qstr(o)) {
        *str = (const char *)qstr_data(ov_obj_qstr_value(o), len);
        return true;
    }
    if (ov_obj_is_exact_type(o, &ov_type_str)) {
        const ov_obj_str_t *s = (const ov_obj_str_t *)o;
        *str = (const char *)s->data;
        *len = s->len;
        return true;
    }
    return false;
}

ov_obj_t ov_obj_complex_make_new(const ov_obj_type_t *type, size_t n_args, size_t n_kw,
    const ov_obj_t *args) {
    (void)type;
    if (n_kw != 0) {
        ov_raise_TypeError(OV_ERROR_TEXT("function doesn't take keyword arguments"));
    }
    // No argument gives 0j, one is converted or parsed, and two are combined. Text is parsed only
    // when it is the sole argument.
    if (n_args > 2) {
        ov_raise_TypeError_varg(OV_ERROR_TEXT("function expected at most %d arguments, got %d"), 2,
                                (int)n_args);
    }
    if (n_args == 0) {
        return ov_obj_new_complex(0.0f, 0.0f);
    }
    const char *str;
    size_t len;
    if (n_args == 1) {
        if (str_text(args[0], &str, &len)) {
            return ov_parse_num_decimal(str, len, true, true, nullptr);
        }
        if (ov_obj_is_exact_type(args[0], &ov_type_complex)) {
            return args[0];
        }
        float r, i;
        ov_obj_complex_get(args[0], &r, &i);
        return ov_obj_new_complex(r, i);
    }
    // complex(a, b) = a + b*j: a complex b turns its imaginary part into a real one.
    float ar, ai, br, bi;
    // complex(1+2j, 3+4j) has real part 1 - 4 = -3 and imaginary part 2 + 3 = 5.
    ov_obj_complex_get(args[0], &ar, &ai);
    ov_obj_complex_get(args[1], &br, &bi);
    return ov_obj_new_complex(ar - bi, ai + br);
}

const ov_obj_type_t ov_type_complex = {
    .base = {&ov_type_type},
    .flags = OV_TF_EQ_ANY_TYPE,
    .name = OV_QSTR_complex,
    .slot_index_make_new = 1,
    .slot_index_print = 2,
    .slot_index_unary_op = 3,
    .slot_index_binary_op = 4,
    .slot_index_attr = 5,
    .slots = {{.make_new = ov_obj_complex_make_new},
              {.print = complex_print},
              {.unary_op = complex_unary_op},
              {.binary_op = complex_binary_op},
              {.attr = complex_attr}},
};
