// Operator dispatch. Two small ints are handled here without allocating unless the result
// leaves the small range; everything else goes to the left operand's binary_op slot, with the
// in-place -> plain -> reflected fallbacks, so new types plug in through their slots alone.
#include "py/runtime_ops.h"

#include "py/misc.h"
#include "py/objfloat.h"
#include "py/objint.h"
#include "py/runtime.h"
#include "py/smallint.h"

// ---- operator names ---------------------------------------------------------------------------

static const uint16_t unary_op_names[OV_UNARY_OP_NUM] = {
    OV_QSTR___pos__, OV_QSTR___neg__, OV_QSTR___invert__, 0, OV_QSTR___bool__, OV_QSTR___len__,
    OV_QSTR___hash__, OV_QSTR___abs__, OV_QSTR___int__, OV_QSTR___float__, OV_QSTR___complex__, 0,
};

// Indexed by operator number, so the order must match the enum. In-place, plain and reflected
// forms sit at fixed distances: __iadd__ is entry 14, __add__ 27 and __radd__ 42, which are the
// steps ov_binary_op takes when it falls back.
static const uint16_t binary_op_names[OV_BINARY_OP_NUM] = {
    OV_QSTR___lt__, OV_QSTR___gt__, OV_QSTR___eq__, OV_QSTR___le__, OV_QSTR___ge__, OV_QSTR___ne__,
    0, 0, 0, 0, 0, 0, 0, 0,  // in, is, exception match, in-place or/xor/and/shifts
    OV_QSTR___iadd__, OV_QSTR___isub__,
    0, 0, 0, 0, 0, 0,  // other in-place forms
    OV_QSTR___or__, OV_QSTR___xor__, OV_QSTR___and__, OV_QSTR___lshift__, OV_QSTR___rshift__,
    OV_QSTR___add__, OV_QSTR___sub__, OV_QSTR___mul__, OV_QSTR___matmul__, OV_QSTR___floordiv__,
    OV_QSTR___truediv__, OV_QSTR___mod__, OV_QSTR___pow__, OV_QSTR___divmod__, OV_QSTR___contains__,
    OV_QSTR___ror__, OV_QSTR___rxor__, OV_QSTR___rand__, OV_QSTR___rlshift__, OV_QSTR___rrshift__,
    OV_QSTR___radd__, OV_QSTR___rsub__, OV_QSTR___rmul__, OV_QSTR___rmatmul__,
    OV_QSTR___rfloordiv__, OV_QSTR___rtruediv__, OV_QSTR___rmod__, OV_QSTR___rpow__,
    0, 0,  // not in, is not
};

// An operator without a method name and a number past the table both give 0, so callers have one
// case to check.
qstr ov_unary_op_name(ov_unary_op_t op) {
    return op < OV_UNARY_OP_NUM ? unary_op_names[op] : 0;
}

qstr ov_binary_op_name(ov_binary_op_t op) {
    return op < OV_BINARY_OP_NUM ? binary_op_names[op] : 0;
}

// Both items are stored right after allocation, with nothing in between that could allocate or
// raise while the tuple is half filled.
ov_obj_t ov_obj_new_pair(ov_obj_t a, ov_obj_t b) {
    ov_obj_tuple_t *t = ov_obj_malloc_var(ov_obj_tuple_t, ov_obj_t, 2, &ov_type_tuple);
    t->len = 2;
    t->items[0] = a;
    t->items[1] = b;
    return OV_OBJ_FROM_PTR(t);
}

// ---- unary ------------------------------------------------------------------------------------

