// list objects: storage growth and shrinking, slices (load, assign, delete), methods,
// operators, sorting and printing.
#include <algorithm>
#include <random>
#include "seq_test_util.h"
#include "py/map.h"
#include "py/objint.h"

using namespace seqtest;

namespace {

// Calls the runtime's list functions directly and checks them in two ways: by the printed form,
// and through rec by the raw record with its len, alloc and items. A list is expected to keep len
// no larger than alloc and the slots past len null. error_of runs a callable and gives the
// exception as text, or "none". The later tests change state outside the list, namely the key-call
// counter, the allocation-failure countdown and the stack limit, which must be set just before the
// code under test; the countdown and the limit are set to 0 afterwards.
class List : public SeqTest {};

ov_obj_list_t *rec(ov_obj_t l) { return (ov_obj_list_t *)OV_OBJ_TO_PTR(l); }

// Starts from an empty list and appends, so the slot count follows the doubling rule instead of
// fitting n: nine items end up in 16 slots, by way of 4 and 8.
ov_obj_t range_list(ov_int_t n) {
    ov_obj_t l = ov_obj_new_list(0, nullptr);
    for (ov_int_t i = 0; i < n; i++) {
        ov_obj_list_append(l, I(i));
    }
    return l;
}

TEST_F(List, StorageGrowsAndShrinksByTheRule) {
    ov_obj_t l = ov_obj_new_list(0, nullptr);
    EXPECT_EQ(rec(l)->alloc, 4u);
    for (int i = 0; i < 4; i++) {
        ov_obj_list_append(l, I(i));
    }
    EXPECT_EQ(rec(l)->alloc, 4u);
    ov_obj_list_append(l, I(4));  // the fifth item doubles the slots
    EXPECT_EQ(rec(l)->alloc, 8u);
    EXPECT_EQ(rec(l)->items[5], OV_NULL_OBJ);  // unused slots stay null
    EXPECT_EQ(rec(ov_obj_new_list(6, nullptr))->alloc, 6u);

    // Extending by a list grows to exactly len + other + 4.
    ov_obj_list_extend(l, range_list(10));
    EXPECT_EQ(rec(l)->len, 15u);
    EXPECT_EQ(rec(l)->alloc, 19u);
    // Extending by itself copies the items as they were.
    ov_obj_t self = range_list(3);
    // Six items do not fit the four slots, so the array being read has to grow during the call;
    // the number of items to copy has to be the old length 3.
    ov_obj_list_extend(self, self);
    EXPECT_EQ(repr(self), "[0, 1, 2, 0, 1, 2]");

    // Popping halves the slots once fewer than half are used.
    ov_obj_t p = range_list(9);  // alloc 16
    ASSERT_EQ(rec(p)->alloc, 16u);
    ov_obj_t args[1] = {p};
    ov_obj_list_pop(1, args);  // len 8: 16 slots are kept
    EXPECT_EQ(rec(p)->alloc, 16u);
    ov_obj_list_pop(1, args);  // len 7 < 16 / 2
    EXPECT_EQ(rec(p)->alloc, 8u);
    EXPECT_EQ(repr(p), "[0, 1, 2, 3, 4, 5, 6]");
    ov_obj_list_clear(p);
    EXPECT_EQ(rec(p)->alloc, 4u);
    EXPECT_EQ(rec(p)->len, 0u);
}

TEST_F(List, SliceLoadsFollowPythonIncludingNegativeSteps) {
    // NONE marks an omitted bound. The indices are start, stop and step resolved for length 5:
    // with -1, -4, -1 the bounds become 4 and 1, giving items 4, 3, 2, while -10 and 10 are
    // clamped to 0 and 5. With a negative step, a stop of -1 in the tuple means just before index
    // 0, not the last item.
    struct Case {
        ov_int_t start, stop, step;
        const char *items, *indices;
    };
    const Case cases[] = {
        {NONE, NONE, -1, "[4, 3, 2, 1, 0]", "(4, -1, -1)"},
        {1, 4, NONE, "[1, 2, 3]", "(1, 4, 1)"},
        {NONE, NONE, 2, "[0, 2, 4]", "(0, 5, 2)"},
        {4, 0, -2, "[4, 2]", "(4, 0, -2)"},
        {-1, -4, -1, "[4, 3, 2]", "(4, 1, -1)"},
        {-10, 10, 3, "[0, 3]", "(0, 5, 3)"},
        {3, 1, NONE, "[]", "(3, 1, 1)"},
        {1, 3, -1, "[]", "(1, 3, -1)"},
        {NONE, -6, -1, "[4, 3, 2, 1, 0]", "(4, -1, -1)"},
        {10, NONE, -1, "[4, 3, 2, 1, 0]", "(4, -1, -1)"},
    };
    ov_obj_t l = range_list(5);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.indices);
        ov_obj_t s = slice(opt(c.start), opt(c.stop), opt(c.step));
        EXPECT_EQ(repr(subscr(l, s)), c.items);
        EXPECT_EQ(repr(ov_obj_slice_indices_tuple(s, I(5))), c.indices);
    }
    EXPECT_EQ(repr(subscr(range_list(3), slice(ov_const_none, ov_const_none, I(-1)))), "[2, 1, 0]");
    EXPECT_EQ(error_of([&] { subscr(l, slice(ov_const_none, ov_const_none, I(0))); }),
              "ValueError: slice step cannot be zero");
    ov_obj_t big = ov_obj_new_int_from_ll(1000000000000LL), neg_big = ov_obj_new_int_from_ll(-1000000000000LL);
    EXPECT_EQ(repr(subscr(l, slice(I(3), big, ov_const_none))), "[3, 4]");  // big bounds clamp
    EXPECT_EQ(repr(subscr(l, slice(neg_big, I(2), ov_const_none))), "[0, 1]");
    EXPECT_EQ(repr(subscr(l, slice(big, neg_big, I(-2)))), "[4, 2, 0]");
    EXPECT_EQ(subscr(l, I(-1)), I(4));
    EXPECT_EQ(error_of([&] { subscr(l, I(5)); }), "IndexError: index out of range");
}

