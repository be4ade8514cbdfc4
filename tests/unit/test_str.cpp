// str and bytes objects: UTF-8 validation, interning and hashing, code-point indexing and
// slicing, printing, operators, iteration and construction.
#include "seq_test_util.h"
#include "py/map.h"
#include "py/objint.h"
#include "py/runtime_ops.h"
#include "py/unicode.h"

using namespace seqtest;

namespace {

// Adds no members to SeqTest, so all set-up and tear-down come from the base; the name only groups
// the tests below.
class Str : public SeqTest {};

TEST_F(Str, Utf8ValidationOnEveryCreationPath) {
    struct Case {
        std::string bytes;
        bool valid;
    };
    const Case cases[] = {
        {"", true},
        {"plain ascii", true},
        {"\xc3\xa9", true},              // é
        {"\xe2\x82\xac", true},          // €
        {"\xf0\x9f\x98\x80", true},      // U+1F600
        {"\x80", false},                 // stray continuation byte
        {"a\xbf", false},
        {"\xc3", false},                 // cut short
        {"\xe2\x82", false},
        {"\xf0\x9f\x98", false},
        {"\xc3\x41", false},             // lead byte without its continuation
        {"\xf8\x88\x80\x80\x80", false}, // lead byte above 0xF7
        {"\xff", false},
    };
    // One table drives the checker and each way of making a str: directly, by way of a qstr, for a
    // given type, from a builder and by decoding. A path that skipped the check would accept a row
    // marked false and fail under that row's trace.
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.bytes));
        const uint8_t *d = (const uint8_t *)c.bytes.data();
        EXPECT_EQ(unicode_encoding_check(OV_ENCODING_UTF8, d, c.bytes.size()), c.valid);
        // The whole error text is compared, so a bare "UnicodeError" also pins that the exception
        // prints no message. Valid rows must give "none", which catches a check that is too
        // strict.
        std::string expect = c.valid ? "none" : "UnicodeError";
        EXPECT_EQ(error_of([&] { ov_obj_new_str(c.bytes.data(), c.bytes.size()); }), expect);
        EXPECT_EQ(error_of([&] { ov_obj_new_str_via_qstr(c.bytes.data(), c.bytes.size()); }), expect);
        EXPECT_EQ(error_of([&] { ov_obj_new_str_of_type(&ov_type_str, d, c.bytes.size()); }), expect);
        EXPECT_EQ(error_of([&] {
            vstr_t v;
            // The builder starts with room for 4 bytes, so a row such as "plain ascii" (11 bytes)
            // has to grow it before the text is checked and handed over.
            vstr_init(&v, 4);
            vstr_add_strn(&v, c.bytes.data(), c.bytes.size());
            ov_obj_new_str_from_vstr(&v);
        }), expect);
        // bytes.decode and str(bytes, encoding) go through the same check.
        ov_obj_t args[2] = {B(c.bytes), Q("utf-8")};
        EXPECT_EQ(error_of([&] { ov_obj_bytes_decode(2, args); }), expect);
    }
    const uint8_t hi[] = {'a', 0xc3, 0xa9};
    // The same array gives both answers. With length 3 the check meets 0xc3, which is not ASCII;
    // with length 1 it must stop after 'a' and accept. This pins that the length argument bounds
    // the scan.
    EXPECT_FALSE(unicode_encoding_check(OV_ENCODING_ASCII, hi, 3));
    EXPECT_TRUE(unicode_encoding_check(OV_ENCODING_ASCII, hi, 1));
    // These two bytes are valid in the UTF-8 table above, so the error here can come only from the
    // encoding that was asked for.
    ov_obj_t args[2] = {B("\xc3\xa9"), Q("ascii")};
    EXPECT_EQ(error_of([&] { ov_obj_bytes_decode(2, args); }), "UnicodeError");
    // The text "x" would be fine in nearly any encoding. The unknown name alone has to raise, and
    // as a LookupError, not a UnicodeError.
    ov_obj_t bad[2] = {B("x"), Q("latin-1")};
    EXPECT_EQ(error_of([&] { ov_obj_bytes_decode(2, bad); }), "LookupError: unknown encoding: latin-1");
}

