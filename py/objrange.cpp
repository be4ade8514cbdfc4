// range objects and their iterator.
//
// start, stop and step are machine ints; the length is computed in 64 bits because a range
// can span more values than a signed 32-bit int holds, and the iterator compares before it
// steps so the current value never wraps.
#include "py/sequence.h"
#include "py/objtuple.h"
#include "py/print.h"
#include "py/runtime.h"

int64_t ov_range_len(const ov_obj_range_t *r) {
    int64_t start = r->start, stop = r->stop, step = r->step;
    int64_t len = step > 0 ? (stop - start + step - 1) / step : (stop - start + step + 1) / step;
    return len < 0 ? 0 : len;
}

static ov_obj_range_t *range_of(ov_obj_t o) {
    return (ov_obj_range_t *)OV_OBJ_TO_PTR(o);
}

static ov_obj_t new_range(int64_t start, int64_t stop, int64_t step) {
    ov_obj_range_t *r = ov_obj_malloc(ov_obj_range_t, &ov_type_range);
    r->start = (ov_int_t)start;
    r->stop = (ov_int_t)stop;
    r->step = (ov_int_t)step;
    return OV_OBJ_FROM_PTR(r);
}

// A length as a small int: callers of len treat it as a machine index, so a longer range
// is an OverflowError rather than a big int or a wrapped value.
static ov_obj_t len_obj(int64_t v) {
    if (v > OV_SMALL_INT_MAX) {
        ov_raise_msg(&ov_type_OverflowError, OV_ERROR_TEXT("small int overflow"));
    }
    return ov_obj_new_small_int((ov_int_t)v);
}

static ov_obj_t range_make_new(const ov_obj_type_t *type, size_t n_args, size_t n_kw,
                               const ov_obj_t *args) {
    (void)type;
    if (n_kw != 0 || n_args < 1 || n_args > 3) {
        ov_raise_TypeError(OV_ERROR_TEXT("wrong number of arguments"));
    }
    ov_int_t start = 0, stop, step = 1;
    if (n_args == 1) {
        stop = ov_obj_get_int(args[0]);
    } else {
        start = ov_obj_get_int(args[0]);
        stop = ov_obj_get_int(args[1]);
        if (n_args == 3) {
            step = ov_obj_get_int(args[2]);
            if (step == 0) {
                ov_raise_ValueError_varg(OV_ERROR_TEXT("%q step cannot be zero"),
                                         (qstr)OV_QSTR_range);
            }
        }
    }
    return new_range(start, stop, step);
}

static void range_print(const ov_print_t *print, ov_obj_t o, ov_print_kind_t kind) {
    (void)kind;
    const ov_obj_range_t *r = range_of(o);
    ov_printf(print, "range(%d, %d", (int)r->start, (int)r->stop);
    if (r->step == 1) {
        ov_print_str(print, ")");
    } else {
        ov_printf(print, ", %d)", (int)r->step);
    }
}

static ov_obj_t range_unary_op(ov_unary_op_t op, ov_obj_t o) {
    int64_t len = ov_range_len(range_of(o));
    switch (op) {
        case OV_UNARY_OP_BOOL:
            return ov_obj_new_bool(len > 0);
        case OV_UNARY_OP_LEN:
            return len_obj(len);
        default:
            return OV_NULL_OBJ;
    }
}

static ov_obj_t range_binary_op(ov_binary_op_t op, ov_obj_t lhs, ov_obj_t rhs) {
    if (op == OV_BINARY_OP_CONTAINS && ov_obj_is_small_int(rhs)) {
        // An int is in the range when it lies between the bounds on a step boundary.
        const ov_obj_range_t *r = range_of(lhs);
        int64_t v = ov_obj_small_int_value(rhs), off = v - r->start;
        bool inside = r->step > 0 ? (v >= r->start && v < r->stop) : (v <= r->start && v > r->stop);
        return ov_obj_new_bool(inside && off % r->step == 0);
    }
    if (op != OV_BINARY_OP_EQUAL || !ov_obj_is_exact_type(rhs, &ov_type_range)) {
        return OV_NULL_OBJ;
    }
    // Equal when they hold the same values: same length, and same first and step when longer.
    const ov_obj_range_t *a = range_of(lhs), *b = range_of(rhs);
    int64_t la = ov_range_len(a), lb = ov_range_len(b);
    bool eq = la == lb && (la == 0 || (a->start == b->start && (la == 1 || a->step == b->step)));
    return ov_obj_new_bool(eq);
}