ov_obj_t ov_unary_op(ov_unary_op_t op, ov_obj_t arg) {
    // Handled before any type dispatch: "not" is defined through truth value, so no type
    // implements it in its unary_op slot.
    if (op == OV_UNARY_OP_NOT) {
        return ov_obj_new_bool(!ov_obj_is_true(arg));
    }
    const ov_obj_type_t *t = ov_obj_get_type(arg);
    // Strings are hashed here without going through their slot. Interned ones use the hash kept by
    // the qstr pool.
    if (op == OV_UNARY_OP_HASH && t == &ov_type_str) {
        size_t len;
        if (ov_obj_is_qstr(arg)) {
            return ov_obj_new_small_int((ov_int_t)qstr_hash(ov_obj_qstr_value(arg)));
        }
        ov_obj_str_t *s = (ov_obj_str_t *)OV_OBJ_TO_PTR(arg);
        // Zero means "not computed yet". The first request stores the hash in the object and later
        // ones reuse it, which relies on the string data never changing.
        if (s->hash == 0) {
            len = s->len;
            s->hash = qstr_compute_hash(s->data, len);
        }
        return ov_obj_new_small_int((ov_int_t)s->hash);
    }
    if (OV_OBJ_TYPE_HAS_SLOT(t, unary_op)) {
        ov_obj_t r = OV_OBJ_TYPE_GET_SLOT(t, unary_op)(op, arg);
        // A null result means the type declines the operator, and control falls to the defaults
        // below. A type that has the slot but declines hashing therefore ends in the TypeError,
        // which is how it is made unhashable.
        if (r != OV_NULL_OBJ) {
            return r;
        }
    } else if (op == OV_UNARY_OP_HASH) {
        // Only types with no unary_op slot at all hash by address, so their hash follows identity.
        return ov_obj_new_small_int((ov_int_t)(ov_uint_t)OV_OBJ_TO_PTR(arg));
    }
    switch (op) {
        // An object that defines no truth value counts as true.
        case OV_UNARY_OP_BOOL:
            return ov_const_true;
        case OV_UNARY_OP_INT_MAYBE:
        case OV_UNARY_OP_FLOAT_MAYBE:
        case OV_UNARY_OP_COMPLEX_MAYBE:
            // The "maybe" conversions are queries: null tells the caller that there is no
            // conversion and leaves the choice of error to it.
            return OV_NULL_OBJ;
        default:
            ov_raise_TypeError_varg(OV_ERROR_TEXT("unsupported type for %q: '%s'"),
                                    ov_unary_op_name(op), ov_obj_get_type_str(arg));
    }
}

// ---- binary -----------------------------------------------------------------------------------

[[noreturn]] static void raise_unsupported(ov_binary_op_t op, ov_obj_t lhs, ov_obj_t rhs) {
    ov_raise_TypeError_varg(OV_ERROR_TEXT("unsupported types for %q: '%q', '%q'"), ov_binary_op_name(op),
                            (qstr)ov_obj_get_type(lhs)->name, (qstr)ov_obj_get_type(rhs)->name);
}

