// Disassembly of loaded modules for ovy-cross --dump.
#pragma once
#include <cstdio>
#include "py/persistentcode.h"

// Prints the tables and every raw code of cm to out.
void ovy_dump_module(FILE *out, const ov_compiled_module_t *cm);
// Prints one function's prelude, names, line table and instructions.
void ovy_dump_raw_code(FILE *out, const ov_compiled_module_t *cm, const ov_raw_code_t *rc,
                       int depth);
