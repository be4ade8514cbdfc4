// array.array, bytearray and memoryview: construction, growth, indexing and slicing, slice
// assignment, operators, the buffer protocol, printing, iteration and the methods (bytearray
// borrows every method of bytes through a temporary bytes record over its storage).
#include "py/objarray.h"

#include <cstring>

#include "py/binary.h"
#include "py/misc.h"
#include "py/objfun.h"
#include "py/argcheck.h"
#include "py/objint.h"
#include "py/objlist.h"
#include "py/objmodule.h"
#include "py/objstr.h"
#include "py/objtuple.h"
#include "py/objtypefun.h"
#include "py/print.h"
#include "py/runtime.h"
#include "py/sequence.h"

namespace {

// ---- record helpers -------------------------------------------------------------------------

inline ov_obj_array_t *as_array(ov_const_obj_t o) { return (ov_obj_array_t *)OV_OBJ_TO_PTR(o); }

// The stored typecode is an element code plus one flag bit, so the mask must come off before the
// code reaches the ov_binary helpers. The bit has two meanings: on an array or bytearray it marks
// storage that is shared, on a memoryview it marks a window that may be written.
inline char code_of(const ov_obj_array_t *a) { return (char)(a->typecode & OV_OBJ_ARRAY_TYPECODE_MASK); }

// Size in bytes of one element under '@' (native) sizing. Lengths, capacities and view offsets are
// all kept in elements, so each one is multiplied by this before it is used in pointer arithmetic
// or a copy.
inline size_t item_size(const ov_obj_array_t *a) { return ov_binary_get_size('@', code_of(a), nullptr); }

// The three types share one record layout, and this test decides how two of its fields are read:
// free is spare capacity on an array or bytearray but the window offset on a view, and the
// typecode flag changes meaning in the same way.
inline bool is_view(const ov_obj_array_t *a) { return a->base.type == &ov_type_memoryview; }

// A view's window offset; arrays start at their storage.
inline size_t offset_of(const ov_obj_array_t *a) { return is_view(a) ? a->free : 0; }

// Byte address of the first visible element. A view keeps items at the start of the storage and
// records its offset separately, so a view of 2-byte elements with free = 3 starts 6 bytes in. For
// arrays the offset is 0 and this is items itself.
inline uint8_t *window(const ov_obj_array_t *a) {
    return (uint8_t *)a->items + offset_of(a) * item_size(a);
}

// For arrays and bytearrays: the block is shared with a view or adopted, so never freed here.
inline bool storage_shared(const ov_obj_array_t *a) {
    return !is_view(a) && (a->typecode & OV_OBJ_ARRAY_TYPECODE_FLAG) != 0;
}

// Meaningful for views alone, so callers test is_view first. On an array the same bit says the
// storage is shared, and reading it as permission to write would give the wrong answer.
inline bool view_writable(const ov_obj_array_t *a) {
    return (a->typecode & OV_OBJ_ARRAY_TYPECODE_FLAG) != 0;
}

// Common constructor for arrays and bytearrays with exactly n elements and no spare capacity. It
// leaves the element contents to its caller. Not suitable for views, where free would be taken as
// an offset.
ov_obj_array_t *array_new(const ov_obj_type_t *type, char code, size_t n) {
    size_t sz = ov_binary_get_size('@', code, nullptr);
    // ov_seq_multiply_len checks the count and the byte size before the multiplication by sz, so
    // an oversized n fails here and not as a short allocation. The check also comes before the
    // record is allocated.
    size_t bytes = ov_seq_multiply_len(sz, n, 1) * sz;
    ov_obj_array_t *a = ov_obj_malloc(ov_obj_array_t, type);
    a->typecode = (uint8_t)code;
    a->free = 0;
    a->len = n;
    // An empty array has null items. Code that copies from or frees the storage has to allow for
    // that, which is why the copies after array_new are mostly guarded by a non-zero length.
    a->items = bytes != 0 ? m_malloc_without_collect(bytes) : nullptr;
    return a;
}

// Sets the length to new_len elements, keeping the first min(len, new_len); the caller writes
// any slots past the old length. When the capacity must change it becomes new_len + spare (spare at most
// OV_OBJ_ARRAY_OFFSET_MAX, the limit of the free field).
void array_resize(ov_obj_array_t *a, size_t new_len, size_t spare) {
    size_t sz = item_size(a);
    size_t cap = a->len + a->free;
    // The existing block is kept when it holds new_len plus the requested spare and the leftover
    // still fits in the free field. The last test matters on a large shrink: a surplus above
    // OV_OBJ_ARRAY_OFFSET_MAX could not be recorded, so the block is replaced instead.
    if (new_len <= cap && spare <= cap - new_len && cap - new_len <= OV_OBJ_ARRAY_OFFSET_MAX) {
        if (new_len < a->len) {
            // The dropped elements stay as they are (a view may still show them). A large
            // surplus goes back to the heap, in place, when the block is this array's alone.
            if (!storage_shared(a) && new_len != 0 && cap - new_len > 8) {
                // Failure to shrink is harmless: the block and cap stay as they were and the
                // surplus is recorded as free. With cap 20 and new_len 10 the surplus of 10 is
                // offered back; with new_len 14 the surplus of 6 is below the threshold and simply
                // stays as spare capacity.
                void *p = m_realloc_maybe(a->items, new_len * sz, false);
                if (p != nullptr) {
                    a->items = p;
                    cap = new_len;
                }
            }
        }
        a->len = new_len;
        a->free = cap - new_len;
        return;
    }
    // Unsigned addition wraps, so a sum smaller than new_len means overflow. It is reported as an
    // impossible allocation size, which takes the ordinary out-of-memory path.
    if (new_len + spare < new_len) {
        m_malloc_fail(SIZE_MAX);
    }
    size_t new_cap = ov_seq_multiply_len(sz, new_len + spare, 1);
    // Bytes that survive the change, limited by the shorter of the two lengths. Spare slots beyond
    // the old length hold nothing worth copying.
    size_t keep = (new_len < a->len ? new_len : a->len) * sz;
    void *p = nullptr;
    if (!storage_shared(a)) {
        if (a->items != nullptr && new_cap != 0) {
            // The heap may move the block, so any pointer into the old items taken before this
            // call is stale afterwards. Callers reread a->items, and slice_store copies an
            // overlapping source first.
            p = m_realloc(a->items, new_cap * sz);
        } else {
            m_free(a->items);
            p = new_cap != 0 ? m_malloc_without_collect(new_cap * sz) : nullptr;
        }
    } else if (new_cap != 0) {
        // A fresh block: the old one stays valid for whoever shares it.
        p = m_malloc_without_collect(new_cap * sz);
        if (keep != 0) {
            memcpy(p, a->items, keep);
        }
    }
    // Clears everything after the kept elements, including the spare slots. Growing 8 two-byte
    // elements to 9 with spare 7 gives new_cap 16 and keep 16, so bytes 16 to 31 are zeroed. The
    // early return above does no such clearing, so callers cannot count on zeros in new slots.
    if (new_cap * sz > keep) {
        memset((uint8_t *)p + keep, 0, new_cap * sz - keep);
    }
    // The shared flag is left set even when the array has just moved to a fresh block. Later
    // reallocations therefore copy again and leave the previous block alone. Existing views keep
    // showing the old block and no longer follow changes to this array.
    a->items = p;
    a->len = new_len;
    a->free = new_cap - new_len;
}

[[noreturn]] void raise_bad_typecode(void) {
    ov_raise_ValueError(OV_ERROR_TEXT("bad typecode"));
}

[[noreturn]] void raise_not_implemented(void) {
    ov_raise_o(OV_ROM_PTR(&ov_type_NotImplementedError));
}

[[noreturn]] void raise_incompatible(void) {
    ov_raise_ValueError(OV_ERROR_TEXT("lhs and rhs should be compatible"));
}

// A public element code from a str argument.
char parse_typecode(ov_obj_t arg) {
    size_t len;
    const char *s = ov_obj_str_get_data(arg, &len);
    // strchr also matches the terminating zero of its search string, so a leading zero character
    // would pass as a valid code without the s[0] == 0 test. The length test covers the empty
    // string in the same way.
    if (!ov_obj_is_str(arg) || len == 0 || s[0] == 0 || strchr("bBhHiIlLqQfd", s[0]) == nullptr) {
        raise_bad_typecode();
    }
    return s[0];
}

// ---- growth -----------------------------------------------------------------------------------

void append_one(ov_obj_array_t *a, ov_obj_t item) {
    // Convert first: a value that does not fit leaves the array untouched.
    uint64_t elem;
    // elem is a single 8-byte scratch slot, wide enough for the largest accepted codes such as 'q'
    // and 'd'. The value is encoded at index 0 in the array's own format, and its first sz bytes
    // are copied into place later. A conversion that raises does so before any length has changed.
    ov_binary_set_val_array(code_of(a), &elem, 0, item);
    size_t sz = item_size(a);
    if (a->free == 0) {
        // Seven spare slots are requested with each reallocation, so a run of appends reallocates
        // once in eight: a full array of 8 becomes len 9 with free 7, and the next seven appends
        // take the other branch.
        array_resize(a, a->len + 1, 7);
    } else {
        a->len++;
        a->free--;
    }
    // The length has already been raised in both branches, so the new element is at len - 1. items
    // is read here, after a possible move.
    memcpy((uint8_t *)a->items + (a->len - 1) * sz, &elem, sz);
}

// Appends item by item, so an item that fails to convert raises with the earlier items already
// added. The iterator may live in iter_buf on this stack frame and must not be kept after the
// return.
void extend_from_iterable(ov_obj_array_t *a, ov_obj_t iterable) {
    ov_obj_iter_buf_t iter_buf;
    ov_obj_t it = ov_getiter(iterable, &iter_buf);
    ov_obj_t item;
    while ((item = ov_iternext(it)) != OV_NULL_OBJ) {
        append_one(a, item);
    }
}

// ---- construction ---------------------------------------------------------------------------

// Copies a buffer's raw bytes into a new array of code (length checked against the size).
ov_obj_array_t *from_raw(const ov_obj_type_t *type, char code, const ov_buffer_info_t *info) {
    size_t sz = ov_binary_get_size('@', code, nullptr);
    // The bytes are taken as they lie in memory, with no conversion of values or byte order. Six
    // bytes make three elements of a 2-byte code but are refused for a 4-byte code, since 6 % 4
    // leaves 2.
    if (info->len % sz != 0) {
        ov_raise_ValueError(OV_ERROR_TEXT("bytes length not a multiple of item size"));
    }
    ov_obj_array_t *a = array_new(type, code, info->len / sz);
    if (info->len != 0) {
        memcpy(a->items, info->buf, info->len);
    }
    return a;
}

// Elements of an iterable, storage pre-sized when its length is known.
ov_obj_array_t *from_iterable(const ov_obj_type_t *type, char code, ov_obj_t init) {
    ov_obj_array_t *a = array_new(type, code, 0);
    ov_obj_t len_in = ov_obj_len_maybe(init);
    // The length is used as a hint to avoid repeated growth and is not trusted as the final count.
    // An unknown, zero or negative length skips the reservation, and append_one grows the array as
    // needed.
    if (len_in != OV_NULL_OBJ && ov_obj_is_small_int(len_in) && ov_obj_small_int_value(len_in) > 0) {
        size_t n = (size_t)ov_obj_small_int_value(len_in);
        // Length stays 0 and the whole reservation goes into free, which append_one then uses up.
        // The hint is clamped because free cannot hold more than OV_OBJ_ARRAY_OFFSET_MAX.
        array_resize(a, 0, n < OV_OBJ_ARRAY_OFFSET_MAX ? n : OV_OBJ_ARRAY_OFFSET_MAX);
    }
    extend_from_iterable(a, init);
    return a;
}

ov_obj_t array_make_new(const ov_obj_type_t *type, size_t n_args, size_t n_kw, const ov_obj_t *args) {
    (void)type;
    ov_arg_check_num(n_args, n_kw, 1, 2, false);
    char code = parse_typecode(args[0]);
    if (n_args == 1) {
        return OV_OBJ_FROM_PTR(array_new(&ov_type_array, code, 0));
    }
    ov_obj_t init = args[1];
    // Only bytes and bytearray initialisers are read as raw storage. Anything else, another array
    // or a memoryview included, is iterated by value: for code 'H', a bytes object of length 2
    // gives one element, while array('B', [1, 2]) gives two.
    if (ov_obj_is_exact_type(init, &ov_type_bytes) || ov_obj_is_exact_type(init, &ov_type_bytearray)) {
        ov_buffer_info_t info;
        ov_get_buffer_raise(init, &info, OV_BUFFER_READ);
        return OV_OBJ_FROM_PTR(from_raw(&ov_type_array, code, &info));
    }
    return OV_OBJ_FROM_PTR(from_iterable(&ov_type_array, code, init));
}

// Tries the initialiser as text, then as a count, then as a buffer, and last as an iterable. The
// order matters because text is first turned into bytes, which the buffer step then copies;
// encoding arguments with anything but text are refused.
ov_obj_t bytearray_make_new(const ov_obj_type_t *type, size_t n_args, size_t n_kw, const ov_obj_t *args) {
    (void)type;
    ov_arg_check_num(n_args, n_kw, 0, 3, false);
    if (n_args == 0) {
        return OV_OBJ_FROM_PTR(array_new(&ov_type_bytearray, OV_BYTEARRAY_TYPECODE, 0));
    }
    ov_obj_t init = args[0];
    if (ov_obj_is_str(init)) {
        if (n_args == 1) {
            ov_raise_TypeError(OV_ERROR_TEXT("string argument without an encoding"));
        }
        // Encoded as for bytes, then copied.
        init = ov_obj_bytes_make_new(&ov_type_bytes, n_args, 0, args);
    } else if (n_args > 1) {
        ov_raise_TypeError(OV_ERROR_TEXT("wrong number of arguments"));
    }
    // An integer is a length, not a value: bytearray(3) has three elements. Negative counts must
    // be refused before the cast to size_t, which would turn -1 into the largest possible size.
    if (ov_obj_is_small_int(init)) {
        ov_int_t n = ov_obj_small_int_value(init);
        if (n < 0) {
            ov_raise_o(OV_ROM_PTR(&ov_type_ValueError));
        }
        return ov_obj_new_bytearray_of_zeros((size_t)n);
    }
    ov_buffer_info_t info;
    // Any readable buffer is copied byte for byte and its element code is ignored, so an array of
    // two 2-byte elements yields four bytes. The flags omit OV_BUFFER_RAISE_IF_UNSUPPORTED so that
    // a non-buffer can fall through to iteration.
    if (ov_get_buffer(init, &info, OV_BUFFER_READ)) {
        ov_obj_array_t *a = array_new(&ov_type_bytearray, OV_BYTEARRAY_TYPECODE, info.len);
        if (info.len != 0) {
            memcpy(a->items, info.buf, info.len);
        }
        return OV_OBJ_FROM_PTR(a);
    }
    return OV_OBJ_FROM_PTR(from_iterable(&ov_type_bytearray, OV_BYTEARRAY_TYPECODE, init));
}

// A view of the readable buffer of obj; a view of a view inherits its window and storage.
ov_obj_t memoryview_make_new(const ov_obj_type_t *type, size_t n_args, size_t n_kw, const ov_obj_t *args) {
    (void)type;
    ov_arg_check_num(n_args, n_kw, 1, 1, false);
    ov_obj_t obj = args[0];
    ov_buffer_info_t info;
    ov_get_buffer_raise(obj, &info, OV_BUFFER_READ);
    ov_obj_array_t *v = ov_obj_malloc(ov_obj_array_t, &ov_type_memoryview);
    // Copying the whole record carries over the offset, the length, the element code and the
    // writable bit together. Going through the buffer protocol instead would lose the offset,
    // because info.buf already points at the window.
    if (ov_obj_is_exact_type(obj, &ov_type_memoryview)) {
        *v = *as_array(obj);
        return OV_OBJ_FROM_PTR(v);
    }
    ov_buffer_info_t winfo;
    // Writability is found by asking for a write buffer and noting whether that succeeds; winfo
    // itself is not used. The result goes into the typecode flag, which item stores, slice stores
    // and write requests on the view later test.
    bool writable = ov_get_buffer(obj, &winfo, OV_BUFFER_WRITE);
    char code = (char)(info.typecode & OV_OBJ_ARRAY_TYPECODE_MASK);
    size_t sz = ov_binary_get_size('@', code, nullptr);
    v->typecode = (uint8_t)(code | (writable ? OV_OBJ_ARRAY_TYPECODE_FLAG : 0));
    v->free = 0;
    // info.len is in bytes and the view's length is in elements, so 8 bytes under a 4-byte code
    // give a length of 2.
    v->len = info.len / sz;
    v->items = info.buf;
    if (ov_obj_is_exact_type(obj, &ov_type_array) || ov_obj_is_exact_type(obj, &ov_type_bytearray)) {
        // From now on resizing the object must leave this storage alone.
        as_array(obj)->typecode |= OV_OBJ_ARRAY_TYPECODE_FLAG;
    }
    return OV_OBJ_FROM_PTR(v);
}

// ---- printing ---------------------------------------------------------------------------------

// A temporary bytes record over n bytes at data (no copy; for reading only).
ov_obj_t bytes_over(const void *data, size_t n) {
    // The record borrows data, so it must be used before the storage is resized or freed, and
    // results that outlive the call must be copied, as as_bytearray_result does. When n is 0 it
    // points at a literal because an empty array may have null items.
    ov_obj_str_t *s = ov_obj_malloc(ov_obj_str_t, &ov_type_bytes);
    s->hash = 0;
    s->len = n;
    s->data = n != 0 ? (const uint8_t *)data : (const uint8_t *)"";
    return OV_OBJ_FROM_PTR(s);
}

// Indexes items directly, without a window offset, because memoryview has no print slot and never
// comes here. A bytearray is shown through the bytes repr; an empty array prints just its code, as
// in array('H').
void array_print(const ov_print_t *print, ov_obj_t o, ov_print_kind_t kind) {
    (void)kind;
    ov_obj_array_t *a = as_array(o);
    if (a->base.type == &ov_type_bytearray) {
        ov_print_str(print, "bytearray(");
        ov_obj_print_helper(print, bytes_over(a->items, a->len), PRINT_REPR);
        ov_print_str(print, ")");
        return;
    }
    ov_printf(print, "array('%c'", code_of(a));
    if (a->len > 0) {
        ov_print_str(print, ", [");
        for (size_t i = 0; i < a->len; i++) {
            if (i > 0) {
                ov_print_str(print, ", ");
            }
            ov_obj_print_helper(print, ov_binary_get_val_array(code_of(a), a->items, i), PRINT_REPR);
        }
        ov_print_str(print, "]");
    }
    ov_print_str(print, ")");
}

// ---- operators --------------------------------------------------------------------------------

ov_obj_t array_unary_op(ov_unary_op_t op, ov_obj_t o) {
    ov_obj_array_t *a = as_array(o);
    switch (op) {
        case OV_UNARY_OP_BOOL:
            return ov_obj_new_bool(a->len != 0);
        case OV_UNARY_OP_LEN:
            return ov_obj_new_small_int((ov_int_t)a->len);
        default:
            return OV_NULL_OBJ;
    }
}

// Comparison kind of a buffer's element code: byte-sized codes are one kind.
char compare_kind(int typecode) {
    char c = (char)(typecode & OV_OBJ_ARRAY_TYPECODE_MASK);
    return ov_binary_get_size('@', c, nullptr) == 1 ? 'B' : c;
}

// Needed apart from compare_kind, which folds signed and unsigned byte codes into one and so loses
// the sign. The bytearray code is tested first and counts as unsigned without asking the helper.
bool compare_signed(int typecode) {
    char c = (char)(typecode & OV_OBJ_ARRAY_TYPECODE_MASK);
    return c != OV_BYTEARRAY_TYPECODE && ov_binary_code_is_signed(c);
}

ov_obj_t array_compare(ov_binary_op_t op, ov_obj_t lhs, ov_obj_t rhs) {
    ov_buffer_info_t l, r;
    ov_get_buffer_raise(lhs, &l, OV_BUFFER_READ);
    if (ov_obj_is_str(rhs)) {
        // Text is never equal to binary data (as for bytes), nor ordered against it.
        return op == OV_BINARY_OP_EQUAL ? ov_const_false : OV_NULL_OBJ;
    }
    if (!ov_obj_is_obj(rhs) || !ov_get_buffer(rhs, &r, OV_BUFFER_READ)) {
        return ov_const_false;
    }
    char lk = compare_kind(l.typecode), rk = compare_kind(r.typecode);
    // The comparison below works on raw bytes, so cases where bytes and values disagree are
    // refused. Floats are out because 0.0 and -0.0 are equal but differ in their bytes. Signed
    // elements are out for ordering because -1 is stored as 0xff in a byte and would sort above 1;
    // for equality they are accepted.
    if (ov_binary_code_is_float(lk) || ov_binary_code_is_float(rk) || lk != rk ||
        (op != OV_BINARY_OP_EQUAL && (compare_signed(l.typecode) || compare_signed(r.typecode)))) {
        raise_not_implemented();
    }
    return ov_obj_new_bool(ov_seq_cmp_bytes(op, (const uint8_t *)l.buf, l.len, (const uint8_t *)r.buf, r.len));
}

// lhs followed by rhs's bytes read as lhs's elements.
ov_obj_t array_concat(ov_obj_array_t *a, ov_obj_t rhs) {
    ov_buffer_info_t r;
    // The first test keeps packed words such as small ints away from the buffer lookup. Returning
    // null reports the operands as unsupported, while a buffer of the wrong length is a
    // ValueError.
    if (!ov_obj_is_obj(rhs) || !ov_get_buffer(rhs, &r, OV_BUFFER_READ)) {
        return OV_NULL_OBJ;
    }
    size_t sz = item_size(a);
    if (r.len % sz != 0) {
        ov_raise_ValueError(OV_ERROR_TEXT("bytes length not a multiple of item size"));
    }
    size_t rn = r.len / sz;
    if (a->len + rn < a->len) {
        m_malloc_fail(SIZE_MAX);
    }
    // The result takes its type and element code from the left operand, whatever code the right
    // side has. Neither operand is changed, and the result has storage of its own.
    ov_obj_array_t *res = array_new(a->base.type, code_of(a), a->len + rn);
    memcpy(res->items, a->items, a->len * sz);
    if (r.len != 0) {
        memcpy((uint8_t *)res->items + a->len * sz, r.buf, r.len);
    }
    return OV_OBJ_FROM_PTR(res);
}

ov_obj_t array_repeat(ov_obj_array_t *a, ov_obj_t count, bool in_place) {
    ov_int_t n;
    if (!ov_obj_get_int_maybe(count, &n)) {
        return OV_NULL_OBJ;
    }
    if (n < 0) {
        // A negative count acts like 0 and gives an empty result. Clamping has to precede the
        // casts to size_t.
        n = 0;
    }
    size_t sz = item_size(a);
    size_t old_len = a->len;
    // Checks the element count and the byte size before anything is allocated.
    size_t total = ov_seq_multiply_len(sz, old_len, (size_t)n);
    if (!in_place) {
        ov_obj_array_t *res = array_new(a->base.type, code_of(a), total);
        if (total != 0) {
            ov_seq_multiply(a->items, sz, old_len, (size_t)n, res->items);
        }
        return OV_OBJ_FROM_PTR(res);
    }
    // This may move the storage, so the loop reads a->items again for each copy. Repeating [1, 2]
    // three times sets the length to 6, then copies the pair to positions 2 and 4. A count of 0
    // empties the array and the loop does not run; a count of 1 leaves the contents alone.
    array_resize(a, total, 0);
    // Copy i lands after the first i copies: the source run at the front stays intact.
    for (size_t i = 1; i < (size_t)n; i++) {
        memcpy((uint8_t *)a->items + i * old_len * sz, a->items, old_len * sz);
    }
    return OV_OBJ_FROM_PTR(a);
}

ov_obj_t bytearray_contains(ov_obj_array_t *a, ov_obj_t needle) {
    ov_buffer_info_t info;
    if (ov_obj_is_obj(needle) && ov_get_buffer(needle, &info, OV_BUFFER_READ)) {
        return ov_obj_new_bool(find_subbytes((const uint8_t *)a->items, a->len, (const uint8_t *)info.buf,
                                             info.len, 1) != nullptr);
    }
    if (ov_obj_is_small_int(needle) || ov_obj_is_bool(needle) || ov_obj_is_float(needle) ||
        ov_obj_is_exact_type(needle, &ov_type_int)) {
        raise_not_implemented();
    }
    return ov_const_false;
}

// Entry point for every binary operator of the three types. A view takes part in comparisons only:
// its length is fixed and its free field is an offset, so the concatenating and repeating cases
// return null for it before reaching code that would resize.
ov_obj_t array_binary_op(ov_binary_op_t op, ov_obj_t lhs, ov_obj_t rhs) {
    ov_obj_array_t *a = as_array(lhs);
    switch (op) {
        case OV_BINARY_OP_EQUAL:
        case OV_BINARY_OP_LESS:
        case OV_BINARY_OP_LESS_EQUAL:
        case OV_BINARY_OP_MORE:
        case OV_BINARY_OP_MORE_EQUAL:
            return array_compare(op, lhs, rhs);
        case OV_BINARY_OP_ADD:
            return is_view(a) ? OV_NULL_OBJ : array_concat(a, rhs);
        case OV_BINARY_OP_INPLACE_ADD: {
            ov_buffer_info_t info;
            // The buffer test is made here because ov_obj_array_extend accepts any iterable.
            // Without it, += with a list would append the items, whereas this operator is limited
            // to buffers. The info obtained is discarded and extend fetches its own.
            if (is_view(a) || !ov_obj_is_obj(rhs) || !ov_get_buffer(rhs, &info, OV_BUFFER_READ)) {
                return OV_NULL_OBJ;
            }
            return ov_obj_array_extend(lhs, rhs), lhs;
        }
        case OV_BINARY_OP_MULTIPLY:
        case OV_BINARY_OP_REVERSE_MULTIPLY:
            return is_view(a) ? OV_NULL_OBJ : array_repeat(a, rhs, false);
        case OV_BINARY_OP_INPLACE_MULTIPLY:
            return is_view(a) ? OV_NULL_OBJ : array_repeat(a, rhs, true);
        case OV_BINARY_OP_CONTAINS:
            if (a->base.type == &ov_type_bytearray) {
                return bytearray_contains(a, rhs);
            }
            return OV_NULL_OBJ;  // element-wise membership through iteration
        default:
            return OV_NULL_OBJ;
    }
}

// ---- indexing and slicing -------------------------------------------------------------------

[[noreturn]] void raise_step(void) {
    ov_raise_NotImplementedError(OV_ERROR_TEXT("only slices with step=1 (aka None) are supported"));
}

// Slicing a view gives another view on the same storage; slicing an array or bytearray gives an
// independent copy. It expects bounds already clipped to the length with stop not below start,
// since the difference is cast to size_t.
ov_obj_t slice_load(ov_obj_array_t *a, const ov_bound_slice_t *b) {
    size_t start = (size_t)b->start, n = (size_t)(b->stop - b->start);
    if (is_view(a)) {
        // Offsets add up because items still points at the start of the storage: taking [2:] of a
        // view with offset 3 gives offset 5. The sum is checked before it is stored, as a larger
        // value would not fit in the field.
        size_t off = a->free + start;
        if (off > OV_OBJ_ARRAY_OFFSET_MAX) {
            ov_raise_msg(&ov_type_OverflowError, OV_ERROR_TEXT("memoryview offset too large"));
        }
        ov_obj_array_t *v = ov_obj_malloc(ov_obj_array_t, &ov_type_memoryview);
        *v = *a;
        v->free = off;
        v->len = n;
        return OV_OBJ_FROM_PTR(v);
    }
    size_t sz = item_size(a);
    ov_obj_array_t *res = array_new(a->base.type, code_of(a), n);
    if (n != 0) {
        memcpy(res->items, (uint8_t *)a->items + start * sz, n * sz);
    }
    return OV_OBJ_FROM_PTR(res);
}

// a[start:stop] = src. Returns false when the store is not supported (read-only view).
bool slice_store(ov_obj_array_t *a, const ov_bound_slice_t *b, ov_obj_t src) {
    size_t sz = item_size(a);
    const uint8_t *src_data;
    size_t src_bytes;
    if (ov_obj_is_array_like(src)) {
        ov_obj_array_t *s = as_array(src);
        // Only the element size has to match, not the code, so a 2-byte signed array can be stored
        // into a 2-byte unsigned one and its bits are reinterpreted.
        if (item_size(s) != sz) {
            raise_incompatible();
        }
        src_data = window(s);
        src_bytes = s->len * sz;
    } else if (sz == 1 && ov_obj_is_str_or_bytes(src) && !ov_obj_is_str(src)) {
        src_data = (const uint8_t *)ov_obj_str_get_data(src, &src_bytes);
    } else {
        ov_raise_NotImplementedError(OV_ERROR_TEXT("array/bytes required on right side"));
    }
    size_t start = (size_t)b->start, old_n = (size_t)(b->stop - b->start), new_n = src_bytes / sz;
    if (is_view(a)) {
        if (!view_writable(a)) {
            return false;
        }
        // A view cannot change the size of storage it does not own, so the replacement must have
        // exactly as many elements as the slice.
        if (new_n != old_n) {
            raise_incompatible();
        }
        if (src_bytes != 0) {
            // Source and destination may be windows on the same storage, for example v[1:4] =
            // v[0:3], so the copy has to tolerate overlap.
            memmove(window(a) + start * sz, src_data, src_bytes);
        }
        return true;
    }
    // The source may be this array or view its storage: take a copy before moving anything.
    uint8_t *tmp = nullptr;
    const uint8_t *lo = (const uint8_t *)a->items, *hi = lo + (a->len + a->free) * sz;
    // Tests whether the two byte ranges intersect, counting the array's spare capacity as well,
    // because an older view may still reach into slots that are no longer part of the length.
    if (src_bytes != 0 && src_data < hi && src_data + src_bytes > lo) {
        tmp = (uint8_t *)m_malloc_without_collect(src_bytes);
        memcpy(tmp, src_data, src_bytes);
        src_data = tmp;
    }
    size_t old_len = a->len, tail = old_len - start - old_n;
    // Growth has to come before the tail is moved, to make room for it, and shrinking has to come
    // after, so that the tail is not cut off first. Replacing [1:3] of 6 elements with 4 gives
    // tail 3 and length 8; elements 3 to 5 move to 5 to 7, then the source fills 1 to 4.
    if (new_n > old_n) {
        array_resize(a, old_len + (new_n - old_n), 0);
    }
    uint8_t *p = (uint8_t *)a->items;
    if (tail != 0) {
        memmove(p + (start + new_n) * sz, p + (start + old_n) * sz, tail * sz);
    }
    if (src_bytes != 0) {
        memcpy(p + start * sz, src_data, src_bytes);
    }
    if (new_n < old_n) {
        // When the slice gets shorter the tail has already closed the gap. Replacing [1:5] of 6
        // elements with one leaves tail 1, moves element 5 to position 2 and cuts the length to 3.
        array_resize(a, old_len - (old_n - new_n), 0);
    }
    if (tmp != nullptr) {
        m_free(tmp);
    }
    return true;
}

// One handler serves loads, stores and deletes, told apart by value: the sentinel word loads, null
// deletes, anything else stores. Null is tested first so that neither index path ever sees a
// delete request.
ov_obj_t array_subscr(ov_obj_t self, ov_obj_t index, ov_obj_t value) {
    ov_obj_array_t *a = as_array(self);
    if (value == OV_NULL_OBJ) {
        return OV_NULL_OBJ;  // deleting items is unsupported
    }
    if (ov_obj_is_exact_type(index, &ov_type_slice)) {
        ov_bound_slice_t b;
        if (!ov_seq_get_fast_slice_indexes(a->len, index, &b)) {
            raise_step();
        }
        if (value == OV_SENTINEL_OBJ) {
            return slice_load(a, &b);
        }
        return slice_store(a, &b, value) ? ov_const_none : OV_NULL_OBJ;
    }
    // The index is checked against the visible length before the window offset is added. For a
    // view with offset 4 and length 3, index -1 becomes 2 and then storage element 6.
    size_t i = ov_get_index(a->base.type, a->len, index, false) + offset_of(a);
    if (value == OV_SENTINEL_OBJ) {
        return ov_binary_get_val_array(code_of(a), a->items, i);
    }
    if (is_view(a) && !view_writable(a)) {
        return OV_NULL_OBJ;
    }
    ov_binary_set_val_array(code_of(a), a->items, i, value);
    return ov_const_none;
}

// ---- iteration and buffer -------------------------------------------------------------------

// Reads the array's current length and storage at every step, so growth while iterating is safe.
ov_obj_t array_it_iternext(ov_obj_t self) {
    // cur counts from the start of the window and is compared with the current length; the offset
    // is added only for the read. Once the end is reached cur stays put, so a later call would
    // yield more items if the array had grown in between.
    ov_obj_array_it_t *it = (ov_obj_array_it_t *)OV_OBJ_TO_PTR(self);
    ov_obj_array_t *a = it->array;
    if (it->cur >= a->len) {
        return OV_NULL_OBJ;
    }
    return ov_binary_get_val_array(code_of(a), a->items, it->offset + it->cur++);
}

// The iterator is built inside the caller's buffer with no heap allocation, so it lives no longer
// than that buffer. Its record, a header plus the array, offset and position, must fit in
// ov_obj_iter_buf_t; a new field there needs this checked.
ov_obj_t array_getiter(ov_obj_t self, ov_obj_iter_buf_t *iter_buf) {
    ov_obj_array_it_t *it = (ov_obj_array_it_t *)iter_buf;
    it->base.type = &ov_type_array_it;
    it->array = as_array(self);
    it->offset = offset_of(it->array);
    it->cur = 0;
    return OV_OBJ_FROM_PTR(it);
}

int array_get_buffer(ov_obj_t self, ov_buffer_info_t *info, ov_uint_t flags) {
    ov_obj_array_t *a = as_array(self);
    // Non-zero means refusal, and info is then left unset. Arrays and bytearrays grant every
    // request, so the read-only case arises for views alone. A successful caller gets a raw
    // pointer that a later resize can make stale.
    if (is_view(a) && (flags & OV_BUFFER_WRITE) && !view_writable(a)) {
        return 1;
    }
    info->buf = window(a);
    info->len = a->len * item_size(a);
    info->typecode = code_of(a);
    return 0;
}

// ---- methods ------------------------------------------------------------------------------------

ov_obj_t array_append(ov_obj_t self, ov_obj_t item) { return ov_obj_array_append(self, item); }
// Gives the public C++ function the internal linkage and name the method table entry below
// expects; the work, including the choice between buffer and iterable, is in ov_obj_array_extend.
ov_obj_t array_extend(ov_obj_t self, ov_obj_t arg) { return ov_obj_array_extend(self, arg); }
OV_DEFINE_CONST_FUN_OBJ_2(array_append_obj, array_append);
OV_DEFINE_CONST_FUN_OBJ_2(array_extend_obj, array_extend);

// Reinterprets the window under another element code without touching the data. A byte view of
// length 8 at offset 4 cast to a 4-byte code becomes length 2 at offset 1; at offset 2 it is
// refused. The new view keeps the storage pointer and the writable bit.
ov_obj_t memoryview_cast(ov_obj_t self, ov_obj_t typecode) {
    ov_obj_array_t *a = as_array(self);
    char code = parse_typecode(typecode);
    size_t old_sz = item_size(a), new_sz = ov_binary_get_size('@', code, nullptr);
    size_t bytes = a->len * old_sz, off_bytes = (size_t)a->free * old_sz;
    // A window that does not start on an element boundary of the new size cannot be expressed
    // as an element offset: refuse it rather than shift the window.
    if (bytes % new_sz != 0 || off_bytes % new_sz != 0) {
        ov_raise_TypeError(OV_ERROR_TEXT("memoryview: length is not a multiple of itemsize"));
    }
    // Casting to a smaller element multiplies the offset, so one that was in range can outgrow the
    // field: going from 4-byte to 1-byte elements makes it four times as large.
    if (off_bytes / new_sz > OV_OBJ_ARRAY_OFFSET_MAX) {
        ov_raise_msg(&ov_type_OverflowError, OV_ERROR_TEXT("memoryview offset too large"));
    }
    ov_obj_array_t *v = ov_obj_malloc(ov_obj_array_t, &ov_type_memoryview);
    v->typecode = (uint8_t)(code | (a->typecode & OV_OBJ_ARRAY_TYPECODE_FLAG));
    v->free = off_bytes / new_sz;
    v->len = bytes / new_sz;
    v->items = a->items;
    return OV_OBJ_FROM_PTR(v);
}
OV_DEFINE_CONST_FUN_OBJ_2(memoryview_cast_obj, memoryview_cast);

// ---- bytearray's bytes methods ------------------------------------------------------------------
// Each calls the bytes method on a temporary bytes record over self's bytes; every bytes
// result (alone, or inside a result list or tuple) becomes a new bytearray.

ov_obj_t bytes_of_buffer(ov_obj_t o) {
    ov_buffer_info_t info;
    ov_get_buffer_raise(o, &info, OV_BUFFER_READ);
    return bytes_over(info.buf, info.len);
}

// Converts by what the result is: bytes are copied into a bytearray, lists and tuples are
// converted item by item, and other values such as ints, bools and str pass through. The copy also
// cuts the tie to the temporary record, whose data points into self's storage.
ov_obj_t as_bytearray_result(ov_obj_t r) {
    if (ov_obj_is_str_or_bytes(r) && !ov_obj_is_str(r)) {
        size_t len;
        const char *d = ov_obj_str_get_data(r, &len);
        return ov_obj_new_bytearray(len, d);
    }
    if (ov_obj_is_exact_type(r, &ov_type_list)) {
        size_t n;
        ov_obj_t *items;
        ov_obj_list_get(r, &n, &items);
        for (size_t i = 0; i < n; i++) {
            // The list is rewritten in place, so it must be one that nobody else holds, such as
            // the fresh list a split returns. The tuple branch builds a new tuple instead and
            // leaves the original untouched.
            items[i] = as_bytearray_result(items[i]);
        }
    } else if (ov_obj_is_exact_type(r, &ov_type_tuple)) {
        size_t n;
        ov_obj_t *items;
        ov_obj_tuple_get(r, &n, &items);
        ov_obj_t out = ov_obj_new_tuple(n, nullptr);
        for (size_t i = 0; i < n; i++) {
            ((ov_obj_tuple_t *)OV_OBJ_TO_PTR(out))->items[i] = as_bytearray_result(items[i]);
        }
        return out;
    }
    return r;
}

// Swaps self for a temporary bytes record and passes the other arguments unchanged. The caller's
// args array is const, hence the local copy. n_args must be between 1 and 4: the copy stops at 4
// but fun is told the full count, so a method with a higher limit needs a larger array here.
ov_obj_t call_var(ov_obj_t (*fun)(size_t, const ov_obj_t *), size_t n_args, const ov_obj_t *args) {
    ov_obj_t a[4];
    for (size_t i = 0; i < n_args && i < 4; i++) {
        a[i] = args[i];
    }
    a[0] = bytes_of_buffer(args[0]);
    return as_bytearray_result(fun(n_args, a));
}

// lo and hi are the argument limits enforced by the function object and they include self, so find
// with 2 to 4 takes a needle and optional start and end. hi must not exceed the four slots in
// call_var.
#define BYTEARRAY_VAR(name, lo, hi, fun)                                      \
    ov_obj_t bytearray_##name(size_t n_args, const ov_obj_t *args) {          \
        return call_var(fun, n_args, args);                                   \
    }                                                                         \
    OV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(bytearray_##name##_obj, lo, hi, bytearray_##name)
#define BYTEARRAY_1(name, fun)                                                \
    ov_obj_t bytearray_##name(ov_obj_t self) {                                \
        return as_bytearray_result(fun(bytes_of_buffer(self)));               \
    }                                                                         \
    OV_DEFINE_CONST_FUN_OBJ_1(bytearray_##name##_obj, bytearray_##name)
#define BYTEARRAY_2(name, fun)                                                \
    ov_obj_t bytearray_##name(ov_obj_t self, ov_obj_t arg) {                  \
        return as_bytearray_result(fun(bytes_of_buffer(self), arg));          \
    }                                                                         \
    OV_DEFINE_CONST_FUN_OBJ_2(bytearray_##name##_obj, bytearray_##name)

BYTEARRAY_VAR(find, 2, 4, ov_obj_str_find);
BYTEARRAY_VAR(rfind, 2, 4, ov_obj_str_rfind);
BYTEARRAY_VAR(index, 2, 4, ov_obj_str_index);
BYTEARRAY_VAR(rindex, 2, 4, ov_obj_str_rindex);
BYTEARRAY_VAR(count, 2, 4, ov_obj_str_count);
BYTEARRAY_VAR(split, 1, 3, ov_obj_str_split);
BYTEARRAY_VAR(rsplit, 1, 3, ov_obj_str_rsplit);
BYTEARRAY_VAR(splitlines, 1, 2, ov_obj_str_splitlines);
BYTEARRAY_VAR(startswith, 2, 4, ov_obj_str_startswith);
BYTEARRAY_VAR(endswith, 2, 4, ov_obj_str_endswith);
BYTEARRAY_VAR(strip, 1, 2, ov_obj_str_strip);
BYTEARRAY_VAR(lstrip, 1, 2, ov_obj_str_lstrip);
BYTEARRAY_VAR(rstrip, 1, 2, ov_obj_str_rstrip);
BYTEARRAY_VAR(replace, 3, 4, ov_obj_str_replace);
BYTEARRAY_VAR(hex, 1, 2, ov_obj_bytes_hex);
BYTEARRAY_2(partition, ov_obj_str_partition);
BYTEARRAY_2(rpartition, ov_obj_str_rpartition);
BYTEARRAY_2(center, ov_obj_str_center);
BYTEARRAY_1(lower, ov_obj_str_lower);
BYTEARRAY_1(upper, ov_obj_str_upper);
BYTEARRAY_1(isspace, ov_obj_str_isspace);
BYTEARRAY_1(isalpha, ov_obj_str_isalpha);
BYTEARRAY_1(isdigit, ov_obj_str_isdigit);
BYTEARRAY_1(isupper, ov_obj_str_isupper);
BYTEARRAY_1(islower, ov_obj_str_islower);

// The text is copied out (str(...) of a non-bytes buffer copies), never shared with storage
// that may change.
ov_obj_t bytearray_decode(size_t n_args, const ov_obj_t *args) {
    // Passing an explicit encoding makes the str constructor decode the bytes; with one argument
    // it would give the printed form of the object instead. The third slot is filled to complete
    // the array but is counted only when the caller supplied an errors argument.
    ov_obj_t a[3] = {args[0], n_args > 1 ? args[1] : ov_obj_new_qstr(OV_QSTR_utf_hyphen_8),
                     n_args > 2 ? args[2] : ov_const_none};
    return ov_obj_str_make_new(&ov_type_str, n_args > 2 ? 3 : 2, 0, a);
}
OV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(bytearray_decode_obj, 1, 3, bytearray_decode);

// Items may be any readable buffers; they are joined as bytes.
ov_obj_t bytearray_join(ov_obj_t self, ov_obj_t iterable) {
    // Building a list first runs the iterable to its end and gives a private copy whose items can
    // be replaced without changing the caller's object. Buffer pointers are taken afterwards, for
    // the items and for self, so code run by the iteration cannot resize storage that is already
    // being pointed at.
    ov_obj_t list = ov_obj_list_make_new(&ov_type_list, 1, 0, &iterable);
    size_t n;
    ov_obj_t *items;
    ov_obj_list_get(list, &n, &items);
    for (size_t i = 0; i < n; i++) {
        // Strings and bytes are left for the join itself to accept or reject, and so are items
        // without a readable buffer.
        if (!ov_obj_is_str_or_bytes(items[i]) && ov_obj_is_obj(items[i])) {
            ov_buffer_info_t info;
            if (ov_get_buffer(items[i], &info, OV_BUFFER_READ)) {
                items[i] = bytes_over(info.buf, info.len);
            }
        }
    }
    return as_bytearray_result(ov_obj_str_join(bytes_of_buffer(self), list));
}
OV_DEFINE_CONST_FUN_OBJ_2(bytearray_join_obj, bytearray_join);

// Bound through the type function object below, so it is called with the type and not an instance.
// The bytes parser does the work and its result is copied into a bytearray.
ov_obj_t bytearray_fromhex(ov_obj_t type, ov_obj_t text) {
    return as_bytearray_result(ov_obj_bytes_fromhex(type, text));
}
OV_DEFINE_CONST_FUN_OBJ_2(bytearray_fromhex_fun_obj, bytearray_fromhex);
OV_DEFINE_CONST_TYPE_FUN_OBJ(bytearray_fromhex_obj, ov_type_bytearray, bytearray_fromhex_fun_obj);

// bytes_of_buffer asks the buffer protocol for self's storage, so a sliced view converts just its
// own window.
ov_obj_t memoryview_hex(size_t n_args, const ov_obj_t *args) { return call_var(ov_obj_bytes_hex, n_args, args); }
OV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(memoryview_hex_obj, 1, 2, memoryview_hex);

const ov_rom_map_elem_t array_locals_table[] = {
    {OV_ROM_QSTR(OV_QSTR_append), OV_ROM_PTR(&array_append_obj)},
    {OV_ROM_QSTR(OV_QSTR_extend), OV_ROM_PTR(&array_extend_obj)},
};
OV_DEFINE_CONST_DICT(array_locals_dict, array_locals_table);

const ov_rom_map_elem_t bytearray_locals_table[] = {
    {OV_ROM_QSTR(OV_QSTR_append), OV_ROM_PTR(&array_append_obj)},
    {OV_ROM_QSTR(OV_QSTR_center), OV_ROM_PTR(&bytearray_center_obj)},
    {OV_ROM_QSTR(OV_QSTR_count), OV_ROM_PTR(&bytearray_count_obj)},
    {OV_ROM_QSTR(OV_QSTR_decode), OV_ROM_PTR(&bytearray_decode_obj)},
    {OV_ROM_QSTR(OV_QSTR_endswith), OV_ROM_PTR(&bytearray_endswith_obj)},
    {OV_ROM_QSTR(OV_QSTR_extend), OV_ROM_PTR(&array_extend_obj)},
    {OV_ROM_QSTR(OV_QSTR_find), OV_ROM_PTR(&bytearray_find_obj)},
    {OV_ROM_QSTR(OV_QSTR_fromhex), OV_ROM_PTR(&bytearray_fromhex_obj)},
    {OV_ROM_QSTR(OV_QSTR_hex), OV_ROM_PTR(&bytearray_hex_obj)},
    {OV_ROM_QSTR(OV_QSTR_index), OV_ROM_PTR(&bytearray_index_obj)},
    {OV_ROM_QSTR(OV_QSTR_isalpha), OV_ROM_PTR(&bytearray_isalpha_obj)},
    {OV_ROM_QSTR(OV_QSTR_isdigit), OV_ROM_PTR(&bytearray_isdigit_obj)},
    {OV_ROM_QSTR(OV_QSTR_islower), OV_ROM_PTR(&bytearray_islower_obj)},
    {OV_ROM_QSTR(OV_QSTR_isspace), OV_ROM_PTR(&bytearray_isspace_obj)},
    {OV_ROM_QSTR(OV_QSTR_isupper), OV_ROM_PTR(&bytearray_isupper_obj)},
    {OV_ROM_QSTR(OV_QSTR_join), OV_ROM_PTR(&bytearray_join_obj)},
    {OV_ROM_QSTR(OV_QSTR_lower), OV_ROM_PTR(&bytearray_lower_obj)},
    {OV_ROM_QSTR(OV_QSTR_lstrip), OV_ROM_PTR(&bytearray_lstrip_obj)},
    {OV_ROM_QSTR(OV_QSTR_partition), OV_ROM_PTR(&bytearray_partition_obj)},
    {OV_ROM_QSTR(OV_QSTR_replace), OV_ROM_PTR(&bytearray_replace_obj)},
    {OV_ROM_QSTR(OV_QSTR_rfind), OV_ROM_PTR(&bytearray_rfind_obj)},
    {OV_ROM_QSTR(OV_QSTR_rindex), OV_ROM_PTR(&bytearray_rindex_obj)},
    {OV_ROM_QSTR(OV_QSTR_rpartition), OV_ROM_PTR(&bytearray_rpartition_obj)},
    {OV_ROM_QSTR(OV_QSTR_rsplit), OV_ROM_PTR(&bytearray_rsplit_obj)},
    {OV_ROM_QSTR(OV_QSTR_rstrip), OV_ROM_PTR(&bytearray_rstrip_obj)},
    {OV_ROM_QSTR(OV_QSTR_split), OV_ROM_PTR(&bytearray_split_obj)},
    {OV_ROM_QSTR(OV_QSTR_splitlines), OV_ROM_PTR(&bytearray_splitlines_obj)},
    {OV_ROM_QSTR(OV_QSTR_startswith), OV_ROM_PTR(&bytearray_startswith_obj)},
    {OV_ROM_QSTR(OV_QSTR_strip), OV_ROM_PTR(&bytearray_strip_obj)},
    {OV_ROM_QSTR(OV_QSTR_upper), OV_ROM_PTR(&bytearray_upper_obj)},
};
OV_DEFINE_CONST_DICT(bytearray_locals_dict, bytearray_locals_table);

// append and extend are deliberately absent from a view's methods: both take free as spare
// capacity, and on a view that field is the window offset.
const ov_rom_map_elem_t memoryview_locals_table[] = {
    {OV_ROM_QSTR(OV_QSTR_cast), OV_ROM_PTR(&memoryview_cast_obj)},
    {OV_ROM_QSTR(OV_QSTR_hex), OV_ROM_PTR(&memoryview_hex_obj)},
};
OV_DEFINE_CONST_DICT(memoryview_locals_dict, memoryview_locals_table);

const ov_rom_map_elem_t array_module_globals_table[] = {
    {OV_ROM_QSTR(OV_QSTR___name__), OV_ROM_QSTR(OV_QSTR_array)},
    {OV_ROM_QSTR(OV_QSTR_array), OV_ROM_PTR(&ov_type_array)},
};

}  // namespace

