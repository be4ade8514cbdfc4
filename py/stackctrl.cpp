// The C-stack check over the bounds kept in the thread state.
#include "py/stackctrl.h"

#include "py/gc.h"
#include "py/ovstate.h"
#include "py/runtime.h"

void ov_stack_ctrl_init(void) { ov_stack_set_top(__builtin_frame_address(0)); }

void ov_stack_set_top(void *top) {
    OV_STATE_THREAD(stack_top) = static_cast<char *>(top);
    gc_stack_set_top(top);
}

void ov_stack_set_limit(size_t limit) { OV_STATE_THREAD(stack_limit) = limit; }

size_t ov_stack_usage(void) {
    // The frame address, not a local's: under ASan locals may live on a separate fake stack.
    return size_t(OV_STATE_THREAD(stack_top) - static_cast<char *>(__builtin_frame_address(0)));
}

void ov_stack_check(void) {
    if (OV_STATE_THREAD(stack_top) && OV_STATE_THREAD(stack_limit) && ov_stack_usage() >= OV_STATE_THREAD(stack_limit)) {
        ov_raise_recursion_depth();
    }
}
