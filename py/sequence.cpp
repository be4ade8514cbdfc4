// Sequence routines shared by str, bytes, tuple, list and range: slice walking, repetition,
// lexicographic comparison, search, and the polymorphic iterator set-up.
#include "py/sequence.h"
#include <cstring>
#include "py/misc.h"
#include "py/runtime.h"
#include "py/runtime_ops.h"

// Supplies the index arithmetic, comparisons and searches that sequence types share, mostly over
// plain item or byte arrays. A slice is resolved by ov_seq_get_fast_slice_indexes and then counted
// by ov_seq_slice_count, which also fixes how many items ov_seq_extract_slice writes. Repetition
// has the same two steps: ov_seq_multiply_len checks the size, then ov_seq_multiply fills a buffer
// the caller provides. Both comparison routines turn < and <= into > and >=, so one path serves
// the four orderings.
ov_obj_t ov_seq_new_iter(ov_obj_t seq, ov_iternext_fun_t iternext, ov_obj_iter_buf_t *iter_buf) {
    ov_obj_seq_it_t *it = iter_buf != nullptr
        ? (ov_obj_seq_it_t *)(void *)iter_buf
        : ov_obj_malloc(ov_obj_seq_it_t, &ov_type_polymorph_iter);
    it->base.type = &ov_type_polymorph_iter;
    it->iternext = iternext;
    it->seq = seq;
    it->cur = 0;
    return OV_OBJ_FROM_PTR(it);
}

bool ov_seq_get_fast_slice_indexes(size_t len, ov_obj_t slice, ov_bound_slice_t *indexes) {
    ov_obj_slice_indices(slice, len, indexes);
    if (indexes->step > 0) {
        // An empty forward slice such as [5:2] gets stop = start, so its count is 0 and not
        // negative.
        if (indexes->stop < indexes->start) {
            indexes->stop = indexes->start;
        }
    } else {
        // The exclusive stop becomes an inclusive lower end: [::-2] on five items goes from start
        // 4, stop -1 to 4 and 0, counted as (4 - 0 + 2) / 2 = 3. An empty slice is held at start +
        // 1, which counts as 0.
        indexes->stop += 1;
        if (indexes->stop > indexes->start + 1) {
            indexes->stop = indexes->start + 1;
        }
    }
    return indexes->step == 1;
}

size_t ov_seq_slice_count(const ov_bound_slice_t *b) {
    int64_t start = b->start, stop = b->stop, step = b->step;
    if (step > 0) {
        // Rounds up: 0 to 5 by 2 gives (5 + 1) / 2 = 3 items, at 0, 2 and 4.
        return (size_t)((stop - start + step - 1) / step);
    }
    // Inclusive lower end stop: items start, start + step, ... >= stop.
    return (size_t)((start - stop - step) / -step);
}

void ov_seq_extract_slice(const ov_obj_t *items, const ov_bound_slice_t *b, ov_obj_t *dest) {
    size_t n = ov_seq_slice_count(b);
    // Signed, because a negative step can take i below zero after the last item.
    int64_t i = b->start;
    for (size_t k = 0; k < n; k++, i += b->step) {
        dest[k] = items[i];
    }
}

size_t ov_seq_multiply_len(size_t item_size, size_t len, size_t n) {
    uint64_t count = (uint64_t)len * (uint64_t)n;
    // The count is tested first, which keeps it below 2^31 before it is multiplied by item_size.
    // With 8-byte items, 2^28 of them already raise.
    if (count > (uint64_t)INT32_MAX || count * (uint64_t)item_size > (uint64_t)INT32_MAX) {
        ov_raise_msg(&ov_type_OverflowError, OV_ERROR_TEXT("small int overflow"));
    }
    return (size_t)count;
}

void ov_seq_multiply(const void *items, size_t item_size, size_t len, size_t n, void *dest) {
    size_t bytes = item_size * len;
    uint8_t *d = (uint8_t *)dest;
    for (size_t i = 0; i < n; i++) {
        // dest must not overlap items, as memcpy does not allow it.
        memcpy(d, items, bytes);
        d += bytes;
    }
}

// Turns < and <= into > and >= with swapped operands; returns the op to apply.
static ov_binary_op_t cmp_normalise(ov_binary_op_t op, bool *swap) {
    *swap = false;
    if (op == OV_BINARY_OP_LESS) {
        *swap = true;
        return OV_BINARY_OP_MORE;
    }
    if (op == OV_BINARY_OP_LESS_EQUAL) {
        *swap = true;
        return OV_BINARY_OP_MORE_EQUAL;
    }
    return op;
}

