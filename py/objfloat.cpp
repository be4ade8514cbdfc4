// The float type's record. Floats are packed into the word (see py/obj.h); text conversion
// and arithmetic are added with the number code.
#include "py/obj.h"

// Equality against anything that converts to float; other operations are not handled here.
static ov_obj_t float_binary_op(ov_binary_op_t op, ov_obj_t lhs, ov_obj_t rhs) {
    float b;
    if (op != OV_BINARY_OP_EQUAL || !ov_obj_get_float_maybe(rhs, &b)) {
        return OV_NULL_OBJ;
    }
    return ov_obj_new_bool(ov_obj_float_value(lhs) == b);
}

const ov_obj_type_t ov_type_float = {
    .base = {&ov_type_type},
    .flags = OV_TF_EQ_IRREFLEXIVE | OV_TF_EQ_ANY_TYPE | OV_TF_JSON,
    .name = OV_QSTR_float,
    .slot_index_binary_op = 1,
    .slots = {{.binary_op = float_binary_op}},
};
