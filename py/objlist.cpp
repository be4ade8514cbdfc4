// list objects: storage growth and shrinking, methods, slices, operators and sorting.
#include "py/objlist.h"
#include <cstring>
#include "py/argcheck.h"
#include "py/map.h"
#include "py/nlr.h"
#include "py/objfun.h"
#include "py/misc.h"
#include "py/objtuple.h"
#include "py/print.h"
#include "py/runtime.h"
#include "py/sequence.h"
#include "py/stackctrl.h"

// Keeps a list as a growable array of object words: len counts the items, alloc the slots, and
// slots from len on are kept null. Appends, inserts and extends share one reserve step, removals
// close the gap and may give slots back, and slice assignment sizes the array itself. Loads,
// stores and deletions by index or slice meet in one subscript function. Sorting takes the array
// away from the list while it runs and puts it back on both normal and exceptional exit. Growing
// or shrinking may move the array, so an item pointer taken earlier has to be read again
// afterwards.
#define LIST_MIN_ALLOC 4

// No type check: the caller must already know that o is a list.
static ov_obj_list_t *list_of(ov_obj_t o) {
    return (ov_obj_list_t *)OV_OBJ_TO_PTR(o);
}

// Matches the exact type only, so an instance of a subclass does not count as a list here.
static bool is_list(ov_obj_t o) {
    return ov_obj_is_obj(o) && ov_obj_get_type(o) == &ov_type_list;
}

void ov_obj_list_init(ov_obj_list_t *list, size_t n) {
    list->base.type = &ov_type_list;
    // Even an empty list gets four slots, so that a later doubling does not start from zero.
    list->alloc = n < LIST_MIN_ALLOC ? LIST_MIN_ALLOC : n;
    list->len = n;
    list->items = (ov_obj_t *)m_malloc0(sizeof(ov_obj_t) * list->alloc);
}

// With items null the list still has length n but its slots are null. The slice, + and * code
// relies on this and fills them before handing the list out.
ov_obj_t ov_obj_new_list(size_t n, const ov_obj_t *items) {
    ov_obj_list_t *list = ov_obj_malloc(ov_obj_list_t, &ov_type_list);
    ov_obj_list_init(list, n);
    if (items != nullptr && n > 0) {
        memcpy(list->items, items, n * sizeof(ov_obj_t));
    }
    return OV_OBJ_FROM_PTR(list);
}

// Hands out the live array, not a copy; the pointer goes stale once the list is resized.
void ov_obj_list_get(ov_obj_t self, size_t *len, ov_obj_t **items) {
    ov_obj_list_t *list = list_of(self);
    *len = list->len;
    *items = list->items;
}

// Resizes the slot array to exactly alloc slots, clearing any new ones.
static void list_set_alloc(ov_obj_list_t *list, size_t alloc) {
    // m_renew takes the old slot count, so list->alloc must not be updated before this call. The
    // caller must not ask for fewer slots than len.
    ov_obj_t *items = m_renew(ov_obj_t, list->items, list->alloc, alloc);
    if (alloc > list->alloc) {
        memset(items + list->alloc, 0, (alloc - list->alloc) * sizeof(ov_obj_t));
    }
    list->items = items;
    list->alloc = alloc;
}

// Makes room for extra more items: doubling for one item, exact (+4) for a block.
static void list_reserve(ov_obj_list_t *list, size_t extra, bool block) {
    size_t need = ov_seq_multiply_len(sizeof(ov_obj_t), list->len + extra, 1);
    if (need <= list->alloc) {
        return;
    }
    // A full list of 4 slots grows to 8 for an append, while extending those 4 items by 10 makes
    // need 14 and asks for 18 slots.
    size_t alloc = block ? need + LIST_MIN_ALLOC : list->alloc * 2;
    if (alloc < need) {
        alloc = need;
    }
    (void)ov_seq_multiply_len(sizeof(ov_obj_t), alloc, 1);
    list_set_alloc(list, alloc);
}

