// The runner (compile, execute, turn the ending into an outcome code) and the two prompts: the
// friendly prompt with the line editor and paste mode, and the raw prompt with raw paste.
#include "shared/pyexec.h"

#include <cstring>

#include "py/gc.h"
#include "py/lexer.h"
#include "py/objmodule.h"
#include "py/parse.h"
#include "py/runtime_exec.h"
#include "py/traceback.h"
#include "py/nlr.h"
#include "py/ovstate.h"
#include "py/print.h"
#include "py/runtime.h"
#include "py/vstr.h"
#include "shared/pending_exception.h"
#include "shared/readline.h"
#include "shared/repl.h"
#include "supervisor/background_callback.h"
#include "supervisor/console_port.h"
#include "supervisor/serial.h"
#include "supervisor/version.h"

// Runs source from a file, a text buffer or the console and turns the way it ended into an outcome
// code. The friendly and raw prompts collect input and pass it to the same runner,
// parse_compile_execute, which catches what the code raises. A prompt loops until a forced exit or
// reload code, or until the user switches prompts; it then stores the new mode in this variable
// and returns 0. CTRL-C interrupts only while code runs; at a prompt it arrives as an ordinary
// byte.
pyexec_mode_kind_t pyexec_mode_kind = PYEXEC_MODE_FRIENDLY_REPL;