TEST_F(List, SliceAssignmentAndDeletion) {
    struct Case {
        ov_int_t start, stop;
        std::vector<ov_int_t> value;
        const char *expect;
    };
    const Case cases[] = {
        {1, 3, {7, 8, 9, 10}, "[0, 7, 8, 9, 10, 3, 4]"},  // grows
        {1, 4, {7}, "[0, 7, 4]"},                        // shrinks
        {NONE, NONE, {}, "[]"},
        {5, NONE, {5, 6}, "[0, 1, 2, 3, 4, 5, 6]"},       // append at the end
        {3, 1, {9}, "[0, 1, 2, 9, 3, 4]"},               // empty range: insert
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.expect);
        ov_obj_t l = range_list(5);
        std::vector<ov_obj_t> v;
        for (ov_int_t x : c.value) {
            v.push_back(I(x));
        }
        ov_obj_subscr(l, slice(opt(c.start), opt(c.stop), ov_const_none), list_of(v));
        EXPECT_EQ(repr(l), c.expect);
        EXPECT_EQ(rec(l)->alloc >= rec(l)->len, true);
        // A shrinking store moves the tail down and must null what it leaves behind: replacing
        // items 1 to 3 by one value takes the length from 5 to 3, and slots 3 and 4 have to be
        // cleared.
        for (size_t i = rec(l)->len; i < rec(l)->alloc; i++) {
            EXPECT_EQ(rec(l)->items[i], OV_NULL_OBJ);
        }
    }
    ov_obj_t l = range_list(3);
    // The source must be taken as it was before its own tail moves: 0, 1, 2 go in at index 1,
    // between the old 0 and the old 1, 2.
    ov_obj_subscr(l, slice(I(1), I(1), ov_const_none), l);  // the list into itself
    EXPECT_EQ(repr(l), "[0, 0, 1, 2, 1, 2]");
    ov_obj_subscr(l, slice(I(0), I(2), ov_const_none), tuple_of({I(9)}));
    EXPECT_EQ(repr(l), "[9, 1, 2, 1, 2]");
    ov_obj_subscr(l, slice(I(1), I(-1), ov_const_none), OV_NULL_OBJ);
    EXPECT_EQ(repr(l), "[9, 2]");
    ov_obj_subscr(l, I(0), OV_NULL_OBJ);
    EXPECT_EQ(repr(l), "[2]");
    ov_obj_subscr(l, I(-1), S("x"));
    EXPECT_EQ(repr(l), "['x']");

    ov_obj_t five = range_list(5);
    EXPECT_EQ(error_of([&] { ov_obj_subscr(five, slice(ov_const_none, ov_const_none, I(2)), list_of({})); }),
              "NotImplementedError");
    EXPECT_EQ(error_of([&] { ov_obj_subscr(five, slice(ov_const_none, ov_const_none, I(2)), OV_NULL_OBJ); }),
              "NotImplementedError");
    EXPECT_EQ(error_of([&] { ov_obj_subscr(five, slice(I(0), I(1), ov_const_none), I(1)); }),
              "TypeError: object 'int' isn't a tuple or list");
}