bool ov_seq_cmp_bytes(ov_binary_op_t op, const uint8_t *d1, size_t l1, const uint8_t *d2, size_t l2) {
    if (op == OV_BINARY_OP_EQUAL) {
        return l1 == l2 && memcmp(d1, d2, l1) == 0;
    }
    bool swap;
    op = cmp_normalise(op, &swap);
    if (swap) {
        const uint8_t *td = d1;
        d1 = d2;
        d2 = td;
        size_t tl = l1;
        l1 = l2;
        l2 = tl;
    }
    size_t n = l1 < l2 ? l1 : l2;
    int r = n > 0 ? memcmp(d1, d2, n) : 0;
    if (r != 0) {
        return r > 0;
    }
    // The shorter one is a prefix of the other, so length decides: "ab" < "abc" was swapped to
    // "abc" > "ab", and 3 > 2 holds.
    return op == OV_BINARY_OP_MORE ? l1 > l2 : l1 >= l2;
}

bool ov_seq_cmp_objs(ov_binary_op_t op, const ov_obj_t *items1, size_t l1, const ov_obj_t *items2,
                     size_t l2) {
    if (op == OV_BINARY_OP_EQUAL) {
        if (l1 != l2) {
            return false;
        }
        for (size_t i = 0; i < l1; i++) {
            if (!ov_obj_equal(items1[i], items2[i])) {
                return false;
            }
        }
        return true;
    }
    bool swap;
    op = cmp_normalise(op, &swap);
    if (swap) {
        const ov_obj_t *ti = items1;
        items1 = items2;
        items2 = ti;
        size_t tl = l1;
        l1 = l2;
        l2 = tl;
    }
    size_t n = l1 < l2 ? l1 : l2;
    for (size_t i = 0; i < n; i++) {
        // Equal items settle nothing, so they are skipped: (1, 2) > (1, 1) is decided by 2 > 1.
        if (!ov_obj_equal(items1[i], items2[i])) {
            return ov_seq_item_compare(op, items1[i], items2[i]);
        }
    }
    return op == OV_BINARY_OP_MORE ? l1 > l2 : l1 >= l2;
}

// Bounds of index/count arguments, interpreted like slice bounds.
static size_t seq_bound(ov_obj_t arg, size_t len, size_t dflt) {
    if (arg == ov_const_none) {
        return dflt;
    }
    ov_int_t i = ov_obj_get_int(arg);
    // Negative values count from the end and are then clamped: with len 5, -2 becomes 3, while -9
    // becomes -4 and then 0.
    if (i < 0) {
        i += (ov_int_t)len;
        if (i < 0) {
            i = 0;
        }
    } else if ((size_t)i > len) {
        i = (ov_int_t)len;
    }
    return (size_t)i;
}

ov_obj_t ov_seq_index_obj(const ov_obj_t *items, size_t len, size_t n_args, const ov_obj_t *args) {
    size_t start = n_args >= 3 ? seq_bound(args[2], len, 0) : 0;
    size_t stop = n_args >= 4 ? seq_bound(args[3], len, len) : len;
    // A start at or past stop skips the loop and ends in the ValueError. The index returned counts
    // from the beginning of the sequence, not from start.
    for (size_t i = start; i < stop; i++) {
        if (ov_obj_equal(items[i], args[1])) {
            return ov_obj_new_small_int((ov_int_t)i);
        }
    }
    ov_raise_ValueError(OV_ERROR_TEXT("object not in sequence"));
}

ov_obj_t ov_seq_count_obj(const ov_obj_t *items, size_t len, ov_obj_t value) {
    ov_int_t n = 0;
    for (size_t i = 0; i < len; i++) {
        if (ov_obj_equal(items[i], value)) {
            n++;
        }
    }
    return ov_obj_new_small_int(n);
}

bool ov_seq_item_compare(ov_binary_op_t op, ov_obj_t a, ov_obj_t b) {
    if (op == OV_BINARY_OP_EQUAL) {
        return ov_obj_equal(a, b);
    }
    if (ov_obj_is_small_int(a) && ov_obj_is_small_int(b)) {
        ov_int_t x = ov_obj_small_int_value(a), y = ov_obj_small_int_value(b);
        switch (op) {
            case OV_BINARY_OP_LESS: return x < y;
            case OV_BINARY_OP_MORE: return x > y;
            case OV_BINARY_OP_LESS_EQUAL: return x <= y;
            default: return x >= y;
        }
    }
    // Only the True object itself counts as holding; another result, even a truthy one, gives
    // false.
    return ov_binary_op(op, a, b) == ov_const_true;
}

ov_obj_t ov_seq_call1(ov_obj_t fun, ov_obj_t arg) {
    const ov_obj_type_t *t = ov_obj_get_type(fun);
    if (!OV_OBJ_TYPE_HAS_SLOT(t, call)) {
        ov_raise_TypeError_varg(OV_ERROR_TEXT("'%q' object isn't callable"), (qstr)t->name);
    }
    // One positional and no keyword arguments; the address of arg serves as a one-element array.
    return OV_OBJ_TYPE_GET_SLOT(t, call)(fun, 1, 0, &arg);
}
