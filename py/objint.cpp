// The int type: small ints in the word, big ints (ov_obj_int_t) over mpz_t with 16-bit digits.
// Small operands of a big operation become fixed two-digit temporaries on the machine stack,
// so mixed operations allocate only their result.
#include "py/objint.h"

#include <cstring>

#include "py/argcheck.h"
#include "py/float32.h"
#include "py/map.h"
#include "py/misc.h"
#include "py/objfloat.h"
#include "py/objfun.h"
#include "py/objstr.h"
#include "py/objtypefun.h"
#include "py/parsenum.h"
#include "py/runtime.h"
#include "py/runtime_ops.h"
#include "py/smallint.h"

// Sequence types of other files, recognised when they are linked in.
[[gnu::weak]] extern const ov_obj_type_t ov_type_list;
// An undefined weak symbol has a null address, so code using these two types must test the address
// before comparing against it.
[[gnu::weak]] extern const ov_obj_type_t ov_type_bytes;

// ---- records and normalisation --------------------------------------------------------------

ov_obj_int_t *ov_obj_int_new_mpz(void) {
    // The record starts as zero; callers fill the mpz and usually pass the record through
    // normalise before handing it out.
    ov_obj_int_t *o = ov_obj_malloc(ov_obj_int_t, &ov_type_int);
    mpz_init_zero(&o->mpz);
    return o;
}

// The match is exact, so a bool fails it. Small ints live in the word and have no record, so
// callers test for them separately.
static bool is_big(ov_const_obj_t o) {
    return ov_obj_is_exact_type(o, &ov_type_int);
}

// Casts without checking: the caller must already know that o is a big int record.
static const mpz_t *big_mpz(ov_const_obj_t o) {
    return &((const ov_obj_int_t *)o)->mpz;
}

// The small int for z if it fits, else null.
static ov_obj_t mpz_small_maybe(const mpz_t *z) {
    ov_int_t v;
    // Two limits apply: the value must fit a machine word and then the narrower small range. 2^30
    // passes the first test and fails the second, so it stays big.
    if (mpz_as_int_checked(z, &v) && ov_small_int_fits(v)) {
        return ov_obj_new_small_int(v);
    }
    return OV_NULL_OBJ;
}

// Returns the small int if res fits, else the record itself.
static ov_obj_t normalise(ov_obj_int_t *res) {
    ov_obj_t s = mpz_small_maybe(&res->mpz);
    return s != OV_NULL_OBJ ? s : OV_OBJ_FROM_PTR(res);
}

ov_obj_t ov_obj_int_from_mpz(const mpz_t *z) {
    ov_obj_t s = mpz_small_maybe(z);
    if (s != OV_NULL_OBJ) {
        return s;
    }
    // The digits are copied into a new record, so z may sit in a temporary buffer on the caller's
    // stack.
    ov_obj_int_t *o = ov_obj_int_new_mpz();
    mpz_set(&o->mpz, z);
    return OV_OBJ_FROM_PTR(o);
}

ov_obj_t ov_obj_new_int(ov_int_t value) {
    if (ov_small_int_fits(value)) {
        return ov_obj_new_small_int(value);
    }
    ov_obj_int_t *o = ov_obj_int_new_mpz();
    mpz_set_from_int(&o->mpz, value);
    return OV_OBJ_FROM_PTR(o);
}

ov_obj_t ov_obj_new_int_from_uint(ov_uint_t value) {
    // An unsigned value has no lower limit to check, and comparing before the cast keeps large
    // values from turning negative.
    if (value <= (ov_uint_t)OV_SMALL_INT_MAX) {
        return ov_obj_new_small_int((ov_int_t)value);
    }
    ov_obj_int_t *o = ov_obj_int_new_mpz();
    mpz_set_from_ull(&o->mpz, value);
    return OV_OBJ_FROM_PTR(o);
}

ov_obj_t ov_obj_new_int_from_ll(long long value) {
    if (ov_small_int_fits_ll(value)) {
        return ov_obj_new_small_int((ov_int_t)value);
    }
    ov_obj_int_t *o = ov_obj_int_new_mpz();
    mpz_set_from_ll(&o->mpz, value);
    return OV_OBJ_FROM_PTR(o);
}

ov_obj_t ov_obj_new_int_from_ull(unsigned long long value) {
    if (value <= (unsigned long long)OV_SMALL_INT_MAX) {
        return ov_obj_new_small_int((ov_int_t)value);
    }
    ov_obj_int_t *o = ov_obj_int_new_mpz();
    mpz_set_from_ull(&o->mpz, value);
    return OV_OBJ_FROM_PTR(o);
}

ov_obj_t ov_obj_new_int_from_float(float value) {
    ov_int_t small;
    mpz_dig_t dig[MPZ_NUM_DIG_FOR_FLOAT];
    mpz_t z;
    // The digits for a large float live in this stack buffer, so the big case must go through
    // ov_obj_int_from_mpz, which copies them.
    mpz_init_fixed_from_int(&z, dig, MPZ_NUM_DIG_FOR_FLOAT, 0);
    switch (ov_float_to_int(value, &small, &z)) {
        case OV_FLOAT_INT_SMALL:
            return ov_obj_new_small_int(small);
        case OV_FLOAT_INT_BIG:
            return ov_obj_int_from_mpz(&z);
        case OV_FLOAT_INT_NAN:
            // NaN is a ValueError while infinity is an OverflowError. Both helpers do not return,
            // so the cases need no break.
            ov_raise_ValueError_varg(OV_ERROR_TEXT("can't convert %s to int"), "NaN");
        case OV_FLOAT_INT_INF:
        default:
            ov_raise_msg_varg(&ov_type_OverflowError, OV_ERROR_TEXT("can't convert %s to int"), "inf");
    }
}

