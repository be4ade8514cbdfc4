// Type-fixed functions: a native function bound for good to one built-in type, which every
// call receives as its first argument. They serve the alternate constructors of built-in types
// (int.from_bytes, bytes.fromhex, dict.fromkeys): the entry is looked up in the type's method
// table like any member, but it does not bind an instance, so `x.from_bytes(...)` and
// `int.from_bytes(...)` both call from_bytes(int, ...). The class passed is the type whose
// table holds the entry, not a subclass a user derived from it.
//
//   OV_DEFINE_CONST_TYPE_FUN_OBJ(int_from_bytes_tfun_obj, ov_type_int, int_from_bytes_obj);
#pragma once
#include "py/obj.h"

struct ov_obj_type_fun_t {
    ov_obj_base_t base;
    const ov_obj_type_t *type;  // passed first
    ov_const_obj_t fun;         // any callable, normally a constant built-in function
};

extern const ov_obj_type_t ov_type_type_fun;

#define OV_DEFINE_CONST_TYPE_FUN_OBJ(obj_name, type_record, fun_obj) \
    const ov_obj_type_fun_t obj_name = {{&ov_type_type_fun}, &(type_record), &(fun_obj)}
