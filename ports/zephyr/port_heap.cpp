// The outer heap: one TLSF pool over the RAM the linker left free, with the operating
// system's own allocator as the fallback when the pool is full or absent.
#include <cstring>

#include "lib/tlsf/tlsf.h"
#include "os/drivers.h"
#include "os/kernel.h"
#include "supervisor/port.h"

namespace {

// Serves the supervisor's allocations from a TLSF pool and passes a request to k_malloc when the
// pool is missing or cannot satisfy it. port_heap_init decides whether a pool exists; before that,
// or if it declines, heap is null and requests go to the system allocator. Blocks from the two
// sources are told apart by address alone, so frees and reallocations test the pool bounds first.
// The usage figure covers pool blocks only.
constexpr size_t MAX_POOL_SIZE = 0x82000;  // the chip's 520 KiB
constexpr size_t NO_POOL_LARGEST_FREE = 0x10000;

tlsf_t heap = nullptr;
uint8_t *pool_start = nullptr;
uint8_t *pool_end = nullptr;
size_t tlsf_heap_used = 0;
unsigned valid_pool_count = 0;
uint8_t *zephyr_malloc_bottom = nullptr;
uint8_t *zephyr_malloc_top = nullptr;

bool in_pool(const void *p) {
    return heap && static_cast<const uint8_t *>(p) >= pool_start && static_cast<const uint8_t *>(p) < pool_end;
}

}  // namespace

void port_heap_init(void) {
    heap = nullptr;
    tlsf_heap_used = 0;
    valid_pool_count = 0;
    // The probe shows where the system allocator keeps its memory. If that is inside the free
    // region, a pool there would overwrite it, so no pool is made. The pointer is only compared
    // after being freed.
    void *probe = k_malloc(32);
    k_free(probe);
    uint8_t *start = os_ram_static_end();
    uint8_t *end = os_ram_end();
    size_t size = size_t(end - start);
    if (size < 1024) {
        printk("Skipping region because the linker filled it up.\n");
        return;
    }
    if (static_cast<uint8_t *>(probe) >= start && static_cast<uint8_t *>(probe) < end) {
        zephyr_malloc_bottom = start;
        zephyr_malloc_top = end;
        printk("Skipping region because Zephyr malloc is within bounds\n");
        return;
    }
    printk("Init heap at %p - %p with size %d\n", static_cast<void *>(start), static_cast<void *>(end), int(size));
    if (!heap) {
        heap = tlsf_create_with_pool(start, size, MAX_POOL_SIZE);
        if (!heap) {
            printk("Heap creation failed at %p; trying the next region\n", static_cast<void *>(start));
            return;
        }
        pool_start = start;
        pool_end = end;
    } else {
        tlsf_add_pool(heap, start + 4, size - 4);
    }
    valid_pool_count++;
}

void *port_malloc(size_t size, bool dma_capable) {
    (void)dma_capable;
    if (heap) {
        void *p = tlsf_malloc(heap, size);
        if (p) {
            // Counts the block size TLSF actually gave, which may exceed the request; freeing
            // subtracts the same measure, so the total balances.
            tlsf_heap_used += tlsf_block_size(p);
            return p;
        }
    }
    return k_malloc(size);
}

void port_free(void *ptr) {
    if (!ptr) {
        return;
    }
    if (in_pool(ptr)) {
        // The size has to be read while the block is still allocated.
        tlsf_heap_used -= tlsf_block_size(ptr);
        tlsf_free(heap, ptr);
    } else {
        k_free(ptr);
    }
}

void *port_realloc(void *ptr, size_t size, bool dma_capable) {
    if (!ptr) {
        return port_malloc(size, dma_capable);
    }
    if (!in_pool(ptr)) {
        return k_realloc(ptr, size);
    }
    // Taken before the call, since the old block may be moved or freed by it. For example, with
    // 1000 bytes in use, growing a 100-byte block to 160 gives 1000 - 100 + 160 = 1060.
    size_t old_size = tlsf_block_size(ptr);
    void *p = tlsf_realloc(heap, ptr, size);
    if (p) {
        // A null result with a nonzero size means the resize failed: the old block is still
        // allocated, so the count stays as it is.
        tlsf_heap_used = tlsf_heap_used - old_size + tlsf_block_size(p);
    } else if (size == 0) {
        tlsf_heap_used -= old_size;  // freed
    }
    return p;
}

namespace {
void largest_free_walker(void *, size_t size, bool used, void *user) {
    size_t *largest = static_cast<size_t *>(user);
    if (!used && size > *largest) {
        *largest = size;
    }
}
}  // namespace

size_t port_heap_get_largest_free_size(void) {
    if (!heap) {
        return NO_POOL_LARGEST_FREE;
    }
    size_t largest = 0;
    tlsf_walk_pool(tlsf_get_pool(heap), largest_free_walker, &largest);
    // TLSF rounds larger requests up to a size class when it searches, so a free block may not be
    // found for a request of exactly its own size. The result is therefore adjusted to a size that
    // can be allocated.
    return tlsf_fit_size(largest);
}

size_t port_heap_used(void) { return tlsf_heap_used; }
bool port_heap_contains(const void *ptr) { return in_pool(ptr); }
