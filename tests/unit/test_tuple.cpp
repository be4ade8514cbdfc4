// tuple objects (the empty constant, construction, printing, hashing, comparison,
// concatenation, repetition, slicing) and the tuple-based attribute and named tuples.
#include "seq_test_util.h"
#include "py/map.h"
#include "py/objnamedtuple.h"

using namespace seqtest;

namespace {

// Builds tuples with small helpers, runs one operation at a time on them and compares the outcome.
// A check on the object itself pins down identity, for instance that an empty result is the shared
// constant, while a check on the repr text pins down the contents. Operations that must fail run
// in a lambda given to error_of, which returns the error as type and message. The last two tests
// repeat the basic checks on tuples with named fields, calling the attr and make_new slots
// directly.
class Tuple : public SeqTest {};

TEST_F(Tuple, ConstructionAndPrinting) {
    // These compare object handles, not contents, so an empty construction must give the one
    // shared constant, even from an empty list.
    EXPECT_EQ(ov_obj_new_tuple(0, nullptr), ov_const_empty_tuple);
    EXPECT_EQ(make_new(&ov_type_tuple, {}), ov_const_empty_tuple);
    EXPECT_EQ(make_new(&ov_type_tuple, {list_of({})}), ov_const_empty_tuple);
    ov_obj_t t = tuple_of({I(1), S("a")});
    EXPECT_EQ(make_new(&ov_type_tuple, {t}), t);  // an exact tuple is returned as is
    // Collecting an iterable past the first buffer of 4.
    ov_obj_t from_str = make_new(&ov_type_tuple, {S("abcdefghij")});
    // The whole text is compared, so an item lost or repeated while the buffer grows would show.
    EXPECT_EQ(repr(from_str), "('a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j')");
    EXPECT_EQ(error_of([&] { make_new(&ov_type_tuple, {t, t}); }),
              "TypeError: function expected at most 1 arguments, got 2");

    // The trailing comma must stay: without it the text would read as a parenthesised 1.
    EXPECT_EQ(repr(tuple_of({I(1)})), "(1,)");
    EXPECT_EQ(print_str(tuple_of({S("x")})), "('x',)");
    EXPECT_EQ(repr(ov_const_empty_tuple), "()");
    EXPECT_EQ(repr(tuple_of({I(1), S("a"), list_of({I(2)})})), "(1, 'a', [2])");
    // JSON has no tuples, so the same items print as an array with double-quoted strings.
    EXPECT_EQ(print_str(tuple_of({I(1), S("a")}), PRINT_JSON), "[1, \"a\"]");
}

TEST_F(Tuple, HashFollowsTheItems) {
    // Equal tuples hash alike even when one holds a heap str and the other the interned word.
    ov_obj_t heap = HS("some text"), word = Q("some text");
    ov_obj_t a = tuple_of({I(1), heap}), b = tuple_of({I(1), word});
    EXPECT_TRUE(ov_obj_equal(a, b));
    EXPECT_EQ(unop(OV_UNARY_OP_HASH, a), unop(OV_UNARY_OP_HASH, b));
    EXPECT_TRUE(ov_obj_is_small_int(unop(OV_UNARY_OP_HASH, a)));
    // Unequal tuples may collide in general; this pins down that changing the first item from 1 to
    // 2 changes the hash for this pair.
    EXPECT_NE(unop(OV_UNARY_OP_HASH, a), unop(OV_UNARY_OP_HASH, tuple_of({I(2), word})));
    ov_obj_t d = ov_obj_new_dict(0);
    ov_obj_dict_store(d, a, I(5));
    // Stored under a, looked up with b: the value is found if the two separate tuples count as one
    // key.
    EXPECT_EQ(ov_obj_dict_get(d, b), I(5));
    // A tuple holding a list is unhashable.
    EXPECT_EQ(error_of([&] { ov_map_key_hash(tuple_of({list_of({})})); }).rfind("TypeError", 0), 0u);
}

TEST_F(Tuple, OperatorsAndSlices) {
    ov_obj_t t = tuple_of({I(1), I(2), I(3)});
    // The first items are equal, so 2 < 3 decides and the third item of t plays no part.
    EXPECT_EQ(binop(OV_BINARY_OP_LESS, t, tuple_of({I(1), I(3)})), ov_const_true);
    // Here the shorter tuple is a prefix of t, so length decides.
    EXPECT_EQ(binop(OV_BINARY_OP_MORE, t, tuple_of({I(1), I(2)})), ov_const_true);
    EXPECT_EQ(binop(OV_BINARY_OP_MORE, t, tuple_of({I(1), I(2), I(3)})), ov_const_false);
    EXPECT_EQ(binop(OV_BINARY_OP_MORE_EQUAL, t, tuple_of({I(1), I(2), I(3)})), ov_const_true);
    EXPECT_EQ(repr(binop(OV_BINARY_OP_ADD, t, tuple_of({S("x")}))), "(1, 2, 3, 'x')");
    // An unsupported operand type gives the null object at this level, not an exception.
    EXPECT_EQ(binop(OV_BINARY_OP_ADD, t, list_of({})), OV_NULL_OBJ);
    EXPECT_EQ(repr(binop(OV_BINARY_OP_MULTIPLY, tuple_of({I(0)}), I(3))), "(0, 0, 0)");
    // The in-place form leaves t itself alone: the later checks still find three items in it.
    EXPECT_EQ(binop(OV_BINARY_OP_INPLACE_MULTIPLY, t, I(0)), ov_const_empty_tuple);
    // The repeat would need 3 * 536870912 = 1610612736 items, and it must end in an error.
    EXPECT_EQ(error_of([&] { binop(OV_BINARY_OP_MULTIPLY, t, I(1 << 29)); }),
              "OverflowError: small int overflow");
    EXPECT_EQ(binop(OV_BINARY_OP_CONTAINS, t, I(3)), ov_const_true);

    EXPECT_EQ(repr(subscr(t, slice(I(1), ov_const_none, ov_const_none))), "(2, 3)");
    EXPECT_EQ(subscr(t, slice(I(2), I(1), ov_const_none)), ov_const_empty_tuple);
    // Negative indexes count from the end: -3 plus the length 3 is index 0.
    EXPECT_EQ(subscr(t, I(-3)), I(1));
    EXPECT_EQ(error_of([&] { subscr(t, slice(ov_const_none, ov_const_none, I(-1))); }),
              "NotImplementedError: only slices with step=1 (aka None) are supported");
    // A value as the third argument turns the subscript into a store, which tuples refuse.
    EXPECT_EQ(error_of([&] { ov_obj_subscr(t, I(0), I(1)); }),
              "TypeError: 'tuple' object doesn't support item assignment");
    EXPECT_EQ(ov_obj_tuple_count(tuple_of({I(1), I(1), I(2)}), I(1)), I(2));
    // The index function takes an argument array: the tuple first, then the value to find. 3 sits
    // at position 2.
    ov_obj_t idx[2] = {t, I(3)};
    EXPECT_EQ(ov_obj_tuple_index(2, idx), I(2));
}

}  // namespace