TEST_F(Str, InternedWhenTheTextIsInternedAndHashesMatch) {
    // A constant name comes back as the interned word without allocating a record.
    ov_obj_t a = S("append");
    EXPECT_TRUE(ov_obj_is_qstr(a));
    // EXPECT_EQ on two objects compares the handles, not the text, so a separate record holding
    // "append" would fail.
    EXPECT_EQ(a, ov_obj_new_qstr(OV_QSTR_append));
    EXPECT_EQ(S(""), ov_const_empty_str);

    // A new text is a heap string; once interned, the heap copy and the word agree.
    ov_obj_t heap = S("not yet interned");
    // An ASSERT, because the rest of the test needs two different representations of one text. If
    // this text had been interned earlier, the checks below would compare a word with itself and
    // prove nothing.
    ASSERT_FALSE(ov_obj_is_qstr(heap));
    // This must come after the heap string is made. Once the text is interned, creating it again
    // yields the word, as the check near the end of the test shows.
    ov_obj_t word = Q("not yet interned");
    EXPECT_EQ(ov_obj_str_get_hash(heap), ov_obj_str_get_hash(word));
    EXPECT_EQ(unop(OV_UNARY_OP_HASH, heap), unop(OV_UNARY_OP_HASH, word));
    EXPECT_TRUE(ov_obj_equal(heap, word));
    EXPECT_TRUE(ov_obj_equal(word, heap));
    // Both texts are 16 bytes long and differ only in the last letter, so a comparison by length
    // or by prefix would wrongly accept them.
    EXPECT_FALSE(ov_obj_equal(heap, Q("not yet internee")));
    // ...so either finds the other's entry in a dict.
    ov_obj_t d = ov_obj_new_dict(0);
    // The entry is stored under the heap object and looked up with the word. The handles differ,
    // so the lookup works only if the hashes agree and the texts are then compared.
    ov_obj_dict_store(d, heap, I(1));
    EXPECT_EQ(ov_obj_dict_get(d, word), I(1));
    // Afterwards the same text is created as the word.
    EXPECT_EQ(S("not yet interned"), word);
    // The heap object made before interning remains a separate object, yet asking for its qstr
    // must give the id the word already has, not a second one.
    EXPECT_EQ(ov_obj_str_get_qstr(heap), ov_obj_qstr_value(word));

    // A str and a bytes with the same bytes are unequal in either order.
    EXPECT_FALSE(ov_obj_equal(S("abc"), B("abc")));
    EXPECT_FALSE(ov_obj_equal(B("abc"), S("abc")));
    // The control case: two bytes objects with equal content are equal, so the inequality above
    // comes from the type and not from the way bytes are compared.
    EXPECT_TRUE(ov_obj_equal(B("abc"), B("abc")));
}

