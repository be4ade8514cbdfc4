// The run cycle: start-up, the boot file once per power-up, then forever: a fresh interpreter
// runs the code file, the post-run wait blinks the status LED until a key or a reload, the
// prompt runs, and the interpreter is torn down again. Only the records named below survive
// from one run to the next, all of them static or in the outer heap.
#include <cstdio>
#include <cstring>

#include "supervisor/background_callback.h"
#include "py/gc.h"
#include "py/pystack.h"
#include "py/qstr.h"
#include "py/stackctrl.h"
#include "supervisor/console_port.h"
#include "supervisor/filesystem.h"
#include "supervisor/port.h"
#include "shared/pyexec.h"
#include "shared/readline.h"
#include "shared/pending_exception.h"
#include "py/runtime_exec.h"
#include "supervisor/reload.h"
#include "supervisor/safe_mode.h"
#include "supervisor/serial.h"
#include "supervisor/settings.h"
#include "supervisor/status_bar.h"
#include "supervisor/status_led.h"
#include "supervisor/supervisor.h"
#include "supervisor/tick.h"
#include "supervisor/usb_msc.h"
#include "supervisor/version.h"
#include "os/drivers.h"

namespace {

// Order is priority: maybe_run_list runs the first name that exists and ignores the rest, so
// boot.txt counts only when there is no boot.py.
const char *const boot_files[] = {"boot.py", "boot.txt"};
const char *const code_files[] = {"code.txt", "code.py", "main.py", "main.txt"};
// Tried only when no name in code_files exists; running one of these adds a warning to the
// console.
const char *const double_extension_files[] = {
    "code.txt.py", "code.py.txt", "code.txt.txt", "code.py.py",
    "main.txt.py", "main.py.txt", "main.txt.txt", "main.py.py",
};
const char *const repl_files[] = {"repl.py"};
const char *const boot_report_path = "/boot_out.txt";

// Colours are 0xRRGGBB with each lit channel at 0x30 of 0xFF, so yellow is red plus green.
constexpr uint32_t LED_RED = 0x300000;
constexpr uint32_t LED_YELLOW = 0x303000;
constexpr uint32_t LED_GREEN = 0x003000;
constexpr uint32_t LED_WHITE = 0x303030;
// A cycle is one to three periods, lit for the first 100 ms of each, then the pause. Two blinks
// give 2 * 400 + 5000 = 5800 ms.
constexpr uint32_t BLINK_PERIOD_MS = 400;
constexpr uint32_t BLINK_ON_MS = 100;
constexpr uint32_t BLINK_PAUSE_MS = 5000;

// Result of the latest file run. The exception lives in that run's heap, so the boot and code runs
// clear it after cleanup_after_vm; return_code stays and picks the LED colour.
pyexec_result_t _exec_result = {0, OV_NULL_OBJ, -1, ""};
// One outer-heap block owned here. It is replaced by supervisor_set_next_code and dropped at the
// end of run_code_py when its options do not match how the run ended.
supervisor_next_code_info_t *next_code_configuration = nullptr;
char *prev_traceback_string = nullptr;
// Borrowed pointer, set only while a file or the friendly REPL runs.
const char *_current_executing_filename = nullptr;
bool _vm_is_running = false;
void *heap_block = nullptr;
size_t heap_size = 0;
void *pystack_block = nullptr;
safe_mode_t safe_mode = SAFE_MODE_NONE;

// The first escape sequence clears the whole line, the second puts the cursor back at its start.
void erase_line(void) { serial_write("\x1b[2K\x1b[0G"); }

// The size and block of one of a run's outer-heap blocks: the setting when it is usable, else
// the default; failing both, the board cannot run anything and restarts in safe mode.
void *allocate_run_block(const char *key, size_t default_size, size_t *size_out) {
    size_t size = default_size;
    // Settings are ignored in safe mode, so a size that stops the board from starting cannot do so
    // there. Otherwise a value of 4096 is used as it stands, while 0 or -1 keeps the default.
    if (safe_mode == SAFE_MODE_NONE) {
        int32_t value = 0;
        if (settings_get_int(key, &value) == SETTINGS_OK && value > 0) {
            size = size_t(value);
        }
    }
    void *block = port_malloc(size, false);
    // The second try makes sense only if a configured size failed; the default has already been
    // refused when both are equal.
    if (!block && size != default_size) {
        size = default_size;
        block = port_malloc(size, false);
    }
    if (!block) {
        reset_into_safe_mode(SAFE_MODE_NO_HEAP);
    }
    *size_out = size;
    return block;
}

// The collector's roots outside the interpreter: the background queue, the open files (displays and USB HID
// devices join here once they exist).
void collect_supervisor_roots(void) {
    // Objects held only by the callback queue or by open files are invisible to the interpreter's
    // own root scan and would be freed while still in use.
    background_callback_gc_collect();
    ov_vfs_gc_collect();
}

// Builds a fresh interpreter. Each call must be paired with cleanup_after_vm, which frees the two
// blocks stored here; a second call without it would overwrite the pointers and lose both blocks.
void start_ov(safe_mode_t safe_mode_reason) {
    (void)safe_mode_reason;
    // Workflows have nothing to reset on this port.
    if (usb_msc_take_host_changed()) {
        // Done before the flush, the chdir and any file lookup of this run, so that they work on
        // the remounted volume.
        filesystem_remount_internal();
    }
    ov_stack_ctrl_init();
    uint32_t *top = port_stack_get_top();
    ov_stack_set_top(top);
    // The char casts make the difference count bytes, not 32-bit words. The limit stops 1024 bytes
    // short of the real end to leave a margin: a 24576-byte stack gets a limit of 23552. The stack
    // must be larger than 1024 bytes, as the unsigned subtraction would wrap.
    ov_stack_set_limit(size_t(reinterpret_cast<char *>(top) - reinterpret_cast<char *>(port_stack_get_limit())) - 1024);
    filesystem_flush();
    readline_init0();

    size_t pystack_size;
    pystack_block = allocate_run_block("TARNWICK_PYSTACK_SIZE", 2048, &pystack_size);
    ov_pystack_init(pystack_block, static_cast<char *>(pystack_block) + pystack_size);

    heap_block = allocate_run_block("TARNWICK_HEAP_START_SIZE", 8192, &heap_size);
    // The heap and its extra roots are in place before ov_init, so a collection at any point of
    // the interpreter's life sees them.
    gc_init(heap_block, static_cast<char *>(heap_block) + heap_size);
    gc_collect_roots_hook = collect_supervisor_roots;

    ov_init();
    ov_sys_path_set_defaults();
    // Each run starts in the root directory, whatever directory the previous one changed to.
    filesystem_chdir("/");
    _vm_is_running = true;
}

// Drops the old text first, so a run that ends without an exception, or by a reload, leaves no
// traceback. The same holds if the outer heap has no room for the copy.
void store_traceback(ov_obj_t exception) {
    port_free(prev_traceback_string);
    prev_traceback_string = nullptr;
    if (exception == OV_NULL_OBJ || exception == ov_reload_exception_instance()) {
        return;
    }
    // First pass measures, second pass fills the outer-heap copy; the text is copied before
    // the run's heap (which holds the exception) goes away.
    size_t n = ov_print_exception_to(exception, nullptr, 0);
    // n does not count the terminator, hence the extra byte here and the explicit write to
    // copy[n].
    char *copy = static_cast<char *>(port_malloc(n + 1, false));
    if (copy) {
        ov_print_exception_to(exception, copy, n);
        copy[n] = '\0';
        prev_traceback_string = copy;
    }
}

// Undoes start_ov in an order where everything that refers to the run's heap goes before the heap
// itself. OV_SENTINEL_OBJ means "leave the stored traceback alone"; OV_NULL_OBJ clears it.
void cleanup_after_vm(ov_obj_t exception) {
    // Early port reset: nothing on this port.
    if (exception != OV_SENTINEL_OBJ) {
        store_traceback(exception);
    }
    // Displays reset here once they exist; board buses, port and board are empty here.
    reset_port();
    reset_board();
    // Open files are closed and the run's mounts synced and unmounted while the interpreter
    // still exists; only then is the drive flushed and the interpreter marked as gone.
    filesystem_unmount_run_mounts();
    filesystem_flush();
    _vm_is_running = false;
    // Queued callbacks can refer to objects in the run's heap, so the queue is emptied before that
    // block is freed.
    background_callback_reset();
    qstr_reset();
    gc_deinit();
    port_free(heap_block);
    heap_block = nullptr;
    heap_size = 0;
    port_free(pystack_block);
    pystack_block = nullptr;
}

// Runs the first file of the list that exists. True means that a file was run, not that it
// succeeded; the outcome is in _exec_result. The result is reset even when nothing is found, so an
// empty drive counts as return code 0.
bool maybe_run_list(const char *const *filenames, size_t n_filenames) {
    _exec_result.return_code = 0;
    _exec_result.exception = OV_NULL_OBJ;
    _exec_result.exception_line = 0;
    _current_executing_filename = nullptr;
    for (size_t i = 0; i < n_filenames; i++) {
        if (filesystem_is_file(filenames[i])) {
            _current_executing_filename = filenames[i];
            break;
        }
    }
    if (!_current_executing_filename) {
        return false;
    }
    erase_line();
    serial_print(_current_executing_filename);
    serial_print(" output:\n");
    supervisor_status_bar_update();
    pyexec_file(_current_executing_filename, &_exec_result);
    // From here supervisor_execution_status reports the outcome instead of the file name. The
    // update comes before cleanup, while the exception object still exists.
    _current_executing_filename = nullptr;
    supervisor_status_bar_update();
    return true;
}

void run_boot_py(safe_mode_t safe_mode_reason) {
    // allocate_run_block resets with this reason when even the default size could not be had, so
    // the boot pass skips start_ov and its allocations.
    if (safe_mode_reason == SAFE_MODE_NO_HEAP) {
        return;
    }
    // When this is false the interpreter is still started and torn down below, but no boot file
    // runs and no report is written.
    bool ok = filesystem_present() && safe_mode_reason == SAFE_MODE_NONE && !filesystem_mount_table_empty();
    start_ov(safe_mode_reason);
    // The USB device set is restored to its defaults here once USB exists.
    if (ok) {
        // The report and the comparison buffer below are static to keep them off the stack.
        static boot_report_t report;
        supervisor_status_bar_suspend();
        boot_report_start(&report);
        // Stays in force through boot.py and the report write, and is withdrawn before cleanup.
        filesystem_set_ignore_write_protection(true);

        serial_print(TARNWICK_VERSION_LINE "\nBoard ID:" TARNWICK_BOARD_ID "\n");
        serial_print("UID:");
        uint8_t uid[32];
        int n = hwinfo_get_device_id(uid, sizeof(uid));
        for (int i = 0; i < n; i++) {
            char hex[3];
            // Two digits per byte, so 0x0A prints as 0A; the third char holds the terminator. A
            // zero or negative n prints no digits.
            snprintf(hex, sizeof(hex), "%02X", uid[i]);
            serial_print(hex);
        }
        serial_print("\n");

        maybe_run_list(boot_files, sizeof(boot_files) / sizeof(boot_files[0]));

        boot_report_stop();
        supervisor_status_bar_resume();

        // Rewrite the report only when it changed, to spare the flash.
        static char existing[BOOT_REPORT_CAPACITY + 1];
        // Asking for one byte more than the report exposes a longer file that merely begins with
        // the same text: for a 100-byte report, a 120-byte file cannot pass as a 100-byte match.
        // The buffer has CAPACITY + 1 bytes for this.
        size_t existing_len = 0;
        bool unchanged = filesystem_read_file(boot_report_path, existing, report.len + 1, &existing_len) &&
                         existing_len == report.len && memcmp(existing, report.data, report.len) == 0;
        if (!unchanged) {
            // An unchanged report skips this delay as well as the write.
            ov_hal_delay_ms(1000);
            filesystem_write_file(boot_report_path, report.data, report.len);
            filesystem_flush();
        }
        filesystem_set_ignore_write_protection(false);
    }
    // The exception is handed over for its traceback and then forgotten, because its heap is gone
    // after this call.
    cleanup_after_vm(_exec_result.exception);
    _exec_result.exception = OV_NULL_OBJ;
}

// The flag makes repeated calls free, but it also means that a new colour takes effect only after
// led_off.
void led_on(bool *led_active, uint32_t color) {
    if (!*led_active) {
        status_led_init();
        new_status_color(color);
        *led_active = true;
    }
}

void led_off(bool *led_active) {
    if (*led_active) {
        new_status_color(0);
        status_led_deinit();
        *led_active = false;
    }
}

// Sleeps up to ms milliseconds or until woken.
void idle_for(uint32_t ms) {
    // Callers pass 0 when a deadline falls on the current millisecond; they then just loop again.
    if (ms == 0) {
        return;
    }
    // Converts milliseconds to ticks of 1/1024 s, rounding up so the wake-up is not early: 100 ms
    // gives (102400 + 999) / 1000 = 103 ticks. The longest wait asked for is 5000 ms, far from
    // overflowing 32 bits.
    port_interrupt_after_ticks((ms * 1024 + 999) / 1000);
    port_idle_until_interrupt();
}

// Runs the code file unless in safe mode or a reload is pending, then waits. Returns true when the
// caller should go straight to the next run, false when the REPL comes first.
bool run_code_py(safe_mode_t safe_mode_reason) {
    bool skip_wait = false;
    bool skip_repl = false;
    uint8_t options = 0;
    // Describes how the cycle ended, as bits compared with the next-code options at the bottom. A
    // finished run sets 0x30, 0x24 or 0x28, and an auto-reload during the wait adds 0x10, so
    // success followed by a reload gives 0x34.
    uint8_t situation = 0x20;
    bool ran = false;

    if (safe_mode_reason == SAFE_MODE_NONE) {
        filesystem_flush();
    }
    if (safe_mode_reason == SAFE_MODE_NONE && !autoreload_pending()) {
        start_ov(SAFE_MODE_NONE);
        // USB sets up the HID devices chosen by boot.py here once USB exists.
        if (next_code_configuration) {
            // Cleared before the run, so that finding the flag set afterwards proves that this run
            // stored a new record.
            next_code_configuration->options &= uint8_t(~SUPERVISOR_NEXT_CODE_OPT_NEWLY_SET);
            options = next_code_configuration->options;
            const char *filename = next_code_configuration->filename;
            // An empty name means the record carries only options, and the default names are used.
            // A named file that is missing also falls through to them.
            if (filename[0] != '\0') {
                if (next_code_configuration->working_directory) {
                    filesystem_chdir(next_code_configuration->working_directory);
                }
                const char *one[] = {filename};
                ran = maybe_run_list(one, 1);
                if (!ran) {
                    serial_print(filename);
                    serial_print(" not found.\n");
                }
            }
        }
        if (!ran) {
            ran = maybe_run_list(code_files, sizeof(code_files) / sizeof(code_files[0]));
        }
        if (!ran) {
            ran = maybe_run_list(double_extension_files, sizeof(double_extension_files) / sizeof(double_extension_files[0]));
            if (ran) {
                serial_print("WARNING: Your code filename has two extensions\n");
            }
        }
        // Still 0 if no file was found, which is then handled like a successful run.
        int code = _exec_result.return_code;
        if ((code & PYEXEC_RELOAD) && get_run_reason() == RUN_REASON_AUTO_RELOAD) {
            serial_print("\nCode stopped by auto-reload. Reloading soon.\n");
        } else {
            serial_print("\nCode done running.\n");
        }
        _vm_is_running = false;
        cleanup_after_vm(_exec_result.exception);
        _exec_result.exception = OV_NULL_OBJ;

        // A record stored by the run that just ended decides how this run's end is handled,
        // so that reload_on_success starts the chosen file at once.
        if (next_code_configuration && (next_code_configuration->options & SUPERVISOR_NEXT_CODE_OPT_NEWLY_SET)) {
            options = next_code_configuration->options;
        }
        bool skip;
        if (code & PYEXEC_RELOAD) {
            situation = 0x30;
            // An auto-reload request still goes through the wait, which ends once autoreload_ready
            // agrees. Any other reload restarts at once.
            skip = get_run_reason() != RUN_REASON_AUTO_RELOAD;
        } else if (code == 0) {
            situation = 0x24;
            skip = options & SUPERVISOR_NEXT_CODE_OPT_RELOAD_ON_SUCCESS;
        } else {
            situation = 0x28;
            skip = options & SUPERVISOR_NEXT_CODE_OPT_RELOAD_ON_ERROR;
        }
        // A forced exit goes directly to the REPL, whatever the next-code options ask for.
        if (code & PYEXEC_FORCED_EXIT) {
            skip_wait = true;
            skip_repl = false;
        } else {
            skip_wait = skip_repl = skip;
        }
    }

    // The post-run wait.
    uint32_t color;
    uint32_t blinks;
    // An exception takes precedence over safe mode in the choice of colour.
    if (_exec_result.return_code == PYEXEC_EXCEPTION) {
        color = LED_RED;
        blinks = 2;
    } else if (safe_mode_reason != SAFE_MODE_NONE) {
        color = LED_YELLOW;
        blinks = 3;
    } else {
        color = LED_GREEN;
        blinks = 1;
    }
    const uint64_t blink_time = uint64_t(BLINK_PERIOD_MS) * blinks;
    const uint64_t total_time = blink_time + BLINK_PAUSE_MS;
    uint64_t start = supervisor_ticks_ms64();
    bool led_active = false;
    // Shown once per wait (and again after the console reconnects).
    bool printed_press_any_key = false;

    // Left only by a reload or a key. Each pass sleeps no longer than the next LED change, and a
    // wake-up leads straight back to these checks.
    while (!skip_wait) {
        background_callback_run_all();

        if (autoreload_ready()) {
            // The added bit lets a record that asks to survive a reload pass the test after the
            // loop; the reset keeps this request from ending the next wait too.
            situation |= 0x10;
            autoreload_reset();
            skip_repl = true;
            break;
        }
        // While a reload is pending, input is left unread and the reload wins. Otherwise one byte
        // is consumed: Ctrl-D (0x04) reruns the code, anything else opens the REPL.
        if (serial_connected() && serial_bytes_available() && !autoreload_pending()) {
            char c = serial_read();
            if (c == 0x04) {
                set_run_reason(RUN_REASON_REPL_RELOAD);
                skip_repl = true;
            } else {
                skip_repl = false;
            }
            break;
        }
        bool connected = serial_connected();
        if (!connected) {
            // A console that connects later gets the message afresh.
            printed_press_any_key = false;
        } else if (!printed_press_any_key && !autoreload_pending()) {
            erase_line();
            if (autoreload_is_enabled()) {
                serial_print("Auto-reload is on. Simply save files over USB to run them or enter REPL to disable.\n");
            } else {
                serial_print("Auto-reload is off.\n");
            }
            if (safe_mode_reason != SAFE_MODE_NONE) {
                serial_print("Running in safe mode! Not running saved code.\n");
            }
            print_safe_mode_message(safe_mode_reason);
            serial_write("\r\n");
            serial_print("Press any key to enter the REPL. Use CTRL-D to reload.\n");
            if (safe_mode_reason != SAFE_MODE_NONE) {
                reset_port();
            }
            printed_press_any_key = true;
        }
        // E-paper refreshes are serviced here once displays exist.

        uint64_t now = supervisor_ticks_ms64();
        uint64_t elapsed = now - start;
        if (elapsed < blink_time) {
            // With two red blinks, 450 ms is phase 50: lit, sleep 50 ms. 650 ms is phase 250:
            // dark, sleep 150 ms.
            uint64_t phase = elapsed % BLINK_PERIOD_MS;
            if (phase < BLINK_ON_MS) {
                led_on(&led_active, color);
                idle_for(uint32_t(BLINK_ON_MS - phase));
            } else {
                led_off(&led_active);
                idle_for(uint32_t(BLINK_PERIOD_MS - phase));
            }
        } else if (elapsed > total_time) {
            start = now;
        } else {
            led_off(&led_active);
            idle_for(uint32_t(start + total_time - now));
        }
    }
    // The record survives only if its options share a bit with the situation: with 0x24, an option
    // 0x04 keeps it and 0x08 alone does not. It must outlive the loop, since the reload bit is
    // added there.
    if (next_code_configuration && (situation & next_code_configuration->options) == 0) {
        port_free(next_code_configuration);
        next_code_configuration = nullptr;
    }
    led_off(&led_active);
    return skip_repl;
}

// Runs the prompt in an interpreter of its own, separate from the code file's. The return value
// tells tarnwick_main whether to run the code again, prompt again or stop.
int run_repl(void) {
    filesystem_flush();
    start_ov(safe_mode);
    // USB sets up the HID devices chosen by boot.py here once USB exists.
    autoreload_suspend(AUTORELOAD_SUSPEND_REPL);
    // repl.py is user code, so it is not run in safe mode. Auto-reload stays suspended from before
    // it until after the teardown.
    if (safe_mode == SAFE_MODE_NONE) {
        maybe_run_list(repl_files, 1);
    }
    status_led_init();
    new_status_color(LED_WHITE);
    status_led_deinit();

    int exit_code;
    if (pyexec_mode_kind == PYEXEC_MODE_RAW_REPL) {
        // Raw mode is a protocol spoken with a program at the other end, and status bar text would
        // get mixed into its replies.
        supervisor_status_bar_suspend();
        exit_code = pyexec_raw_repl();
        supervisor_status_bar_resume();
    } else {
        _current_executing_filename = "REPL";
        supervisor_status_bar_update();
        exit_code = pyexec_friendly_repl();
        _current_executing_filename = nullptr;
        supervisor_status_bar_update();
    }
    // The sentinel keeps the code file's traceback available after a REPL session.
    cleanup_after_vm(OV_SENTINEL_OBJ);
    status_led_init();
    new_status_color(0);
    status_led_deinit();
    autoreload_resume(AUTORELOAD_SUSPEND_REPL);
    set_run_reason(RUN_REASON_REPL_RELOAD);
    return exit_code;
}

}  // namespace

