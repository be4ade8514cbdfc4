// The pending-exception slot and its two preallocated exceptions.
#include "shared/pending_exception.h"

#include "py/ovstate.h"
#include "py/runtime.h"
#include "supervisor/background_callback.h"
#include "supervisor/tick.h"

namespace {
// A raise may have left a traceback, context or cause on the instance: the next raise must
// start clean, or an old run's frames would be printed (or reached) again.
ov_obj_t reset_instance(ov_obj_exception_t *exc, const ov_obj_type_t *type) {
    ov_obj_exception_initialize0(exc, type);
    return OV_OBJ_FROM_PTR(exc);
}
}  // namespace

void ov_sched_keyboard_interrupt(void) {
    OV_STATE_THREAD(ov_pending_exception) = reset_instance(&OV_STATE_VM(ov_kbd_exception), &ov_type_KeyboardInterrupt);
    port_wake_main_task_from_isr();
}

void ov_sched_reload_exception(void) {
    OV_STATE_THREAD(ov_pending_exception) = reset_instance(&OV_STATE_VM(ov_reload_exception), &ov_type_ReloadException);
}

ov_obj_t ov_keyboard_interrupt_instance(void) { return OV_OBJ_FROM_PTR(&OV_STATE_VM(ov_kbd_exception)); }
ov_obj_t ov_reload_exception_instance(void) { return OV_OBJ_FROM_PTR(&OV_STATE_VM(ov_reload_exception)); }

bool ov_hal_is_interrupted(void) { return OV_STATE_THREAD(ov_pending_exception) != OV_NULL_OBJ; }

void ov_pending_exception_clear(void) { OV_STATE_THREAD(ov_pending_exception) = OV_NULL_OBJ; }

void ov_handle_pending(void) {
    background_callback_run_all();
    // Taken in one step: the receive interrupt may write the slot at any moment.
    ov_obj_t exc = __atomic_exchange_n(&OV_STATE_THREAD(ov_pending_exception), OV_NULL_OBJ, __ATOMIC_SEQ_CST);
    if (exc != OV_NULL_OBJ) {
        ov_raise_o(exc);
    }
}