TEST_F(Str, IndexesAndSlicesByCodePoint) {
    // Characters by index: a=0, é=1, x=2, y=3, z=4. The é takes bytes 1 and 2, so each later
    // character sits one byte further on than its index says.
    ov_obj_t s = S("a\xc3\xa9xyz");  // 5 characters, 6 bytes
    EXPECT_EQ(unop(OV_UNARY_OP_LEN, s), I(5));
    size_t n;
    // The data length counts bytes (6) while len() counts characters (5). Code that mixes the two
    // goes wrong from the first non-ASCII character on.
    ov_obj_str_get_data(s, &n);
    EXPECT_EQ(n, 6u);
    EXPECT_EQ(subscr(s, I(1)), Q("\xc3\xa9"));
    EXPECT_EQ(subscr(s, I(2)), Q("x"));
    EXPECT_EQ(subscr(s, I(-1)), Q("z"));
    // -4 + 5 characters = 1, the é. Counting back in bytes would give -4 + 6 = 2, the middle of
    // that character.
    EXPECT_EQ(subscr(s, I(-4)), Q("\xc3\xa9"));
    EXPECT_EQ(subscr(s, I(-5)), Q("a"));
    // Valid indexes run from -5 to 4. Both 5 and -6 would be legal in a 6-byte sequence, so they
    // catch a bounds check made against the byte length.
    for (ov_int_t bad : {5, 6, -6, 100}) {
        EXPECT_EQ(error_of([&] { subscr(s, I(bad)); }), "IndexError: string index out of range");
    }
    EXPECT_EQ(error_of([&] { subscr(s, ov_const_none); }),
              "TypeError: string indices must be integers, not NoneType");

    struct Case {
        // NONE marks a bound that is left out; opt() turns the field into the object that slice()
        // receives.
        ov_int_t start, stop;
        const char *expect;
    };
    // Slice bounds are clamped where an index would raise. -2 becomes 3 and gives "yz"; -10 + 5 is
    // still negative and becomes 0; 100 becomes 5. A start at the end (5) or beyond the stop (3:1)
    // gives an empty string.
    const Case cases[] = {
        {1, 3, "\xc3\xa9x"}, {NONE, 2, "a\xc3\xa9"}, {-2, NONE, "yz"}, {-10, 2, "a\xc3\xa9"},
        {2, 100, "xyz"},     {3, 1, ""},             {NONE, NONE, "a\xc3\xa9xyz"}, {5, NONE, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.start << ":" << c.stop);
        EXPECT_EQ(print_str(subscr(s, slice(opt(c.start), opt(c.stop), ov_const_none))), c.expect);
    }
    // An explicit step of 1 must behave like a step of None; any other value tried below is
    // refused.
    EXPECT_EQ(print_str(subscr(s, slice(I(0), I(2), I(1)))), "a\xc3\xa9");
    // 2^40 lies outside the small int range, so these bounds arrive as big integers. As slice
    // bounds they are clamped to the nearer end like any other; as a plain index the same value
    // has to raise.
    ov_obj_t big = ov_obj_new_int_from_ll(1LL << 40), neg_big = ov_obj_new_int_from_ll(-(1LL << 40));
    EXPECT_EQ(print_str(subscr(s, slice(I(3), big, ov_const_none))), "yz");
    EXPECT_EQ(print_str(subscr(s, slice(neg_big, I(1), ov_const_none))), "a");
    EXPECT_EQ(error_of([&] { subscr(s, big); }), "IndexError: string index out of range");
    for (ov_int_t step : {2, -1}) {
        EXPECT_EQ(error_of([&] { subscr(s, slice(ov_const_none, ov_const_none, I(step))); }),
                  "NotImplementedError: only slices with step=1 (aka None) are supported");
    }

    // The same six bytes as the str above, now counted one by one: the length is 6, and an index
    // yields an integer, not a one-character object.
    ov_obj_t b = B("a\xc3\xa9xyz");
    EXPECT_EQ(unop(OV_UNARY_OP_LEN, b), I(6));
    EXPECT_EQ(subscr(b, I(1)), I(0xc3));
    EXPECT_EQ(subscr(b, I(-1)), I('z'));
    // The stop is -3 + 6 = 3, so the slice covers bytes 1 and 2, the two halves of é. They appear
    // as escapes because bytes are never read as characters.
    EXPECT_EQ(repr(subscr(b, slice(I(1), I(-3), ov_const_none))), "b'\\xc3\\xa9'");
    EXPECT_EQ(error_of([&] { subscr(b, I(6)); }), "IndexError: index out of range");
    EXPECT_EQ(error_of([&] { subscr(b, slice(ov_const_none, ov_const_none, I(-1))); }),
              "NotImplementedError: only slices with step=1 (aka None) are supported");
}

