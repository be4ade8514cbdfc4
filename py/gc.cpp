// The collected heap.
//
// Invariants the code keeps:
// - Every allocation is one head block followed by zero or more tail blocks of the same area;
//   blocks are 16 bytes and the pool of an area starts on a 16-byte boundary.
// - Only a pointer to the first byte of a head keeps an allocation alive; interior pointers do
//   not. Marked heads (state 3) exist only between gc_collect_start and the end of the sweep.
// - In every area, no block below ATB byte gc_last_free_atb_index is free, and no block above
//   gc_last_used_block is in use; areas before gc_last_free_area hold no free block. These only
//   bound searches: lowering the indices or resetting gc_last_free_area is always safe.
// - area_pool_min / area_pool_max span the pools of all areas, for a quick candidate test.
#if defined(__has_include)
#if __has_include(<valgrind/memcheck.h>)
#include <valgrind/memcheck.h>
#define TW_VALGRIND_CLIENT 1
#endif
#endif
#include "py/gc.h"

#include <cstdlib>
#include <cstring>

#include "supervisor/port.h"
#include "supervisor/safe_mode.h"

typedef ov_state_mem_area_t gc_area_t;

#if defined(__SANITIZE_ADDRESS__)
// The stack scan must see locals on the real machine stack, not in ASan's fake frames.
extern "C" const char *__asan_default_options(void) {
    return "detect_stack_use_after_return=0";
}
#endif

void (*gc_collect_roots_hook)(void) = nullptr;
void (*gc_finaliser_hook)(void *obj) = nullptr;
uint32_t gc_alloc_fail_countdown = 0;

