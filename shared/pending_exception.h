// The interpreter's pending exception: written by the keyboard-interrupt path (console receive,
// interrupt context) and by reload requests, raised by the interpreter at its next check.
#pragma once
#include "py/obj.h"

// Makes the keyboard-interrupt instance (reset to no traceback, context or cause) pending and
// wakes the main thread. Safe in interrupt context.
void ov_sched_keyboard_interrupt(void);
// Makes the reload exception instance pending.
void ov_sched_reload_exception(void);
// The two preallocated instances; they live in the interpreter state, not the collected heap.
ov_obj_t ov_keyboard_interrupt_instance(void);
ov_obj_t ov_reload_exception_instance(void);
// True while an exception is pending.
bool ov_hal_is_interrupted(void);
// Forgets a pending exception.
void ov_pending_exception_clear(void);
// Runs the queued background callbacks, then raises a pending exception if there is one.
void ov_handle_pending(void);
