// Non-local return over setjmp/longjmp, with jump callbacks anchored in each handler.
#include "py/nlr.h"
#include "py/ovstate.h"

// Handlers and callbacks form two linked stacks headed in the shared thread state, and each
// handler records the callback head and frame-stack position when it is linked. A jump stores its
// value, runs the callbacks above that recorded head, restores the position and longjmps. Pushes
// and pops must nest strictly, because a pop takes whatever is newest.
nlr_buf_t *nlr_push_tail(nlr_buf_t *buf) {
    buf->prev = ov_state_ctx.thread.nlr_top;
    buf->ret_val = nullptr;
    buf->callback_top = ov_state_ctx.thread.nlr_jump_callback_top;
    buf->pystack = ov_state_ctx.thread.pystack_cur;
    ov_state_ctx.thread.nlr_top = buf;
    return buf;
}

void nlr_pop(void) {
    ov_state_ctx.thread.nlr_top = ov_state_ctx.thread.nlr_top->prev;
}

void nlr_push_jump_callback(nlr_jump_callback_node_t *node, nlr_jump_callback_fun_t fun) {
    node->prev = ov_state_ctx.thread.nlr_jump_callback_top;
    node->fun = fun;
    ov_state_ctx.thread.nlr_jump_callback_top = node;
}

void nlr_pop_jump_callback(bool run) {
    nlr_jump_callback_node_t *node = ov_state_ctx.thread.nlr_jump_callback_top;
    ov_state_ctx.thread.nlr_jump_callback_top = node->prev;
    if (run) {
        node->fun(node);
    }
}

void nlr_call_jump_callbacks(nlr_buf_t *handler) {
    // Unlink each node before calling it, so a callback that raises cannot run twice.
    while (ov_state_ctx.thread.nlr_jump_callback_top != handler->callback_top) {
        nlr_jump_callback_node_t *node = ov_state_ctx.thread.nlr_jump_callback_top;
        ov_state_ctx.thread.nlr_jump_callback_top = node->prev;
        node->fun(node);
    }
}

void nlr_jump(void *val) {
    nlr_buf_t *top = ov_state_ctx.thread.nlr_top;
    if (top == nullptr) {
        nlr_jump_fail(val);
    }
    top->ret_val = val;
    // Callbacks run while top is still the innermost handler, so one that raises lands in the same
    // handler, its own value replacing this one.
    nlr_call_jump_callbacks(top);
    ov_state_ctx.thread.pystack_cur = top->pystack;
    ov_state_ctx.thread.nlr_top = top->prev;
    longjmp(top->regs, 1);
}