namespace {

enum : unsigned { AT_FREE = 0, AT_HEAD = 1, AT_TAIL = 2, AT_MARK = 3 };

// An inconsistency of the heap: no way to go on safely.
[[noreturn]] void gc_internal_error(void) {
    abort();
}

inline size_t area_blocks(const gc_area_t *area) {
    return area->gc_alloc_table_byte_len * GC_BLOCKS_PER_ATB;
}

inline unsigned atb_get(const gc_area_t *area, size_t block) {
    return (area->gc_alloc_table_start[block / GC_BLOCKS_PER_ATB] >> ((block % GC_BLOCKS_PER_ATB) * 2)) & 3;
}

inline void atb_set(gc_area_t *area, size_t block, unsigned state) {
    uint8_t *byte = &area->gc_alloc_table_start[block / GC_BLOCKS_PER_ATB];
    unsigned shift = (block % GC_BLOCKS_PER_ATB) * 2;
    *byte = (uint8_t)((*byte & ~(3u << shift)) | (state << shift));
}

inline bool bit_get(const uint8_t *table, size_t block) {
    return (table[block / 8] >> (block % 8)) & 1;
}

inline void bit_set(uint8_t *table, size_t block) {
    table[block / 8] = (uint8_t)(table[block / 8] | (1u << (block % 8)));
}

inline void bit_clear(uint8_t *table, size_t block) {
    table[block / 8] = (uint8_t)(table[block / 8] & ~(1u << (block % 8)));
}

inline uint8_t *block_addr(const gc_area_t *area, size_t block) {
    return area->gc_pool_start + block * GC_BYTES_PER_BLOCK;
}

inline gc_area_t *first_area(void) {
    return &OV_STATE_MEM(area);
}

// The area whose pool holds addr, or null.
inline gc_area_t *area_of(uintptr_t addr) {
    if (addr < (uintptr_t)OV_STATE_MEM(area_pool_min) || addr >= (uintptr_t)OV_STATE_MEM(area_pool_max)) {
        return nullptr;
    }
    for (gc_area_t *area = first_area(); area != nullptr; area = area->next) {
        if (addr >= (uintptr_t)area->gc_pool_start && addr < (uintptr_t)area->gc_pool_end) {
            return area;
        }
    }
    return nullptr;
}

void recompute_pool_bounds(void) {
    uint8_t *lo = first_area()->gc_pool_start;
    uint8_t *hi = first_area()->gc_pool_end;
    for (gc_area_t *area = first_area()->next; area != nullptr; area = area->next) {
        if (area->gc_pool_start < lo) {
            lo = area->gc_pool_start;
        }
        if (area->gc_pool_end > hi) {
            hi = area->gc_pool_end;
        }
    }
    OV_STATE_MEM(area_pool_min) = lo;
    OV_STATE_MEM(area_pool_max) = hi;
}

// Lays out tables and pool over [start, end): per ATB byte one byte of table, half a byte each
// of finaliser and collect bits, and 64 bytes of pool (66 bytes in all).
void area_setup(gc_area_t *area, uint8_t *start, uint8_t *end) {
    uint8_t *pool_end = (uint8_t *)((uintptr_t)end & ~(uintptr_t)(GC_BYTES_PER_BLOCK - 1));
    if (pool_end <= start) {
        gc_internal_error();
    }
    size_t size = (size_t)(pool_end - start);
    size_t atb_len = ((size - 1) * 8) / (66 * 8);
    // With an odd table length the bit tables round up by a byte, which can make them touch the
    // pool when the size is an exact multiple; one ATB byte less then fits.
    while (atb_len > 0) {
        size_t ftb_len = (atb_len * GC_BLOCKS_PER_ATB + 7) / 8;
        uint8_t *tables_end = start + atb_len + 1 + 2 * ftb_len;
        if (pool_end - atb_len * GC_BLOCKS_PER_ATB * GC_BYTES_PER_BLOCK >= tables_end) {
            break;
        }
        --atb_len;
    }
    if (atb_len == 0) {
        gc_internal_error();
    }
    size_t ftb_len = (atb_len * GC_BLOCKS_PER_ATB + 7) / 8;
    area->next = nullptr;
    area->gc_alloc_table_start = start;
    area->gc_alloc_table_byte_len = atb_len;
    area->gc_finaliser_table_start = start + atb_len + 1;
    area->gc_collect_table_start = area->gc_finaliser_table_start + ftb_len;
    area->gc_pool_end = pool_end;
    area->gc_pool_start = pool_end - atb_len * GC_BLOCKS_PER_ATB * GC_BYTES_PER_BLOCK;
    area->gc_last_free_atb_index = 0;
    area->gc_last_used_block = 0;
    memset(start, 0, (size_t)(area->gc_collect_table_start + ftb_len - start));
}

// After blocks from `block` on were freed in `area`: let the next searches see them.
void note_freed(gc_area_t *area, size_t block) {
    if (area != OV_STATE_MEM(gc_last_free_area)) {
        OV_STATE_MEM(gc_last_free_area) = first_area();
    }
    if (block / GC_BLOCKS_PER_ATB < area->gc_last_free_atb_index) {
        area->gc_last_free_atb_index = block / GC_BLOCKS_PER_ATB;
    }
}

// First fit for n_blocks from gc_last_free_area on. Returns the head pointer or null.
void *search_and_take(size_t n_blocks, unsigned alloc_flags) {
    for (gc_area_t *area = OV_STATE_MEM(gc_last_free_area); area != nullptr; area = area->next) {
        const uint8_t *atb = area->gc_alloc_table_start;
        size_t atb_len = area->gc_alloc_table_byte_len;
        size_t run = 0;
        for (size_t i = area->gc_last_free_atb_index; i < atb_len; ++i) {
            // Skip four table bytes (16 blocks) at a time while they hold no free block.
            while (run == 0 && (i & 3) == 0 && i + 4 <= atb_len) {
                uint32_t word;
                memcpy(&word, atb + i, sizeof(word));
                if (((word | (word >> 1)) & 0x55555555u) != 0x55555555u) {
                    break;
                }
                i += 4;
            }
            if (i >= atb_len) {
                break;
            }
            unsigned byte = atb[i];
            // Whole bytes first: four free blocks extend the run, no free block ends it.
            if (byte == 0 && run + GC_BLOCKS_PER_ATB < n_blocks) {
                run += GC_BLOCKS_PER_ATB;
                continue;
            }
            if (((byte | (byte >> 1)) & 0x55) == 0x55) {
                run = 0;
                continue;
            }
            for (unsigned j = 0; j < GC_BLOCKS_PER_ATB; ++j) {
                if (((byte >> (2 * j)) & 3) != AT_FREE) {
                    run = 0;
                    continue;
                }
                if (++run < n_blocks) {
                    continue;
                }
                size_t end_block = i * GC_BLOCKS_PER_ATB + j;
                size_t head = end_block + 1 - n_blocks;
                if (n_blocks == 1) {
                    OV_STATE_MEM(gc_last_free_area) = area;
                    area->gc_last_free_atb_index = (end_block + 1) / GC_BLOCKS_PER_ATB;
                }
                if (end_block > area->gc_last_used_block) {
                    area->gc_last_used_block = end_block;
                }
                atb_set(area, head, AT_HEAD);
                for (size_t b = head + 1; b <= end_block; ++b) {
                    atb_set(area, b, AT_TAIL);
                }
                uint8_t *ptr = block_addr(area, head);
                memset(ptr, 0, n_blocks * GC_BYTES_PER_BLOCK);
                if (alloc_flags & GC_ALLOC_FLAG_HAS_FINALISER) {
                    bit_set(area->gc_finaliser_table_start, head);
                } else {
                    bit_clear(area->gc_finaliser_table_start, head);
                }
                if (alloc_flags & GC_ALLOC_FLAG_DO_NOT_COLLECT) {
                    bit_clear(area->gc_collect_table_start, head);
                } else {
                    bit_set(area->gc_collect_table_start, head);
                }
                return ptr;
            }
        }
        if (n_blocks == 1) {
            // Nothing free from the stored start on; never past the end.
            area->gc_last_free_atb_index = (atb_len + 1) / 4;
        }
    }
    return nullptr;
}

size_t total_blocks(void) {
    size_t n = 0;
    for (gc_area_t *area = first_area(); area != nullptr; area = area->next) {
        n += area_blocks(area);
    }
    return n;
}

// Borrows an area from the outer heap big enough for n_blocks, doubling the heap when it can.
bool grow_heap(size_t n_blocks) {
    size_t need = compute_heap_size(n_blocks);
    size_t avail = gc_get_max_new_split();
    if (avail < need) {
        return false;
    }
    size_t size = compute_heap_size(total_blocks());
    if (size < need) {
        size = need;
    }
    if (size > avail) {
        size = avail;
    }
    uint8_t *mem = (uint8_t *)port_malloc(size, false);
    if (mem == nullptr) {
        return false;
    }
    gc_add(mem, mem + size);
    return true;
}

// Marking. A candidate word marks the head it points at and scans what it reaches, depth first
// with the bounded mark stack; heads that do not fit on the stack stay marked but unscanned and
// are picked up by the rescan in gc_collect_end.
inline bool mark_candidate(uintptr_t word, gc_area_t **area_out, size_t *block_out) {
    if ((word & (GC_BYTES_PER_BLOCK - 1)) != 0) {
        return false;
    }
    gc_area_t *area = area_of(word);
    if (area == nullptr) {
        return false;
    }
    size_t block = (word - (uintptr_t)area->gc_pool_start) / GC_BYTES_PER_BLOCK;
    if (atb_get(area, block) != AT_HEAD) {
        return false;
    }
    atb_set(area, block, AT_MARK);
    *area_out = area;
    *block_out = block;
    return true;
}

void scan_from(gc_area_t *area, size_t block) {
    size_t sp = 0;
    for (;;) {
        size_t n_blocks = area_blocks(area);
        size_t end = block + 1;
        while (end < n_blocks && atb_get(area, end) == AT_TAIL) {
            ++end;
        }
        if (bit_get(area->gc_collect_table_start, block)) {
            const uintptr_t *word = (const uintptr_t *)block_addr(area, block);
            const uintptr_t *word_end = (const uintptr_t *)block_addr(area, end);
            for (; word < word_end; ++word) {
                gc_area_t *child_area;
                size_t child;
                if (!mark_candidate(*word, &child_area, &child)) {
                    continue;
                }
                if (sp < OV_GC_STACK_SIZE) {
                    OV_STATE_MEM(gc_block_stack)[sp] = child;
                    OV_STATE_MEM(gc_area_stack)[sp] = child_area;
                    ++sp;
                } else {
                    OV_STATE_MEM(gc_stack_overflow) = 1;
                }
            }
        }
        if (sp == 0) {
            return;
        }
        --sp;
        block = OV_STATE_MEM(gc_block_stack)[sp];
        area = OV_STATE_MEM(gc_area_stack)[sp];
    }
}

inline void mark_word(uintptr_t word) {
    gc_area_t *area;
    size_t block;
    if (mark_candidate(word, &area, &block)) {
        scan_from(area, block);
    }
}

// Conservative scan of a word range that may hold stack slots and redzones.
__attribute__((no_sanitize_address, noinline)) void scan_words_unchecked(const uintptr_t *from, const uintptr_t *to) {
    for (const uintptr_t *p = from; p < to; ++p) {
        mark_word(*p);
    }
}

// Spills the callee-saved registers into an array on this frame, then scans from that array up
// to the top of the machine stack. Not instrumented by ASan, so that the array and the frames
// above it are the real stack rather than a fake one.
__attribute__((no_sanitize_address, noinline)) void collect_regs_and_stack(void) {
    uintptr_t regs[10];
    memset(regs, 0, sizeof(regs));
#if defined(__i386__)
    __asm__ volatile(
        "movl %%ebx, 0(%0)\n\t"
        "movl %%esi, 4(%0)\n\t"
        "movl %%edi, 8(%0)\n\t"
        "movl %%ebp, 12(%0)\n\t"
        "movl %%esp, 16(%0)\n\t"
        :
        : "r"(regs)
        : "memory");
#elif defined(__arm__)
    __asm__ volatile(
        "str r4, [%0, #0]\n\t"
        "str r5, [%0, #4]\n\t"
        "str r6, [%0, #8]\n\t"
        "str r7, [%0, #12]\n\t"
        "str r8, [%0, #16]\n\t"
        "str r9, [%0, #20]\n\t"
        "str r10, [%0, #24]\n\t"
        "str r11, [%0, #28]\n\t"
        "str r12, [%0, #32]\n\t"
        "str sp, [%0, #36]\n\t"
        :
        : "r"(regs)
        : "memory");
#else
    __builtin_unwind_init();
#endif
    const uintptr_t *top = (const uintptr_t *)OV_STATE_THREAD(stack_top);
    if (top != nullptr && (const uintptr_t *)regs < top) {
#if defined(TW_VALGRIND_CLIENT)
        // Unused stack slots are uninitialised by nature; tell a memory checker the scan
        // reads them on purpose (each word is only compared against the heap's bounds).
        VALGRIND_MAKE_MEM_DEFINED(regs, (size_t)((const char *)top - (const char *)regs));
#endif
        scan_words_unchecked(regs, top);
    }
}

void collect_span(ov_state_root_span_t span) {
    gc_collect_root(span.start, (size_t)(span.end - span.start));
}

// Finalisers of unreachable objects, then the sweep; returns empty added areas.
void finalise_unreachable(void) {
    for (gc_area_t *area = first_area(); area != nullptr; area = area->next) {
        for (size_t b = 0; b <= area->gc_last_used_block; ++b) {
            if (area->gc_finaliser_table_start[b / 8] == 0) {
                b |= 7;  // eight blocks without a finaliser
                continue;
            }
            if (!bit_get(area->gc_finaliser_table_start, b) || atb_get(area, b) != AT_HEAD) {
                continue;
            }
            bit_clear(area->gc_finaliser_table_start, b);
            void *obj = block_addr(area, b);
            // A zero type word is an object not yet initialised: nothing to finalise.
            if (*(void **)obj != nullptr && gc_finaliser_hook != nullptr) {
                gc_finaliser_hook(obj);
            }
        }
    }
}

void sweep(void) {
    gc_area_t *prev = nullptr;
    gc_area_t *area = first_area();
    while (area != nullptr) {
        size_t last_used = 0;
        bool in_use = false;
        bool freeing = false;
        // One table byte at a time: four blocks' states rewritten in a register.
        uint8_t *atb = area->gc_alloc_table_start;
        size_t last_byte = area->gc_last_used_block / GC_BLOCKS_PER_ATB;
        for (size_t i = 0; i <= last_byte; ++i) {
            unsigned byte = atb[i];
            if (byte == 0) {
                freeing = false;
                continue;
            }
            unsigned out = 0;
            for (unsigned j = 0; j < GC_BLOCKS_PER_ATB; ++j) {
                unsigned state = (byte >> (2 * j)) & 3;
                size_t b = i * GC_BLOCKS_PER_ATB + j;
                switch (state) {
                    case AT_HEAD:
                        bit_clear(area->gc_finaliser_table_start, b);
                        freeing = true;
                        break;
                    case AT_TAIL:
                        if (!freeing) {
                            out |= AT_TAIL << (2 * j);
                            last_used = b;
                        }
                        break;
                    case AT_MARK:
                        out |= AT_HEAD << (2 * j);
                        freeing = false;
                        in_use = true;
                        last_used = b;
                        break;
                    default:
                        freeing = false;
                        break;
                }
            }
            atb[i] = (uint8_t)out;
        }
        area->gc_last_used_block = last_used;
        area->gc_last_free_atb_index = 0;
        gc_area_t *next = area->next;
        if (prev != nullptr && !in_use) {
            prev->next = next;
            port_free(area);
        } else {
            prev = area;
        }
        area = next;
    }
    recompute_pool_bounds();
    OV_STATE_MEM(gc_last_free_area) = first_area();
}

}  // namespace