namespace {

TEST_F(Tuple, AttributeTuplesPrintAndLoadByName) {
    static const qstr fields[] = {OV_QSTR_name, OV_QSTR_version};
    ov_obj_t items[] = {Q("tarnwick"), tuple_of({I(1), I(0)})};
    ov_obj_t t = ov_obj_new_attrtuple(fields, 2, items);
    EXPECT_EQ(repr(t), "(name='tarnwick', version=(1, 0))");
    // Two null entries ask the attr slot for a load; the value comes back in dest[0].
    ov_obj_t dest[2] = {OV_NULL_OBJ, OV_NULL_OBJ};
    OV_OBJ_TYPE_GET_SLOT(&ov_type_attrtuple, attr)(t, OV_QSTR_version, dest);
    EXPECT_EQ(repr(dest[0]), "(1, 0)");
    // The last load left its result here, so both entries are cleared before the array can stand
    // for a new load.
    dest[0] = dest[1] = OV_NULL_OBJ;
    OV_OBJ_TYPE_GET_SLOT(&ov_type_attrtuple, attr)(t, OV_QSTR_count, dest);
    EXPECT_EQ(dest[1], OV_SENTINEL_OBJ);  // not a field: the lookup goes on to tuple methods
    // Otherwise a tuple: indexing, length and equality with a plain tuple.
    EXPECT_EQ(subscr(t, I(0)), Q("tarnwick"));
    EXPECT_EQ(unop(OV_UNARY_OP_LEN, t), I(2));
    ov_obj_t plain = tuple_of({Q("tarnwick"), tuple_of({I(1), I(0)})});
    // Both orders are tried because the left operand's type may handle the comparison, and the two
    // types differ.
    EXPECT_TRUE(ov_obj_equal(t, plain));
    EXPECT_TRUE(ov_obj_equal(plain, t));
    EXPECT_FALSE(ov_obj_equal(t, tuple_of({Q("tarnwick")})));
}

}  // namespace


