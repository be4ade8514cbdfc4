// Iterator types: the __getitem__ iterator (ends on exactly IndexError or StopIteration) and
// enumerate, filter, map, zip and reversed.
#include "seq_test_util.h"

using namespace seqtest;

namespace {

// Exercises iterators in two ways: drain calls the iternext slot directly until it returns
// OV_NULL_OBJ, and items_of lets the list constructor consume the iterator and compares the
// printed result. Two small hand-built types supply the inputs, one with just a subscript slot and
// one with just a call slot, so the behaviour under test does not lean on a built-in container or
// function.
class SeqIter : public SeqTest {};

// A subscriptable record: item i is 10 * i below `len`, then it raises `stop_type`.
struct probe_t {
    // The base must stay the first member, because an object pointer is cast straight to probe_t
    // and its type is read through it.
    ov_obj_base_t base;
    ov_int_t len;
    const ov_obj_type_t *stop_type;
};

ov_obj_t probe_subscr(ov_obj_t self, ov_obj_t index, ov_obj_t) {
    probe_t *p = (probe_t *)OV_OBJ_TO_PTR(self);
    ov_int_t i = ov_obj_small_int_value(index);
    if (i >= p->len) {
        // The type itself is raised, without a message, which is why error_of later returns the
        // bare type name.
        ov_raise_o(OV_ROM_PTR(p->stop_type));
    }
    return I(10 * i);
}

// Slot indexes count from 1, so index 1 names the first and here sole entry of slots.
const ov_obj_type_t probe_type = {.base = {&ov_type_type}, .flags = 0, .name = OV_QSTR_object,
    .slot_index_subscr = 1, .slots = {{.subscr = probe_subscr}}};

// Suitable for finite iterators only, since nothing but OV_NULL_OBJ ends the loop; an error raised
// by iternext passes through to the caller.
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
        // The probe and the iterator buffer are locals of this loop pass, so the iterator must be
        // used up before the pass ends.
        probe_t p = {{&probe_type}, 3, stop};
        ov_obj_iter_buf_t buf;
        EXPECT_EQ(drain(ov_obj_new_getitem_iter(&p, &buf)), (std::vector<ov_obj_t>{I(0), I(10), I(20)}));
    }
    // KeyError is a LookupError like IndexError, but not IndexError itself: it propagates.
    for (const ov_obj_type_t *other : {&ov_type_KeyError, &ov_type_ValueError}) {
        // With a length of 1, the first step succeeds and the second one raises, so the error
        // comes from a running iterator.
        probe_t p = {{&probe_type}, 1, other};
        ov_obj_iter_buf_t buf;
        ov_obj_t it = ov_obj_new_getitem_iter(&p, &buf);
        ov_iternext_fun_t next = OV_OBJ_TYPE_GET_SLOT_AS(ov_obj_get_type(it), iter, iternext);
        EXPECT_EQ(next(it), I(0));
        EXPECT_EQ(error_of([&] { next(it); }), qstr_str(other->name));
    }
}

// A callable adding its small-int arguments.
ov_obj_t add_call(ov_obj_t, size_t n_args, size_t, const ov_obj_t *args) {
    ov_int_t sum = 0;
    for (size_t i = 0; i < n_args; i++) {
        sum += ov_obj_small_int_value(args[i]);
    }
    return I(sum);
}
const ov_obj_type_t add_type = {.base = {&ov_type_type}, .flags = 0, .name = OV_QSTR_function,
    .slot_index_call = 1, .slots = {{.call = add_call}}};
const ov_obj_base_t add_obj = {&add_type};

std::string items_of(ov_obj_t it) {
    return repr(make_new(&ov_type_list, {it}));
}

TEST_F(SeqIter, BuiltinIteratorTypes) {
    ov_obj_t add = OV_ROM_PTR(&add_obj);
    ov_obj_t abc = S("abc");
    EXPECT_EQ(items_of(make_new(&ov_type_enumerate, {abc})), "[(0, 'a'), (1, 'b'), (2, 'c')]");
    EXPECT_EQ(items_of(make_new(&ov_type_enumerate, {abc, I(5)})), "[(5, 'a'), (6, 'b'), (7, 'c')]");
    ov_obj_t mixed = list_of({I(0), I(1), S(""), S("x"), ov_const_none, I(-2)});
    // With None as the function, the item's own truth decides: 0, the empty string and None are
    // dropped.
    EXPECT_EQ(items_of(make_new(&ov_type_filter, {ov_const_none, mixed})), "[1, 'x', -2]");
    ov_obj_t nums = list_of({I(-1), I(0), I(1), I(2)});
    // add(x) == x: the function's answer decides.
    EXPECT_EQ(items_of(make_new(&ov_type_filter, {add, nums})), "[-1, 1, 2]");
    ov_obj_t r = make_new(&ov_type_range, {I(10), I(100), I(10)});
    // The range supplies 10, 20, 30, 40 and the map stops with nums, the shorter input, giving -1
    // + 10 = 9 up to 2 + 40 = 42.
    EXPECT_EQ(items_of(make_new(&ov_type_map, {add, nums, r})), "[9, 20, 31, 42]");
    // The empty list ends the map before add, which accepts small ints only, is handed a string.
    EXPECT_EQ(items_of(make_new(&ov_type_map, {add, abc, list_of({})})), "[]");
    EXPECT_EQ(error_of([&] { make_new(&ov_type_map, {add}); }), "TypeError: wrong number of arguments");
    EXPECT_EQ(items_of(make_new(&ov_type_zip, {abc, nums})), "[('a', -1), ('b', 0), ('c', 1)]");
    EXPECT_EQ(items_of(make_new(&ov_type_zip, {})), "[]");
    EXPECT_EQ(items_of(make_new(&ov_type_reversed, {nums})), "[2, 1, 0, -1]");
    // Reversal goes by character, so the two bytes of the accented letter stay in order.
    EXPECT_EQ(items_of(make_new(&ov_type_reversed, {S("a\xc3\xa9")})), "['\xc3\xa9', 'a']");
    EXPECT_EQ(error_of([&] { make_new(&ov_type_reversed, {I(1)}); }),
              "TypeError: object of type 'int' has no len()");
    EXPECT_EQ(error_of([&] { items_of(make_new(&ov_type_filter, {I(3), nums})); }),
              "TypeError: 'int' object isn't callable");
}

}  // namespace
