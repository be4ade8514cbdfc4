// Weak stand-ins for object records the exception code refers to but whose types are built
// elsewhere, so that tests raising exceptions link before those types exist. Any real
// (strong) definition linked into the tests wins; the tests only look at the exception's type.
#include "py/obj.h"

__attribute__((weak)) extern const ov_obj_type_t ov_type_str = {};
__attribute__((weak)) extern const ov_obj_type_t ov_type_tuple = {};
__attribute__((weak)) extern const ov_obj_type_t ov_type_int = {};
__attribute__((weak)) extern const ov_obj_type_t ov_type_float = {};
__attribute__((weak)) extern const ov_obj_tuple_t ov_const_empty_tuple_obj = {{&ov_type_tuple}, 0};
