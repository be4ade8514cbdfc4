// Exceptions beyond the creation routines of py/runtime.h: the native part of an exception
// (also inside a user subclass), attributes, and the traceback record a raise collects.
#pragma once
#include "py/obj.h"

// An exception built by the native constructor (not a user-class instance).
bool ov_obj_is_native_exception_instance(ov_obj_t o);
// The native exception part: o itself, or the native part of a user subclass instance.
// Anything that is not an exception instance stops the firmware.
ov_obj_exception_t *ov_obj_exception_get_native(ov_obj_t exc);

// The attribute slot of every exception type (args, __cause__, __context__, errno, ...).
void ov_obj_exception_attr(ov_obj_t self, qstr attr, ov_obj_t *dest);

// Resets the traceback to the empty one, cause and context to null, both flags to false.
void ov_obj_exception_clear_traceback(ov_obj_t exc);
// Appends (file, line, block) for a frame the exception leaves; dropped when memory is short.
void ov_obj_exception_add_traceback(ov_obj_t exc, qstr file, size_t line, qstr block);
// The recorded words (triples, innermost first); *n is 0 when there are none.
void ov_obj_exception_get_traceback(ov_obj_t exc, size_t *n, size_t **values);

// The text for an error number into buf (callers give 50 bytes): a fixed description for
// the common numbers, the symbolic name for the other known ones; null when there is none.
const char *ov_common_errno_to_str(ov_obj_t errno_val, char *buf, size_t len);