namespace {

constexpr unsigned EXEC_FLAG_PRINT_EOF = 0x01;
constexpr unsigned EXEC_FLAG_IS_REPL = 0x04;
constexpr unsigned EXEC_FLAG_SOURCE_IS_VSTR = 0x10;
constexpr unsigned EXEC_FLAG_SOURCE_IS_FILENAME = 0x20;
constexpr unsigned EXEC_FLAG_SOURCE_IS_READER = 0x40;
constexpr unsigned EXEC_FLAG_NO_INTERRUPT = 0x80;

// One source for the runner: kind is one of the EXEC_FLAG_SOURCE_IS_* bits.
struct exec_source_t {
    // Selects the lexer in the runner, and which of the fields below are read: a reader source
    // leaves buf null and len 0.
    unsigned kind;
    const char *buf;  // buffer: the bytes; file name: the name (NUL-terminated)
    size_t len;
    ov_reader_t *reader;
};

// The bytes that raw_paste sends at the start, 0x80 0x00, state this same number with the low byte
// first. Change both together.
constexpr uint16_t RAW_PASTE_WINDOW = 128;

void put(const char *s) { ov_hal_stdout_tx_str(s); }
void put_eof() { ov_hal_stdout_tx_strn("\x04", 1); }

// The exit value of a SystemExit: None gives 0, an integer its low byte (the higher bits of an
// outcome are the run cycle's own flags), anything else is printed and gives 1.
int exit_value(ov_obj_t exc) {
    // The low byte keeps the value clear of the outcome flags: an exit value of 256 gives 0, and
    // -1 gives 255.
    ov_obj_t val = ov_obj_exception_get_value(exc);
    if (val == ov_const_none) {
        return 0;
    }
    if (ov_obj_is_small_int(val)) {
        return int(ov_obj_small_int_value(val)) & 0xFF;
    }
    ov_obj_print_helper(&ov_plat_print, val, PRINT_STR);
    ov_print_str(&ov_plat_print, "\n");
    return 1;
}

// Everything from making the lexer to the last pending check runs under one nlr_push, so a syntax
// error, a missing file and an exception from the code all end in the else branch. With
// EXEC_FLAG_PRINT_EOF, one 0x04 follows the program's output and a second follows the error text,
// which is empty on success, so the receiver can tell the two apart.
int parse_compile_execute(const exec_source_t *source, ov_parse_input_kind_t input_kind, unsigned flags,
                          pyexec_result_t *result) {
    int ret;
    ov_obj_t exc;
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        ov_lexer_t *lex;
        if (source->kind == EXEC_FLAG_SOURCE_IS_VSTR) {
            lex = ov_lexer_new_from_str_len(OV_QSTR__lt_stdin_gt_, source->buf, source->len, 0);
        } else if (source->kind == EXEC_FLAG_SOURCE_IS_READER) {
            lex = ov_lexer_new(OV_QSTR__lt_stdin_gt_, *source->reader);
        } else {
            lex = ov_lexer_new_from_file(qstr_from_str(source->buf));
        }
        qstr source_name = lex->source_name;
        // Raw prompt and paste mode input is also parsed as file input, so there __file__ becomes
        // "<stdin>".
        if (input_kind == OV_PARSE_FILE_INPUT) {
            ov_store_global(OV_QSTR___file__, ov_obj_new_qstr(source_name));
        }
        // The module object only carries the current globals to the compiler, so names defined by
        // one prompt line are there for the next.
        ov_obj_module_t *holder = ov_obj_malloc(ov_obj_module_t, &ov_type_module);
        holder->globals = ov_globals_get();
        ov_obj_t module_fun =
            ov_compile_source(lex, input_kind, OV_OBJ_FROM_PTR(holder), (flags & EXEC_FLAG_IS_REPL) != 0);
        // Frees what parsing and compiling left behind before the code starts to allocate.
        if (input_kind == OV_PARSE_FILE_INPUT) {
            gc_collect();
        }
        // CTRL-C is turned into an interrupt only now, after compiling: a raw paste is read during
        // the compile and needs CTRL-C as a byte.
        if (!(flags & EXEC_FLAG_NO_INTERRUPT)) {
            ov_hal_set_interrupt_char(3);
        }
        ov_call_function_0(module_fun);
        // Interrupts are switched off first, then a CTRL-C that came at the very end is raised
        // while this handler is still in place. After nlr_pop it would strike the caller instead.
        ov_hal_set_interrupt_char(-1);
        ov_handle_pending();
        nlr_pop();
        ret = 0;
        exc = OV_NULL_OBJ;
        if (flags & EXEC_FLAG_PRINT_EOF) {
            put_eof();
        }
    } else {
        // Done before the reader is closed, because raw_paste_close waits for CTRL-C or CTRL-D as
        // plain bytes.
        ov_hal_set_interrupt_char(-1);
        background_callback_run_all();
        // Drops an exception that became pending meanwhile, such as from a second CTRL-C, so that
        // it is not raised later at the prompt.
        ov_pending_exception_clear();
        // After a syntax error, part of the pasted source is still on its way; closing the reader
        // consumes it.
        if (source->kind == EXEC_FLAG_SOURCE_IS_READER) {
            source->reader->close(source->reader->data);
        }
        if (flags & EXEC_FLAG_PRINT_EOF) {
            put_eof();
        }
        exc = OV_OBJ_FROM_PTR(nlr.ret_val);
        if (ov_obj_exception_match(exc, &ov_type_SystemExit)) {
            ret = PYEXEC_FORCED_EXIT | exit_value(exc);
        } else if (exc == ov_reload_exception_instance()) {
            ret = PYEXEC_RELOAD;
        } else {
            ov_obj_print_exception(&ov_plat_print, exc);
            ret = ov_obj_exception_match(exc, &ov_type_KeyboardInterrupt) ? PYEXEC_KEYBOARD_INTERRUPT
                                                                          : PYEXEC_EXCEPTION;
        }
    }
    if (result) {
        result->return_code = ret;
        // On success only return_code is written, so the other fields mean something only when it
        // is not 0. A line of -1 says that no position was found.
        if (ret != 0) {
            result->exception = exc;
            result->exception_line = -1;
            int line;
            const char *file;
            if (ov_obj_exception_innermost(exc, &line, &file)) {
                result->exception_line = line;
                // strncpy does not end a name that fills the buffer, so the last byte is set by
                // hand and a long name is cut short.
                strncpy(result->exception_filename, file, sizeof(result->exception_filename) - 1);
                result->exception_filename[sizeof(result->exception_filename) - 1] = '\0';
            }
        }
    }
    if (flags & EXEC_FLAG_PRINT_EOF) {
        put_eof();
    }
    return ret;
}

// The source points into the line's own buffer, so the line must stay unchanged until the run
// returns.
int execute_buffer(vstr_t *line, ov_parse_input_kind_t input_kind, unsigned flags) {
    exec_source_t source = {EXEC_FLAG_SOURCE_IS_VSTR, vstr_str(line), vstr_len(line), nullptr};
    return parse_compile_execute(&source, input_kind, flags | EXEC_FLAG_SOURCE_IS_VSTR, nullptr);
}

// ---- raw paste ---------------------------------------------------------------------------------

struct raw_paste_reader_t {
    bool eof;
    uint16_t window_max;
    // Bytes still to be read before the sender is granted another window.
    uint16_t window_remain;
};

ov_uint_t raw_paste_readbyte(void *data) {
    auto *r = static_cast<raw_paste_reader_t *>(data);
    if (r->eof) {
        return OV_READER_EOF;
    }
    int c = ov_hal_stdin_rx_chr();
    // CTRL-D ends the source normally. CTRL-C ends it too, but raises KeyboardInterrupt out of the
    // lexer, so nothing is executed. eof is set before the raise, which makes the later close do
    // nothing.
    if (c == 3 || c == 4) {
        r->eof = true;
        put_eof();
        if (c == 3) {
            ov_sched_keyboard_interrupt();  // the instance, its traceback cleared
            ov_handle_pending();
        }
        return OV_READER_EOF;
    }
    // After 128 source bytes a 0x01 lets the sender go on with 128 more, and the count starts
    // again. The ending CTRL-C or CTRL-D returned above and is not counted.
    if (--r->window_remain == 0) {
        ov_hal_stdout_tx_strn("\x01", 1);
        r->window_remain = r->window_max;
    }
    return ov_uint_t(c);
}