// ---- public interface ---------------------------------------------------------------------------

bool ov_obj_is_array_like(ov_const_obj_t o) {
    // Exact type matches, which is what allows callers such as slice_store to cast the object
    // straight to the array record. Instances of user subclasses are not accepted.
    return ov_obj_is_exact_type(o, &ov_type_array) || ov_obj_is_exact_type(o, &ov_type_bytearray) ||
           ov_obj_is_exact_type(o, &ov_type_memoryview);
}

// Copies the n bytes, so the caller keeps ownership of items, which may be null when n is 0.
ov_obj_t ov_obj_new_bytearray(size_t n, const void *items) {
    ov_obj_array_t *a = array_new(&ov_type_bytearray, OV_BYTEARRAY_TYPECODE, n);
    if (n != 0) {
        memcpy(a->items, items, n);
    }
    return OV_OBJ_FROM_PTR(a);
}

ov_obj_t ov_obj_new_bytearray_of_zeros(size_t n) {
    return OV_OBJ_FROM_PTR(array_new(&ov_type_bytearray, OV_BYTEARRAY_TYPECODE, n));
}

// Wraps the caller's memory without copying. The flag marks it as shared, so a resize never
// reallocates or frees it; growth moves the bytearray to a block of its own, after which writes no
// longer reach items. Until then the memory must stay valid.
ov_obj_t ov_obj_new_bytearray_by_ref(size_t n, void *items) {
    ov_obj_array_t *a = ov_obj_malloc(ov_obj_array_t, &ov_type_bytearray);
    a->typecode = OV_BYTEARRAY_TYPECODE | OV_OBJ_ARRAY_TYPECODE_FLAG;
    a->free = 0;
    a->len = n;
    a->items = items;
    return OV_OBJ_FROM_PTR(a);
}

