// tuple objects: construction, printing, hashing, comparison, concatenation, repetition,
// indexing, step-1 slicing and iteration in the caller's buffer.
#include "py/objtuple.h"
#include "py/map.h"
#include "py/misc.h"
#include "py/objfun.h"
#include "py/print.h"
#include "py/runtime.h"
#include "py/sequence.h"
#include "py/stackctrl.h"

// A tuple is a length followed by its items in one block, and its contents stay fixed after
// construction, which lets the code share a tuple instead of copying it. tuple_of casts without a
// check, so the type's functions rely on being called with the right object, while the right
// operand of a sum or comparison is tested by is_tuple_based first. Most results are allocated by
// ov_obj_new_tuple and then filled in place. Attribute tuples reuse these operations and keep a
// pointer to their field names in one entry past the counted items.
static ov_obj_tuple_t *tuple_of(ov_obj_t o) {
    return (ov_obj_tuple_t *)OV_OBJ_TO_PTR(o);
}

// With null items the caller has to fill all n entries before the tuple is used. For n == 0 the
// shared empty tuple comes back, so the caller must not write through that result.
ov_obj_t ov_obj_new_tuple(size_t n, const ov_obj_t *items) {
    if (n == 0) {
        return ov_const_empty_tuple;
    }
    ov_obj_tuple_t *t = ov_obj_malloc_var(ov_obj_tuple_t, ov_obj_t, n, &ov_type_tuple);
    t->len = n;
    if (items != nullptr) {
        for (size_t i = 0; i < n; i++) {
            t->items[i] = items[i];
        }
    }
    return OV_OBJ_FROM_PTR(t);
}

void ov_obj_tuple_get(ov_obj_t self, size_t *len, ov_obj_t **items) {
    const ov_obj_type_t *t = ov_obj_get_type(self);
    // Tuple types are recognised by their iterator function, not by exact type, so attribute
    // tuples pass. The two flags are tested first because the iter slot is read as a getiter only
    // when neither is set.
    if (!OV_OBJ_TYPE_HAS_SLOT(t, iter) || (t->flags & (OV_TF_ITER_NEXT | OV_TF_ITER_PAIR))
        || OV_OBJ_TYPE_GET_SLOT_AS(t, iter, getiter) != ov_obj_tuple_getiter) {
        ov_raise_TypeError_varg(OV_ERROR_TEXT("object '%s' isn't a tuple or list"),
                                ov_obj_get_type_str(self));
    }
    ov_obj_tuple_t *tuple = tuple_of(self);
    *len = tuple->len;
    *items = tuple->items;
}

// Applies the same test as ov_obj_tuple_get, but answers false where that one raises.
static bool is_tuple_based(ov_obj_t o) {
    if (!ov_obj_is_obj(o)) {
        return false;
    }
    const ov_obj_type_t *t = ov_obj_get_type(o);
    return OV_OBJ_TYPE_HAS_SLOT(t, iter) && !(t->flags & (OV_TF_ITER_NEXT | OV_TF_ITER_PAIR))
        && OV_OBJ_TYPE_GET_SLOT_AS(t, iter, getiter) == ov_obj_tuple_getiter;
}

ov_obj_t ov_obj_tuple_make_new(const ov_obj_type_t *type, size_t n_args, size_t n_kw,
                               const ov_obj_t *args) {
    (void)type;
    if (n_kw != 0) {
        ov_raise_NotImplementedError(
            OV_ERROR_TEXT("keyword argument(s) not implemented - use normal args instead"));
    }
    if (n_args > 1) {
        ov_raise_TypeError_varg(OV_ERROR_TEXT("function expected at most %d arguments, got %d"), 1,
                                (int)n_args);
    }
    if (n_args == 0) {
        return ov_const_empty_tuple;
    }
    // A tuple cannot change, so the argument itself can be the result. An attribute tuple is not
    // of the exact type and is copied into a plain tuple below.
    if (ov_obj_is_exact_type(args[0], &ov_type_tuple)) {
        return args[0];
    }
    // Collect into a buffer of 4 entries that doubles, then copy into the tuple.
    size_t alloc = 4, len = 0;
    ov_obj_t *buf = m_new(ov_obj_t, alloc);
    ov_obj_iter_buf_t iter_buf;
    ov_obj_t it = ov_map_arg_getiter(args[0], &iter_buf);
    ov_obj_t item;
    while ((item = ov_map_arg_iternext(it)) != OV_NULL_OBJ) {
        // A fifth item grows the buffer from 4 to 8; m_renew needs the old capacity, so alloc is
        // doubled only afterwards.
        if (len == alloc) {
            buf = m_renew(ov_obj_t, buf, alloc, alloc * 2);
            alloc *= 2;
        }
        buf[len++] = item;
    }
    ov_obj_t t = ov_obj_new_tuple(len, buf);
    m_del(ov_obj_t, buf, alloc);
    return t;
}

