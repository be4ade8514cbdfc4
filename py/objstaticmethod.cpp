// staticmethod and classmethod: one-word wrappers around a function. Member lookup
// (ov_convert_member_lookup) unwraps a staticmethod and binds a classmethod to the class.
#include "py/objclass.h"
#include "py/runtime.h"

// Creates the wrapper objects behind staticmethod and classmethod through one shared constructor,
// which stores its single argument as it is, without testing that it can be called. The type
// passed in is the only thing that distinguishes the two kinds of wrapper.
static ov_obj_t static_class_method_make_new(const ov_obj_type_t *type, size_t n_args, size_t n_kw,
                                             const ov_obj_t *args) {
    if (n_args != 1 || n_kw != 0) {
        ov_raise_TypeError_varg(OV_ERROR_TEXT("function takes %d positional arguments but %d were given"), 1,
                                (int)n_args);
    }
    ov_obj_static_class_method_t *o = ov_obj_malloc(ov_obj_static_class_method_t, type);
    o->fun = args[0];
    return OV_OBJ_FROM_PTR(o);
}

ov_obj_t ov_obj_new_staticmethod(ov_obj_t fun) {
    // The address of the parameter serves as a one-element argument array; it need only last for
    // this call, since the constructor copies the value out.
    return static_class_method_make_new(&ov_type_staticmethod, 1, 0, &fun);
}

const ov_obj_type_t ov_type_staticmethod = {
    .base = {&ov_type_type},
    .flags = 0,
    .name = OV_QSTR_staticmethod,
    .slot_index_make_new = 1,
    .slots = {{.make_new = static_class_method_make_new}},
};

const ov_obj_type_t ov_type_classmethod = {
    .base = {&ov_type_type},
    .flags = 0,
    .name = OV_QSTR_classmethod,
    .slot_index_make_new = 1,
    .slots = {{.make_new = static_class_method_make_new}},
};
