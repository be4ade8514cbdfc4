// Reload requests and auto-reload after host writes to the drive.
#pragma once
#include <cstdint>

enum supervisor_run_reason_t : uint8_t {
    RUN_REASON_STARTUP = 0,
    RUN_REASON_AUTO_RELOAD = 1,
    RUN_REASON_SUPERVISOR_RELOAD = 2,
    RUN_REASON_REPL_RELOAD = 3,
};

constexpr uint32_t AUTORELOAD_SUSPEND_REPL = 0x01;
constexpr uint32_t AUTORELOAD_SUSPEND_BLE = 0x02;
constexpr uint32_t AUTORELOAD_SUSPEND_USB = 0x04;
constexpr uint32_t AUTORELOAD_SUSPEND_WEB = 0x08;
constexpr uint32_t AUTORELOAD_DELAY_MS = 750;

supervisor_run_reason_t get_run_reason(void);
void set_run_reason(supervisor_run_reason_t reason);

// Stops the running program at its next check (outcome 0x800) and wakes the main thread.
void reload_initiate(supervisor_run_reason_t run_reason);

void autoreload_trigger(void);
bool autoreload_ready(void);
bool autoreload_pending(void);
void autoreload_reset(void);
void autoreload_enable(void);
void autoreload_disable(void);
bool autoreload_is_enabled(void);
void autoreload_suspend(uint32_t mask);
void autoreload_resume(uint32_t mask);
