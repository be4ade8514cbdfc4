// The __getitem__ iterator: for objects that can be subscripted but have no iterator of
// their own. It asks for items 0, 1, 2, ... and ends when a lookup raises exactly IndexError
// or StopIteration; any other exception (subclasses included) propagates.
#include "py/nlr.h"
#include "py/runtime.h"
#include "py/sequence.h"

static ov_obj_t getitem_iternext(ov_obj_t self) {
    ov_obj_seq_it_t *it = (ov_obj_seq_it_t *)OV_OBJ_TO_PTR(self);
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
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
