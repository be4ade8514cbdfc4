// Methods of the built-in types called as the bytecode does: found by name through the type's
// method table (ov_load_method) and called with ov_call_method_n_kw, keywords included.
// Expected results are what python3 gives unless a comment says otherwise.
#include "seq_test_util.h"

#include "py/map.h"
#include "py/objdeque.h"
#include "py/objfun.h"
#include "py/objint.h"
#include "py/objmodule.h"

using namespace seqtest;

namespace {

// One keyword argument for meth. The name stays a C string here and becomes an interned string
// object only when meth lays out the call.
struct KW {
    const char *name;
    ov_obj_t value;
};

// self.name(*args, **kws) through the method lookup.
ov_obj_t meth(ov_obj_t self, const char *name, args_t args = {}, std::initializer_list<KW> kws = {}) {
    // Slots 0 and 1 are filled by ov_load_method, which leaves 14 for arguments. A keyword takes
    // two slots, so a call must keep args.size() + 2 * kws.size() within 14; nothing here checks
    // it.
    ov_obj_t a[16];
    ov_load_method(self, qstr_from_str(name), a);
    size_t n = 2;
    for (ov_obj_t x : args) {
        a[n++] = x;
    }
    // Keywords must follow all the positional arguments, each as a name object and then its value.
    for (const KW &k : kws) {
        a[n++] = Q(k.name);
        a[n++] = k.value;
    }
    // The counts leave out the two slots filled by the lookup, and the second one counts keyword
    // pairs, not slots: two keywords occupy four slots but are passed as 2.
    return ov_call_method_n_kw(args.size(), kws.size(), a);
}

ov_obj_t big(long long v) { return ov_obj_new_int_from_ll(v); }
// bytes with embedded zero bytes.
ov_obj_t BN(const char *s, size_t n) { return ov_obj_new_bytes((const uint8_t *)s, n); }

// A set's elements in sorted order: sets print in slot order, which the tests do not fix.
std::string sorted_repr(ov_obj_t set) {
    // The elements are collected into a new list, so sorting leaves the set alone. They must be
    // comparable with each other, as the small ints used here are.
    ov_obj_t l = list_of(iterate(set));
    ov_obj_list_sort(l, ov_const_none, false);
    return repr(l);
}

// A key function that turns the sort order round: 9 becomes -9 and so sorts first. It reads its
// argument as a small int without checking the type, so use it only on lists of small ints.
ov_obj_t negate(ov_obj_t x) { return I(-ov_obj_small_int_value(x)); }
OV_DEFINE_CONST_FUN_OBJ_1(negate_obj, negate);

// Adds nothing to SeqTest; it gives these tests their own suite name.
class Methods : public SeqTest {};

TEST_F(Methods, StrAndBytesTables) {
    struct Case {
        ov_obj_t self;
        const char *name;
        // How many entries of args are passed. The entries after them are zero-filled by the
        // aggregate initialisation and never reach the call.
        int n;
        ov_obj_t args[3];
        const char *expect;
    };
    // Expected values are reprs, so a str result carries its quotes and a bytes result its b
    // prefix. A doubled backslash stands for an escape that repr itself prints: splitlines keeps a
    // real newline, which shows up as a backslash and an n.
    const Case cases[] = {
        {S("a,b,"), "find", 1, {S(",")}, "1"},
        {S("a,b,"), "rfind", 1, {S(",")}, "3"},
        {S("a,b,"), "index", 2, {S(","), I(2)}, "3"},
        {S("a,b,"), "rindex", 3, {S(","), I(0), I(3)}, "1"},
        {S("aaa"), "count", 1, {S("a")}, "3"},
        {S("-"), "join", 1, {list_of({S("a"), S("b")})}, "'a-b'"},
        {S(" a  b "), "split", 0, {}, "['a', 'b']"},
        {S("a,b,c"), "rsplit", 2, {S(","), I(1)}, "['a,b', 'c']"},
        {S("a\nb\r\n"), "splitlines", 1, {ov_const_true}, "['a\\n', 'b\\r\\n']"},
        {S("abc"), "startswith", 1, {S("ab")}, "True"},
        {S("abc"), "endswith", 1, {tuple_of({S("x"), S("c")})}, "True"},
        {S(" x "), "strip", 0, {}, "'x'"},
        {S(" x "), "lstrip", 0, {}, "'x '"},
        {S("xyx"), "rstrip", 1, {S("x")}, "'xy'"},
        {S("{}-{}"), "format", 2, {I(1), I(2)}, "'1-2'"},
        {S("aXa"), "replace", 3, {S("a"), S("b"), I(1)}, "'bXa'"},
        {S("a=b=c"), "partition", 1, {S("=")}, "('a', '=', 'b=c')"},
        {S("a=b=c"), "rpartition", 1, {S("=")}, "('a=b', '=', 'c')"},
        {S("ab"), "center", 1, {I(5)}, "' ab  '"},
        {S("Ab"), "lower", 0, {}, "'ab'"},
        {S("Ab"), "upper", 0, {}, "'AB'"},
        {S(" \t"), "isspace", 0, {}, "True"},
        {S("ab"), "isalpha", 0, {}, "True"},
        {S("12"), "isdigit", 0, {}, "True"},
        {S("A1"), "isupper", 0, {}, "True"},
        {S("a1"), "islower", 0, {}, "True"},
        {S("\xc3\xa9"), "encode", 0, {}, "b'\\xc3\\xa9'"},
        // ASCII-only classes and case mapping (CPython maps and classifies the whole of Unicode).
        {S("\xc3\x89t\xc3\xa9"), "upper", 0, {}, "'\xc3\x89T\xc3\xa9'"},
        {S("\xc3\xa9"), "isalpha", 0, {}, "False"},
        // bytes: the shared list plus hex, fromhex and decode.
        {B("ab"), "hex", 0, {}, "'6162'"},
        {B("abc"), "hex", 1, {S(":")}, "'61:62:63'"},
        {B("\xc3\xa9"), "decode", 0, {}, "'\xc3\xa9'"},
        {B("a b"), "split", 0, {}, "[b'a', b'b']"},
        {B("a-b"), "replace", 2, {B("-"), B("+")}, "b'a+b'"},
        {B("x"), "fromhex", 1, {S("01 ff")}, "b'\\x01\\xff'"},
        {B("Ab"), "lower", 0, {}, "b'ab'"},
        // bytes.format gives bytes (CPython has no bytes.format).
        {B("<{}>"), "format", 1, {I(7)}, "b'<7>'"},
        // A str separator is used whole, so the text stays valid (CPython refuses non-ASCII).
        {B("ab"), "hex", 1, {S("\xc3\xa9")}, "'61\xc3\xa9" "62'"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.name) + " -> " + c.expect);
        // Two slots for the lookup plus the three that Case::args can hold. Widening args means
        // widening this array too.
        ov_obj_t a[5];
        ov_load_method(c.self, qstr_from_str(c.name), a);
        for (int i = 0; i < c.n; i++) {
            a[2 + i] = c.args[i];
        }
        // Comparing reprs checks the type together with the value: b'ab' and 'ab' differ, so a
        // bytes method that returned a str would fail its row.
        EXPECT_EQ(repr(ov_call_method_n_kw(c.n, 0, a)), c.expect);
    }
    // The two types have separate tables: encode is found only on str and hex only on bytes. The
    // error comes from the lookup, so no call is made.
    EXPECT_EQ(error_of([&] { meth(B("ab"), "encode"); }),
              "AttributeError: 'bytes' object has no attribute 'encode'");
    EXPECT_EQ(error_of([&] { meth(S("ab"), "hex"); }), "AttributeError: 'str' object has no attribute 'hex'");
    // The counts in these messages include self. center without a width has 1 argument where 2 are
    // needed, and find with four arguments has 5 where self, the substring, the start and the end
    // make at most 4.
    EXPECT_EQ(error_of([&] { meth(S("ab"), "center"); }),
              "TypeError: function takes 2 positional arguments but 1 were given");
    EXPECT_EQ(error_of([&] { meth(S("ab"), "find", {S("a"), I(0), I(1), I(2)}); }),
              "TypeError: function expected at most 4 arguments, got 5");
    EXPECT_EQ(error_of([&] { meth(S("ab"), "lower", {}, {{"x", I(1)}}); }),
              "TypeError: function doesn't take keyword arguments");
    // The first character is a valid hex digit and the second is not, so the check has to cover
    // both halves of a byte.
    EXPECT_EQ(error_of([&] { meth(B("x"), "fromhex", {S("0g")}); }), "ValueError: non-hex digit");
    // A bytes separator byte that is not text makes the result invalid: refused, not stored.
    EXPECT_EQ(error_of([&] { meth(B("ab"), "hex", {B("\xff")}); }), "UnicodeError");
}

