// Port start-up, the saved word and the main thread's stack bounds.
#include "os/drivers.h"
#include "os/kernel.h"
#include "supervisor/port.h"
#include "supervisor/tick.h"

// The operating system's lowest preemptible priority.
static constexpr int MAIN_THREAD_PRIORITY = 14;

safe_mode_t port_init(void) {
    k_thread_priority_set(k_current_get(), MAIN_THREAD_PRIORITY);
    // Sets up the tick timer and the wake event, so this must run before the tick is enabled or
    // the main thread idles.
    port_tick_init();
    return SAFE_MODE_NONE;
}

uint32_t port_get_saved_word(void) { return *os_noinit_word(); }
void port_set_saved_word(uint32_t value) { *os_noinit_word() = value; }

uint32_t *port_stack_get_limit(void) {
    k_thread_stack_info info;
    k_thread_stack_info_get(k_current_get(), &info);
    return reinterpret_cast<uint32_t *>(info.start);
}

uint32_t *port_stack_get_top(void) {
    k_thread_stack_info info;
    k_thread_stack_info_get(k_current_get(), &info);
    // The usable stack ends delta bytes below the end of the region: with start 0x1000, size 0x800
    // and delta 0x20, the top is 0x17E0.
    return reinterpret_cast<uint32_t *>(info.start + info.size - info.delta);
}

void reset_port(void) {}
void reset_board(void) {}
void board_init(void) {}
