// STAND-IN for the interpreter and the file runner, until they exist. It keeps the run
// cycle's contract (a fresh state per run, pending exceptions, outcome codes, tracebacks) and
// "runs" a file line by line, recognising only these statement forms:
//   print("text")  print('text')  print()        output the text and a newline
//   raise Name  raise Name("message")             an uncaught exception at that line
//   sys.exit()  sys.exit(N)  sys.exit("text")     SystemExit
//   time.sleep(SECONDS)                            sleep, running background work
//   while True: pass                               loop until interrupted
//   blank lines, comments, import lines            ignored
// Any other line ends the run with NotImplementedError.
#include "supervisor/standin_interpreter.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "py/qstr.h"
#include "supervisor/console_port.h"
#include "supervisor/filesystem.h"
#include "supervisor/pyexec.h"
#include "supervisor/serial.h"
#include "supervisor/tick.h"

namespace {

struct standin_exception {
    const char *type;
    char message[128];
    bool has_message;
    int line;  // 0: no traceback
    char file[33];
    int exit_value;  // SystemExit: value, or -1 for a printed non-integer
};

standin_exception exceptions[4];
unsigned next_exception = 0;
standin_exception keyboard_interrupt = {"KeyboardInterrupt", "", false, 0, "", 0};
standin_exception reload_exception = {"ReloadException", "", false, 0, "", 0};

enum pending_kind { PENDING_NONE = 0, PENDING_KEYBOARD_INTERRUPT = 1, PENDING_RELOAD = 2 };
volatile int pending = PENDING_NONE;

ov_obj_t obj_of(standin_exception *e) { return reinterpret_cast<ov_obj_t>(e); }
standin_exception *exc_of(ov_obj_t o) { return reinterpret_cast<standin_exception *>(o); }

standin_exception *new_exception(const char *type, const char *message, int line, const char *file) {
    standin_exception *e = &exceptions[next_exception++ % 4];
    e->type = type;
    e->has_message = message != nullptr;
    snprintf(e->message, sizeof(e->message), "%s", message ? message : "");
    e->line = line;
    snprintf(e->file, sizeof(e->file), "%s", file);
    e->exit_value = 0;
    return e;
}

// Appends to a bounded buffer while counting the full length.
struct text_sink {
    char *buf;
    size_t cap;
    size_t len;
    void put(const char *s) {
        for (; *s; s++, len++) {
            if (buf && len < cap) {
                buf[len] = *s;
            }
        }
    }
};

size_t print_exception(standin_exception *e, char *buf, size_t cap) {
    text_sink out = {buf, cap, 0};
    if (e->line > 0) {
        char line[96];
        out.put("Traceback (most recent call last):\n");
        snprintf(line, sizeof(line), "  File \"%s\", line %d, in <module>\n", e->file, e->line);
        out.put(line);
    }
    out.put(e->type);
    out.put(": ");
    out.put(e->message);
    out.put("\n");
    return out.len;
}

// The text of a one-argument call's string literal: name("text") or name('text').
bool string_argument(const char *args, char *out, size_t cap) {
    size_t n = strlen(args);
    if (n < 2 || (args[0] != '"' && args[0] != '\'') || args[n - 1] != args[0]) {
        return false;
    }
    snprintf(out, cap, "%.*s", int(n - 2), args + 1);
    return true;
}

// Splits "name(args)" into args; false if line is not a call of name.
bool call_of(const char *line, const char *name, char *args, size_t cap) {
    size_t n = strlen(name);
    if (strncmp(line, name, n) != 0 || line[n] != '(') {
        return false;
    }
    const char *close = strrchr(line, ')');
    if (!close || close[1] != '\0') {
        return false;
    }
    snprintf(args, cap, "%.*s", int(close - line - int(n) - 1), line + n + 1);
    return true;
}

standin_exception *take_pending(int line, const char *file) {
    int p = pending;
    pending = PENDING_NONE;
    if (p == PENDING_RELOAD) {
        return &reload_exception;
    }
    keyboard_interrupt.line = line;
    snprintf(keyboard_interrupt.file, sizeof(keyboard_interrupt.file), "%s", file);
    return &keyboard_interrupt;
}

// Runs one statement; returns the exception that ends the run, or nullptr to continue.
standin_exception *run_line(char *line, int lineno, const char *file) {
    while (*line == ' ' || *line == '\t') {
        line++;
    }
    size_t n = strlen(line);
    while (n > 0 && (line[n - 1] == ' ' || line[n - 1] == '\t' || line[n - 1] == '\r')) {
        line[--n] = '\0';
    }
    char args[128];
    char text[128];
    if (n == 0 || line[0] == '#' || strncmp(line, "import ", 7) == 0 || strncmp(line, "from ", 5) == 0) {
        return nullptr;
    }
    if (call_of(line, "print", args, sizeof(args))) {
        if (args[0] == '\0') {
            serial_print("\n");
            return nullptr;
        }
        if (string_argument(args, text, sizeof(text))) {
            serial_print(text);
            serial_print("\n");
            return nullptr;
        }
    } else if (strncmp(line, "raise ", 6) == 0) {
        const char *name = line + 6;
        char type[40];
        size_t k = 0;
        while (name[k] && name[k] != '(' && k + 1 < sizeof(type)) {
            type[k] = name[k];
            k++;
        }
        type[k] = '\0';
        static char type_names[4][40];
        char *stored = type_names[next_exception % 4];
        snprintf(stored, 40, "%s", type);
        if (name[k] == '\0') {
            return new_exception(stored, "", lineno, file);
        }
        if (call_of(name, type, args, sizeof(args)) && string_argument(args, text, sizeof(text))) {
            return new_exception(stored, text, lineno, file);
        }
    } else if (call_of(line, "sys.exit", args, sizeof(args))) {
        standin_exception *e = new_exception("SystemExit", "", lineno, file);
        char *end;
        long v = strtol(args, &end, 0);
        if (args[0] == '\0' || strcmp(args, "None") == 0) {
            e->exit_value = 0;
        } else if (*end == '\0') {
            e->exit_value = int(v);
        } else {
            string_argument(args, e->message, sizeof(e->message));
            e->exit_value = -1;
        }
        return e;
    } else if (call_of(line, "time.sleep", args, sizeof(args))) {
        char *end;
        double s = strtod(args, &end);
        if (*end == '\0' && s >= 0) {
            ov_hal_delay_ms(uint32_t(s * 1000 + 0.5));
            return nullptr;
        }
    } else if (strcmp(line, "while True: pass") == 0) {
        while (pending == PENDING_NONE) {
            port_interrupt_after_ticks(1024);
            port_idle_until_interrupt();
        }
        return nullptr;
    }
    return new_exception("NotImplementedError", "the interpreter is not built yet", lineno, file);
}

int run_source(char *src, const char *file, pyexec_result_t *result) {
    ov_hal_set_interrupt_char(3);
    standin_exception *exc = nullptr;
    int lineno = 0;
    for (char *line = src; line && !exc;) {
        lineno++;
        char *nl = strchr(line, '\n');
        if (nl) {
            *nl = '\0';
        }
        exc = run_line(line, lineno, file);
        if (!exc && pending != PENDING_NONE) {
            exc = take_pending(lineno, file);
        }
        line = nl ? nl + 1 : nullptr;
    }
    ov_hal_set_interrupt_char(-1);
    if (!exc && pending != PENDING_NONE) {
        exc = take_pending(lineno, file);
    }
    int code = 0;
    if (exc) {
        pending = PENDING_NONE;
        if (strcmp(exc->type, "SystemExit") == 0) {
            if (exc->exit_value < 0) {
                serial_print(exc->message);
                serial_print("\n");
                code = PYEXEC_FORCED_EXIT | 1;
            } else {
                // Only the low byte is or-ed in: other bits are the cycle's own flags.
                code = PYEXEC_FORCED_EXIT | (exc->exit_value & 0xFF);
            }
        } else if (exc == &reload_exception) {
            code = PYEXEC_RELOAD;
        } else {
            char text[256];
            size_t len = print_exception(exc, text, sizeof(text));
            ov_hal_stdout_tx_strn_cooked(text, len < sizeof(text) ? len : sizeof(text));
            code = exc == &keyboard_interrupt ? PYEXEC_KEYBOARD_INTERRUPT : PYEXEC_EXCEPTION;
        }
    }
    if (result) {
        result->return_code = code;
        if (code != 0) {
            result->exception = obj_of(exc);
            result->exception_line = -1;
            if (exc->line > 0) {
                result->exception_line = exc->line;
                snprintf(result->exception_filename, sizeof(result->exception_filename), "%s", exc->file);
            }
        }
    }
    return code;
}

}  // namespace