TEST_F(Methods, FormatTakesKeywords) {
    // Named and numbered fields mix in one template: a gives x, b gives 2 and field 0 gives 1,
    // hence 'x21'.
    EXPECT_EQ(repr(meth(S("{a}{b}{0}"), "format", {I(1)}, {{"a", S("x")}, {"b", I(2)}})), "'x21'");
    // The width is itself a field inside the format spec. {w} is replaced first, the spec becomes
    // >3, and 5 is padded on the left to three characters.
    EXPECT_EQ(repr(meth(S("{n:>{w}}"), "format", {}, {{"n", I(5)}, {"w", I(3)}})), "'  5'");
    // A keyword that is passed but not the one named in the template does not help: the error
    // names the missing field c.
    EXPECT_EQ(error_of([&] { meth(S("{c}"), "format", {}, {{"a", I(1)}}); }), "KeyError: c");
    EXPECT_EQ(error_of([&] { meth(S("{1}"), "format", {I(0)}); }), "IndexError: tuple index out of range");
}

// '%c' and the format type 'c' take code points 0..0x10FFFF only; negative ones and big ints
// are refused rather than wrapped.
TEST_F(Methods, CharacterConversionsCheckTheRange) {
    struct Case {
        ov_obj_t value;
        const char *expect;
    };
    // The two big values fail earlier than the small ones, when they are converted to a machine
    // word, hence the other message. 2**40 has only zeros in its low 32 bits, so cutting it to a
    // 32-bit word would give code point 0, which is valid.
    const Case cases[] = {
        {I(-1), "OverflowError: char not in range(0x110000)"},
        {I(0x110000), "OverflowError: char not in range(0x110000)"},
        {big(1LL << 40), "OverflowError: overflow converting long int to machine word"},
        {big(-(1LL << 40)), "OverflowError: overflow converting long int to machine word"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(repr(c.value));
        // The % operator and str.format must refuse the value with the same error, so each row is
        // run through both.
        EXPECT_EQ(error_of([&] { ov_obj_str_modulo(S("%c"), c.value); }), c.expect);
        EXPECT_EQ(error_of([&] { meth(S("{:c}"), "format", {c.value}); }), c.expect);
    }
    // The largest code point is accepted and takes four bytes in UTF-8.
    EXPECT_EQ(print_str(ov_obj_str_modulo(S("%c"), I(0x10ffff))), "\xf4\x8f\xbf\xbf");
    // The expected string is built with an explicit length, since a literal holding just a zero
    // byte would be read as an empty C string.
    EXPECT_EQ(print_str(meth(S("{:c}"), "format", {I(0)})), std::string(1, '\0'));
    // For a bytes template the result is one raw byte, so the limit is 255. 256 is refused, with
    // the same message text as for str.
    EXPECT_EQ(repr(ov_obj_str_modulo(B("%c"), I(255))), "b'\\xff'");
    EXPECT_EQ(error_of([&] { ov_obj_str_modulo(B("%c"), I(256)); }),
              "OverflowError: char not in range(0x110000)");
}

TEST_F(Methods, ListMethodsAndSortKeywords) {
    ov_obj_t l = list_of({I(3), I(1), I(2)});
    // EXPECT_EQ on objects compares the ov_obj_t values themselves, not Python equality. That is
    // enough for None, True, False and small ints; lists and other containers are compared through
    // repr.
    EXPECT_EQ(meth(l, "append", {I(0)}), ov_const_none);
    // Index -1 inserts before the last item, not after it: [3, 1, 2, 0] becomes [3, 1, 2, 9, 0].
    meth(l, "insert", {I(-1), I(9)});
    EXPECT_EQ(repr(l), "[3, 1, 2, 9, 0]");
    // Without an index pop takes the last item, with 0 the first. The list is then [1, 2, 9],
    // which puts 9 at index 2.
    EXPECT_EQ(meth(l, "pop"), I(0));
    EXPECT_EQ(meth(l, "pop", {I(0)}), I(3));
    EXPECT_EQ(meth(l, "index", {I(9)}), I(2));
    EXPECT_EQ(meth(l, "count", {I(1)}), I(1));
    // The list is now [1, 2, 9, 5, 1]. remove takes out only the first 1, so the one at the end
    // stays.
    meth(l, "extend", {tuple_of({I(5), I(1)})});
    meth(l, "remove", {I(1)});
    EXPECT_EQ(repr(l), "[2, 9, 5, 1]");
    // Copied before the reverse, so that the two reprs below show that the lists do not share
    // their items.
    ov_obj_t c = meth(l, "copy");
    meth(l, "reverse");
    EXPECT_EQ(repr(l), "[1, 5, 9, 2]");
    EXPECT_EQ(repr(c), "[2, 9, 5, 1]");
    meth(c, "clear");
    EXPECT_EQ(repr(c), "[]");
    EXPECT_EQ(error_of([&] { meth(c, "pop"); }), "IndexError: pop from empty list");
    EXPECT_EQ(error_of([&] { meth(c, "index", {I(4)}); }), "ValueError: object not in sequence");

    // OV_NULL_OBJ in key or reverse means that the keyword is left out of the call, which is a
    // different case from passing None or False.
    struct Case {
        ov_obj_t key;
        ov_obj_t reverse;
        const char *expect;
    };
    ov_obj_t neg = OV_ROM_PTR(&negate_obj);
    // The neg key and reverse=True each turn the order round, so together they give ascending
    // order again. The last row passes None and False explicitly and must act as if neither was
    // given.
    const Case cases[] = {
        {OV_NULL_OBJ, OV_NULL_OBJ, "[1, 2, 5, 9]"},
        {OV_NULL_OBJ, ov_const_true, "[9, 5, 2, 1]"},
        {neg, OV_NULL_OBJ, "[9, 5, 2, 1]"},
        {neg, ov_const_true, "[1, 2, 5, 9]"},
        {ov_const_none, ov_const_false, "[1, 2, 5, 9]"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.expect);
        // sort works in place, so each row needs a fresh list.
        ov_obj_t s = list_of({I(5), I(1), I(9), I(2)});
        // An initializer_list has its length fixed where it is written, so each combination of
        // keywords gets its own call.
        if (k.key == OV_NULL_OBJ && k.reverse == OV_NULL_OBJ) {
            EXPECT_EQ(meth(s, "sort"), ov_const_none);
        } else if (k.key == OV_NULL_OBJ) {
            meth(s, "sort", {}, {{"reverse", k.reverse}});
        } else if (k.reverse == OV_NULL_OBJ) {
            meth(s, "sort", {}, {{"key", k.key}});
        } else {
            meth(s, "sort", {}, {{"key", k.key}, {"reverse", k.reverse}});
        }
        EXPECT_EQ(repr(s), k.expect);
    }
    // Both arguments are keyword-only.
    EXPECT_EQ(error_of([&] { meth(l, "sort", {neg}); }), "TypeError: extra positional arguments given");
    EXPECT_EQ(error_of([&] { meth(l, "sort", {}, {{"cmp", neg}}); }),
              "TypeError: unexpected keyword argument 'cmp'");
}

// A key function that grows the list being sorted: the sort works on its own array, the
// change is reported and the list keeps exactly its items.
ov_obj_t sorting_list;
// Returns the item unchanged, so the order is that of the items themselves. A key function
// receives only the item, so the list comes from sorting_list, which must be set before the sort
// starts.
ov_obj_t key_that_appends(ov_obj_t x) {
    ov_obj_list_append(sorting_list, I(100));
    return x;
}
OV_DEFINE_CONST_FUN_OBJ_1(key_that_appends_obj, key_that_appends);

TEST_F(Methods, SortRefusesChangesToTheListDuringTheSort) {
    std::vector<ov_obj_t> items;
    // 17 and 40 have no common factor, so this yields each of 0 to 39 once, out of order: 0, 17,
    // 34, 11 and so on. The sorted list therefore has i at index i.
    for (int i = 0; i < 40; i++) {
        items.push_back(I((i * 17) % 40));
    }
    sorting_list = list_of(items);
    EXPECT_EQ(error_of([&] { meth(sorting_list, "sort", {}, {{"key", OV_ROM_PTR(&key_that_appends_obj)}}); }),
              "ValueError: list modified during sort");
    std::vector<ov_obj_t> after = iterate(sorting_list);
    // ASSERT rather than EXPECT: with a shorter list the loop below would index past the end of
    // the vector.
    ASSERT_EQ(after.size(), 40u);
    for (int i = 0; i < 40; i++) {
        EXPECT_EQ(after[i], I(i));  // sorted, with none of the appended items
    }
    // The list works normally afterwards.
    meth(sorting_list, "append", {I(41)});
    // The 40 original items plus the one just appended. That the appended value is also 41 plays
    // no part.
    EXPECT_EQ(ov_obj_len(sorting_list), I(41));
}

TEST_F(Methods, DictAndOrderedDict) {
    ov_obj_t d = ov_obj_new_dict(0);
    // update merges a sequence of pairs and keywords in one call. The keyword name becomes a str
    // key, giving {1: 2, 'x': 3}.
    meth(d, "update", {list_of({tuple_of({I(1), I(2)})})}, {{"x", I(3)}});
    EXPECT_EQ(meth(d, "get", {I(1)}), I(2));
    EXPECT_EQ(meth(d, "get", {I(9)}), ov_const_none);
    EXPECT_EQ(meth(d, "get", {I(9), I(0)}), I(0));
    // The first setdefault stores 5. The second finds the key, ignores its 6 and returns the
    // stored 5.
    EXPECT_EQ(meth(d, "setdefault", {S("y"), I(5)}), I(5));
    EXPECT_EQ(meth(d, "setdefault", {S("y"), I(6)}), I(5));
    EXPECT_EQ(meth(d, "pop", {S("y")}), I(5));
    // With a default, pop of an absent key returns the default; without one, as on the next line,
    // it raises KeyError.
    EXPECT_EQ(meth(d, "pop", {S("zz"), I(7)}), I(7));
    EXPECT_EQ(error_of([&] { meth(d, "pop", {S("zz")}); }), "KeyError: zz");
    // The subscript operations are in the method table under their double-underscore names too.
    // Reading the item back with ov_obj_dict_get shows that __setitem__ changed the same storage.
    EXPECT_EQ(meth(d, "__getitem__", {S("x")}), I(3));
    meth(d, "__setitem__", {S("x"), I(4)});
    EXPECT_EQ(ov_obj_dict_get(d, S("x")), I(4));
    // Leaves 1: 2 as the only entry, so the view reprs below do not depend on the order of
    // entries.
    meth(d, "__delitem__", {S("x")});
    EXPECT_EQ(error_of([&] { meth(d, "__delitem__", {S("x")}); }), "KeyError: x");
    EXPECT_EQ(repr(meth(d, "items")), "dict_items([(1, 2)])");
    EXPECT_EQ(repr(meth(d, "keys")), "dict_keys([1])");
    EXPECT_EQ(repr(meth(d, "values")), "dict_values([2])");
    // Taken before popitem empties d, so c must keep its entry afterwards.
    ov_obj_t c = meth(d, "copy");
    EXPECT_EQ(repr(meth(d, "popitem")), "(1, 2)");
    EXPECT_EQ(error_of([&] { meth(d, "popitem"); }), "KeyError: pop from empty dict");
    EXPECT_EQ(repr(c), "{1: 2}");
    meth(c, "clear");
    EXPECT_EQ(ov_obj_dict_len(c), 0u);

    // fromkeys is a class method: called through an instance it still makes a new dict of the
    // class whose table holds it.
    ov_obj_t f = meth(c, "fromkeys", {S("ab")});
    // The str argument is iterated, so each character is a key, and without a second argument the
    // values are None. The clear on c above has no bearing on the new dict.
    EXPECT_TRUE(ov_obj_is_exact_type(f, &ov_type_dict));
    EXPECT_EQ(ov_obj_dict_get(f, S("a")), ov_const_none);
    EXPECT_EQ(ov_obj_dict_len(f), 2u);

    ov_obj_t o = make_new(&ov_type_ordereddict, {});
    ov_obj_t of = meth(o, "fromkeys", {S("abc"), I(0)});
    EXPECT_EQ(repr(of), "OrderedDict({'a': 0, 'b': 0, 'c': 0})");
    // The order goes from a, b, c to b, c, a, and then to c, b, a because last=False moves the key
    // to the front. popitem takes from the end and so returns a.
    meth(of, "move_to_end", {S("a")});
    meth(of, "move_to_end", {S("c")}, {{"last", ov_const_false}});
    EXPECT_EQ(repr(of), "OrderedDict({'c': 0, 'b': 0, 'a': 0})");
    EXPECT_EQ(repr(meth(of, "popitem")), "('a', 0)");
    EXPECT_EQ(error_of([&] { meth(of, "move_to_end", {S("q")}); }), "KeyError: q");
    EXPECT_EQ(error_of([&] { meth(d, "move_to_end", {I(1)}); }),
              "AttributeError: 'dict' object has no attribute 'move_to_end'");
}

TEST_F(Methods, SetAndFrozenset) {
    ov_obj_t s = make_new(&ov_type_set, {});
    meth(s, "add", {I(1)});
    // update accepts several iterables of different types in one call; s is now {1, 2, 3, 4}.
    meth(s, "update", {list_of({I(2)}), tuple_of({I(3), I(4)})});
    // discard ignores an absent element, while remove raises KeyError for it.
    meth(s, "discard", {I(9)});
    EXPECT_EQ(error_of([&] { meth(s, "remove", {I(9)}); }), "KeyError: 9");
    EXPECT_EQ(ov_obj_len(s), I(4));
    // These methods take plain iterables as well as sets, and return a new object: s still has its
    // four elements for the checks that follow.
    EXPECT_EQ(sorted_repr(meth(s, "difference", {list_of({I(1)}), list_of({I(2)})})), "[3, 4]");
    EXPECT_EQ(repr(meth(s, "intersection", {list_of({I(2), I(7)})})), "{2}");
    EXPECT_EQ(sorted_repr(meth(s, "symmetric_difference", {list_of({I(1), I(2), I(3), I(5)})})), "[4, 5]");
    EXPECT_EQ(meth(s, "issubset", {list_of({I(1), I(2), I(3), I(4), I(5)})}), ov_const_true);
    EXPECT_EQ(meth(s, "issuperset", {list_of({I(5)})}), ov_const_false);
    EXPECT_EQ(meth(s, "isdisjoint", {list_of({I(5)})}), ov_const_true);
    EXPECT_EQ(meth(s, "__contains__", {I(4)}), ov_const_true);
    // The in-place forms change s step by step: {1, 2, 3}, then {2, 3}, then {2, 8}, as the shared
    // 3 drops out and the new 8 comes in.
    meth(s, "intersection_update", {list_of({I(1), I(2), I(3)})});
    meth(s, "difference_update", {list_of({I(1)})});
    meth(s, "symmetric_difference_update", {list_of({I(3), I(8)})});
    EXPECT_EQ(sorted_repr(s), "[2, 8]");
    ov_obj_t u = meth(s, "union", {list_of({I(0)})});
    EXPECT_EQ(ov_obj_len(u), I(3));
    // Which element comes out first is not fixed, so only the number of pops matters: two empty
    // the set and the third raises.
    meth(s, "pop");
    meth(s, "pop");
    EXPECT_EQ(error_of([&] { meth(s, "pop"); }), "KeyError: pop from empty set");
    meth(u, "clear");
    EXPECT_EQ(repr(u), "set()");

    ov_obj_t fs = make_new(&ov_type_frozenset, {list_of({I(1), I(2)})});
    // The result takes the type of the object the method is called on, so it is a frozenset
    // although the argument is a list.
    ov_obj_t fu = meth(fs, "union", {list_of({I(3)})});
    EXPECT_TRUE(ov_obj_is_exact_type(fu, &ov_type_frozenset));
    EXPECT_EQ(sorted_repr(fu), "[1, 2, 3]");
    EXPECT_TRUE(ov_obj_is_exact_type(meth(fs, "copy"), &ov_type_frozenset));
    for (const char *name : {"add", "clear", "discard", "pop", "remove", "update", "difference_update",
                             "intersection_update", "symmetric_difference_update"}) {
        SCOPED_TRACE(name);
        ov_obj_t dest[2];
        // This form of the lookup reports a missing method by leaving a null in dest[0] instead of
        // raising, so each mutating name can be checked without a call.
        ov_load_method_maybe(fs, qstr_from_str(name), dest);
        EXPECT_EQ(dest[0], OV_NULL_OBJ);
    }
}

TEST_F(Methods, IntBytesAndBitLength) {
    struct Case {
        ov_obj_t value;
        int n;
        ov_obj_t args[2];
        bool is_signed;
        // Either the repr of the resulting bytes or the text of the error, depending on the row.
        const char *expect;
    };
    // 258 is 0x0102, so little-endian order gives 02 01, and three bytes in the default big-endian
    // order give 00 01 02. -129 in 16-bit two's complement is 0xFF7F. 128 fits one unsigned byte
    // but not one signed byte, where the maximum is 127.
    const Case cases[] = {
        {I(255), 2, {I(1), S("big")}, false, "b'\\xff'"},
        {I(258), 2, {I(2), S("little")}, false, "b'\\x02\\x01'"},
        {I(258), 1, {I(3)}, false, "b'\\x00\\x01\\x02'"},
        {I(1), 0, {}, false, "b'\\x01'"},
        {I(0), 1, {I(0)}, false, "b''"},
        {I(-1), 2, {I(2), S("little")}, true, "b'\\xff\\xff'"},
        {I(-129), 1, {I(2)}, true, "b'\\xff\\x7f'"},
        {big(1LL << 40), 1, {I(6)}, false, "b'\\x01\\x00\\x00\\x00\\x00\\x00'"},
        {big(-(1LL << 40)), 2, {I(6), S("little")}, true, "b'\\x00\\x00\\x00\\x00\\x00\\xff'"},
        {I(256), 1, {I(1)}, false, "OverflowError: value would overflow a 1 byte buffer"},
        {I(128), 1, {I(1)}, true, "OverflowError: value would overflow a 1 byte buffer"},
        {big(1LL << 40), 1, {I(5)}, false, "OverflowError: value would overflow a 5 byte buffer"},
        {I(-1), 1, {I(2)}, false, "OverflowError: can't convert negative int to unsigned"},
        {I(1), 1, {I(-1)}, false, "ValueError"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(repr(c.value) + " -> " + c.expect);
        ov_obj_t res = OV_NULL_OBJ;
        // Both the lookup and the call run inside error_of, so an error from either is caught as
        // text. res then stays null and must not be printed.
        std::string err = error_of([&] {
            ov_obj_t a[8];
            ov_load_method(c.value, OV_QSTR_to_bytes, a);
            size_t n = 2;
            for (int i = 0; i < c.n; i++) {
                a[n++] = c.args[i];
            }
            // signed is passed as a keyword after the positional arguments, and only when true, so
            // the other rows also test its default.
            if (c.is_signed) {
                a[n++] = ov_obj_new_qstr(OV_QSTR_signed);
                a[n++] = ov_const_true;
            }
            res = ov_call_method_n_kw(c.n, c.is_signed ? 1 : 0, a);
        });
        // error_of gives "none" when nothing was raised; only then does res hold a result.
        EXPECT_EQ(err == "none" ? repr(res) : err, c.expect);
    }

    // The length is that of the magnitude, without the sign: 2**30 needs 31 bits, and 0 needs
    // none.
    EXPECT_EQ(meth(big(-(1LL << 30)), "bit_length"), I(31));
    EXPECT_EQ(meth(I(0), "bit_length"), I(0));
    EXPECT_EQ(meth(big(1LL << 40), "bit_length"), I(41));

    // from_bytes is a class method: reached through an instance it gets int as its class.
    EXPECT_EQ(meth(I(7), "from_bytes", {BN("\x01\x00", 2), S("little")}), I(1));
    // The same two bytes without a byte order are read as big-endian, 0x0100 = 256. The instance
    // value 7 does not affect the result.
    EXPECT_EQ(meth(I(7), "from_bytes", {BN("\x01\x00", 2)}), I(256));
    EXPECT_EQ(repr(meth(I(7), "from_bytes", {BN("\x01\0\0\0\0\0", 6)}, {{"byteorder", S("big")}})),
              "1099511627776");
    // The signed keyword is recognised, but a true value for it is refused.
    EXPECT_EQ(error_of([&] { meth(I(7), "from_bytes", {B("\x01")}, {{"signed", ov_const_true}}); }),
              "NotImplementedError: signed=True");
    EXPECT_EQ(error_of([&] { meth(I(7), "from_bytes", {B("\x01"), S("middle")}); }),
              "ValueError: Invalid byteorder");
}

TEST_F(Methods, SliceIndices) {
    ov_obj_t s = slice(ov_const_none, ov_const_none, I(-1));
    // The stop of -1 here means one place before index 0, so that the walk 4, 3, 2, 1, 0 includes
    // the first item.
    EXPECT_EQ(repr(meth(s, "indices", {I(5)})), "(4, -1, -1)");
    // For length 5, the start -2 counts from the end and becomes 3, the stop 99 is cut to 5, and
    // the missing step becomes 1.
    EXPECT_EQ(repr(meth(slice(I(-2), I(99), ov_const_none), "indices", {I(5)})), "(3, 5, 1)");
    EXPECT_EQ(error_of([&] { meth(s, "indices", {I(-1)}); }), "ValueError");
    // The attributes stay readable next to the method table.
    EXPECT_EQ(ov_load_attr(s, OV_QSTR_step), I(-1));
}

TEST_F(Methods, CollectionsModule) {
    ov_obj_t mod = ov_module_get_builtin(OV_QSTR_collections, true);
    ASSERT_NE(mod, OV_NULL_OBJ);
    EXPECT_EQ(ov_load_attr(mod, OV_QSTR_deque), OV_ROM_PTR(&ov_type_deque));
    EXPECT_EQ(ov_load_attr(mod, OV_QSTR_OrderedDict), OV_ROM_PTR(&ov_type_ordereddict));

    // namedtuple: a new type whose instances are tuples with the tuple methods.
    ov_obj_t nt = ov_call_function_2(ov_load_attr(mod, OV_QSTR_namedtuple), S("P"), S("x y"));
    // The call returns the new type as an object; make_new needs the type pointer behind it.
    const ov_obj_type_t *pt = (const ov_obj_type_t *)OV_OBJ_TO_PTR(nt);
    ov_obj_t p = make_new(pt, {I(1), I(2)});
    EXPECT_EQ(repr(p), "P(x=1, y=2)");
    EXPECT_EQ(meth(p, "count", {I(1)}), I(1));
    EXPECT_EQ(meth(p, "index", {I(2)}), I(1));
    EXPECT_TRUE(ov_obj_equal(p, tuple_of({I(1), I(2)})));
    // The % operator must see the namedtuple as a tuple of two arguments, not as one value, or the
    // second %s would have nothing to print.
    EXPECT_EQ(print_str(ov_obj_str_modulo(S("%s-%s"), p)), "1-2");

    // deque(iterable, maxlen[, flags]).
    ov_obj_t d = make_new(&ov_type_deque, {list_of({I(1)}), I(2)});
    // With maxlen 2 the contents go from [1] to [1, 2], and then to [2, 3].
    meth(d, "append", {I(2)});
    meth(d, "append", {I(3)});  // full: the oldest item goes
    EXPECT_EQ(meth(d, "popleft"), I(2));
    // Puts the deque back to its full size as [0, 3], so the extend below has to push an item out
    // and leaves [3, 4].
    meth(d, "appendleft", {I(0)});
    meth(d, "extend", {list_of({I(4)})});  // drops the 0 put in front
    EXPECT_EQ(meth(d, "pop"), I(4));
    EXPECT_EQ(meth(d, "pop"), I(3));
    EXPECT_EQ(error_of([&] { meth(d, "pop"); }), "IndexError: empty");
    EXPECT_EQ(error_of([&] { meth(d, "popleft"); }), "IndexError: empty");
    // With this flag a full deque refuses the append instead of dropping the item at the other
    // end.
    ov_obj_t strict = make_new(&ov_type_deque, {tuple_of({}), I(2), I(OV_DEQUE_FLAG_RAISE_WHEN_FULL)});
    meth(strict, "append", {I(1)});
    meth(strict, "append", {I(2)});
    EXPECT_EQ(error_of([&] { meth(strict, "append", {I(3)}); }), "IndexError: full");
    // The maximum length is a required argument, so an iterable alone is refused.
    EXPECT_EQ(error_of([&] { make_new(&ov_type_deque, {tuple_of({})}); }),
              "TypeError: wrong number of arguments");
}

TEST_F(Methods, TupleMethods) {
    ov_obj_t t = tuple_of({I(1), I(2), I(1)});
    EXPECT_EQ(meth(t, "count", {I(1)}), I(2));
    // The second argument is the start of the search. Beginning at index 1 skips the 1 at index 0
    // and finds the one at index 2.
    EXPECT_EQ(meth(t, "index", {I(1), I(1)}), I(2));
    EXPECT_EQ(error_of([&] { meth(t, "index", {I(5)}); }), "ValueError: object not in sequence");
    EXPECT_EQ(error_of([&] { meth(t, "append", {I(5)}); }),
              "AttributeError: 'tuple' object has no attribute 'append'");
}

}  // namespace
