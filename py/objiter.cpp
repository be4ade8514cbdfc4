// Iterator types: the __getitem__ iterator and the built-in enumerate, filter, map, zip and
// reversed.
//
// The __getitem__ iterator: for objects that can be subscripted but have no iterator of
// their own. It asks for items 0, 1, 2, ... and ends when a lookup raises exactly IndexError
// or StopIteration; any other exception (subclasses included) propagates.
#include "py/map.h"
#include "py/misc.h"
#include "py/nlr.h"
#include "py/objtuple.h"
#include "py/runtime.h"
#include "py/sequence.h"

// Produces items lazily, one per call, with null as the end mark throughout. Objects that can be
// subscripted get a step function that turns a lookup exception into that end mark; the built-in
// types pull from the iterators of their arguments, or, for reversed, count an index down. A
// constructor checks its arguments, allocates the record and only then opens the argument
// iterators, since these may live inside the record. Later steps advance the iterators or counter
// kept there, so a record is good for a single pass.
static ov_obj_t getitem_iternext(ov_obj_t self) {
    ov_obj_seq_it_t *it = (ov_obj_seq_it_t *)OV_OBJ_TO_PTR(self);
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        // Only a lookup that returns moves cur on. After an exception cur still names the same
        // index, so a further call asks for that item again. nlr_pop has to run before the return,
        // because the jump buffer lives in this stack frame.
        ov_obj_t value = ov_obj_subscr(it->seq, ov_obj_new_small_int((ov_int_t)it->cur), OV_SENTINEL_OBJ);
        nlr_pop();
        it->cur++;
        return value;
    }
    ov_obj_t exc = (ov_obj_t)nlr.ret_val;
    const ov_obj_type_t *t = ov_obj_get_type(exc);
    if (t == &ov_type_IndexError || t == &ov_type_StopIteration) {
        return OV_NULL_OBJ;
    }
    nlr_jump(exc);
}

ov_obj_t ov_obj_new_getitem_iter(ov_obj_t obj, ov_obj_iter_buf_t *iter_buf) {
    return ov_seq_new_iter(obj, getitem_iternext, iter_buf);
}

// ---- enumerate, filter, map, zip, reversed ---------------------------------------------------
// Each holds the iterators of its arguments with their iterator buffers inside its own record,
// so an argument's iterator may live in the buffer it was given.

namespace {

// iter may point into buf, so once hold has run, a record containing this struct must not be
// copied or moved.
struct held_iter_t {
    ov_obj_iter_buf_t buf;
    ov_obj_t iter;
};

// h must already be at its final address inside the allocated record.
void hold(held_iter_t *h, ov_obj_t iterable) {
    h->iter = ov_map_arg_getiter(iterable, &h->buf);
}

// Passes positional arguments only. The slot test comes first, so an object whose type has no call
// slot raises TypeError.
ov_obj_t call_fun(ov_obj_t fun, size_t n_args, const ov_obj_t *args) {
    const ov_obj_type_t *t = ov_obj_get_type(fun);
    if (!OV_OBJ_TYPE_HAS_SLOT(t, call)) {
        ov_raise_TypeError_varg(OV_ERROR_TEXT("'%q' object isn't callable"), (qstr)t->name);
    }
    return OV_OBJ_TYPE_GET_SLOT(t, call)(fun, n_args, 0, args);
}

void no_keywords(size_t n_kw) {
    if (n_kw != 0) {
        ov_raise_NotImplementedError(
            OV_ERROR_TEXT("keyword argument(s) not implemented - use normal args instead"));
    }
}

void check_n_args(size_t n_args, size_t min, size_t max) {
    if (n_args < min || n_args > max) {
        ov_raise_TypeError(OV_ERROR_TEXT("wrong number of arguments"));
    }
}

struct enumerate_t {
    ov_obj_base_t base;
    ov_int_t count;
    held_iter_t it;
};

struct filter_t {
    ov_obj_base_t base;
    ov_obj_t fun;
    held_iter_t it;
};

// map and zip: n iterators (map also a function).
struct multi_t {
    ov_obj_base_t base;
    // zip has no function: zip_make_new stores None here and zip_iternext does not read it.
    ov_obj_t fun;
    size_t n;
    // Trailing array: new_multi allocates room for n entries behind the fixed fields.
    held_iter_t its[];
};

struct reversed_t {
    ov_obj_base_t base;
    ov_obj_t seq;
    ov_int_t cur;  // items still to give, counting down
};

}  // namespace


static ov_obj_t enumerate_make_new(const ov_obj_type_t *type, size_t n_args, size_t n_kw,
                                   const ov_obj_t *args) {
    no_keywords(n_kw);
    check_n_args(n_args, 1, 2);
    enumerate_t *e = ov_obj_malloc(enumerate_t, type);
    // The start value is converted before the iterable is opened. enumerate(x, 5) pairs 5 with the
    // first item.
    e->count = n_args > 1 ? ov_obj_get_int(args[1]) : 0;
    hold(&e->it, args[0]);
    return OV_OBJ_FROM_PTR(e);
}

static ov_obj_t enumerate_iternext(ov_obj_t self) {
    enumerate_t *e = (enumerate_t *)OV_OBJ_TO_PTR(self);
    ov_obj_t item = ov_map_arg_iternext(e->it.iter);
    // The end test precedes count++, so a finished iterator uses up no number.
    if (item == OV_NULL_OBJ) {
        return OV_NULL_OBJ;
    }
    ov_obj_t pair[2] = {ov_obj_new_small_int(e->count++), item};
    return ov_obj_new_tuple(2, pair);
}

