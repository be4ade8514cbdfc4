// tarnwick: the interpreter as a desktop command. Runs a file, -c CODE, -m MODULE, source from
// a pipe, or a line prompt on a terminal, with the same core as the board; files and imports
// come from the host file system.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host_fs.h"
#include "vfs_host.h"
#include "py/builtin.h"
#include "py/gc.h"
#include "py/map.h"
#include "py/nlr.h"
#include "py/objlist.h"
#include "py/objstr.h"
#include "py/ovstate.h"
#include "py/print.h"
#include "py/pystack.h"
#include "py/qstr.h"
#include "py/runtime.h"
#include "py/runtime_exec.h"
#include "py/stackctrl.h"
#include "py/traceback.h"
#include "shared/pending_exception.h"
#include "shared/repl.h"
#include "supervisor/serial.h"

namespace {

// Runs Python code on a desktop host from a file, a string, a module, a pipe or a prompt.
// parse_args fills the shared options, then main redirects console output, installs the interrupt
// handler and starts a thread whose stack has the requested size. That thread sets up the heap,
// stacks and interpreter, picks one source and runs it under exception protection. Its result
// travels back through exit_status, which main returns after joining the thread.
struct options_t {
    size_t heap = 256u * 1024 * 1024;
    size_t pystack = 256u * 1024;
    size_t cstack = 2u * 1024 * 1024;
    std::string command;  // -c
    std::string module;   // -m
    std::string file;
    std::vector<std::string> args;  // sys.argv
};

options_t opts;
// Written by the interpreter thread and read by main after pthread_join, so it needs no lock.
int exit_status = 0;

void usage(FILE *out) {
    fprintf(out,
            "usage: tarnwick [options] [FILE | -c CODE | -m MODULE] [args...]\n"
            "\n"
            "  FILE            run a Python source file\n"
            "  -c CODE         run CODE\n"
            "  -m MODULE       run MODULE (found on the import path) as __main__\n"
            "  --heap SIZE     size of the collected heap (default 256M)\n"
            "  --pystack SIZE  size of the frame stack (default 256K)\n"
            "  --cstack SIZE   size of the machine stack (default 2M)\n"
            "  -h, --help      show this help\n"
            "\n"
            "SIZE is a number of bytes with an optional K, M or G suffix. Without FILE, -c or -m\n"
            "a terminal gets a prompt and a pipe is read to its end and run.\n");
}

bool parse_size(const char *text, size_t *out) {
    char *end;
    // strtoull reports overflow through errno and leaves it alone on success, so an old value has
    // to be cleared first.
    errno = 0;
    unsigned long long v = strtoull(text, &end, 10);
    if (end == text || errno != 0) {
        return false;
    }
    unsigned long long mult = 1;
    if (*end == 'k' || *end == 'K') {
        mult = 1024;
        end++;
    } else if (*end == 'm' || *end == 'M') {
        mult = 1024 * 1024;
        end++;
    } else if (*end == 'g' || *end == 'G') {
        mult = 1024ull * 1024 * 1024;
        end++;
    }
    // Dividing the maximum by the multiplier tests for overflow without overflowing. "64M" passes
    // and gives 64 * 1048576 = 67108864; "0" and "64MB" are refused, the latter for the character
    // after the suffix. On failure *out keeps its old value, here the default.
    if (*end != '\0' || v == 0 || v > (unsigned long long)SIZE_MAX / mult) {
        return false;
    }
    *out = size_t(v * mult);
    return true;
}

// Returns -1 to go on, else the exit status.
int parse_args(int argc, char **argv) {
    // Both loops share i: the first stops behind the program's name or code, and the second passes
    // the rest on untouched. Thus "--heap 64M a.py --heap x" sets the heap once and gives the
    // script "--heap" and "x" as arguments.
    int i = 1;
    for (; i < argc; ++i) {
        const char *a = argv[i];
        // The size options are the branches that set this and reach the parsing below; the others
        // return or break, so parse_size gets no null pointer.
        size_t *size_opt = nullptr;
        if (strcmp(a, "-h") == 0 || strcmp(a, "--help") == 0) {
            usage(stdout);
            return 0;
        } else if (strcmp(a, "--heap") == 0) {
            size_opt = &opts.heap;
        } else if (strcmp(a, "--pystack") == 0) {
            size_opt = &opts.pystack;
        } else if (strcmp(a, "--cstack") == 0) {
            size_opt = &opts.cstack;
        } else if (strcmp(a, "-c") == 0 || strcmp(a, "-m") == 0) {
            if (i + 1 >= argc) {
                fprintf(stderr, "tarnwick: %s needs an argument\n", a);
                return 2;
            }
            (a[1] == 'c' ? opts.command : opts.module) = argv[i + 1];
            // This becomes sys.argv[0]: the literal "-c" for a command, or the module's name for
            // -m.
            opts.args.push_back(a[1] == 'c' ? "-c" : argv[i + 1]);
            i += 2;
            break;
        } else if (a[0] == '-' && a[1] != '\0') {
            fprintf(stderr, "tarnwick: unknown option %s\n", a);
            usage(stderr);
            return 2;
        } else {
            opts.file = a;
            opts.args.push_back(a);
            i++;
            break;
        }
        if (i + 1 >= argc || !parse_size(argv[i + 1], size_opt)) {
            fprintf(stderr, "tarnwick: %s needs a size such as 512K or 64M\n", a);
            return 2;
        }
        i++;
    }
    for (; i < argc; ++i) {
        opts.args.push_back(argv[i]);
    }
    // With no program named, sys.argv still gets one entry, the empty string.
    if (opts.args.empty()) {
        opts.args.push_back("");
    }
    return -1;
}

// ---- console output -----------------------------------------------------------------------
// The supervisor's console turns each "\n" into "\r\n" by sending a lone "\r" just before it;
// a terminal or pipe on the host wants the plain line ends, so that "\r" is held back and
// dropped when the next chunk starts with "\n".
bool held_cr = false;

// Example: the chunks "\r" and "\n" come out as a plain "\n", while "\r" followed by "50%" comes
// out as "\r50%", so progress lines that rewrite themselves still work. The full length is
// returned even when the "\r" is held, so the caller sees it as written.
uint32_t host_console_write(const char *text, uint32_t length) {
    if (held_cr) {
        held_cr = false;
        if (length == 0 || text[0] != '\n') {
            fputc('\r', stdout);
        }
    }
    if (length == 1 && text[0] == '\r') {
        held_cr = true;
        return length;
    }
    fwrite(text, 1, length, stdout);
    return length;
}

void to_stderr(void *data, const char *str, size_t len) { fwrite(str, 1, len, stderr); }

void on_sigint(int) { ov_sched_keyboard_interrupt(); }

// ---- running -------------------------------------------------------------------------------

// The exit status for an exception that ended the program (printed as CPython would).
int report(ov_obj_t exc) {
    // stdout is buffered and stderr is not, so flushing first keeps the program's output ahead of
    // the error text.
    fflush(stdout);
    if (ov_obj_exception_match(exc, &ov_type_SystemExit)) {
        ov_obj_t val = ov_obj_exception_get_value(exc);
        if (val == ov_const_none) {
            return 0;
        }
        if (ov_obj_is_small_int(val)) {
            // Exit statuses have eight bits: 256 becomes 0 and -1 becomes 255.
            return int(ov_obj_small_int_value(val)) & 0xFF;
        }
        // Any other exit value is a message: it is printed as text and the status is 1.
        ov_print_t err = {nullptr, to_stderr};
        ov_obj_print_helper(&err, val, PRINT_STR);
        fputc('\n', stderr);
        return 1;
    }
    ov_print_t err = {nullptr, to_stderr};
    ov_obj_print_exception(&err, exc);
    // 130 is the shell convention for a program ended by SIGINT, 128 plus signal number 2.
    return ov_obj_exception_match(exc, &ov_type_KeyboardInterrupt) ? 130 : 1;
}

// Runs lexer's source in __main__; returns the exit status.
int run_lexer_protected(ov_lexer_t *(*make)(void *), void *ctx, ov_parse_input_kind_t kind) {
    nlr_buf_t nlr;
    // The lexer is made inside the protected block, so an exception raised while opening or
    // reading the source is reported like one from the program itself.
    if (nlr_push(&nlr) == 0) {
        ov_lexer_t *lex = make(ctx);
        // Source from -c or stdin carries a placeholder name, which must not show up as __file__.
        if (kind == OV_PARSE_FILE_INPUT && lex->source_name != OV_QSTR__lt_stdin_gt_ &&
            lex->source_name != OV_QSTR__lt_string_gt_) {
            ov_store_global(OV_QSTR___file__, ov_obj_new_qstr(lex->source_name));
        }
        ov_parse_compile_execute(lex, kind, &OV_STATE_VM(dict_main), &OV_STATE_VM(dict_main));
        // An interrupt that arrived near the end of the program is raised here, while the block
        // can still catch it. After nlr_pop there would be no handler in this function.
        ov_handle_pending();
        nlr_pop();
        fflush(stdout);
        return 0;
    }
    ov_pending_exception_clear();
    return report(OV_OBJ_FROM_PTR(nlr.ret_val));
}

// Carries a source name and its text through the void pointer that lexer makers take. The string
// is borrowed, so it must outlive the run.
struct text_t {
    qstr name;
    const std::string *text;
};

ov_lexer_t *lexer_from_text(void *ctx) {
    auto *t = static_cast<text_t *>(ctx);
    return ov_lexer_new_from_str_len(t->name, t->text->data(), t->text->size(), 0);
}

ov_lexer_t *lexer_from_file(void *ctx) { return ov_lexer_new_from_file(qstr_from_str(static_cast<const char *>(ctx))); }

int run_file(const std::string &path) {
    // Checking first gives a short message and status 2 in place of a traceback.
    if (host_fs_stat(path.c_str()) != OV_IMPORT_STAT_FILE) {
        fprintf(stderr, "tarnwick: can't open file '%s': [Errno 2] No such file or directory\n", path.c_str());
        return 2;
    }
    return run_lexer_protected(lexer_from_file, (void *)path.c_str(), OV_PARSE_FILE_INPUT);
}

// -m: the first NAME.py, or NAME/__main__.py of a package directory, along sys.path.
int run_module(const std::string &name) {
    // Dots become directory separators: "pkg.tool" is looked up as "pkg/tool".
    std::string rel = name;
    for (char &c : rel) {
        if (c == '.') {
            c = '/';
        }
    }
    size_t n;
    ov_obj_t *items;
    ov_obj_list_get(OV_STATE_VM(sys_mutable)[OV_SYS_MUTABLE_PATH], &n, &items);
    for (size_t i = 0; i < n; ++i) {
        size_t len;
        const char *entry = ov_obj_str_get_data(items[i], &len);
        // An empty path entry means the current directory and must add no slash, or the path would
        // start at the root. With the entry "lib", "pkg/tool" becomes "lib/pkg/tool".
        std::string base = len == 0 ? rel : std::string(entry, len) + "/" + rel;
        // The plain file is tried before the package directory, and an earlier path entry wins
        // over a later one.
        for (const std::string &cand : {base + ".py", base + "/__main__.py"}) {
            if (host_fs_stat(cand.c_str()) == OV_IMPORT_STAT_FILE) {
                return run_lexer_protected(lexer_from_file, (void *)cand.c_str(), OV_PARSE_FILE_INPUT);
            }
        }
    }
    fprintf(stderr, "tarnwick: no module named '%s'\n", name.c_str());
    return 1;
}

// Serves as the interpreter's input hook. The line end is consumed but not stored; 0 means a line
// was read, 3 that a signal cut the read short, and 4 that the input ended.
int input_line(vstr_t *line) {
    fflush(stdout);
    int c;
    while ((c = fgetc(stdin)) != EOF && c != '\n') {
        vstr_add_byte(line, uint8_t(c));
    }
    if (c == EOF && ferror(stdin) && errno == EINTR) {
        // The error flag stays set until cleared, and a later end of input could then be taken for
        // another interrupt.
        clearerr(stdin);
        return 3;
    }
    return c == EOF ? 4 : 0;
}

// A plain line prompt: typed statements are compiled in prompt mode and their values printed.
int repl(void) {
    printf("Tarnwick host interpreter; Ctrl-D to exit\n");
    std::string text;
    std::string line;
    for (;;) {
        fputs(text.empty() ? ">>> " : "... ", stdout);
        fflush(stdout);
        line.clear();
        int c;
        while ((c = fgetc(stdin)) != EOF && c != '\n') {
            line += char(c);
        }
        if (c == EOF) {
            // Ctrl-C at the prompt drops the half-typed statement and the pending interrupt, so
            // the next statement starts clean.
            if (ferror(stdin) && errno == EINTR) {
                clearerr(stdin);
                ov_pending_exception_clear();
                fputs("\nKeyboardInterrupt\n", stdout);
                text.clear();
                continue;
            }
            fputc('\n', stdout);
            return 0;
        }
        if (!text.empty()) {
            text += '\n';
        }
        text += line;
        if (text.empty()) {
            continue;
        }
        // Lines pile up in text until the statement is complete. Typing "if x:", "    y()" and an
        // empty line builds "if x:\n    y()\n", whose closing line end marks the finished block.
        if (ov_repl_continue_with_input(text.c_str())) {
            continue;
        }
        text_t t = {OV_QSTR__lt_stdin_gt_, &text};
        nlr_buf_t nlr;
        if (nlr_push(&nlr) == 0) {
            ov_lexer_t *lex = lexer_from_text(&t);
            ov_parse_compile_execute(lex, OV_PARSE_SINGLE_INPUT, &OV_STATE_VM(dict_main), &OV_STATE_VM(dict_main));
            ov_handle_pending();
            nlr_pop();
        } else {
            ov_pending_exception_clear();
            ov_obj_t exc = OV_OBJ_FROM_PTR(nlr.ret_val);
            // SystemExit leaves the prompt with its status. Other exceptions are printed, their
            // status is ignored and the prompt goes on.
            if (ov_obj_exception_match(exc, &ov_type_SystemExit)) {
                return report(exc);
            }
            report(exc);
        }
        fflush(stdout);
        text.clear();
    }
}

void *interpreter_thread(void *) {
    int here;
    void *heap = malloc(opts.heap);
    void *pystack = malloc(opts.pystack);
    if (heap == nullptr || pystack == nullptr) {
        fprintf(stderr, "tarnwick: cannot allocate the heap\n");
        exit_status = 1;
        return nullptr;
    }
    gc_init(heap, static_cast<char *>(heap) + opts.heap);
    // The address of a local in this thread's outermost function marks where the stack begins, so
    // this has to run here and not in main.
    gc_stack_set_top(&here);
    ov_stack_ctrl_init();
    // Host frames are larger than the board's: keep a generous margin below the limit.
    size_t margin = opts.cstack / 8 > 64 * 1024 ? 64 * 1024 : opts.cstack / 8;
    // With the default 2M stack an eighth is 256K, so the margin is capped at 64K and the limit is
    // 1984K. A 256K stack gets a 32K margin and a 224K limit.
    ov_stack_set_limit(opts.cstack - margin);
    ov_pystack_init(pystack, static_cast<char *>(pystack) + opts.pystack);
    ov_init();
    ov_import_fs = &host_fs;
    tarnwick_mount_host_fs();
    ov_input_line_hook = input_line;

    // sys.path: the script's directory (or the current one), then nothing else.
    std::string dir;
    if (!opts.file.empty()) {
        size_t slash = opts.file.rfind('/');
        // "a/b.py" gives "a" and "b.py" gives the empty string. "/b.py" keeps its slash and gives
        // "/", since an empty entry would mean the current directory.
        dir = slash == std::string::npos ? "" : opts.file.substr(0, slash == 0 ? 1 : slash);
    }
    ov_obj_t entry = ov_obj_new_str(dir.data(), dir.size());
    OV_STATE_VM(sys_mutable)[OV_SYS_MUTABLE_PATH] = ov_obj_new_list(1, &entry);
    ov_obj_t argv = OV_OBJ_FROM_PTR(&OV_STATE_VM(ov_sys_argv_obj));
    for (const std::string &a : opts.args) {
        ov_obj_list_append(argv, ov_obj_new_str(a.data(), a.size()));
    }

    if (!opts.command.empty()) {
        text_t t = {OV_QSTR__lt_string_gt_, &opts.command};
        exit_status = run_lexer_protected(lexer_from_text, &t, OV_PARSE_FILE_INPUT);
    } else if (!opts.module.empty()) {
        exit_status = run_module(opts.module);
    } else if (!opts.file.empty()) {
        exit_status = run_file(opts.file);
    } else if (isatty(0)) {
        exit_status = repl();
    } else {
        std::string text;
        char buf[4096];
        size_t n;
        // The pipe is read to its end before anything is compiled, so a program that arrives this
        // way finds no input left on stdin.
        while ((n = fread(buf, 1, sizeof(buf), stdin)) > 0) {
            text.append(buf, n);
        }
        text_t t = {OV_QSTR__lt_stdin_gt_, &text};
        exit_status = run_lexer_protected(lexer_from_text, &t, OV_PARSE_FILE_INPUT);
    }
    fflush(stdout);
    // The interpreter and collector are shut down before the memory they work in is freed.
    ov_deinit();
    gc_deinit();
    free(pystack);
    free(heap);
    return nullptr;
}

}  // namespace

int main(int argc, char **argv) {
    int r = parse_args(argc, argv);
    if (r >= 0) {
        return r;
    }
    // Output is routed to host_console_write before the thread starts, so the program's first
    // print already takes that path.
    serial_console_write_disable(true);
    serial_set_display_terminal(host_console_write);
    struct sigaction sa = {};
    sa.sa_handler = on_sigint;
    sigaction(SIGINT, &sa, nullptr);  // no SA_RESTART: a prompt's read returns EINTR

    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // The thread's stack has to match opts.cstack, because interpreter_thread derives its
    // recursion limit from that number.
    pthread_attr_setstacksize(&attr, opts.cstack);
    pthread_t thread;
    if (pthread_create(&thread, &attr, interpreter_thread, nullptr) != 0) {
        fprintf(stderr, "tarnwick: cannot start the interpreter thread\n");
        return 1;
    }
    // Interrupts go to the interpreter's thread, whose reads they cut short.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    // Blocked after pthread_create because a new thread inherits its creator's mask; blocked
    // earlier, SIGINT would not reach the interpreter either.
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
    return exit_status;
}
