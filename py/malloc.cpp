// Allocation helpers over the collected heap: the raising forms turn a failed request into
// MemoryError through m_malloc_fail; a zero-byte request gives nullptr and never raises.
#include "py/gc.h"
#include "py/misc.h"

namespace {

void *alloc_or_raise(size_t num_bytes, unsigned flags) {
    void *ptr = gc_alloc(num_bytes, flags);
    if (ptr == nullptr && num_bytes != 0) {
        m_malloc_fail(num_bytes);
    }
    return ptr;
}

}  // namespace

void *m_malloc(size_t num_bytes) {
    return alloc_or_raise(num_bytes, 0);
}

// Every block comes zeroed from the heap already.
void *m_malloc0(size_t num_bytes) {
    return alloc_or_raise(num_bytes, 0);
}

void *m_malloc_maybe(size_t num_bytes) {
    return gc_alloc(num_bytes, 0);
}

void *m_malloc_without_collect(size_t num_bytes) {
    return alloc_or_raise(num_bytes, GC_ALLOC_FLAG_DO_NOT_COLLECT);
}

void *m_malloc_maybe_without_collect(size_t num_bytes) {
    return gc_alloc(num_bytes, GC_ALLOC_FLAG_DO_NOT_COLLECT);
}

void *m_malloc_with_finaliser(size_t num_bytes) {
    return alloc_or_raise(num_bytes, GC_ALLOC_FLAG_HAS_FINALISER);
}

void *m_realloc(void *ptr, size_t new_num_bytes) {
    void *new_ptr = gc_realloc(ptr, new_num_bytes, true);
    if (new_ptr == nullptr && new_num_bytes != 0) {
        m_malloc_fail(new_num_bytes);
    }
    return new_ptr;
}

void *m_realloc_maybe(void *ptr, size_t new_num_bytes, bool allow_move) {
    return gc_realloc(ptr, new_num_bytes, allow_move);
}

void m_free(void *ptr) {
    gc_free(ptr);
}
