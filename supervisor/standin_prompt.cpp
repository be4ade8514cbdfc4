// STAND-IN for the interactive prompts until the line editor and the runner exist: a plain
// line reader with backspace, CTRL-A/B/C/D handling as the prompts define them, and typed
// lines handed to the interpreter stand-in.
#include <cstring>

#include "supervisor/pyexec.h"
#include "supervisor/serial.h"
#include "supervisor/standin_interpreter.h"
#include "supervisor/version.h"

// Reads console bytes one at a time into a fixed stack buffer and hands the NUL-terminated text to
// standin_run_line. The friendly loop echoes and edits one line; the raw loop collects silently
// until CTRL-D. Each loop switches to the other by storing that mode in pyexec_mode_kind and
// returning 0, while an exit or reload is returned as its code.
pyexec_mode_kind_t pyexec_mode_kind = PYEXEC_MODE_FRIENDLY_REPL;

void readline_init0(void) {}

namespace {
void put(const char *s) { ov_hal_stdout_tx_strn(s, strlen(s)); }
void put_byte(char c) { ov_hal_stdout_tx_strn(&c, 1); }
}  // namespace

int pyexec_friendly_repl(void) {
    char line[256];
    for (;;) {
        put("\r\n" TARNWICK_VERSION_LINE "\r\n");
        bool banner = false;
        while (!banner) {
            put(">>> ");
            size_t len = 0;
            for (;;) {
                char c = char(ov_hal_stdin_rx_chr());
                // CTRL-A, CTRL-B and CTRL-D act only on an empty line; after typed text they reach
                // the last branch, which drops bytes below 32.
                if (len == 0 && c == 1) {  // CTRL-A: raw prompt
                    put("\r\n");
                    pyexec_mode_kind = PYEXEC_MODE_RAW_REPL;
                    return 0;
                }
                if (len == 0 && c == 2) {  // CTRL-B: banner again
                    put("\r\n");
                    banner = true;
                    break;
                }
                if (len == 0 && c == 4) {  // CTRL-D: soft reboot
                    put("\r\n");
                    return PYEXEC_FORCED_EXIT;
                }
                // Works at any length: the break leaves only the inner loop, so the typed text is
                // dropped and a new >>> follows without the banner.
                if (c == 3) {
                    put("\r\n");
                    len = 0;
                    break;
                }
                if (c == '\r' || c == '\n') {
                    put("\r\n");
                    if (len > 0) {
                        line[len] = '\0';
                        int code = standin_run_line(line);
                        if (code & (PYEXEC_FORCED_EXIT | PYEXEC_RELOAD)) {
                            return code;
                        }
                    }
                    break;
                }
                if ((c == 8 || c == 127) && len > 0) {
                    len--;
                    put("\b \b");
                } else if (static_cast<unsigned char>(c) >= 32 && c != 127 && len + 1 < sizeof(line)) {
                    // Stops at 255 characters, keeping the last byte for the NUL; the unsigned
                    // cast above admits bytes from 0x80 up even where char is signed.
                    line[len++] = c;
                    put_byte(c);
                }
            }
        }
    }
}

int pyexec_raw_repl(void) {
    char buf[1024];
    put("raw REPL; CTRL-B to exit\r\n");
    for (;;) {
        size_t len = 0;
        put(">");
        for (;;) {
            char c = char(ov_hal_stdin_rx_chr());
            if (c == 2) {
                put("\r\n");
                pyexec_mode_kind = PYEXEC_MODE_FRIENDLY_REPL;
                return 0;
            }
            if (c == 3) {
                len = 0;
                continue;
            }
            // Line ends are stored like other bytes, so one source may span several lines; with
            // nothing collected, CTRL-D asks for the exit instead.
            if (c == 4) {
                put("OK");
                if (len == 0) {
                    put("\r\n");
                    return PYEXEC_FORCED_EXIT;
                }
                buf[len] = '\0';
                int code = standin_run_line(buf);
                // Both marks go out before the exit check, so they are sent even when the run ends
                // the prompt.
                put("\x04");
                put("\x04");
                if (code & (PYEXEC_FORCED_EXIT | PYEXEC_RELOAD)) {
                    return code;
                }
                break;
            }
            if (len + 1 < sizeof(buf)) {
                buf[len++] = c;
            }
        }
    }
}
