// Reload: the run reason, reload requests and the auto-reload quiet period.
#include "supervisor/reload.h"

#include "shared/pending_exception.h"
#include "supervisor/tick.h"

namespace {
supervisor_run_reason_t _run_reason = RUN_REASON_STARTUP;
volatile bool autoreload_enabled = false;
// A set of bits, not a count: with 0x05 set, resuming 0x04 leaves 0x01 and auto-reload stays
// suspended, while two suspends with the same bit are undone by one resume.
volatile uint32_t autoreload_suspended = 0;
volatile uint32_t last_autoreload_trigger = 0;  // 0: none pending
}  // namespace

supervisor_run_reason_t get_run_reason(void) { return _run_reason; }
void set_run_reason(supervisor_run_reason_t reason) { _run_reason = reason; }

void reload_initiate(supervisor_run_reason_t run_reason) {
    // Stored before the exception is scheduled, so whatever reacts to the stop already finds the
    // new reason.
    _run_reason = run_reason;
    ov_sched_reload_exception();
    port_wake_main_task();
}

void autoreload_trigger(void) {
    // A trigger that arrives while disabled or suspended is dropped, not kept for later.
    if (!autoreload_enabled || autoreload_suspended) {
        return;
    }
    uint32_t now = supervisor_ticks_ms32();
    bool was_pending = last_autoreload_trigger != 0;
    // Each accepted trigger restarts the quiet period, but only the first one stops the program. A
    // tick count of 0 is stored as 1, since 0 means none pending.
    last_autoreload_trigger = now == 0 ? 1 : now;
    if (!was_pending) {
        reload_initiate(RUN_REASON_AUTO_RELOAD);
    }
}

bool autoreload_ready(void) {
    uint32_t last = last_autoreload_trigger;
    if (last == 0 || autoreload_suspended) {
        return false;
    }
    uint32_t now = supervisor_ticks_ms32();
    uint32_t diff = now >= last ? now - last : now + (0xFFFFFFFFu - last);
    // Strictly greater: with last = 1000, a count of 1750 is not ready yet and 1751 is.
    return diff > AUTORELOAD_DELAY_MS;
}

bool autoreload_pending(void) { return last_autoreload_trigger != 0; }
void autoreload_reset(void) { last_autoreload_trigger = 0; }

void autoreload_enable(void) {
    autoreload_enabled = true;
    last_autoreload_trigger = 0;
}

void autoreload_disable(void) { autoreload_enabled = false; }
bool autoreload_is_enabled(void) { return autoreload_enabled; }
void autoreload_suspend(uint32_t mask) { autoreload_suspended = autoreload_suspended | mask; }
void autoreload_resume(uint32_t mask) { autoreload_suspended = autoreload_suspended & ~mask; }