// typecode is stored as given, so a caller that wants a writable view includes
// OV_OBJ_ARRAY_TYPECODE_FLAG in it. n counts elements, not bytes. Nothing here marks the owner of
// items as shared, unlike memoryview_make_new, so the caller must see that the storage stays in
// place.
ov_obj_t ov_obj_new_memoryview(uint8_t typecode, size_t n, void *items) {
    ov_obj_array_t *v = ov_obj_malloc(ov_obj_array_t, &ov_type_memoryview);
    v->typecode = typecode;
    v->free = 0;
    v->len = n;
    v->items = items;
    return OV_OBJ_FROM_PTR(v);
}

ov_obj_t ov_obj_array_append(ov_obj_t self, ov_obj_t item) {
    append_one(as_array(self), item);
    return ov_const_none;
}

ov_obj_t ov_obj_array_extend(ov_obj_t self, ov_obj_t arg) {
    ov_obj_array_t *a = as_array(self);
    ov_buffer_info_t info;
    // A buffer argument is appended as raw bytes and everything else by value. Extending a 2-byte
    // array with four bytes of buffer adds two elements, while a list of four ints adds four.
    if (!ov_obj_is_obj(arg) || !ov_get_buffer(arg, &info, OV_BUFFER_READ)) {
        extend_from_iterable(a, arg);
        return ov_const_none;
    }
    size_t sz = item_size(a);
    if (info.len % sz != 0) {
        ov_raise_ValueError(OV_ERROR_TEXT("bytes length not a multiple of item size"));
    }
    // Both numbers are fixed before the resize. When the argument is this same array, its length
    // has changed by the time the buffer is read again, so taking n from the second info would
    // copy too much.
    size_t n = info.len / sz, old_len = a->len;
    if (old_len + n < old_len) {
        m_malloc_fail(SIZE_MAX);
    }
    if (n > a->free) {
        array_resize(a, old_len + n, 0);
        // The argument may be this array (or view it): read its buffer again after the move.
        ov_get_buffer_raise(arg, &info, OV_BUFFER_READ);
    } else {
        a->len += n;
        a->free -= n;
    }
    if (n != 0) {
        // An older view can still cover slots dropped by an earlier shrink, and those are the
        // slots being written now, so source and destination may overlap.
        memmove((uint8_t *)a->items + old_len * sz, info.buf, n * sz);
    }
    return ov_const_none;
}

