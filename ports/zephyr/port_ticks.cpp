// The supervisor tick timer, the tick clock and the main thread's idle wait.
#include "os/kernel.h"
#include "supervisor/tick.h"

namespace {

constexpr uint32_t MAIN_NEEDED = 1u << 1;

k_timer tick_timer;
k_event main_needed;
k_timepoint_t next_timepoint = {INT64_MAX};

void tick_expiry(k_timer *) { supervisor_tick(); }

}  // namespace

void port_tick_init(void) {
    k_timer_init(&tick_timer, tick_expiry, nullptr);
    k_event_init(&main_needed);
    next_timepoint = {INT64_MAX};
}

void port_enable_tick(void) {
    // Every 10 OS ticks: 1 ms.
    k_timer_start(&tick_timer, K_TICKS(10), K_TICKS(10));
}

void port_disable_tick(void) { k_timer_stop(&tick_timer); }

uint64_t port_get_raw_ticks(uint8_t *subticks) {
    int64_t os_ticks = k_uptime_ticks();
    uint64_t total_subticks = uint64_t(os_ticks) * 32768 / uint64_t(OS_TICKS_PER_SEC);
    if (subticks) {
        *subticks = uint8_t(total_subticks % 32);
    }
    return total_subticks / 32;
}

void port_interrupt_after_ticks(uint32_t ticks) {
    k_timepoint_t tp = sys_timepoint_calc(K_TICKS(int64_t(ticks) * OS_TICKS_PER_SEC / 1024));
    if (sys_timepoint_cmp(tp, next_timepoint) < 0) {
        next_timepoint = tp;
    }
}

void port_idle_until_interrupt(void) {
    // Wake requests that arrived before the wait began are kept (not cleared first), so a
    // wake between the last background run and this wait is not lost.
    k_event_wait(&main_needed, 0xFFFFFFFF, false, sys_timepoint_timeout(next_timepoint));
    k_event_clear(&main_needed, 0xFFFFFFFF);
    next_timepoint = {INT64_MAX};
}

void port_wake_main_task(void) { k_event_post(&main_needed, MAIN_NEEDED); }
void port_wake_main_task_from_isr(void) { k_event_post(&main_needed, MAIN_NEEDED); }