ov_obj_t ov_obj_list_append(ov_obj_t self, ov_obj_t item) {
    ov_obj_list_t *list = list_of(self);
    list_reserve(list, 1, false);
    list->items[list->len++] = item;
    return ov_const_none;
}

ov_obj_t ov_obj_list_extend(ov_obj_t self, ov_obj_t iterable) {
    ov_obj_list_t *list = list_of(self);
    size_t n;
    ov_obj_t *items;
    // Exact lists and tuples expose their arrays, so room is reserved once and the block is
    // copied. Everything else goes through the iterator below.
    if (is_list(iterable) || ov_obj_is_exact_type(iterable, &ov_type_tuple)) {
        if (is_list(iterable)) {
            ov_obj_list_get(iterable, &n, &items);
        } else {
            ov_obj_tuple_get(iterable, &n, &items);
        }
        list_reserve(list, n, true);
        // items may be this list's own array: re-read it after the reserve.
        if (iterable == self) {
            items = list->items;
        }
        // n was read before the reserve, so extending a list by itself copies just the original
        // items: [1, 2] becomes [1, 2, 1, 2].
        memmove(list->items + list->len, items, n * sizeof(ov_obj_t));
        list->len += n;
        return ov_const_none;
    }
    ov_obj_iter_buf_t iter_buf;
    ov_obj_t it = ov_map_arg_getiter(iterable, &iter_buf);
    ov_obj_t item;
    // The number of items is not known beforehand, so they are appended one at a time. If the
    // iterator raises, those already added stay in the list.
    while ((item = ov_map_arg_iternext(it)) != OV_NULL_OBJ) {
        ov_obj_list_append(self, item);
    }
    return ov_const_none;
}

ov_obj_t ov_obj_list_insert(ov_obj_t self, ov_obj_t index, ov_obj_t item) {
    ov_obj_list_t *list = list_of(self);
    ov_int_t i = ov_obj_get_int(index);
    // A negative index counts from the end and is clamped at 0: with three items, -1 becomes 2 and
    // -10 becomes 0.
    if (i < 0) {
        i += (ov_int_t)list->len;
        if (i < 0) {
            i = 0;
        }
    }
    // An index at or past the end appends, so a large index is not an error.
    if ((size_t)i >= list->len) {
        return ov_obj_list_append(self, item);
    }
    list_reserve(list, 1, false);
    // The reserve has to come first because it may move the array. The tail then shifts up by one
    // slot, which needs memmove since the two ranges overlap.
    memmove(list->items + i + 1, list->items + i, (list->len - (size_t)i) * sizeof(ov_obj_t));
    list->items[i] = item;
    list->len++;
    return ov_const_none;
}

// Removes and returns the item at a normalised index, shrinking the slots when sparse.
static ov_obj_t list_pop_at(ov_obj_list_t *list, size_t i) {
    ov_obj_t item = list->items[i];
    list->len--;
    // len is already reduced, so len - i is the number of items behind the removed one. The slot
    // freed at the end is then nulled.
    memmove(list->items + i, list->items + i + 1, (list->len - i) * sizeof(ov_obj_t));
    list->items[list->len] = OV_NULL_OBJ;
    // Slots are halved once fewer than half are in use: 8 slots with 3 items left become 4. The
    // same condition guarantees that the remaining items fit into the halved array.
    if (list->alloc > LIST_MIN_ALLOC && 2 * list->len < list->alloc) {
        size_t alloc = list->alloc / 2;
        list_set_alloc(list, alloc < LIST_MIN_ALLOC ? LIST_MIN_ALLOC : alloc);
    }
    return item;
}

ov_obj_t ov_obj_list_pop(size_t n_args, const ov_obj_t *args) {
    ov_obj_list_t *list = list_of(args[0]);
    // Tested before the index is looked at, so an empty list is reported as empty whatever index
    // was given.
    if (list->len == 0) {
        ov_raise_IndexError_varg(OV_ERROR_TEXT("pop from empty %q"), (qstr)OV_QSTR_list);
    }
    ov_obj_t index = n_args > 1 ? args[1] : ov_obj_new_small_int(-1);
    return list_pop_at(list, ov_get_index(&ov_type_list, list->len, index, false));
}