ov_obj_t ov_obj_new_int_from_str_len(const char **str, size_t len, bool neg, unsigned int base) {
    ov_obj_int_t *o = ov_obj_int_new_mpz();
    // used is the number of characters consumed, and *str is moved past them so that the caller
    // can continue after the digits.
    size_t used = mpz_set_from_str(&o->mpz, *str, len, neg, base);
    *str += used;
    return normalise(o);
}

ov_obj_t ov_obj_int_from_bytes_impl(bool big_endian, size_t len, const uint8_t *buf) {
    // Accumulate in a word while it cannot leave the small range; otherwise go big.
    ov_uint_t v = 0;
    size_t i;
    for (i = 0; i < len; i++) {
        // One more byte may be added only while v is at most 0x3fffff: (0x3fffff << 8) | 0xff is
        // 0x3fffffff, or 2^30 - 1, the largest small int. Leading zero bytes keep v at 0, so a
        // long buffer holding a small value stays on this path.
        if (v > 0x3fffff) {
            break;
        }
        // The most significant byte is taken first in both orders, so little-endian input is read
        // from its end.
        v = (v << 8) | buf[big_endian ? i : len - 1 - i];
    }
    // Reached with i == len when every byte was consumed, including for an empty buffer, which
    // gives 0.
    if (i == len) {
        return ov_obj_new_int_from_uint(v);
    }
    // The partial word is dropped and the whole buffer is converted again from its start.
    ov_obj_int_t *o = ov_obj_int_new_mpz();
    mpz_set_from_bytes(&o->mpz, big_endian, len, buf);
    return normalise(o);
}

// ---- conversion ------------------------------------------------------------------------------

[[noreturn]] static void raise_word_overflow(void) {
    ov_raise_msg(&ov_type_OverflowError, OV_ERROR_TEXT("overflow converting long int to machine word"));
}

ov_int_t ov_obj_int_get_checked(ov_const_obj_t o) {
    if (ov_obj_is_small_int(o)) {
        return ov_obj_small_int_value(o);
    }
    ov_int_t v;
    // A big record may still fit a word: 2^30 is beyond the small range but within 32 bits. Only
    // values outside the word raise OverflowError.
    if (!mpz_as_int_checked(big_mpz(o), &v)) {
        raise_word_overflow();
    }
    return v;
}

// Unlike ov_obj_int_get_checked, this never raises: a big value is reduced to a word by mpz_hash.
ov_int_t ov_obj_int_get_truncated(ov_const_obj_t o) {
    if (ov_obj_is_small_int(o)) {
        return ov_obj_small_int_value(o);
    }
    return mpz_hash(big_mpz(o));
}

float ov_obj_int_as_float_impl(ov_const_obj_t o) {
    if (ov_obj_is_small_int(o)) {
        return (float)ov_obj_small_int_value(o);
    }
    return mpz_as_float(big_mpz(o));
}

int ov_obj_int_sign(ov_const_obj_t o) {
    if (ov_obj_is_small_int(o)) {
        ov_int_t v = ov_obj_small_int_value(o);
        return v < 0 ? -1 : v > 0 ? 1 : 0;
    }
    const mpz_t *z = big_mpz(o);
    // Zero is tested first, so the result is 0 whatever sign the mpz carries.
    return mpz_is_zero(z) ? 0 : mpz_is_neg(z) ? -1 : 1;
}

[[noreturn]] static void raise_bytes_error(mpz_bytes_result_t r, size_t len) {
    if (r == MPZ_BYTES_NEGATIVE_UNSIGNED) {
        ov_raise_msg(&ov_type_OverflowError, OV_ERROR_TEXT("can't convert negative int to unsigned"));
    }
    ov_raise_msg_varg(&ov_type_OverflowError, OV_ERROR_TEXT("value would overflow a %d byte buffer"),
                      (int)len);
}

void ov_obj_int_to_bytes(ov_const_obj_t o, size_t len, uint8_t *buf, bool big_endian, bool is_signed,
    bool overflow_check) {
    if (ov_obj_is_small_int(o)) {
        ov_int_t v = ov_obj_small_int_value(o);
        if (overflow_check) {
            // The range is checked before any byte is written, so a failed small conversion leaves
            // buf untouched.
            mpz_bytes_result_t r = ov_small_int_buffer_overflow_check(v, len, is_signed);
            if (r != MPZ_BYTES_OK) {
                raise_bytes_error(r, len);
            }
        }
        // Little-endian digits of the two's complement, sign-extended past the word.
        ov_uint_t u = (ov_uint_t)v;
        // Bytes beyond the word repeat the sign, which also avoids shifting by the word's width or
        // more. With v = -2, len = 6 and big-endian order, the buffer becomes ff ff ff ff ff fe.
        // When len is shorter than the word, the high bytes are dropped.
        for (size_t i = 0; i < len; i++) {
            uint8_t b = i < sizeof(u) ? (uint8_t)(u >> (8 * i)) : (v < 0 ? 0xff : 0x00);
            buf[big_endian ? len - 1 - i : i] = b;
        }
        return;
    }
    mpz_bytes_result_t r = mpz_as_bytes(big_mpz(o), big_endian, is_signed, len, buf, overflow_check);
    if (r != MPZ_BYTES_OK) {
        raise_bytes_error(r, len);
    }
}