size_t compute_heap_size(size_t n_blocks) {
    size_t atb_bytes = (n_blocks + 3) / 4;
    size_t bit_bytes = (atb_bytes * 4 + 7) / 8;
    return (atb_bytes * 65 + bit_bytes * 2 + 68) & ~(size_t)(GC_BYTES_PER_BLOCK - 1);
}

void gc_init(void *start, void *end) {
    gc_area_t *area = first_area();
    area_setup(area, (uint8_t *)start, (uint8_t *)end);
    OV_STATE_MEM(area_pool_min) = area->gc_pool_start;
    OV_STATE_MEM(area_pool_max) = area->gc_pool_end;
    OV_STATE_MEM(gc_stack_overflow) = 0;
    OV_STATE_MEM(gc_auto_collect_enabled) = 1;
    OV_STATE_MEM(gc_last_free_area) = area;
    OV_STATE_THREAD(gc_lock_depth) = 0;
}

void gc_add(void *start, void *end) {
    uintptr_t rec = ((uintptr_t)start + alignof(gc_area_t) - 1) & ~(uintptr_t)(alignof(gc_area_t) - 1);
    gc_area_t *area = (gc_area_t *)rec;
    area_setup(area, (uint8_t *)(rec + sizeof(gc_area_t)), (uint8_t *)end);
    gc_area_t *last = first_area();
    while (last->next != nullptr) {
        last = last->next;
    }
    last->next = area;
    if (area->gc_pool_start < OV_STATE_MEM(area_pool_min)) {
        OV_STATE_MEM(area_pool_min) = area->gc_pool_start;
    }
    if (area->gc_pool_end > OV_STATE_MEM(area_pool_max)) {
        OV_STATE_MEM(area_pool_max) = area->gc_pool_end;
    }
}

