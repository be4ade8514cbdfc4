// Allocation helpers over the collected heap, and small utilities shared by the interpreter.
//
// m_malloc and friends may run a collection and raise MemoryError on failure; the _maybe forms
// return nullptr instead. The _without_collect forms allocate data-only blocks whose contents
// the collector never scans for pointers (text, byte buffers). A zero-byte request returns
// nullptr without raising.
#pragma once
#include <cstddef>
#include <cstdint>
#include "py/ovconfig.h"

void *m_malloc(size_t num_bytes);
void *m_malloc0(size_t num_bytes);
void *m_malloc_maybe(size_t num_bytes);
void *m_malloc_without_collect(size_t num_bytes);
void *m_malloc_maybe_without_collect(size_t num_bytes);
void *m_malloc_with_finaliser(size_t num_bytes);
void *m_realloc(void *ptr, size_t new_num_bytes);
void *m_realloc_maybe(void *ptr, size_t new_num_bytes, bool allow_move);
void m_free(void *ptr);
// Raises MemoryError for a failed request of num_bytes.
[[noreturn]] void m_malloc_fail(size_t num_bytes);

#define m_new(type, num) ((type *)(m_malloc(sizeof(type) * (num))))
#define m_new0(type, num) ((type *)(m_malloc0(sizeof(type) * (num))))
#define m_new_maybe(type, num) ((type *)(m_malloc_maybe(sizeof(type) * (num))))
#define m_new_obj(type) (m_new(type, 1))
#define m_renew(type, ptr, old_num, new_num) ((type *)(m_realloc((ptr), sizeof(type) * (new_num))))
#define m_renew_maybe(type, ptr, old_num, new_num, allow_move) \
    ((type *)(m_realloc_maybe((ptr), sizeof(type) * (new_num), (allow_move))))
#define m_del(type, ptr, num) ((void)(num), m_free(ptr))
#define m_del_obj(type, ptr) (m_del(type, ptr, 1))

#define OV_ARRAY_SIZE(a) (sizeof(a) / sizeof((a)[0]))
