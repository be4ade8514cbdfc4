// range and slice objects: lengths (also near 2^31), indexing, slicing, iteration, printing
// and the zero-step errors.
#include "seq_test_util.h"

using namespace seqtest;

namespace {

// Builds range and slice objects through their type constructors and checks them through the
// generic operator, subscript and print entry points. R makes a three-argument range. The
// small-int limits appear as start, stop and step, because there the length or the next element no
// longer fits a small int. Expected failures go through error_of, which yields the error as text.
class Range : public SeqTest {};

ov_obj_t R(ov_int_t a, ov_int_t b, ov_int_t c) { return make_new(&ov_type_range, {I(a), I(b), I(c)}); }

TEST_F(Range, LengthsWithoutOverflow) {
    const ov_int_t MIN = OV_SMALL_INT_MIN, MAX = OV_SMALL_INT_MAX;
    struct Case {
        ov_int_t start, stop, step;
        int64_t len;
    };
    // The length is the distance divided by the step, rounded up. MAX - MIN is 2147483647, so a
    // step of -7 gives 306783379 and a step of MAX gives 3 (MIN, -1, MAX - 1).
    const Case cases[] = {
        {0, 10, 3, 4},         {10, 0, -3, 4},         {0, 10, -1, 0},      {5, 5, 1, 0},
        {MIN, MAX, 1, 2147483647}, {MAX, MIN, -1, 2147483647}, {MIN, MAX, MAX, 3},
        {MAX, MIN, -7, 306783379}, {MIN, MAX, 2, 1073741824},  {MAX, MIN, MIN, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.start << " " << c.stop << " " << c.step);
        ov_obj_t r = R(c.start, c.stop, c.step);
        EXPECT_EQ(ov_range_len((ov_obj_range_t *)OV_OBJ_TO_PTR(r)), c.len);
        // Truth must hold even for ranges whose len() raises, so it cannot depend on the length
        // fitting a small int.
        EXPECT_EQ(unop(OV_UNARY_OP_BOOL, r), ov_obj_new_bool(c.len > 0));
        // MAX is 1073741823, so the MIN to MAX range with step 2, at 1073741824 elements, misses
        // by just one.
        if (c.len <= MAX) {
            EXPECT_EQ(unop(OV_UNARY_OP_LEN, r), I((ov_int_t)c.len));
        } else {
            // Too long for a machine index: an error, not a wrapped value.
            EXPECT_EQ(error_of([&] { unop(OV_UNARY_OP_LEN, r); }), "OverflowError: small int overflow");
        }
    }
    EXPECT_EQ(error_of([&] { R(0, 1, 0); }), "ValueError: range step cannot be zero");
}

TEST_F(Range, IndexingSlicingIterationAndPrinting) {
    ov_obj_t r = R(0, 10, 3);
    EXPECT_EQ(subscr(r, I(-1)), I(9));
    EXPECT_EQ(subscr(r, I(0)), I(0));
    EXPECT_EQ(error_of([&] { subscr(r, I(4)); }), "IndexError: range index out of range");
    // The elements are 0, 3, 6, 9. Reversed, the range starts at 9 and its stop lies one step past
    // 0, at -3.
    EXPECT_EQ(repr(subscr(r, slice(ov_const_none, ov_const_none, I(-1)))), "range(9, -3, -3)");
    // The stop is recomputed from the length as 0 + 4 * 3 = 12, so the original 10 does not
    // survive slicing.
    EXPECT_EQ(repr(subscr(r, slice(I(1), ov_const_none, ov_const_none))), "range(3, 12, 3)");
    EXPECT_EQ(repr(make_new(&ov_type_range, {I(5)})), "range(0, 5)");
    EXPECT_EQ(repr(R(10, 0, -3)), "range(10, 0, -3)");
    EXPECT_EQ(iterate(R(10, 0, -3)), (std::vector<ov_obj_t>{I(10), I(7), I(4), I(1)}));
    EXPECT_EQ(iterate(R(0, -1, 1)), std::vector<ov_obj_t>{});
    // Steps that carry past the bound end the iteration instead of wrapping around.
    const ov_int_t MAX = OV_SMALL_INT_MAX, MIN = OV_SMALL_INT_MIN;
    // The second element is 536870913, and adding the step again gives 1073741826, above MAX.
    EXPECT_EQ(iterate(R(0, MAX, (1 << 29) + 1)), (std::vector<ov_obj_t>{I(0), I((1 << 29) + 1)}));
    EXPECT_EQ(iterate(R(MAX, MIN, MIN)), (std::vector<ov_obj_t>{I(MAX), I(-1)}));
    struct In {
        ov_int_t start, stop, step, v;
        bool expect;
    };
    // A member must lie on the step grid and inside the bounds: -3 is a multiple of 3 but comes
    // before the start, and 10 equals the excluded stop.
    const In contains[] = {
        {0, 10, 3, 9, true}, {0, 10, 3, 10, false}, {0, 10, 3, 4, false}, {0, 10, 3, -3, false},
        {10, 0, -3, 1, true}, {10, 0, -3, 0, false}, {10, 0, -3, 10, true}, {10, 0, -3, 11, false},
    };
    for (const In &c : contains) {
        SCOPED_TRACE(testing::Message() << c.v);
        EXPECT_EQ(binop(OV_BINARY_OP_CONTAINS, R(c.start, c.stop, c.step), I(c.v)), ov_obj_new_bool(c.expect));
    }
    EXPECT_TRUE(ov_obj_equal(R(0, 3, 1), make_new(&ov_type_range, {I(3)})));
    EXPECT_TRUE(ov_obj_equal(R(0, 0, 1), R(5, 1, 2)));  // both empty
    EXPECT_FALSE(ov_obj_equal(R(0, 3, 1), R(0, 4, 1)));
}

TEST_F(Range, SliceObjects) {
    ov_obj_t s = make_new(&ov_type_slice, {I(1), ov_const_none, I(-2)});
    EXPECT_EQ(repr(s), "slice(1, None, -2)");
    EXPECT_EQ(repr(make_new(&ov_type_slice, {I(4)})), "slice(None, 4, None)");
    ov_obj_t dest[2] = {OV_NULL_OBJ, OV_NULL_OBJ};
    OV_OBJ_TYPE_GET_SLOT(&ov_type_slice, attr)(s, OV_QSTR_step, dest);
    EXPECT_EQ(dest[0], I(-2));
    // With a negative step, a missing stop becomes -1, the position just before index 0.
    EXPECT_EQ(repr(ov_obj_slice_indices_tuple(s, I(5))), "(1, -1, -2)");
    EXPECT_EQ(error_of([&] { make_new(&ov_type_slice, {}); }), "TypeError: wrong number of arguments");
    EXPECT_EQ(error_of([&] { ov_obj_slice_indices_tuple(make_new(&ov_type_slice, {I(0), I(1), I(0)}), I(3)); }),
              "ValueError: slice step cannot be zero");
}

}  // namespace