TEST_F(Str, ReprEscapes) {
    struct Case {
        std::string text;
        std::string expect;
    };
    const Case str_cases[] = {
        {"it's", "\"it's\""},
        {"both ' and \"", "'both \\' and \"'"},
        {std::string("\x00\x1f\x7f", 3), "'\\x00\\x1f\\x7f'"},
        {"\t\n\r\\", "'\\t\\n\\r\\\\'"},
        {"\xc2\x80\xc2\xa0\xc2\xa1\xc2\xad", "'\\x80\\xa0\xc2\xa1\\xad'"},       // U+80 U+A0 U+A1 U+AD
        {"\xe2\x80\x80\xe2\x80\x8f\xe2\x80\x90", "'\\u2000\\u200f\xe2\x80\x90'"}, // U+2000 U+200F U+2010
        {"\xe2\x80\xa8\xe2\x80\xa9\xef\xbf\xbf", "'\\u2028\\u2029\\uffff'"},
        {"\xf0\x9f\xbf\xbf", "'\\U0001ffff'"},
        {"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", "'\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80'"},
    };
    for (const Case &c : str_cases) {
        SCOPED_TRACE(c.expect);
        EXPECT_EQ(repr(S(c.text)), c.expect);
        // Printing leaves the text alone: quotes and control characters that repr escapes come out
        // as they are.
        EXPECT_EQ(print_str(S(c.text)), c.text);
    }
    // The first literal is split after \x00 because 'A' is a hex digit and would otherwise be read
    // as part of the escape. In bytes, 0x7f and above are escaped, while space and '~' stay as
    // they are.
    const Case bytes_cases[] = {
        {std::string("\x00" "A\xff", 3), "b'\\x00A\\xff'"},
        {"it's", "b\"it's\""},
        {"' and \"", "b'\\' and \"'"},
        {"\t\n\r\\\x7f ~", "b'\\t\\n\\r\\\\\\x7f ~'"},
    };
    for (const Case &c : bytes_cases) {
        SCOPED_TRACE(c.expect);
        EXPECT_EQ(repr(B(c.text)), c.expect);
        EXPECT_EQ(print_str(B(c.text)), c.expect);  // str() of bytes is its repr
        EXPECT_EQ(print_str(B(c.text), PRINT_RAW), c.text);
    }
    EXPECT_EQ(print_str(S("a\"b\\\x01\n\xc3\xa9"), PRINT_JSON), "\"a\\\"b\\\\\\u0001\\n\xc3\xa9\"");
}

TEST_F(Str, ConcatenationRepetitionAndContainment) {
    ov_obj_t ab = S("ab"), cd = HS("cd"), empty = S("");
    EXPECT_EQ(print_str(binop(OV_BINARY_OP_ADD, ab, cd)), "abcd");
    // The handles are compared, so a fresh copy with the same text would fail here.
    EXPECT_EQ(binop(OV_BINARY_OP_ADD, cd, empty), cd);     // right empty: the left itself
    EXPECT_EQ(binop(OV_BINARY_OP_ADD, empty, cd), cd);     // left empty, same type
    // Neither half is the text "append", but the joined result is, so concatenation has to look
    // its result up among the interned words.
    EXPECT_EQ(binop(OV_BINARY_OP_ADD, S("app"), S("end")), ov_obj_new_qstr(OV_QSTR_append));
    EXPECT_EQ(repr(binop(OV_BINARY_OP_ADD, B("a"), B("\xff"))), "b'a\\xff'");

    // Mixing str and bytes is unsupported in either order, including with an empty operand.
    for (auto [l, r] : {std::pair{B("a"), S("b")}, {S("a"), B("b")}, {B(""), S("b")}, {S("a"), B("")}}) {
        // OV_NULL_OBJ is how an operator reports that it does not support its operands. The
        // TypeError a program sees is checked in the dispatcher test that follows.
        EXPECT_EQ(binop(OV_BINARY_OP_ADD, l, r), OV_NULL_OBJ);
        EXPECT_EQ(binop(OV_BINARY_OP_INPLACE_ADD, l, r), OV_NULL_OBJ);
    }

    // The unit is "é-", 3 bytes and 2 characters; repeating it whole keeps the text valid.
    EXPECT_EQ(print_str(binop(OV_BINARY_OP_MULTIPLY, S("\xc3\xa9-"), I(3))), "\xc3\xa9-\xc3\xa9-\xc3\xa9-");
    // A zero or negative count gives the shared empty object of the operand's own type, so a bytes
    // operand must not yield the empty str.
    EXPECT_EQ(binop(OV_BINARY_OP_MULTIPLY, ab, I(0)), ov_const_empty_str);
    EXPECT_EQ(binop(OV_BINARY_OP_MULTIPLY, B("ab"), I(-2)), ov_const_empty_bytes);
    EXPECT_EQ(binop(OV_BINARY_OP_MULTIPLY, ab, S("x")), OV_NULL_OBJ);
    // 3 bytes * (2^30 - 1) leaves the 32-bit range: refused before anything is allocated.
    EXPECT_EQ(error_of([&] { binop(OV_BINARY_OP_MULTIPLY, S("abc"), I(OV_SMALL_INT_MAX)); }),
              "OverflowError: small int overflow");

    EXPECT_EQ(binop(OV_BINARY_OP_CONTAINS, S("abc"), S("bc")), ov_const_true);
    EXPECT_EQ(binop(OV_BINARY_OP_CONTAINS, S("abc"), S("")), ov_const_true);
    // Both letters occur in "abc" but not side by side, so a test for single characters would
    // wrongly pass.
    EXPECT_EQ(binop(OV_BINARY_OP_CONTAINS, S("abc"), S("ac")), ov_const_false);
    EXPECT_EQ(error_of([&] { binop(OV_BINARY_OP_CONTAINS, S("abc"), I(1)); }),
              "TypeError: can't convert 'int' object to str implicitly");
    // For bytes, an integer on the right is a single byte value to search for.
    EXPECT_EQ(binop(OV_BINARY_OP_CONTAINS, B("xAy"), I('A')), ov_const_true);
    EXPECT_EQ(binop(OV_BINARY_OP_CONTAINS, B("xAy"), B("Ay")), ov_const_true);
    // The two types refuse a foreign operand differently: str raises for an int right away, while
    // bytes reports a str as unsupported.
    EXPECT_EQ(binop(OV_BINARY_OP_CONTAINS, B("xAy"), S("A")), OV_NULL_OBJ);
}

