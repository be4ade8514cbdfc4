// Element codes, array and bytearray: value ranges per code, half-float and struct packing,
// construction, growth, indexing and slice assignment, operators, printing and the bytes
// methods of bytearray.
#include "array_test_util.h"

#include <cmath>

using namespace arraytest;

namespace {

// Exercises typed element storage from single values up to whole containers. The first tests write
// and read raw buffers directly; the later ones build arrays and bytearrays through their type
// slots and compare printed text, lengths or bytes. Calls that should fail run inside error_of,
// which turns the raised exception into text and yields "none" on return. The last tests keep
// views or iterators alive while the storage changes beneath them. Each test starts on a new heap
// set up by the base fixture, so objects must not be carried from one test to another.
class Array : public SeqTest {};

// ---- element codes --------------------------------------------------------------------------

TEST_F(Array, EveryElementCodeStoresItsRangeAndRefusesValuesOutsideIt) {
    // The extremes are long long, which cannot hold the top of 'Q'; its hi of 0 makes the loop
    // skip the high-end round trip.
    struct Case {
        char code;
        size_t size;
        long long lo, hi;  // representable extremes (hi 0: checked separately)
    };
    // 'l' and 'L' are four bytes wide here, the same as 'i' and 'I', whatever the host's own long
    // is.
    const Case cases[] = {
        {'b', 1, -128, 127},
        {'B', 1, 0, 255},
        {'h', 2, -32768, 32767},
        {'H', 2, 0, 65535},
        {'i', 4, INT32_MIN, INT32_MAX},
        {'I', 4, 0, UINT32_MAX},
        {'l', 4, INT32_MIN, INT32_MAX},
        {'L', 4, 0, UINT32_MAX},
        {'q', 8, INT64_MIN, INT64_MAX},
        {'Q', 8, 0, 0},  // high end checked with a big int below
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(1, c.code));
        size_t align;
        // Native '@' layout reports an alignment equal to the element size, while '<' packs
        // tightly and reports 1.
        EXPECT_EQ(ov_binary_get_size('@', c.code, &align), c.size);
        EXPECT_EQ(align, c.size);
        EXPECT_EQ(ov_binary_get_size('<', c.code, &align), c.size);
        EXPECT_EQ(align, 1u);
        // Eight bytes hold the widest element, and the loop stores at index 0 throughout.
        uint8_t buf[8];
        ov_obj_t lo = ov_obj_new_int_from_ll(c.lo);
        ov_binary_set_val_array(c.code, buf, 0, lo);
        EXPECT_TRUE(ov_obj_equal(ov_binary_get_val_array(c.code, buf, 0), lo));
        if (c.hi != 0) {
            ov_obj_t hi = c.code == 'I' || c.code == 'L' ? ov_obj_new_int_from_ull((unsigned long long)c.hi)
                                                         : ov_obj_new_int_from_ll(c.hi);
            ov_binary_set_val_array(c.code, buf, 0, hi);
            EXPECT_TRUE(ov_obj_equal(ov_binary_get_val_array(c.code, buf, 0), hi));
        }
        // One below the low end, as a small int where it is one and as a big int otherwise.
        ov_obj_t below = c.lo == INT64_MIN ? ov_binary_op(OV_BINARY_OP_SUBTRACT, lo, I(1))
                                           : ov_obj_new_int_from_ll(c.lo - 1);
        // For 'b' the refused value is -129 and for 'B' it is -1. For 'q' it comes from object
        // arithmetic, because subtracting 1 from INT64_MIN in C++ would overflow.
        EXPECT_EQ(error_of([&] { ov_binary_set_val_array(c.code, buf, 0, below); }),
                  "OverflowError: integer out of range");
        if (c.size < 8) {
            // Lower-case codes are signed, so the first value too high is 2^(8*size-1), 128 for
            // 'b'; upper-case codes are unsigned and give 2^(8*size), 256 for 'B'. Eight-byte
            // codes are left out because the shift would reach the sign bit or the full width of
            // long long.
            ov_obj_t above = ov_obj_new_int_from_ll((long long)(c.code >= 'a' ? (1ll << (8 * c.size - 1)) : (1ll << (8 * c.size))));
            EXPECT_EQ(error_of([&] { ov_binary_set_val_array(c.code, buf, 0, above); }),
                      "OverflowError: integer out of range");
        }
    }
    uint8_t buf[8];
    // This holds 2^64 - 1, the largest 'Q' value. Adding one gives the first value 'Q' refuses,
    // and the object itself is already too large for 'q', which ends at 2^63 - 1.
    ov_obj_t two64 = ov_obj_new_int_from_ull(~0ull);
    ov_binary_set_val_array('Q', buf, 0, two64);
    EXPECT_TRUE(ov_obj_equal(ov_binary_get_val_array('Q', buf, 0), two64));
    ov_obj_t past = ov_binary_op(OV_BINARY_OP_ADD, two64, I(1));
    EXPECT_EQ(error_of([&] { ov_binary_set_val_array('Q', buf, 0, past); }), "OverflowError: integer out of range");
    EXPECT_EQ(error_of([&] { ov_binary_set_val_array('q', buf, 0, two64); }), "OverflowError: integer out of range");
    // Neighbouring bytes are untouched by a one-byte store, and floats are not ints.
    memset(buf, 0xaa, sizeof(buf));
    ov_binary_set_val_array('B', buf, 1, I(7));
    EXPECT_EQ(buf[0], 0xaa);
    EXPECT_EQ(buf[1], 7);
    EXPECT_EQ(buf[2], 0xaa);
    EXPECT_EQ(error_of([&] { ov_binary_set_val_array('i', buf, 0, ov_obj_new_float(1.5f)); }),
              "TypeError: can't convert float to int");
}

