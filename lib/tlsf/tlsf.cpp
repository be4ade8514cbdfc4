// Two-level segregated fit allocator.
//
// Invariants kept by every operation:
// - a pool is a chain of physically adjacent blocks ending in a zero-size used sentinel;
// - every block starts with an 8-byte header (size with flags, previous physical block), its
//   payload is 8-byte aligned and a multiple of 8 bytes long;
// - a free block is linked into exactly the list of its size class, and the bitmaps have a
//   bit set exactly for the non-empty lists;
// - no two free blocks are neighbours (they are merged when the second one is freed).
#include "lib/tlsf/tlsf.h"

#include <cstring>

namespace {

constexpr unsigned ALIGN_LOG2 = 3;
constexpr size_t ALIGN = size_t(1) << ALIGN_LOG2;
constexpr unsigned SL_LOG2 = 4;
constexpr unsigned SL_COUNT = 1u << SL_LOG2;
constexpr unsigned FL_SHIFT = SL_LOG2 + ALIGN_LOG2;
constexpr size_t SMALL_BLOCK = size_t(1) << FL_SHIFT;
constexpr unsigned FL_INDEX_MAX = 30;  // classes up to 1 GiB
constexpr unsigned FL_COUNT = FL_INDEX_MAX - FL_SHIFT + 1;

constexpr size_t FLAG_FREE = 1;
constexpr size_t FLAG_PREV_FREE = 2;
constexpr size_t FLAG_MASK = 7;

struct block_t {
    size_t size;        // payload bytes | flags
    block_t *prev_phys; // previous block in the pool; nullptr for the first
    // Only while free (they overlay the payload):
    block_t *next_free;
    block_t *prev_free;
};

constexpr size_t HEADER = 2 * sizeof(size_t);
constexpr size_t MIN_PAYLOAD = 2 * sizeof(void *);
constexpr size_t MAX_PAYLOAD = size_t(1) << FL_INDEX_MAX;
static_assert(HEADER % ALIGN == 0, "payload must stay aligned");
static_assert(MIN_PAYLOAD <= SMALL_BLOCK, "");

inline size_t block_size(const block_t *b) { return b->size & ~FLAG_MASK; }
inline bool block_is_free(const block_t *b) { return b->size & FLAG_FREE; }
inline bool block_prev_free(const block_t *b) { return b->size & FLAG_PREV_FREE; }
inline void block_set_size(block_t *b, size_t s) { b->size = s | (b->size & FLAG_MASK); }
inline void *block_payload(block_t *b) { return reinterpret_cast<char *>(b) + HEADER; }
inline block_t *block_from_payload(const void *p) {
    return reinterpret_cast<block_t *>(const_cast<char *>(static_cast<const char *>(p)) - HEADER);
}
inline block_t *block_next(const block_t *b) {
    return reinterpret_cast<block_t *>(reinterpret_cast<char *>(const_cast<block_t *>(b)) + HEADER + block_size(b));
}

// Marks b free or used and keeps the next block's prev-free flag and back link in step.
inline void block_mark_free(block_t *b) {
    b->size |= FLAG_FREE;
    block_t *n = block_next(b);
    n->size |= FLAG_PREV_FREE;
    n->prev_phys = b;
}
inline void block_mark_used(block_t *b) {
    b->size &= ~FLAG_FREE;
    block_next(b)->size &= ~FLAG_PREV_FREE;
}

inline unsigned fls(size_t x) { return 31u - unsigned(__builtin_clz(x)); }
inline unsigned ffs(unsigned x) { return unsigned(__builtin_ctz(x)); }

inline size_t align_up(size_t x) { return (x + ALIGN - 1) & ~(ALIGN - 1); }

void mapping_insert(size_t size, unsigned *fl, unsigned *sl) {
    if (size < SMALL_BLOCK) {
        *fl = 0;
        *sl = unsigned(size / (SMALL_BLOCK / SL_COUNT));
    } else {
        unsigned f = fls(size);
        *sl = unsigned(size >> (f - SL_LOG2)) ^ SL_COUNT;
        *fl = f - (FL_SHIFT - 1);
    }
}

// Rounds the request up to the next class boundary, so every block of the class found fits.
void mapping_search(size_t size, unsigned *fl, unsigned *sl) {
    if (size >= SMALL_BLOCK) {
        size += (size_t(1) << (fls(size) - SL_LOG2)) - 1;
    }
    mapping_insert(size, fl, sl);
}

}  // namespace

struct tlsf_control {
    unsigned fl_bitmap;
    unsigned sl_bitmap[FL_COUNT];
    block_t *blocks[FL_COUNT][SL_COUNT];
    size_t max_pool_bytes;
};

