// Two-level segregated fit allocator: O(1) allocate and free over one or more memory pools.
//
// Free blocks are kept in size classes: a first level by power of two, a second level that
// splits each power of two into TLSF_SL_COUNT equal ranges. Two bitmaps tell which classes
// have a free block, so a fitting block is found with two bit scans. Neighbouring free
// blocks are merged at once, so freeing everything leaves each pool as one free block.
#pragma once
#include <cstddef>
#include <cstdint>

struct tlsf_control;
typedef tlsf_control *tlsf_t;
typedef void *tlsf_pool_t;

// Creates an allocator whose control record sits at the start of mem and whose first pool is
// the rest of [mem, mem + bytes). max_pool_bytes bounds the size classes kept; returns nullptr
// if the memory is too small, misaligned or larger than max_pool_bytes.
tlsf_t tlsf_create_with_pool(void *mem, size_t bytes, size_t max_pool_bytes);
tlsf_pool_t tlsf_get_pool(tlsf_t tlsf);
// Adds [mem, mem + bytes) as a further pool; nullptr if it cannot be used.
tlsf_pool_t tlsf_add_pool(tlsf_t tlsf, void *mem, size_t bytes);

void *tlsf_malloc(tlsf_t tlsf, size_t bytes);
void tlsf_free(tlsf_t tlsf, void *ptr);
// Resizes in place where the next block allows, else moves; nullptr leaves ptr untouched.
void *tlsf_realloc(tlsf_t tlsf, void *ptr, size_t bytes);

// Usable size of an allocated block (at least what was asked for).
size_t tlsf_block_size(const void *ptr);
// The largest request that a free block with payload free_bytes is guaranteed to serve.
size_t tlsf_fit_size(size_t free_bytes);

typedef void (*tlsf_walker)(void *ptr, size_t size, bool used, void *user);
void tlsf_walk_pool(tlsf_pool_t pool, tlsf_walker walker, void *user);

// Checks every invariant of the control record and its pools; returns the number of faults.
int tlsf_check(tlsf_t tlsf);
int tlsf_check_pool(tlsf_pool_t pool);

// Bytes of pool memory the allocator keeps for itself (control record, per-pool overhead).
size_t tlsf_size(void);
size_t tlsf_pool_overhead(void);
size_t tlsf_alloc_overhead(void);