// Clamps a derived bound into the small-int range; the values the range yields are unchanged
// because they all lie between the original bounds.
static int64_t clamp_bound(int64_t v) {
    return v < OV_SMALL_INT_MIN ? OV_SMALL_INT_MIN : (v > OV_SMALL_INT_MAX ? OV_SMALL_INT_MAX : v);
}

static ov_obj_t range_subscr(ov_obj_t self, ov_obj_t index, ov_obj_t value) {
    if (value != OV_SENTINEL_OBJ) {
        return OV_NULL_OBJ;
    }
    const ov_obj_range_t *r = range_of(self);
    int64_t len = ov_range_len(r);
    if (ov_obj_is_exact_type(index, &ov_type_slice)) {
        ov_bound_slice_t b;
        ov_obj_slice_indices(index, (size_t)len, &b);
        int64_t step = (int64_t)r->step * b.step;
        return new_range(clamp_bound(r->start + (int64_t)r->step * b.start),
                         clamp_bound(r->start + (int64_t)r->step * b.stop),
                         clamp_bound(step));
    }
    ov_int_t i;
    if (!ov_obj_get_int_maybe(index, &i)) {
        ov_raise_TypeError_varg(OV_ERROR_TEXT("%q indices must be integers, not %s"),
                                (qstr)OV_QSTR_range, ov_obj_get_type_str(index));
    }
    int64_t k = i < 0 ? i + len : i;
    if (k < 0 || k >= len) {
        ov_raise_IndexError_varg(OV_ERROR_TEXT("%q index out of range"), (qstr)OV_QSTR_range);
    }
    return ov_obj_new_small_int((ov_int_t)(r->start + k * r->step));
}

static void range_attr(ov_obj_t self, qstr attr, ov_obj_t *dest) {
    if (dest[0] != OV_NULL_OBJ) {
        return;
    }
    const ov_obj_range_t *r = range_of(self);
    if (attr == OV_QSTR_start) {
        dest[0] = ov_obj_new_small_int(r->start);
    } else if (attr == OV_QSTR_stop) {
        dest[0] = ov_obj_new_small_int(r->stop);
    } else if (attr == OV_QSTR_step) {
        dest[0] = ov_obj_new_small_int(r->step);
    } else {
        dest[1] = OV_SENTINEL_OBJ;
    }
}

// The iterator: the next value, the stop and the step. Fits an iterator buffer.
struct range_it_t {
    ov_obj_base_t base;
    ov_int_t cur;
    ov_int_t stop;
    ov_int_t step;
};
static_assert(sizeof(range_it_t) <= sizeof(ov_obj_iter_buf_t), "fits an iterator buffer");

static ov_obj_t range_it_iternext(ov_obj_t self) {
    range_it_t *it = (range_it_t *)OV_OBJ_TO_PTR(self);
    if (it->step > 0 ? it->cur >= it->stop : it->cur <= it->stop) {
        return OV_NULL_OBJ;
    }
    ov_obj_t v = ov_obj_new_small_int(it->cur);
    // Step in 64 bits and stop at the bound, so a large step cannot wrap around.
    int64_t next = (int64_t)it->cur + it->step;
    if (it->step > 0 ? next >= it->stop : next <= it->stop) {
        next = it->stop;
    }
    it->cur = (ov_int_t)next;
    return v;
}

const ov_obj_type_t ov_type_range_it = {
    .base = {&ov_type_type},
    .flags = OV_TF_ITER_NEXT,
    .name = OV_QSTR_iterator,
    .slot_index_iter = 1,
    .slots = {{.iternext = range_it_iternext}},
};

static ov_obj_t range_getiter(ov_obj_t self, ov_obj_iter_buf_t *iter_buf) {
    const ov_obj_range_t *r = range_of(self);
    range_it_t *it = iter_buf != nullptr ? (range_it_t *)(void *)iter_buf
                                         : ov_obj_malloc(range_it_t, &ov_type_range_it);
    it->base.type = &ov_type_range_it;
    it->cur = r->start;
    it->stop = r->stop;
    it->step = r->step;
    return OV_OBJ_FROM_PTR(it);
}

const ov_obj_type_t ov_type_range = {
    .base = {&ov_type_type},
    .flags = 0,
    .name = OV_QSTR_range,
    .slot_index_make_new = 1,
    .slot_index_print = 2,
    .slot_index_unary_op = 3,
    .slot_index_binary_op = 4,
    .slot_index_attr = 5,
    .slot_index_subscr = 6,
    .slot_index_iter = 7,
    .slots = {{.make_new = range_make_new}, {.print = range_print}, {.unary_op = range_unary_op},
              {.binary_op = range_binary_op}, {.attr = range_attr}, {.subscr = range_subscr},
              {.getiter = range_getiter}},
};