bool gc_alloc_possible(void) {
    return first_area()->gc_pool_start != nullptr;
}

void *gc_alloc(size_t n_bytes, unsigned alloc_flags) {
    if (n_bytes == 0 || n_bytes > SIZE_MAX - (GC_BYTES_PER_BLOCK - 1)) {
        return nullptr;
    }
    size_t n_blocks = (n_bytes + GC_BYTES_PER_BLOCK - 1) / GC_BYTES_PER_BLOCK;
    if (OV_STATE_THREAD(gc_lock_depth) != 0) {
        return nullptr;
    }
    if (OV_STATE_MEM(gc_last_free_area) == nullptr) {
        reset_into_safe_mode(SAFE_MODE_GC_ALLOC_OUTSIDE_VM);
    }
    if (gc_alloc_fail_countdown != 0 && --gc_alloc_fail_countdown == 0) {
        return nullptr;
    }
    bool collected = OV_STATE_MEM(gc_auto_collect_enabled) == 0;
    bool added = false;
    for (;;) {
        void *ptr = search_and_take(n_blocks, alloc_flags);
        if (ptr != nullptr) {
            return ptr;
        }
        if (!collected) {
            gc_collect();
            collected = true;
            continue;
        }
        if (added || !grow_heap(n_blocks)) {
            return nullptr;
        }
        added = true;
    }
}

