// The compiler: a parse tree to bytecode. A scope pass classifies every identifier of every
// module, class, function, lambda and comprehension scope; then each scope is compiled through
// the bytecode emitter (py/emitbc.h): a stack-size pass, a code-size pass and emit passes until
// the jump forms settle.
#pragma once
#include "py/parse.h"
#include "py/persistentcode.h"
#include "py/rawcode.h"

// Compiles the tree and frees it, on success and on error. cm->context is supplied by the
// caller: the module's string and constant tables go to its constants (string 0 is
// source_file; its module is not touched); cm->rc receives the top-level raw code and
// cm->n_qstr, cm->n_obj the table lengths (what the .ovy writer needs). is_repl makes module-level expression
// statements print their value through __repl_print__. The optimisation level is the
// interpreter's (OV_STATE_VM(ov_optimise_value)): non-zero drops assert statements, 3 and up
// also the line table.
// Raises SyntaxError (with a traceback entry: file, line, scope name) for the compile errors,
// RuntimeError for values the bytecode cannot hold, MemoryError.
void ov_compile_to_module(ov_parse_tree_t *tree, qstr source_file, bool is_repl,
                         ov_compiled_module_t *cm);