namespace {

void insert_free(tlsf_control *c, block_t *b) {
    unsigned fl, sl;
    mapping_insert(block_size(b), &fl, &sl);
    block_t *head = c->blocks[fl][sl];
    b->next_free = head;
    b->prev_free = nullptr;
    if (head) {
        head->prev_free = b;
    }
    c->blocks[fl][sl] = b;
    c->fl_bitmap |= 1u << fl;
    c->sl_bitmap[fl] |= 1u << sl;
}

void remove_free(tlsf_control *c, block_t *b) {
    unsigned fl, sl;
    mapping_insert(block_size(b), &fl, &sl);
    if (b->prev_free) {
        b->prev_free->next_free = b->next_free;
    } else {
        c->blocks[fl][sl] = b->next_free;
        if (!b->next_free) {
            c->sl_bitmap[fl] &= ~(1u << sl);
            if (!c->sl_bitmap[fl]) {
                c->fl_bitmap &= ~(1u << fl);
            }
        }
    }
    if (b->next_free) {
        b->next_free->prev_free = b->prev_free;
    }
}

block_t *find_suitable(tlsf_control *c, size_t size) {
    unsigned fl, sl;
    mapping_search(size, &fl, &sl);
    if (fl >= FL_COUNT) {
        return nullptr;
    }
    unsigned sl_map = c->sl_bitmap[fl] & (~0u << sl);
    if (!sl_map) {
        unsigned fl_map = fl + 1 < 32 ? c->fl_bitmap & (~0u << (fl + 1)) : 0;
        if (!fl_map) {
            return nullptr;
        }
        fl = ffs(fl_map);
        sl_map = c->sl_bitmap[fl];
    }
    return c->blocks[fl][ffs(sl_map)];
}

// Cuts b down to size bytes of payload when the rest can form a block; the rest becomes free
// (merged with a free right neighbour) and is returned to the lists.
void trim(tlsf_control *c, block_t *b, size_t size) {
    size_t have = block_size(b);
    if (have < size + HEADER + MIN_PAYLOAD) {
        return;
    }
    block_set_size(b, size);
    block_t *rest = block_next(b);
    rest->size = have - size - HEADER;  // used, previous (b) used
    rest->prev_phys = b;
    block_t *after = block_next(rest);
    after->prev_phys = rest;
    if (block_is_free(after)) {
        remove_free(c, after);
        rest->size += HEADER + block_size(after);
        after = block_next(rest);
        after->prev_phys = rest;
    }
    block_mark_free(rest);
    insert_free(c, rest);
}

size_t adjust_request(size_t bytes) {
    if (bytes == 0 || bytes > MAX_PAYLOAD) {
        return 0;
    }
    size_t a = align_up(bytes);
    return a < MIN_PAYLOAD ? MIN_PAYLOAD : a;
}

}  // namespace

size_t tlsf_size(void) { return align_up(sizeof(tlsf_control)); }
size_t tlsf_pool_overhead(void) { return 2 * HEADER; }
size_t tlsf_alloc_overhead(void) { return HEADER; }

size_t tlsf_fit_size(size_t free_bytes) {
    if (free_bytes < SMALL_BLOCK) {
        return free_bytes & ~(ALIGN - 1);
    }
    // A request is served from any class at or above its rounded-up class, so the largest
    // request this block serves is the lower bound of its own class.
    size_t width = size_t(1) << (fls(free_bytes) - SL_LOG2);
    return free_bytes & ~(width - 1);
}

tlsf_pool_t tlsf_add_pool(tlsf_t c, void *mem, size_t bytes) {
    uintptr_t start = reinterpret_cast<uintptr_t>(mem);
    uintptr_t aligned = (start + ALIGN - 1) & ~uintptr_t(ALIGN - 1);
    if (!c || bytes < (aligned - start) + 2 * HEADER + MIN_PAYLOAD) {
        return nullptr;
    }
    size_t usable = (bytes - (aligned - start)) & ~(ALIGN - 1);
    if (usable > c->max_pool_bytes || usable - 2 * HEADER > MAX_PAYLOAD) {
        return nullptr;
    }
    block_t *b = reinterpret_cast<block_t *>(aligned);
    b->size = usable - 2 * HEADER;  // used, no free predecessor
    b->prev_phys = nullptr;
    block_t *sentinel = block_next(b);
    sentinel->size = 0;
    sentinel->prev_phys = b;
    block_mark_free(b);
    insert_free(c, b);
    return b;
}

