// The console port: the serial line typed input arrives on and output leaves by. Its
// receive path runs in interrupt context and fills a 128-byte queue.
#pragma once
#include <cstdint>

void console_port_init(void);
bool console_port_exists(void);
// True while a terminal is attached to the line.
bool console_port_line_connected(void);
uint32_t console_port_bytes_available(void);
// A queued byte, or -1 when none is waiting.
int console_port_read(void);
void console_port_write(const char *text, uint32_t length);

// The byte that raises KeyboardInterrupt when received (-1: none).
void ov_hal_set_interrupt_char(int c);
