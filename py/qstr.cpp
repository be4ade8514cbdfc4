// Interned strings: lookup across the pool chain and interning into dynamic pools.
//
// Dynamic pool texts live in heap chunks shared by many strings; the first string of each
// chunk sits at its start, so the chunk stays reachable through the pool's text pointers.
#include "py/qstr.h"
#include <cstdlib>
#include <cstring>
#include "py/misc.h"
#include "py/ovstate.h"
#include "py/runtime.h"

#define QSTR_CHUNK_MIN 128

void qstr_init(void) {
    ov_state_ctx.vm.last_pool = &ov_qstr_const_pool;
    ov_state_ctx.vm.qstr_last_chunk = nullptr;
    ov_state_ctx.vm.qstr_last_alloc = 0;
    ov_state_ctx.vm.qstr_last_used = 0;
}

void qstr_reset(void) {
    qstr_init();
}

qstr_hash_t qstr_compute_hash(const uint8_t *data, size_t len) {
    unsigned h = 5;
    for (size_t i = 0; i < len; i++) {
        h = ((h * 33) ^ data[i]) & 0xff;
    }
    return h == 0 ? 1 : (qstr_hash_t)h;
}

// The newest pool, mutable: only dynamic pools are ever written.
static qstr_pool_t *last_dynamic_pool(void) {
    return (qstr_pool_t *)ov_state_ctx.vm.last_pool;
}

static const qstr_pool_t *find_pool(qstr q, size_t *index) {
    const qstr_pool_t *pool = ov_state_ctx.vm.last_pool;
    while (q < pool->total_prev_len) {
        pool = pool->prev;
    }
    *index = q - pool->total_prev_len;
    if (*index >= pool->len) {
        abort();  // a number that was never handed out: internal consistency failure
    }
    return pool;
}

static inline const char *entry_text(const qstr_pool_t *pool, size_t i) {
    return pool->blob != nullptr ? pool->blob + pool->offsets[i] : pool->qstrs[i];
}

static inline size_t entry_len(const qstr_pool_t *pool, size_t i) {
    return pool->blob != nullptr ? (size_t)(pool->offsets[i + 1] - pool->offsets[i] - 1)
                                 : pool->lengths[i];
}

qstr qstr_find_strn(const char *str, size_t len) {
    if (len == 0) {
        return OV_QSTR_;
    }
    qstr_hash_t hash = qstr_compute_hash((const uint8_t *)str, len);
    for (const qstr_pool_t *pool = ov_state_ctx.vm.last_pool; pool != nullptr; pool = pool->prev) {
        if (pool->len == 0) {
            continue;
        }
        size_t lo = 0;
        size_t hi = pool->len - 1;
        if (pool->is_sorted) {
            // Narrow to entry[lo] < text <= entry[hi] (as far as the window allows).
            while (hi - lo >= 2) {
                size_t mid = (lo + hi) / 2;
                if (strncmp(str, entry_text(pool, mid), len) > 0) {
                    lo = mid;
                } else {
                    hi = mid;
                }
            }
        }
        for (size_t i = lo; i <= hi; i++) {
            if (pool->hashes[i] == hash && entry_len(pool, i) == len &&
                memcmp(entry_text(pool, i), str, len) == 0) {
                return pool->total_prev_len + i;
            }
        }
    }
    return OV_QSTRnull;
}