TEST_F(List, Methods) {
    ov_obj_t l = list_of({I(1), I(2), I(3)});
    ov_obj_list_insert(l, I(-100), I(0));  // clamps to the front
    ov_obj_list_insert(l, I(-1), S("a"));  // before the last
    ov_obj_list_insert(l, I(100), I(9));   // appends
    EXPECT_EQ(repr(l), "[0, 1, 2, 'a', 3, 9]");
    ov_obj_t pop1[1] = {l}, pop2[2] = {l, I(1)};
    EXPECT_EQ(ov_obj_list_pop(1, pop1), I(9));
    EXPECT_EQ(ov_obj_list_pop(2, pop2), I(1));
    ov_obj_list_remove(l, S("a"));
    EXPECT_EQ(repr(l), "[0, 2, 3]");
    // The arguments are list, value, start and stop. Start -2 counts from the end of three items
    // and becomes 1; the result 2 is a position in the whole list, not an offset from start.
    ov_obj_t idx[4] = {l, I(3), I(-2), ov_const_none};
    EXPECT_EQ(ov_obj_list_index(4, idx), I(2));
    ov_obj_list_append(l, I(2));
    EXPECT_EQ(ov_obj_list_count(l, I(2)), I(2));
    ov_obj_list_reverse(l);
    EXPECT_EQ(repr(l), "[2, 3, 2, 0]");
    ov_obj_t copy = ov_obj_list_copy(l);
    EXPECT_NE(copy, l);
    EXPECT_TRUE(ov_obj_equal(copy, l));

    ov_obj_t missing[4] = {l, I(0), I(0), I(3)};  // 0 is at index 3, outside [0, 3)
    EXPECT_EQ(error_of([&] { ov_obj_list_index(4, missing); }), "ValueError: object not in sequence");
    EXPECT_EQ(error_of([&] { ov_obj_list_remove(l, I(7)); }), "ValueError: object not in sequence");
    ov_obj_t empty[1] = {list_of({})};
    EXPECT_EQ(error_of([&] { ov_obj_list_pop(1, empty); }), "IndexError: pop from empty list");
    ov_obj_t far[2] = {l, I(4)};
    EXPECT_EQ(error_of([&] { ov_obj_list_pop(2, far); }), "IndexError: index out of range");
}

