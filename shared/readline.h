// The line editor of the friendly prompt: edits one line of a (possibly multi-line) statement
// held in a vstr, with cursor keys, history, automatic indentation and tab completion.
//
// readline() reads console bytes until the line ends. The same editor is driven byte by byte
// through readline_init() / readline_process_char(), which is what readline() does; echo goes
// to readline_set_output()'s sink (the console by default).
#pragma once
#include <cstddef>

#include "py/obj.h"
#include "py/print.h"
#include "py/vstr.h"

// Results besides -1 (more input needed): 0 a line end was entered; 1..5 the control key
// CTRL-A..CTRL-E on a line with nothing typed (3, CTRL-C, also with typed text).
constexpr int READLINE_CONTINUE = -1;

int readline(vstr_t *line, const char *prompt);
void readline_init(vstr_t *line, const char *prompt);
int readline_process_char(int c);
// Clears the history and the editor's carried state (called at each run start).
void readline_init0(void);
void readline_push_history(const char *line);
// The history entry n places back (0 is the newest), or nullptr.
const char *readline_history(size_t n);
// Where the editor echoes; nullptr restores the console.
void readline_set_output(const ov_print_t *print);