bool vm_is_running(void) { return _vm_is_running; }

// May be null. The text belongs to this module and is valid until the next cleanup that stores or
// clears a traceback.
const char *supervisor_previous_traceback(void) { return prev_traceback_string; }

void supervisor_execution_status(char *buf, size_t cap) {
    if (_current_executing_filename) {
        snprintf(buf, cap, "%s", _current_executing_filename);
    } else if (_exec_result.return_code == PYEXEC_EXCEPTION && _exec_result.exception_line > 0 &&
               _exec_result.exception != OV_NULL_OBJ) {
        snprintf(buf, cap, "%d@%s %s", _exec_result.exception_line, _exec_result.exception_filename,
                 ov_obj_exception_type_name(_exec_result.exception));
    } else {
        snprintf(buf, cap, "Done");
    }
}

// Takes a pointer from either heap and decides by address, since each allocator can release only
// its own blocks.
void tarnwick_free_obj(void *ptr) {
    if (!ptr) {
        return;
    }
    if (gc_ptr_on_heap(ptr)) {
        gc_free(ptr);
    } else {
        port_free(ptr);
    }
}

// Replaces the record for the next run. The old one is freed before the strings are copied, so the
// arguments must not point into it, and a failed allocation leaves no record at all.
bool supervisor_set_next_code(const char *filename, const char *working_directory, uint8_t options) {
    port_free(next_code_configuration);
    next_code_configuration = nullptr;
    if (!filename) {
        filename = "";
    }
    // No name and no options means a plain reset to the default behaviour, which needs no record.
    if (options == 0 && filename[0] == '\0') {
        return true;
    }
    // The struct and both strings share one block, so a single port_free releases them: "app.py"
    // and "/lib" add 7 + 5 bytes after the struct. It is in the outer heap to outlive the run's
    // heap.
    size_t name_len = strlen(filename) + 1;
    size_t dir_len = working_directory ? strlen(working_directory) + 1 : 0;
    auto *info = static_cast<supervisor_next_code_info_t *>(
        port_malloc(sizeof(supervisor_next_code_info_t) + name_len + dir_len, false));
    if (!info) {
        return false;
    }
    char *name_copy = reinterpret_cast<char *>(info + 1);
    memcpy(name_copy, filename, name_len);
    info->filename = name_copy;
    info->working_directory = nullptr;
    if (working_directory) {
        char *dir_copy = name_copy + name_len;
        memcpy(dir_copy, working_directory, dir_len);
        info->working_directory = dir_copy;
    }
    // Marks the record as stored by the current run; run_code_py checks this when the run ends.
    info->options = options | SUPERVISOR_NEXT_CODE_OPT_NEWLY_SET;
    next_code_configuration = info;
    return true;
}