// Slot indexes count from 1 and must match the order of the slots array. Every member of the union
// is a pointer, so a swapped pair would not be caught when the slot is read and the wrong function
// would be called.
const ov_obj_type_t ov_type_array = {.base = {&ov_type_type}, .flags = OV_TF_EQ_ANY_TYPE, .name = OV_QSTR_array,
    .slot_index_make_new = 1, .slot_index_print = 2, .slot_index_unary_op = 3,
    .slot_index_binary_op = 4, .slot_index_subscr = 5, .slot_index_iter = 6,
    .slot_index_buffer = 7, .slot_index_locals_dict = 8,
    .slots = {{.make_new = array_make_new}, {.print = array_print}, {.unary_op = array_unary_op},
              {.binary_op = array_binary_op}, {.subscr = array_subscr}, {.getiter = array_getiter},
              {.buffer = array_get_buffer}, {.locals_dict = &array_locals_dict}}};

const ov_obj_type_t ov_type_bytearray = {.base = {&ov_type_type}, .flags = OV_TF_EQ_ANY_TYPE, .name = OV_QSTR_bytearray,
    .slot_index_make_new = 1, .slot_index_print = 2, .slot_index_unary_op = 3,
    .slot_index_binary_op = 4, .slot_index_subscr = 5, .slot_index_iter = 6,
    .slot_index_buffer = 7, .slot_index_locals_dict = 8,
    .slots = {{.make_new = bytearray_make_new}, {.print = array_print}, {.unary_op = array_unary_op},
              {.binary_op = array_binary_op}, {.subscr = array_subscr}, {.getiter = array_getiter},
              {.buffer = array_get_buffer}, {.locals_dict = &bytearray_locals_dict}}};

