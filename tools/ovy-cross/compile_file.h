// ovy-cross's compile path: a Python source file to a compiled module or a .ovy file.
#pragma once
#include "py/persistentcode.h"

// Compiles the file `in`, recording source_name (or `in`) for tracebacks, at optimisation
// level opt. Raises (non-local return) on a read, syntax or compile error.
void ovy_compile_source(const char *in, const char *source_name, int opt, ov_compiled_module_t *cm);

// Compiles `in` and writes `out`; a null `out` is `in` with its .py suffix replaced by .ovy.
// Returns 0, or 1 after printing the error.
int ovy_compile_file(const char *in, const char *out, const char *source_name, int opt);