ov_obj_t ov_obj_list_remove(ov_obj_t self, ov_obj_t value) {
    ov_obj_t args[2] = {self, value};
    // The index found goes to pop unexamined, so this relies on the search not returning when the
    // value is absent.
    ov_obj_t index = ov_obj_list_index(2, args);
    ov_obj_t pop_args[2] = {self, index};
    (void)ov_obj_list_pop(2, pop_args);
    return ov_const_none;
}

ov_obj_t ov_obj_list_clear(ov_obj_t self) {
    ov_obj_list_t *list = list_of(self);
    list->len = 0;
    list->items = m_renew(ov_obj_t, list->items, list->alloc, LIST_MIN_ALLOC);
    list->alloc = LIST_MIN_ALLOC;
    // The slots that survive m_renew still hold old items, so they are cleared here.
    memset(list->items, 0, LIST_MIN_ALLOC * sizeof(ov_obj_t));
    return ov_const_none;
}

// The copy is shallow: a separate array holding the same objects.
ov_obj_t ov_obj_list_copy(ov_obj_t self) {
    ov_obj_list_t *list = list_of(self);
    return ov_obj_new_list(list->len, list->items);
}

ov_obj_t ov_obj_list_count(ov_obj_t self, ov_obj_t value) {
    ov_obj_list_t *list = list_of(self);
    return ov_seq_count_obj(list->items, list->len, value);
}

ov_obj_t ov_obj_list_index(size_t n_args, const ov_obj_t *args) {
    ov_obj_list_t *list = list_of(args[0]);
    return ov_seq_index_obj(list->items, list->len, n_args, args);
}

ov_obj_t ov_obj_list_reverse(ov_obj_t self) {
    ov_obj_list_t *list = list_of(self);
    // j is one past the right-hand item, so for length 0 the test 1 < 0 fails and nothing wraps.
    // Five items swap 0 with 4 and 1 with 3, and the middle one stays.
    for (size_t i = 0, j = list->len; i + 1 < j; i++, j--) {
        ov_obj_t t = list->items[i];
        list->items[i] = list->items[j - 1];
        list->items[j - 1] = t;
    }
    return ov_const_none;
}

// ---- sorting --------------------------------------------------------------------------------

struct sort_ctx_t {
    ov_obj_t key;
    bool reverse;
};

// "a < b" under the key, inverted when sorting in reverse.
static bool sort_less(const sort_ctx_t *ctx, ov_obj_t a, ov_obj_t b) {
    // The key function is called for both sides at every comparison and its results are not kept,
    // so it runs many times per item.
    if (ctx->key != ov_const_none) {
        a = ov_seq_call1(ctx->key, a);
        b = ov_seq_call1(ctx->key, b);
    }
    // With reverse set, equal items also give true, since false != true. The scans in sort_range
    // therefore depend on their h < t bound and cannot count on an equal item to stop them.
    return ov_seq_item_compare(OV_BINARY_OP_LESS, a, b) != ctx->reverse;
}

// Sorts items[lo..hi] (inclusive): the last item is the pivot; the smaller side recurses and
// the larger one loops, so the recursion depth stays logarithmic.
static void sort_range(const sort_ctx_t *ctx, ov_obj_t *items, ptrdiff_t lo, ptrdiff_t hi) {
    ov_stack_check();
    while (hi - lo >= 1) {
        ov_obj_t pivot = items[hi];
        // h starts one below the range and t on the pivot, because both scans step before they
        // look.
        ptrdiff_t h = lo - 1, t = hi;
        for (;;) {
            do {
                h++;
            } while (h < t && sort_less(ctx, items[h], pivot));
            do {
                t--;
            } while (h < t && sort_less(ctx, pivot, items[t]));
            if (h >= t) {
                break;
            }
            ov_obj_t x = items[h];
            items[h] = items[t];
            items[t] = x;
        }
        // h has stopped at an item that belongs right of the pivot, or at hi itself, so this
        // exchange puts the pivot in its final place. For 3, 1, 2 the pivot is 2: the scans swap 3
        // and 1, h ends at 1, and the exchange gives 1, 2, 3.
        items[hi] = items[h];
        items[h] = pivot;
        if (h - lo < hi - h) {
            sort_range(ctx, items, lo, h - 1);
            lo = h + 1;
        } else {
            sort_range(ctx, items, h + 1, hi);
            hi = h - 1;
        }
    }
}

