// Internals shared by the simulated board's models and its runner (host side only).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct sim_options {
    std::string flash_path = "tarnwick-flash.bin";
    std::string log_path;         // empty: stderr
    std::string gpio_trace_path;  // empty: no trace
    bool pty = false;
    double time_scale = 1.0;
    bool seeded = false;
    uint64_t seed = 0;
    uint8_t hwid[32] = {};
    uint32_t reset_cause = 0;
    uint32_t saved_word = 0;      // carried across a warm reboot
    std::vector<std::string> argv;
};

sim_options &sim_opts(void);

// Simulated time: host monotonic time since boot, multiplied by the time scale.
int64_t sim_now_ns(void);
// Converts a simulated duration to the host's absolute CLOCK_MONOTONIC deadline.
struct timespec sim_host_deadline(int64_t sim_ns);

// Interrupt context: host threads that stand for interrupts enter and leave it.
void sim_isr_enter(void);
void sim_isr_exit(void);

void sim_log_open(void);
void sim_gpio_open_trace(void);
void sim_console_start(void);
// The USB host model: SIGUSR2 applies FLASH.usb through the registered disk.
void sim_usb_start(void);
void sim_console_restore(void);
// Records the command line a warm reboot restarts with.
void sim_prepare_reboot(int argc, char **argv);
// Warm reboot: re-enter start-up in this process, keeping only the saved word.
[[noreturn]] void sim_warm_reboot(void);
[[noreturn]] void sim_exit(int status);
// Runs fn on the main thread (fixed stack, lowest priority) and never returns.
[[noreturn]] void sim_run_main_thread(int (*fn)(void));

// ---- Flash model (ports/zephyr/sim/flash.cpp) ------------------------------------------------
struct sim_flash_counters {
    uint64_t reads = 0;
    uint64_t programs = 0;        // successful flash_area_write calls
    uint64_t erases = 0;          // pages erased
    uint64_t bit_violations = 0;  // writes refused because they would set a bit
    uint64_t injected_faults = 0;
};
enum sim_flash_fault_kind {
    SIM_FLASH_POWER_CUT,   // after N more programs/erases the power goes: every later one fails
    SIM_FLASH_FAIL_ERASE,  // the erase after the next N erases fails (once)
    SIM_FLASH_FAIL_WRITE,  // the program after the next N programs fails (once)
};
// Maps another flash file (created erased when missing) and zeroes the counters; false when
// it cannot be used.
bool sim_flash_use_file(const char *path);
void sim_flash_inject_fault(uint64_t after_ops, sim_flash_fault_kind kind);
// Clears pending faults and turns the power back on.
void sim_flash_clear_faults(void);
bool sim_flash_power_is_off(void);
sim_flash_counters sim_flash_get_counters(void);
// Erases so far of the page holding this device offset.
uint32_t sim_flash_page_erases(uint32_t device_offset);
// The whole flash device's bytes (for inspection).
uint8_t *sim_flash_image(void);
