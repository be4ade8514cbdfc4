// array.array, bytearray and memoryview: one record over a contiguous block of fixed-size
// elements described by an element code (py/binary.h).
//
// Storage rule: a memoryview borrows the items pointer of what it views (always the head of
// the storage block, the window start kept as an element offset), so the collector keeps that
// block alive as long as the view lives. An array or bytearray that has ever been viewed, or
// whose storage was adopted by reference, no longer owns its block exclusively: resizing it
// then never frees, shrinks or reallocates the old block, it moves to a fresh copy and leaves
// the old one to the collector. A view therefore never reaches freed memory; after the object
// grows by a move, the view keeps showing the old contents.
#pragma once
#include <cstddef>
#include <cstdint>
#include "py/obj.h"

// Bit 7 of the code byte: writable, for a view; storage not exclusively owned, for an array
// or bytearray. The element code itself is the low 7 bits.
#define OV_OBJ_ARRAY_TYPECODE_FLAG 0x80
#define OV_OBJ_ARRAY_TYPECODE_MASK 0x7f
// A view's element offset (in its free field) is at most this.
#define OV_OBJ_ARRAY_OFFSET_MAX 0xffffff

struct ov_obj_array_t {
    ov_obj_base_t base;
    size_t typecode : 8;
    // array, bytearray: unused element slots after len; memoryview: element offset of the window.
    size_t free : 24;
    size_t len;   // elements
    void *items;  // no-scan block for array and bytearray; borrowed for a view
};
static_assert(sizeof(ov_obj_array_t) == 16, "array record is four words");

struct ov_obj_array_it_t {
    ov_obj_base_t base;
    ov_obj_array_t *array;
    size_t offset;  // the view's element offset, 0 for arrays
    size_t cur;
};
static_assert(sizeof(ov_obj_array_it_t) <= sizeof(ov_obj_iter_buf_t), "fits an iterator buffer");

extern const ov_obj_type_t ov_type_array;
extern const ov_obj_type_t ov_type_bytearray;
extern const ov_obj_type_t ov_type_memoryview;
extern const ov_obj_type_t ov_type_array_it;
// The array module: {'__name__': 'array', 'array': array}.
struct ov_obj_module_t;
extern const ov_obj_module_t ov_module_array;

// A bytearray holding a copy of n bytes at items (items may be null when n is 0).
ov_obj_t ov_obj_new_bytearray(size_t n, const void *items);
ov_obj_t ov_obj_new_bytearray_of_zeros(size_t n);
// A bytearray over n bytes at items, adopted without copying; growing it copies.
ov_obj_t ov_obj_new_bytearray_by_ref(size_t n, void *items);
// A view of n elements of typecode at items; OV_OBJ_ARRAY_TYPECODE_FLAG in typecode makes it
// writable. The memory must outlive the view.
ov_obj_t ov_obj_new_memoryview(uint8_t typecode, size_t n, void *items);

// Appends one element (OverflowError "integer out of range" when it does not fit).
ov_obj_t ov_obj_array_append(ov_obj_t self, ov_obj_t item);
// Appends the raw bytes of a readable buffer, or the elements of any other iterable.
ov_obj_t ov_obj_array_extend(ov_obj_t self, ov_obj_t arg);

// True for array, bytearray and memoryview objects.
bool ov_obj_is_array_like(ov_const_obj_t o);
