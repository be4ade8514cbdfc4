// User classes and their instances: the instance record, the subclass walk over single and
// multiple bases, and the native sub-object of a class that derives from a built-in type.
#pragma once
#include "py/obj.h"

// An instance of a user class. subobj exists only when the class derives from a native type:
// it holds the native part, or ov_native_base_init_wrapper_obj until that part is built.
struct ov_obj_instance_t {
    ov_obj_base_t base;
    ov_map_t members;
    ov_obj_t subobj[];
};

// Called (bound to an instance) to build the native part with the native constructor.
extern const ov_obj_base_t ov_native_base_init_wrapper_obj;
#define ov_native_base_init_wrapper OV_ROM_PTR(&ov_native_base_init_wrapper_obj)

static inline bool ov_obj_is_user_class(const ov_obj_type_t *t) {
    return (t->flags & OV_TF_USER_CLASS) != 0;
}
static inline bool ov_obj_is_instance_type(const ov_obj_type_t *t) { return ov_obj_is_user_class(t); }

// True when the type `object` (a type) is classinfo or derives from it through any of its
// bases (depth first). No checks: both must be types.
bool ov_obj_is_subclass_fast(ov_const_obj_t object, ov_const_obj_t classinfo);

// The one native type a user class derives from (object not counted), or null. Sets *count to
// the number of native bases reached, each counted once per path.
const ov_obj_type_t *ov_obj_class_native_base(const ov_obj_type_t *type, size_t *count);

// obj itself when its type is native_type, its native sub-object when its class derives from
// native_type, else null.
ov_obj_t ov_obj_cast_to_native_base(ov_obj_t obj, const ov_obj_type_t *native_type);

// Raises NotImplementedError when the native part of an instance has not been built yet.
void ov_obj_assert_native_inited(ov_obj_t native_object);