// 1.5 and 3.0 have exact binary forms, so the comparisons need no tolerance.
TEST_F(Array, FloatCodesAndUnknownCodes) {
    uint8_t buf[8];
    ov_binary_set_val_array('f', buf, 0, ov_obj_new_float(1.5f));
    EXPECT_EQ(ov_obj_float_value(ov_binary_get_val_array('f', buf, 0)), 1.5f);
    ov_binary_set_val_array('d', buf, 0, I(3));  // any float-convertible value
    double d;
    // Copying the raw bytes into a C++ double checks the stored format itself; reading back
    // through the getter alone could hide an error made in both directions.
    memcpy(&d, buf, 8);
    EXPECT_EQ(d, 3.0);
    EXPECT_EQ(ov_obj_float_value(ov_binary_get_val_array('d', buf, 0)), 3.0f);
    // Two separate refusals are tested: an unsupported layout prefix with the valid code 'b', then
    // unsupported codes with the valid prefix '@'.
    for (char st : {'!', '=', 'x'}) {
        EXPECT_EQ(error_of([&] { ov_binary_get_size(st, 'b', nullptr); }), "ValueError: bad typecode");
    }
    for (char code : {'z', 'P', 's', '?'}) {
        EXPECT_EQ(error_of([&] { ov_binary_get_size('@', code, nullptr); }), "ValueError: bad typecode");
    }
}

// A half has one sign bit, five exponent bits and ten mantissa bits, so 0x7c00 masks the exponent
// and 0x3ff the mantissa.
TEST_F(Array, HalfPrecisionConversion) {
    struct Case {
        float f;
        uint16_t half;
    };
    // The ties fix the rounding rule. 2^-25 lies midway between 0 and the smallest subnormal, and
    // 1 + 2^-11 midway between 0x3c00 and 0x3c01; both must go up, whereas round-half-to-even
    // would give 0x0000 and 0x3c00. 65520 is likewise midway between 65504 and 65536, and the
    // carry takes it to infinity.
    const Case to_half[] = {
        {1.0f, 0x3c00},
        {-2.0f, 0xc000},
        {0.0f, 0x0000},
        {-0.0f, 0x8000},
        {65504.0f, 0x7bff},                     // largest finite half
        {65520.0f, 0x7c00},                     // rounds up past it: infinity
        {1e10f, 0x7c00},
        {INFINITY, 0x7c00},
        {-INFINITY, 0xfc00},
        {std::ldexp(1.0f, -14), 0x0400},        // smallest normal
        {std::ldexp(1.0f, -24), 0x0001},        // smallest subnormal
        {std::ldexp(1.0f, -25), 0x0001},        // half of it rounds up
        {std::ldexp(1.0f, -26), 0x0000},
        {std::ldexp(1023.0f, -24), 0x03ff},     // largest subnormal
        {1.0f + std::ldexp(1.0f, -11), 0x3c01}, // round half up in the mantissa
        {2.0f - std::ldexp(1.0f, -11), 0x4000}, // mantissa carry into the exponent
    };
    for (const Case &c : to_half) {
        SCOPED_TRACE(c.f);
        EXPECT_EQ(ov_binary_float_to_half(c.f), c.half);
    }
    // Only the shape of a NaN is fixed: all exponent bits set and a nonzero mantissa. With a zero
    // mantissa the same exponent would mean infinity.
    uint16_t nan = ov_binary_float_to_half(NAN);
    EXPECT_EQ(nan & 0x7c00, 0x7c00);
    EXPECT_NE(nan & 0x3ff, 0);
    EXPECT_EQ(ov_binary_half_to_float(0x0001), std::ldexp(1.0f, -24));
    EXPECT_EQ(ov_binary_half_to_float(0x03ff), std::ldexp(1023.0f, -24));
    EXPECT_EQ(ov_binary_half_to_float(0xc000), -2.0f);
    EXPECT_EQ(ov_binary_half_to_float(0x7c00), INFINITY);
    EXPECT_TRUE(std::isnan(ov_binary_half_to_float(0x7e00)));
    // Negative zero compares equal to positive zero, so the sign bit has to be tested directly.
    EXPECT_EQ(std::signbit(ov_binary_half_to_float(0x8000)), true);
}