// Both operands small. Results that leave the small range are redone with big ints.
static ov_obj_t small_int_binary_op(ov_binary_op_t op, ov_obj_t lhs, ov_obj_t rhs) {
    ov_int_t a = ov_obj_small_int_value(lhs);
    ov_int_t b = ov_obj_small_int_value(rhs);
    // Small ints are immutable, so an in-place operator is the same as its plain form; mapping it
    // here keeps one case per operation below.
    if (op >= OV_BINARY_OP_INPLACE_OR && op <= OV_BINARY_OP_INPLACE_POWER) {
        op = (ov_binary_op_t)(op + OV_BINARY_OP_INPLACE_DISTANCE);
    }
    ov_int_t r;
    switch (op) {
        case OV_BINARY_OP_LESS:
            return ov_obj_new_bool(a < b);
        case OV_BINARY_OP_MORE:
            return ov_obj_new_bool(a > b);
        case OV_BINARY_OP_LESS_EQUAL:
            return ov_obj_new_bool(a <= b);
        case OV_BINARY_OP_MORE_EQUAL:
            return ov_obj_new_bool(a >= b);
        case OV_BINARY_OP_OR:
            // The bitwise results need no range check: the operands are sign-extended small ints,
            // and combining them bit by bit stays within the same range.
            return ov_obj_new_small_int(a | b);
        case OV_BINARY_OP_XOR:
            return ov_obj_new_small_int(a ^ b);
        case OV_BINARY_OP_AND:
            return ov_obj_new_small_int(a & b);
        case OV_BINARY_OP_LSHIFT:
            if (b < 0) {
                ov_raise_ValueError(OV_ERROR_TEXT("negative shift count"));
            }
            // r is valid only when the helper returns true. Otherwise the shift is redone from the
            // original objects with big ints.
            if (ov_small_int_shl(a, b, &r)) {
                return ov_obj_new_small_int(r);
            }
            return ov_obj_int_binary_op(op, lhs, rhs);
        case OV_BINARY_OP_RSHIFT:
            if (b < 0) {
                ov_raise_ValueError(OV_ERROR_TEXT("negative shift count"));
            }
            return ov_obj_new_small_int(ov_small_int_shr(a, b));
        case OV_BINARY_OP_ADD:
            // The extremes are -2^30 + -2^30 = -2^31 and (2^30 - 1) + (2^30 - 1) = 2^31 - 2. Both
            // fit the machine word, but not a small int, hence ov_obj_new_int.
            return ov_obj_new_int(a + b);  // cannot overflow 32 bits
        case OV_BINARY_OP_SUBTRACT:
            // The extremes here are -2^30 - (2^30 - 1) = -2^31 + 1 and (2^30 - 1) + 2^30 = 2^31 -
            // 1, so the subtraction cannot overflow either.
            return ov_obj_new_int(a - b);
        case OV_BINARY_OP_MULTIPLY:
            if (ov_small_int_mul(a, b, &r)) {
                return ov_obj_new_small_int(r);
            }
            return ov_obj_int_binary_op(op, lhs, rhs);
        case OV_BINARY_OP_FLOOR_DIVIDE:
        case OV_BINARY_OP_MODULO:
        case OV_BINARY_OP_DIVMOD: {
            if (b == 0) {
                ov_raise_ZeroDivisionError();
            }
            // -2^30 // -1 is 2^30: ov_obj_new_int promotes it.
            if (op == OV_BINARY_OP_FLOOR_DIVIDE) {
                return ov_obj_new_int(ov_small_int_floor_divide(a, b));
            }
            if (op == OV_BINARY_OP_MODULO) {
                // A remainder is smaller in magnitude than the divisor, so unlike the quotient it
                // always fits a small int.
                return ov_obj_new_small_int(ov_small_int_modulo(a, b));
            }
            return ov_obj_new_pair(ov_obj_new_int(ov_small_int_floor_divide(a, b)),
                                   ov_obj_new_small_int(ov_small_int_modulo(a, b)));
        }
        case OV_BINARY_OP_TRUE_DIVIDE:
            if (b == 0) {
                ov_raise_ZeroDivisionError();
            }
            return ov_obj_new_float((float)a / (float)b);
        case OV_BINARY_OP_POWER:
            // A negative exponent gives a fraction, so the work moves to floats: 2 ** -1 is 0.5.
            if (b < 0) {
                return ov_obj_float_binary_op(op, (float)a, ov_obj_new_float((float)b));
            }
            if (ov_small_int_pow(a, b, &r)) {
                return ov_obj_new_small_int(r);
            }
            return ov_obj_int_binary_op(op, lhs, rhs);
        default:
            raise_unsupported(op, lhs, rhs);
    }
}

