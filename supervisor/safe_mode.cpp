// Safe mode: the request kept in the saved word across a reset, the boot-time decision and
// the explanation shown in the post-run wait.
#include "supervisor/safe_mode.h"

#include "os/drivers.h"
#include "supervisor/port.h"
#include "supervisor/serial.h"
#include "supervisor/settings.h"
#include "supervisor/status_led.h"
#include "supervisor/tick.h"
#include "py/nlr.h"

namespace {

// The saved word carries the guard in its top and bottom bytes and the reason in bits 8 to 15, so
// a reason numbered 5 is stored as 0xAD0005AF. A word whose outer bytes differ is not taken as a
// request.
constexpr uint32_t SAFE_MODE_DATA_GUARD = 0xAD0000AF;
constexpr uint32_t SAFE_MODE_DATA_GUARD_MASK = 0xFF0000FF;

safe_mode_t current_safe_mode = SAFE_MODE_NONE;

const char *const issue_tracker = "https://github.com/quirkwood/tarnwick/issues";

struct explanation {
    safe_mode_t reason;
    const char *text;
};

// One line for each reason; the reasons that mean a crash add the issue-tracker note.
const explanation explanations[] = {
    {SAFE_MODE_BROWNOUT, "The power dipped. Make sure your power supply provides\nenough power for the whole circuit and press reset (after ejecting TARNWICK).\n"},
    {SAFE_MODE_FLASH_WRITE_FAIL, "Failed to write internal flash.\n"},
    {SAFE_MODE_GC_ALLOC_OUTSIDE_VM, "Heap allocation when the interpreter was not running.\n"},
    {SAFE_MODE_HARD_FAULT, "Fault detected by hardware.\n"},
    {SAFE_MODE_INTERRUPT_ERROR, "Interrupt error.\n"},
    {SAFE_MODE_MANUAL, "The safe mode was requested manually.\n"},
    {SAFE_MODE_NLR_JUMP_FAIL, "An error was raised with no handler left to catch it.\n"},
    {SAFE_MODE_NO_TARNWICK, "The TARNWICK drive could be neither mounted nor created.\n"},
    {SAFE_MODE_NO_HEAP, "There was not enough memory to start the interpreter.\n"},
    {SAFE_MODE_PROGRAMMATIC, "The program asked for safe mode with microcontroller.on_next_reset().\n"},
    {SAFE_MODE_SAFEMODE_PY_ERROR, "Error in safemode.py.\n"},
    {SAFE_MODE_SDK_FATAL_ERROR, "Fatal error in the platform layer.\n"},
    {SAFE_MODE_STACK_OVERFLOW, "Stack overflow. Increase the stack size.\n"},
    {SAFE_MODE_USB_BOOT_DEVICE_NOT_INTERFACE_ZERO, "USB devices need more endpoints than are available:\nthe boot device must be interface 0.\n"},
    {SAFE_MODE_USB_TOO_MANY_ENDPOINTS, "USB devices need more endpoints than are available.\n"},
    {SAFE_MODE_USB_TOO_MANY_INTERFACE_NAMES, "USB devices specify too many interface names.\n"},
    {SAFE_MODE_USER, "You pressed the reset button during boot.\nPress again to exit safe mode.\n"},
    {SAFE_MODE_WATCHDOG, "The watchdog timer expired.\n"},
};

// Linear search of the table. A reason without an entry gets the fallback text, so the result is
// never null.
const char *explanation_of(safe_mode_t reason) {
    for (const explanation &e : explanations) {
        if (e.reason == reason) {
            return e.text;
        }
    }
    return "Unknown reason.\n";
}

bool is_user_facing(safe_mode_t reason) {
    switch (reason) {
        case SAFE_MODE_BROWNOUT:
        case SAFE_MODE_NO_TARNWICK:
        case SAFE_MODE_PROGRAMMATIC:
        case SAFE_MODE_STACK_OVERFLOW:
        case SAFE_MODE_USB_BOOT_DEVICE_NOT_INTERFACE_ZERO:
        case SAFE_MODE_USB_TOO_MANY_ENDPOINTS:
        case SAFE_MODE_USB_TOO_MANY_INTERFACE_NAMES:
        case SAFE_MODE_USER:
        case SAFE_MODE_WATCHDOG:
            return true;
        // A reason not listed above is reported as a crash, so a new one that the user can cause
        // or cure has to be added here as well as to the table.
        default:
            return false;
    }
}

}  // namespace

safe_mode_t get_safe_mode(void) { return current_safe_mode; }
// Changes only the value in RAM; the saved word, and with it the next boot, is unaffected.
void set_safe_mode(safe_mode_t reason) { current_safe_mode = reason; }

