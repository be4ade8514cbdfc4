// User classes and instances: the base walk, native bases and the native init wrapper.
#include "py/objclass.h"

#include <cstdlib>
#include "py/print.h"
#include "py/runtime.h"

static const ov_obj_tuple_t *parent_tuple(const void *parent) {
    const ov_obj_base_t *b = (const ov_obj_base_t *)parent;
    return b->type == &ov_type_tuple ? (const ov_obj_tuple_t *)parent : nullptr;
}

bool ov_obj_is_subclass_fast(ov_const_obj_t object, ov_const_obj_t classinfo) {
    const ov_obj_type_t *t = (const ov_obj_type_t *)object;
    for (;;) {
        if (t == classinfo) {
            return true;
        }
        if (!OV_OBJ_TYPE_HAS_SLOT(t, parent)) {
            return false;
        }
        const void *parent = OV_OBJ_TYPE_GET_SLOT(t, parent);
        const ov_obj_tuple_t *bases = parent_tuple(parent);
        if (bases == nullptr) {
            t = (const ov_obj_type_t *)parent;
            continue;
        }
        if (bases->len == 0) {
            return false;
        }
        // Every base but the last is searched completely; the last continues the loop.
        for (size_t i = 0; i + 1 < bases->len; i++) {
            if (ov_obj_is_subclass_fast(bases->items[i], classinfo)) {
                return true;
            }
        }
        t = (const ov_obj_type_t *)bases->items[bases->len - 1];
    }
}

static void count_native_bases(const ov_obj_type_t *t, size_t *count, const ov_obj_type_t **found) {
    if (t == &ov_type_object) {
        return;
    }
    if (!ov_obj_is_user_class(t)) {
        if (*found != t) {
            (*count)++;
        }
        if (*found == nullptr) {
            *found = t;
        }
        return;
    }
    if (!OV_OBJ_TYPE_HAS_SLOT(t, parent)) {
        return;
    }
    const void *parent = OV_OBJ_TYPE_GET_SLOT(t, parent);
    const ov_obj_tuple_t *bases = parent_tuple(parent);
    if (bases == nullptr) {
        count_native_bases((const ov_obj_type_t *)parent, count, found);
        return;
    }
    for (size_t i = 0; i < bases->len; i++) {
        count_native_bases((const ov_obj_type_t *)bases->items[i], count, found);
    }
}

const ov_obj_type_t *ov_obj_class_native_base(const ov_obj_type_t *type, size_t *count) {
    const ov_obj_type_t *found = nullptr;
    size_t n = 0;
    count_native_bases(type, &n, &found);
    if (count != nullptr) {
        *count = n;
    }
    return found;
}

ov_obj_t ov_obj_cast_to_native_base(ov_obj_t obj, const ov_obj_type_t *native_type) {
    const ov_obj_type_t *t = ov_obj_get_type(obj);
    if (t == native_type) {
        return obj;
    }
    if (ov_obj_is_user_class(t) && ov_obj_is_subclass_fast(t, native_type) &&
        ov_obj_class_native_base(t, nullptr) != nullptr) {
        return ((ov_obj_instance_t *)OV_OBJ_TO_PTR(obj))->subobj[0];
    }
    return OV_NULL_OBJ;
}

void ov_obj_assert_native_inited(ov_obj_t native_object) {
    if (native_object == ov_native_base_init_wrapper) {
        ov_raise_msg(&ov_type_NotImplementedError,
                     OV_ERROR_TEXT("Call super().__init__() before accessing native object."));
    }
}

// args[0] is the instance; the rest go to the native constructor unchanged.
static ov_obj_t native_base_init_wrapper_call(ov_obj_t fun, size_t n_args, size_t n_kw, const ov_obj_t *args) {
    (void)fun;
    if (n_args == 0 || !ov_obj_is_obj(args[0]) || !ov_obj_is_user_class(ov_obj_get_type(args[0]))) {
        ov_raise_TypeError(OV_ERROR_TEXT("arg must be user-type"));
    }
    ov_obj_instance_t *self = (ov_obj_instance_t *)OV_OBJ_TO_PTR(args[0]);
    const ov_obj_type_t *native = ov_obj_class_native_base(self->base.type, nullptr);
    if (native == nullptr) {
        abort();  // only instances with a native part are given the wrapper
    }
    self->subobj[0] = OV_OBJ_TYPE_GET_SLOT(native, make_new)(native, n_args - 1, n_kw, args + 1);
    return ov_const_none;
}

static const ov_obj_type_t native_base_init_wrapper_type = {
    .base = {&ov_type_type},
    .flags = OV_TF_BINDS_SELF,
    .name = OV_QSTR___init__,
    .slot_index_call = 1,
    .slots = {{.call = native_base_init_wrapper_call}},
};

const ov_obj_base_t ov_native_base_init_wrapper_obj = {&native_base_init_wrapper_type};

// ---- object ------------------------------------------------------------------------------------

static ov_obj_t object_make_new(const ov_obj_type_t *type, size_t n_args, size_t n_kw, const ov_obj_t *args) {
    (void)args;
    if (n_kw != 0) {
        ov_raise_TypeError(OV_ERROR_TEXT("function doesn't take keyword arguments"));
    }
    if (n_args != 0) {
        ov_raise_TypeError_varg(OV_ERROR_TEXT("function takes %d positional arguments but %d were given"), 0,
                                (int)n_args);
    }
    return OV_OBJ_FROM_PTR(ov_obj_malloc(ov_obj_base_t, type));
}

static void object_print(const ov_print_t *print, ov_obj_t o, ov_print_kind_t kind) {
    (void)kind;
    ov_printf(print, "<%q object at %p>", (qstr)ov_obj_get_type(o)->name, OV_OBJ_TO_PTR(o));
}

const ov_obj_type_t ov_type_object = {
    .base = {&ov_type_type},
    .flags = 0,
    .name = OV_QSTR_object,
    .slot_index_make_new = 1,
    .slot_index_print = 2,
    .slots = {{.make_new = object_make_new}, {.print = object_print}},
};