static ov_obj_t filter_make_new(const ov_obj_type_t *type, size_t n_args, size_t n_kw,
                                const ov_obj_t *args) {
    no_keywords(n_kw);
    check_n_args(n_args, 2, 2);
    filter_t *f = ov_obj_malloc(filter_t, type);
    f->fun = args[0];
    hold(&f->it, args[1]);
    return OV_OBJ_FROM_PTR(f);
}

static ov_obj_t filter_iternext(ov_obj_t self) {
    filter_t *f = (filter_t *)OV_OBJ_TO_PTR(self);
    ov_obj_t item;
    while ((item = ov_map_arg_iternext(f->it.iter)) != OV_NULL_OBJ) {
        // With None as the function the item is its own test: from 0, 3, 0 only 3 comes out.
        // Rejected items are skipped within this one call.
        ov_obj_t test = f->fun == ov_const_none ? item : call_fun(f->fun, 1, &item);
        if (ov_obj_is_true(test)) {
            return item;
        }
    }
    return OV_NULL_OBJ;
}

static multi_t *new_multi(const ov_obj_type_t *type, ov_obj_t fun, size_t n, const ov_obj_t *iterables) {
    multi_t *m = (multi_t *)ov_obj_malloc_helper(sizeof(multi_t) + n * sizeof(held_iter_t), type);
    m->fun = fun;
    m->n = n;
    for (size_t i = 0; i < n; i++) {
        hold(&m->its[i], iterables[i]);
    }
    return m;
}

// One item from every iterator into items, or false when any has ended.
static bool multi_step(multi_t *m, ov_obj_t *items) {
    for (size_t i = 0; i < m->n; i++) {
        // Iterators advance from left to right and the step stops at the first one that ends. With
        // inputs of lengths 3 and 1, the second step takes an item from the first input, finds the
        // second at its end, and the item taken is lost.
        items[i] = ov_map_arg_iternext(m->its[i].iter);
        if (items[i] == OV_NULL_OBJ) {
            return false;
        }
    }
    return true;
}

static ov_obj_t map_make_new(const ov_obj_type_t *type, size_t n_args, size_t n_kw,
                             const ov_obj_t *args) {
    no_keywords(n_kw);
    // At least one iterable is required. With n at 0, multi_step would succeed every time and the
    // map would never end.
    if (n_args < 2) {
        ov_raise_TypeError(OV_ERROR_TEXT("wrong number of arguments"));
    }
    return OV_OBJ_FROM_PTR(new_multi(type, args[0], n_args - 1, args + 1));
}

static ov_obj_t map_iternext(ov_obj_t self) {
    multi_t *m = (multi_t *)OV_OBJ_TO_PTR(self);
    ov_obj_t *items = m_new(ov_obj_t, m->n);
    ov_obj_t r = multi_step(m, items) ? call_fun(m->fun, m->n, items) : OV_NULL_OBJ;
    m_del(ov_obj_t, items, m->n);
    return r;
}

static ov_obj_t zip_make_new(const ov_obj_type_t *type, size_t n_args, size_t n_kw,
                             const ov_obj_t *args) {
    no_keywords(n_kw);
    return OV_OBJ_FROM_PTR(new_multi(type, ov_const_none, n_args, args));
}

static ov_obj_t zip_iternext(ov_obj_t self) {
    multi_t *m = (multi_t *)OV_OBJ_TO_PTR(self);
    // zip() without arguments is allowed and yields nothing. The test is needed because multi_step
    // returns true when it has nothing to advance.
    if (m->n == 0) {
        return OV_NULL_OBJ;
    }
    // Items go straight into the new tuple. When an input has ended, the partly filled tuple is
    // dropped.
    ov_obj_t t = ov_obj_new_tuple(m->n, nullptr);
    if (!multi_step(m, ((ov_obj_tuple_t *)OV_OBJ_TO_PTR(t))->items)) {
        return OV_NULL_OBJ;
    }
    return t;
}

static ov_obj_t reversed_make_new(const ov_obj_type_t *type, size_t n_args, size_t n_kw,
                                  const ov_obj_t *args) {
    no_keywords(n_kw);
    check_n_args(n_args, 1, 1);
    reversed_t *r = ov_obj_malloc(reversed_t, type);
    r->seq = args[0];
    // The length is taken once, here, so items added to the sequence later do not change where the
    // walk starts.
    r->cur = ov_obj_small_int_value(ov_obj_len(args[0]));
    return OV_OBJ_FROM_PTR(r);
}

static ov_obj_t reversed_iternext(ov_obj_t self) {
    reversed_t *r = (reversed_t *)OV_OBJ_TO_PTR(self);
    if (r->cur <= 0) {
        return OV_NULL_OBJ;
    }
    // Decrementing first turns the number of remaining items into an index: a length of 3 gives 2,
    // 1, 0.
    r->cur--;
    return ov_obj_subscr(r->seq, ov_obj_new_small_int(r->cur), OV_SENTINEL_OBJ);
}

// kind is pasted into the type name, the qstr and both function names, so a type needs its
// _make_new and _iternext defined first. Slot indexes count from 1. OV_TF_ITER_NEXT goes with an
// iter slot that holds the step function itself.
#define ITER_TYPE(kind)                                                                   \
    const ov_obj_type_t ov_type_##kind = {.base = {&ov_type_type}, .flags = OV_TF_ITER_NEXT, \
        .name = OV_QSTR_##kind, .slot_index_make_new = 1, .slot_index_iter = 2,           \
        .slots = {{.make_new = kind##_make_new}, {.iternext = kind##_iternext}}};
ITER_TYPE(enumerate)
ITER_TYPE(filter)
ITER_TYPE(map)
ITER_TYPE(zip)
ITER_TYPE(reversed)