// Null when no record is stored; the pointer dies when the record is replaced or dropped.
const supervisor_next_code_info_t *supervisor_next_code(void) { return next_code_configuration; }

int tarnwick_main(void) {
    safe_mode = port_init();
    port_heap_init();
    init_rxtx_leds();
    serial_early_init();
    erase_line();
    supervisor_status_bar_init();

    // Without a usable file system the board continues in safe mode, so neither boot nor code
    // files are run.
    if (!filesystem_init(safe_mode == SAFE_MODE_NONE, false)) {
        safe_mode = SAFE_MODE_NO_TARNWICK;
    }
    // Skipped when a reason is already known, so that it is not overwritten.
    if (safe_mode == SAFE_MODE_NONE) {
        safe_mode = wait_for_safe_mode_reset();
    }
    set_safe_mode(safe_mode);
    reset_port();
    reset_board();
    board_init();
    // The board's display is created here once displays exist.
    erase_line();
    set_run_reason(RUN_REASON_STARTUP);
    if (safe_mode == SAFE_MODE_NONE) {
        autoreload_enable();
    }
    filesystem_set_internal_concurrent_write_protection(true);
    filesystem_set_internal_writable_by_usb(true);

    // Comes before usb_msc_init, so boot.py and the report write finish before the drive is
    // offered over USB.
    run_boot_py(safe_mode);

    // The USB workflow (the drive as a mass-storage disk), then the serial console.
    usb_msc_init();
    serial_init();
    supervisor_status_bar_request_update(true);

    // A made-up exit code that sends the first pass into the run branch; first_run only suppresses
    // the "soft reboot" line.
    int exit_code = PYEXEC_FORCED_EXIT;
    bool skip_repl = true;
    bool first_run = true;
    for (;;) {
        if (exit_code & (PYEXEC_FORCED_EXIT | PYEXEC_RELOAD)) {
            if (!first_run) {
                serial_print("soft reboot\n");
            }
            first_run = false;
            // A host tool in raw mode wants its prompt back after a soft reboot, so the code file
            // is not run.
            if (pyexec_mode_kind == PYEXEC_MODE_RAW_REPL) {
                skip_repl = false;
            } else {
                skip_repl = run_code_py(safe_mode);
            }
        } else if (exit_code != 0) {
            ov_deinit();
            return exit_code & (PYEXEC_FORCED_EXIT | PYEXEC_RELOAD);
        }
        // exit_code still holds its run flag, so the next pass runs the code file again without a
        // prompt.
        if (skip_repl) {
            continue;
        }
        // An exit code of 0 brings the next pass back here for another prompt; one with a run flag
        // goes through the code file first.
        exit_code = run_repl();
        skip_repl = false;
    }
}