void raw_paste_close(void *data) {
    auto *r = static_cast<raw_paste_reader_t *>(data);
    // The sender has already finished, and waiting for another end byte would block.
    if (r->eof) {
        return;
    }
    r->eof = true;
    // Tells the sender to stop, then discards input up to its CTRL-C or CTRL-D; otherwise the rest
    // of the source would be taken as commands at the raw prompt.
    put_eof();
    for (int c = 0; c != 3 && c != 4;) {
        c = ov_hal_stdin_rx_chr();
    }
}

int raw_paste(void) {
    // Accepts the request, then announces the window size and grants the first window.
    ov_hal_stdout_tx_strn("R\x01", 2);
    ov_hal_stdout_tx_strn("\x80\x00\x01", 3);
    raw_paste_reader_t state = {false, RAW_PASTE_WINDOW, RAW_PASTE_WINDOW};
    ov_reader_t reader = {&state, raw_paste_readbyte, raw_paste_close};
    exec_source_t source = {EXEC_FLAG_SOURCE_IS_READER, nullptr, 0, &reader};
    return parse_compile_execute(&source, OV_PARSE_FILE_INPUT, EXEC_FLAG_SOURCE_IS_READER | EXEC_FLAG_PRINT_EOF,
                                 nullptr);
}

// Reads one console byte; an exception raised while waiting (a pending one) is reported and
// gives -1, so that whatever was being entered is dropped.
int read_byte_or_report(void) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        int c = ov_hal_stdin_rx_chr();
        nlr_pop();
        return c;
    }
    // The exception is reported here and must not stay pending, or the next read could raise
    // again.
    ov_pending_exception_clear();
    put("\r\n");
    ov_obj_print_exception(&ov_plat_print, OV_OBJ_FROM_PTR(nlr.ret_val));
    return -1;
}

// Edits one line with the editor; -1 when reading raised (reported as above).
int readline_or_report(vstr_t *line, const char *prompt) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        int r = readline(line, prompt);
        nlr_pop();
        return r;
    }
    ov_pending_exception_clear();
    put("\r\n");
    ov_obj_print_exception(&ov_plat_print, OV_OBJ_FROM_PTR(nlr.ret_val));
    return -1;
}

// Kept apart from the outcome code because a cancelled paste and a successful run both return 0.
enum paste_result_t { PASTE_CANCELLED, PASTE_EXECUTED };

// Paste mode: raw bytes until CTRL-D, echoed with a "=== " prompt after each CR.
int paste_mode(vstr_t *line, paste_result_t *how) {
    put("\r\npaste mode; Ctrl-C to cancel, Ctrl-D to finish\r\n=== ");
    vstr_reset(line);
    for (;;) {
        int c = read_byte_or_report();
        if (c < 0) {
            *how = PASTE_CANCELLED;
            return 0;
        }
        if (c == 3) {
            put("\r\n");
            *how = PASTE_CANCELLED;
            return 0;
        }
        if (c == 4) {
            put("\r\n");
            break;
        }
        vstr_add_byte(line, uint8_t(c));
        // The echo replaces CR by a new line with the paste prompt, while the stored text keeps
        // the CR as received.
        if (c == '\r') {
            put("\r\n=== ");
        } else {
            char ch = char(c);
            ov_hal_stdout_tx_strn(&ch, 1);
        }
    }
    *how = PASTE_EXECUTED;
    return execute_buffer(line, OV_PARSE_FILE_INPUT, EXEC_FLAG_IS_REPL);
}

}  // namespace

int pyexec_file(const char *filename, pyexec_result_t *result) {
    exec_source_t source = {EXEC_FLAG_SOURCE_IS_FILENAME, filename, strlen(filename), nullptr};
    return parse_compile_execute(&source, OV_PARSE_FILE_INPUT, EXEC_FLAG_SOURCE_IS_FILENAME, result);
}