namespace {

// Calls the make_new slot of a type object. args holds n_args positional values, then n_kw pairs
// of name and value, so the caller must pass n_args + 2 * n_kw entries.
ov_obj_t construct(ov_obj_t type, size_t n_args, size_t n_kw, std::initializer_list<ov_obj_t> args) {
    const ov_obj_type_t *t = (const ov_obj_type_t *)OV_OBJ_TO_PTR(type);
    return OV_OBJ_TYPE_GET_SLOT(t, make_new)(t, n_args, n_kw, args.begin());
}

TEST_F(Tuple, NamedTuples) {
    // Leading, doubled and trailing white space must not produce empty field names.
    ov_obj_t point = ov_obj_namedtuple_make_type(S("Point"), S(" x  y\t"));
    // One positional value fills x, then the pair y, 2 fills the second field.
    ov_obj_t p = construct(point, 1, 1, {I(1), Q("y"), I(2)});
    EXPECT_EQ(repr(p), "Point(x=1, y=2)");
    EXPECT_TRUE(ov_obj_equal(p, tuple_of({I(1), I(2)})));  // equal to the plain tuple, both ways
    EXPECT_TRUE(ov_obj_equal(tuple_of({I(1), I(2)}), p));
    EXPECT_EQ(ov_map_key_hash(p), ov_map_key_hash(tuple_of({I(1), I(2)})));
    EXPECT_EQ(subscr(p, I(-1)), I(2));

    const ov_obj_type_t *t = ov_obj_get_type(p);
    ov_obj_t dest[2] = {OV_NULL_OBJ, OV_NULL_OBJ};
    OV_OBJ_TYPE_GET_SLOT(t, attr)(p, qstr_from_str("y"), dest);
    EXPECT_EQ(dest[0], I(2));
    // The sentinel in the first entry marks a store, with the new value in the second.
    ov_obj_t store[2] = {OV_SENTINEL_OBJ, I(5)};
    EXPECT_EQ(error_of([&] { OV_OBJ_TYPE_GET_SLOT(t, attr)(p, qstr_from_str("x"), store); }),
              "AttributeError: can't set attribute");

    // Fields from a sequence of names.
    ov_obj_t pair = ov_obj_namedtuple_make_type(S("Pair"), list_of({S("a"), S("b")}));
    // Keywords are placed by field, not by the order given, so b=2 still prints last.
    EXPECT_EQ(repr(construct(pair, 0, 2, {Q("b"), I(2), Q("a"), S("s")})), "Pair(a='s', b=2)");
    EXPECT_EQ(error_of([&] { construct(pair, 1, 0, {I(1)}); }),
              "TypeError: function takes 2 positional arguments but 1 were given");
    EXPECT_EQ(error_of([&] { construct(pair, 1, 1, {I(1), Q("c"), I(2)}); }),
              "TypeError: unexpected keyword argument 'c'");
    // The positional 1 has already filled a, so the keyword a is a duplicate.
    EXPECT_EQ(error_of([&] { construct(pair, 1, 1, {I(1), Q("a"), I(2)}); }),
              "TypeError: function got multiple values for argument 'a'");
}

}  // namespace
