// The single global interpreter state record, ov_state_ctx, in three sections: thread, vm and
// mem. Field order is fixed: the collector scans the words from thread.dict_locals through
// vm.vfs_mount_table as roots, then vm.vfs_mount_table .. vm.qstr_last_used again (the
// text chunk of the interned-string allocator).
#pragma once
#include <cstddef>
#include <cstdint>
#include "py/ovconfig.h"
#include "py/obj.h"
#include "py/qstr.h"
#include "py/nlr.h"

struct ov_vfs_mount_t;
struct m_tracked_node_t;

typedef enum : uint8_t {
    WARNINGS_DEFAULT = 0,
    WARNINGS_ERROR = 1,
    WARNINGS_IGNORE = 2,
    WARNINGS_ALWAYS = 3,
    WARNINGS_MODULE = 4,
    WARNINGS_ONCE = 5,
} warnings_action_t;

#define OV_READLINE_HIST_SIZE 8
#define OV_GC_STACK_SIZE 64
#define OV_MAP_LOOKUP_CACHE_SIZE 128
#define OV_SYS_MUTABLE_PATH 0
#define OV_SYS_MUTABLE_NUM 1

// One heap area. The first is embedded in ov_state_ctx.mem; further ones sit at the start of
// the memory they describe.
struct ov_state_mem_area_t {
    ov_state_mem_area_t *next;
    uint8_t *gc_alloc_table_start;
    size_t gc_alloc_table_byte_len;
    uint8_t *gc_finaliser_table_start;
    uint8_t *gc_collect_table_start;
    uint8_t *gc_pool_start;
    uint8_t *gc_pool_end;
    size_t gc_last_free_atb_index;
    size_t gc_last_used_block;
};

struct ov_state_thread_t {
    char *stack_top;      // top of the machine stack (stack checks, collector scan)
    size_t stack_limit;   // bytes
    uint8_t *pystack_start;
    uint8_t *pystack_end;
    uint8_t *pystack_cur;
    uint16_t gc_lock_depth;  // bit 0 set while collecting; non-zero makes allocation fail

    // --- roots scanned by the collector start here ---
    ov_obj_dict_t *dict_locals;
    ov_obj_dict_t *dict_globals;
    nlr_buf_t *nlr_top;
    nlr_jump_callback_node_t *nlr_jump_callback_top;
    volatile ov_obj_t ov_pending_exception;
    ov_obj_t stop_iteration_arg;
    ov_uint_t warnings_action;  // warnings_action_t
};

struct ov_state_vm_t {
    const qstr_pool_t *last_pool;
    m_tracked_node_t *m_tracked_head;
    ov_obj_traceback_t ov_emergency_traceback_obj;
    ov_obj_exception_t ov_emergency_exception_obj;
    ov_obj_exception_t ov_kbd_exception;
    ov_obj_exception_t ov_reload_exception;
    ov_obj_dict_t ov_loaded_modules_dict;
    ov_obj_dict_t dict_main;
    ov_obj_dict_t *ov_module_builtins_override_dict;
    char *cwd_path;  // absolute text of the current directory; null means "/"
    const char *readline_hist[OV_READLINE_HIST_SIZE];
    ov_obj_list_t ov_sys_argv_obj;
    ov_obj_t sys_mutable[OV_SYS_MUTABLE_NUM];
    ov_vfs_mount_t *vfs_cur;
    ov_vfs_mount_t *vfs_mount_table;
    // --- end of the first root span (vfs_mount_table included) ---
    char *qstr_last_chunk;
    size_t qstr_last_alloc;
    size_t qstr_last_used;
    ov_uint_t ov_optimise_value;
    uint8_t map_lookup_cache[OV_MAP_LOOKUP_CACHE_SIZE];
};

struct ov_state_mem_t {
    ov_state_mem_area_t area;
    uint8_t *area_pool_min;
    uint8_t *area_pool_max;
    int gc_stack_overflow;
    size_t gc_block_stack[OV_GC_STACK_SIZE];
    ov_state_mem_area_t *gc_area_stack[OV_GC_STACK_SIZE];
    uint16_t gc_auto_collect_enabled;
    ov_state_mem_area_t *gc_last_free_area;
};

struct ov_state_ctx_t {
    ov_state_thread_t thread;
    ov_state_vm_t vm;
    ov_state_mem_t mem;
};

extern ov_state_ctx_t ov_state_ctx;

#define OV_STATE_THREAD(x) (ov_state_ctx.thread.x)
#define OV_STATE_VM(x) (ov_state_ctx.vm.x)
#define OV_STATE_MEM(x) (ov_state_ctx.mem.x)

// The collector's state roots: every word in [start, end) is a candidate pointer.
struct ov_state_root_span_t {
    void **start;
    void **end;
};
// thread.dict_locals through vm.vfs_mount_table, inclusive.
ov_state_root_span_t ov_state_root_span(void);
// vm.vfs_mount_table through vm.qstr_last_used, inclusive: the mount table pointer and the
// interned-string text chunk words.
ov_state_root_span_t ov_state_qstr_root_span(void);
