// Named tuple types: constructed from positional or keyword values, printed with their field
// names, fields read by name and never assigned; otherwise tuples (equal to plain tuples).
#include "py/objnamedtuple.h"
#include <cstddef>
#include "py/map.h"
#include "py/misc.h"
#include "py/objlist.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/print.h"
#include "py/runtime.h"
#include "py/stackctrl.h"
#include "py/unicode.h"

// Builds tuple types at run time. ov_obj_namedtuple_make_type turns a name and a field list into
// interned names, and ov_obj_new_namedtuple_base allocates a type record with those names stored
// at its end. An instance is a tuple object whose type pointer leads back to that record, so
// construction, printing and attribute reads find the names through the type, and a field's index
// is also its item's index. Operators, subscripts and iteration go straight to the tuple
// functions. The assertion is needed because the record is used through ov_obj_type_t pointers,
// which look for slots at that type's offset.
static_assert(offsetof(ov_obj_namedtuple_type_t, slots) == offsetof(ov_obj_type_t, slots),
              "a namedtuple type is laid out like a type record");

static const ov_obj_namedtuple_type_t *nt_type_of(ov_obj_t o) {
    return (const ov_obj_namedtuple_type_t *)ov_obj_get_type(o);
}

// A linear scan that returns the first match, so with a repeated field name only the earlier
// position can be reached by name.
ov_int_t ov_obj_namedtuple_find_field(const ov_obj_namedtuple_type_t *type, qstr name) {
    for (size_t i = 0; i < type->n_fields; i++) {
        if (type->fields[i] == name) {
            return (ov_int_t)i;
        }
    }
    return -1;
}

static ov_obj_t namedtuple_make_new(const ov_obj_type_t *type_in, size_t n_args, size_t n_kw,
                                    const ov_obj_t *args) {
    const ov_obj_namedtuple_type_t *type = (const ov_obj_namedtuple_type_t *)type_in;
    size_t n = type->n_fields;
    // There are no defaults, so the values must match the field count exactly. Together with the
    // unknown-name and duplicate checks below, this guarantees that no item is left null.
    if (n_args + n_kw != n) {
        ov_raise_TypeError_varg(OV_ERROR_TEXT("function takes %d positional arguments but %d were given"),
                                (int)n, (int)(n_args + n_kw));
    }
    ov_obj_tuple_t *t = ov_obj_malloc_var(ov_obj_tuple_t, ov_obj_t, n, type_in);
    t->len = n;
    for (size_t i = 0; i < n; i++) {
        // Null marks a field still without a value, which lets the keyword loop notice one given
        // twice. For fields x and y, the call (1, x=2) passes the count check but finds x already
        // holding 1 and raises TypeError.
        t->items[i] = i < n_args ? args[i] : OV_NULL_OBJ;
    }
    for (size_t k = 0; k < n_kw; k++) {
        // Keywords follow the positional values as name and value pairs. With one positional
        // value, pair 0 is args[1] and args[2].
        qstr name = ov_obj_str_get_qstr(args[n_args + 2 * k]);
        ov_int_t i = ov_obj_namedtuple_find_field(type, name);
        if (i < 0) {
            ov_raise_TypeError_varg(OV_ERROR_TEXT("unexpected keyword argument '%q'"), name);
        }
        if (t->items[i] != OV_NULL_OBJ) {
            ov_raise_TypeError_varg(OV_ERROR_TEXT("function got multiple values for argument '%q'"), name);
        }
        t->items[i] = args[n_args + 2 * k + 1];
    }
    return OV_OBJ_FROM_PTR(t);
}

static void namedtuple_print(const ov_print_t *print, ov_obj_t o, ov_print_kind_t kind) {
    (void)kind;
    const ov_obj_namedtuple_type_t *type = nt_type_of(o);
    ov_printf(print, "%q", (qstr)type->name);
    ov_obj_attrtuple_print_helper(print, type->fields, (const ov_obj_tuple_t *)OV_OBJ_TO_PTR(o));
}

