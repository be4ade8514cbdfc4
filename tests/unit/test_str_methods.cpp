// Methods of str and bytes: splitting, joining, searching, stripping, replacing, padding,
// case and hex. Expected results are what python3 gives unless a comment says otherwise.
#include "seq_test_util.h"

using namespace seqtest;

namespace {

class StrMethods : public SeqTest {};

// Calls a method taking (n_args, args) with self first.
ov_obj_t call(ov_obj_t (*m)(size_t, const ov_obj_t *), args_t args) {
    return m(args.size(), args.begin());
}

TEST_F(StrMethods, SplitAndRsplit) {
    struct Case {
        ov_obj_t (*method)(size_t, const ov_obj_t *);
        std::string text;
        ov_obj_t sep;
        // -1 means no limit.
        ov_int_t maxsplit;
        const char *expect;
    };
    ov_obj_t none = ov_const_none, comma = Q(",");
    // With None, runs of whitespace count as one separator and outer ones vanish, so blank text
    // gives an empty list. Once the limit is reached the rest is kept as it stands: "a b  c "
    // split once leaves 'b  c '. With a comma each separator cuts, so neighbours give empty
    // strings and "" gives one. rsplit uses up its limit from the right, hence 'a,b' and 'c'.
    const Case cases[] = {
        {ov_obj_str_split, "one two three", none, 1, "['one', 'two three']"},
        {ov_obj_str_split, "a b  c ", none, 1, "['a', 'b  c ']"},
        {ov_obj_str_split, "  a  b ", none, -1, "['a', 'b']"},
        {ov_obj_str_split, " \t\n", none, -1, "[]"},
        {ov_obj_str_split, "a,b,,c", comma, -1, "['a', 'b', '', 'c']"},
        {ov_obj_str_split, "a,b,,c", comma, 2, "['a', 'b', ',c']"},
        {ov_obj_str_split, "", comma, -1, "['']"},
        {ov_obj_str_rsplit, "a,b,c", comma, 1, "['a,b', 'c']"},
        {ov_obj_str_rsplit, "a,b,c", comma, 0, "['a,b,c']"},
        {ov_obj_str_rsplit, "a,b,c", comma, -1, "['a', 'b', 'c']"},
        {ov_obj_str_rsplit, ",a,", comma, 5, "['', 'a', '']"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text + " -> " + c.expect);
        EXPECT_EQ(repr(call(c.method, {S(c.text), c.sep, I(c.maxsplit)})), c.expect);
    }
    // With both optional arguments left out, the split is on whitespace and unlimited.
    EXPECT_EQ(repr(call(ov_obj_str_split, {S("x y")})), "['x', 'y']");
    // The literal is broken up because 'b' is a hex digit and would otherwise join the \xff
    // escape. The separator is not valid UTF-8, which does not matter for bytes.
    EXPECT_EQ(repr(call(ov_obj_str_split, {B("a\xff" "b"), B("\xff")})), "[b'a', b'b']");
    EXPECT_EQ(error_of([&] { call(ov_obj_str_split, {S("ab"), S("")}); }), "ValueError: empty separator");
    // python3 accepts this call. Here rsplit combines a limit only with an explicit separator.
    EXPECT_EQ(error_of([&] { call(ov_obj_str_rsplit, {S("ab"), none, I(1)}); }),
              "NotImplementedError: rsplit(None,n)");
    EXPECT_EQ(error_of([&] { call(ov_obj_str_split, {S("ab"), B("a")}); }),
              "TypeError: can't convert 'bytes' object to str implicitly");
    EXPECT_EQ(error_of([&] { call(ov_obj_str_split, {B("ab"), S("a")}); }),
              "TypeError: can't convert 'str' object to bytes implicitly");

    // "\r\n" counts as one line break and a lone "\r" as another. A break at the end of the text
    // adds no empty last line, as the next check shows.
    EXPECT_EQ(repr(call(ov_obj_str_splitlines, {S("ab\ncd\r\nef\rgh")})), "['ab', 'cd', 'ef', 'gh']");
    EXPECT_EQ(repr(call(ov_obj_str_splitlines, {S("ab\ncd\r\n"), ov_const_true})), "['ab\\n', 'cd\\r\\n']");
}

TEST_F(StrMethods, Join) {
    EXPECT_EQ(print_str(ov_obj_str_join(S("-"), list_of({S("a"), HS("b"), S("c")}))), "a-b-c");
    // With nothing to join, the separator is not used and the shared empty str comes back.
    EXPECT_EQ(ov_obj_str_join(S("-"), list_of({})), ov_const_empty_str);
    // A single item is joined without the separator. The result's text is interned, so it has to
    // be the word itself.
    EXPECT_EQ(ov_obj_str_join(S("x"), tuple_of({S("append")})), ov_obj_new_qstr(OV_QSTR_append));
    // Any iterable: a str's characters.
    EXPECT_EQ(print_str(ov_obj_str_join(S("."), S("a\xc3\xa9"))), "a.\xc3\xa9");
    EXPECT_EQ(repr(ov_obj_str_join(B(", "), list_of({B("a"), B("b")}))), "b'a, b'");
    // One message covers each mismatch: a bytes among strs, a str in a bytes join, and an item
    // that is neither. In the first case the bad item comes second, so checking only the first
    // item would miss it.
    const char *msg = "TypeError: join expects a list of str/bytes objects consistent with self object";
    EXPECT_EQ(error_of([&] { ov_obj_str_join(S("-"), list_of({S("a"), B("b")})); }), msg);
    EXPECT_EQ(error_of([&] { ov_obj_str_join(B("-"), list_of({S("a")})); }), msg);
    EXPECT_EQ(error_of([&] { ov_obj_str_join(S("-"), list_of({I(1)})); }), msg);
}

TEST_F(StrMethods, FindCountStartsEndsInCharacters) {
    // Characters: a=0, é=1, x=2, é=3. In bytes the second é starts at 4, so an unconverted byte
    // offset would show up as a wrong result.
    ov_obj_t s = S("a\xc3\xa9x\xc3\xa9");  // 'aéxé'
    ov_obj_t e = Q("\xc3\xa9");
    struct Case {
        ov_obj_t (*method)(size_t, const ov_obj_t *);
        ov_obj_t sub;
        ov_int_t start, end;
        ov_int_t expect;
    };
    // A start of -2 becomes 4 - 2 = 2, and the empty range 1:1 finds nothing. An empty substring
    // matches at each position including the end: 5 matches in 4 characters, 1 when starting at 4,
    // and none when starting at 5.
    const Case cases[] = {
        {ov_obj_str_find, e, NONE, NONE, 1},   {ov_obj_str_rfind, e, NONE, NONE, 3},
        {ov_obj_str_find, e, 2, NONE, 3},      {ov_obj_str_find, Q("x"), -2, NONE, 2},
        {ov_obj_str_find, e, 1, 1, -1},        {ov_obj_str_rfind, Q("z"), NONE, NONE, -1},
        {ov_obj_str_find, S(""), 3, NONE, 3},  {ov_obj_str_rfind, S(""), NONE, NONE, 4},
        {ov_obj_str_index, e, -1, NONE, 3},    {ov_obj_str_count, e, NONE, NONE, 2},
        {ov_obj_str_count, S(""), NONE, NONE, 5}, {ov_obj_str_count, e, 2, NONE, 1},
        {ov_obj_str_find, S(""), 4, NONE, 4},  {ov_obj_str_find, S(""), 5, NONE, -1},
        {ov_obj_str_count, S(""), 4, NONE, 1}, {ov_obj_str_count, S(""), 5, NONE, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << repr(c.sub) << " " << c.start << ":" << c.end);
        EXPECT_EQ(call(c.method, {s, c.sub, opt(c.start), opt(c.end)}), I(c.expect));
    }
    // The matches are at 0 and 2; counting overlaps would give 3.
    EXPECT_EQ(call(ov_obj_str_count, {S("aaaa"), S("aa")}), I(2));  // non-overlapping
    // index and rindex raise where find and rfind return -1.
    EXPECT_EQ(error_of([&] { call(ov_obj_str_index, {s, S("q")}); }), "ValueError: substring not found");
    EXPECT_EQ(error_of([&] { call(ov_obj_str_rindex, {s, S("q")}); }), "ValueError: substring not found");

    // In bytes, positions are byte offsets: "ab" at 0, 0xff at 2, "ab" again at 3. An integer
    // argument is searched for as one byte, so 256 is refused.
    ov_obj_t b = B("ab\xff" "ab");
    EXPECT_EQ(call(ov_obj_str_find, {b, I(0xff)}), I(2));
    EXPECT_EQ(call(ov_obj_str_rfind, {b, B("ab")}), I(3));
    EXPECT_EQ(error_of([&] { call(ov_obj_str_find, {b, I(256)}); }),
              "ValueError: bytes value out of range");

    EXPECT_EQ(call(ov_obj_str_startswith, {s, S("a\xc3\xa9")}), ov_const_true);
    // The start counts characters, so 2 is the 'x'; byte 2 would be the second half of é.
    EXPECT_EQ(call(ov_obj_str_startswith, {s, S("x"), I(2)}), ov_const_true);
    // One matching entry in the tuple is enough, even when an earlier one does not match.
    EXPECT_EQ(call(ov_obj_str_startswith, {s, tuple_of({S("q"), S("a")})}), ov_const_true);
    EXPECT_EQ(call(ov_obj_str_startswith, {s, tuple_of({S("q")})}), ov_const_false);
    // The range 0:3 narrows the text to "aéx", which ends in 'x' although the whole text does not.
    EXPECT_EQ(call(ov_obj_str_endswith, {s, S("x"), I(0), I(3)}), ov_const_true);
    // The suffix is one character longer than the text, so the answer must be false without
    // comparing from before its start.
    EXPECT_EQ(call(ov_obj_str_endswith, {s, S("a\xc3\xa9x\xc3\xa9!")}), ov_const_false);
    EXPECT_EQ(error_of([&] { call(ov_obj_str_endswith, {s, I(1)}); }),
              "TypeError: can't convert 'int' object to str implicitly");
}

TEST_F(StrMethods, StripReplaceAndPartition) {
    ov_obj_t hi = S("hi");
    EXPECT_EQ(call(ov_obj_str_strip, {hi}), hi);  // nothing removed: the same object
    EXPECT_EQ(print_str(call(ov_obj_str_strip, {S("  hi \n\v\f")})), "hi");
    EXPECT_EQ(print_str(call(ov_obj_str_strip, {S("xxhixx"), S("x")})), "hi");
    EXPECT_EQ(print_str(call(ov_obj_str_lstrip, {hi, S("h")})), "i");
    EXPECT_EQ(print_str(call(ov_obj_str_rstrip, {hi, S("i")})), "h");
    // When everything is stripped, the shared empty str is returned.
    EXPECT_EQ(call(ov_obj_str_strip, {S("   ")}), ov_const_empty_str);
    // Stripping works on whole characters: 'è' shares its lead byte with 'é' but strips
    // nothing of it, so the result stays valid text.
    ov_obj_t accented = S("\xc3\xa9" "a\xc3\xa9");
    EXPECT_EQ(call(ov_obj_str_strip, {accented, S("\xc3\xa8")}), accented);
    EXPECT_EQ(print_str(call(ov_obj_str_strip, {accented, S("\xc3\xa9")})), "a");
    // For bytes the argument is a set of single byte values whose order does not matter: 0xff goes
    // from the left and 0xc3 from the right. Cutting inside a character is no concern here.
    EXPECT_EQ(repr(call(ov_obj_str_strip, {B("\xff" "a\xc3"), B("\xc3\xff")})), "b'a'");

    struct Case {
        std::string text, old_s, new_s;
        ov_int_t count;
        std::string expect;
    };
    // An empty old text matches before each character and once at the end: "ab" has three such
    // places and "" has one, and a count of 2 leaves the last unused. "aaa" to "bbbbbb" doubles
    // the length, while deleting with a count of 2 keeps the last 'a', so the result may be longer
    // or shorter than the input.
    const Case cases[] = {
        {"ab", "", "-", -1, "-a-b-"},
        {"\xc3\xa9" "a", "", "-", -1, "-\xc3\xa9-a-"},  // before every character, not byte
        {"ab", "", "-", 2, "-a-b"},
        {"", "", "-", -1, "-"},
        {"aaa", "a", "bb", -1, "bbbbbb"},
        {"aaa", "a", "", 2, "a"},
        {"a.b.c", ".", "::", 1, "a::b.c"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text + " / " + c.old_s + " -> " + c.expect);
        EXPECT_EQ(print_str(call(ov_obj_str_replace, {S(c.text), S(c.old_s), S(c.new_s), I(c.count)})),
                  c.expect);
    }
    ov_obj_t abc = S("abc");
    // Three ways of changing nothing: no match, a pattern longer than the text, and a count of 0.
    // Each must return the same object, not an equal copy.
    EXPECT_EQ(call(ov_obj_str_replace, {abc, S("x"), S("y")}), abc);
    EXPECT_EQ(call(ov_obj_str_replace, {abc, S("abcd"), S("y")}), abc);
    EXPECT_EQ(call(ov_obj_str_replace, {abc, S("a"), S("y"), I(0)}), abc);
    EXPECT_EQ(repr(call(ov_obj_str_replace, {B("ab"), B(""), B("-")})), "b'-a-b-'");

    // partition cuts at the first separator and rpartition at the last. With no separator found
    // there are still three items, but the whole text goes first for partition and last for
    // rpartition.
    EXPECT_EQ(repr(ov_obj_str_partition(S("a=b=c"), S("="))), "('a', '=', 'b=c')");
    EXPECT_EQ(repr(ov_obj_str_rpartition(S("a=b=c"), S("="))), "('a=b', '=', 'c')");
    EXPECT_EQ(repr(ov_obj_str_partition(abc, S("="))), "('abc', '', '')");
    EXPECT_EQ(repr(ov_obj_str_rpartition(abc, S("="))), "('', '', 'abc')");
    EXPECT_EQ(error_of([&] { ov_obj_str_partition(abc, S("")); }), "ValueError: empty separator");
}

TEST_F(StrMethods, PaddingCaseClassesAndHex) {
    // The extra space goes right when the padding is odd.
    EXPECT_EQ(repr(ov_obj_str_center(S("ab"), I(5))), "' ab  '");
    EXPECT_EQ(repr(ov_obj_str_center(S("ab"), I(6))), "'  ab  '");
    EXPECT_EQ(repr(ov_obj_str_center(S("\xc3\xa9"), I(4))), "' \xc3\xa9  '");  // counts characters
    ov_obj_t ab = S("ab");
    // The text already fills the width, so the object itself comes back.
    EXPECT_EQ(ov_obj_str_center(ab, I(2)), ab);

    // Only ASCII letters change case: é stays as it is, where python3 would give 'É'. The bytes
    // check below likewise leaves 0xc9 alone.
    EXPECT_EQ(print_str(ov_obj_str_upper(S("a\xc3\xa9z1"))), "A\xc3\xa9Z1");
    EXPECT_EQ(repr(ov_obj_str_lower(B("AbC\xc9"))), "b'abc\\xc9'");
    struct Case {
        ov_obj_t (*method)(ov_obj_t);
        const char *text;
        bool expect;
    };
    // Empty text is false for the classes tried with it. isupper and islower skip characters
    // without case, so "AB1" and "ab c" pass, but they need at least one letter, so "123" does
    // not.
    const Case cases[] = {
        {ov_obj_str_isspace, " \t\n", true}, {ov_obj_str_isspace, "", false},
        {ov_obj_str_isalpha, "abZ", true},   {ov_obj_str_isalpha, "ab1", false},
        {ov_obj_str_isdigit, "0129", true},  {ov_obj_str_isdigit, "", false},
        {ov_obj_str_isupper, "AB1", true},   {ov_obj_str_isupper, "123", false},
        {ov_obj_str_islower, "ab c", true},  {ov_obj_str_islower, "aB", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.method(S(c.text)), ov_obj_new_bool(c.expect));
    }

    EXPECT_EQ(print_str(call(ov_obj_bytes_hex, {B("\x01\xab")})), "01ab");
    // Only the first character of the separator is used, so ":-" puts ':' between the byte pairs;
    // python3 refuses a separator longer than one character.
    EXPECT_EQ(print_str(call(ov_obj_bytes_hex, {B("\x01\xab\xff"), S(":-")})), "01:ab:ff");
    EXPECT_EQ(call(ov_obj_bytes_hex, {B("")}), ov_const_empty_str);
    // The type is passed as the first argument, as for a class method. Spaces between pairs are
    // skipped, and digits may be in either case.
    EXPECT_EQ(repr(ov_obj_bytes_fromhex(OV_ROM_PTR(&ov_type_bytes), S("01 ab FF"))), "b'\\x01\\xab\\xff'");
    // A pair must be complete and unbroken: "1" and "01 2" end on half a pair, "0 1" has a space
    // inside one, and "0g" has a character that is no hex digit.
    for (const char *bad : {"1", "0g", "01 2", "0 1"}) {
        EXPECT_EQ(error_of([&] { ov_obj_bytes_fromhex(OV_ROM_PTR(&ov_type_bytes), S(bad)); }),
                  "ValueError: non-hex digit");
    }
    // With no encoding given, encode yields the UTF-8 bytes. The decode below takes the spelling
    // "utf8" as well as "utf-8".
    EXPECT_EQ(repr(call(ov_obj_str_encode, {S("\xc3\xa9")})), "b'\\xc3\\xa9'");
    EXPECT_EQ(print_str(call(ov_obj_bytes_decode, {B("\xc3\xa9"), S("utf8")})), "\xc3\xa9");
}

}  // namespace
