// ovy-cross's compile path: a Python source file to a .ovy file.
#pragma once

// Compiles `in` (recorded under that name in tracebacks) and writes `out`; a null `out` is
// `in` with its .py suffix replaced by .ovy. Returns 0, or 1 after printing the error.
int ovy_compile_file(const char *in, const char *out);
