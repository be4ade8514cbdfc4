// collections.deque: the ring's full behaviour at both ends, popping, indexing, iteration.
#include "seq_test_util.h"
#include "py/objdeque.h"

using namespace seqtest;

namespace {

class Deque : public SeqTest {};

// Init comes last here so that most calls can leave it out, but the constructor takes the iterable
// first, then maxlen, then flags.
ov_obj_t new_deque(ov_int_t maxlen, ov_int_t flags = 0, ov_obj_t init = ov_const_empty_tuple) {
    return make_new(&ov_type_deque, {init, I(maxlen), I(flags)});
}

// Builds a list from the deque and takes its repr, so one string comparison covers both the items
// and their order.
std::string contents(ov_obj_t d) {
    return repr(make_new(&ov_type_list, {d}));
}

TEST_F(Deque, FullRingDropsOrRaises) {
    ov_obj_t d = new_deque(2);
    for (ov_int_t v : {1, 2, 3}) {
        ov_obj_deque_append(d, I(v));
    }
    EXPECT_EQ(contents(d), "[2, 3]");  // the oldest was dropped
    ov_obj_deque_appendleft(d, I(0));
    EXPECT_EQ(contents(d), "[0, 2]");  // appending on the left drops the newest

    ov_obj_t strict = new_deque(2, OV_DEQUE_FLAG_RAISE_WHEN_FULL);
    ov_obj_deque_append(strict, I(1));
    ov_obj_deque_append(strict, I(2));
    EXPECT_EQ(error_of([&] { ov_obj_deque_append(strict, I(3)); }), "IndexError: full");
    EXPECT_EQ(error_of([&] { ov_obj_deque_appendleft(strict, I(0)); }), "IndexError: full");
    EXPECT_EQ(contents(strict), "[1, 2]");

    ov_obj_t none = new_deque(0);
    ov_obj_deque_append(none, I(1));
    // With maxlen 0 and no flag the append raises nothing and the item is discarded, so the length
    // stays 0.
    EXPECT_EQ(unop(OV_UNARY_OP_LEN, none), I(0));
    EXPECT_EQ(error_of([&] { new_deque(-1); }), "ValueError");
}

TEST_F(Deque, PopIndexAndIterate) {
    ov_obj_t d = new_deque(4, 0, list_of({I(1), I(2), I(3)}));
    ov_obj_deque_appendleft(d, I(0));  // wraps round the ring's start
    EXPECT_EQ(contents(d), "[0, 1, 2, 3]");
    EXPECT_EQ(subscr(d, I(0)), I(0));
    EXPECT_EQ(subscr(d, I(-1)), I(3));
    ov_obj_subscr(d, I(1), Q("x"));
    // Four items make 3 the last valid index, the one that -1 reached above, so 4 is the first
    // index refused.
    EXPECT_EQ(error_of([&] { subscr(d, I(4)); }), "IndexError: index out of range");
    EXPECT_EQ(ov_obj_deque_pop(d), I(3));
    EXPECT_EQ(ov_obj_deque_popleft(d), I(0));
    EXPECT_EQ(iterate(d), (std::vector<ov_obj_t>{Q("x"), I(2)}));
    ov_obj_deque_pop(d);
    ov_obj_deque_pop(d);
    EXPECT_EQ(unop(OV_UNARY_OP_BOOL, d), ov_const_false);
    EXPECT_EQ(error_of([&] { ov_obj_deque_pop(d); }), "IndexError: empty");
    EXPECT_EQ(error_of([&] { ov_obj_deque_popleft(d); }), "IndexError: empty");
    // The deque is empty by now, yet deletion gives TypeError and not IndexError: the operation is
    // refused before the index matters.
    EXPECT_EQ(error_of([&] { ov_obj_subscr(d, I(0), OV_NULL_OBJ); }),
              "TypeError: 'deque' object doesn't support item deletion");
}

}  // namespace