// The iterator of o and its next function, or false when o cannot be iterated here.
static bool contains_by_iteration(ov_obj_t container, ov_obj_t value, bool *found) {
    // The return value says whether the container could be iterated, and found holds the answer.
    // On false, found is not written, so the caller must not read it.
    const ov_obj_type_t *t = ov_obj_get_type(container);
    if (t->flags & OV_TF_USER_CLASS) {
        // __iter__, the native part's iterator, or __getitem__ with indices 0, 1, 2, ...
        ov_obj_iter_buf_t iter_buf;
        ov_obj_t it = ov_getiter(container, &iter_buf);
        *found = false;
        for (ov_obj_t item; (item = ov_iternext(it)) != OV_NULL_OBJ;) {
            if (ov_obj_equal(item, value)) {
                *found = true;
                break;
            }
        }
        return true;
    }
    if (!OV_OBJ_TYPE_HAS_SLOT(t, iter)) {
        return false;
    }
    // Declared outside the block that fills it because the iterator may live in this buffer, which
    // has to last until the loop ends.
    ov_obj_iter_buf_t iter_buf;
    ov_obj_t it = container;
    // A type flagged as its own iterator is stepped directly. Testing membership on such an object
    // consumes its items up to and including the match.
    if (!(t->flags & OV_TF_ITER_NEXT)) {
        ov_getiter_fun_t getiter = (t->flags & OV_TF_ITER_PAIR)
                                       ? OV_OBJ_TYPE_GET_SLOT_AS(t, iter, iter_pair)->getiter
                                       : OV_OBJ_TYPE_GET_SLOT_AS(t, iter, getiter);
        it = getiter(container, &iter_buf);
        if (it == OV_NULL_OBJ) {
            return false;
        }
    }
    const ov_obj_type_t *it_type = ov_obj_get_type(it);
    // What getiter returned must itself be steppable through its slot, since next is called
    // directly below.
    if (!(it_type->flags & OV_TF_ITER_NEXT) || !OV_OBJ_TYPE_HAS_SLOT(it_type, iter)) {
        return false;
    }
    ov_iternext_fun_t next = OV_OBJ_TYPE_GET_SLOT_AS(it_type, iter, iternext);
    *found = false;
    // Stops at the first equal item. An iterator that never ends and never matches keeps this loop
    // running.
    for (ov_obj_t item; (item = next(it)) != OV_NULL_OBJ;) {
        if (ov_obj_equal(item, value)) {
            *found = true;
            break;
        }
    }
    return true;
}

// An empty tuple passes, so matching against it gives False instead of a TypeError.
static bool is_exception_type_tuple(ov_obj_t o) {
    if (!ov_obj_is_exact_type(o, &ov_type_tuple)) {
        return false;
    }
    const ov_obj_tuple_t *t = (const ov_obj_tuple_t *)OV_OBJ_TO_PTR(o);
    for (size_t i = 0; i < t->len; i++) {
        if (!ov_obj_is_exception_type(t->items[i])) {
            return false;
        }
    }
    return true;
}