// Packing works through a cursor that each call advances past the element it wrote, with the
// buffer start passed separately as the origin for alignment.
TEST_F(Array, PackingAlignsAndOrdersBytes) {
    uint8_t buf[32];
    // 1.0 as 'e', little-endian: 0x00 0x3C.
    memset(buf, 0xff, sizeof(buf));
    uint8_t *p = buf;
    ov_binary_set_val('<', 'e', ov_obj_new_float(1.0f), buf, &p);
    EXPECT_EQ(p, buf + 2);
    EXPECT_EQ(buf[0], 0x00);
    EXPECT_EQ(buf[1], 0x3c);
    // '@' aligns each element to its size relative to the buffer start; '<' and '>' do not.
    struct Case {
        // int_at is the offset where the integer must land after the single byte before it.
        char st;
        size_t int_at;
        uint8_t first_int_byte;
    };
    // After one byte the cursor is at 1. '@' moves it up to 4 and ends at 8, while '<' and '>'
    // write at 1 and end at 5. The first integer byte is 0x04 when the low byte leads and 0x01
    // when the high byte does, so '@' is expected to be little-endian.
    for (Case c : {Case{'@', 4, 0x04}, Case{'<', 1, 0x04}, Case{'>', 1, 0x01}}) {
        SCOPED_TRACE(c.st);
        // Refilling removes the integer left by the previous row, which could otherwise satisfy
        // the byte check.
        memset(buf, 0xff, sizeof(buf));
        p = buf;
        ov_binary_set_val(c.st, 'b', I(-1), buf, &p);
        ov_binary_set_val(c.st, 'i', I(0x01020304), buf, &p);
        EXPECT_EQ(p, buf + c.int_at + 4);
        EXPECT_EQ(buf[c.int_at], c.first_int_byte);
        // Reading starts from the same base and takes the elements in the same order, so it skips
        // the same padding and must end at the same offset.
        const uint8_t *q = buf;
        EXPECT_EQ(ov_obj_small_int_value(ov_binary_get_val(c.st, 'b', buf, &q)), -1);
        EXPECT_EQ(ov_obj_small_int_value(ov_binary_get_val(c.st, 'i', buf, &q)), 0x01020304);
        EXPECT_EQ(q, buf + c.int_at + 4);
    }
    // Doubles in both orders; half floats and negative 64-bit values read back.
    p = buf;
    // 1.5 as a double is 0x3FF8000000000000, so big-endian order puts 0x3f and 0xf8 first. The
    // three elements take 8 + 8 + 2 = 18 bytes of the buffer.
    ov_binary_set_val('>', 'd', ov_obj_new_float(1.5f), buf, &p);
    EXPECT_EQ(buf[0], 0x3f);
    EXPECT_EQ(buf[1], 0xf8);
    ov_binary_set_val('<', 'q', I(-2), buf, &p);
    ov_binary_set_val('>', 'e', ov_obj_new_float(-2.0f), buf, &p);
    const uint8_t *q = buf;
    // The buffer records neither codes nor byte orders, so each read must repeat the prefix and
    // code of the matching write.
    EXPECT_EQ(ov_obj_float_value(ov_binary_get_val('>', 'd', buf, &q)), 1.5f);
    EXPECT_EQ(ov_obj_small_int_value(ov_binary_get_val('<', 'q', buf, &q)), -2);
    EXPECT_EQ(ov_obj_float_value(ov_binary_get_val('>', 'e', buf, &q)), -2.0f);
    // Packing refuses out-of-range values like arrays do.
    p = buf;
    EXPECT_EQ(error_of([&] { ov_binary_set_val('<', 'B', I(256), buf, &p); }), "OverflowError: integer out of range");
    // The second argument selects sign extension and the third big-endian order. ff ff fe read as
    // signed is -2, and 01 02 03 read with the low byte first is 0x030201.
    EXPECT_EQ(ov_binary_get_int(3, true, true, (const uint8_t *)"\xff\xff\xfe"), -2);
    EXPECT_EQ(ov_binary_get_int(3, false, false, (const uint8_t *)"\x01\x02\x03"), 0x030201);
    uint8_t out[10];
    // The value occupies the last two output bytes, ff fe, and the eight bytes before them take
    // its sign.
    ov_binary_set_int(10, out, 2, 0xfffe, true);  // a 2-byte -2 sign-filled to 10 bytes
    EXPECT_EQ(std::string((char *)out, 10), std::string("\xff\xff\xff\xff\xff\xff\xff\xff\xff\xfe", 10));
}

// ---- construction and printing --------------------------------------------------------------

