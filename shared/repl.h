// The prompt's view of the language: whether typed text is an unfinished statement, and tab
// completion of the word before the cursor.
#pragma once
#include <cstddef>

#include "py/obj.h"
#include "py/print.h"

// True when text is an unfinished statement (more lines must follow).
bool ov_repl_continue_with_input(const char *text);

// Completes the word that ends text[0..len). Returns the number of bytes to insert (at
// *compl_str), 0 for no completion, or OV_REPL_COMPLETE_LISTED after printing the candidates.
constexpr int OV_REPL_COMPLETE_LISTED = -1;
int ov_repl_autocomplete(const char *text, size_t len, const ov_print_t *print, const char **compl_str);

// The namespace completion looks names up in. obj OV_NULL_OBJ stands for the __main__
// module; the hook returns the attribute or OV_NULL_OBJ and must not raise. Without a hook,
// nothing is found.
typedef ov_obj_t (*ov_repl_attr_lookup_t)(ov_obj_t obj, qstr name);
void ov_repl_set_attr_lookup(ov_repl_attr_lookup_t lookup);
// The built-in module names completed after "import ".
void ov_repl_set_builtin_modules(const qstr *names, size_t count);