// ---- operations ------------------------------------------------------------------------------

// A view of an int operand as an mpz: big ints directly, small ones in the caller's digits.
static const mpz_t *as_mpz(ov_const_obj_t o, mpz_t *tmp, mpz_dig_t *dig) {
    // The result may point into tmp and dig, so both must outlive its use. For a big int it points
    // into the object itself and must be treated as read-only.
    if (ov_obj_is_small_int(o)) {
        mpz_init_fixed_from_int(tmp, dig, MPZ_NUM_DIG_FOR_INT, ov_obj_small_int_value(o));
        return tmp;
    }
    return big_mpz(o);
}

ov_obj_t ov_obj_int_binary_op_extra_cases(ov_binary_op_t op, ov_obj_t lhs, ov_obj_t rhs) {
    // A bool operand is replaced by 0 or 1 and the operation is dispatched afresh, so 5 + True is
    // computed as 5 + 1.
    if (ov_obj_is_bool(rhs)) {
        return ov_binary_op(op, lhs, ov_obj_new_small_int(rhs == ov_const_true ? 1 : 0));
    }
    if (op == OV_BINARY_OP_MULTIPLY || op == OV_BINARY_OP_INPLACE_MULTIPLY) {
        // int * sequence: the sequence's own repetition, operands swapped.
        const ov_obj_type_t *t = ov_obj_get_type(rhs);
        // The address tests on the weak types come first, so a build without lists or bytes never
        // matches them.
        if (t == &ov_type_str || t == &ov_type_tuple || (&ov_type_list != nullptr && t == &ov_type_list) ||
            (&ov_type_bytes != nullptr && t == &ov_type_bytes)) {
            if (OV_OBJ_TYPE_HAS_SLOT(t, binary_op)) {
                // 3 * "ab" becomes the string's own multiply with "ab" on the left and 3 on the
                // right. The plain operator is passed even for the in-place form, because the left
                // operand is the int and there is no sequence to extend.
                return OV_OBJ_TYPE_GET_SLOT(t, binary_op)(OV_BINARY_OP_MULTIPLY, rhs, lhs);
            }
        }
    }
    // A null object tells the caller that the operation is not supported for these operands.
    return OV_NULL_OBJ;
}