void gc_free(void *ptr) {
    if (OV_STATE_THREAD(gc_lock_depth) >= GC_LOCK_DEPTH_STEP || ptr == nullptr) {
        return;
    }
    uintptr_t addr = (uintptr_t)ptr;
    gc_area_t *area = area_of(addr);
    if (area == nullptr || (addr & (GC_BYTES_PER_BLOCK - 1)) != 0) {
        gc_internal_error();
    }
    size_t block = (addr - (uintptr_t)area->gc_pool_start) / GC_BYTES_PER_BLOCK;
    unsigned state = atb_get(area, block);
    bool collecting = (OV_STATE_THREAD(gc_lock_depth) & GC_COLLECT_FLAG) != 0;
    if (state != AT_HEAD && !(collecting && state == AT_MARK)) {
        gc_internal_error();
    }
    bit_clear(area->gc_finaliser_table_start, block);
    note_freed(area, block);
    size_t n_blocks = area_blocks(area);
    size_t b = block;
    do {
        atb_set(area, b, AT_FREE);
        ++b;
    } while (b < n_blocks && atb_get(area, b) == AT_TAIL);
}

void *gc_realloc(void *ptr, size_t n_bytes, bool allow_move) {
    if (ptr == nullptr) {
        return gc_alloc(n_bytes, 0);
    }
    if (n_bytes == 0) {
        gc_free(ptr);
        return nullptr;
    }
    if (OV_STATE_THREAD(gc_lock_depth) != 0 || n_bytes > SIZE_MAX - (GC_BYTES_PER_BLOCK - 1)) {
        return nullptr;
    }
    uintptr_t addr = (uintptr_t)ptr;
    gc_area_t *area = area_of(addr);
    if (area == nullptr || (addr & (GC_BYTES_PER_BLOCK - 1)) != 0) {
        gc_internal_error();
    }
    size_t block = (addr - (uintptr_t)area->gc_pool_start) / GC_BYTES_PER_BLOCK;
    if (atb_get(area, block) != AT_HEAD) {
        gc_internal_error();
    }
    size_t new_blocks = (n_bytes + GC_BYTES_PER_BLOCK - 1) / GC_BYTES_PER_BLOCK;
    size_t limit = area_blocks(area);
    size_t old_blocks = 1;
    while (block + old_blocks < limit && atb_get(area, block + old_blocks) == AT_TAIL) {
        ++old_blocks;
    }
    if (new_blocks == old_blocks) {
        return ptr;
    }
    if (new_blocks < old_blocks) {
        for (size_t b = block + new_blocks; b < block + old_blocks; ++b) {
            atb_set(area, b, AT_FREE);
        }
        note_freed(area, block + new_blocks);
        return ptr;
    }
    size_t free_after = 0;
    while (old_blocks + free_after < new_blocks && block + old_blocks + free_after < limit &&
           atb_get(area, block + old_blocks + free_after) == AT_FREE) {
        ++free_after;
    }
    if (old_blocks + free_after >= new_blocks) {
        for (size_t b = block + old_blocks; b < block + new_blocks; ++b) {
            atb_set(area, b, AT_TAIL);
        }
        if (block + new_blocks - 1 > area->gc_last_used_block) {
            area->gc_last_used_block = block + new_blocks - 1;
        }
        memset(block_addr(area, block + old_blocks), 0, (new_blocks - old_blocks) * GC_BYTES_PER_BLOCK);
        return ptr;
    }
    if (!allow_move) {
        return nullptr;
    }
    unsigned flags = 0;
    if (bit_get(area->gc_finaliser_table_start, block)) {
        flags |= GC_ALLOC_FLAG_HAS_FINALISER;
    }
    if (!bit_get(area->gc_collect_table_start, block)) {
        flags |= GC_ALLOC_FLAG_DO_NOT_COLLECT;
    }
    // ptr stays on this frame, so a collection inside gc_alloc keeps the old block.
    void *new_ptr = gc_alloc(n_bytes, flags);
    if (new_ptr == nullptr) {
        return nullptr;
    }
    memcpy(new_ptr, ptr, old_blocks * GC_BYTES_PER_BLOCK);
    gc_free(ptr);
    return new_ptr;
}

