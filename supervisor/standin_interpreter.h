// STAND-IN until the interpreter exists: the interpreter's per-run state, exception printing
// and the compile-and-execute step of the runner. standin_execute is the one call the runner
// (shared/pyexec.cpp) makes to compile and run a source; the real compiler and interpreter loop
// replace it. It "runs" source line by line, recognising only these statement forms:
//   print("text")  print('text')  print()        output the text and a newline
//   raise Name  raise Name("message")             an uncaught exception at that line
//   sys.exit()  sys.exit(N)  sys.exit("text")     SystemExit
//   time.sleep(SECONDS)                            sleep, running background work
//   while True: pass                               loop until interrupted
//   blank lines, comments, import lines            ignored
// Any other line raises NotImplementedError. Exceptions are real exception objects raised by
// non-local return, with a real traceback; pending exceptions come from the real slot.
#pragma once
#include <cstddef>
#include <cstdint>

#include "py/obj.h"
#include "py/print.h"
#include "py/traceback.h"

// Interpreter state for one run.
void ov_init(void);
void ov_deinit(void);
void ov_sys_path_set_defaults(void);  // sys.path = ['', '/', '/lib'], sys.argv = []

// Exceptions that ended a run.
const char *ov_obj_exception_type_name(ov_obj_t exc);
// Prints exc with its traceback into buf (at most cap bytes, no NUL); returns the full length.
size_t ov_print_exception_to(ov_obj_t exc, char *buf, size_t cap);
// The innermost traceback entry's line and file; false when exc has no traceback.
bool ov_obj_exception_innermost(ov_obj_t exc, int *line, const char **file);

// A byte source read to its end (the raw-paste input). readbyte returns 0..255 or
// STANDIN_READER_EOF; close runs once, also when the run fails.
constexpr uint32_t STANDIN_READER_EOF = 0xFFFFFFFFu;
struct standin_reader_t {
    void *data;
    uint32_t (*readbyte)(void *data);
    void (*close)(void *data);
};

enum standin_input_kind_t { STANDIN_SINGLE_INPUT = 0, STANDIN_FILE_INPUT = 1 };

// Source kinds, as the runner's flag bits name them.
constexpr unsigned STANDIN_SOURCE_BUFFER = 0x10;
constexpr unsigned STANDIN_SOURCE_FILENAME = 0x20;
constexpr unsigned STANDIN_SOURCE_READER = 0x40;
struct standin_source_t {
    unsigned kind;
    const char *buf;  // buffer: the bytes; file name: the name (NUL-terminated)
    size_t len;
    standin_reader_t *reader;
};

// Do not enable the interrupt character while the code runs.
constexpr unsigned STANDIN_NO_INTERRUPT = 0x80;

// Compiles one source (a reader is read to its end and closed), then runs it with the
// interrupt character set to CTRL-C unless flags has STANDIN_NO_INTERRUPT. Returns when the
// code ends normally and raises the exception that ends it otherwise; either way the caller
// resets the interrupt character. A reader is not closed when reading raises.
void standin_execute(const standin_source_t *source, standin_input_kind_t input_kind, unsigned flags);
