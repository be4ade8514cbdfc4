// The supervisor tick and the millisecond clock.
#include "supervisor/tick.h"

#include "supervisor/background_callback.h"
#include "supervisor/filesystem.h"
#include "supervisor/interrupts.h"
#include "shared/pending_exception.h"

namespace {
// Splits periodic work between supervisor_tick, which does the filesystem's timer step and queues
// a callback, and that callback, which runs the filesystem's background step and notes the
// finishing time. A count of users turns the port's timer on and off; the clock and the delay read
// raw ticks directly.
background_callback_t tick_callback;
volatile uint64_t last_finished_tick = 0;
unsigned tick_enable_count = 0;  // changed only under the interrupt lock
}  // namespace

void supervisor_tick(void) {
    filesystem_tick();
    background_callback_add(&tick_callback, reinterpret_cast<background_callback_fun>(supervisor_background_tick), nullptr);
}

void supervisor_background_tick(void) {
    // Display refresh joins here.
    filesystem_background();
    last_finished_tick = port_get_raw_ticks(nullptr);
}

uint64_t supervisor_last_finished_tick(void) { return last_finished_tick; }

void supervisor_enable_tick(void) {
    common_hal_mcu_disable_interrupts();
    if (tick_enable_count++ == 0) {
        port_enable_tick();
    }
    common_hal_mcu_enable_interrupts();
}

void supervisor_disable_tick(void) {
    common_hal_mcu_disable_interrupts();
    // Testing for zero first keeps an extra disable from wrapping the unsigned count.
    if (tick_enable_count > 0 && --tick_enable_count == 0) {
        port_disable_tick();
    }
    common_hal_mcu_enable_interrupts();
}

// Multiplying before dividing keeps the precision: 1536 ticks give 1500 ms.
uint64_t supervisor_ticks_ms64(void) { return port_get_raw_ticks(nullptr) * 1000 / 1024; }
uint32_t supervisor_ticks_ms32(void) { return uint32_t(supervisor_ticks_ms64()); }

void ov_hal_delay_ms(uint32_t ms) {
    auto now_subticks = [] {
        uint8_t sub;
        uint64_t ticks = port_get_raw_ticks(&sub);
        return int64_t(ticks * 32 + sub);
    };
    // In subticks: 100 ms gives 3276, idled away in whole ticks of 32, with a rest below 32 spent
    // looping.
    int64_t end = now_subticks() + int64_t(ms) * 32768 / 1000;
    int64_t remaining = end - now_subticks();
    while (remaining > 0 && !ov_hal_is_interrupted()) {
        background_callback_run_all();
        // Background work may have made an exception pending, so look again before idling.
        if (ov_hal_is_interrupted()) {
            break;
        }
        if (remaining >= 32) {
            port_interrupt_after_ticks(uint32_t(remaining / 32));
            port_idle_until_interrupt();
        }
        remaining = end - now_subticks();
    }
}