static void tuple_print(const ov_print_t *print, ov_obj_t o, ov_print_kind_t kind) {
    const ov_obj_tuple_t *t = tuple_of(o);
    bool json = kind == PRINT_JSON;
    ov_stack_check();
    ov_print_str(print, json ? "[" : "(");
    for (size_t i = 0; i < t->len; i++) {
        if (i > 0) {
            ov_print_str(print, ", ");
        }
        // Items print as repr even when the tuple prints as str, so a str inside keeps its quotes;
        // JSON is passed down to nested values.
        ov_obj_print_helper(print, t->items[i], json ? PRINT_JSON : PRINT_REPR);
    }
    if (json) {
        ov_print_str(print, "]");
    } else {
        ov_print_str(print, t->len == 1 ? ",)" : ")");
    }
}

// Hash: a starting value that is the tuple type's own plus the items' hashes, as a small int.
static ov_obj_t tuple_hash(const ov_obj_tuple_t *t) {
    // The start is the same for attribute tuples, so one that equals a plain tuple also hashes
    // like it. The hashes are summed, so the order of the items does not affect the result.
    ov_uint_t h = (ov_uint_t)(uintptr_t)&ov_type_tuple >> 2;
    for (size_t i = 0; i < t->len; i++) {
        ov_stack_check();
        h += ov_map_key_hash(t->items[i]);
    }
    // Shifting up and back drops the top bit and copies the next one into its place, so the value
    // fits the narrower small int range. In an 8-bit word 0x60 would become 0xC0, that is -64, and
    // then -32.
    return ov_obj_new_small_int((ov_int_t)(h << 1) >> 1);
}

ov_obj_t ov_obj_tuple_unary_op(ov_unary_op_t op, ov_obj_t self) {
    const ov_obj_tuple_t *t = tuple_of(self);
    switch (op) {
        case OV_UNARY_OP_BOOL:
            return ov_obj_new_bool(t->len != 0);
        case OV_UNARY_OP_LEN:
            return ov_obj_new_small_int((ov_int_t)t->len);
        case OV_UNARY_OP_HASH:
            return tuple_hash(t);
        default:
            return OV_NULL_OBJ;
    }
}

static ov_obj_t tuple_repeat(const ov_obj_tuple_t *t, ov_obj_t count) {
    ov_int_t n;
    if (!ov_obj_get_int_maybe(count, &n)) {
        return OV_NULL_OBJ;
    }
    // Returning here for zero and negative counts also keeps n positive for the casts to size_t
    // below.
    if (n <= 0 || t->len == 0) {
        return ov_const_empty_tuple;
    }
    size_t len = ov_seq_multiply_len(sizeof(ov_obj_t), t->len, (size_t)n);
    ov_obj_tuple_t *r = tuple_of(ov_obj_new_tuple(len, nullptr));
    ov_seq_multiply(t->items, sizeof(ov_obj_t), t->len, (size_t)n, r->items);
    return OV_OBJ_FROM_PTR(r);
}