// Has no print slot, so the later indexes are one lower than in the two records above and printing
// falls back to the generic form with the type name.
const ov_obj_type_t ov_type_memoryview = {.base = {&ov_type_type}, .flags = OV_TF_EQ_ANY_TYPE, .name = OV_QSTR_memoryview,
    .slot_index_make_new = 1, .slot_index_unary_op = 2,
    .slot_index_binary_op = 3, .slot_index_subscr = 4, .slot_index_iter = 5,
    .slot_index_buffer = 6, .slot_index_locals_dict = 7,
    .slots = {{.make_new = memoryview_make_new}, {.unary_op = array_unary_op},
              {.binary_op = array_binary_op}, {.subscr = array_subscr}, {.getiter = array_getiter},
              {.buffer = array_get_buffer}, {.locals_dict = &memoryview_locals_dict}}};

// The OV_TF_ITER_NEXT flag says that the iter slot holds an iternext function and not a getiter;
// the two share a union, so flag and slot entry have to be changed together.
const ov_obj_type_t ov_type_array_it = {.base = {&ov_type_type}, .flags = OV_TF_ITER_NEXT,
    .name = OV_QSTR_iterator, .slot_index_iter = 1, .slots = {{.iternext = array_it_iternext}}};

static OV_MODULE_CONST_DICT(array_module_globals, array_module_globals_table);
const ov_obj_module_t ov_module_array = {{&ov_type_module}, (ov_obj_dict_t *)&array_module_globals};
