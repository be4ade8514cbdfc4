// Frame-stack bounds in the thread state; the interpreter allocates frames from it.
#include "py/pystack.h"

#include "py/ovstate.h"

void ov_pystack_init(void *start, void *end) {
    OV_STATE_THREAD(pystack_start) = static_cast<uint8_t *>(start);
    OV_STATE_THREAD(pystack_end) = static_cast<uint8_t *>(end);
    OV_STATE_THREAD(pystack_cur) = static_cast<uint8_t *>(start);
}

size_t ov_pystack_remaining(void) {
    return size_t(OV_STATE_THREAD(pystack_end) - OV_STATE_THREAD(pystack_cur));
}
