// The interpreter's global state record and the root spans the collector scans.
#include "py/ovstate.h"

// Holds the interpreter's one state record and hands out two half-open word ranges inside it,
// whose bounds come from field addresses, so moving a field changes what is scanned.
ov_state_ctx_t ov_state_ctx;

static_assert(offsetof(ov_state_ctx_t, vm) > offsetof(ov_state_ctx_t, thread) &&
                  offsetof(ov_state_ctx_t, mem) > offsetof(ov_state_ctx_t, vm),
              "state sections are thread, vm, mem in this order");
static_assert(offsetof(ov_state_thread_t, dict_locals) % sizeof(void *) == 0 &&
                  offsetof(ov_state_ctx_t, vm) % sizeof(void *) == 0 &&
                  offsetof(ov_state_vm_t, vfs_mount_table) % sizeof(void *) == 0,
              "root spans are word aligned");

ov_state_root_span_t ov_state_root_span(void) {
    // The + 1 puts the end just past vfs_mount_table, which keeps that field inside the range.
    return {(void **)&ov_state_ctx.thread.dict_locals, (void **)(&ov_state_ctx.vm.vfs_mount_table + 1)};
}

ov_state_root_span_t ov_state_qstr_root_span(void) {
    return {(void **)&ov_state_ctx.vm.vfs_mount_table, (void **)(&ov_state_ctx.vm.qstr_last_used + 1)};
}