// While a sort runs, the list holds an empty stand-in array, so a key function or comparison
// that changes the list cannot move or free the array being sorted. The sorted array goes
// back into the list afterwards, also when a comparison raises.
struct sort_detach_t {
    nlr_jump_callback_node_t node;  // first: the callback receives the node
    ov_obj_list_t *list;
    ov_obj_t *items;
    size_t len;
    size_t alloc;
};

// Puts the sorted array back; true when the list was changed meanwhile.
static bool sort_restore(sort_detach_t *d) {
    ov_obj_list_t *list = d->list;
    bool changed = list->len != 0;
    m_del(ov_obj_t, list->items, list->alloc);
    list->items = d->items;
    list->len = d->len;
    list->alloc = d->alloc;
    return changed;
}

// The node is the first member, so its address is also that of the whole struct. The result is
// dropped because an exception is already on its way.
static void sort_restore_on_jump(void *ctx) { sort_restore((sort_detach_t *)ctx); }

ov_obj_t ov_obj_list_sort(ov_obj_t self, ov_obj_t key, bool reverse) {
    ov_obj_list_t *list = list_of(self);
    if (list->len > 1) {
        sort_detach_t d = {{nullptr, nullptr}, list, list->items, list->len, list->alloc};
        list->items = m_new0(ov_obj_t, 4);
        list->len = 0;
        list->alloc = 4;
        // Registered only once the swap is complete, because the callback frees the list's current
        // array. Any earlier, that would be the array about to be sorted.
        nlr_push_jump_callback(&d.node, sort_restore_on_jump);
        sort_ctx_t ctx = {key, reverse};
        sort_range(&ctx, d.items, 0, (ptrdiff_t)d.len - 1);
        // The callback is removed without being run, because the result of sort_restore is needed
        // here. Restoring twice would free the sorted array.
        nlr_pop_jump_callback(false);
        if (sort_restore(&d)) {
            // Raised after the array is back in place, so the list is sorted even when this error
            // is reported.
            ov_raise_ValueError(OV_ERROR_TEXT("list modified during sort"));
        }
    }
    return ov_const_none;
}

// sort(*, key=None, reverse=False)
static ov_obj_t list_sort_method(size_t n_args, const ov_obj_t *args, ov_map_t *kw_args) {
    enum { ARG_key, ARG_reverse };
    // The order must match the enum above, which is used to index vals.
    static const ov_arg_t allowed[] = {
        {OV_QSTR_key, OV_ARG_OBJ | OV_ARG_KW_ONLY, {.u_rom_obj = OV_ROM_NONE}},
        {OV_QSTR_reverse, OV_ARG_BOOL | OV_ARG_KW_ONLY, {.u_bool = false}},
    };
    ov_arg_val_t vals[OV_ARRAY_SIZE(allowed)];
    // args[0] is the list itself, so parsing starts one argument further on.
    ov_arg_parse_all(n_args - 1, args + 1, kw_args, OV_ARRAY_SIZE(allowed), allowed, vals);
    return ov_obj_list_sort(args[0], vals[ARG_key].u_obj, vals[ARG_reverse].u_bool);
}

