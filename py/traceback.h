// The standard print-out of an exception: its chained exceptions first, then
// "Traceback (most recent call last):" with one line per frame, then "Type: message".
#pragma once
#include "py/obj.h"
#include "py/print.h"

// limit 0 prints every frame (outermost first); a positive limit the limit outermost frames,
// outermost first; a negative limit the |limit| innermost frames, innermost first.
void ov_obj_print_exception_with_limit(const ov_print_t *print, ov_obj_t exc, ov_int_t limit);
void ov_obj_print_exception(const ov_print_t *print, ov_obj_t exc);