ov_obj_t ov_obj_int_binary_op(ov_binary_op_t op, ov_obj_t lhs, ov_obj_t rhs) {
    // The in-place operators form a contiguous range at a fixed distance from the plain ones, so
    // the enum order matters here.
    if (op >= OV_BINARY_OP_INPLACE_OR && op <= OV_BINARY_OP_INPLACE_POWER) {
        op = (ov_binary_op_t)(op + OV_BINARY_OP_INPLACE_DISTANCE);  // ints are immutable
    }
    // A float or complex on the right decides the result type: the int is converted to float first
    // and the other type's code takes over.
    if (ov_obj_is_float(rhs)) {
        return ov_obj_float_binary_op(op, ov_obj_int_as_float_impl(lhs), rhs);
    }
    if (ov_obj_is_exact_type(rhs, &ov_type_complex)) {
        return ov_obj_complex_binary_op(op, ov_obj_int_as_float_impl(lhs), 0.0f, rhs);
    }
    // After this test both operands are true ints, which as_mpz relies on, since it casts anything
    // that is not small to a record.
    if (!ov_obj_is_small_int(rhs) && !is_big(rhs)) {
        return ov_obj_int_binary_op_extra_cases(op, lhs, rhs);
    }
    mpz_t lt, rt;
    mpz_dig_t ld[MPZ_NUM_DIG_FOR_INT], rd[MPZ_NUM_DIG_FOR_INT];
    const mpz_t *a = as_mpz(lhs, &lt, ld);
    const mpz_t *b = as_mpz(rhs, &rt, rd);

    // Comparisons and true division yield a bool or a float, so they are handled before a result
    // record is allocated.
    switch (op) {
        case OV_BINARY_OP_LESS:
            return ov_obj_new_bool(mpz_cmp(a, b) < 0);
        case OV_BINARY_OP_MORE:
            return ov_obj_new_bool(mpz_cmp(a, b) > 0);
        case OV_BINARY_OP_EQUAL:
            return ov_obj_new_bool(mpz_cmp(a, b) == 0);
        case OV_BINARY_OP_LESS_EQUAL:
            return ov_obj_new_bool(mpz_cmp(a, b) <= 0);
        case OV_BINARY_OP_MORE_EQUAL:
            return ov_obj_new_bool(mpz_cmp(a, b) >= 0);
        case OV_BINARY_OP_TRUE_DIVIDE: {
            // Division by zero must raise here; the float division below would produce an infinity
            // or NaN instead.
            if (mpz_is_zero(b)) {
                ov_raise_ZeroDivisionError();
            }
            return ov_obj_new_float(mpz_as_float(a) / mpz_as_float(b));
        }
        default:
            break;
    }

    // Results are written to this fresh record and never into a or b, because those may be live
    // int objects that others hold.
    ov_obj_int_t *res = ov_obj_int_new_mpz();
    switch (op) {
        case OV_BINARY_OP_OR:
            mpz_or_inpl(&res->mpz, a, b);
            break;
        case OV_BINARY_OP_XOR:
            mpz_xor_inpl(&res->mpz, a, b);
            break;
        case OV_BINARY_OP_AND:
            mpz_and_inpl(&res->mpz, a, b);
            break;
        case OV_BINARY_OP_LSHIFT:
        case OV_BINARY_OP_RSHIFT: {
            // A shift count too large for a machine word raises OverflowError here, and the sign
            // test must come before the cast to size_t, which would turn -1 into a huge count.
            ov_int_t n = ov_obj_int_get_checked(rhs);
            if (n < 0) {
                ov_raise_ValueError(OV_ERROR_TEXT("negative shift count"));
            }
            if (op == OV_BINARY_OP_LSHIFT) {
                mpz_shl_inpl(&res->mpz, a, (size_t)n);
            } else {
                mpz_shr_inpl(&res->mpz, a, (size_t)n);
            }
            break;
        }
        case OV_BINARY_OP_ADD:
            mpz_add_inpl(&res->mpz, a, b);
            break;
        case OV_BINARY_OP_SUBTRACT:
            mpz_sub_inpl(&res->mpz, a, b);
            break;
        case OV_BINARY_OP_MULTIPLY:
            mpz_mul_inpl(&res->mpz, a, b);
            break;
        case OV_BINARY_OP_FLOOR_DIVIDE:
        case OV_BINARY_OP_MODULO:
        case OV_BINARY_OP_DIVMOD: {
            if (mpz_is_zero(b)) {
                ov_raise_ZeroDivisionError();
            }
            if (op == OV_BINARY_OP_FLOOR_DIVIDE) {
                // mpz_divmod_inpl takes separate outputs for quotient and remainder, and null for
                // the one not wanted. Floor division keeps the first and modulo the second, both
                // in res.
                mpz_divmod_inpl(&res->mpz, nullptr, a, b);
            } else if (op == OV_BINARY_OP_MODULO) {
                mpz_divmod_inpl(nullptr, &res->mpz, a, b);
            } else {
                ov_obj_int_t *rem = ov_obj_int_new_mpz();
                mpz_divmod_inpl(&res->mpz, &rem->mpz, a, b);
                // Quotient and remainder are normalised separately, since a big dividend can
                // easily leave a remainder that fits a small int.
                ov_obj_t q = normalise(res);
                return ov_obj_new_pair(q, normalise(rem));
            }
            break;
        }
        case OV_BINARY_OP_POWER:
            // A negative exponent has no integer result in general, so the power is computed in
            // floats: 2 ** -1 gives 0.5.
            if (mpz_is_neg(b)) {
                return ov_obj_float_binary_op(op, mpz_as_float(a), ov_obj_new_float(mpz_as_float(b)));
            }
            mpz_pow_inpl(&res->mpz, a, b);
            break;
        default:
            return OV_NULL_OBJ;
    }
    return normalise(res);
}

ov_obj_t ov_obj_int_pow3(ov_obj_t base, ov_obj_t exp, ov_obj_t mod) {
    // Only true ints are accepted. There is no fallback to extra cases as in ov_obj_int_binary_op,
    // so a bool or float argument raises TypeError.
    bool ints = (ov_obj_is_small_int(base) || is_big(base)) && (ov_obj_is_small_int(exp) || is_big(exp)) &&
                (ov_obj_is_small_int(mod) || is_big(mod));
    if (!ints) {
        ov_raise_TypeError(OV_ERROR_TEXT("pow() with 3 arguments requires integers"));
    }
    mpz_t bt, et, mt;
    mpz_dig_t bd[MPZ_NUM_DIG_FOR_INT], ed[MPZ_NUM_DIG_FOR_INT], md[MPZ_NUM_DIG_FOR_INT];
    const mpz_t *b = as_mpz(base, &bt, bd);
    const mpz_t *e = as_mpz(exp, &et, ed);
    const mpz_t *m = as_mpz(mod, &mt, md);
    // Modulus and exponent are checked before a record is allocated; a zero modulus is reported
    // first when both are bad.
    if (mpz_is_zero(m)) {
        ov_raise_ValueError(OV_ERROR_TEXT("pow() 3rd argument cannot be 0"));
    }
    if (mpz_is_neg(e)) {
        ov_raise_ValueError(OV_ERROR_TEXT("pow() 2nd argument cannot be negative when 3rd argument specified"));
    }
    ov_obj_int_t *res = ov_obj_int_new_mpz();
    mpz_pow3_inpl(&res->mpz, b, e, m);
    return normalise(res);
}

