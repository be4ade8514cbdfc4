// Running source: the per-run interpreter state, the compile-and-run pipeline shared by the
// runner, exec, eval and imports, the import file system interface, and helpers that report
// the exception that ended a run.
#pragma once
#include <cstddef>
#include "py/lexer.h"
#include "py/obj.h"
#include "py/parse.h"

// Interpreter state for one run (the heap, frame stack and stack limit exist already).
void ov_init(void);
void ov_deinit(void);
// sys.path = ['', '/', '/lib'], sys.argv = [].
void ov_sys_path_set_defaults(void);

// Parses and compiles the lexer's source (prompt mode for the single-statement kind) and,
// when globals is not null, runs it with globals and locals installed; the caller's pair is
// restored afterwards, also when an exception passes. Returns the module function's result,
// or the module function itself when globals is null.
ov_obj_t ov_parse_compile_execute(ov_lexer_t *lex, ov_parse_input_kind_t input_kind, ov_obj_dict_t *globals,
                                  ov_obj_dict_t *locals);
// Compiles only: the module function of the lexer's source, with module as its globals
// holder (a module object). Prompt mode when is_repl.
ov_obj_t ov_compile_source(ov_lexer_t *lex, ov_parse_input_kind_t input_kind, ov_obj_t module, bool is_repl);

// The file system that imports and file runs read from: stat answers 0 for no such entry,
// 1 for a directory, 2 for a file; open_reader makes a reader over a file (false when it
// cannot be opened). The board's drive is the default; the host interpreter installs its own.
struct ov_import_fs_t {
    int (*stat)(const char *path);
    bool (*open_reader)(const char *path, ov_reader_t *reader);
};
constexpr int OV_IMPORT_STAT_NO_EXIST = 0;
constexpr int OV_IMPORT_STAT_DIR = 1;
constexpr int OV_IMPORT_STAT_FILE = 2;
extern const ov_import_fs_t *ov_import_fs;
// A lexer over the named file; OSError ENOENT when it cannot be opened.
ov_lexer_t *ov_lexer_new_from_file(qstr filename);

// Exceptions that ended a run.
const char *ov_obj_exception_type_name(ov_obj_t exc);
// Prints exc with its traceback into buf (at most cap bytes, no NUL); returns the full length.
size_t ov_print_exception_to(ov_obj_t exc, char *buf, size_t cap);
// The innermost traceback entry's line and file; false when exc has no traceback.
bool ov_obj_exception_innermost(ov_obj_t exc, int *line, const char **file);
