// Time and idling: the 1 ms supervisor tick (run only while someone needs it), the
// millisecond clock, wake-up requests and the main thread's idle wait.
//
// Units: OS tick 1/10000 s; subtick 1/32768 s; tick 1/1024 s; millisecond.
#pragma once
#include <cstdint>

void supervisor_tick(void);             // timer context, every 1 ms while enabled
void supervisor_background_tick(void);  // main thread, queued by supervisor_tick
void supervisor_enable_tick(void);      // counted: the timer runs while the count is above 0
void supervisor_disable_tick(void);
uint64_t supervisor_ticks_ms64(void);
uint32_t supervisor_ticks_ms32(void);
// Raw tick count at the end of the last background tick.
uint64_t supervisor_last_finished_tick(void);

// Port side.
void port_tick_init(void);
void port_enable_tick(void);
void port_disable_tick(void);
// Ticks (1/1024 s) since boot; subticks (optional) gets the 1/32768 s remainder, 0-31.
uint64_t port_get_raw_ticks(uint8_t *subticks);
// The next idle wait ends no later than ticks from now; the earliest request wins.
void port_interrupt_after_ticks(uint32_t ticks);
void port_idle_until_interrupt(void);
void port_wake_main_task(void);
void port_wake_main_task_from_isr(void);

// Sleeps ms milliseconds while running background work; returns early when an exception
// becomes pending (it stays pending for the caller's next check).
void ov_hal_delay_ms(uint32_t ms);