ov_obj_t ov_obj_int_unary_op(ov_unary_op_t op, ov_obj_t o) {
    if (ov_obj_is_small_int(o)) {
        ov_int_t v = ov_obj_small_int_value(o);
        switch (op) {
            case OV_UNARY_OP_BOOL:
                return ov_obj_new_bool(v != 0);
            case OV_UNARY_OP_HASH:
            case OV_UNARY_OP_INT_MAYBE:
            case OV_UNARY_OP_POSITIVE:
                // Ints are immutable, so the object itself can be returned. A small int is also
                // its own hash.
                return o;
            case OV_UNARY_OP_NEGATIVE:
                return ov_obj_new_int(-v);  // -(-2^30) leaves the small range
            case OV_UNARY_OP_ABS:
                // The negation goes through ov_obj_new_int because abs(-2^30) is 2^30, one above
                // the small maximum.
                return v < 0 ? ov_obj_new_int(-v) : o;
            case OV_UNARY_OP_INVERT:
                // Inversion cannot leave the small range: ~(-2^30) is 2^30 - 1 and ~(2^30 - 1) is
                // -2^30, so no check is needed.
                return ov_obj_new_small_int(~v);
            case OV_UNARY_OP_FLOAT_MAYBE:
                return ov_obj_new_float((float)v);
            default:
                return OV_NULL_OBJ;
        }
    }
    const mpz_t *z = big_mpz(o);
    switch (op) {
        case OV_UNARY_OP_BOOL:
            return ov_obj_new_bool(!mpz_is_zero(z));
        case OV_UNARY_OP_HASH:
            return ov_obj_new_small_int(mpz_hash(z));
        case OV_UNARY_OP_INT_MAYBE:
        case OV_UNARY_OP_POSITIVE:
            return o;
        case OV_UNARY_OP_FLOAT_MAYBE:
            return ov_obj_new_float(mpz_as_float(z));
        case OV_UNARY_OP_NEGATIVE:
        case OV_UNARY_OP_ABS:
        case OV_UNARY_OP_INVERT: {
            // A value that is not negative is its own absolute value. A negative one shares the
            // negation path below.
            if (op == OV_UNARY_OP_ABS && !mpz_is_neg(z)) {
                return o;
            }
            ov_obj_int_t *res = ov_obj_int_new_mpz();
            if (op == OV_UNARY_OP_INVERT) {
                mpz_not_inpl(&res->mpz, z);
            } else {
                mpz_neg_inpl(&res->mpz, z);
            }
            // Negating a big int can bring it into the small range: 2^30 is big, but -2^30 is
            // small.
            return normalise(res);
        }
        default:
            return OV_NULL_OBJ;
    }
}

ov_obj_t ov_obj_int_bit_length(ov_obj_t self) {
    if (ov_obj_is_small_int(self)) {
        ov_int_t v = ov_obj_small_int_value(self);
        // The length is that of the magnitude. The negation is done in unsigned arithmetic, where
        // it cannot overflow.
        ov_uint_t m = v < 0 ? (ov_uint_t)0 - (ov_uint_t)v : (ov_uint_t)v;
        // __builtin_clz is undefined for 0, hence the separate case. For -8 the magnitude is 8,
        // which has 28 leading zeros in 32 bits, so the result is 4.
        return ov_obj_new_small_int(m == 0 ? 0 : 32 - __builtin_clz(m));
    }
    return ov_obj_new_small_int((ov_int_t)mpz_bit_length(big_mpz(self)));
}

ov_obj_t ov_obj_int_from_bytes(size_t n_args, const ov_obj_t *args, ov_map_t *kw_args) {
    enum { ARG_bytes, ARG_byteorder, ARG_signed };
    static const ov_arg_t allowed[] = {
        {OV_QSTR_bytes, OV_ARG_OBJ | OV_ARG_REQUIRED, {.u_obj = OV_NULL_OBJ}},
        {OV_QSTR_byteorder, OV_ARG_OBJ, {.u_rom_obj = OV_ROM_QSTR(OV_QSTR_big)}},
        {OV_QSTR_signed, OV_ARG_BOOL | OV_ARG_KW_ONLY, {.u_bool = false}},
    };
    ov_arg_val_t vals[OV_ARRAY_SIZE(allowed)];
    // args[0] is the class, as this is a class method, so parsing starts one argument later.
    ov_arg_parse_all(n_args - 1, args + 1, kw_args, OV_ARRAY_SIZE(allowed), allowed, vals);
    if (vals[ARG_signed].u_bool) {
        ov_raise_NotImplementedError_varg(OV_ERROR_TEXT("%q=%q"), (qstr)OV_QSTR_signed, (qstr)OV_QSTR_True);
    }
    ov_obj_t order = vals[ARG_byteorder].u_obj;
    bool big_endian = ov_obj_equal(order, ov_obj_new_qstr(OV_QSTR_big));
    // Only "big" and "little" are accepted here, whereas int_to_bytes treats every order other
    // than "little" as big-endian.
    if (!big_endian && !ov_obj_equal(order, ov_obj_new_qstr(OV_QSTR_little))) {
        ov_arg_error_invalid(OV_QSTR_byteorder);
    }
    ov_buffer_info_t info;
    ov_get_buffer_raise(vals[ARG_bytes].u_obj, &info, OV_BUFFER_READ);
    return ov_obj_int_from_bytes_impl(big_endian, info.len, (const uint8_t *)info.buf);
}

