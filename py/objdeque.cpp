// collections.deque over a ring buffer: i_get is the oldest item, i_put the next free slot,
// and i_get == i_put means empty, so a ring of alloc slots holds alloc - 1 items.
#include "py/objdeque.h"
#include "py/map.h"
#include "py/misc.h"
#include "py/objfun.h"
#include "py/print.h"
#include "py/runtime.h"
#include "py/sequence.h"

// The methods move two indices round a fixed array, always modulo alloc, and keep one slot free so
// that a full ring can be told from an empty one. The constructor sets up the ring and then fills
// it through the same append that extend uses, so the overflow rule is applied in one place. Slots
// that fall out of use are set to null so that they no longer refer to their items. Indexing and
// iteration count from the oldest item.
static ov_obj_deque_t *deque_of(ov_obj_t o) {
    return (ov_obj_deque_t *)OV_OBJ_TO_PTR(o);
}

static size_t deque_len(const ov_obj_deque_t *d) {
    // Adding alloc before subtracting keeps the unsigned value from wrapping below zero: with
    // alloc 3, i_get 2 and i_put 0 the length is (0 + 3 - 2) % 3 = 1.
    return (d->i_put + d->alloc - d->i_get) % d->alloc;
}

ov_obj_t ov_obj_deque_make_new(const ov_obj_type_t *type, size_t n_args, size_t n_kw,
                               const ov_obj_t *args) {
    if (n_kw != 0) {
        ov_raise_NotImplementedError(
            OV_ERROR_TEXT("keyword argument(s) not implemented - use normal args instead"));
    }
    if (n_args < 2 || n_args > 3) {
        ov_raise_TypeError(OV_ERROR_TEXT("wrong number of arguments"));
    }
    ov_int_t maxlen = ov_obj_get_int(args[1]);
    // A maxlen of 0 is allowed and gives a ring of one slot that never holds an item.
    if (maxlen < 0 || maxlen == OV_SMALL_INT_MAX) {
        ov_raise_o(OV_ROM_PTR(&ov_type_ValueError));
    }
    ov_obj_deque_t *d = ov_obj_malloc(ov_obj_deque_t, type);
    d->alloc = (size_t)maxlen + 1;
    d->i_get = d->i_put = 0;
    d->items = (ov_obj_t *)m_malloc0(d->alloc * sizeof(ov_obj_t));
    d->flags = n_args > 2 ? (ov_uint_t)ov_obj_get_int(args[2]) : 0;
    ov_obj_t self = OV_OBJ_FROM_PTR(d);
    // The ring must be complete by now, since extend appends to it. With maxlen 2, the items 1, 2,
    // 3 leave 2 and 3 unless the flag makes the third raise.
    if (args[0] != ov_const_empty_tuple) {
        ov_obj_deque_extend(self, args[0]);
    }
    return self;
}

[[noreturn]] static void raise_full(void) {
    ov_raise_IndexError(OV_ERROR_TEXT("full"));
}

ov_obj_t ov_obj_deque_append(ov_obj_t self, ov_obj_t item) {
    ov_obj_deque_t *d = deque_of(self);
    size_t next = (d->i_put + 1) % d->alloc;
    // Moving i_put onto i_get would make a full ring look empty, so room is made first.
    if (next == d->i_get) {
        if (d->flags & OV_DEQUE_FLAG_RAISE_WHEN_FULL) {
            raise_full();
        }
        d->items[d->i_get] = OV_NULL_OBJ;  // drop the oldest
        d->i_get = (d->i_get + 1) % d->alloc;
    }
    // With maxlen 0 the single slot must stay free, so the item is dropped.
    if (d->alloc > 1) {
        d->items[d->i_put] = item;
        d->i_put = next;
    }
    return ov_const_none;
}

ov_obj_t ov_obj_deque_appendleft(ov_obj_t self, ov_obj_t item) {
    ov_obj_deque_t *d = deque_of(self);
    size_t prev = (d->i_get + d->alloc - 1) % d->alloc;
    // The mirror of append: the slot before the oldest is the free one, so taking it would leave
    // no gap. The newest item goes instead, and i_put steps back to become the new gap.
    if (prev == d->i_put) {
        if (d->flags & OV_DEQUE_FLAG_RAISE_WHEN_FULL) {
            raise_full();
        }
        d->i_put = (d->i_put + d->alloc - 1) % d->alloc;  // drop the newest
        d->items[d->i_put] = OV_NULL_OBJ;
    }
    if (d->alloc > 1) {
        d->i_get = prev;
        d->items[prev] = item;
    }
    return ov_const_none;
}

static void check_not_empty(const ov_obj_deque_t *d) {
    if (d->i_get == d->i_put) {
        ov_raise_IndexError(OV_ERROR_TEXT("empty"));
    }
}