static OV_DEFINE_CONST_FUN_OBJ_2(list_append_obj, ov_obj_list_append);
static OV_DEFINE_CONST_FUN_OBJ_1(list_clear_obj, ov_obj_list_clear);
static OV_DEFINE_CONST_FUN_OBJ_1(list_copy_obj, ov_obj_list_copy);
static OV_DEFINE_CONST_FUN_OBJ_2(list_count_obj, ov_obj_list_count);
static OV_DEFINE_CONST_FUN_OBJ_2(list_extend_obj, ov_obj_list_extend);
// The counts include the list itself: 2 to 4 covers index(value) up to index(value, start, stop).
static OV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(list_index_obj, 2, 4, ov_obj_list_index);
static OV_DEFINE_CONST_FUN_OBJ_3(list_insert_obj, ov_obj_list_insert);
static OV_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(list_pop_obj, 1, 2, ov_obj_list_pop);
static OV_DEFINE_CONST_FUN_OBJ_2(list_remove_obj, ov_obj_list_remove);
static OV_DEFINE_CONST_FUN_OBJ_1(list_reverse_obj, ov_obj_list_reverse);
static OV_DEFINE_CONST_FUN_OBJ_KW(list_sort_obj, 1, list_sort_method);

static const ov_rom_map_elem_t list_locals_table[] = {
    {OV_ROM_QSTR(OV_QSTR_append), OV_ROM_PTR(&list_append_obj)},
    {OV_ROM_QSTR(OV_QSTR_clear), OV_ROM_PTR(&list_clear_obj)},
    {OV_ROM_QSTR(OV_QSTR_copy), OV_ROM_PTR(&list_copy_obj)},
    {OV_ROM_QSTR(OV_QSTR_count), OV_ROM_PTR(&list_count_obj)},
    {OV_ROM_QSTR(OV_QSTR_extend), OV_ROM_PTR(&list_extend_obj)},
    {OV_ROM_QSTR(OV_QSTR_index), OV_ROM_PTR(&list_index_obj)},
    {OV_ROM_QSTR(OV_QSTR_insert), OV_ROM_PTR(&list_insert_obj)},
    {OV_ROM_QSTR(OV_QSTR_pop), OV_ROM_PTR(&list_pop_obj)},
    {OV_ROM_QSTR(OV_QSTR_remove), OV_ROM_PTR(&list_remove_obj)},
    {OV_ROM_QSTR(OV_QSTR_reverse), OV_ROM_PTR(&list_reverse_obj)},
    {OV_ROM_QSTR(OV_QSTR_sort), OV_ROM_PTR(&list_sort_obj)},
};
static OV_DEFINE_CONST_DICT(list_locals_dict, list_locals_table);

// ---- construction, printing and operators ---------------------------------------------------

ov_obj_t ov_obj_list_make_new(const ov_obj_type_t *type, size_t n_args, size_t n_kw,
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
    ov_obj_t list = ov_obj_new_list(0, nullptr);
    if (n_args == 1) {
        // The argument is added to a new empty list, so list(x) on a list gives a separate array.
        ov_obj_list_extend(list, args[0]);
    }
    return list;
}

static void list_print(const ov_print_t *print, ov_obj_t o, ov_print_kind_t kind) {
    const ov_obj_list_t *list = list_of(o);
    // Items of a list print as repr even when the list is printed as str, so strings keep their
    // quotes. JSON output stays JSON for nested items.
    ov_print_kind_t item_kind = kind == PRINT_JSON ? PRINT_JSON : PRINT_REPR;
    // Nested lists come back through this function, so the depth is checked on every level.
    ov_stack_check();
    ov_print_str(print, "[");
    for (size_t i = 0; i < list->len; i++) {
        if (i > 0) {
            ov_print_str(print, ", ");
        }
        ov_obj_print_helper(print, list->items[i], item_kind);
    }
    ov_print_str(print, "]");
}

static ov_obj_t list_unary_op(ov_unary_op_t op, ov_obj_t self) {
    const ov_obj_list_t *list = list_of(self);
    switch (op) {
        case OV_UNARY_OP_BOOL:
            return ov_obj_new_bool(list->len != 0);
        case OV_UNARY_OP_LEN:
            return ov_obj_new_small_int((ov_int_t)list->len);
        default:
            return OV_NULL_OBJ;
    }
}