// ---- text ------------------------------------------------------------------------------------

char *ov_obj_int_formatted(char **buf, size_t *buf_size, size_t *fmt_size, ov_const_obj_t o,
    unsigned int base, const char *prefix, char base_char, char comma) {
    mpz_t tmp;
    mpz_dig_t dig[MPZ_NUM_DIG_FOR_INT];
    const mpz_t *z = as_mpz(o, &tmp, dig);
    // The caller's buffer is used if it is large enough; otherwise *buf and *buf_size are replaced
    // by a heap allocation. Callers must compare *buf with their own buffer afterwards and free it
    // if it changed.
    size_t need = ov_int_format_size(mpz_bit_length(z), base, prefix, comma);
    if (need > *buf_size) {
        *buf = m_new(char, need);
        *buf_size = need;
    }
    if (ov_obj_is_small_int(o)) {
        // A word is written from the end of the buffer backwards, so the text may begin in the
        // middle. With a 16-byte buffer and "123", s is *buf + 12 and the length is 16 - 1 - 12 =
        // 3. Use the returned pointer for the text and *buf for freeing.
        char *s = ov_int_format_word(ov_obj_small_int_value(o), base, prefix, base_char, comma, *buf,
                                     *buf_size);
        *fmt_size = (size_t)(*buf + *buf_size - 1 - s);
        return s;
    }
    *fmt_size = mpz_as_str_inpl(z, base, prefix, base_char, comma, *buf);
    // The multi-digit formatter writes from the front, so here the text starts at *buf.
    return *buf;
}

void ov_obj_int_print(const ov_print_t *print, ov_obj_t o, ov_print_kind_t kind) {
    (void)kind;
    char stack_buf[16];
    char *buf = stack_buf;
    size_t buf_size = sizeof(stack_buf), len;
    char *s = ov_obj_int_formatted(&buf, &buf_size, &len, o, 10, nullptr, 'a', 0);
    print->print_strn(print->data, s, len);
    // The pointer differs from stack_buf only if ov_obj_int_formatted had to allocate; buf_size
    // was then updated to the size to free.
    if (buf != stack_buf) {
        m_del(char, buf, buf_size);
    }
}

int ov_print_ov_int(const ov_print_t *print, ov_obj_t x, unsigned int base, char base_char,
    unsigned flags, char fill, int width, int prec) {
    // Other objects, such as bools, are converted first, because the sign and format helpers below
    // accept only ints.
    if (!ov_obj_is_small_int(x) && !is_big(x)) {
        x = ov_obj_new_int(ov_obj_get_int(x));
    }
    // With right-aligned zero fill, precision and width both ask for leading zeros, so the larger
    // one becomes the width and precision is switched off. Width 5 and precision 8 become width 8.
    if (fill == '0' && !(flags & (OV_PRINTF_LEFT | OV_PRINTF_CENTER))) {
        if (prec > width) {
            width = prec;
        }
        prec = 0;
    }
    // Four bytes hold the longest case exactly: a sign, "0", a base letter and the terminator.
    char prefix[4];
    char *p = prefix;
    bool neg = ov_obj_int_sign(x) < 0;
    if (neg) {
        *p++ = '-';
        // The sign now lives in the prefix, so the digits are formatted from the positive value.
        // Negating -2^30 yields a big int, which the formatter also handles.
        x = ov_unary_op(OV_UNARY_OP_NEGATIVE, x);
    } else if (flags & OV_PRINTF_PLUS) {
        *p++ = '+';
    } else if (flags & OV_PRINTF_SPACE) {
        *p++ = ' ';
    }
    if (flags & OV_PRINTF_ALT) {
        // The letter is derived from base_char so that it follows the case of the digits: 'a' + 1
        // is 'b', 'a' + 14 is 'o' and 'a' + 23 is 'x', and 'A' gives the capitals.
        if (base == 2) {
            *p++ = '0';
            *p++ = (char)(base_char + 1);
        } else if (base == 8) {
            *p++ = '0';
            // Without this flag the alternate octal form is a bare leading "0"; with it, the form
            // is "0o".
            if (flags & OV_PRINTF_OCTAL_O) {
                *p++ = (char)(base_char + 14);
            }
        } else if (base == 16) {
            *p++ = '0';
            *p++ = (char)(base_char + 23);
        }
    }
    *p = 0;
    size_t prefix_len = (size_t)(p - prefix);

    char stack_buf[16];
    char *buf = stack_buf;
    size_t buf_size = sizeof(stack_buf), len;
    char *s = ov_obj_int_formatted(&buf, &buf_size, &len, x, base, nullptr, base_char,
                                   OV_PRINTF_GROUP_CHAR(flags));
    int n = 0;
    // A precision of 0 or 1 adds nothing, since a number has at least one digit. For -42 with
    // precision 5 and width 8, digits is 5, total is 6 and pad is 2, giving "  -00042".
    if (prec > 1) {
        // Zero-extend the digits to the precision; pad outside sign and prefix with spaces.
        int digits = (int)len < prec ? prec : (int)len;
        int total = (int)prefix_len + digits;
        int pad = width > total ? width - total : 0;
        if (!(flags & OV_PRINTF_LEFT)) {
            for (int i = 0; i < pad; i++) {
                n += ov_print_strn(print, " ", 1, 0, ' ', 0);
            }
        }
        n += ov_print_strn(print, prefix, prefix_len, 0, ' ', 0);
        for (int i = (int)len; i < prec; i++) {
            n += ov_print_strn(print, "0", 1, 0, ' ', 0);
        }
        n += ov_print_strn(print, s, len, 0, ' ', 0);
        if (flags & OV_PRINTF_LEFT) {
            for (int i = 0; i < pad; i++) {
                n += ov_print_strn(print, " ", 1, 0, ' ', 0);
            }
        }
    } else if (fill == '0' && prefix_len > 0 && !(flags & (OV_PRINTF_LEFT | OV_PRINTF_CENTER))) {
        // Zero padding goes between the sign/prefix and the digits.
        n += ov_print_strn(print, prefix, prefix_len, 0, ' ', 0);
        // The prefix has already used part of the width. For -42 with width 6, the digits are
        // padded to 5, giving "-00042".
        n += ov_print_strn(print, s, len, flags, fill, width - (int)prefix_len);
    } else {
        // Prefix and digits are joined so that the padding is applied around them as one unit; two
        // separate calls would put it between them.
        char *joined = m_new(char, prefix_len + len + 1);
        memcpy(joined, prefix, prefix_len);
        memcpy(joined + prefix_len, s, len);
        n += ov_print_strn(print, joined, prefix_len + len, flags, fill, width);
        m_del(char, joined, prefix_len + len + 1);
    }
    if (buf != stack_buf) {
        m_del(char, buf, buf_size);
    }
    return n;
}