static void namedtuple_attr(ov_obj_t self, qstr attr, ov_obj_t *dest) {
    // A non-null dest[0] means a store or a delete, and both are refused whatever the name.
    if (dest[0] != OV_NULL_OBJ) {
        ov_raise_AttributeError(OV_ERROR_TEXT("can't set attribute"));
    }
    ov_int_t i = ov_obj_namedtuple_find_field(nt_type_of(self), attr);
    if (i >= 0) {
        dest[0] = ((const ov_obj_tuple_t *)OV_OBJ_TO_PTR(self))->items[i];
    } else {
        dest[1] = OV_SENTINEL_OBJ;  // tuple methods
    }
}

ov_obj_namedtuple_type_t *ov_obj_new_namedtuple_base(size_t n_fields, const qstr *fields) {
    // The names share one block with the record. Zeroed memory leaves the slot indexes that are
    // not set below at 0.
    ov_obj_namedtuple_type_t *t = (ov_obj_namedtuple_type_t *)m_malloc0(
        sizeof(ov_obj_namedtuple_type_t) + n_fields * sizeof(qstr));
    t->base.type = &ov_type_type;
    t->flags = OV_TF_EQ_ANY_TYPE;
    t->name = OV_QSTR_tuple;
    ov_obj_type_t *as_type = (ov_obj_type_t *)(void *)t;
    // Slot indexes count from 1, so index 1 selects slots[0]. These assignments and the slots list
    // below must be kept in step.
    as_type->slot_index_make_new = 1;
    as_type->slot_index_print = 2;
    as_type->slot_index_unary_op = 3;
    as_type->slot_index_binary_op = 4;
    as_type->slot_index_attr = 5;
    as_type->slot_index_subscr = 6;
    as_type->slot_index_iter = 7;
    as_type->slot_index_parent = 8;
    t->slots[0].make_new = namedtuple_make_new;
    t->slots[1].print = namedtuple_print;
    t->slots[2].unary_op = ov_obj_tuple_unary_op;
    t->slots[3].binary_op = ov_obj_tuple_binary_op;
    t->slots[4].attr = namedtuple_attr;
    t->slots[5].subscr = ov_obj_tuple_subscr;
    t->slots[6].getiter = ov_obj_tuple_getiter;
    t->slots[7].parent = &ov_type_tuple;
    t->n_fields = n_fields;
    for (size_t i = 0; i < n_fields; i++) {
        t->fields[i] = fields[i];
    }
    return t;
}

ov_obj_t ov_obj_namedtuple_make_type(ov_obj_t name, ov_obj_t fields_in) {
    qstr type_name = ov_obj_str_get_qstr(name);
    ov_obj_t names;
    if (ov_obj_is_str(fields_in)) {
        names = ov_obj_str_split(1, &fields_in);
    } else {
        // Any other iterable is copied into a list, which gives a known length and indexed access.
        names = ov_obj_list_make_new(&ov_type_list, 1, 0, &fields_in);
    }
    const ov_obj_list_t *list = (const ov_obj_list_t *)OV_OBJ_TO_PTR(names);
    // At least one element is requested, so an empty field list does not ask for zero bytes.
    qstr *fields = m_new(qstr, list->len == 0 ? 1 : list->len);
    for (size_t i = 0; i < list->len; i++) {
        fields[i] = ov_obj_str_get_qstr(list->items[i]);
    }
    // The names are copied into the type, so the temporary array is no longer needed after this
    // call.
    ov_obj_namedtuple_type_t *t = ov_obj_new_namedtuple_base(list->len, fields);
    m_del(qstr, fields, list->len);
    // Replaces the placeholder name tuple that the base function sets.
    t->name = (uint16_t)type_name;
    return OV_OBJ_FROM_PTR(t);
}