TEST_F(List, OperatorsAndPrinting) {
    ov_obj_t a = list_of({I(1), I(2)}), b = list_of({I(1), I(3)});
    EXPECT_EQ(binop(OV_BINARY_OP_LESS, a, b), ov_const_true);
    EXPECT_EQ(binop(OV_BINARY_OP_MORE_EQUAL, a, list_of({I(1)})), ov_const_true);
    EXPECT_EQ(binop(OV_BINARY_OP_LESS_EQUAL, a, list_of({I(1), I(2)})), ov_const_true);
    EXPECT_TRUE(ov_obj_equal(a, list_of({I(1), I(2)})));
    EXPECT_FALSE(ov_obj_equal(a, tuple_of({I(1), I(2)})));
    EXPECT_EQ(binop(OV_BINARY_OP_LESS, a, tuple_of({})), OV_NULL_OBJ);
    EXPECT_EQ(repr(binop(OV_BINARY_OP_ADD, a, b)), "[1, 2, 1, 3]");
    EXPECT_EQ(binop(OV_BINARY_OP_ADD, a, tuple_of({})), OV_NULL_OBJ);
    // The result is the same list, now 1, 2, 5, so the checks below see three items.
    EXPECT_EQ(binop(OV_BINARY_OP_INPLACE_ADD, a, tuple_of({I(5)})), a);  // += takes any iterable
    EXPECT_EQ(repr(binop(OV_BINARY_OP_MULTIPLY, a, I(2))), "[1, 2, 5, 1, 2, 5]");
    EXPECT_EQ(repr(binop(OV_BINARY_OP_MULTIPLY, a, I(-3))), "[]");
    EXPECT_EQ(binop(OV_BINARY_OP_CONTAINS, a, I(5)), ov_const_true);
    EXPECT_EQ(binop(OV_BINARY_OP_CONTAINS, a, I(6)), ov_const_false);
    // 3 items * 2^29 stay below 2^31, but their 4-byte slots do not fit the address space.
    EXPECT_EQ(error_of([&] { binop(OV_BINARY_OP_MULTIPLY, list_of({I(1), I(2), I(3)}), I(1 << 29)); }),
              "OverflowError: small int overflow");
    EXPECT_EQ(unop(OV_UNARY_OP_LEN, a), I(3));
    EXPECT_EQ(unop(OV_UNARY_OP_BOOL, list_of({})), ov_const_false);

    EXPECT_EQ(repr(list_of({I(1), list_of({S("a'"), tuple_of({I(2)})})})), "[1, [\"a'\", (2,)]]");
    EXPECT_EQ(print_str(list_of({S("x"), ov_const_none}), PRINT_JSON), "[\"x\", null]");
    EXPECT_EQ(iterate(list_of({I(7), I(8)})), (std::vector<ov_obj_t>{I(7), I(8)}));
    EXPECT_EQ(repr(make_new(&ov_type_list, {S("ab")})), "['a', 'b']");
}

// A callable for key functions: negates a small int.
ov_obj_t negate_call(ov_obj_t, size_t n_args, size_t, const ov_obj_t *args) {
    EXPECT_EQ(n_args, 1u);
    return I(-ov_obj_small_int_value(args[0]));
}
// slot_index_call counts from 1, so 1 picks the first entry of slots. The type and its object are
// constants outside the collected heap and are passed with OV_ROM_PTR.
const ov_obj_type_t negate_type = {.base = {&ov_type_type}, .flags = 0, .name = OV_QSTR_function,
    .slot_index_call = 1, .slots = {{.call = negate_call}}};
const ov_obj_base_t negate_obj = {&negate_type};

// A key function that raises ValueError on its n-th call.
int key_calls_left;
// key_calls_left has to be set before each sort. It is decremented before the test, so 1 raises on
// the very first call; otherwise the item serves as its own key.
ov_obj_t failing_key_call(ov_obj_t, size_t, size_t, const ov_obj_t *args) {
    if (--key_calls_left == 0) {
        ov_raise_o(OV_ROM_PTR(&ov_type_ValueError));
    }
    return args[0];
}
const ov_obj_type_t failing_key_type = {.base = {&ov_type_type}, .flags = 0, .name = OV_QSTR_function,
    .slot_index_call = 1, .slots = {{.call = failing_key_call}}};
const ov_obj_base_t failing_key_obj = {&failing_key_type};

// An error in the middle of a sort leaves every item in the list exactly once.
TEST_F(List, SortInterruptedByTheKeyLosesNoItem) {
    // The error is expected even for n = 100 with 40 items, so the sort must call the key more
    // than once per item rather than work from one stored key each.
    for (int n : {1, 2, 7, 30, 100}) {
        SCOPED_TRACE(n);
        ov_obj_t l = ov_obj_new_list(0, nullptr);
        for (ov_int_t v = 0; v < 40; v++) {
            // 17 and 40 share no factor, so this yields each of 0 to 39 exactly once in mixed
            // order. The sorted leftovers can then be compared with their index, and a lost or
            // doubled item shows up at once.
            ov_obj_list_append(l, I((v * 17) % 40));
        }
        key_calls_left = n;
        EXPECT_EQ(error_of([&] { ov_obj_list_sort(l, OV_ROM_PTR(&failing_key_obj), false); }), "ValueError");
        std::vector<ov_int_t> seen;
        for (size_t i = 0; i < rec(l)->len; i++) {
            seen.push_back(ov_obj_small_int_value(rec(l)->items[i]));
        }
        std::sort(seen.begin(), seen.end());
        ASSERT_EQ(seen.size(), 40u);
        for (ov_int_t v = 0; v < 40; v++) {
            EXPECT_EQ(seen[v], v);
        }
    }
}

