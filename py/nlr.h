// Non-local return: the handler chain by which every Python error propagates.
//
//   nlr_buf_t nlr;
//   if (nlr_push(&nlr) == 0) {
//       ... risky work ...
//       nlr_pop();
//   } else {
//       ov_obj_t exc = (ov_obj_t)nlr.ret_val;  // everything above the handler is abandoned
//   }
//
// nlr_push saves the machine context with setjmp; nlr_jump longjmps back to the innermost
// handler. Locals modified between push and jump that are read after the jump must be
// volatile, and no frame between a push and a jump may hold objects with non-trivial
// destructors. Clean-up that must run on the error path is a jump callback: its node lives on
// the registering function's stack, and a jump runs (newest first) exactly the callbacks
// registered since the target handler was pushed.
#pragma once
#include <csetjmp>
#include <cstddef>
#include <cstdint>

struct nlr_jump_callback_node_t;
typedef void (*nlr_jump_callback_fun_t)(void *ctx);

struct nlr_jump_callback_node_t {
    nlr_jump_callback_node_t *prev;
    nlr_jump_callback_fun_t fun;  // called with the node itself
};

struct nlr_buf_t {
    nlr_buf_t *prev;
    void *ret_val;                              // the object delivered by a jump
    nlr_jump_callback_node_t *callback_top;     // callback chain head at push time
    uint8_t *pystack;                           // frame-stack position at push time
    jmp_buf regs;
};

// Links buf as the innermost handler and returns 0; returns again, non-zero, when a jump
// arrives (buf->ret_val then holds the object). Must be a macro: setjmp's frame must stay live.
#define nlr_push(buf) setjmp(nlr_push_tail(buf)->regs)
// Unlinks the innermost handler on the normal path.
void nlr_pop(void);
// Delivers val to the innermost handler; never returns. With no handler: nlr_jump_fail.
[[noreturn]] void nlr_jump(void *val);
// Called when a jump finds no handler; the supervisor resets into safe mode.
[[noreturn]] void nlr_jump_fail(void *val);

// Links buf and records the callback chain and frame-stack position; returns buf.
nlr_buf_t *nlr_push_tail(nlr_buf_t *buf);

// Registers node (on the caller's stack) so that fun(node) runs if a jump passes this frame.
void nlr_push_jump_callback(nlr_jump_callback_node_t *node, nlr_jump_callback_fun_t fun);
// Unlinks the newest callback; calls it first when run is true (the normal-path clean-up).
void nlr_pop_jump_callback(bool run);
// Runs and unlinks, newest first, every callback registered after handler was pushed.
void nlr_call_jump_callbacks(nlr_buf_t *handler);