TEST_F(Array, ConstructionAndPrinting) {
    // The printed form shows both the type code and the items, so one comparison covers the
    // parsing of the code and the conversion of the values. An empty array prints without a list.
    EXPECT_EQ(repr(array("h", {I(1), I(-2), I(3)})), "array('h', [1, -2, 3])");
    EXPECT_EQ(repr(make_new(&ov_type_array, {Q("f")})), "array('f')");
    EXPECT_EQ(repr(array("f", {ov_obj_new_float(0.5f)})), "array('f', [0.5])");
    EXPECT_EQ(repr(make_new(&ov_type_array, {Q("H"), BN("\x01\x00\x02\x00", 4)})), "array('H', [1, 2])");
    EXPECT_EQ(repr(make_new(&ov_type_array, {Q("B"), BA("\x05")})), "array('B', [5])");
    // An iterable without a known length is appended element by element.
    ov_obj_iter_buf_t ib;
    // Passing an iterator rather than the list hides the length from the constructor.
    ov_obj_t it = ov_getiter(list_of({I(4), I(5)}), &ib);
    EXPECT_EQ(repr(make_new(&ov_type_array, {Q("i"), it})), "array('i', [4, 5])");
    // Three bytes cannot be divided into two-byte elements, so the constructor refuses them
    // instead of dropping the odd byte.
    EXPECT_EQ(error_of([&] { make_new(&ov_type_array, {Q("h"), B("abc")}); }),
              "ValueError: bytes length not a multiple of item size");
    // 'e' is accepted by the packing functions but not as an array type code, so the constructor's
    // set of codes is narrower.
    for (const char *code : {"x", "e", "", "z", "\x01"}) {
        EXPECT_EQ(error_of([&] { make_new(&ov_type_array, {Q(code)}); }), "ValueError: bad typecode");
    }
    // The first item fits and the second does not, so the error comes from storing an item, not
    // from the type code.
    EXPECT_EQ(error_of([&] { array("b", {I(1), I(128)}); }), "OverflowError: integer out of range");
    // Nine characters cover the word TypeError, which leaves the message wording open.
    EXPECT_EQ(error_of([&] { make_new(&ov_type_array, {}); }).substr(0, 9), "TypeError");

    struct Case {
        std::vector<ov_obj_t> args;
        std::string out;
    };
    // In the last row 0x4241 is stored low byte first as 0x41 0x42, which reads as "AB"; the
    // bytearray takes the array's memory, not its item values.
    const Case cases[] = {
        {{}, "bytearray(b'')"},
        {{I(3)}, "bytearray(b'\\x00\\x00\\x00')"},
        {{S("abc"), Q("utf-8")}, "bytearray(b'abc')"},
        {{list_of({I(104), I(105)})}, "bytearray(b'hi')"},
        {{B("a'\"\n")}, "bytearray(b'a\\'\"\\n')"},
        {{view(B("xy"))}, "bytearray(b'xy')"},
        {{array("h", {I(0x4241)})}, "bytearray(b'AB')"},  // any readable buffer: raw bytes
    };
    // The slot is called directly because these arguments sit in a vector, while the make_new
    // helper takes an initializer list. Both print kinds must give the same text.
    for (const Case &c : cases) {
        ov_obj_t ba = OV_OBJ_TYPE_GET_SLOT(&ov_type_bytearray, make_new)(&ov_type_bytearray, c.args.size(), 0,
                                                                           c.args.data());
        EXPECT_EQ(repr(ba), c.out);
        EXPECT_EQ(print_str(ba), c.out);
    }
    // An encoding is accepted with text alone: an integer with one is refused, and so is text
    // without one.
    EXPECT_EQ(error_of([&] { make_new(&ov_type_bytearray, {I(3), Q("utf-8")}); }),
              "TypeError: wrong number of arguments");
    EXPECT_EQ(error_of([&] { make_new(&ov_type_bytearray, {S("abc")}); }),
              "TypeError: string argument without an encoding");
    EXPECT_EQ(error_of([&] { make_new(&ov_type_bytearray, {list_of({I(256)})}); }),
              "OverflowError: integer out of range");
    // The bare type name means that the exception carries no argument, since error_of adds a colon
    // and message when there is one.
    EXPECT_EQ(error_of([&] { make_new(&ov_type_bytearray, {I(-1)}); }), "ValueError");
    EXPECT_EQ(error_of([&] { make_new(&ov_type_bytearray, {I(1), I(2), I(3), I(4)}); }).substr(0, 9), "TypeError");
}

// ---- growth ---------------------------------------------------------------------------------------

TEST_F(Array, AppendReservesEightAndExtendTakesBuffersOrIterables) {
    // An array built from a list has no spare slots, so the first append has to grow it: eight
    // slots are reserved, one is used and seven stay free.
    ov_obj_t a = array("h", {I(1)});
    EXPECT_EQ(rec(a)->free, 0u);
    call(a, "append", {I(2)});
    EXPECT_EQ(rec(a)->len, 2u);
    EXPECT_EQ(rec(a)->free, 7u);
    // Seven more appends, 3 to 9, use up exactly the spare slots, so free must return to 0 with
    // nine elements stored.
    for (int i = 3; i <= 9; i++) {
        call(a, "append", {I(i)});
    }
    EXPECT_EQ(rec(a)->free, 0u);
    // The two bytes 0a 00 form one element, 10, rather than two elements.
    call(a, "extend", {BN("\x0a\x00", 2)});  // raw bytes in the element size
    call(a, "extend", {list_of({I(11)})});
    EXPECT_EQ(repr(a), "array('h', [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11])");
    // Growth can move the buffer, so a source pointer taken beforehand could be stale. The second
    // copy must start with 1 at index 11 and end with 11 at index 21.
    call(a, "extend", {a});  // reads its own buffer again after growing
    EXPECT_EQ(rec(a)->len, 22u);
    EXPECT_EQ(ov_obj_small_int_value(subscr(a, I(21))), 11);
    EXPECT_EQ(ov_obj_small_int_value(subscr(a, I(11))), 1);
    EXPECT_EQ(error_of([&] { call(a, "extend", {B("abc")}); }),
              "ValueError: bytes length not a multiple of item size");

    ov_obj_t ba = BA("");
    EXPECT_EQ(error_of([&] { call(ba, "append", {I(256)}); }), "OverflowError: integer out of range");
    EXPECT_EQ(rec(ba)->len, 0u);  // a refused value leaves no slot behind
    call(ba, "append", {I(255)});
    // Items from an iterable are stored one at a time, so the 1 stays in the bytearray although -1
    // then raises. Extending is therefore not all-or-nothing.
    EXPECT_EQ(error_of([&] { call(ba, "extend", {list_of({I(1), I(-1)})}); }), "OverflowError: integer out of range");
    EXPECT_EQ(bytes_of(ba), "\xff\x01");
    // The result is ignored and ba is read again, which passes only if the operator changes its
    // left operand.
    ov_binary_op(OV_BINARY_OP_INPLACE_ADD, ba, B("z"));
    EXPECT_EQ(bytes_of(ba), "\xff\x01z");
}

