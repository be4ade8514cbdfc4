// memoryview: windows onto other objects' buffers, write access, slicing, casting with its
// offset and length limits, slice assignment, hex and the buffer protocol.
#include "array_test_util.h"

using namespace arraytest;

namespace {

// Shared fixture for the memoryview tests, adding nothing to SeqTest. Each test builds a buffer
// owner, wraps it in one or more views, and checks results both through the view and in the
// owner's own memory, since a view aliases storage rather than copying it.
class MemoryView : public SeqTest {};

// Access follows the viewed object: the bytes object refuses item stores, slice stores and a
// write-mode buffer request, while the bytearray accepts them through a view, a slice of it and a
// view of that slice.
TEST_F(MemoryView, WritesReachTheViewedObjectOnlyWhenItAllowsThem) {
    ov_obj_t b = B("abc");
    ov_obj_t vb = view(b);
    EXPECT_EQ(ov_obj_small_int_value(subscr(vb, I(1))), 'b');
    EXPECT_EQ(error_of([&] { store(vb, I(0), I('z')); }),
              "TypeError: 'memoryview' object doesn't support item assignment");
    EXPECT_EQ(error_of([&] { store(vb, slice(I(0), I(1), ov_const_none), B("z")); }),
              "TypeError: 'memoryview' object doesn't support item assignment");
    ov_buffer_info_t info;
    EXPECT_FALSE(ov_get_buffer(vb, &info, OV_BUFFER_WRITE));
    EXPECT_EQ(bytes_of(b), "abc");

    ov_obj_t ba = BA("abc");
    ov_obj_t v = view(ba);
    store(v, I(0), I('z'));
    EXPECT_EQ(bytes_of(ba), "zbc");
    EXPECT_EQ(error_of([&] { store(v, I(0), I(256)); }), "OverflowError: integer out of range");
    // Slices are views sharing the buffer; a view of a view inherits window and access.
    ov_obj_t tail = subscr(v, slice(I(1), ov_const_none, ov_const_none));
    EXPECT_EQ(ov_obj_get_type(tail), &ov_type_memoryview);
    ov_obj_t again = view(tail);
    // Negative indexes count from the end of the window, not of the owner: -1 in a window of
    // length 2 is item 1, and the window starts at byte 1, so byte 2 of "zbc" changes.
    store(again, I(-1), I('!'));
    EXPECT_EQ(bytes_of(ba), "zb!");
    EXPECT_EQ(bytes_of(again), "b!");
    EXPECT_TRUE(ov_get_buffer(again, &info, OV_BUFFER_WRITE));
    // The buffer protocol must hand out the start of the window, one byte into the bytearray's
    // storage, not the start of the storage.
    EXPECT_EQ(info.buf, (uint8_t *)rec(ba)->items + 1);
    EXPECT_EQ(ov_obj_small_int_value(ov_obj_len(again)), 2);
    EXPECT_EQ(error_of([&] { subscr(again, I(2)); }), "IndexError: index out of range");
    std::vector<ov_obj_t> items = iterate(again);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(ov_obj_small_int_value(items[0]), 'b');
    EXPECT_EQ(ov_obj_small_int_value(items[1]), '!');

    EXPECT_EQ(error_of([&] { view(I(1)); }), "TypeError: object with buffer protocol required");
    // Only the exception type is pinned here: "TypeError" is nine characters, so the message text
    // may vary.
    EXPECT_EQ(error_of([&] { make_new(&ov_type_memoryview, {}); }).substr(0, 9), "TypeError");
    EXPECT_EQ(error_of([&] { make_new(&ov_type_memoryview, {ba, ba}); }).substr(0, 9), "TypeError");
    EXPECT_EQ(error_of([&] { ov_binary_op(OV_BINARY_OP_ADD, v, B("x")); }).substr(0, 9), "TypeError");
    EXPECT_EQ(error_of([&] { ov_binary_op(OV_BINARY_OP_MULTIPLY, v, I(2)); }).substr(0, 9), "TypeError");
    EXPECT_EQ(ov_binary_op(OV_BINARY_OP_EQUAL, view(BA("zb!")), ba), ov_const_true);
}

TEST_F(MemoryView, ViewsOfArraysAndSliceAssignment) {
    ov_obj_t a = array("h", {I(1), I(2), I(3), I(4)});
    ov_obj_t v = view(a);
    EXPECT_EQ(ov_obj_small_int_value(ov_obj_len(v)), 4);
    ov_obj_t mid = subscr(v, slice(I(1), I(3), ov_const_none));
    EXPECT_EQ(ov_obj_small_int_value(subscr(mid, I(0))), 2);
    // Signedness may differ between the two sides: 'H' items go into an 'h' window because the
    // item sizes match. The window covers elements 1 and 2, so 20 and 30 land there.
    store(mid, slice(ov_const_none, ov_const_none, ov_const_none), array("H", {I(20), I(30)}));
    EXPECT_EQ(repr(a), "array('h', [1, 20, 30, 4])");
    // A view cannot resize its owner, so two items do not fit a one-item window.
    EXPECT_EQ(error_of([&] { store(mid, slice(I(0), I(1), ov_const_none), array("h", {I(5), I(6)})); }),
              "ValueError: lhs and rhs should be compatible");
    // The item counts match here, but one-byte items cannot fill a two-byte slot, so the item size
    // is checked as well as the length.
    EXPECT_EQ(error_of([&] { store(mid, slice(I(0), I(1), ov_const_none), array("b", {I(5)})); }),
              "ValueError: lhs and rhs should be compatible");
    EXPECT_EQ(error_of([&] { subscr(v, slice(ov_const_none, ov_const_none, I(-1))); }),
              "NotImplementedError: only slices with step=1 (aka None) are supported");
    // Overlapping copy within one buffer.
    ov_obj_t ba = BA("abcdef");
    ov_obj_t bv = view(ba);
    // Source bytes 0 to 3 overlap destination bytes 1 to 4. A plain forward byte copy would reread
    // bytes it had just overwritten and give "aaaaaf", so the copy has to behave like memmove.
    store(bv, slice(I(1), I(5), ov_const_none), subscr(bv, slice(I(0), I(4), ov_const_none)));
    EXPECT_EQ(bytes_of(ba), "aabcdf");
    store(bv, slice(I(0), I(2), ov_const_none), B("XY"));
    EXPECT_EQ(bytes_of(ba), "XYbcdf");
    EXPECT_EQ(repr(call(subscr(bv, slice(I(4), ov_const_none, ov_const_none)), "hex")), "'6466'");
    EXPECT_EQ(repr(call(view(B("\x01\x02")), "hex", {S(":")})), "'01:02'");
}

TEST_F(MemoryView, CastReinterpretsTheWindow) {
    // The explicit length is needed because the data contains zero bytes.
    ov_obj_t ba = BA("\x01\x00\x00\x00\x02\x00\x00\x00", 8);
    ov_obj_t v = view(ba);
    ov_obj_t as_i = call(v, "cast", {Q("I")});
    EXPECT_EQ(ov_obj_small_int_value(ov_obj_len(as_i)), 2);
    EXPECT_EQ(ov_obj_small_int_value(subscr(as_i, I(1))), 2);
    store(as_i, I(0), I(0x01020304));  // writability is kept
    EXPECT_EQ(bytes_of(ba), std::string("\x04\x03\x02\x01\x02\x00\x00\x00", 8));
    // The offset is rescaled: the second half of the bytes is the second 'I'.
    ov_obj_t upper = call(subscr(v, slice(I(4), ov_const_none, ov_const_none)), "cast", {Q("I")});
    EXPECT_EQ(ov_obj_small_int_value(subscr(upper, I(0))), 2);
    // Casting back scales the other way: offset 1 and length 1 in 'I' items become offset 4 and
    // length 4 in bytes, so the store below reaches byte 4 of the bytearray.
    ov_obj_t back = call(upper, "cast", {Q("B")});
    EXPECT_EQ(bytes_of(back), std::string("\x02\x00\x00\x00", 4));
    store(back, I(0), I(9));
    EXPECT_EQ((uint8_t)bytes_of(ba)[4], 9);
    ov_obj_t ro = call(view(B("abcd")), "cast", {Q("h")});
    EXPECT_EQ(error_of([&] { store(ro, I(0), I(1)); }),
              "TypeError: 'memoryview' object doesn't support item assignment");

    // Lengths that do not divide, and windows not starting on an element boundary of the
    // new size, are refused rather than truncated.
    const std::string not_multiple = "TypeError: memoryview: length is not a multiple of itemsize";
    EXPECT_EQ(error_of([&] { call(view(BA("abcdef")), "cast", {Q("I")}); }), not_multiple);
    ov_obj_t skew = subscr(view(BA("abcdefghi")), slice(I(1), ov_const_none, ov_const_none));  // 8 bytes at offset 1
    // The length of 8 divides by 4, but the offset of 1 does not; both cases raise the same
    // message.
    EXPECT_EQ(error_of([&] { call(skew, "cast", {Q("I")}); }), not_multiple);
    EXPECT_EQ(error_of([&] { call(v, "cast", {Q("x")}); }), "ValueError: bad typecode");
}

// View offsets are counted in elements of the view's typecode and held in `free`, with 0xffffff as
// the largest accepted value. The declared lengths far exceed the 16-byte region, so no element of
// these large views may be read or written.
TEST_F(MemoryView, OffsetsBeyondTheFieldRaise) {
    // A large window over memory that is never touched: only offsets are computed.
    static uint8_t region[16];
    ov_obj_t big = ov_obj_new_memoryview('B', 0x2000000, region);
    ov_obj_t ok = subscr(big, slice(I(0xffffff), ov_const_none, ov_const_none));
    EXPECT_EQ(rec(ok)->free, 0xffffffu);
    EXPECT_EQ(error_of([&] { subscr(big, slice(I(0x1000000), ov_const_none, ov_const_none)); }),
              "OverflowError: memoryview offset too large");
    // The limit applies to the accumulated offset: a start of 1 is small, but added to 0xffffff it
    // gives 0x1000000.
    EXPECT_EQ(error_of([&] { subscr(ok, slice(I(1), ov_const_none, ov_const_none)); }),
              "OverflowError: memoryview offset too large");
    // Casting to a smaller element multiplies the offset: 0x400000 words = 0x1000000 bytes.
    ov_obj_t words = ov_obj_new_memoryview('I', 0x800000, region);
    ov_obj_t far = subscr(words, slice(I(0x400000), ov_const_none, ov_const_none));
    EXPECT_EQ(error_of([&] { call(far, "cast", {Q("B")}); }), "OverflowError: memoryview offset too large");
    // One word lower is the last offset that survives the cast: 0x3fffff * 4 = 0xfffffc.
    ov_obj_t near = subscr(words, slice(I(0x3fffff), ov_const_none, ov_const_none));
    ov_obj_t near_b = call(near, "cast", {Q("B")});
    EXPECT_EQ(rec(near_b)->free, 0xfffffcu);
    // The remaining 0x400001 words become 0x1000004 bytes, so the length may exceed the limit that
    // binds the offset.
    EXPECT_EQ(rec(near_b)->len, (0x800000u - 0x3fffffu) * 4);
    // A view with the flag set is writable; without it read-only.
    ov_buffer_info_t info;
    EXPECT_FALSE(ov_get_buffer(big, &info, OV_BUFFER_WRITE));
    ov_obj_t rw = ov_obj_new_memoryview('B' | OV_OBJ_ARRAY_TYPECODE_FLAG, 16, region);
    store(rw, I(3), I(77));
    EXPECT_EQ(region[3], 77);
    ASSERT_TRUE(ov_get_buffer(rw, &info, OV_BUFFER_RW));
    // The write flag is stripped from the reported typecode, so buffer consumers see a plain 'B'.
    EXPECT_EQ(info.typecode, 'B');
    EXPECT_EQ(info.len, 16u);
}

}  // namespace