void gc_collect_start(void) {
    if (OV_STATE_THREAD(gc_lock_depth) & GC_COLLECT_FLAG) {
        gc_internal_error();
    }
    OV_STATE_THREAD(gc_lock_depth) |= GC_COLLECT_FLAG;
    OV_STATE_MEM(gc_stack_overflow) = 0;
    collect_span(ov_state_root_span());
    uint8_t *ps = OV_STATE_THREAD(pystack_start);
    uint8_t *ps_cur = OV_STATE_THREAD(pystack_cur);
    if (ps != nullptr && ps_cur > ps) {
        gc_collect_root((void **)ps, (size_t)(ps_cur - ps) / sizeof(void *));
    }
}

void gc_collect_root(void **ptrs, size_t len) {
    for (size_t i = 0; i < len; ++i) {
        mark_word((uintptr_t)ptrs[i]);
    }
}

void gc_collect_ptr(void *ptr) {
    mark_word((uintptr_t)ptr);
}

void gc_collect_end(void) {
    while (OV_STATE_MEM(gc_stack_overflow)) {
        OV_STATE_MEM(gc_stack_overflow) = 0;
        for (gc_area_t *area = first_area(); area != nullptr; area = area->next) {
            for (size_t b = 0; b <= area->gc_last_used_block; ++b) {
                if (atb_get(area, b) == AT_MARK) {
                    scan_from(area, b);
                }
            }
        }
    }
    finalise_unreachable();
    sweep();
    OV_STATE_THREAD(gc_lock_depth) &= (uint16_t)~GC_COLLECT_FLAG;
}