// ---- indexing and slices --------------------------------------------------------------------------

TEST_F(Array, IndexingAndSliceLoads) {
    ov_obj_t a = array("b", {I(1), I(-2), I(3)});
    EXPECT_EQ(ov_obj_small_int_value(subscr(a, I(-1))), 3);
    EXPECT_EQ(error_of([&] { subscr(a, I(3)); }), "IndexError: index out of range");
    store(a, I(0), I(-128));
    EXPECT_EQ(error_of([&] { store(a, I(0), I(128)); }), "OverflowError: integer out of range");
    // A null value asks the subscript slot to delete, as opposed to the sentinel that the subscr
    // helper passes to load.
    EXPECT_EQ(error_of([&] { ov_obj_subscr(a, I(0), OV_NULL_OBJ); }),
              "TypeError: 'array' object doesn't support item deletion");
    // The missing stop means the end of the array, and the result keeps the type code 'b'.
    ov_obj_t s = subscr(a, slice(I(1), ov_const_none, ov_const_none));
    EXPECT_EQ(repr(s), "array('b', [-2, 3])");
    store(s, I(0), I(9));  // a copy, not a view
    EXPECT_EQ(repr(a), "array('b', [-128, -2, 3])");
    EXPECT_EQ(repr(subscr(BA("abc"), slice(I(-2), ov_const_none, ov_const_none))), "bytearray(b'bc')");
    EXPECT_EQ(error_of([&] { subscr(a, slice(ov_const_none, ov_const_none, I(2))); }),
              "NotImplementedError: only slices with step=1 (aka None) are supported");
    std::vector<ov_obj_t> items = iterate(a);
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(ov_obj_small_int_value(items[1]), -2);
}

TEST_F(Array, SliceAssignmentGrowsAndShrinks) {
    // The bounds pass through opt, so NONE becomes a None bound in the slice.
    struct Case {
        ov_int_t start, stop;
        const char *src;
        const char *out;
    };
    // A stop before the start counts as an empty range at the start: with 4 and 2, "X" goes in
    // after "abcd" and nothing is removed. A start of -2 resolves to 4, so "ef" is replaced by
    // "Q".
    const Case cases[] = {
        {1, 3, "XY", "aXYdef"},        // same length
        {1, 2, "XYZ", "aXYZcdef"},     // grows
        {0, 5, "", "f"},               // shrinks
        {6, 6, "gh", "abcdefgh"},      // appends at the end
        {0, 0, "__", "__abcdef"},      // inserts at the start
        {4, 2, "X", "abcdXef"},        // empty range: insertion at start
        {-2, NONE, "Q", "abcdQ"},
    };
    // A new bytearray for each row keeps the resizing done by one case out of the next.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.out);
        ov_obj_t ba = BA("abcdef");
        store(ba, slice(opt(c.start), opt(c.stop), ov_const_none), B(c.src));
        EXPECT_EQ(bytes_of(ba), c.out);
    }
    // The source may be the target itself, or a view of it.
    ov_obj_t ba = BA("abc");
    // Replacing "a" with the whole of "abc" gives "abc" + "bc". The source bytes must survive
    // while the tail of the same buffer is moved.
    store(ba, slice(I(0), I(1), ov_const_none), ba);
    EXPECT_EQ(bytes_of(ba), "abcbc");
    ov_obj_t grow = BA("0123456789");
    // One byte is replaced by ten, so the length goes from 10 to 19: two bytes kept in front, the
    // ten from the view, and seven behind.
    store(grow, slice(I(2), I(3), ov_const_none), view(grow));
    EXPECT_EQ(bytes_of(grow), std::string("01") + "0123456789" + "3456789");
    // Arrays of the same element size, bytes only for byte-sized elements.
    ov_obj_t h = array("h", {I(1), I(2), I(3)});
    // 'h' and 'H' differ in sign but are both two bytes wide, which is enough for slice
    // assignment. Two elements replaced by one also shrink the array.
    store(h, slice(I(0), I(2), ov_const_none), array("H", {I(7)}));
    EXPECT_EQ(repr(h), "array('h', [7, 3])");
    EXPECT_EQ(error_of([&] { store(h, slice(I(0), I(1), ov_const_none), array("b", {I(1)})); }),
              "ValueError: lhs and rhs should be compatible");
    // A bytes source has one-byte items and cannot fill two-byte elements. The error differs from
    // the one for an array of another width, so the two refusals stay distinct.
    EXPECT_EQ(error_of([&] { store(h, slice(I(0), I(1), ov_const_none), B("ab")); }),
              "NotImplementedError: array/bytes required on right side");
    // Slice assignment does not walk an iterable, unlike extend, which takes a list.
    EXPECT_EQ(error_of([&] { store(ba, slice(I(0), I(1), ov_const_none), list_of({I(1)})); }),
              "NotImplementedError: array/bytes required on right side");
    EXPECT_EQ(error_of([&] { store(ba, slice(I(0), I(3), I(2)), B("ab")); }),
              "NotImplementedError: only slices with step=1 (aka None) are supported");
}

