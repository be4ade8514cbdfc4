// The collected heap: mark-and-sweep over 16-byte blocks, with conservative scanning of the
// machine stack and registers. The heap is a chain of areas: the first one lives in
// ov_state_ctx.mem and is given by gc_init; further ones are borrowed from the outer heap when
// an allocation does not fit and handed back when a sweep finds them empty.
//
// Only the interpreter thread allocates, frees or collects. While a collection runs (bit 0 of
// gc_lock_depth) or the heap is locked (gc_lock), allocation returns nullptr.
#pragma once
#include <cstddef>
#include <cstdint>
#include "py/ovstate.h"

#define GC_BYTES_PER_BLOCK 16
#define GC_BLOCKS_PER_ATB 4

// Flags of gc_alloc.
#define GC_ALLOC_FLAG_HAS_FINALISER 1   // call the object's finaliser before freeing it
#define GC_ALLOC_FLAG_DO_NOT_COLLECT 2  // contents are data: never scanned for pointers

// gc_lock_depth: bit 0 marks a running collection, each gc_lock adds 2.
#define GC_COLLECT_FLAG 1
#define GC_LOCK_DEPTH_STEP 2

// Allocation summary of gc_info.
struct gc_info_t {
    size_t total;          // pool bytes over all areas
    size_t used;           // bytes in heads and tails
    size_t free;           // bytes in free blocks
    size_t max_free;       // longest run of free blocks, in blocks
    size_t num_1block;     // allocations of one block
    size_t num_2block;     // allocations of two blocks
    size_t max_block;      // largest allocation, in blocks
    size_t max_new_split;  // largest area the outer heap could still provide, in bytes
};

// Sets up the first area over [start, end rounded down to 16).
void gc_init(void *start, void *end);
// Turns [start, end) into a further area (record at start) appended to the chain.
void gc_add(void *start, void *end);
// Runs every finaliser, frees everything, returns added areas, and ends the heap.
void gc_deinit(void);
// True while a heap exists (between gc_init and gc_deinit).
bool gc_alloc_possible(void);

// Zeroed block of n_bytes, or nullptr (0 bytes, locked, out of memory). May collect and grow.
void *gc_alloc(size_t n_bytes, unsigned alloc_flags);
// Ignores nullptr and a locked heap; anything but a live allocation head stops the firmware.
void gc_free(void *ptr);
// Grows or shrinks in place when it can, else moves when allow_move (old block freed).
// nullptr when it fails; the old block is then still valid.
void *gc_realloc(void *ptr, size_t n_bytes, bool allow_move);

// The whole collection: state roots, frame stack, registers, machine stack, the interned-string
// chunk and the other subsystems' roots (gc_collect_roots_hook). Called while a collection is
// already running (from a finaliser) it returns at once.
void gc_collect(void);
void gc_collect_start(void);
void gc_collect_root(void **ptrs, size_t len);
void gc_collect_ptr(void *ptr);  // marks one object (and what it reaches) as live
void gc_collect_end(void);
// Runs every finaliser and frees every block, marking nothing.
void gc_sweep_all(void);

// Roots owned by other subsystems (background queue, displays, USB HID), marked with
// gc_collect_ptr / gc_collect_root during gc_collect. Null: none.
extern void (*gc_collect_roots_hook)(void);
// Finalises an unreachable object whose type word is set: looks up and calls its __del__.
// The hook must not let an exception escape (it prints it and goes on). Null: no finalisers run.
// Allocation inside it fails, since the heap is locked while a collection runs.
extern void (*gc_finaliser_hook)(void *obj);

// Address of the top of the main thread's machine stack; the collector scans from its own frame
// up to it. Null: no machine-stack scan. Also read by the interpreter's stack check.
void gc_stack_set_top(void *top);

void gc_lock(void);
void gc_unlock(void);
bool gc_is_locked(void);

void gc_info(gc_info_t *info);
// True when ptr points into the pool of an area.
bool gc_ptr_on_heap(const void *ptr);
// Largest block the outer heap could provide now.
size_t gc_get_max_new_split(void);
// Bytes an added area needs (record included) so that its pool holds n_blocks blocks.
size_t compute_heap_size(size_t n_blocks);

// Fault injection for tests: when non-zero, the countdown-th following gc_alloc (counting only
// requests that would otherwise be tried) fails as if the heap were full. 0 disables it.
extern uint32_t gc_alloc_fail_countdown;