void safe_mode_on_next_reset(safe_mode_t reason) {
    // Overwrites the whole saved word, so the latest request wins. The reason must fit in 8 bits,
    // because the boot-time decoder reads back only that byte.
    port_set_saved_word(SAFE_MODE_DATA_GUARD | (uint32_t(reason) << 8));
}

// Decides the mode for this boot. A stored request is consumed and returned; otherwise the user
// gets a window in which pressing reset asks for safe mode. The window blocks for the configured
// delay and changes the saved word, so it is put back at the end.
safe_mode_t wait_for_safe_mode_reset(void) {
    uint32_t w = port_get_saved_word();
    safe_mode_t reason = safe_mode_t((w >> 8) & 0xFF);
    if ((w & SAFE_MODE_DATA_GUARD_MASK) == SAFE_MODE_DATA_GUARD && reason != SAFE_MODE_NONE) {
        // Keeps the guard but clears the reason, so the request counts for one boot and the next
        // reset does not enter safe mode again.
        port_set_saved_word(w & SAFE_MODE_DATA_GUARD_MASK);
        current_safe_mode = reason;
        return reason;
    }
    current_safe_mode = SAFE_MODE_NONE;
    // Starts at 0 so that a failed query leaves no cause bits set and the window still runs.
    uint32_t cause = 0;
    hwinfo_get_reset_cause(&cause);
    if (cause & (RESET_BROWNOUT | RESET_WATCHDOG | RESET_DEBUG)) {
        return SAFE_MODE_NONE;
    }
    // A reset pressed during this window restarts the board with the USER request stored.
    safe_mode_on_next_reset(SAFE_MODE_USER);
    status_led_init();
    uint64_t delay_ms = settings_safe_mode_delay_ms();
    uint64_t start = supervisor_ticks_ms64();
    for (;;) {
        uint64_t elapsed = supervisor_ticks_ms64() - start;
        if (elapsed >= delay_ms) {
            break;
        }
        // The LED blinks with a 250 ms period, lit for the first half. The sleep lasts until the
        // next edge: at elapsed = 300 the phase is 50, the LED is on and until is 75.
        uint64_t phase = elapsed % 250;
        new_status_color(phase < 125 ? 0x303000 : 0x000000);
        uint64_t until = phase < 125 ? 125 - phase : 250 - phase;
        // Cuts the last sleep at the end of the window: with a delay of 700 and elapsed = 650, the
        // next edge is 100 ms away but only 50 ms are slept.
        if (elapsed + until > delay_ms) {
            until = delay_ms - elapsed;
        }
        // Converts milliseconds to ticks of 1/1024 s, rounding up so the wake-up is not set before
        // the edge: 75 ms becomes 77 ticks. Another interrupt may wake the loop sooner, which only
        // makes it recompute the phase.
        port_interrupt_after_ticks(uint32_t((until * 1024 + 999) / 1000));
        port_idle_until_interrupt();
    }
    new_status_color(0x000000);
    status_led_deinit();
    // Withdraws the USER request by restoring the word found at boot; without this, any later warm
    // reset would enter safe mode.
    port_set_saved_word(w);
    return SAFE_MODE_NONE;
}

void reset_into_safe_mode(safe_mode_t reason) {
    // A second failure while already in safe mode halts here instead of rebooting, which could
    // otherwise repeat forever. The test relies on the numeric order of the reasons: if either
    // value is not above SAFE_MODE_BROWNOUT, the board still resets.
    if (current_safe_mode > SAFE_MODE_BROWNOUT && reason > SAFE_MODE_BROWNOUT) {
        printk("Already in safe mode\n");
        printk("Reason: %d\n", int(reason));
        printk("Current safe mode: %d\n", int(current_safe_mode));
        for (;;) {
            port_idle_until_interrupt();
        }
    }
    safe_mode_on_next_reset(reason);
    // The reset must be warm, as that is what the saved word survives; the request has to be
    // stored before it.
    sys_reboot(SYS_REBOOT_WARM);
}

void print_safe_mode_message(safe_mode_t reason) {
    if (reason == SAFE_MODE_NONE) {
        return;
    }
    serial_print("\nYou are in safe mode because:\n");
    if (is_user_facing(reason)) {
        serial_print(explanation_of(reason));
    } else {
        serial_print("Tarnwick core code crashed hard. Whoops!\n");
        serial_print(explanation_of(reason));
        serial_print("\nPlease file an issue with your program at ");
        serial_print(issue_tracker);
        serial_print(".");
    }
    serial_print("\nPress reset to exit safe mode.\n");
}

// An error raised with no handler left to catch it.
void nlr_jump_fail(void *val) {
    (void)val;
    // Does not return: it either resets the board or idles forever, as there is no handler to go
    // back to. The raised value is dropped and only the reason reaches the next boot.
    reset_into_safe_mode(SAFE_MODE_NLR_JUMP_FAIL);
}
