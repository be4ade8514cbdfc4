// Internals shared by the simulated board's models and its runner (host side only).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct sim_options {
    std::string flash_path = "tarnwick-flash.bin";
    std::string log_path;         // empty: stderr
    std::string gpio_trace_path;  // empty: no trace
    std::string drive_dir;        // host folder the file-system stand-in serves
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
void sim_console_restore(void);
// Records the command line a warm reboot restarts with.
void sim_prepare_reboot(int argc, char **argv);
// Warm reboot: re-enter start-up in this process, keeping only the saved word.
[[noreturn]] void sim_warm_reboot(void);
[[noreturn]] void sim_exit(int status);
// Runs fn on the main thread (fixed stack, lowest priority) and never returns.
[[noreturn]] void sim_run_main_thread(int (*fn)(void));