void gc_collect(void) {
    // A finaliser asking for a collection while one runs: nothing to do.
    if (OV_STATE_THREAD(gc_lock_depth) & GC_COLLECT_FLAG) {
        return;
    }
    if (!gc_alloc_possible()) {
        return;
    }
    gc_collect_start();
    collect_regs_and_stack();
    collect_span(ov_state_qstr_root_span());
    if (gc_collect_roots_hook != nullptr) {
        gc_collect_roots_hook();
    }
    gc_collect_end();
}

void gc_sweep_all(void) {
    if ((OV_STATE_THREAD(gc_lock_depth) & GC_COLLECT_FLAG) || !gc_alloc_possible()) {
        return;
    }
    OV_STATE_THREAD(gc_lock_depth) |= GC_COLLECT_FLAG;
    OV_STATE_MEM(gc_stack_overflow) = 0;
    gc_collect_end();
}

void gc_deinit(void) {
    gc_sweep_all();
    memset(first_area(), 0, sizeof(gc_area_t));
    OV_STATE_MEM(area_pool_min) = nullptr;
    OV_STATE_MEM(area_pool_max) = nullptr;
    OV_STATE_MEM(gc_last_free_area) = nullptr;
}

void gc_stack_set_top(void *top) {
    OV_STATE_THREAD(stack_top) = (char *)top;
}

void gc_lock(void) {
    OV_STATE_THREAD(gc_lock_depth) = (uint16_t)(OV_STATE_THREAD(gc_lock_depth) + GC_LOCK_DEPTH_STEP);
}

void gc_unlock(void) {
    OV_STATE_THREAD(gc_lock_depth) = (uint16_t)(OV_STATE_THREAD(gc_lock_depth) - GC_LOCK_DEPTH_STEP);
}

bool gc_is_locked(void) {
    return OV_STATE_THREAD(gc_lock_depth) != 0;
}

bool gc_ptr_on_heap(const void *ptr) {
    return gc_alloc_possible() && area_of((uintptr_t)ptr) != nullptr;
}

size_t gc_get_max_new_split(void) {
    return port_heap_get_largest_free_size();
}

void gc_info(gc_info_t *info) {
    memset(info, 0, sizeof(*info));
    if (!gc_alloc_possible()) {
        info->max_new_split = gc_get_max_new_split();
        return;
    }
    for (gc_area_t *area = first_area(); area != nullptr; area = area->next) {
        size_t n_blocks = area_blocks(area);
        info->total += n_blocks * GC_BYTES_PER_BLOCK;
        size_t free_run = 0;
        size_t alloc_len = 0;
        for (size_t b = 0; b <= n_blocks; ++b) {
            unsigned state = b < n_blocks ? atb_get(area, b) : AT_FREE;
            if (state == AT_TAIL) {
                ++alloc_len;
                continue;
            }
            // A head, a free block or the end closes the allocation being counted.
            if (alloc_len == 1) {
                ++info->num_1block;
            } else if (alloc_len == 2) {
                ++info->num_2block;
            }
            if (alloc_len > info->max_block) {
                info->max_block = alloc_len;
            }
            alloc_len = 0;
            if (b == n_blocks) {
                break;
            }
            if (state == AT_FREE) {
                ++free_run;
                if (free_run > info->max_free) {
                    info->max_free = free_run;
                }
                info->free += GC_BYTES_PER_BLOCK;
            } else {
                free_run = 0;
                alloc_len = 1;
            }
        }
    }
    info->used = info->total - info->free;
    info->max_new_split = gc_get_max_new_split();
}