// ---- Interpreter state ------------------------------------------------------------------------

void ov_init(void) {
    qstr_init();
    pending = PENDING_NONE;
}
void ov_deinit(void) {}
void ov_sys_path_set_defaults(void) {}

bool ov_hal_is_interrupted(void) { return pending != PENDING_NONE; }
void ov_sched_keyboard_interrupt(void) {
    pending = PENDING_KEYBOARD_INTERRUPT;
    port_wake_main_task_from_isr();
}
void ov_sched_reload_exception(void) { pending = PENDING_RELOAD; }
ov_obj_t ov_reload_exception_instance(void) { return obj_of(&reload_exception); }

bool ov_obj_is_exception(ov_obj_t exc) { return exc != OV_NULL_OBJ && exc != OV_SENTINEL_OBJ; }
const char *ov_obj_exception_type_name(ov_obj_t exc) { return exc_of(exc)->type; }

size_t ov_print_exception_to(ov_obj_t exc, char *buf, size_t cap) { return print_exception(exc_of(exc), buf, cap); }

// ---- File runner -------------------------------------------------------------------------------

int pyexec_file(const char *filename, pyexec_result_t *result) {
    static char source[8192];
    size_t len = 0;
    if (!filesystem_read_file(filename, source, sizeof(source) - 1, &len)) {
        standin_exception *e = new_exception("OSError", "[Errno 2] No such file/directory", 0, filename);
        char text[128];
        size_t n = print_exception(e, text, sizeof(text));
        ov_hal_stdout_tx_strn_cooked(text, n);
        if (result) {
            result->return_code = PYEXEC_EXCEPTION;
            result->exception = obj_of(e);
            result->exception_line = -1;
        }
        return PYEXEC_EXCEPTION;
    }
    source[len] = '\0';
    return run_source(source, filename, result);
}

int standin_run_line(char *line) { return run_source(line, "<stdin>", nullptr); }
