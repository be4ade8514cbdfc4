// Type-fixed functions: calls go to the function with the type put in front of the arguments.
#include "py/objtypefun.h"

#include "py/misc.h"
#include "py/runtime.h"

// Room on the machine stack for the usual argument counts; longer calls borrow the heap.
#define TYPE_FUN_STACK_ARGS 8

static ov_obj_t type_fun_call(ov_obj_t self_in, size_t n_args, size_t n_kw, const ov_obj_t *args) {
    const ov_obj_type_fun_t *self = (const ov_obj_type_fun_t *)OV_OBJ_TO_PTR(self_in);
    size_t n = n_args + 2 * n_kw;
    ov_obj_t stack_args[TYPE_FUN_STACK_ARGS];
    ov_obj_t *all = n + 1 <= TYPE_FUN_STACK_ARGS ? stack_args : m_new(ov_obj_t, n + 1);
    all[0] = OV_ROM_PTR(self->type);
    for (size_t i = 0; i < n; i++) {
        all[i + 1] = args[i];
    }
    ov_obj_t res = ov_call_function_n_kw(OV_ROM_PTR(self->fun), n_args + 1, n_kw, all);
    if (all != stack_args) {
        m_del(ov_obj_t, all, n + 1);
    }
    return res;
}

// No OV_TF_BINDS_SELF: a lookup through an instance yields the function itself.
const ov_obj_type_t ov_type_type_fun = {
    .base = {&ov_type_type},
    .flags = 0,
    .name = OV_QSTR_function,
    .slot_index_call = 1,
    .slots = {{.call = type_fun_call}},
};
