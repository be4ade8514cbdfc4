// The builtins module and the built-in functions that live outside its own file.
#pragma once
#include "py/obj.h"
#include "py/objfun.h"
#include "py/runtime.h"
#include "py/vstr.h"

extern const ov_obj_module_t ov_module_builtins;
extern const ov_obj_dict_t ov_module_builtins_globals;

// __import__(name, globals=None, locals=None, fromlist=None, level=0).
extern const ov_obj_fun_builtin_var_t ov_builtin___import___obj;
ov_obj_t ov_builtin___import___default(size_t n_args, const ov_obj_t *args);
extern const ov_obj_fun_builtin_var_t ov_builtin_help_obj;

// Stores name in the builtins through the override dict (created on first use), so that
// every name lookup sees it.
void ov_builtins_override_store(qstr name, ov_obj_t value);

// Reads one line for input() into line (without its ending); returns 0, or 3 for CTRL-C, 4 for
// end of input. Null: the console's line editor.
extern int (*ov_input_line_hook)(vstr_t *line);
