// collections.deque: a fixed ring of maxlen + 1 slots. Appending to a full ring drops the
// item at the other end, or raises IndexError "full" when flag bit 0 is set.
#pragma once
#include "py/obj.h"

extern const ov_obj_type_t ov_type_deque;

#define OV_DEQUE_FLAG_RAISE_WHEN_FULL 1

struct ov_obj_deque_t {
    ov_obj_base_t base;
    size_t alloc;  // maxlen + 1
    size_t i_get;  // oldest item
    size_t i_put;  // next free slot
    ov_obj_t *items;
    ov_uint_t flags;
};

// (iterable, maxlen[, flags]), positional only.
ov_obj_t ov_obj_deque_make_new(const ov_obj_type_t *type, size_t n_args, size_t n_kw,
                               const ov_obj_t *args);
// Methods, self first; each returns None unless it gives an item.
ov_obj_t ov_obj_deque_append(ov_obj_t self, ov_obj_t item);
ov_obj_t ov_obj_deque_appendleft(ov_obj_t self, ov_obj_t item);
ov_obj_t ov_obj_deque_pop(ov_obj_t self);       // IndexError "empty"
ov_obj_t ov_obj_deque_popleft(ov_obj_t self);   // IndexError "empty"
ov_obj_t ov_obj_deque_extend(ov_obj_t self, ov_obj_t iterable);