// A null result tells the caller that the operation is not supported for these operands. The tuple
// is lhs even for REVERSE_MULTIPLY, so the count is still read from rhs.
ov_obj_t ov_obj_tuple_binary_op(ov_binary_op_t op, ov_obj_t lhs, ov_obj_t rhs) {
    const ov_obj_tuple_t *a = tuple_of(lhs);
    switch (op) {
        case OV_BINARY_OP_ADD:
        case OV_BINARY_OP_INPLACE_ADD: {
            if (!is_tuple_based(rhs)) {
                return OV_NULL_OBJ;
            }
            const ov_obj_tuple_t *b = tuple_of(rhs);
            size_t len = ov_seq_multiply_len(sizeof(ov_obj_t), a->len + b->len, 1);
            ov_obj_t r = ov_obj_new_tuple(len, nullptr);
            // An empty result is the shared constant, whose items must not be written.
            if (len == 0) {
                return r;
            }
            ov_obj_t *items = tuple_of(r)->items;
            for (size_t i = 0; i < a->len; i++) {
                items[i] = a->items[i];
            }
            // With lengths 2 and 3, the items of b go to places 2 to 4. The length leaves out the
            // field-name entry of an attribute tuple, so the sum is a plain tuple.
            for (size_t i = 0; i < b->len; i++) {
                items[a->len + i] = b->items[i];
            }
            return r;
        }
        case OV_BINARY_OP_MULTIPLY:
        case OV_BINARY_OP_INPLACE_MULTIPLY:
        case OV_BINARY_OP_REVERSE_MULTIPLY:
            return tuple_repeat(a, rhs);
        case OV_BINARY_OP_EQUAL:
        case OV_BINARY_OP_LESS:
        case OV_BINARY_OP_LESS_EQUAL:
        case OV_BINARY_OP_MORE:
        case OV_BINARY_OP_MORE_EQUAL: {
            if (!is_tuple_based(rhs)) {
                // Equality with another type has a definite answer, false, but an ordering has
                // none and is reported as unsupported.
                return op == OV_BINARY_OP_EQUAL ? ov_const_false : OV_NULL_OBJ;
            }
            // Nested tuples can come back here through ov_seq_cmp_objs, so the depth is checked
            // before comparing.
            ov_stack_check();
            const ov_obj_tuple_t *b = tuple_of(rhs);
            return ov_obj_new_bool(ov_seq_cmp_objs(op, a->items, a->len, b->items, b->len));
        }
        case OV_BINARY_OP_CONTAINS:
            for (size_t i = 0; i < a->len; i++) {
                if (ov_obj_equal(a->items[i], rhs)) {
                    return ov_const_true;
                }
            }
            return ov_const_false;
        default:
            return OV_NULL_OBJ;
    }
}

ov_obj_t ov_obj_tuple_subscr(ov_obj_t self, ov_obj_t index, ov_obj_t value) {
    if (value != OV_SENTINEL_OBJ) {
        return OV_NULL_OBJ;  // immutable
    }
    const ov_obj_tuple_t *t = tuple_of(self);
    if (ov_obj_is_exact_type(index, &ov_type_slice)) {
        ov_bound_slice_t b;
        if (!ov_seq_get_fast_slice_indexes(t->len, index, &b)) {
            ov_raise_NotImplementedError(
                OV_ERROR_TEXT("only slices with step=1 (aka None) are supported"));
        }
        size_t n = ov_seq_slice_count(&b);
        ov_obj_t r = ov_obj_new_tuple(n, nullptr);
        // For a tuple of 5, [1:3] gives n = 2 and two items are copied. When n is 0, r is the
        // shared empty tuple and is left untouched.
        if (n > 0) {
            ov_seq_extract_slice(t->items, &b, tuple_of(r)->items);
        }
        return r;
    }
    return t->items[ov_get_index(ov_obj_get_type(self), t->len, index, false)];
}

static ov_obj_t tuple_it_iternext(ov_obj_t self) {
    ov_obj_seq_it_t *it = (ov_obj_seq_it_t *)OV_OBJ_TO_PTR(self);
    const ov_obj_tuple_t *t = tuple_of(it->seq);
    // cur stops at the length, so calls after the end keep returning null.
    if (it->cur >= t->len) {
        return OV_NULL_OBJ;
    }
    return t->items[it->cur++];
}

// The address of this function also identifies tuple types: a type with another function in its
// iter slot is refused by ov_obj_tuple_get and is_tuple_based.
ov_obj_t ov_obj_tuple_getiter(ov_obj_t self, ov_obj_iter_buf_t *iter_buf) {
    return ov_seq_new_iter(self, tuple_it_iternext, iter_buf);
}

ov_obj_t ov_obj_tuple_count(ov_obj_t self, ov_obj_t value) {
    const ov_obj_tuple_t *t = tuple_of(self);
    return ov_seq_count_obj(t->items, t->len, value);
}

ov_obj_t ov_obj_tuple_index(size_t n_args, const ov_obj_t *args) {
    const ov_obj_tuple_t *t = tuple_of(args[0]);
    return ov_seq_index_obj(t->items, t->len, n_args, args);
}

static OV_DEFINE_CONST_FUN_OBJ_2(tuple_count_obj, ov_obj_tuple_count);
static OV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(tuple_index_obj, 2, 4, ov_obj_tuple_index);

static const ov_rom_map_elem_t tuple_locals_table[] = {
    {OV_ROM_QSTR(OV_QSTR_count), OV_ROM_PTR(&tuple_count_obj)},
    {OV_ROM_QSTR(OV_QSTR_index), OV_ROM_PTR(&tuple_index_obj)},
};
static OV_DEFINE_CONST_DICT(tuple_locals_dict, tuple_locals_table);

