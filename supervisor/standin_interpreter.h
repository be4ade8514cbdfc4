// STAND-IN until the interpreter exists: the calls the run cycle makes into the
// interpreter's state, its pending exceptions and the file runner. Each is answered by
// supervisor/standin_interpreter.cpp, which "runs" a file by recognising a handful of fixed
// statement forms (print of a string literal, raise, sys.exit, time.sleep, an endless loop)
// so the cycle's endings can be exercised. The real interpreter replaces this file.
#pragma once
#include <cstddef>
#include <cstdint>

#include "py/obj.h"

// Interpreter state for one run.
void ov_init(void);
void ov_deinit(void);
void ov_sys_path_set_defaults(void);  // sys.path = ['', '/', '/lib'], sys.argv = []

// Pending exceptions, written from interrupt context.
bool ov_hal_is_interrupted(void);
void ov_sched_keyboard_interrupt(void);
void ov_sched_reload_exception(void);
ov_obj_t ov_reload_exception_instance(void);

// Exceptions that ended a run.
bool ov_obj_is_exception(ov_obj_t exc);
const char *ov_obj_exception_type_name(ov_obj_t exc);
// Prints exc with its traceback into buf (at most cap bytes, no NUL); returns the full length.
size_t ov_print_exception_to(ov_obj_t exc, char *buf, size_t cap);

// Runs one typed statement (the prompt's input); returns its outcome code.
int standin_run_line(char *line);
