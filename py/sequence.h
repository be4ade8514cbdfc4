// Shared sequence machinery: slice objects and their normalisation, range, the sequence
// comparison, repetition and search routines, and the iterator records that list, tuple, str
// and bytes build in the caller's iterator buffer.
#pragma once
#include "py/obj.h"

extern const ov_obj_type_t ov_type_slice;
extern const ov_obj_type_t ov_type_range;
extern const ov_obj_type_t ov_type_range_it;

// Fields are objects, None when absent.
struct ov_obj_slice_t {
    ov_obj_base_t base;
    ov_obj_t start;
    ov_obj_t stop;
    ov_obj_t step;
};

// A slice resolved against a length. With step < 0, stop may be -1 (before the first item).
struct ov_bound_slice_t {
    ov_int_t start;
    ov_int_t stop;
    ov_int_t step;
};

struct ov_obj_range_t {
    ov_obj_base_t base;
    ov_int_t start;
    ov_int_t stop;
    ov_int_t step;
};

// Polymorphic iterator over an indexable sequence; cur is a raw position (item or byte).
struct ov_obj_seq_it_t {
    ov_obj_base_t base;  // ov_type_polymorph_iter
    ov_iternext_fun_t iternext;
    ov_obj_t seq;
    size_t cur;
};
static_assert(sizeof(ov_obj_seq_it_t) <= sizeof(ov_obj_iter_buf_t), "fits an iterator buffer");

// Sets up a polymorphic iterator in iter_buf, or on the heap when iter_buf is null.
ov_obj_t ov_seq_new_iter(ov_obj_t seq, ov_iternext_fun_t iternext, ov_obj_iter_buf_t *iter_buf);

// The built-in iterator types, constructed through their make_new slots.
extern const ov_obj_type_t ov_type_enumerate;
extern const ov_obj_type_t ov_type_filter;
extern const ov_obj_type_t ov_type_map;
extern const ov_obj_type_t ov_type_zip;
extern const ov_obj_type_t ov_type_reversed;

// Iterates obj by subscripting it with 0, 1, 2, ... until IndexError or StopIteration.
ov_obj_t ov_obj_new_getitem_iter(ov_obj_t obj, ov_obj_iter_buf_t *iter_buf);

ov_obj_t ov_obj_new_slice(ov_obj_t start, ov_obj_t stop, ov_obj_t step);
// Normalises against length: step None is 1, step 0 raises ValueError; bounds are clamped
// (see objslice.cpp for the rules of each step direction).
void ov_obj_slice_indices(ov_obj_t slice, size_t length, ov_bound_slice_t *result);
// The slice.indices(length) method: the normalised (start, stop, step) tuple.
ov_obj_t ov_obj_slice_indices_tuple(ov_obj_t slice, ov_obj_t length);
// For walking: a positive step gets stop >= start; a negative step gets the inclusive lower
// end stop + 1 (at most start + 1). True when the step is 1.
bool ov_seq_get_fast_slice_indexes(size_t len, ov_obj_t slice, ov_bound_slice_t *indexes);
// Number of items a fast-slice-normalised bound selects.
size_t ov_seq_slice_count(const ov_bound_slice_t *b);

// Copies items[start:stop] (step 1) into dest.
void ov_seq_extract_slice(const ov_obj_t *items, const ov_bound_slice_t *b, ov_obj_t *dest);

// len * n items of item_size bytes: OverflowError "small int overflow" when the item count
// leaves the signed 32-bit range or the byte size does not fit the address space.
size_t ov_seq_multiply_len(size_t item_size, size_t len, size_t n);
// Writes n copies of the item_size * len bytes at items to dest.
void ov_seq_multiply(const void *items, size_t item_size, size_t len, size_t n, void *dest);

// op is a comparison (<, >, ==, <=, >=); bytewise and element-wise lexicographic.
bool ov_seq_cmp_bytes(ov_binary_op_t op, const uint8_t *d1, size_t l1, const uint8_t *d2, size_t l2);
bool ov_seq_cmp_objs(ov_binary_op_t op, const ov_obj_t *items1, size_t l1, const ov_obj_t *items2,
                     size_t l2);
// args: seq, value[, start[, end]]. ValueError "object not in sequence" when absent.
ov_obj_t ov_seq_index_obj(const ov_obj_t *items, size_t len, size_t n_args, const ov_obj_t *args);
ov_obj_t ov_seq_count_obj(const ov_obj_t *items, size_t len, ov_obj_t value);

// Item comparison used by sequence ordering and sorting: true when `a op b` holds (small ints
// directly, everything else through the operator dispatcher, which raises when unsupported).
bool ov_seq_item_compare(ov_binary_op_t op, ov_obj_t a, ov_obj_t b);
// Calls fun with one argument through its type's call slot.
ov_obj_t ov_seq_call1(ov_obj_t fun, ov_obj_t arg);

// The range object's length (64-bit: a range can hold more than 2^31 values).
int64_t ov_range_len(const ov_obj_range_t *r);