// Reserves n bytes of text storage in the current chunk, opening a new chunk if needed.
static char *reserve_text(size_t n) {
    ov_state_vm_t &vm = ov_state_ctx.vm;
    if (vm.qstr_last_chunk != nullptr && vm.qstr_last_used + n > vm.qstr_last_alloc) {
        char *grown = (char *)m_realloc_maybe(vm.qstr_last_chunk, vm.qstr_last_alloc + n, false);
        if (grown != nullptr) {
            vm.qstr_last_alloc += n;
        } else {
            // Keep only what is used and start afresh.
            (void)m_realloc_maybe(vm.qstr_last_chunk, vm.qstr_last_used, false);
            vm.qstr_last_chunk = nullptr;
        }
    }
    if (vm.qstr_last_chunk == nullptr) {
        size_t alloc = n > QSTR_CHUNK_MIN ? n : QSTR_CHUNK_MIN;
        char *chunk = (char *)m_malloc_maybe_without_collect(alloc);
        if (chunk == nullptr) {
            alloc = n;
            chunk = (char *)m_malloc_maybe_without_collect(alloc);
            if (chunk == nullptr) {
                m_malloc_fail(n);
            }
        }
        vm.qstr_last_chunk = chunk;
        vm.qstr_last_alloc = alloc;
        vm.qstr_last_used = 0;
    }
    char *p = vm.qstr_last_chunk + vm.qstr_last_used;
    vm.qstr_last_used += n;
    return p;
}

// A new dynamic pool of twice the newest pool's capacity: record, text pointers, hash bytes
// and length bytes in one allocation.
static qstr_pool_t *new_pool(void) {
    const qstr_pool_t *prev = ov_state_ctx.vm.last_pool;
    size_t cap = prev->alloc * 2;
    size_t bytes = sizeof(qstr_pool_t) + cap * sizeof(const char *) + cap * 2;
    qstr_pool_t *pool = (qstr_pool_t *)m_malloc_maybe(bytes);
    if (pool == nullptr) {
        ov_state_ctx.vm.qstr_last_chunk = nullptr;
        m_malloc_fail(cap);
    }
    uint8_t *bytes_area = (uint8_t *)&pool->qstrs[cap];
    pool->prev = prev;
    pool->total_prev_len = prev->total_prev_len + prev->len;
    pool->is_sorted = 0;
    pool->alloc = cap;
    pool->len = 0;
    pool->hashes = bytes_area;
    pool->lengths = bytes_area + cap;
    pool->blob = nullptr;
    pool->offsets = nullptr;
    ov_state_ctx.vm.last_pool = pool;
    return pool;
}

qstr qstr_from_strn(const char *str, size_t len) {
    qstr q = qstr_find_strn(str, len);
    if (q != OV_QSTRnull) {
        return q;
    }
    if (len > QSTR_MAX_LEN) {
        ov_raise_msg(&ov_type_RuntimeError, OV_ERROR_TEXT("name too long"));
    }
    char *text = reserve_text(len + 1);
    memcpy(text, str, len);
    text[len] = 0;
    qstr_hash_t hash = qstr_compute_hash((const uint8_t *)text, len);

    qstr_pool_t *pool = last_dynamic_pool();
    if (pool->len >= pool->alloc) {
        pool = new_pool();
    }
    size_t i = pool->len;
    ((qstr_hash_t *)pool->hashes)[i] = hash;
    ((qstr_len_t *)pool->lengths)[i] = (qstr_len_t)len;
    pool->qstrs[i] = text;
    pool->len = i + 1;
    return pool->total_prev_len + i;
}

qstr qstr_from_str(const char *str) {
    return qstr_from_strn(str, strlen(str));
}

qstr_hash_t qstr_hash(qstr q) {
    size_t i;
    const qstr_pool_t *pool = find_pool(q, &i);
    return pool->hashes[i];
}

size_t qstr_len(qstr q) {
    size_t i;
    const qstr_pool_t *pool = find_pool(q, &i);
    return entry_len(pool, i);
}

const char *qstr_str(qstr q) {
    size_t i;
    const qstr_pool_t *pool = find_pool(q, &i);
    return entry_text(pool, i);
}

const uint8_t *qstr_data(qstr q, size_t *len) {
    size_t i;
    const qstr_pool_t *pool = find_pool(q, &i);
    *len = entry_len(pool, i);
    return (const uint8_t *)entry_text(pool, i);
}