// ---- operators --------------------------------------------------------------------------------

TEST_F(Array, Comparisons) {
    // out holds either the printed result or the full error text, so one column serves both
    // outcomes.
    struct Case {
        ov_binary_op_t op;
        ov_obj_t lhs, rhs;
        const char *out;  // "True", "False" or the error
    };
    // Equality with something that has no suitable buffer is False, while ordering against it
    // raises. Arrays with elements wider than a byte refuse ordering, since little-endian bytes do
    // not sort like their numbers. Floats refuse even equality, as 0.0 and -0.0 are equal with
    // different bytes. The 0x6261 row has the same bytes as "ab" and is still refused, because the
    // element types differ.
    const Case cases[] = {
        {OV_BINARY_OP_EQUAL, BA("abc"), B("abc"), "True"},
        {OV_BINARY_OP_NOT_EQUAL, BA("abc"), B("abc"), "False"},
        {OV_BINARY_OP_EQUAL, BA("abc"), BA("abd"), "False"},
        {OV_BINARY_OP_LESS, BA("abc"), B("abd"), "True"},
        {OV_BINARY_OP_MORE_EQUAL, BA("b"), BA("abc"), "True"},
        {OV_BINARY_OP_EQUAL, array("B", {I(97)}), B("a"), "True"},
        {OV_BINARY_OP_EQUAL, array("h", {I(1)}), array("h", {I(1)}), "True"},
        {OV_BINARY_OP_EQUAL, BA("abc"), I(1), "False"},  // no buffer on the right
        {OV_BINARY_OP_EQUAL, BA("abc"), S("abc"), "False"},
        {OV_BINARY_OP_EQUAL, B("abc"), BA("abc"), "True"},
        {OV_BINARY_OP_LESS, BA("abc"), S("abd"), "TypeError: unsupported types for __lt__: 'bytearray', 'str'"},
        {OV_BINARY_OP_LESS, array("b", {I(1)}), B("a"), "NotImplementedError"},
        {OV_BINARY_OP_LESS, array("h", {I(1)}), array("h", {I(2)}), "NotImplementedError"},
        {OV_BINARY_OP_EQUAL, array("h", {I(1)}), array("H", {I(1)}), "NotImplementedError"},
        {OV_BINARY_OP_EQUAL, array("f", {I(1)}), array("f", {I(1)}), "NotImplementedError"},
        {OV_BINARY_OP_EQUAL, array("h", {I(0x6261)}), B("ab"), "NotImplementedError"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(repr(c.lhs) + " op " + std::to_string(c.op) + " " + repr(c.rhs));
        std::string out;
        // out is declared outside the guarded call so that its value can be read afterwards; it is
        // used when error_of reports "none".
        std::string err = error_of([&] { out = print_str(ov_binary_op(c.op, c.lhs, c.rhs)); });
        EXPECT_EQ(err == "none" ? out : err, c.out);
    }
}

TEST_F(Array, ConcatenationMembershipAndTruth) {
    // The right-hand bytes are read as elements of the left operand's type, so 02 00 adds the
    // single item 2.
    EXPECT_EQ(repr(ov_binary_op(OV_BINARY_OP_ADD, array("h", {I(1)}), BN("\x02\x00", 2))), "array('h', [1, 2])");
    EXPECT_EQ(repr(ov_binary_op(OV_BINARY_OP_ADD, BA("ab"), view(B("c")))), "bytearray(b'abc')");
    EXPECT_EQ(error_of([&] { ov_binary_op(OV_BINARY_OP_ADD, array("h", {}), B("abc")); }),
              "ValueError: bytes length not a multiple of item size");
    EXPECT_EQ(error_of([&] { ov_binary_op(OV_BINARY_OP_ADD, BA("ab"), I(1)); }).substr(0, 9), "TypeError");
    ov_obj_t ba = BA("abcd");
    // Membership in a bytearray looks for a contiguous run. "db" is absent although both letters
    // occur, and None gives False while numbers raise.
    EXPECT_EQ(ov_binary_op(OV_BINARY_OP_IN, B("bc"), ba), ov_const_true);
    EXPECT_EQ(ov_binary_op(OV_BINARY_OP_IN, BA("db"), ba), ov_const_false);
    EXPECT_EQ(ov_binary_op(OV_BINARY_OP_IN, ov_const_none, ba), ov_const_false);
    EXPECT_EQ(error_of([&] { ov_binary_op(OV_BINARY_OP_IN, I(97), ba); }), "NotImplementedError");
    EXPECT_EQ(error_of([&] { ov_binary_op(OV_BINARY_OP_IN, ov_obj_new_float(1.0f), ba); }), "NotImplementedError");
    // Arrays test membership element by element.
    EXPECT_EQ(ov_binary_op(OV_BINARY_OP_IN, I(-2), array("h", {I(1), I(-2)})), ov_const_true);
    EXPECT_EQ(ov_binary_op(OV_BINARY_OP_IN, I(2), array("h", {I(1), I(-2)})), ov_const_false);
    // Truth depends on length and not on content, so an array holding one zero is true.
    EXPECT_FALSE(ov_obj_is_true(BA("")));
    EXPECT_TRUE(ov_obj_is_true(array("b", {I(0)})));
    // The length counts elements: two 'q' items occupy 16 bytes but report 2.
    EXPECT_EQ(ov_obj_small_int_value(ov_obj_len(array("q", {I(0), I(1)}))), 2);
}

TEST_F(Array, RepetitionChecksTheByteSizeBeforeAllocating) {
    EXPECT_EQ(repr(ov_binary_op(OV_BINARY_OP_MULTIPLY, array("h", {I(1), I(2)}), I(2))),
              "array('h', [1, 2, 1, 2])");
    // The count may stand on the left, and the result still has the sequence's type.
    EXPECT_EQ(repr(ov_binary_op(OV_BINARY_OP_MULTIPLY, I(2), BA("ab"))), "bytearray(b'abab')");
    // A negative count behaves like zero and gives an empty result.
    EXPECT_EQ(repr(ov_binary_op(OV_BINARY_OP_MULTIPLY, BA("ab"), I(-1))), "bytearray(b'')");
    ov_obj_t a = array("i", {I(1), I(2), I(3)});
    ov_obj_t r = ov_binary_op(OV_BINARY_OP_INPLACE_MULTIPLY, a, I(3));
    // The in-place form must return the very object it was given, now holding nine items.
    EXPECT_EQ(r, a);
    EXPECT_EQ(repr(a), "array('i', [1, 2, 3, 1, 2, 3, 1, 2, 3])");
    ov_binary_op(OV_BINARY_OP_INPLACE_MULTIPLY, a, I(0));
    EXPECT_EQ(repr(a), "array('i')");
    // Counts whose element count fits but whose byte size does not are refused, for arrays
    // and lists alike, before any allocation, and leave the operand as it was.
    struct Case {
        ov_obj_t seq;
        ov_int_t n;
    };
    ov_obj_t q = array("q", {I(1)});
    ov_obj_t ba = BA("wxyz");
    // 2^31 is one more than a signed 32-bit size can express. The 'i' row comes to 2^32 bytes,
    // which would wrap to 0 in a 32-bit size and could pass for a tiny request if the product were
    // not checked.
    const Case cases[] = {
        {q, 0x10000000},                       // 2^28 elements of 8 bytes: 2^31 bytes
        {array("i", {I(1), I(2)}), 0x20000000}, // 2^30 elements of 4 bytes
        {ba, 0x20000000},                      // 2^31 bytes
        {list_of({I(1)}), 0x20000000},         // 2^29 words of 4 bytes
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(repr(c.seq));
        // Both forms are tried on the same operand, so the in-place attempt also runs after a
        // refused multiplication.
        EXPECT_EQ(error_of([&] { ov_binary_op(OV_BINARY_OP_MULTIPLY, c.seq, I(c.n)); }),
                  "OverflowError: small int overflow");
        EXPECT_EQ(error_of([&] { ov_binary_op(OV_BINARY_OP_INPLACE_MULTIPLY, c.seq, I(c.n)); }),
                  "OverflowError: small int overflow");
    }
    EXPECT_EQ(repr(q), "array('q', [1])");
    EXPECT_EQ(bytes_of(ba), "wxyz");
}

// ---- bytearray's bytes methods ------------------------------------------------------------------

TEST_F(Array, BytearrayMethodsReturnBytearraysAndNeverShareStorage) {
    ov_obj_t ba = BA(" a,b,c ");
    EXPECT_EQ(ov_obj_small_int_value(call(ba, "find", {B(",")})), 2);
    // A needle may be a single byte value as well as a buffer; the last comma is at index 4.
    EXPECT_EQ(ov_obj_small_int_value(call(ba, "rfind", {I(',')})), 4);
    EXPECT_EQ(ov_obj_small_int_value(call(ba, "count", {BA(",")})), 2);
    EXPECT_EQ(call(ba, "startswith", {B(" a")}), ov_const_true);
    // The pieces are bytearrays although the separator is bytes: the result type follows the
    // object the method is called on.
    EXPECT_EQ(repr(call(ba, "split", {B(",")})), "[bytearray(b' a'), bytearray(b'b'), bytearray(b'c ')]");
    EXPECT_EQ(repr(call(ba, "partition", {B(",")})), "(bytearray(b' a'), bytearray(b','), bytearray(b'b,c '))");
    EXPECT_EQ(repr(call(ba, "replace", {B(","), B("")})), "bytearray(b' abc ')");
    EXPECT_EQ(repr(call(ba, "upper")), "bytearray(b' A,B,C ')");
    // join accepts bytes, bytearray and views side by side, and the separator determines the
    // result type.
    EXPECT_EQ(repr(call(BA("-"), "join", {list_of({B("x"), BA("y"), view(B("z"))})})), "bytearray(b'x-y-z')");
    // hex produces text rather than another bytearray.
    EXPECT_EQ(repr(call(BA("\x01\xab"), "hex")), "'01ab'");
    EXPECT_EQ(call(BA("12"), "isdigit"), ov_const_true);
    EXPECT_EQ(error_of([&] { call(ba, "index", {B("q")}); }).substr(0, 10), "ValueError");
    // Results are new objects: changing the source afterwards changes none of them.
    ov_obj_t plain = BA("abc");
    // With nothing to strip, handing back the original or its buffer would be enough for immutable
    // bytes, but a bytearray needs a copy of its own.
    ov_obj_t stripped = call(plain, "strip");  // nothing to strip
    ov_obj_t text = call(plain, "decode");
    ov_obj_t parts = call(plain, "split");
    // The write comes after all three results exist, so any buffer they shared with the source
    // would now read "Xbc".
    store(plain, I(0), I('X'));
    EXPECT_EQ(repr(stripped), "bytearray(b'abc')");
    EXPECT_EQ(print_str(text), "abc");
    EXPECT_EQ(repr(parts), "[bytearray(b'abc')]");
    EXPECT_EQ(ov_obj_get_type(stripped), &ov_type_bytearray);
    // The byte 0xff cannot occur in valid UTF-8, so decoding must fail.
    EXPECT_EQ(error_of([&] { call(BA("\xff"), "decode"); }), "UnicodeError");
}

// ---- shared storage ---------------------------------------------------------------------------

// Fills fresh heap blocks with 0xEE so that a freed and reused block would show.
void churn_heap() {
    // Each block is dropped as soon as it is filled. The callers run gc_collect first, so that
    // blocks it has freed are available to be handed out and overwritten here.
    for (int i = 0; i < 64; i++) {
        ov_obj_t junk = ov_obj_new_bytearray_of_zeros(48);
        memset(rec(junk)->items, 0xee, 48);
    }
}

TEST_F(Array, ViewKeepsShowingStorageTheArrayMovedAwayFrom) {
    ov_obj_t ba = BA("abcdefgh");
    // The address is kept to confirm below that growth really moved the storage; without a move
    // the test would show nothing about the old block.
    void *old_items = rec(ba)->items;
    ov_obj_t v = view(ba);
    // Grow far past the block so the bytearray must move, then shrink it to nothing.
    call(ba, "extend", {ov_obj_new_bytes_of_zeros(4096)});
    EXPECT_NE(rec(ba)->items, old_items);
    gc_collect();
    churn_heap();
    EXPECT_EQ(bytes_of(v), "abcdefgh");
    // Assigning nothing to the full range empties the bytearray in its new block, without touching
    // the old one that the view reads.
    store(ba, slice(ov_const_none, ov_const_none, ov_const_none), B(""));
    EXPECT_EQ(rec(ba)->len, 0u);
    EXPECT_EQ(bytes_of(ba), "");
    // Shrinking a viewed array keeps its block whole: a view of the new block still reads it.
    ov_obj_t ba2 = BA("0123456789abcdef0123456789abcdef");
    ov_obj_t v2 = view(ba2);
    // One byte of 32 remains in the bytearray, yet the view must still find the other 31 after the
    // collection and the refill.
    store(ba2, slice(I(1), ov_const_none, ov_const_none), B(""));
    gc_collect();
    churn_heap();
    EXPECT_EQ(bytes_of(v2), "0123456789abcdef0123456789abcdef");
    EXPECT_EQ(bytes_of(ba2), "0");
    // In-place repetition of a viewed array copies rather than frees.
    ov_obj_t ba3 = BA("xy");
    ov_obj_t v3 = view(ba3);
    // The first step needs 200 bytes instead of two, and the second empties the array; neither may
    // disturb the two bytes that the view holds.
    ov_binary_op(OV_BINARY_OP_INPLACE_MULTIPLY, ba3, I(100));
    ov_binary_op(OV_BINARY_OP_INPLACE_MULTIPLY, ba3, I(0));
    gc_collect();
    churn_heap();
    EXPECT_EQ(bytes_of(v3), "xy");
    // Storage adopted by reference is copied on growth, never reallocated or freed.
    static char fixed[4] = {'r', 'e', 'f', '!'};
    // The array lies outside the collected heap, so the runtime must not resize it. The fifth byte
    // forces a move to new storage, and the original four bytes stay as they were.
    ov_obj_t byref = ov_obj_new_bytearray_by_ref(4, fixed);
    call(byref, "append", {I('?')});
    EXPECT_EQ(bytes_of(byref), "ref!?");
    // The explicit length is needed because the array has no terminating zero.
    EXPECT_EQ(std::string(fixed, 4), "ref!");
}

TEST_F(Array, IterationFollowsGrowth) {
    ov_obj_t ba = BA("ab");
    ov_obj_iter_buf_t ib;
    ov_obj_t it = ov_getiter(ba, &ib);
    // Taking one item before the growth makes sure the iterator is already under way when the
    // buffer changes.
    EXPECT_EQ(ov_obj_small_int_value(ov_iternext(it)), 'a');
    call(ba, "extend", {ov_obj_new_bytes_of_zeros(100)});
    size_t n = 0;
    // What remains is 'b' and the 100 added zeros, 101 items; an iterator that had fixed its
    // length at the start would stop after one. A zero byte arrives as an integer object, which
    // differs from the null that ends the loop.
    while (ov_iternext(it) != OV_NULL_OBJ) {
        n++;
    }
    EXPECT_EQ(n, 101u);
}

}  // namespace
