// The base types whose values are immediates or records every other type builds on: type,
// NoneType, bool, and the singletons Ellipsis and NotImplemented.
#include "py/obj.h"
#include "py/print.h"
#include "py/runtime.h"

// Defines constant type records for type, None, bool and the two singletons, pairing a print
// function with the few operations a type supports. A record finds its handlers through one-based
// slot indexes into its own slots array, so a slot_index must match the position of the function
// it stands for. The bool handlers report an unsupported operation by returning OV_NULL_OBJ
// instead of raising, and bools and singletons are told apart by object identity.
static void type_print(const ov_print_t *print, ov_obj_t o, ov_print_kind_t kind) {
    const ov_obj_type_t *t = (const ov_obj_type_t *)OV_OBJ_TO_PTR(o);
    ov_printf(print, "<class '%q'>", (qstr)t->name);
}

// Calling a type makes an instance through its constructor.
static ov_obj_t type_call(ov_obj_t self, size_t n_args, size_t n_kw, const ov_obj_t *args) {
    const ov_obj_type_t *t = (const ov_obj_type_t *)OV_OBJ_TO_PTR(self);
    // Tested before the fetch because a type may leave make_new unset, as NoneType does below;
    // calling such a type ends here with a TypeError that names it.
    if (!OV_OBJ_TYPE_HAS_SLOT(t, make_new)) {
        ov_raise_TypeError_varg(OV_ERROR_TEXT("cannot create '%q' instances"), (qstr)t->name);
    }
    return OV_OBJ_TYPE_GET_SLOT(t, make_new)(t, n_args, n_kw, args);
}

// The record is its own type: base points back at the record itself, which ends the chain of types
// of types.
const ov_obj_type_t ov_type_type = {
    .base = {&ov_type_type},
    .flags = 0,
    .name = OV_QSTR_type,
    .slot_index_print = 1,
    .slot_index_call = 2,
    .slots = {{.print = type_print}, {.call = type_call}},
};

static void none_print(const ov_print_t *print, ov_obj_t o, ov_print_kind_t kind) {
    ov_print_str(print, kind == PRINT_JSON ? "null" : "None");
}

const ov_obj_type_t ov_type_NoneType = {
    .base = {&ov_type_type},
    .flags = OV_TF_JSON,
    .name = OV_QSTR_NoneType,
    .slot_index_print = 1,
    .slots = {{.print = none_print}},
};

static void bool_print(const ov_print_t *print, ov_obj_t o, ov_print_kind_t kind) {
    // Identity decides: whatever is not ov_const_true prints as false, so the caller must pass one
    // of the two bool constants.
    bool v = o == ov_const_true;
    if (kind == PRINT_JSON) {
        ov_print_str(print, v ? "true" : "false");
    } else {
        ov_print_str(print, v ? "True" : "False");
    }
}

// A bool acts as the int 0 or 1 in every unary operation except truth.
static ov_obj_t bool_unary_op(ov_unary_op_t op, ov_obj_t o) {
    ov_int_t v = o == ov_const_true ? 1 : 0;
    switch (op) {
        case OV_UNARY_OP_BOOL:
            return o;
        case OV_UNARY_OP_POSITIVE:
        case OV_UNARY_OP_ABS:
        case OV_UNARY_OP_HASH:
        case OV_UNARY_OP_INT_MAYBE:
            return ov_obj_new_small_int(v);
        case OV_UNARY_OP_NEGATIVE:
            return ov_obj_new_small_int(-v);
        case OV_UNARY_OP_INVERT:
            // Inverts the int value, not the truth: ~True is -2 and ~False is -1.
            return ov_obj_new_small_int(~v);
        case OV_UNARY_OP_FLOAT_MAYBE:
            return ov_obj_new_float((float)v);
        default:
            return OV_NULL_OBJ;
    }
}

// Comparisons against ints and bools; other operations are left to the int type's handler.
static ov_obj_t bool_binary_op(ov_binary_op_t op, ov_obj_t lhs, ov_obj_t rhs) {
    ov_int_t a = lhs == ov_const_true ? 1 : 0;
    ov_int_t b;
    // The right operand becomes an int first, so True == 1 compares 1 with 1 and True < 2 compares
    // 1 with 2.
    if (ov_obj_is_bool(rhs)) {
        b = rhs == ov_const_true ? 1 : 0;
    } else if (ov_obj_is_small_int(rhs)) {
        b = ov_obj_small_int_value(rhs);
    } else {
        return OV_NULL_OBJ;
    }
    switch (op) {
        case OV_BINARY_OP_EQUAL:
            return ov_obj_new_bool(a == b);
        case OV_BINARY_OP_NOT_EQUAL:
            return ov_obj_new_bool(a != b);
        case OV_BINARY_OP_LESS:
            return ov_obj_new_bool(a < b);
        case OV_BINARY_OP_MORE:
            return ov_obj_new_bool(a > b);
        case OV_BINARY_OP_LESS_EQUAL:
            return ov_obj_new_bool(a <= b);
        case OV_BINARY_OP_MORE_EQUAL:
            return ov_obj_new_bool(a >= b);
        default:
            return OV_NULL_OBJ;
    }
}

const ov_obj_type_t ov_type_bool = {
    .base = {&ov_type_type},
    .flags = OV_TF_EQ_ANY_TYPE | OV_TF_JSON,
    .name = OV_QSTR_bool,
    .slot_index_print = 1,
    .slot_index_unary_op = 2,
    .slot_index_binary_op = 3,
    .slots = {{.print = bool_print}, {.unary_op = bool_unary_op}, {.binary_op = bool_binary_op}},
};

static void singleton_print(const ov_print_t *print, ov_obj_t o, ov_print_kind_t kind) {
    // Both singleton types share this printer. An object that is not the ellipsis prints as
    // NotImplemented, so a further singleton would need its own case here.
    ov_print_str(print, o == ov_const_ellipsis ? "Ellipsis" : "NotImplemented");
}

const ov_obj_type_t ov_type_ellipsis = {
    .base = {&ov_type_type},
    .flags = 0,
    .name = OV_QSTR_ellipsis,
    .slot_index_print = 1,
    .slots = {{.print = singleton_print}},
};

const ov_obj_type_t ov_type_NotImplementedType = {
    .base = {&ov_type_type},
    .flags = 0,
    .name = OV_QSTR_NotImplementedType,
    .slot_index_print = 1,
    .slots = {{.print = singleton_print}},
};

const ov_obj_singleton_t ov_const_ellipsis_obj = {{&ov_type_ellipsis}};
const ov_obj_singleton_t ov_const_notimplemented_obj = {{&ov_type_NotImplementedType}};
