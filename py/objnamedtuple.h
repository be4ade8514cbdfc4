// collections.namedtuple: types made at run time whose instances are tuples with named fields.
#pragma once
#include "py/obj.h"

// A type record with exactly eight slots (constructor, print, unary, binary, attribute,
// subscript, get-iterator, parent tuple), followed by the field names. Laid out like
// ov_obj_type_t, so a pointer to it is used as one.
struct ov_obj_namedtuple_type_t {
    ov_obj_base_t base;
    uint16_t flags;
    uint16_t name;
    uint8_t slot_index[12];
    ov_type_slot_t slots[8];
    size_t n_fields;
    qstr fields[];
};

// A namedtuple type over n_fields interned names; the caller sets the name.
ov_obj_namedtuple_type_t *ov_obj_new_namedtuple_base(size_t n_fields, const qstr *fields);
// The index of field name in the type, or -1.
ov_int_t ov_obj_namedtuple_find_field(const ov_obj_namedtuple_type_t *type, qstr name);
// collections.namedtuple(name, fields): fields is a str of names separated by whitespace or
// an iterable of names.
ov_obj_t ov_obj_namedtuple_make_type(ov_obj_t name, ov_obj_t fields);