const ov_obj_type_t ov_type_tuple = {
    .base = {&ov_type_type},
    .flags = OV_TF_JSON,
    .name = OV_QSTR_tuple,
    .slot_index_make_new = 1,
    .slot_index_print = 2,
    .slot_index_unary_op = 3,
    .slot_index_binary_op = 4,
    .slot_index_subscr = 5,
    .slot_index_iter = 6,
    .slot_index_locals_dict = 7,
    .slots = {{.make_new = ov_obj_tuple_make_new}, {.print = tuple_print},
              {.unary_op = ov_obj_tuple_unary_op}, {.binary_op = ov_obj_tuple_binary_op},
              {.subscr = ov_obj_tuple_subscr}, {.getiter = ov_obj_tuple_getiter},
              {.locals_dict = &tuple_locals_dict}},
};

const ov_obj_tuple_t ov_const_empty_tuple_obj = {{&ov_type_tuple}, 0, {}};

// ---- attribute tuples ---------------------------------------------------------------------------

static const qstr *attrtuple_fields(const ov_obj_tuple_t *t) {
    // The entry after the last counted item holds the names pointer, so this may be used only on
    // tuples built by ov_obj_new_attrtuple; a plain tuple ends before that entry.
    return *(const qstr *const *)(const void *)&t->items[t->len];
}

// One extra entry is allocated but left out of len, so length, hash, comparison and iteration see
// only the n items. There is no shortcut for n == 0, as the shared empty tuple has no room for the
// names. fields is kept by pointer, so the array must outlive the tuple.
ov_obj_t ov_obj_new_attrtuple(const qstr *fields, size_t n, const ov_obj_t *items) {
    ov_obj_tuple_t *t = ov_obj_malloc_var(ov_obj_tuple_t, ov_obj_t, n + 1, &ov_type_attrtuple);
    t->len = n;
    for (size_t i = 0; i < n; i++) {
        t->items[i] = items[i];
    }
    t->items[n] = (ov_obj_t)(uintptr_t)fields;
    return OV_OBJ_FROM_PTR(t);
}

// fields needs at least o->len names, matched to the items by index; two items print in the form
// (a=1, b=2).
void ov_obj_attrtuple_print_helper(const ov_print_t *print, const qstr *fields, const ov_obj_tuple_t *o) {
    ov_stack_check();
    ov_print_str(print, "(");
    for (size_t i = 0; i < o->len; i++) {
        if (i > 0) {
            ov_print_str(print, ", ");
        }
        ov_printf(print, "%q=", fields[i]);
        ov_obj_print_helper(print, o->items[i], PRINT_REPR);
    }
    ov_print_str(print, ")");
}

static void attrtuple_print(const ov_print_t *print, ov_obj_t o, ov_print_kind_t kind) {
    (void)kind;
    const ov_obj_tuple_t *t = tuple_of(o);
    ov_obj_attrtuple_print_helper(print, attrtuple_fields(t), t);
}

static void attrtuple_attr(ov_obj_t self, qstr attr, ov_obj_t *dest) {
    if (dest[0] != OV_NULL_OBJ) {
        return;  // read-only
    }
    const ov_obj_tuple_t *t = tuple_of(self);
    const qstr *fields = attrtuple_fields(t);
    for (size_t i = 0; i < t->len; i++) {
        if (fields[i] == attr) {
            dest[0] = t->items[i];
            return;
        }
    }
    dest[1] = OV_SENTINEL_OBJ;  // tuple methods
}

// The iter slot holds the same function as in ov_type_tuple, which is what makes these objects
// count as tuples in sums and comparisons. There is no make_new slot; instances come from
// ov_obj_new_attrtuple.
const ov_obj_type_t ov_type_attrtuple = {
    .base = {&ov_type_type},
    .flags = OV_TF_EQ_ANY_TYPE,  // equal to plain tuples with the same items
    .name = OV_QSTR_tuple,
    .slot_index_print = 1,
    .slot_index_unary_op = 2,
    .slot_index_binary_op = 3,
    .slot_index_attr = 4,
    .slot_index_subscr = 5,
    .slot_index_iter = 6,
    .slots = {{.print = attrtuple_print}, {.unary_op = ov_obj_tuple_unary_op},
              {.binary_op = ov_obj_tuple_binary_op}, {.attr = attrtuple_attr},
              {.subscr = ov_obj_tuple_subscr}, {.getiter = ov_obj_tuple_getiter}},
};