tlsf_t tlsf_create_with_pool(void *mem, size_t bytes, size_t max_pool_bytes) {
    if (!mem || (reinterpret_cast<uintptr_t>(mem) & (ALIGN - 1)) || bytes < tlsf_size() + 2 * HEADER + MIN_PAYLOAD) {
        return nullptr;
    }
    tlsf_control *c = static_cast<tlsf_control *>(mem);
    memset(c, 0, sizeof(*c));
    c->max_pool_bytes = max_pool_bytes;
    if (!tlsf_add_pool(c, static_cast<char *>(mem) + tlsf_size(), bytes - tlsf_size())) {
        return nullptr;
    }
    return c;
}

tlsf_pool_t tlsf_get_pool(tlsf_t c) {
    return reinterpret_cast<char *>(c) + tlsf_size();
}

void *tlsf_malloc(tlsf_t c, size_t bytes) {
    size_t size = adjust_request(bytes);
    if (!size) {
        return nullptr;
    }
    block_t *b = find_suitable(c, size);
    if (!b) {
        return nullptr;
    }
    remove_free(c, b);
    block_mark_used(b);
    trim(c, b, size);
    return block_payload(b);
}

void tlsf_free(tlsf_t c, void *ptr) {
    if (!ptr) {
        return;
    }
    block_t *b = block_from_payload(ptr);
    if (block_prev_free(b)) {
        block_t *prev = b->prev_phys;
        remove_free(c, prev);
        prev->size += HEADER + block_size(b);
        b = prev;
    }
    block_t *next = block_next(b);
    if (block_is_free(next)) {
        remove_free(c, next);
        b->size += HEADER + block_size(next);
    }
    block_mark_free(b);
    insert_free(c, b);
}

void *tlsf_realloc(tlsf_t c, void *ptr, size_t bytes) {
    if (!ptr) {
        return tlsf_malloc(c, bytes);
    }
    if (bytes == 0) {
        tlsf_free(c, ptr);
        return nullptr;
    }
    size_t size = adjust_request(bytes);
    if (!size) {
        return nullptr;
    }
    block_t *b = block_from_payload(ptr);
    size_t have = block_size(b);
    if (size > have) {
        block_t *next = block_next(b);
        if (block_is_free(next) && have + HEADER + block_size(next) >= size) {
            remove_free(c, next);
            b->size += HEADER + block_size(next);
            block_mark_used(b);
        } else {
            void *p = tlsf_malloc(c, bytes);
            if (p) {
                memcpy(p, ptr, have);
                tlsf_free(c, ptr);
            }
            return p;
        }
    }
    trim(c, b, size);
    return ptr;
}

size_t tlsf_block_size(const void *ptr) {
    return ptr ? block_size(block_from_payload(ptr)) : 0;
}

void tlsf_walk_pool(tlsf_pool_t pool, tlsf_walker walker, void *user) {
    for (block_t *b = static_cast<block_t *>(pool); block_size(b) != 0; b = block_next(b)) {
        walker(block_payload(b), block_size(b), !block_is_free(b), user);
    }
}

int tlsf_check_pool(tlsf_pool_t pool) {
    int faults = 0;
    block_t *prev = nullptr;
    bool prev_free = false;
    for (block_t *b = static_cast<block_t *>(pool);; b = block_next(b)) {
        if (block_prev_free(b) != prev_free) {
            faults++;
        }
        if (prev_free && b->prev_phys != prev) {
            faults++;
        }
        if (prev_free && block_is_free(b)) {
            faults++;  // two free neighbours
        }
        if (reinterpret_cast<uintptr_t>(block_payload(b)) & (ALIGN - 1)) {
            faults++;
        }
        if (block_size(b) == 0) {
            break;
        }
        prev = b;
        prev_free = block_is_free(b);
    }
    return faults;
}

int tlsf_check(tlsf_t c) {
    int faults = 0;
    for (unsigned fl = 0; fl < FL_COUNT; fl++) {
        bool fl_bit = c->fl_bitmap & (1u << fl);
        if (fl_bit != (c->sl_bitmap[fl] != 0)) {
            faults++;
        }
        for (unsigned sl = 0; sl < SL_COUNT; sl++) {
            block_t *b = c->blocks[fl][sl];
            if (bool(c->sl_bitmap[fl] & (1u << sl)) != (b != nullptr)) {
                faults++;
            }
            for (block_t *prev = nullptr; b; prev = b, b = b->next_free) {
                unsigned f, s;
                mapping_insert(block_size(b), &f, &s);
                if (!block_is_free(b) || f != fl || s != sl || b->prev_free != prev) {
                    faults++;
                }
                if (!block_prev_free(block_next(b))) {
                    faults++;
                }
            }
        }
    }
    return faults;
}
