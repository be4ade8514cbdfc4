// The time module and its struct_time type (a tuple of nine named fields).
#pragma once
#include "py/obj.h"

extern const ov_obj_type_t ov_type_struct_time;
