// Weak stand-ins for the services the collected heap calls, so that its tests link before the
// port and supervisor provide them. Any real (strong) definition linked into the tests wins,
// and the heap's tests only rely on behaviour both share.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "py/misc.h"
#include "py/nlr.h"
#include "supervisor/port.h"

namespace {

// A small first-fit allocator over a fixed region: blocks are kept sorted by offset.
constexpr size_t REGION_SIZE = 464 * 1024;
constexpr size_t MAX_BLOCKS = 256;
constexpr size_t ALIGN = 8;
alignas(16) uint8_t region[REGION_SIZE];
struct block_t {
    size_t offset;
    size_t size;
};
block_t blocks[MAX_BLOCKS];
size_t n_blocks = 0;

}  // namespace

__attribute__((weak)) void port_heap_init(void) {
    n_blocks = 0;
}

__attribute__((weak)) void *port_malloc(size_t size, bool dma_capable) {
    size = (size + ALIGN - 1) & ~(ALIGN - 1);
    if (size == 0 || n_blocks == MAX_BLOCKS) {
        return nullptr;
    }
    size_t start = 0;
    for (size_t i = 0; i <= n_blocks; ++i) {
        size_t gap_end = i < n_blocks ? blocks[i].offset : REGION_SIZE;
        if (gap_end - start >= size) {
            memmove(&blocks[i + 1], &blocks[i], (n_blocks - i) * sizeof(block_t));
            blocks[i] = {start, size};
            ++n_blocks;
            return region + start;
        }
        if (i < n_blocks) {
            start = blocks[i].offset + blocks[i].size;
        }
    }
    return nullptr;
}

__attribute__((weak)) void port_free(void *ptr) {
    if (ptr == nullptr) {
        return;
    }
    size_t offset = (size_t)((uint8_t *)ptr - region);
    for (size_t i = 0; i < n_blocks; ++i) {
        if (blocks[i].offset == offset) {
            memmove(&blocks[i], &blocks[i + 1], (n_blocks - i - 1) * sizeof(block_t));
            --n_blocks;
            return;
        }
    }
    abort();  // not a block of this heap
}

__attribute__((weak)) size_t port_heap_get_largest_free_size(void) {
    size_t best = 0;
    size_t start = 0;
    for (size_t i = 0; i <= n_blocks; ++i) {
        size_t gap_end = i < n_blocks ? blocks[i].offset : REGION_SIZE;
        if (gap_end - start > best) {
            best = gap_end - start;
        }
        if (i < n_blocks) {
            start = blocks[i].offset + blocks[i].size;
        }
    }
    return best & ~(ALIGN - 1);
}

__attribute__((weak)) size_t port_heap_used(void) {
    size_t used = 0;
    for (size_t i = 0; i < n_blocks; ++i) {
        used += blocks[i].size;
    }
    return used;
}

__attribute__((weak)) void reset_into_safe_mode(safe_mode_t reason) {
    abort();
}

// Delivers a non-null marker to the innermost handler, as a MemoryError would arrive.
__attribute__((weak)) void m_malloc_fail(size_t num_bytes) {
    static int marker;
    nlr_jump(&marker);
}

__attribute__((weak)) void nlr_jump_fail(void *val) {
    abort();
}
