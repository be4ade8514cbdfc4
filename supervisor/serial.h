// The console: output fan-out (serial console, later the display terminal), the boot-report
// capture, and typed input from the console port's receive queue.
#pragma once
#include <cstddef>
#include <cstdint>

void serial_early_init(void);
void serial_init(void);
bool serial_connected(void);
uint32_t serial_bytes_available(void);
// A received byte, 255 when none is waiting (check serial_bytes_available first).
char serial_read(void);
// Writes to every console sink; bypasses the boot report. Returns the count written.
uint32_t serial_write_substring(const char *text, uint32_t length);
void serial_write(const char *text);
bool serial_console_write_disable(bool disabled);
bool serial_display_write_disable(bool disabled);

// The display terminal's sink (nullptr: none). Output goes to it before the serial console;
// while one is set, the console counts as connected.
typedef uint32_t (*serial_display_write_t)(const char *text, uint32_t length);
void serial_set_display_terminal(serial_display_write_t write);

// Waits for a typed byte, running background work meanwhile; raises a pending exception.
int ov_hal_stdin_rx_chr(void);
// For the read flag: true when a typed byte is waiting. Other flags are never reported.
constexpr uintptr_t OV_STREAM_POLL_RD = 0x0001;
bool ov_hal_stdio_poll(uintptr_t flags);

// The raw output primitive: feeds the boot report while it is captured, then the sinks.
uint32_t ov_hal_stdout_tx_strn(const char *str, size_t len);
// Like ov_hal_stdout_tx_strn, with every lone "\n" sent as "\r\n".
void ov_hal_stdout_tx_strn_cooked(const char *str, size_t len);
void ov_hal_stdout_tx_str(const char *str);
// Cooked output of a NUL-terminated text (the supervisor's own messages).
void serial_print(const char *text);

// The boot report: while started, output is also appended to it (at most 512 bytes, cut with
// "[truncated due to length]\n").
constexpr size_t BOOT_REPORT_CAPACITY = 512;
struct boot_report_t {
    char data[BOOT_REPORT_CAPACITY];
    size_t len;
};
void boot_report_start(boot_report_t *report);
void boot_report_stop(void);