ov_obj_t ov_obj_deque_pop(ov_obj_t self) {
    ov_obj_deque_t *d = deque_of(self);
    check_not_empty(d);
    // i_put names the free slot, so it steps back first and then points at the newest item.
    d->i_put = (d->i_put + d->alloc - 1) % d->alloc;
    ov_obj_t item = d->items[d->i_put];
    d->items[d->i_put] = OV_NULL_OBJ;
    return item;
}

ov_obj_t ov_obj_deque_popleft(ov_obj_t self) {
    ov_obj_deque_t *d = deque_of(self);
    check_not_empty(d);
    ov_obj_t item = d->items[d->i_get];
    d->items[d->i_get] = OV_NULL_OBJ;
    d->i_get = (d->i_get + 1) % d->alloc;
    return item;
}

ov_obj_t ov_obj_deque_extend(ov_obj_t self, ov_obj_t iterable) {
    ov_obj_iter_buf_t iter_buf;
    ov_obj_t it = ov_map_arg_getiter(iterable, &iter_buf);
    ov_obj_t item;
    while ((item = ov_map_arg_iternext(it)) != OV_NULL_OBJ) {
        ov_obj_deque_append(self, item);
    }
    return ov_const_none;
}

static ov_obj_t deque_unary_op(ov_unary_op_t op, ov_obj_t self) {
    size_t len = deque_len(deque_of(self));
    switch (op) {
        case OV_UNARY_OP_BOOL:
            return ov_obj_new_bool(len != 0);
        case OV_UNARY_OP_LEN:
            return ov_obj_new_small_int((ov_int_t)len);
        default:
            return OV_NULL_OBJ;
    }
}

static ov_obj_t deque_subscr(ov_obj_t self, ov_obj_t index, ov_obj_t value) {
    // The value selects the operation: null deletes, the sentinel loads and anything else stores.
    if (value == OV_NULL_OBJ) {
        return OV_NULL_OBJ;  // no deletion
    }
    ov_obj_deque_t *d = deque_of(self);
    size_t i = ov_get_index(&ov_type_deque, deque_len(d), index, false);
    // Index 0 is the oldest item, wherever it lies: with alloc 4 and i_get 3, index 1 is slot (3 +
    // 1) % 4 = 0.
    size_t pos = (d->i_get + i) % d->alloc;
    if (value == OV_SENTINEL_OBJ) {
        return d->items[pos];
    }
    d->items[pos] = value;
    return ov_const_none;
}

static ov_obj_t deque_it_iternext(ov_obj_t self) {
    ov_obj_seq_it_t *it = (ov_obj_seq_it_t *)OV_OBJ_TO_PTR(self);
    ov_obj_deque_t *d = deque_of(it->seq);
    // The length is read afresh at each step, and cur counts from the current oldest item, so
    // changes made during the loop are seen.
    if (it->cur >= deque_len(d)) {
        return OV_NULL_OBJ;
    }
    return d->items[(d->i_get + it->cur++) % d->alloc];
}

static ov_obj_t deque_getiter(ov_obj_t self, ov_obj_iter_buf_t *iter_buf) {
    return ov_seq_new_iter(self, deque_it_iternext, iter_buf);
}

static OV_DEFINE_CONST_FUN_OBJ_2(deque_append_obj, ov_obj_deque_append);
static OV_DEFINE_CONST_FUN_OBJ_2(deque_appendleft_obj, ov_obj_deque_appendleft);
static OV_DEFINE_CONST_FUN_OBJ_1(deque_pop_obj, ov_obj_deque_pop);
static OV_DEFINE_CONST_FUN_OBJ_1(deque_popleft_obj, ov_obj_deque_popleft);
static OV_DEFINE_CONST_FUN_OBJ_2(deque_extend_obj, ov_obj_deque_extend);

static const ov_rom_map_elem_t deque_locals_table[] = {
    {OV_ROM_QSTR(OV_QSTR_append), OV_ROM_PTR(&deque_append_obj)},
    {OV_ROM_QSTR(OV_QSTR_appendleft), OV_ROM_PTR(&deque_appendleft_obj)},
    {OV_ROM_QSTR(OV_QSTR_pop), OV_ROM_PTR(&deque_pop_obj)},
    {OV_ROM_QSTR(OV_QSTR_popleft), OV_ROM_PTR(&deque_popleft_obj)},
    {OV_ROM_QSTR(OV_QSTR_extend), OV_ROM_PTR(&deque_extend_obj)},
};
static OV_DEFINE_CONST_DICT(deque_locals_dict, deque_locals_table);

// The slot indices count from 1 into slots, so the two lists must be kept in step.
const ov_obj_type_t ov_type_deque = {
    .base = {&ov_type_type},
    .flags = 0,
    .name = OV_QSTR_deque,
    .slot_index_make_new = 1,
    .slot_index_unary_op = 2,
    .slot_index_subscr = 3,
    .slot_index_iter = 4,
    .slot_index_locals_dict = 5,
    .slots = {{.make_new = ov_obj_deque_make_new}, {.unary_op = deque_unary_op},
              {.subscr = deque_subscr}, {.getiter = deque_getiter},
              {.locals_dict = &deque_locals_dict}},
};
