// User classes and their instances: the instance record, the member search over single and
// multiple bases, class creation, the generic instance slots that dispatch to Python special
// methods, and the native sub-object of a class that derives from a built-in type.
// Also the small records behind staticmethod, classmethod, property and super.
#pragma once
#include "py/obj.h"

// An instance of a user class. members directly follows the header: the interpreter loop's
// attribute shortcut reads it there. subobj exists only when the class derives from a native
// type: it holds the native part, or ov_native_base_init_wrapper_obj until that part is built.
struct ov_obj_instance_t {
    ov_obj_base_t base;
    ov_map_t members;
    ov_obj_t subobj[];
};
static_assert(offsetof(ov_obj_instance_t, members) == sizeof(ov_obj_base_t), "members follow the header");

// Called (bound to an instance) to build the native part with the native constructor.
extern const ov_obj_base_t ov_native_base_init_wrapper_obj;
#define ov_native_base_init_wrapper OV_ROM_PTR(&ov_native_base_init_wrapper_obj)

static inline bool ov_obj_is_user_class(const ov_obj_type_t *t) {
    return (t->flags & OV_TF_USER_CLASS) != 0;
}
static inline bool ov_obj_is_instance_type(const ov_obj_type_t *t) { return ov_obj_is_user_class(t); }

// A member search. slot_offset is offsetof(ov_obj_type_t, slot_index_<slot>) when the name is
// a special method a native type may serve through that slot (the answer is then
// OV_SENTINEL_OBJ in dest[0]), else 0. dest receives (member, self) or (value, null).
struct ov_class_lookup_t {
    ov_obj_t obj;      // the instance (or class, with is_type) being searched for; may be null
    qstr attr;
    size_t slot_offset;
    ov_obj_t *dest;
    bool is_type;
};
void ov_obj_class_lookup(ov_class_lookup_t *lookup, const ov_obj_type_t *type);

// A bare instance of a user class: no members; the native part, when the class has a native
// base (returned in *native_base, may be null), is the init wrapper.
ov_obj_t ov_obj_new_instance(const ov_obj_type_t *cls, const ov_obj_type_t **native_base);
// The constructor slot of user classes: __new__, then __init__, then the native part.
ov_obj_t ov_obj_instance_make_new(const ov_obj_type_t *type, size_t n_args, size_t n_kw, const ov_obj_t *args);
void ov_obj_instance_attr(ov_obj_t self, qstr attr, ov_obj_t *dest);
ov_obj_t ov_obj_instance_call(ov_obj_t self, size_t n_args, size_t n_kw, const ov_obj_t *args);
bool ov_obj_instance_is_callable(ov_obj_t self);
ov_obj_t ov_obj_instance_getiter(ov_obj_t self, ov_obj_iter_buf_t *iter_buf);

// type(name, bases, dict): a new user class.
ov_obj_t ov_obj_new_class(qstr name, ov_obj_t bases, ov_obj_t dict);
// True when a class dict entry (key, value) needs the accessor path (OV_TF_ACCESSORS):
// __setattr__/__delattr__, a property, or a value with __get__/__set__/__delete__.
bool ov_obj_class_store_needs_accessors(ov_obj_t key, ov_obj_t value);

// True when the type `object` (a type) is classinfo or derives from it through any of its
// bases (depth first). No checks: both must be types.
bool ov_obj_is_subclass_fast(ov_const_obj_t object, ov_const_obj_t classinfo);
// issubclass(object, classinfo) with its argument checks; classinfo may be a tuple.
ov_obj_t ov_obj_is_subclass(ov_obj_t object, ov_obj_t classinfo);

// The one native type a user class derives from (object not counted), or null. Sets *count to
// the number of native bases reached, each counted once per path.
const ov_obj_type_t *ov_obj_class_native_base(const ov_obj_type_t *type, size_t *count);

// obj itself when its type is native_type, its native sub-object when its class derives from
// native_type, else null.
ov_obj_t ov_obj_cast_to_native_base(ov_obj_t obj, const ov_obj_type_t *native_type);

// Raises NotImplementedError when the native part of an instance has not been built yet.
void ov_obj_assert_native_inited(ov_obj_t native_object);

// The collector's finaliser (install as gc_finaliser_hook): calls the object's __del__; an
// exception from it is printed with its traceback on the console and dropped.
void ov_obj_gc_finaliser(void *obj);

// Built-in functions for the builtins table.
struct ov_obj_fun_builtin_var_t;
extern const ov_obj_fun_builtin_var_t ov_builtin___build_class___obj;
extern const ov_obj_fun_builtin_var_t ov_builtin_isinstance_obj;
extern const ov_obj_fun_builtin_var_t ov_builtin_issubclass_obj;

// ---- staticmethod, classmethod, property, super -------------------------------------------

struct ov_obj_static_class_method_t {
    ov_obj_base_t base;
    ov_obj_t fun;
};
extern const ov_obj_type_t ov_type_staticmethod;
extern const ov_obj_type_t ov_type_classmethod;
ov_obj_t ov_obj_new_staticmethod(ov_obj_t fun);

struct ov_obj_property_t {
    ov_obj_base_t base;
    ov_obj_t proxy[3];  // getter, setter, deleter; None when absent
};
extern const ov_obj_type_t ov_type_property;
static inline bool ov_obj_is_property(ov_const_obj_t o) { return ov_obj_is_exact_type(o, &ov_type_property); }
// The three functions of a property.
static inline const ov_obj_t *ov_obj_property_get(ov_obj_t self) {
    return ((ov_obj_property_t *)OV_OBJ_TO_PTR(self))->proxy;
}

struct ov_obj_super_t {
    ov_obj_base_t base;
    ov_obj_t type;
    ov_obj_t obj;
};
extern const ov_obj_type_t ov_type_super;
// Attribute load on super(type, obj); dest as for ov_load_method_maybe.
void ov_obj_super_load(ov_obj_t type, ov_obj_t obj, qstr attr, ov_obj_t *dest);
