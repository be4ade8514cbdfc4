// property(fget=None, fset=None, fdel=None, doc=None): three functions; the doc text is
// accepted and dropped. getter/setter/deleter each give a new property with one replaced.
#include "py/objclass.h"
#include "py/objfun.h"
#include "py/runtime.h"

// Implements the property type as an object that holds three functions in proxy, in the order get,
// set, delete. The constructor fills them from positional or keyword arguments. getter, setter and
// deleter go through property_with, which builds a new object and leaves the existing property as
// it was.
static ov_obj_t property_make_new(const ov_obj_type_t *type, size_t n_args, size_t n_kw, const ov_obj_t *args) {
    // The order here is the positional order, so an index into names is also an index into vals,
    // and the first three are indexes into proxy too.
    static const uint16_t names[4] = {OV_QSTR_fget, OV_QSTR_fset, OV_QSTR_fdel, OV_QSTR_doc};
    ov_obj_t vals[4] = {ov_const_none, ov_const_none, ov_const_none, ov_const_none};
    if (n_args > 4) {
        ov_raise_TypeError_varg(OV_ERROR_TEXT("function takes %d positional arguments but %d were given"), 4,
                                (int)n_args);
    }
    for (size_t i = 0; i < n_args; i++) {
        vals[i] = args[i];
    }
    for (size_t k = 0; k < n_kw; k++) {
        qstr name = ov_obj_qstr_value(args[n_args + 2 * k]);
        size_t i = 0;
        // Stops at the matching index, or at 4 when the name is unknown. For fdel it stops at 2,
        // so the value lands in vals[2].
        while (i < 4 && names[i] != name) {
            i++;
        }
        if (i == 4) {
            ov_raise_TypeError_varg(OV_ERROR_TEXT("unexpected keyword argument '%q'"), name);
        }
        vals[i] = args[n_args + 2 * k + 1];
    }
    ov_obj_property_t *p = ov_obj_malloc(ov_obj_property_t, type);
    // Copies three of the four values, leaving the doc text behind. A function that was not given
    // is stored as None.
    for (size_t i = 0; i < 3; i++) {
        p->proxy[i] = vals[i];
    }
    return OV_OBJ_FROM_PTR(p);
}

// Takes self's functions except the one at index which. With which 1 the result holds old[0], fun
// and old[2], so a setter added to a property keeps its getter.
static ov_obj_t property_with(ov_obj_t self, size_t which, ov_obj_t fun) {
    ov_obj_property_t *p = ov_obj_malloc(ov_obj_property_t, &ov_type_property);
    const ov_obj_t *old = ov_obj_property_get(self);
    for (size_t i = 0; i < 3; i++) {
        p->proxy[i] = i == which ? fun : old[i];
    }
    return OV_OBJ_FROM_PTR(p);
}

// The indexes 0, 1 and 2 here must agree with the order in which property_make_new fills proxy.
static ov_obj_t property_getter(ov_obj_t self, ov_obj_t fun) { return property_with(self, 0, fun); }
static ov_obj_t property_setter(ov_obj_t self, ov_obj_t fun) { return property_with(self, 1, fun); }
static ov_obj_t property_deleter(ov_obj_t self, ov_obj_t fun) { return property_with(self, 2, fun); }
static OV_DEFINE_CONST_FUN_OBJ_2(property_getter_obj, property_getter);
static OV_DEFINE_CONST_FUN_OBJ_2(property_setter_obj, property_setter);
static OV_DEFINE_CONST_FUN_OBJ_2(property_deleter_obj, property_deleter);

static const ov_rom_map_elem_t property_locals_table[] = {
    {OV_ROM_QSTR(OV_QSTR_getter), OV_ROM_PTR(&property_getter_obj)},
    {OV_ROM_QSTR(OV_QSTR_setter), OV_ROM_PTR(&property_setter_obj)},
    {OV_ROM_QSTR(OV_QSTR_deleter), OV_ROM_PTR(&property_deleter_obj)},
};
static OV_DEFINE_CONST_DICT(property_locals_dict, property_locals_table);

const ov_obj_type_t ov_type_property = {
    .base = {&ov_type_type},
    .flags = 0,
    .name = OV_QSTR_property,
    .slot_index_make_new = 1,
    .slot_index_locals_dict = 2,
    .slots = {{.make_new = property_make_new}, {.locals_dict = &property_locals_dict}},
};