// The same operators as a program reaches them, through the dispatcher with its in-place and
// reflected fallbacks.
TEST_F(Str, ThroughTheOperatorDispatcher) {
    for (ov_binary_op_t op : {OV_BINARY_OP_ADD, OV_BINARY_OP_INPLACE_ADD}) {
        // rfind(prefix, 0) can match only at position 0, so comparing it with 0 asks whether the
        // message starts with the prefix. The rest of the wording is left open.
        EXPECT_EQ(error_of([&] { ov_binary_op(op, S("a"), B("b")); }).rfind("TypeError: unsupported types", 0), 0u);
        EXPECT_EQ(error_of([&] { ov_binary_op(op, B("a"), S("b")); }).rfind("TypeError: unsupported types", 0), 0u);
        EXPECT_EQ(error_of([&] { ov_binary_op(op, B(""), S("")); }).rfind("TypeError", 0), 0u);
    }
    // The int stands on the left, so these calls succeed only if the dispatcher goes on to try the
    // sequence's own multiplication.
    EXPECT_EQ(print_str(ov_binary_op(OV_BINARY_OP_MULTIPLY, I(3), S("ab"))), "ababab");
    EXPECT_EQ(repr(ov_binary_op(OV_BINARY_OP_MULTIPLY, I(2), B("x"))), "b'xx'");
    EXPECT_EQ(repr(ov_binary_op(OV_BINARY_OP_MULTIPLY, I(2), list_of({I(1)}))), "[1, 1]");
    EXPECT_EQ(repr(ov_binary_op(OV_BINARY_OP_MULTIPLY, I(2), tuple_of({I(1)}))), "(1, 1)");
    // IN takes the item first and the container second, the reverse of CONTAINS in the test above.
    EXPECT_EQ(ov_binary_op(OV_BINARY_OP_IN, S("b"), S("abc")), ov_const_true);
    EXPECT_EQ(ov_binary_op(OV_BINARY_OP_NOT_IN, S("d"), S("abc")), ov_const_true);
    EXPECT_EQ(error_of([&] { ov_binary_op(OV_BINARY_OP_IN, I(1), S("abc")); }),
              "TypeError: can't convert 'int' object to str implicitly");
    EXPECT_EQ(ov_binary_op(OV_BINARY_OP_LESS, S("abc"), HS("abd")), ov_const_true);
    // Ordering a str against a bytes raises, whereas equality between them is simply false.
    EXPECT_EQ(error_of([&] { ov_binary_op(OV_BINARY_OP_LESS, S("a"), B("a")); }).rfind("TypeError", 0), 0u);
}

