// STAND-IN for the compiler and the interpreter loop, until they exist (see the header for the
// statement forms it knows). Exceptions are the interpreter's real exception objects; each
// line that an exception passes gets a traceback entry, as a frame would.
#include "supervisor/standin_interpreter.h"

#include "py/objexcept.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "py/gc.h"
#include "py/misc.h"
#include "py/nlr.h"
#include "py/ovstate.h"
#include "py/qstr.h"
#include "py/runtime.h"
#include "shared/pending_exception.h"
#include "supervisor/console_port.h"
#include "supervisor/filesystem.h"
#include "supervisor/serial.h"
#include "supervisor/tick.h"

namespace {

// Executes a source text one line at a time by matching each line against a few fixed statement
// forms. standin_execute loads the text into the shared source_text buffer, cuts it into lines in
// place and passes each to run_line, which either returns or raises. Raised exceptions land in the
// handler of standin_execute, which adds the line number and raises them again for its caller.
// Because the buffer is shared and modified during the run, a second run must not start inside the
// first. The remaining functions set up interpreter state and read or print exception objects.
struct named_type {
    const char *name;
    const ov_obj_type_t *type;
};

// raise_statement looks names up here by exact spelling. A name that is absent raises NameError,
// so a new exception type needs an entry before scripts can raise it.
const named_type exception_types[] = {
    {"BaseException", &ov_type_BaseException},
    {"Exception", &ov_type_Exception},
    {"ArithmeticError", &ov_type_ArithmeticError},
    {"AssertionError", &ov_type_AssertionError},
    {"AttributeError", &ov_type_AttributeError},
    {"EOFError", &ov_type_EOFError},
    {"ImportError", &ov_type_ImportError},
    {"IndexError", &ov_type_IndexError},
    {"KeyError", &ov_type_KeyError},
    {"KeyboardInterrupt", &ov_type_KeyboardInterrupt},
    {"LookupError", &ov_type_LookupError},
    {"MemoryError", &ov_type_MemoryError},
    {"NameError", &ov_type_NameError},
    {"NotImplementedError", &ov_type_NotImplementedError},
    {"OSError", &ov_type_OSError},
    {"OverflowError", &ov_type_OverflowError},
    {"RuntimeError", &ov_type_RuntimeError},
    {"StopIteration", &ov_type_StopIteration},
    {"SystemExit", &ov_type_SystemExit},
    {"TypeError", &ov_type_TypeError},
    {"ValueError", &ov_type_ValueError},
    {"ZeroDivisionError", &ov_type_ZeroDivisionError},
};

ov_obj_t str_obj(const char *text) { return ov_obj_new_qstr(qstr_from_str(text)); }

[[noreturn]] void raise_with_text(const ov_obj_type_t *type, const char *text) {
    ov_obj_t arg = str_obj(text);
    ov_raise_o(ov_obj_new_exception_args(type, 1, &arg));
}

// The text of a one-argument call's string literal: name("text") or name('text').
bool string_argument(const char *args, char *out, size_t cap) {
    size_t n = strlen(args);
    // The length test stops a lone quote from serving as both the opening and the closing one.
    // Escapes are not processed: a backslash and an n between the quotes stay two characters.
    if (n < 2 || (args[0] != '"' && args[0] != '\'') || args[n - 1] != args[0]) {
        return false;
    }
    snprintf(out, cap, "%.*s", int(n - 2), args + 1);
    return true;
}

// Splits "name(args)" into args; false if line is not a call of name.
bool call_of(const char *line, const char *name, char *args, size_t cap) {
    size_t n = strlen(name);
    // The bracket must follow the name directly, so "printer(" is no call of print. Equal first n
    // characters also guarantee that line[n] can be read.
    if (strncmp(line, name, n) != 0 || line[n] != '(') {
        return false;
    }
    // Searching from the end allows brackets inside the argument, as in print("a)b"). Text after
    // the last bracket, such as a comment, means no match.
    const char *close = strrchr(line, ')');
    if (!close || close[1] != '\0') {
        return false;
    }
    // For print("hi") the closing bracket is at 10 and n is 5, so 10 - 5 - 1 = 4 characters are
    // copied: the literal with its quotes. Longer arguments are cut to fit cap.
    snprintf(args, cap, "%.*s", int(close - line - int(n) - 1), line + n + 1);
    return true;
}

void print_text(const char *text) { ov_hal_stdout_tx_strn_cooked(text, strlen(text)); }

[[noreturn]] void raise_statement(const char *what) {
    char name[48];
    size_t k = 0;
    while (what[k] && what[k] != '(' && k + 1 < sizeof(name)) {
        name[k] = what[k];
        k++;
    }
    name[k] = '\0';
    const ov_obj_type_t *type = nullptr;
    for (const named_type &t : exception_types) {
        if (strcmp(t.name, name) == 0) {
            type = t.type;
        }
    }
    // The name is judged before the arguments, so an unknown name gives NameError whatever its
    // brackets hold.
    if (!type) {
        char text[96];
        snprintf(text, sizeof(text), "name '%s' isn't defined", name);
        raise_with_text(&ov_type_NameError, text);
    }
    char args[128];
    char text[128];
    if (what[k] == '\0') {
        ov_raise_o(ov_obj_new_exception(type));
    }
    // ValueError("bad") leaves "bad" with quotes in args and without them in text. Empty brackets
    // act like the bare class name; any other argument falls through to NotImplementedError.
    if (call_of(what, name, args, sizeof(args))) {
        if (args[0] == '\0') {
            ov_raise_o(ov_obj_new_exception(type));
        }
        if (string_argument(args, text, sizeof(text))) {
            raise_with_text(type, text);
        }
    }
    raise_with_text(&ov_type_NotImplementedError, "the interpreter is not built yet");
}

// Runs one statement; returns normally or raises.
void run_line(char *line) {
    // Indentation is dropped and carries no meaning, so an indented line runs like one at the top
    // level.
    while (*line == ' ' || *line == '\t') {
        line++;
    }
    size_t n = strlen(line);
    while (n > 0 && (line[n - 1] == ' ' || line[n - 1] == '\t' || line[n - 1] == '\r')) {
        line[--n] = '\0';
    }
    char args[128];
    char text[128];
    // Import lines are accepted without loading anything, and the names they mention are not
    // checked.
    if (n == 0 || line[0] == '#' || strncmp(line, "import ", 7) == 0 || strncmp(line, "from ", 5) == 0) {
        return;
    }
    if (call_of(line, "print", args, sizeof(args))) {
        if (args[0] == '\0') {
            print_text("\n");
            return;
        }
        // An argument that is no string literal, as in print(1), leaves the chain and reaches the
        // NotImplementedError at the end.
        if (string_argument(args, text, sizeof(text))) {
            print_text(text);
            print_text("\n");
            return;
        }
    } else if (strncmp(line, "raise ", 6) == 0) {
        raise_statement(line + 6);
    } else if (call_of(line, "sys.exit", args, sizeof(args))) {
        char *end;
        long v = strtol(args, &end, 0);
        // Must come before the number test: for empty brackets strtol also stops at the terminator
        // with 0, which would look like an explicit exit code of 0.
        if (args[0] == '\0' || strcmp(args, "None") == 0) {
            ov_raise_o(ov_obj_new_exception(&ov_type_SystemExit));
        }
        ov_obj_t arg;
        // The whole argument must be a number that fits a small int. Base 0 also accepts forms
        // such as 0x10, which gives 16.
        if (*end == '\0' && v >= OV_SMALL_INT_MIN && v <= OV_SMALL_INT_MAX) {
            arg = ov_obj_new_small_int(ov_int_t(v));
        } else if (string_argument(args, text, sizeof(text))) {
            arg = str_obj(text);
        } else {
            raise_with_text(&ov_type_NotImplementedError, "the interpreter is not built yet");
        }
        ov_raise_o(ov_obj_new_exception_args(&ov_type_SystemExit, 1, &arg));
    } else if (call_of(line, "time.sleep", args, sizeof(args))) {
        char *end;
        double s = strtod(args, &end);
        if (*end == '\0' && s >= 0) {
            // Adding 0.5 rounds to the nearest millisecond, so 0.0006 seconds becomes 1 and not 0.
            ov_hal_delay_ms(uint32_t(s * 1000 + 0.5));
            ov_handle_pending();
            return;
        }
    } else if (strcmp(line, "while True: pass") == 0) {
        for (;;) {
            // The only way out of this loop is an exception raised here. The wake-up is requested
            // before each idle so that the check comes round again without other input.
            ov_handle_pending();
            port_interrupt_after_ticks(1024);
            port_idle_until_interrupt();
        }
    }
    raise_with_text(&ov_type_NotImplementedError, "the interpreter is not built yet");
}

// Holds at most 8191 characters and the terminator that the line loop relies on.
char source_text[8192];

// Reads a source into source_text ("compiling" it); raises MemoryError when it does not fit.
size_t load_source(const standin_source_t *source) {
    size_t len = 0;
    bool too_long = false;
    if (source->kind == STANDIN_SOURCE_FILENAME) {
        if (!filesystem_read_file(source->buf, source_text, sizeof(source_text) - 1, &len)) {
            ov_raise_OSError(2);
        }
    } else if (source->kind == STANDIN_SOURCE_BUFFER) {
        // An oversized buffer copies nothing and is refused below, after the branches meet: 8191
        // bytes fit, 8192 do not.
        too_long = source->len >= sizeof(source_text);
        len = too_long ? 0 : source->len;
        memcpy(source_text, source->buf, len);
    } else {
        standin_reader_t *r = source->reader;
        for (uint32_t b; (b = r->readbyte(r->data)) != STANDIN_READER_EOF;) {
            if (len + 1 < sizeof(source_text)) {
                source_text[len++] = char(b);
            } else {
                too_long = true;  // keep reading so the sender's transfer completes
            }
        }
        // Closed before the MemoryError is raised, so an oversized transfer releases its reader as
        // well.
        r->close(r->data);
    }
    if (too_long) {
        ov_raise_o(ov_obj_new_exception(&ov_type_MemoryError));
    }
    source_text[len] = '\0';
    return len;
}

// A print sink into a bounded buffer that counts the full length.
struct bounded_text_t {
    char *buf;
    size_t cap;
    size_t len;
};

void bounded_text_strn(void *data, const char *str, size_t len) {
    auto *t = static_cast<bounded_text_t *>(data);
    for (size_t i = 0; i < len; i++, t->len++) {
        // Characters beyond cap, or all of them when buf is null, are only counted. With a cap of
        // 4, "abcdef" stores 4 characters and leaves len at 6.
        if (t->buf && t->len < t->cap) {
            t->buf[t->len] = str[i];
        }
    }
}

}  // namespace

