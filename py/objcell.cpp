// Cells: the boxes that hold variables shared between a function and its inner functions.
#include "py/objfun.h"

const ov_obj_type_t ov_type_cell = {
    .base = {&ov_type_type},
    .flags = 0,
    .name = OV_QSTR_cell,
};

ov_obj_t ov_obj_new_cell(ov_obj_t obj) {
    ov_obj_cell_t *c = ov_obj_malloc(ov_obj_cell_t, &ov_type_cell);
    c->obj = obj;
    return OV_OBJ_FROM_PTR(c);
}