// Operators with fixed meaning are settled in the switch, bools and small ints take the fast
// paths, and the rest goes through the binary_op slots, with iteration as a last resort for
// membership. A null from a slot means "not supported", never a result.
ov_obj_t ov_binary_op(ov_binary_op_t op, ov_obj_t lhs, ov_obj_t rhs) {
    switch (op) {
        case OV_BINARY_OP_EQUAL:
        case OV_BINARY_OP_NOT_EQUAL:
            return ov_obj_equal_not_equal(op, lhs, rhs);
        case OV_BINARY_OP_IS:
            // Identity compares the object words themselves, so no type can override it.
            return ov_obj_new_bool(lhs == rhs);
        case OV_BINARY_OP_IS_NOT:
            return ov_obj_new_bool(lhs != rhs);
        // Runs the full membership test and inverts it, so both forms share the same lookup and
        // raise the same errors.
        case OV_BINARY_OP_NOT_IN:
            return ov_obj_new_bool(ov_binary_op(OV_BINARY_OP_IN, lhs, rhs) == ov_const_false);
        case OV_BINARY_OP_EXCEPTION_MATCH:
            if (ov_obj_is_exception_type(rhs)) {
                return ov_obj_new_bool(ov_obj_exception_match(lhs, (const ov_obj_type_t *)rhs));
            }
            // Every entry is checked before matching starts, so one bad entry raises TypeError
            // even if an earlier entry would have matched.
            if (is_exception_type_tuple(rhs)) {
                const ov_obj_tuple_t *t = (const ov_obj_tuple_t *)OV_OBJ_TO_PTR(rhs);
                for (size_t i = 0; i < t->len; i++) {
                    if (ov_obj_exception_match(lhs, (const ov_obj_type_t *)t->items[i])) {
                        return ov_const_true;
                    }
                }
                return ov_const_false;
            }
            raise_unsupported(op, lhs, rhs);
        default:
            break;
    }

    // A bool is the int 0 or 1 in arithmetic; bitwise operations between two bools stay bools.
    if (ov_obj_is_bool(lhs) && op >= OV_BINARY_OP_INPLACE_OR && op != OV_BINARY_OP_CONTAINS) {
        bool bitwise = op == OV_BINARY_OP_OR || op == OV_BINARY_OP_XOR || op == OV_BINARY_OP_AND ||
                       op == OV_BINARY_OP_INPLACE_OR || op == OV_BINARY_OP_INPLACE_XOR ||
                       op == OV_BINARY_OP_INPLACE_AND;
        if (bitwise && ov_obj_is_bool(rhs)) {
            // Computed on 0 and 1, then turned back into a bool: True ^ True is 1 ^ 1 = 0, which
            // gives False.
            ov_obj_t r = small_int_binary_op(op, ov_obj_new_small_int(lhs == ov_const_true),
                                             ov_obj_new_small_int(rhs == ov_const_true));
            return ov_obj_new_bool(r != ov_obj_new_small_int(0));
        }
        // Only the left operand is converted. In True + True the right one is still a bool, so the
        // small-int path is skipped and the int type's slot handles the sum.
        lhs = ov_obj_new_small_int(lhs == ov_const_true ? 1 : 0);
    }

    if (ov_obj_is_small_int(lhs)) {
        if (ov_obj_is_small_int(rhs)) {
            return small_int_binary_op(op, lhs, rhs);
        }
        // Mixed int and float arithmetic widens the left operand here. A null result raises at
        // once, because float has already had its chance at the operation.
        if (ov_obj_is_float(rhs)) {
            ov_obj_t r = ov_obj_float_binary_op(op, (float)ov_obj_small_int_value(lhs), rhs);
            if (r != OV_NULL_OBJ) {
                return r;
            }
            raise_unsupported(op, lhs, rhs);
        }
        if (ov_obj_is_exact_type(rhs, &ov_type_complex)) {
            ov_obj_t r = ov_obj_complex_binary_op(op, (float)ov_obj_small_int_value(lhs), 0.0f, rhs);
            if (r != OV_NULL_OBJ) {
                return r;
            }
            raise_unsupported(op, lhs, rhs);
        }
    }

    // "x in c" is decided by the container, so the operands are swapped to put c on the left,
    // where the slot lookup expects it.
    if (op == OV_BINARY_OP_IN) {
        op = OV_BINARY_OP_CONTAINS;
        ov_obj_t t = lhs;
        lhs = rhs;
        rhs = t;
    }

    // Saved after the swap, so a failed membership test is reported as __contains__ with the
    // container first.
    ov_binary_op_t op0 = op;
    ov_obj_t lhs0 = lhs, rhs0 = rhs;
    // At most three rounds: x += y tries __iadd__ on x, then __add__ on x, then __radd__ on y.
    // Comparisons, divmod and containment match neither range below and get a single round.
    for (;;) {
        const ov_obj_type_t *t = ov_obj_get_type(lhs);
        if (OV_OBJ_TYPE_HAS_SLOT(t, binary_op)) {
            ov_obj_t r = OV_OBJ_TYPE_GET_SLOT(t, binary_op)(op, lhs, rhs);
            if (r != OV_NULL_OBJ) {
                return r;
            }
        }
        if (op >= OV_BINARY_OP_INPLACE_OR && op <= OV_BINARY_OP_INPLACE_POWER) {
            op = (ov_binary_op_t)(op + OV_BINARY_OP_INPLACE_DISTANCE);
            continue;
        }
        if (op >= OV_BINARY_OP_OR && op <= OV_BINARY_OP_POWER) {
            // The operands trade places along with the operator, so the original right operand's
            // type now decides, and it receives itself as lhs.
            op = (ov_binary_op_t)(op + OV_BINARY_OP_REVERSE_DISTANCE);
            ov_obj_t tmp = lhs;
            lhs = rhs;
            rhs = tmp;
            continue;
        }
        // A reflected form failed too: report the operation as written.
        op = op0;
        lhs = lhs0;
        rhs = rhs0;
        break;
    }

    // Reached only when the container's slot is absent or declined, so a type's own containment
    // test takes precedence over scanning its items.
    if (op == OV_BINARY_OP_CONTAINS) {
        bool found;
        if (contains_by_iteration(lhs, rhs, &found)) {
            return ov_obj_new_bool(found);
        }
    }
    raise_unsupported(op, lhs, rhs);
}
