// Interned strings: byte strings stored once and named by a dense number.
//
// Pools are chained newest first: the dynamic pools of this run, then the constant pool (sorted,
// searched by bisection) and the static pool (fixed order, referenced by number from bytecode).
// Number 0 is no string, 1 the empty string. The constant names OV_QSTR_<text> come from the
// generated header; dynamic pools live in the collected heap and vanish at qstr_reset.
#pragma once
#include <cstddef>
#include <cstdint>
#include "py/ovconfig.h"

typedef size_t qstr;
typedef uint16_t qstr_short_t;
typedef uint8_t qstr_hash_t;
typedef uint8_t qstr_len_t;
typedef uint16_t qstr_offset_t;

#include "genhdr/qstrdefs.generated.h"

#define QSTR_MAX_LEN 255

struct qstr_pool_t {
    const qstr_pool_t *prev;
    size_t total_prev_len : 31;
    size_t is_sorted : 1;
    size_t alloc;
    size_t len;
    const qstr_hash_t *hashes;
    const qstr_len_t *lengths;  // null in the constant pools
    const char *blob;         // constant pools: packed zero-terminated texts; null when dynamic
    const qstr_offset_t *offsets;  // constant pools: len + 1 offsets into blob
    const char *qstrs[];      // dynamic pools: alloc text pointers
};

// The two built-in pools, generated from py/qstrdefs.txt.
extern const qstr_pool_t ov_qstr_static_pool;
extern const qstr_pool_t ov_qstr_const_pool;

// Forgets every dynamic pool: the constant pool becomes the newest and no text chunk is open.
void qstr_init(void);
void qstr_reset(void);

// 8-bit hash: h = 5, then h = (h * 33) ^ c per byte, 0 replaced by 1.
qstr_hash_t qstr_compute_hash(const uint8_t *data, size_t len);

// The number of an interned string with exactly these bytes, or 0 (OV_QSTRnull).
qstr qstr_find_strn(const char *str, size_t len);
// Interns the text if new. RuntimeError "name too long" past 255 bytes; MemoryError when out
// of heap (nothing is added then).
qstr qstr_from_str(const char *str);
qstr qstr_from_strn(const char *str, size_t len);

qstr_hash_t qstr_hash(qstr q);
size_t qstr_len(qstr q);
const char *qstr_str(qstr q);  // zero-terminated
const uint8_t *qstr_data(qstr q, size_t *len);