TEST_F(Str, BytewiseOrdering) {
    struct Case {
        const char *a;
        ov_binary_op_t op;
        const char *b;
        bool expect;
    };
    // The first differing byte decides, so "b" is more than "abc" although it is shorter; if one
    // text is a prefix of the other, the shorter is less. The é row needs unsigned bytes: 0xc3 is
    // above 'z' (0x7a), but as a signed char it would be negative and sort first.
    const Case cases[] = {
        {"abc", OV_BINARY_OP_LESS, "abd", true},   {"abd", OV_BINARY_OP_LESS, "abc", false},
        {"ab", OV_BINARY_OP_LESS, "abc", true},    {"abc", OV_BINARY_OP_LESS, "ab", false},
        {"b", OV_BINARY_OP_MORE, "abc", true},     {"abc", OV_BINARY_OP_MORE_EQUAL, "abc", true},
        {"ab", OV_BINARY_OP_MORE_EQUAL, "abc", false}, {"", OV_BINARY_OP_LESS_EQUAL, "", true},
        {"", OV_BINARY_OP_LESS, "", false},        {"\xc3\xa9", OV_BINARY_OP_MORE, "z", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.a << " op" << (int)c.op << " " << c.b);
        EXPECT_EQ(binop(c.op, S(c.a), HS(c.b)), ov_obj_new_bool(c.expect));
        EXPECT_EQ(binop(c.op, B(c.a), B(c.b)), ov_obj_new_bool(c.expect));
    }
}

TEST_F(Str, IterationAndBufferAccess) {
    std::vector<ov_obj_t> chars = iterate(S("a\xc3\xa9\xf0\x9f\x98\x80"));
    // The seven bytes hold characters of 1, 2 and 4 bytes. The ASSERT stops the test before
    // chars[1] and chars[2] are read from a vector that is too short.
    ASSERT_EQ(chars.size(), 3u);
    EXPECT_EQ(chars[1], Q("\xc3\xa9"));
    EXPECT_EQ(chars[2], Q("\xf0\x9f\x98\x80"));
    std::vector<ov_obj_t> bytes = iterate(B("A\xff"));
    EXPECT_EQ(bytes, (std::vector<ov_obj_t>{I(65), I(255)}));

    ov_buffer_info_t info;
    EXPECT_TRUE(ov_get_buffer(B("xyz"), &info, OV_BUFFER_READ));
    EXPECT_EQ(info.len, 3u);
    EXPECT_EQ(info.typecode, 'B');
    // Both types are immutable, so a request that includes writing must be refused; only the read
    // above succeeds.
    EXPECT_FALSE(ov_get_buffer(B("xyz"), &info, OV_BUFFER_WRITE));
    EXPECT_FALSE(ov_get_buffer(S("xyz"), &info, OV_BUFFER_RW));
}

