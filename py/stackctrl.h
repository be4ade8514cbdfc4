// The C-stack check: deep recursion anywhere in the interpreter (calls, printing, hashing,
// comparing nested containers, compiling) raises RuntimeError before the machine stack runs out.
#pragma once
#include <cstddef>

// Records the current frame as the stack top (a first guess until ov_stack_set_top).
void ov_stack_ctrl_init(void);
void ov_stack_set_top(void *top);
// Bytes of machine stack the interpreter may use below the top.
void ov_stack_set_limit(size_t limit);
size_t ov_stack_usage(void);
// Raises RuntimeError "maximum recursion depth exceeded" when the usage passes the limit.
void ov_stack_check(void);
#define OV_STACK_CHECK() ov_stack_check()
