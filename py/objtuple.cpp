// The tuple type's record and the empty tuple. Sequence operations are added with the
// sequence code.
#include "py/obj.h"
#include "py/print.h"

static void tuple_print(const ov_print_t *print, ov_obj_t o, ov_print_kind_t kind) {
    const ov_obj_tuple_t *t = (const ov_obj_tuple_t *)OV_OBJ_TO_PTR(o);
    ov_print_str(print, "(");
    for (size_t i = 0; i < t->len; i++) {
        if (i > 0) {
            ov_print_str(print, ", ");
        }
        ov_obj_print_helper(print, t->items[i], kind == PRINT_STR ? PRINT_REPR : kind);
    }
    ov_print_str(print, t->len == 1 ? ",)" : ")");
}

static ov_obj_t tuple_unary_op(ov_unary_op_t op, ov_obj_t o) {
    const ov_obj_tuple_t *t = (const ov_obj_tuple_t *)OV_OBJ_TO_PTR(o);
    switch (op) {
        case OV_UNARY_OP_BOOL:
            return ov_obj_new_bool(t->len != 0);
        case OV_UNARY_OP_LEN:
            return ov_obj_new_small_int((ov_int_t)t->len);
        default:
            return OV_NULL_OBJ;
    }
}

static ov_obj_t tuple_subscr(ov_obj_t self, ov_obj_t index, ov_obj_t value) {
    if (value != OV_SENTINEL_OBJ) {
        return OV_NULL_OBJ;  // immutable
    }
    const ov_obj_tuple_t *t = (const ov_obj_tuple_t *)OV_OBJ_TO_PTR(self);
    return t->items[ov_get_index(&ov_type_tuple, t->len, index, false)];
}

const ov_obj_type_t ov_type_tuple = {
    .base = {&ov_type_type},
    .flags = OV_TF_JSON,
    .name = OV_QSTR_tuple,
    .slot_index_print = 1,
    .slot_index_unary_op = 2,
    .slot_index_subscr = 3,
    .slots = {{.print = tuple_print}, {.unary_op = tuple_unary_op}, {.subscr = tuple_subscr}},
};

const ov_obj_tuple_t ov_const_empty_tuple_obj = {{&ov_type_tuple}, 0, {}};