TEST_F(List, SortOrdersWithKeyAndReverse) {
    std::mt19937 rng(7);
    for (size_t n : {0u, 1u, 2u, 3u, 17u, 200u}) {
        std::vector<ov_int_t> values(n);
        for (ov_int_t &v : values) {
            v = (ov_int_t)(rng() % 20) - 10;  // many equal keys
        }
        // Mode 0 sorts plainly, 1 in reverse and 2 by the negated value, so both of the last must
        // come out descending. Equal ints cannot be told apart, so this does not check whether
        // equal items keep their order.
        for (int mode = 0; mode < 3; mode++) {
            SCOPED_TRACE(testing::Message() << "n=" << n << " mode=" << mode);
            ov_obj_t l = ov_obj_new_list(0, nullptr);
            for (ov_int_t v : values) {
                ov_obj_list_append(l, I(v));
            }
            bool reverse = mode == 1;
            ov_obj_t key = mode == 2 ? OV_ROM_PTR(&negate_obj) : ov_const_none;
            ov_obj_list_sort(l, key, reverse);
            std::vector<ov_int_t> expect = values;
            std::sort(expect.begin(), expect.end());
            if (mode != 0) {
                std::reverse(expect.begin(), expect.end());  // reverse, or key -x: descending
            }
            ASSERT_EQ(rec(l)->len, n);
            for (size_t i = 0; i < n; i++) {
                EXPECT_EQ(ov_obj_small_int_value(rec(l)->items[i]), expect[i]);
            }
        }
    }
    ov_obj_t words = list_of({S("pear"), S("apple"), HS("fig"), S("apple")});
    ov_obj_list_sort(words, ov_const_none, false);
    EXPECT_EQ(repr(words), "['apple', 'apple', 'fig', 'pear']");
    ov_obj_t mixed = list_of({I(1), S("a"), I(0)});
    // The types named at the end depend on which pair is compared first, so only the start of the
    // message is checked; rfind from position 0 can match nowhere else.
    EXPECT_EQ(error_of([&] { ov_obj_list_sort(mixed, ov_const_none, false); })
                  .rfind("TypeError: unsupported types for __lt__: ", 0), 0u);
    // Ints and floats order together.
    ov_obj_t nums = list_of({ov_obj_new_float(2.5f), I(1), I(3), ov_obj_new_float(-1.0f)});
    ov_obj_list_sort(nums, ov_const_none, false);
    EXPECT_EQ(repr(nums), "[-1.0, 1, 2.5, 3]");
}

}  // namespace