// lhs must be a list. A null result means that the operation is not supported for this rhs.
static ov_obj_t list_binary_op(ov_binary_op_t op, ov_obj_t lhs, ov_obj_t rhs) {
    ov_obj_list_t *a = list_of(lhs);
    switch (op) {
        case OV_BINARY_OP_ADD: {
            // Only another list can be added here, whereas += goes through extend, accepts other
            // iterables and changes the left list in place.
            if (!is_list(rhs)) {
                return OV_NULL_OBJ;
            }
            ov_obj_list_t *b = list_of(rhs);
            size_t len = ov_seq_multiply_len(sizeof(ov_obj_t), a->len + b->len, 1);
            ov_obj_t r = ov_obj_new_list(len, nullptr);
            memcpy(list_of(r)->items, a->items, a->len * sizeof(ov_obj_t));
            memcpy(list_of(r)->items + a->len, b->items, b->len * sizeof(ov_obj_t));
            return r;
        }
        case OV_BINARY_OP_INPLACE_ADD:
            ov_obj_list_extend(lhs, rhs);
            return lhs;
        case OV_BINARY_OP_MULTIPLY:
        case OV_BINARY_OP_INPLACE_MULTIPLY:
        case OV_BINARY_OP_REVERSE_MULTIPLY: {
            ov_int_t n;
            if (!ov_obj_get_int_maybe(rhs, &n)) {
                return OV_NULL_OBJ;
            }
            // A negative count acts as 0 and gives an empty list. Without this the cast to size_t
            // would make it a huge number.
            if (n < 0) {
                n = 0;
            }
            size_t len = ov_seq_multiply_len(sizeof(ov_obj_t), a->len, (size_t)n);
            ov_obj_t r = ov_obj_new_list(len, nullptr);
            ov_seq_multiply(a->items, sizeof(ov_obj_t), a->len, (size_t)n, list_of(r)->items);
            return r;
        }
        case OV_BINARY_OP_EQUAL:
        case OV_BINARY_OP_LESS:
        case OV_BINARY_OP_LESS_EQUAL:
        case OV_BINARY_OP_MORE:
        case OV_BINARY_OP_MORE_EQUAL: {
            // A list is unequal to any non-list, but has no order relative to one.
            if (!is_list(rhs)) {
                return op == OV_BINARY_OP_EQUAL ? ov_const_false : OV_NULL_OBJ;
            }
            ov_stack_check();
            ov_obj_list_t *b = list_of(rhs);
            return ov_obj_new_bool(ov_seq_cmp_objs(op, a->items, a->len, b->items, b->len));
        }
        case OV_BINARY_OP_CONTAINS:
            for (size_t i = 0; i < a->len; i++) {
                // For this operator lhs is the container and rhs the item looked for.
                if (ov_obj_equal(a->items[i], rhs)) {
                    return ov_const_true;
                }
            }
            return ov_const_false;
        default:
            return OV_NULL_OBJ;
    }
}

// Replaces items[start:stop] by the n values (step-1 slices only): grows to the exact size
// or shrinks in place.
static void list_assign_slice(ov_obj_list_t *list, ov_obj_t slice, size_t n, const ov_obj_t *values) {
    ov_bound_slice_t b;
    // Refused before anything is changed, so the list keeps its contents when this raises.
    if (!ov_seq_get_fast_slice_indexes(list->len, slice, &b)) {
        ov_raise_o(OV_ROM_PTR(&ov_type_NotImplementedError));
    }
    size_t start = (size_t)b.start, old_n = (size_t)(b.stop - b.start);
    size_t tail = list->len - start - old_n;
    if (n > old_n) {
        size_t new_len = ov_seq_multiply_len(sizeof(ov_obj_t), list->len + (n - old_n), 1);
        if (new_len > list->alloc) {
            list_set_alloc(list, new_len);
        }
        // The tail moves before the values are written, or they would overwrite it. Replacing
        // [1:2] of four items by three values moves the tail of 2 from slot 2 to slot 4 and makes
        // the length 6.
        memmove(list->items + start + n, list->items + start + old_n, tail * sizeof(ov_obj_t));
        list->len = new_len;
    } else {
        // Replacing [1:4] of five items by one value moves item 4 down to slot 2, makes new_len 3
        // and clears slots 3 and 4. The slot array keeps its size.
        memmove(list->items + start + n, list->items + start + old_n, tail * sizeof(ov_obj_t));
        size_t new_len = list->len - (old_n - n);
        memset(list->items + new_len, 0, (list->len - new_len) * sizeof(ov_obj_t));
        list->len = new_len;
    }
    if (n > 0) {
        // memcpy needs values to lie outside this list's array; list_subscr makes a copy first
        // when a list is assigned to its own slice.
        memcpy(list->items + start, values, n * sizeof(ov_obj_t));
    }
}