void standin_execute(const standin_source_t *source, standin_input_kind_t input_kind, unsigned flags) {
    qstr file = source->kind == STANDIN_SOURCE_FILENAME ? qstr_from_str(source->buf) : OV_QSTR__lt_stdin_gt_;
    // Runs before the handler is set up, so a failure to load reaches the caller without a
    // traceback entry from this function.
    load_source(source);
    if (input_kind == STANDIN_FILE_INPUT) {
        gc_collect();
    }
    if (!(flags & STANDIN_NO_INTERRUPT)) {
        ov_hal_set_interrupt_char(3);
    }
    // Changed between nlr_push and a possible jump back to it; without volatile the handler could
    // see an outdated line number.
    volatile size_t lineno = 0;
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        for (char *line = source_text; line;) {
            lineno = lineno + 1;
            // A line ends at LF, CR or CR LF.
            char *end = line + strcspn(line, "\r\n");
            char *next = nullptr;
            if (*end != '\0') {
                // Has to look at both characters before the terminator overwrites the first.
                // Taking CR LF as one step keeps the line count right: in "a\r\nb" the next line
                // starts at 3.
                next = end + (end[0] == '\r' && end[1] == '\n' ? 2 : 1);
                *end = '\0';
            }
            run_line(line);
            // Gives a pending exception a chance after each line, while lineno still names the
            // line just run.
            ov_handle_pending();
            line = next;
        }
        // The normal path must unregister nlr before the function returns, or a later raise would
        // jump into a frame that is gone.
        nlr_pop();
    } else {
        ov_obj_t exc = OV_OBJ_FROM_PTR(nlr.ret_val);
        ov_obj_exception_add_traceback(exc, file, lineno, OV_QSTR__lt_module_gt_);
        ov_raise_o(exc);
    }
}

