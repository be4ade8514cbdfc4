// The int type's record. Small ints live in the word itself; the arbitrary-precision form,
// arithmetic and conversions are added with the integer code.
#include "py/obj.h"
#include "py/print.h"

static void int_print(const ov_print_t *print, ov_obj_t o, ov_print_kind_t kind) {
    if (ov_obj_is_small_int(o)) {
        ov_printf(print, "%d", (int)ov_obj_small_int_value(o));
    } else {
        ov_printf(print, "<%q>", (qstr)OV_QSTR_int);
    }
}

static ov_obj_t int_unary_op(ov_unary_op_t op, ov_obj_t o) {
    if (!ov_obj_is_small_int(o)) {
        return OV_NULL_OBJ;
    }
    switch (op) {
        case OV_UNARY_OP_BOOL:
            return ov_obj_new_bool(ov_obj_small_int_value(o) != 0);
        case OV_UNARY_OP_HASH:
        case OV_UNARY_OP_INT_MAYBE:
        case OV_UNARY_OP_POSITIVE:
            return o;
        case OV_UNARY_OP_FLOAT_MAYBE:
            return ov_obj_new_float((float)ov_obj_small_int_value(o));
        default:
            return OV_NULL_OBJ;
    }
}

const ov_obj_type_t ov_type_int = {
    .base = {&ov_type_type},
    .flags = OV_TF_JSON,
    .name = OV_QSTR_int,
    .slot_index_print = 1,
    .slot_index_unary_op = 2,
    .slots = {{.print = int_print}, {.unary_op = int_unary_op}},
};
