// Operator dispatch: unary and binary operators on any objects, with the small-int fast path,
// in-place and reflected fallbacks, membership through iteration and the operator names used
// in error messages.
#pragma once
#include "py/obj.h"

ov_obj_t ov_unary_op(ov_unary_op_t op, ov_obj_t arg);
ov_obj_t ov_binary_op(ov_binary_op_t op, ov_obj_t lhs, ov_obj_t rhs);
// The operator's special-method name (e.g. __add__), or 0 where the operator has none.
qstr ov_unary_op_name(ov_unary_op_t op);
qstr ov_binary_op_name(ov_binary_op_t op);
// Tuple of two items (divmod results).
ov_obj_t ov_obj_new_pair(ov_obj_t a, ov_obj_t b);