// ---- Interpreter state ------------------------------------------------------------------------

void ov_init(void) {
    qstr_init();
    // Drops an exception left pending from earlier, which would otherwise be raised at the first
    // check of the next run.
    ov_pending_exception_clear();
}
void ov_deinit(void) {}
void ov_sys_path_set_defaults(void) {}

// ---- Exceptions ---------------------------------------------------------------------------------

const char *ov_obj_exception_type_name(ov_obj_t exc) { return qstr_str(ov_obj_get_type(exc)->name); }

bool ov_obj_exception_innermost(ov_obj_t exc, int *line, const char **file) {
    const ov_obj_exception_t *e = static_cast<const ov_obj_exception_t *>(OV_OBJ_TO_PTR(exc));
    // An entry takes three slots, of which the first two are the file and the line. Entries are
    // added as the exception travels outward, so the first is the innermost. Without one, the
    // outputs stay untouched.
    if (e->traceback == nullptr || e->traceback->len < 3) {
        return false;
    }
    *file = qstr_str(e->traceback->data[0]);
    *line = int(e->traceback->data[1]);
    return true;
}

size_t ov_print_exception_to(ov_obj_t exc, char *buf, size_t cap) {
    bounded_text_t text = {buf, cap, 0};
    ov_print_t sink = {&text, bounded_text_strn};
    ov_obj_print_exception(&sink, exc);
    // The full length is returned even when the text was cut, so a result above cap shows
    // truncation and a null buf just measures. No terminator is added.
    return text.len;
}