namespace {

// Every allocation of a growing, splicing and shrinking workload fails in turn: each failure
// is a clean MemoryError and the list stays consistent (items intact, len <= alloc).
TEST_F(List, FailedAllocationsLeaveConsistentLists) {
    for (uint32_t n = 1; n < 16; n++) {
        SCOPED_TRACE(n);
        ov_obj_t l = range_list(6);
        ov_obj_t extra = range_list(9);
        // Set after both lists are built, so only allocations of the workload count. Once n
        // exceeds their number nothing fails and error_of gives "none".
        gc_alloc_fail_countdown = n;
        std::string err = error_of([&] {
            // The steps force both growth and shrinking: 20 appends take 6 items to 26, extending
            // by 9 makes 35 and outgrows 32 slots, the splice swaps one item for 9 and makes 43,
            // and 30 pops leave 13, shrinking the array on the way.
            for (int i = 0; i < 20; i++) {
                ov_obj_list_append(l, I(100 + i));
            }
            ov_obj_list_extend(l, extra);
            ov_obj_subscr(l, slice(I(2), I(3), ov_const_none), extra);
            ov_obj_t args[1] = {l};
            for (int i = 0; i < 30; i++) {
                ov_obj_list_pop(1, args);
            }
            ov_obj_list_insert(l, I(0), I(-1));
            binop(OV_BINARY_OP_MULTIPLY, l, I(3));
        });
        // Cleared before the checks, so that building the next round's lists cannot fail.
        gc_alloc_fail_countdown = 0;
        EXPECT_TRUE(err == "none" || err.rfind("MemoryError", 0) == 0) << err;
        ov_obj_list_t *r = rec(l);
        ASSERT_LE(r->len, r->alloc);
        for (size_t i = 0; i < r->len; i++) {
            EXPECT_TRUE(ov_obj_is_small_int(r->items[i])) << i;  // no hole, no stale pointer
        }
        for (size_t i = r->len; i < r->alloc; i++) {
            EXPECT_EQ(r->items[i], OV_NULL_OBJ);
        }
    }
}

TEST_F(List, FailedAllocationsInStringBuildersRaiseMemoryError) {
    for (uint32_t n = 1; n < 12; n++) {
        SCOPED_TRACE(n);
        ov_obj_t words = list_of({S("alpha"), HS("beta"), S("gamma")});
        gc_alloc_fail_countdown = n;
        std::string err = error_of([&] {
            // On success the steps run from 'alpha, beta, gamma' through 'alpha--beta--gamma' to
            // its parts, each using an earlier result. The results are not compared; what counts
            // is that a failed allocation surfaces as MemoryError.
            ov_obj_t joined = ov_obj_str_join(S(", "), words);
            ov_obj_t args[3] = {joined, S(", "), S("--")};
            ov_obj_t replaced = ov_obj_str_replace(3, args);
            ov_obj_t split_args[2] = {replaced, S("--")};
            ov_obj_str_split(2, split_args);
            binop(OV_BINARY_OP_ADD, replaced, HS("!"));
        });
        gc_alloc_fail_countdown = 0;
        EXPECT_TRUE(err == "none" || err.rfind("MemoryError", 0) == 0) << err;
    }
}

}  // namespace

namespace {

// Leaves 32 KiB of machine stack below the caller's frame before the stack check fires.
void limit_stack_here() {
    uintptr_t here = (uintptr_t)__builtin_frame_address(0);
    // The limit is counted from stack_top and the stack grows downwards, so top minus here is the
    // part already used: with 10 KiB in use the limit becomes 42 KiB.
    OV_STATE_THREAD(stack_limit) = (uintptr_t)OV_STATE_THREAD(stack_top) - here + 32 * 1024;
}

// Self-containing and very deep containers end in RuntimeError, not a machine-stack overflow.
TEST_F(List, RunawayRecursionHitsTheStackCheck) {
    // Two separate lists are needed: their first items are equal, so comparing goes on to the
    // second ones, which are a and b again, without end.
    ov_obj_t a = list_of({I(1)}), b = list_of({I(1)});
    ov_obj_list_append(a, a);
    ov_obj_list_append(b, b);
    ov_obj_t deep = ov_const_empty_tuple;
    // A nested tuple serves where a hashable value is needed. It does end, but recursing through
    // 20,000 levels takes far more than 32 KiB of stack.
    for (int i = 0; i < 20000; i++) {
        deep = tuple_of({deep});
    }
    // Printing into a sink that keeps nothing: no buffer is abandoned by the jump.
    ov_print_t discard = {nullptr, [](void *, const char *, size_t) {}};
    limit_stack_here();
    const char *msg = "RuntimeError: maximum recursion depth exceeded";
    EXPECT_EQ(error_of([&] { ov_obj_print_helper(&discard, a, PRINT_REPR); }), msg);
    EXPECT_EQ(error_of([&] { ov_obj_equal(a, b); }), msg);
    EXPECT_EQ(error_of([&] { binop(OV_BINARY_OP_LESS, a, b); }), msg);
    EXPECT_EQ(error_of([&] { ov_map_key_hash(deep); }), msg);
    EXPECT_EQ(error_of([&] { ov_obj_print_helper(&discard, deep, PRINT_REPR); }), msg);
    // The limit lives in thread state, not in the test's own objects, and would otherwise outlast
    // this body.
    OV_STATE_THREAD(stack_limit) = 0;
}

}  // namespace