// ---- parsing and construction -----------------------------------------------------------------

ov_obj_t ov_parse_num_integer(const char *str, size_t len, int base, ov_lexer_t *lex) {
    mpz_t big;
    mpz_init_zero(&big);
    ov_parsed_int_t out;
    // The parser fills either out.small or the digits of big, as out.is_big tells. Errors come
    // back as codes and are raised here.
    switch (ov_parse_int_text(str, len, base, &big, &out)) {
        case OV_PARSE_INT_OK:
            break;
        case OV_PARSE_INT_BAD_BASE:
            ov_raise_ValueError_varg(OV_ERROR_TEXT("%q must be %d-%d"), (qstr)OV_QSTR_base, 2, 36);
        case OV_PARSE_INT_SYNTAX:
        default:
            // With a lexer the text is a literal in source code, so the error is a SyntaxError;
            // without one it is a ValueError from a call such as int("x").
            ov_raise_msg_varg(lex != nullptr ? &ov_type_SyntaxError : &ov_type_ValueError,
                              OV_ERROR_TEXT("invalid syntax for integer with base %d"), out.err_base);
    }
    if (!out.is_big) {
        return ov_obj_new_small_int(out.small);
    }
    // The digits already sit in the collected heap: the record takes them over.
    ov_obj_int_t *o = ov_obj_int_new_mpz();
    // This copies the struct but not the digits, so the record and the local share one digit
    // buffer. The local must not be changed or freed after this.
    o->mpz = big;
    return normalise(o);
}

// The text is borrowed, not copied: *str points into the object's own storage and is valid only
// while that object stays alive and unchanged. False means that the object has no text or buffer,
// and the outputs are not set.
bool ov_obj_number_text(ov_obj_t o, const char **str, size_t *len) {
    if (ov_obj_is_qstr(o)) {
        *str = (const char *)qstr_data(ov_obj_qstr_value(o), len);
        return true;
    }
    if (ov_obj_is_exact_type(o, &ov_type_str) || (&ov_type_bytes != nullptr && ov_obj_is_exact_type(o, &ov_type_bytes))) {
        const ov_obj_str_t *s = (const ov_obj_str_t *)o;
        *str = (const char *)s->data;
        *len = s->len;
        return true;
    }
    ov_buffer_info_t info;
    if (ov_get_buffer(o, &info, OV_BUFFER_READ)) {
        *str = (const char *)info.buf;
        *len = info.len;
        return true;
    }
    return false;
}

ov_obj_t ov_obj_int_make_new(const ov_obj_type_t *type, size_t n_args, size_t n_kw,
    const ov_obj_t *args) {
    (void)type;
    if (n_kw != 0) {
        ov_raise_TypeError(OV_ERROR_TEXT("function doesn't take keyword arguments"));
    }
    if (n_args > 2) {
        ov_raise_TypeError_varg(OV_ERROR_TEXT("function expected at most %d arguments, got %d"), 2,
                                (int)n_args);
    }
    if (n_args == 0) {
        return ov_obj_new_small_int(0);
    }
    const char *str;
    size_t len;
    if (n_args == 2) {
        // An explicit base makes sense only for text, so int(5, 10) raises TypeError.
        if (!ov_obj_number_text(args[0], &str, &len)) {
            ov_raise_TypeError_varg(OV_ERROR_TEXT("can't convert '%q' object to %q implicitly"),
                                    (qstr)ov_obj_get_type(args[0])->name, (qstr)OV_QSTR_str);
        }
        return ov_parse_num_integer(str, len, (int)ov_obj_get_int(args[1]), nullptr);
    }
    ov_obj_t x = args[0];
    // An existing int is returned as it is, without a copy, which is fine because ints are
    // immutable.
    if (ov_obj_is_small_int(x) || is_big(x)) {
        return x;
    }
    if (ov_obj_is_float(x)) {
        return ov_obj_new_int_from_float(ov_obj_float_value(x));
    }
    // Objects that can convert themselves are asked before their content is tried as text; a null
    // result means that they offer no conversion.
    ov_obj_t r = ov_unary_op(OV_UNARY_OP_INT_MAYBE, x);
    if (r != OV_NULL_OBJ) {
        return r;
    }
    if (ov_obj_number_text(x, &str, &len)) {
        return ov_parse_num_integer(str, len, 10, nullptr);
    }
    ov_raise_TypeError_int_conversion(x);
}