int pyexec_friendly_repl(void) {
    vstr_t line;
    vstr_init(&line, 32);
    // The outer loop prints the banner and the inner one handles commands; CTRL-B goes round the
    // outer loop to show the banner again.
    for (;;) {
        put("\r\n" TARNWICK_VERSION_LINE "\r\n");
        bool banner = false;
        while (!banner) {
            // Code that ended with the heap still locked would leave the prompt unable to
            // allocate, so the lock is undone before the next line.
            if (gc_is_locked()) {
                OV_STATE_THREAD(gc_lock_depth) = 0;
            }
            vstr_reset(&line);
            int ret = readline_or_report(&line, ">>> ");
            int code = 0;
            if (ret < 0) {
                continue;  // a failed read leaves a partial line: it is dropped, not run
            }
            // Positive results from the editor are control keys: 1 switches to the raw prompt, 2
            // repeats the banner, 3 drops the line, 4 leaves with a forced exit and 5 starts paste
            // mode.
            if (ret == 1) {
                put("\r\n");
                vstr_clear(&line);
                pyexec_mode_kind = PYEXEC_MODE_RAW_REPL;
                return 0;
            }
            if (ret == 2) {
                put("\r\n");
                banner = true;
                continue;
            }
            if (ret == 3) {
                put("\r\n");
                continue;
            }
            if (ret == 4) {
                put("\r\n");
                vstr_clear(&line);
                return PYEXEC_FORCED_EXIT;
            }
            if (ret == 5) {
                paste_result_t how;
                code = paste_mode(&line, &how);
                if (how == PASTE_CANCELLED) {
                    continue;
                }
            } else {
                if (vstr_len(&line) == 0) {
                    continue;
                }
                bool abandoned = false;
                // Asks for more lines while the text so far is incomplete, as after "if x:". The
                // newline is added first, so that the next line is edited on to the end of the
                // same buffer.
                while (ov_repl_continue_with_input(vstr_null_terminated_str(&line))) {
                    vstr_add_byte(&line, '\n');
                    ret = readline_or_report(&line, "... ");
                    if (ret < 0) {
                        abandoned = true;
                        break;
                    }
                    if (ret == 3) {
                        put("\r\n");
                        abandoned = true;
                        break;
                    }
                    // CTRL-D here does not leave the prompt: it ends the entry, and what has been
                    // typed is run.
                    if (ret == 4) {
                        break;
                    }
                }
                if (abandoned) {
                    continue;
                }
                code = execute_buffer(&line, OV_PARSE_SINGLE_INPUT, EXEC_FLAG_IS_REPL);
            }
            // Other outcomes, an ordinary exception or an interrupt included, have already been
            // reported and lead to the next prompt.
            if (code & (PYEXEC_FORCED_EXIT | PYEXEC_RELOAD)) {
                vstr_clear(&line);
                return code;
            }
        }
    }
}

int pyexec_raw_repl(void) {
    vstr_t line;
    vstr_init(&line, 32);
    put("raw REPL; CTRL-B to exit\r\n");
    for (;;) {
        vstr_reset(&line);
        put(">");
        for (;;) {
            int c = read_byte_or_report();
            if (c < 0) {
                break;  // new command
            }
            if (c == 1) {
                const char *b = vstr_str(&line);
                // CTRL-E, "A", CTRL-A asks for raw paste, so the line holds exactly the bytes 5
                // and "A" when CTRL-A arrives. Any other CTRL-A drops the line and starts a new
                // command.
                if (vstr_len(&line) == 2 && b[0] == 5 && b[1] == 'A') {
                    int code = raw_paste();
                    if (code & PYEXEC_FORCED_EXIT) {
                        vstr_clear(&line);
                        return code;
                    }
                } else if (vstr_len(&line) == 2 && b[0] == 5) {
                    ov_hal_stdout_tx_strn("R\x00", 2);  // raw paste not understood in that form
                } else {
                    put("raw REPL; CTRL-B to exit\r\n");
                }
                break;
            }
            if (c == 2) {
                put("\r\n");
                vstr_clear(&line);
                pyexec_mode_kind = PYEXEC_MODE_FRIENDLY_REPL;
                return 0;
            }
            // Clears what was typed but prints no new ">", since the same command goes on.
            if (c == 3) {
                vstr_reset(&line);
                continue;
            }
            if (c == 4) {
                put("OK");
                // CTRL-D on an empty line asks for a forced exit. With text it runs the command,
                // and "OK" has by then been sent ahead of the command's output.
                if (vstr_len(&line) == 0) {
                    put("\r\n");
                    vstr_clear(&line);
                    return PYEXEC_FORCED_EXIT;
                }
                int code = execute_buffer(&line, OV_PARSE_FILE_INPUT, EXEC_FLAG_PRINT_EOF);
                if (code & (PYEXEC_FORCED_EXIT | PYEXEC_RELOAD)) {
                    vstr_clear(&line);
                    return code;
                }
                break;
            }
            vstr_add_byte(&line, uint8_t(c));
        }
    }
}
