// The base types whose values are immediates or records every other type builds on: type
// (type(), calling a type, class attributes), NoneType, bool, and the singletons Ellipsis and
// NotImplemented.
#include "py/map.h"
#include "py/obj.h"
#include "py/objclass.h"
#include "py/objtuple.h"
#include "py/print.h"
#include "py/runtime.h"

static void type_print(const ov_print_t *print, ov_obj_t o, ov_print_kind_t kind) {
    (void)kind;
    const ov_obj_type_t *t = (const ov_obj_type_t *)OV_OBJ_TO_PTR(o);
    ov_printf(print, "<class '%q'>", (qstr)t->name);
}

// type(x) gives the type of x; type(name, bases, dict) makes a class.
static ov_obj_t type_make_new(const ov_obj_type_t *type, size_t n_args, size_t n_kw, const ov_obj_t *args) {
    (void)type;
    (void)n_kw;
    if (n_args == 1) {
        return OV_OBJ_FROM_PTR(const_cast<ov_obj_type_t *>(ov_obj_get_type(args[0])));
    }
    if (n_args != 3) {
        ov_raise_TypeError(OV_ERROR_TEXT("type takes 1 or 3 arguments"));
    }
    if (!ov_obj_is_qstr(args[0])) {
        ov_raise_o(OV_ROM_PTR(&ov_type_TypeError));  // TypeError without a message
    }
    return ov_obj_new_class(ov_obj_qstr_value(args[0]), args[1], args[2]);
}

// Calling a type object constructs an instance through its constructor slot.
static ov_obj_t type_call(ov_obj_t self, size_t n_args, size_t n_kw, const ov_obj_t *args) {
    const ov_obj_type_t *t = (const ov_obj_type_t *)OV_OBJ_TO_PTR(self);
    if (!OV_OBJ_TYPE_HAS_SLOT(t, make_new)) {
        ov_raise_TypeError_varg(OV_ERROR_TEXT("cannot create '%q' instances"), (qstr)t->name);
    }
    return OV_OBJ_TYPE_GET_SLOT(t, make_new)(t, n_args, n_kw, args);
}

static ov_obj_t type_bases(const ov_obj_type_t *t) {
    if (t == &ov_type_object) {
        return ov_const_empty_tuple;
    }
    if (!OV_OBJ_TYPE_HAS_SLOT(t, parent)) {
        ov_obj_t object = OV_ROM_PTR(&ov_type_object);
        return ov_obj_new_tuple(1, &object);
    }
    ov_obj_t parent = OV_OBJ_FROM_PTR(const_cast<void *>(OV_OBJ_TYPE_GET_SLOT(t, parent)));
    if (ov_obj_is_exact_type(parent, &ov_type_tuple)) {
        return parent;
    }
    return ov_obj_new_tuple(1, &parent);
}

static ov_obj_t type_dict(const ov_obj_type_t *t) {
    if (!OV_OBJ_TYPE_HAS_SLOT(t, locals_dict)) {
        return ov_obj_new_dict(0);
    }
    ov_obj_t d = OV_OBJ_FROM_PTR(const_cast<ov_obj_dict_t *>(OV_OBJ_TYPE_GET_SLOT(t, locals_dict)));
    if (ov_obj_dict_get_map(d)->is_fixed) {
        return d;
    }
    // A read-only copy: changes to the class go through attribute stores.
    ov_obj_t copy = ov_obj_dict_copy(d);
    ov_obj_dict_get_map(copy)->is_fixed = 1;
    return copy;
}

static void type_load_attr(ov_obj_type_t *t, qstr attr, ov_obj_t *dest) {
    switch (attr) {
        case OV_QSTR___name__:
            dest[0] = ov_obj_new_qstr((qstr)t->name);
            return;
        case OV_QSTR___dict__:
            dest[0] = type_dict(t);
            return;
        case OV_QSTR___bases__:
            dest[0] = type_bases(t);
            return;
        default:
            break;
    }
    ov_class_lookup_t lk = {OV_OBJ_FROM_PTR(t), attr, 0, dest, true};
    ov_obj_class_lookup(&lk, t);
    if (dest[0] == OV_NULL_OBJ && attr == OV_QSTR___qualname__) {
        dest[0] = ov_obj_new_qstr((qstr)t->name);
    }
}

