// tuple objects. The empty tuple is the constant ov_const_empty_tuple_obj; a tuple of length
// 0 is never allocated.
#pragma once
#include "py/obj.h"

// items may be null: the items are then left null for the caller to fill.
ov_obj_t ov_obj_new_tuple(size_t n, const ov_obj_t *items);
// Any object whose get-iterator is the tuple's (tuple and its subclasses); otherwise an
// internal error (TypeError).
void ov_obj_tuple_get(ov_obj_t self, size_t *len, ov_obj_t **items);
ov_obj_t ov_obj_tuple_make_new(const ov_obj_type_t *type, size_t n_args, size_t n_kw,
                               const ov_obj_t *args);
// Slot functions, shared with tuple-based types (named tuples, attribute tuples).
ov_obj_t ov_obj_tuple_unary_op(ov_unary_op_t op, ov_obj_t self);
ov_obj_t ov_obj_tuple_binary_op(ov_binary_op_t op, ov_obj_t lhs, ov_obj_t rhs);
ov_obj_t ov_obj_tuple_subscr(ov_obj_t self, ov_obj_t index, ov_obj_t value);
ov_obj_t ov_obj_tuple_getiter(ov_obj_t self, ov_obj_iter_buf_t *iter_buf);

// Methods, self first: count(value), index(value[, start[, end]]).
ov_obj_t ov_obj_tuple_count(ov_obj_t self, ov_obj_t value);
ov_obj_t ov_obj_tuple_index(size_t n_args, const ov_obj_t *args);

// Attribute tuples (records such as sys.implementation): a tuple whose n items are followed by
// a pointer to n field-name qstrs. Everything else behaves as a tuple; fields load by name.
extern const ov_obj_type_t ov_type_attrtuple;
ov_obj_t ov_obj_new_attrtuple(const qstr *fields, size_t n, const ov_obj_t *items);
// Prints "(name=repr, ...)".
void ov_obj_attrtuple_print_helper(const ov_print_t *print, const qstr *fields, const ov_obj_tuple_t *o);