static ov_obj_t list_subscr(ov_obj_t self, ov_obj_t index, ov_obj_t value) {
    ov_obj_list_t *list = list_of(self);
    if (ov_obj_is_exact_type(index, &ov_type_slice)) {
        // value selects the operation, here and for plain indexes: the sentinel loads, null
        // deletes and anything else is stored.
        if (value == OV_SENTINEL_OBJ) {
            ov_bound_slice_t b;
            // The result is ignored because reading, unlike assignment, is not limited to step 1:
            // both the count and the copy are taken from b.
            ov_seq_get_fast_slice_indexes(list->len, index, &b);
            size_t n = ov_seq_slice_count(&b);
            ov_obj_t r = ov_obj_new_list(n, nullptr);
            ov_seq_extract_slice(list->items, &b, list_of(r)->items);
            return r;
        }
        if (value == OV_NULL_OBJ) {
            list_assign_slice(list, index, 0, nullptr);
            return ov_const_none;
        }
        size_t n;
        ov_obj_t *items;
        if (is_list(value)) {
            ov_obj_list_get(value, &n, &items);
        } else {
            ov_obj_tuple_get(value, &n, &items);
        }
        if (value == self) {
            value = ov_obj_list_copy(self);  // the source moves while it is assigned
            ov_obj_list_get(value, &n, &items);
        }
        list_assign_slice(list, index, n, items);
        return ov_const_none;
    }
    // The index is turned into a position from the front, which the load, removal and store below
    // use without a further check.
    size_t i = ov_get_index(&ov_type_list, list->len, index, false);
    if (value == OV_SENTINEL_OBJ) {
        return list->items[i];
    }
    if (value == OV_NULL_OBJ) {
        (void)list_pop_at(list, i);
    } else {
        list->items[i] = value;
    }
    return ov_const_none;
}

static ov_obj_t list_it_iternext(ov_obj_t self) {
    ov_obj_seq_it_t *it = (ov_obj_seq_it_t *)OV_OBJ_TO_PTR(self);
    const ov_obj_list_t *list = list_of(it->seq);
    // len is read afresh on every step, so items appended during a loop are visited too, and a
    // list that shrinks to cur or below ends it.
    if (it->cur >= list->len) {
        return OV_NULL_OBJ;
    }
    return list->items[it->cur++];
}

static ov_obj_t list_getiter(ov_obj_t self, ov_obj_iter_buf_t *iter_buf) {
    return ov_seq_new_iter(self, list_it_iternext, iter_buf);
}

// The slot_index values are positions in slots counted from 1, so reordering the slots means
// renumbering these fields. The iter slot holds a getiter function, as OV_TF_ITER_NEXT is not
// among the flags.
const ov_obj_type_t ov_type_list = {
    .base = {&ov_type_type},
    .flags = OV_TF_JSON,
    .name = OV_QSTR_list,
    .slot_index_make_new = 1,
    .slot_index_print = 2,
    .slot_index_unary_op = 3,
    .slot_index_binary_op = 4,
    .slot_index_subscr = 5,
    .slot_index_iter = 6,
    .slot_index_locals_dict = 7,
    .slots = {{.make_new = ov_obj_list_make_new}, {.print = list_print},
              {.unary_op = list_unary_op}, {.binary_op = list_binary_op},
              {.subscr = list_subscr}, {.getiter = list_getiter},
              {.locals_dict = &list_locals_dict}},
};