// Store (value) or delete (null) in the class dict; true when done.
static bool type_store_attr(ov_obj_type_t *t, qstr attr, ov_obj_t value) {
    if (!OV_OBJ_TYPE_HAS_SLOT(t, locals_dict)) {
        return false;
    }
    ov_obj_t d = OV_OBJ_FROM_PTR(const_cast<ov_obj_dict_t *>(OV_OBJ_TYPE_GET_SLOT(t, locals_dict)));
    ov_map_t *map = ov_obj_dict_get_map(d);
    if (map->is_fixed) {
        return false;
    }
    ov_obj_t key = ov_obj_new_qstr(attr);
    if (value == OV_NULL_OBJ) {
        return ov_map_lookup(map, key, OV_MAP_LOOKUP_REMOVE_IF_FOUND) != nullptr;
    }
    if (!(t->flags & OV_TF_ACCESSORS) && ov_obj_class_store_needs_accessors(key, value)) {
        // Subclasses copied the flag when they were made; they would miss the new member.
        if (t->flags & OV_TF_SUBCLASSED) {
            ov_raise_AttributeError(OV_ERROR_TEXT("can't add special method to already-subclassed class"));
        }
        t->flags |= OV_TF_ACCESSORS;
    }
    ov_map_lookup(map, key, OV_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = value;
    return true;
}

static void type_attr(ov_obj_t self, qstr attr, ov_obj_t *dest) {
    ov_obj_type_t *t = (ov_obj_type_t *)OV_OBJ_TO_PTR(self);
    if (dest[0] == OV_NULL_OBJ) {
        type_load_attr(t, attr, dest);
    } else if (ov_obj_is_user_class(t) && type_store_attr(t, attr, dest[1])) {
        dest[0] = OV_NULL_OBJ;
    }
}

const ov_obj_type_t ov_type_type = {
    .base = {&ov_type_type},
    .flags = 0,
    .name = OV_QSTR_type,
    .slot_index_make_new = 1,
    .slot_index_print = 2,
    .slot_index_call = 3,
    .slot_index_attr = 4,
    .slots = {{.make_new = type_make_new}, {.print = type_print}, {.call = type_call}, {.attr = type_attr}},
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

static ov_obj_t bool_make_new(const ov_obj_type_t *type, size_t n_args, size_t n_kw, const ov_obj_t *args) {
    (void)type;
    if (n_kw != 0) {
        ov_raise_TypeError(OV_ERROR_TEXT("function doesn't take keyword arguments"));
    }
    if (n_args > 1) {
        ov_raise_TypeError_varg(OV_ERROR_TEXT("function takes %d positional arguments but %d were given"), 1,
                                (int)n_args);
    }
    return ov_obj_new_bool(n_args == 1 && ov_obj_is_true(args[0]));
}

const ov_obj_type_t ov_type_bool = {
    .base = {&ov_type_type},
    .flags = OV_TF_EQ_ANY_TYPE | OV_TF_JSON,
    .name = OV_QSTR_bool,
    .slot_index_make_new = 5,
    .slot_index_print = 1,
    .slot_index_unary_op = 2,
    .slot_index_binary_op = 3,
    .slot_index_parent = 4,  // bool is an int for isinstance and for the int methods
    .slots = {{.print = bool_print}, {.unary_op = bool_unary_op}, {.binary_op = bool_binary_op},
              {.parent = &ov_type_int}, {.make_new = bool_make_new}},
};

static void singleton_print(const ov_print_t *print, ov_obj_t o, ov_print_kind_t kind) {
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