// ---- type ----------------------------------------------------------------------------------------

static ov_obj_t int_binary_op(ov_binary_op_t op, ov_obj_t lhs, ov_obj_t rhs) {
    if (ov_obj_is_small_int(lhs) && ov_obj_is_small_int(rhs)) {
        // The runtime must not send a pair of small ints back through this slot, or the two would
        // call each other without end. ov_obj_int_binary_op itself accepts small pairs and can be
        // called directly.
        return ov_binary_op(op, lhs, rhs);  // the runtime owns the small fast path
    }
    return ov_obj_int_binary_op(op, lhs, rhs);
}

static void int_print(const ov_print_t *print, ov_obj_t o, ov_print_kind_t kind) {
    ov_obj_int_print(print, o, kind);
}

// to_bytes(length=1, byteorder='big', *, signed=False): "little" selects little-endian, any
// other byte order big-endian; a value that does not fit raises OverflowError.
static ov_obj_t int_to_bytes(size_t n_args, const ov_obj_t *args, ov_map_t *kw_args) {
    enum { ARG_length, ARG_byteorder, ARG_signed };
    static const ov_arg_t allowed[] = {
        {OV_QSTR_length, OV_ARG_INT, {.u_int = 1}},
        {OV_QSTR_byteorder, OV_ARG_OBJ, {.u_rom_obj = OV_ROM_QSTR(OV_QSTR_big)}},
        {OV_QSTR_signed, OV_ARG_BOOL | OV_ARG_KW_ONLY, {.u_bool = false}},
    };
    ov_arg_val_t vals[OV_ARRAY_SIZE(allowed)];
    ov_arg_parse_all(n_args - 1, args + 1, kw_args, OV_ARRAY_SIZE(allowed), allowed, vals);
    ov_int_t len = vals[ARG_length].u_int;
    // Tested while still signed, because the cast to size_t below would turn -1 into an enormous
    // length.
    if (len < 0) {
        ov_raise_o(OV_ROM_PTR(&ov_type_ValueError));
    }
    bool big_endian = !ov_obj_equal(vals[ARG_byteorder].u_obj, ov_obj_new_qstr(OV_QSTR_little));
    vstr_t v;
    vstr_init_len(&v, (size_t)len);
    // The overflow check is on, so a value that does not fit raises instead of being cut short.
    ov_obj_int_to_bytes(args[0], (size_t)len, (uint8_t *)v.buf, big_endian, vals[ARG_signed].u_bool, true);
    return ov_obj_new_bytes_from_vstr(&v);
}

static OV_DEFINE_CONST_FUN_OBJ_1(int_bit_length_obj, ov_obj_int_bit_length);
static OV_DEFINE_CONST_FUN_OBJ_KW(int_to_bytes_obj, 1, int_to_bytes);
// The minimum of 2 counts the class itself plus the bytes argument.
static OV_DEFINE_CONST_FUN_OBJ_KW(int_from_bytes_fun_obj, 2, ov_obj_int_from_bytes);
// A class method: the class comes first whether it is called on int or on an int.
static OV_DEFINE_CONST_TYPE_FUN_OBJ(int_from_bytes_obj, ov_type_int, int_from_bytes_fun_obj);

static const ov_rom_map_elem_t int_locals_table[] = {
    {OV_ROM_QSTR(OV_QSTR_bit_length), OV_ROM_PTR(&int_bit_length_obj)},
    {OV_ROM_QSTR(OV_QSTR_to_bytes), OV_ROM_PTR(&int_to_bytes_obj)},
    {OV_ROM_QSTR(OV_QSTR_from_bytes), OV_ROM_PTR(&int_from_bytes_obj)},
};
static OV_DEFINE_CONST_DICT(int_locals_dict, int_locals_table);

// Small ints have no header of their own, so the methods reached through this type must accept
// both a word value and a record.
const ov_obj_type_t ov_type_int = {
    .base = {&ov_type_type},
    .flags = OV_TF_JSON,
    .name = OV_QSTR_int,
    .slot_index_make_new = 1,
    .slot_index_print = 2,
    .slot_index_unary_op = 3,
    .slot_index_binary_op = 4,
    .slot_index_locals_dict = 5,
    .slots = {{.make_new = ov_obj_int_make_new},
              {.print = int_print},
              {.unary_op = ov_obj_int_unary_op},
              {.binary_op = int_binary_op},
              {.locals_dict = &int_locals_dict}},
};
