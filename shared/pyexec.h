// The runner and the prompts: run a file into the execution result record, or run the
// friendly or raw prompt until it must return. Every outcome is one of the codes below.
#pragma once
#include "py/obj.h"

constexpr int PYEXEC_FORCED_EXIT = 0x100;
constexpr int PYEXEC_RELOAD = 0x800;
constexpr int PYEXEC_EXCEPTION = 1;
constexpr int PYEXEC_KEYBOARD_INTERRUPT = 130;

struct pyexec_result_t {
    int return_code;
    ov_obj_t exception;
    int exception_line;
    char exception_filename[33];
};

enum pyexec_mode_kind_t { PYEXEC_MODE_FRIENDLY_REPL = 0, PYEXEC_MODE_RAW_REPL = 1 };
// Which prompt comes next; kept across soft reboots.
extern pyexec_mode_kind_t pyexec_mode_kind;

int pyexec_file(const char *filename, pyexec_result_t *result);
// Both return 0 to switch to the other prompt, 0x100 for a soft reboot, or an executed
// input's outcome when it has 0x100 or 0x800 set.
int pyexec_friendly_repl(void);
int pyexec_raw_repl(void);
