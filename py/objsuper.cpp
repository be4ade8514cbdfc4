// super(type, obj): attribute loads search the bases of type (not type itself), then object.
// The bytecode's zero-argument form passes the method's __class__ cell and first argument.
#include <cstddef>
#include "py/objclass.h"
#include "py/objtuple.h"
#include "py/print.h"
#include "py/runtime.h"

// The constructor stores a type and an object after checking that the object is an instance of
// that type, or is itself a class derived from it. An attribute load then goes through super_attr
// to ov_obj_super_load, which looks the name up in the bases and binds what it finds to the
// object. The result travels in dest: dest[0] null means not found, dest[0] alone is a finished
// value, and both entries together are a function and the self to pass to it.
static const ov_obj_type_t *type_of_or_self(ov_obj_t obj) {
    if (ov_obj_is_exact_type(obj, &ov_type_type)) {
        return (const ov_obj_type_t *)OV_OBJ_TO_PTR(obj);
    }
    return ov_obj_get_type(obj);
}

static ov_obj_t super_make_new(const ov_obj_type_t *type, size_t n_args, size_t n_kw, const ov_obj_t *args) {
    (void)type;
    if (n_args != 2 || n_kw != 0) {
        ov_raise_TypeError_varg(OV_ERROR_TEXT("function takes %d positional arguments but %d were given"), 2,
                                (int)n_args);
    }
    if (!ov_obj_is_exact_type(args[0], &ov_type_type)) {
        ov_raise_TypeError(OV_ERROR_TEXT("first argument to super() must be type"));
    }
    if (!ov_obj_is_subclass_fast(type_of_or_self(args[1]), args[0])) {
        ov_raise_o(OV_ROM_PTR(&ov_type_TypeError));  // TypeError without a message
    }
    ov_obj_super_t *o = ov_obj_malloc(ov_obj_super_t, &ov_type_super);
    o->type = args[0];
    o->obj = args[1];
    return OV_OBJ_FROM_PTR(o);
}

static void super_print(const ov_print_t *print, ov_obj_t self_in, ov_print_kind_t kind) {
    (void)kind;
    ov_obj_super_t *self = (ov_obj_super_t *)OV_OBJ_TO_PTR(self_in);
    ov_print_str(print, "<super: ");
    ov_obj_print_helper(print, self->type, PRINT_STR);
    ov_print_str(print, ", ");
    ov_obj_print_helper(print, self->obj, PRINT_STR);
    ov_print_str(print, ">");
}

void ov_obj_super_load(ov_obj_t type_in, ov_obj_t obj, qstr attr, ov_obj_t *dest) {
    const ov_obj_type_t *type = (const ov_obj_type_t *)OV_OBJ_TO_PTR(type_in);
    dest[0] = dest[1] = OV_NULL_OBJ;
    // For __init__ the lookup may also be answered by the constructor slot of a native base; it
    // then reports OV_SENTINEL_OBJ instead of a member.
    size_t slot = attr == OV_QSTR___init__ ? offsetof(ov_obj_type_t, slot_index_make_new) : 0;
    ov_class_lookup_t lk = {obj, attr, slot, dest, false};
    if (OV_OBJ_TYPE_HAS_SLOT(type, parent)) {
        ov_obj_t parent = OV_OBJ_FROM_PTR(const_cast<void *>(OV_OBJ_TYPE_GET_SLOT(type, parent)));
        size_t n = 1;
        // A single base is stored bare and treated as an array of one; several come as a tuple.
        ov_obj_t *bases = &parent;
        if (ov_obj_is_exact_type(parent, &ov_type_tuple)) {
            ov_obj_tuple_get(parent, &n, &bases);
        }
        for (size_t i = 0; i < n && dest[0] == OV_NULL_OBJ; i++) {
            // object is skipped here and asked after the loop, so that its members cannot hide
            // those of a base further right.
            if (bases[i] != OV_ROM_PTR(&ov_type_object)) {
                ov_obj_class_lookup(&lk, (const ov_obj_type_t *)OV_OBJ_TO_PTR(bases[i]));
            }
        }
    }
    if (dest[0] == OV_NULL_OBJ) {
        // object answers last, from its own dict (its constructor slot is not a native part).
        lk.slot_offset = 0;
        ov_obj_class_lookup(&lk, &ov_type_object);
    }
    ov_obj_t member = dest[0];
    if (member == OV_NULL_OBJ) {
        return;
    }
    // The sentinel is a mark, not a real member, so it must be dealt with before the property and
    // __get__ tests inspect it.
    if (member == OV_SENTINEL_OBJ) {
        dest[0] = ov_native_base_init_wrapper;
        dest[1] = obj;
        return;
    }
    // The lookup has already supplied a self, so no descriptor step may follow.
    if (dest[1] != OV_NULL_OBJ) {
        return;
    }
    if (ov_obj_is_property(member)) {
        ov_obj_t getter = ov_obj_property_get(member)[0];
        if (getter == ov_const_none) {
            ov_raise_AttributeError(OV_ERROR_TEXT("unreadable attribute"));
        }
        dest[0] = ov_call_function_1(getter, obj);
        return;
    }
    ov_obj_t get[4];
    ov_load_method_maybe(member, OV_QSTR___get__, get);
    if (get[0] != OV_NULL_OBJ) {
        // get[0] and get[1] hold __get__ and the member itself; the instance and its type follow
        // as the two call arguments. A member without __get__ stays in dest[0] unchanged.
        get[2] = obj;
        get[3] = OV_OBJ_FROM_PTR(const_cast<ov_obj_type_t *>(ov_obj_get_type(obj)));
        dest[0] = ov_call_method_n_kw(2, 0, get);
    }
}

static void super_attr(ov_obj_t self_in, qstr attr, ov_obj_t *dest) {
    if (dest[0] != OV_NULL_OBJ) {
        return;  // stores are not supported
    }
    ov_obj_super_t *self = (ov_obj_super_t *)OV_OBJ_TO_PTR(self_in);
    ov_obj_super_load(self->type, self->obj, attr, dest);
}

const ov_obj_type_t ov_type_super = {
    .base = {&ov_type_type},
    .flags = 0,
    .name = OV_QSTR_super,
    .slot_index_make_new = 1,
    .slot_index_print = 2,
    .slot_index_attr = 3,
    .slots = {{.make_new = super_make_new}, {.print = super_print}, {.attr = super_attr}},
};
