// Console output and input.
#include "supervisor/serial.h"

#include <cstring>

#include "supervisor/background_callback.h"
#include "supervisor/console_port.h"
#include "supervisor/status_led.h"
#include "shared/pending_exception.h"
#include "supervisor/tick.h"

namespace {
// Sends text to up to two sinks, the display terminal and then the console port, and reads typed
// bytes back from the port. Output through ov_hal_stdout_tx_strn is first copied into the active
// boot report, then handed to serial_write_substring; serial_write enters at that lower level. The
// cooked calls split text at line ends and feed the raw one. The state is file-wide: two disable
// flags, the display callback and a borrowed report pointer, which must stay valid until
// boot_report_stop or truncation drops it.
bool _serial_console_write_disabled = false;
bool _serial_display_write_disabled = false;
bool _serial_console_early_inited = false;
boot_report_t *boot_output = nullptr;
serial_display_write_t display_terminal = nullptr;

const char truncated_text[] = "[truncated due to length]";

void capture(const char *str, size_t len) {
    constexpr size_t m = sizeof(truncated_text);  // the text and its "\n"
    size_t cur = boot_output->len;
    // Relies on cur being at most 486 (512 - 26), which holds because an append that would pass it
    // ends the capture. With 480 bytes held and 10 arriving, 6 are copied, then the 25-byte text
    // and its newline fill the report to exactly 512.
    if (cur + len > BOOT_REPORT_CAPACITY - m) {
        size_t room = BOOT_REPORT_CAPACITY - m - cur;
        memcpy(boot_output->data + cur, str, room);
        cur += room;
        memcpy(boot_output->data + cur, truncated_text, m - 1);
        cur += m - 1;
        boot_output->data[cur++] = '\n';
        boot_output->len = cur;
        // Dropping the pointer ends the capture, so nothing can follow the truncation mark.
        boot_output = nullptr;
    } else {
        memcpy(boot_output->data + cur, str, len);
        boot_output->len = cur + len;
    }
}
}  // namespace

void serial_early_init(void) {
    if (_serial_console_early_inited) {
        return;
    }
    _serial_console_early_inited = true;
}

void serial_init(void) { console_port_init(); }

void serial_set_display_terminal(serial_display_write_t write) { display_terminal = write; }

bool serial_connected(void) { return display_terminal != nullptr || console_port_exists(); }

uint32_t serial_bytes_available(void) { return console_port_bytes_available(); }

char serial_read(void) {
    int c = console_port_read();
    return c < 0 ? char(255) : char(c);
}

int ov_hal_stdin_rx_chr(void) {
    for (;;) {
        // Checked on each pass before looking for input, so an exception that became pending
        // during the idle is raised without consuming a byte.
        ov_handle_pending();  // may raise
        if (serial_bytes_available() > 0) {
            break;
        }
        port_idle_until_interrupt();
    }
    toggle_rx_led();
    return static_cast<unsigned char>(serial_read());
}

uint32_t serial_write_substring(const char *text, uint32_t length) {
    if (length == 0) {
        return 0;
    }
    uint32_t written = length;
    if (display_terminal && !_serial_display_write_disabled) {
        written = display_terminal(text, length);
    }
    if (!_serial_console_write_disabled) {
        console_port_write(text, length);
    }
    return written;
}

void serial_write(const char *text) { serial_write_substring(text, uint32_t(strlen(text))); }

bool serial_console_write_disable(bool disabled) {
    // The previous state is returned so that a caller can restore it afterwards.
    bool prev = _serial_console_write_disabled;
    _serial_console_write_disabled = disabled;
    return prev;
}

bool serial_display_write_disable(bool disabled) {
    bool prev = _serial_display_write_disabled;
    _serial_display_write_disabled = disabled;
    return prev;
}

uint32_t ov_hal_stdout_tx_strn(const char *str, size_t len) {
    toggle_tx_led();
    if (boot_output) {
        capture(str, len);
    }
    return serial_write_substring(str, uint32_t(len));
}

void ov_hal_stdout_tx_strn_cooked(const char *str, size_t len) {
    size_t run = 0;
    for (size_t i = 0; i < len; i++) {
        if (str[i] == '\n' && (i == 0 || str[i - 1] != '\r')) {
            if (i > run) {
                ov_hal_stdout_tx_strn(str + run, i - run);
            }
            ov_hal_stdout_tx_strn("\r", 1);
            // The newline itself opens the next run. "a\nb" goes out as "a", "\r" and "\nb", while
            // "a\r\nb" goes out in one piece.
            run = i;
        }
    }
    if (len > run) {
        ov_hal_stdout_tx_strn(str + run, len - run);
    }
}

bool ov_hal_stdio_poll(uintptr_t flags) { return (flags & OV_STREAM_POLL_RD) && serial_bytes_available() > 0; }

void ov_hal_stdout_tx_str(const char *str) { ov_hal_stdout_tx_strn(str, strlen(str)); }

void serial_print(const char *text) { ov_hal_stdout_tx_strn_cooked(text, strlen(text)); }

void boot_report_start(boot_report_t *report) {
    report->len = 0;
    boot_output = report;
}

void boot_report_stop(void) { boot_output = nullptr; }