TEST_F(Str, ConstructionFromPython) {
    // str(bytes, enc) shares an exact bytes' buffer and hash; bytes(str, enc) shares the text.
    ov_obj_t b = B("shared text");
    ov_obj_t s = make_new(&ov_type_str, {b, Q("utf8")});
    // Equal data pointers prove that no bytes were copied. The casts need real string records, so
    // "shared text" must not be interned: the result would then be a word, as in the "append" case
    // below.
    EXPECT_EQ(((ov_obj_str_t *)s)->data, ((ov_obj_str_t *)b)->data);
    EXPECT_EQ(ov_obj_str_get_hash(s), ov_obj_str_get_hash(b));
    ov_obj_t back = make_new(&ov_type_bytes, {s, Q("utf-8")});
    EXPECT_EQ(((ov_obj_str_t *)back)->data, ((ov_obj_str_t *)b)->data);
    EXPECT_TRUE(ov_obj_equal(back, b));
    // An interned result is the word.
    EXPECT_EQ(make_new(&ov_type_str, {B("append"), Q("utf-8")}), ov_obj_new_qstr(OV_QSTR_append));

    EXPECT_EQ(print_str(make_new(&ov_type_str, {I(-42)})), "-42");
    EXPECT_EQ(make_new(&ov_type_str, {}), ov_const_empty_str);
    EXPECT_EQ(make_new(&ov_type_bytes, {}), ov_const_empty_bytes);
    // bytes() of a bytes object returns that same object, which is harmless because it cannot
    // change.
    EXPECT_EQ(make_new(&ov_type_bytes, {b}), b);
    // A lone integer is a length, giving three zero bytes, while the integers in a list below are
    // byte values: 104 is 'h' and 105 is 'i'.
    EXPECT_EQ(repr(make_new(&ov_type_bytes, {I(3)})), "b'\\x00\\x00\\x00'");
    EXPECT_EQ(repr(make_new(&ov_type_bytes, {list_of({I(104), I(105)})})), "b'hi'");
    EXPECT_EQ(repr(make_new(&ov_type_bytes, {tuple_of({})})), "b''");

    EXPECT_EQ(error_of([&] { make_new(&ov_type_bytes, {S("x")}); }),
              "TypeError: string argument without an encoding");
    EXPECT_EQ(error_of([&] { make_new(&ov_type_bytes, {S("\xc3\xa9"), Q("ascii")}); }), "UnicodeError");
    EXPECT_EQ(error_of([&] { make_new(&ov_type_bytes, {I(-1)}); }), "ValueError");
    // The first item is valid and the second is one past the largest byte value, so items must be
    // checked one by one while the result is being built.
    EXPECT_EQ(error_of([&] { make_new(&ov_type_bytes, {list_of({I(1), I(256)})}); }),
              "ValueError: bytes value out of range");
    EXPECT_EQ(error_of([&] { make_new(&ov_type_bytes, {I(1), I(2)}); }),
              "TypeError: wrong number of arguments");
    EXPECT_EQ(error_of([&] { make_new(&ov_type_str, {I(1), Q("utf-8")}); }),
              "TypeError: object with buffer protocol required");
    // One keyword argument takes two slots, its name and then its value, so the call passes 0
    // positional and 1 keyword argument with a two-element array.
    ov_obj_t kw[2] = {Q("x"), I(1)};
    EXPECT_EQ(error_of([&] { ov_obj_str_make_new(&ov_type_str, 0, 1, kw); }),
              "NotImplementedError: keyword argument(s) not implemented - use normal args instead");
}

TEST_F(Str, BuilderIsAdoptedOrFreed) {
    vstr_t v;
    vstr_init(&v, 64);
    vstr_add_str(&v, "a fresh builder text");
    // Saved first, because the hand-over sets v.buf to null.
    char *buf = v.buf;
    ov_obj_t s = ov_obj_new_str_from_vstr(&v);
    EXPECT_EQ((const char *)((ov_obj_str_t *)s)->data, buf);  // adopted, not copied
    // The text is 20 bytes long, so index 20 is the byte just after it.
    EXPECT_EQ(((ov_obj_str_t *)s)->data[20], 0);              // zero-terminated
    EXPECT_EQ(v.len, 0u);
    EXPECT_EQ(v.buf, nullptr);

    vstr_init(&v, 16);
    vstr_add_str(&v, "append");
    // An interned text yields the word, so here the buffer is not adopted. The builder must still
    // end up without it, and has to be initialised again before its next use.
    EXPECT_EQ(ov_obj_new_str_from_vstr(&v), ov_obj_new_qstr(OV_QSTR_append));
    EXPECT_EQ(v.buf, nullptr);

    vstr_init(&v, 16);
    // A lone 0xff is refused when a str is made from a builder, but a bytes object accepts any
    // content.
    vstr_add_strn(&v, "\xff", 1);
    EXPECT_EQ(repr(ov_obj_new_bytes_from_vstr(&v)), "b'\\xff'");
}

}  // namespace
