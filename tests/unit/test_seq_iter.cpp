// The __getitem__ iterator: ends on exactly IndexError or StopIteration, lets others through.
#include "seq_test_util.h"

using namespace seqtest;

namespace {

class SeqIter : public SeqTest {};

// A subscriptable record: item i is 10 * i below `len`, then it raises `stop_type`.
struct probe_t {
    ov_obj_base_t base;
    ov_int_t len;
    const ov_obj_type_t *stop_type;
};

ov_obj_t probe_subscr(ov_obj_t self, ov_obj_t index, ov_obj_t) {
    probe_t *p = (probe_t *)OV_OBJ_TO_PTR(self);
    ov_int_t i = ov_obj_small_int_value(index);
    if (i >= p->len) {
        ov_raise_o(OV_ROM_PTR(p->stop_type));
    }
    return I(10 * i);
}

const ov_obj_type_t probe_type = {.base = {&ov_type_type}, .flags = 0, .name = OV_QSTR_object,
    .slot_index_subscr = 1, .slots = {{.subscr = probe_subscr}}};

std::vector<ov_obj_t> drain(ov_obj_t it) {
    std::vector<ov_obj_t> out;
    ov_obj_t v;
    while ((v = OV_OBJ_TYPE_GET_SLOT_AS(ov_obj_get_type(it), iter, iternext)(it)) != OV_NULL_OBJ) {
        out.push_back(v);
    }
    return out;
}

TEST_F(SeqIter, GetitemIteratorStopsOnlyOnIndexErrorOrStopIteration) {
    for (const ov_obj_type_t *stop : {&ov_type_IndexError, &ov_type_StopIteration}) {
        probe_t p = {{&probe_type}, 3, stop};
        ov_obj_iter_buf_t buf;
        EXPECT_EQ(drain(ov_obj_new_getitem_iter(&p, &buf)), (std::vector<ov_obj_t>{I(0), I(10), I(20)}));
    }
    // KeyError is a LookupError like IndexError, but not IndexError itself: it propagates.
    for (const ov_obj_type_t *other : {&ov_type_KeyError, &ov_type_ValueError}) {
        probe_t p = {{&probe_type}, 1, other};
        ov_obj_iter_buf_t buf;
        ov_obj_t it = ov_obj_new_getitem_iter(&p, &buf);
        ov_iternext_fun_t next = OV_OBJ_TYPE_GET_SLOT_AS(ov_obj_get_type(it), iter, iternext);
        EXPECT_EQ(next(it), I(0));
        EXPECT_EQ(error_of([&] { next(it); }), qstr_str(other->name));
    }
}

}  // namespace
