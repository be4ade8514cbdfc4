// dict, OrderedDict, set and frozenset objects: the C interface, the type slots, equality,
// views, set algebra, printing and the stack check on deeply nested containers.
#include <gtest/gtest.h>
#include <pthread.h>
#include <algorithm>
#include <string>
#include <vector>
#include "py/gc.h"
#include "py/map.h"
#include "py/nlr.h"
#include "py/ovstate.h"
#include "py/print.h"
#include "py/qstr.h"
#include "py/runtime.h"

namespace {

// Tests the container objects from two sides: through their C functions, and through the slots
// that their types publish. The fixture sets up the heap, the recorded stack top and the string
// table before each test, and no builder may run before that. Builders make small dicts, sets and
// tuples, mostly of small ints, and the slot callers pass operators, construction and iteration
// through the object's own type. Code expected to raise runs under a handler that hands back the
// exception object, so its type and arguments can be checked. All objects live in this static heap
// and are gone once the fixture tears it down.
alignas(16) uint8_t test_heap[1024 * 1024];

// pthread_attr_getstack reports the lowest address of the stack and its size, so their sum is one
// past its highest byte. With addr 0x1000 and size 0x800 the result is 0x1800. The stack grows
// down from there.
char *machine_stack_top() {
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    void *addr;
    size_t size;
    pthread_attr_getstack(&attr, &addr, &size);
    pthread_attr_destroy(&attr);
    return (char *)addr + size;
}

class MapObjects : public ::testing::Test {
protected:
    // A zero stack_limit lets deep recursion through; the last test relies on the same value for
    // its final comparison. Tests therefore start without the tight limit that one of them sets.
    void SetUp() override {
        gc_init(test_heap, test_heap + sizeof(test_heap));
        gc_stack_set_top(machine_stack_top());
        OV_STATE_THREAD(stack_limit) = 0;
        qstr_init();
    }
    // The limit is cleared here as well as in the nesting test, because a failed ASSERT there
    // returns before its own reset. The recorded stack top is dropped last, after the heap is
    // closed.
    void TearDown() override {
        OV_STATE_THREAD(stack_limit) = 0;
        gc_deinit();
        gc_stack_set_top(nullptr);
    }
};

ov_obj_t I(ov_int_t v) { return ov_obj_new_small_int(v); }
// The same text gives the same handle, which is why tests can compare string keys with a plain
// EXPECT_EQ.
ov_obj_t Q(const char *s) { return ov_obj_new_qstr(qstr_from_str(s)); }

// The exception raised by f, or null when it returned.
template <typename F> ov_obj_t raised(F f) {
    nlr_buf_t nlr;
    // nlr_push returns 0 when the handler is installed. A raise inside f comes back to this same
    // point with a nonzero result, and control then falls through to the return of nlr.ret_val.
    if (nlr_push(&nlr) == 0) {
        f();
        // A normal return must remove the handler by hand. nlr lives in this frame, so a handler
        // left installed would send the next raise into a frame that no longer exists.
        nlr_pop();
        return OV_NULL_OBJ;
    }
    return (ov_obj_t)nlr.ret_val;
}

const ov_obj_type_t *type_of(ov_obj_t o) { return ov_obj_get_type(o); }

// The object must really be an exception, as the cast is unchecked. An exception with no arguments
// gives OV_NULL_OBJ instead of a read past the end of its argument tuple.
ov_obj_t first_arg(ov_obj_t exc) {
    ov_obj_exception_t *e = (ov_obj_exception_t *)OV_OBJ_TO_PTR(exc);
    return e->args->len > 0 ? e->args->items[0] : OV_NULL_OBJ;
}

// Both changes are needed: the type decides equality, printing and which methods accept the dict,
// while the map flag makes entries keep insertion order. The flag is set while the map is still
// empty, because entries already placed by hash would not be in insertion order.
ov_obj_t new_ordered() {
    ov_obj_t d = ov_obj_new_dict(0);
    ((ov_obj_dict_t *)OV_OBJ_TO_PTR(d))->base.type = &ov_type_ordereddict;
    ov_obj_dict_get_map(d)->is_ordered = 1;
    return d;
}

// Pairs are stored from left to right, so for an ordered dict the list order is also the iteration
// order. Returning d lets a call be nested inside a table of cases.
ov_obj_t dict_of_pairs(ov_obj_t d, std::initializer_list<std::pair<ov_int_t, ov_int_t>> kv) {
    for (auto [k, v] : kv) {
        ov_obj_dict_store(d, I(k), I(v));
    }
    return d;
}

// No heap-owning locals here: the stack-check test jumps out of this frame.
ov_obj_t new_set(const ov_obj_type_t *type, std::initializer_list<ov_obj_t> items) {
    // Elements are hashed while the set is being filled, so a nested inner set must already carry
    // the frozenset type. The outer set can be given its type afterwards.
    ov_obj_t s = ov_obj_new_set(items.size(), items.begin());
    ((ov_obj_set_t *)OV_OBJ_TO_PTR(s))->base.type = type;
    return s;
}

ov_obj_t tuple(std::initializer_list<ov_obj_t> items) {
    // The items follow the header in one allocation sized for exactly items.size() handles, and
    // the loop below fills each of them.
    ov_obj_tuple_t *t = ov_obj_malloc_var(ov_obj_tuple_t, ov_obj_t, items.size(), &ov_type_tuple);
    t->len = items.size();
    size_t i = 0;
    for (ov_obj_t o : items) {
        t->items[i++] = o;
    }
    return OV_OBJ_FROM_PTR(t);
}

// args holds n_args positional objects followed by n_kw pairs of name and value, which is n_args +
// 2 * n_kw entries. Counts of 1 and 2 therefore need an array of five.
ov_obj_t make(const ov_obj_type_t *type, size_t n_args, size_t n_kw, const ov_obj_t *args) {
    return OV_OBJ_TYPE_GET_SLOT(type, make_new)(type, n_args, n_kw, args);
}

// Only the left operand's type is asked, with no second try on the right one. An unsupported
// operation shows up as a plain OV_NULL_OBJ, which tests check for directly.
ov_obj_t binop(ov_binary_op_t op, ov_obj_t a, ov_obj_t b) {
    return OV_OBJ_TYPE_GET_SLOT(type_of(a), binary_op)(op, a, b);
}
ov_obj_t unop(ov_unary_op_t op, ov_obj_t a) {
    return OV_OBJ_TYPE_GET_SLOT(type_of(a), unary_op)(op, a);
}

// Drains an iterator made by the type's get-iterator slot.
std::vector<ov_obj_t> iterate(ov_obj_t o) {
    // buf is offered to the get-iterator slot as storage, so it has to stay in scope until the
    // loop has finished, and the iterator itself is never handed out.
    ov_obj_iter_buf_t buf;
    ov_obj_t it = OV_OBJ_TYPE_GET_SLOT_AS(type_of(o), iter, getiter)(o, &buf);
    ov_iternext_fun_t next = OV_OBJ_TYPE_GET_SLOT_AS(type_of(it), iter, iternext);
    std::vector<ov_obj_t> out;
    for (ov_obj_t x; (x = next(it)) != OV_NULL_OBJ;) {
        out.push_back(x);
    }
    return out;
}

// Each element must be a small int, since the value is unpacked without a check. Plain numbers
// also make a failed comparison readable.
std::vector<ov_int_t> ints(const std::vector<ov_obj_t> &v) {
    std::vector<ov_int_t> out;
    for (ov_obj_t o : v) {
        out.push_back(ov_obj_small_int_value(o));
    }
    return out;
}

// The elements, sorted: set algebra does not depend on slot order.
std::vector<ov_int_t> set_elements(ov_obj_t s) {
    std::vector<ov_int_t> v = ints(iterate(s));
    std::sort(v.begin(), v.end());
    return v;
}

// ---- dicts --------------------------------------------------------------------------------

TEST_F(MapObjects, MissingKeysRaiseKeyErrorCarryingTheKey) {
    ov_obj_t d = dict_of_pairs(ov_obj_new_dict(0), {{1, 10}});
    EXPECT_EQ(ov_obj_dict_get(d, I(1)), I(10));
    // Pass 0 reads and pass 1 deletes. Both must fail in the same way, with the key object itself
    // as the first argument rather than a text made from it.
    for (auto op : {0, 1}) {
        ov_obj_t exc = raised([&] {
            op == 0 ? ov_obj_dict_get(d, I(-5)) : ov_obj_dict_delete(d, I(-5));
        });
        ASSERT_NE(exc, OV_NULL_OBJ);
        EXPECT_EQ(type_of(exc), &ov_type_KeyError);
        EXPECT_EQ(first_arg(exc), I(-5));
    }
    // Subscription: load, store and delete through the type's slot.
    auto subscr = OV_OBJ_TYPE_GET_SLOT(&ov_type_dict, subscr);
    // The third argument picks the operation: an ordinary object is stored, OV_SENTINEL_OBJ asks
    // for a load and OV_NULL_OBJ deletes.
    subscr(d, I(2), I(20));
    EXPECT_EQ(subscr(d, I(2), OV_SENTINEL_OBJ), I(20));
    subscr(d, I(2), OV_NULL_OBJ);
    EXPECT_EQ(ov_obj_dict_len(d), 1u);
    EXPECT_EQ(type_of(raised([&] { subscr(d, I(2), OV_SENTINEL_OBJ); })), &ov_type_KeyError);
}

// Shared by the two constant-table tests. Both keys are interned strings, and the values 1 and 2
// are read back after each round of refused changes to show that the table was not touched.
const ov_rom_map_elem_t rom_entries[] = {
    {OV_ROM_QSTR(OV_QSTR_get), OV_ROM_INT(1)},
    {OV_ROM_QSTR(OV_QSTR_keys), OV_ROM_INT(2)},
};

TEST_F(MapObjects, DictOverConstantTableRefusesEveryMutation) {
    // This dict is a local variable and not a heap object, so its type is filled in by hand and
    // its map points straight at the constant table.
    ov_obj_dict_t fixed;
    fixed.base.type = &ov_type_dict;
    ov_map_init_fixed_table(&fixed.map, OV_ARRAY_SIZE(rom_entries), rom_entries);
    ov_obj_t d = OV_OBJ_FROM_PTR(&fixed);
    EXPECT_EQ(ov_obj_dict_get(d, OV_ROM_QSTR(OV_QSTR_keys)), OV_ROM_INT(2));
    ov_obj_t exc = raised([&] { ov_obj_dict_store(d, OV_ROM_QSTR(OV_QSTR_get), I(5)); });
    EXPECT_EQ(type_of(exc), &ov_type_TypeError);
    // The exception carries no arguments, so first_arg would give OV_NULL_OBJ here.
    EXPECT_EQ(((ov_obj_exception_t *)exc)->args->len, 0u);
    EXPECT_EQ(type_of(raised([&] { ov_obj_dict_delete(d, OV_ROM_QSTR(OV_QSTR_get)); })),
              &ov_type_TypeError);
    // The right operand is empty, so there is nothing to add, and the update must be refused all
    // the same.
    EXPECT_EQ(type_of(raised([&] { binop(OV_BINARY_OP_INPLACE_OR, d, ov_obj_new_dict(0)); })),
              &ov_type_TypeError);
    EXPECT_EQ(ov_obj_dict_get(d, OV_ROM_QSTR(OV_QSTR_get)), OV_ROM_INT(1));
    // A copy is an ordinary dict that may change.
    ov_obj_t c = ov_obj_dict_copy(d);
    ov_obj_dict_store(c, OV_ROM_QSTR(OV_QSTR_get), I(5));
    EXPECT_EQ(ov_obj_dict_get(c, OV_ROM_QSTR(OV_QSTR_get)), I(5));
    EXPECT_EQ(ov_obj_dict_get(d, OV_ROM_QSTR(OV_QSTR_get)), OV_ROM_INT(1));
}

TEST_F(MapObjects, CopyKeepsTypeFlagsAndSlots) {
    // The keys go in as 3, 1, 2 so that insertion order differs from numeric order. A copy that
    // lost the ordered flag or re-sorted its slots would not iterate this way.
    ov_obj_t od = dict_of_pairs(new_ordered(), {{3, 30}, {1, 10}, {2, 20}});
    ov_obj_t c = ov_obj_dict_copy(od);
    EXPECT_EQ(type_of(c), &ov_type_ordereddict);
    EXPECT_TRUE(ov_obj_dict_get_map(c)->is_ordered);
    EXPECT_EQ(ints(iterate(c)), (std::vector<ov_int_t>{3, 1, 2}));
    // Growing the copy to four entries while the source stays at three shows that the two do not
    // share a table.
    ov_obj_dict_store(c, I(4), I(40));
    EXPECT_EQ(ov_obj_dict_len(od), 3u);
    EXPECT_EQ(ov_obj_dict_len(c), 4u);
}

TEST_F(MapObjects, EqualityFollowsTypeAndOrderRules) {
    ov_obj_t d1 = dict_of_pairs(ov_obj_new_dict(0), {{1, 10}, {2, 20}});
    ov_obj_t d2 = dict_of_pairs(ov_obj_new_dict(0), {{2, 20}, {1, 10}});
    ov_obj_t o1 = dict_of_pairs(new_ordered(), {{1, 10}, {2, 20}});
    ov_obj_t o2 = dict_of_pairs(new_ordered(), {{2, 20}, {1, 10}});
    ov_obj_t o3 = dict_of_pairs(new_ordered(), {{1, 10}, {2, 20}});
    // Tried on both sides below. A walk that stopped at the end of the shorter dict would find the
    // pair 1: 10 equal and miss the difference in length.
    ov_obj_t o_prefix = dict_of_pairs(new_ordered(), {{1, 10}});
    // Type counts as well as content: an empty dict and an empty ordered dict are unequal, and so
    // are d1 and o1 with the same pairs. CPython would call both of those equal. Order matters
    // between two ordered dicts, as o1 and o2 show, but not between plain ones.
    struct { ov_obj_t a, b; bool equal; } cases[] = {
        {ov_obj_new_dict(0), new_ordered(), false},
        {new_ordered(), ov_obj_new_dict(0), false},
        {d1, d2, true},
        {o1, o2, false},
        {o1, o3, true},
        {o1, o_prefix, false},
        {o_prefix, o1, false},
        {d1, dict_of_pairs(ov_obj_new_dict(0), {{1, 10}, {2, 21}}), false},
        {d1, dict_of_pairs(ov_obj_new_dict(0), {{1, 10}}), false},
        {d1, o1, false},
    };
    for (size_t i = 0; i < OV_ARRAY_SIZE(cases); ++i) {
        EXPECT_EQ(ov_obj_equal(cases[i].a, cases[i].b), cases[i].equal) << "case " << i;
    }
}

TEST_F(MapObjects, OrOperatorsCopyOrUpdate) {
    ov_obj_t a = dict_of_pairs(ov_obj_new_dict(0), {{1, 10}, {2, 20}});
    // Key 2 is in both operands, so the result shows which side wins: the right one, giving 99 and
    // a union of three entries.
    ov_obj_t b = dict_of_pairs(ov_obj_new_dict(0), {{2, 99}, {3, 30}});
    ov_obj_t u = binop(OV_BINARY_OP_OR, a, b);
    EXPECT_NE(u, a);
    EXPECT_EQ(ov_obj_dict_len(a), 2u);
    EXPECT_EQ(ov_obj_dict_get(u, I(2)), I(99));
    EXPECT_EQ(ov_obj_dict_len(u), 3u);
    EXPECT_EQ(binop(OV_BINARY_OP_INPLACE_OR, a, b), a);
    EXPECT_EQ(ov_obj_dict_get(a, I(3)), I(30));
    EXPECT_EQ(binop(OV_BINARY_OP_OR, a, I(1)), OV_NULL_OBJ);
    // An ordered dict keeps its type and gains the new keys at the end.
    ov_obj_t o = dict_of_pairs(new_ordered(), {{5, 50}});
    ov_obj_t ou = binop(OV_BINARY_OP_OR, o, b);
    EXPECT_EQ(type_of(ou), &ov_type_ordereddict);
    // b is a plain dict, so its keys arrive in slot order. In its table of two slots, key 2 sits
    // at 2 % 2 = 0 and key 3 at 3 % 2 = 1, hence 2 before 3.
    EXPECT_EQ(ints(iterate(ou)), (std::vector<ov_int_t>{5, 2, 3}));
}

TEST_F(MapObjects, ViewsIterateInSlotOrder) {
    // The size is fixed at eight to make the slots predictable. Key 5 goes to slot 5 and key 1 to
    // slot 1; key 9 also starts at 9 % 8 = 1, finds it taken and moves to slot 2. Iteration
    // therefore gives 1, 9, 5.
    ov_obj_t d = ov_obj_new_dict(8);
    for (ov_int_t k : {5, 1, 9}) {  // slots 5, 1, 2
        ov_obj_dict_store(d, I(k), I(k * 10));
    }
    EXPECT_EQ(ints(iterate(d)), (std::vector<ov_int_t>{1, 9, 5}));
    ov_obj_t keys = ov_obj_new_dict_view(d, OV_DICT_VIEW_KEYS);
    ov_obj_t values = ov_obj_new_dict_view(d, OV_DICT_VIEW_VALUES);
    ov_obj_t items = ov_obj_new_dict_view(d, OV_DICT_VIEW_ITEMS);
    EXPECT_EQ(type_of(keys), &ov_type_dict_keys);
    EXPECT_EQ(ints(iterate(keys)), (std::vector<ov_int_t>{1, 9, 5}));
    EXPECT_EQ(ints(iterate(values)), (std::vector<ov_int_t>{10, 90, 50}));
    std::vector<ov_obj_t> pairs = iterate(items);
    ASSERT_EQ(pairs.size(), 3u);
    ov_obj_tuple_t *p = (ov_obj_tuple_t *)OV_OBJ_TO_PTR(pairs[1]);
    EXPECT_EQ(p->len, 2u);
    EXPECT_EQ(p->items[0], I(9));
    EXPECT_EQ(p->items[1], I(90));

    EXPECT_EQ(unop(OV_UNARY_OP_LEN, values), I(3));
    EXPECT_EQ(binop(OV_BINARY_OP_CONTAINS, keys, I(9)), ov_const_true);
    EXPECT_EQ(binop(OV_BINARY_OP_CONTAINS, keys, I(2)), ov_const_false);
    // 10 is among the values, yet the answer is OV_NULL_OBJ and not false: the values view does
    // not support the membership operator at all.
    EXPECT_EQ(binop(OV_BINARY_OP_CONTAINS, values, I(10)), OV_NULL_OBJ);
    EXPECT_NE(unop(OV_UNARY_OP_HASH, values), OV_NULL_OBJ);
    EXPECT_EQ(unop(OV_UNARY_OP_HASH, keys), OV_NULL_OBJ);
    EXPECT_EQ(unop(OV_UNARY_OP_HASH, items), OV_NULL_OBJ);

    // Clearing the dict under a running iterator ends it.
    ov_obj_iter_buf_t buf;
    ov_obj_t it = OV_OBJ_TYPE_GET_SLOT_AS(&ov_type_dict, iter, getiter)(d, &buf);
    ov_iternext_fun_t next = OV_OBJ_TYPE_GET_SLOT_AS(type_of(it), iter, iternext);
    EXPECT_EQ(next(it), I(1));
    // Keys 9 and 5 have not been visited yet. The iterator has to notice that the map is now empty
    // instead of going on through the table it started with.
    ov_map_clear(ov_obj_dict_get_map(d));
    EXPECT_EQ(next(it), OV_NULL_OBJ);
}

// The text of an exception's message argument.
std::string message_of(ov_obj_t exc) {
    ov_obj_t arg = first_arg(exc);
    // An argument that is not a str, such as the small int key of a KeyError, gives an empty
    // string, so the comparison in the test fails instead of reading the wrong kind of record.
    if (!ov_obj_is_exact_type(arg, &ov_type_str)) {
        return "";
    }
    ov_obj_str_t *s = (ov_obj_str_t *)OV_OBJ_TO_PTR(arg);
    return std::string((const char *)s->data, s->len);
}

TEST_F(MapObjects, GetSetdefaultAndPop) {
    ov_obj_t d = dict_of_pairs(ov_obj_new_dict(0), {{1, 10}});
    // Each array is one call's argument list with the dict first: a2 asks for the absent key 2, a3
    // does so with a default of 7, and a1 asks for the present key 1.
    ov_obj_t a2[] = {d, I(2)}, a3[] = {d, I(2), I(7)}, a1[] = {d, I(1)};
    EXPECT_EQ(ov_dict_get(2, a2), ov_const_none);
    EXPECT_EQ(ov_dict_get(3, a3), I(7));
    EXPECT_EQ(ov_dict_get(2, a1), I(10));
    // Looking up key 2 twice, once with a default, must not have inserted it.
    EXPECT_EQ(ov_obj_dict_len(d), 1u);

    EXPECT_EQ(ov_dict_setdefault(3, a3), I(7));  // stored
    ov_obj_t again[] = {d, I(2), I(99)};
    EXPECT_EQ(ov_dict_setdefault(3, again), I(7));  // kept
    ov_obj_t none_default[] = {d, I(3)};
    EXPECT_EQ(ov_dict_setdefault(2, none_default), ov_const_none);
    EXPECT_EQ(ov_obj_dict_len(d), 3u);

    EXPECT_EQ(ov_dict_pop(2, a1), I(10));
    EXPECT_EQ(ov_obj_dict_len(d), 2u);
    ov_obj_t with_default[] = {d, I(1), I(5)};
    EXPECT_EQ(ov_dict_pop(3, with_default), I(5));
    // Key 1 was removed above, and this call has no default to fall back on, so the pop raises.
    ov_obj_t exc = raised([&] { ov_dict_pop(2, a1); });
    EXPECT_EQ(type_of(exc), &ov_type_KeyError);
    EXPECT_EQ(first_arg(exc), I(1));
}

TEST_F(MapObjects, PopitemTakesLowestSlotOrNewestEntry) {
    // With eight slots and no collisions, keys 6, 3 and 4 each sit in the slot of their own
    // number, so the lowest filled slot holds key 3 although 6 was stored first.
    ov_obj_t d = ov_obj_new_dict(8);
    for (ov_int_t k : {6, 3, 4}) {
        ov_obj_dict_store(d, I(k), I(k * 10));
    }
    ov_obj_tuple_t *p = (ov_obj_tuple_t *)OV_OBJ_TO_PTR(ov_dict_popitem(d));
    EXPECT_EQ(p->len, 2u);
    EXPECT_EQ(p->items[0], I(3));
    EXPECT_EQ(p->items[1], I(30));
    // The slot becomes a tombstone even though no chain runs through it.
    EXPECT_EQ(ov_obj_dict_get_map(d)->table[3].key, OV_SENTINEL_OBJ);
    EXPECT_EQ(ov_obj_dict_len(d), 2u);

    ov_obj_t od = dict_of_pairs(new_ordered(), {{5, 50}, {1, 10}, {9, 90}});
    p = (ov_obj_tuple_t *)OV_OBJ_TO_PTR(ov_dict_popitem(od));
    EXPECT_EQ(p->items[0], I(9));
    // Storing after the pop checks that the freed last position is used again: 2 follows 5 and 1
    // with no gap and no trace of 9.
    ov_obj_dict_store(od, I(2), I(20));
    EXPECT_EQ(ints(iterate(od)), (std::vector<ov_int_t>{5, 1, 2}));

    ov_obj_t empty = ov_obj_new_dict(0);
    ov_obj_t exc = raised([&] { ov_dict_popitem(empty); });
    EXPECT_EQ(type_of(exc), &ov_type_KeyError);
    EXPECT_EQ(message_of(exc), "pop from empty dict");
}

TEST_F(MapObjects, MoveToEndShiftsEntriesInBetween) {
    ov_obj_t od = dict_of_pairs(new_ordered(), {{1, 10}, {2, 20}, {3, 30}, {4, 40}});
    // The entries after the moved one close up by one place: 1, 2, 3, 4 becomes 1, 3, 4, 2. Moving
    // 4 to the front then shifts 1 and 3 to the right, giving 4, 1, 3, 2.
    ov_dict_move_to_end(od, I(2), true);
    EXPECT_EQ(ints(iterate(od)), (std::vector<ov_int_t>{1, 3, 4, 2}));
    ov_dict_move_to_end(od, I(4), false);
    EXPECT_EQ(ints(iterate(od)), (std::vector<ov_int_t>{4, 1, 3, 2}));
    // Keys and values have to travel together; shifting only the keys would pass the order checks
    // and fail here.
    EXPECT_EQ(ov_obj_dict_get(od, I(4)), I(40));
    EXPECT_EQ(ov_obj_dict_get(od, I(2)), I(20));

    ov_obj_t exc = raised([&] { ov_dict_move_to_end(od, I(8), true); });
    EXPECT_EQ(type_of(exc), &ov_type_KeyError);
    EXPECT_EQ(first_arg(exc), I(8));
    // Key 1 does exist in this dict, so the refusal is about the dict's type and not about a
    // missing key.
    ov_obj_t d = dict_of_pairs(ov_obj_new_dict(0), {{1, 10}});
    exc = raised([&] { ov_dict_move_to_end(d, I(1), true); });
    EXPECT_EQ(type_of(exc), &ov_type_TypeError);
    EXPECT_EQ(message_of(exc), "self must be of type OrderedDict, not dict");
}

TEST_F(MapObjects, MutatingMethodsRefuseAConstantTable) {
    ov_obj_dict_t fixed;
    fixed.base.type = &ov_type_dict;
    ov_map_init_fixed_table(&fixed.map, OV_ARRAY_SIZE(rom_entries), rom_entries);
    ov_obj_t d = OV_OBJ_FROM_PTR(&fixed);
    ov_obj_t key_args[] = {d, OV_ROM_QSTR(OV_QSTR_get)};
    // The key is already in the table and nothing would have to be stored, yet setdefault must
    // still refuse.
    EXPECT_EQ(type_of(raised([&] { ov_dict_setdefault(2, key_args); })), &ov_type_TypeError);
    EXPECT_EQ(type_of(raised([&] { ov_dict_pop(2, key_args); })), &ov_type_TypeError);
    EXPECT_EQ(type_of(raised([&] { ov_dict_popitem(d); })), &ov_type_TypeError);
    EXPECT_EQ(type_of(raised([&] { ov_dict_clear(d); })), &ov_type_TypeError);
    EXPECT_EQ(ov_obj_dict_len(d), 2u);
    EXPECT_EQ(ov_dict_get(2, key_args), OV_ROM_INT(1));
}

TEST_F(MapObjects, ConstructionAndUpdateRule) {
    // Positional items in order, then the keywords in their table order.
    ov_obj_t items = tuple({tuple({I(3), I(30)}), tuple({I(1), I(10)}), tuple({I(3), I(33)})});
    ov_obj_t args[] = {items, Q("k"), I(7), Q("j"), I(8)};
    ov_obj_t od = make(&ov_type_ordereddict, 1, 2, args);
    EXPECT_EQ(type_of(od), &ov_type_ordereddict);
    EXPECT_TRUE(ov_obj_dict_get_map(od)->is_ordered);
    std::vector<ov_obj_t> keys = iterate(od);
    EXPECT_EQ(keys, (std::vector<ov_obj_t>{I(3), I(1), Q("k"), Q("j")}));
    EXPECT_EQ(ov_obj_dict_get(od, I(3)), I(33));

    // A dict source is copied in its iteration order; an empty call gives an empty dict.
    ov_obj_t copy = make(&ov_type_dict, 1, 0, &od);
    EXPECT_EQ(type_of(copy), &ov_type_dict);
    EXPECT_EQ(ov_obj_dict_len(copy), 4u);
    EXPECT_EQ(ov_obj_dict_len(make(&ov_type_dict, 0, 0, nullptr)), 0u);

    // Items that do not have exactly two values, and sources that are not iterable.
    ov_obj_t bad_sources[] = {tuple({tuple({I(1)})}), tuple({tuple({I(1), I(2), I(3)})})};
    for (ov_obj_t bad : bad_sources) {
        ov_obj_t exc = raised([&] { make(&ov_type_dict, 1, 0, &bad); });
        EXPECT_EQ(type_of(exc), &ov_type_ValueError);
        EXPECT_EQ(message_of(exc), "dict update sequence has wrong length");
    }
    ov_obj_t not_iterable = I(5);
    ov_obj_t exc = raised([&] { make(&ov_type_dict, 1, 0, &not_iterable); });
    EXPECT_EQ(message_of(exc), "'int' object isn't iterable");
    ov_obj_t two[] = {od, od};
    EXPECT_EQ(type_of(raised([&] { make(&ov_type_dict, 2, 0, two); })), &ov_type_TypeError);

    // update(): self as its own source changes nothing; |= takes any iterable of pairs.
    ov_obj_t self_args[] = {od, od};
    // Source and target are the same map, so the update stores into the table it is reading. The
    // count must stay at four.
    ov_dict_update(2, self_args, nullptr);
    EXPECT_EQ(ov_obj_dict_len(od), 4u);
    EXPECT_EQ(binop(OV_BINARY_OP_INPLACE_OR, copy, tuple({tuple({I(9), I(90)})})), copy);
    EXPECT_EQ(ov_obj_dict_get(copy, I(9)), I(90));
}

TEST_F(MapObjects, FromkeysMakesADictOfTheCallingClass) {
    // The class comes first in the argument list, as for a class method. The repeated "b" produces
    // a single entry, kept at its first position.
    ov_obj_t args[] = {OV_ROM_PTR(&ov_type_ordereddict), tuple({Q("b"), Q("a"), Q("b")})};
    ov_obj_t od = ov_dict_fromkeys(2, args);
    EXPECT_EQ(type_of(od), &ov_type_ordereddict);
    EXPECT_EQ(iterate(od), (std::vector<ov_obj_t>{Q("b"), Q("a")}));
    EXPECT_EQ(ov_obj_dict_get(od, Q("a")), ov_const_none);
    ov_obj_t with_value[] = {OV_ROM_PTR(&ov_type_dict), tuple({I(1), I(2)}), I(0)};
    ov_obj_t d = ov_dict_fromkeys(3, with_value);
    EXPECT_EQ(type_of(d), &ov_type_dict);
    EXPECT_EQ(ov_obj_dict_get_map(d)->alloc, 2u);  // sized from the iterable's length
    EXPECT_EQ(ov_obj_dict_get(d, I(2)), I(0));
}

// ---- sets ---------------------------------------------------------------------------------

TEST_F(MapObjects, SetOperatorsMatchSetAlgebra) {
    // A fresh set is made on each call because the in-place operators below change their left
    // operand.
    auto s123 = [] { return new_set(&ov_type_set, {I(1), I(2), I(3)}); };
    ov_obj_t s234 = new_set(&ov_type_set, {I(2), I(3), I(4)});
    ov_obj_t f23 = new_set(&ov_type_frozenset, {I(2), I(3)});
    struct { ov_binary_op_t op; ov_obj_t rhs; std::vector<ov_int_t> want; } algebra[] = {
        {OV_BINARY_OP_OR, s234, {1, 2, 3, 4}},
        {OV_BINARY_OP_AND, s234, {2, 3}},
        {OV_BINARY_OP_XOR, s234, {1, 4}},
        {OV_BINARY_OP_SUBTRACT, s234, {1}},
        {OV_BINARY_OP_SUBTRACT, f23, {1}},
    };
    for (auto &c : algebra) {
        ov_obj_t a = s123();
        ov_obj_t r = binop(c.op, a, c.rhs);
        EXPECT_NE(r, a);
        EXPECT_EQ(set_elements(r), c.want) << (int)c.op;
        EXPECT_EQ(set_elements(a), (std::vector<ov_int_t>{1, 2, 3}));
        // The in-place form changes the set itself.
        ov_obj_t b = s123();
        // Relies on the operator enumeration: each in-place operator used here lies the same fixed
        // distance below its plain form. Reordering that enumeration would make this line test the
        // wrong operator.
        EXPECT_EQ(binop((ov_binary_op_t)(c.op - OV_BINARY_OP_INPLACE_DISTANCE), b, c.rhs), b);
        EXPECT_EQ(set_elements(b), c.want) << (int)c.op;
    }
    // LESS and MORE need a strict subset or superset, so f23 is not less than itself although
    // LESS_EQUAL holds. s234 is no superset of the other set because 1 is missing from it.
    struct { ov_binary_op_t op; ov_obj_t a, b; bool want; } compare[] = {
        {OV_BINARY_OP_LESS, f23, s234, true},
        {OV_BINARY_OP_LESS, f23, f23, false},
        {OV_BINARY_OP_LESS_EQUAL, f23, f23, true},
        {OV_BINARY_OP_MORE, s234, f23, true},
        {OV_BINARY_OP_MORE_EQUAL, s234, s123(), false},
        {OV_BINARY_OP_EQUAL, f23, new_set(&ov_type_set, {I(3), I(2)}), true},
        {OV_BINARY_OP_EQUAL, s234, s123(), false},
    };
    for (auto &c : compare) {
        EXPECT_EQ(binop(c.op, c.a, c.b), ov_obj_new_bool(c.want)) << (int)c.op;
    }
    // A frozenset equals a set with the same elements, in either order of operands.
    ov_obj_t s23 = new_set(&ov_type_set, {I(2), I(3)});
    EXPECT_TRUE(ov_obj_equal(f23, s23));
    EXPECT_TRUE(ov_obj_equal(s23, f23));
    EXPECT_EQ(binop(OV_BINARY_OP_OR, s23, I(1)), OV_NULL_OBJ);
    EXPECT_EQ(binop(OV_BINARY_OP_CONTAINS, s23, Q("x")), ov_const_false);
}

TEST_F(MapObjects, OperandsThatAreTheSameSet) {
    ov_obj_t s = new_set(&ov_type_set, {I(1), I(2)});
    EXPECT_EQ(set_elements(binop(OV_BINARY_OP_SUBTRACT, s, s)), std::vector<ov_int_t>{});
    EXPECT_EQ(set_elements(binop(OV_BINARY_OP_AND, s, s)), (std::vector<ov_int_t>{1, 2}));
    EXPECT_EQ(set_elements(binop(OV_BINARY_OP_XOR, s, s)), std::vector<ov_int_t>{});
    EXPECT_EQ(set_elements(s), (std::vector<ov_int_t>{1, 2}));
    // The set being emptied is also the one that supplies the elements to remove. Walking and
    // removing from the same table must still end with an empty set, returned as the same object.
    EXPECT_EQ(binop(OV_BINARY_OP_INPLACE_SUBTRACT, s, s), s);
    EXPECT_EQ(set_elements(s), std::vector<ov_int_t>{});
}

TEST_F(MapObjects, FrozensetIsHashableAndUsableAsKeySetIsNot) {
    ov_obj_t f1 = new_set(&ov_type_frozenset, {I(1), I(2), I(30)});
    // The elements go in in another order than for f1. Sets that compare equal must hash alike, so
    // the hash may not depend on insertion order.
    ov_obj_t f2 = new_set(&ov_type_frozenset, {I(30), I(2), I(1)});
    EXPECT_EQ(unop(OV_UNARY_OP_HASH, f1), unop(OV_UNARY_OP_HASH, f2));
    EXPECT_TRUE(ov_obj_is_small_int(unop(OV_UNARY_OP_HASH, f1)));
    ov_obj_t d = ov_obj_new_dict(0);
    ov_obj_dict_store(d, f1, I(7));
    EXPECT_EQ(ov_obj_dict_get(d, f2), I(7));  // found through equality, not identity

    ov_obj_t s = new_set(&ov_type_set, {I(1)});
    EXPECT_EQ(unop(OV_UNARY_OP_HASH, s), OV_NULL_OBJ);
    ov_obj_t exc = raised([&] { ov_obj_dict_store(d, s, I(1)); });
    EXPECT_EQ(type_of(exc), &ov_type_TypeError);
    // The failed store must leave the dict as it was, with the frozenset as its only key.
    EXPECT_EQ(ov_obj_dict_len(d), 1u);
}

TEST_F(MapObjects, SetMutatingMethods) {
    ov_obj_t s = new_set(&ov_type_set, {I(1), I(2)});
    ov_set_add(s, I(3));
    ov_set_add(s, I(3));
    // Discarding the absent 7 is silent, whereas removing an absent element raises, as checked
    // below.
    ov_set_discard(s, I(7));
    ov_set_remove(s, I(1));
    EXPECT_EQ(set_elements(s), (std::vector<ov_int_t>{2, 3}));
    ov_obj_t exc = raised([&] { ov_set_remove(s, I(1)); });
    EXPECT_EQ(type_of(exc), &ov_type_KeyError);
    EXPECT_EQ(first_arg(exc), I(1));
    // Which of the two elements comes out first is left open; the test asks only that they differ.
    // Afterwards the set is empty, as the next pop needs.
    ov_obj_t a = ov_set_pop(s), b = ov_set_pop(s);
    EXPECT_NE(a, b);
    exc = raised([&] { ov_set_pop(s); });
    EXPECT_EQ(type_of(exc), &ov_type_KeyError);
    EXPECT_EQ(message_of(exc), "pop from empty set");
}

TEST_F(MapObjects, SetConstructionAndIterableMethods) {
    ov_obj_t src = tuple({I(3), I(1), I(3)});
    ov_obj_t f = make(&ov_type_frozenset, 1, 0, &src);
    EXPECT_EQ(type_of(f), &ov_type_frozenset);
    EXPECT_EQ(set_elements(f), (std::vector<ov_int_t>{1, 3}));
    EXPECT_EQ(set_elements(make(&ov_type_set, 0, 0, nullptr)), std::vector<ov_int_t>{});
    ov_obj_t kw[] = {Q("x"), I(1)};
    EXPECT_EQ(type_of(raised([&] { make(&ov_type_set, 0, 1, kw); })), &ov_type_TypeError);

    auto s123 = [] { return new_set(&ov_type_set, {I(1), I(2), I(3)}); };
    ov_obj_t t24 = tuple({I(2), I(4)});
    ov_obj_t t3 = tuple({I(3)});
    // Each takes the set, the tuple (2, 4) and, where more are allowed, the tuple (3,).
    using op_t = ov_obj_t (*)(size_t, const ov_obj_t *);
    // These two functions take exactly two operands, so small wrappers give them the same
    // count-and-array signature as the others. The wrappers ignore the count.
    op_t intersection = [](size_t, const ov_obj_t *a) { return ov_set_intersection(a[0], a[1]); };
    op_t symmetric = [](size_t, const ov_obj_t *a) {
        return ov_set_symmetric_difference(a[0], a[1]);
    };
    struct { const char *name; op_t run; size_t n_args; std::vector<ov_int_t> want; } cases[] = {
        {"union", ov_set_union, 3, {1, 2, 3, 4}},
        {"difference", ov_set_difference, 3, {1}},
        {"intersection", intersection, 2, {2}},
        {"symmetric_difference", symmetric, 2, {1, 3, 4}},
    };
    for (auto &c : cases) {
        ov_obj_t s = s123();
        // The array always has three entries, and n_args decides how many are used. Difference
        // takes both tuples: {1, 2, 3} without 2 and 4, then without 3, leaves {1}. Symmetric
        // difference sees only (2, 4) and gives {1, 3, 4}.
        ov_obj_t args[] = {s, t24, t3};
        EXPECT_EQ(set_elements(c.run(c.n_args, args)), c.want) << c.name;
        EXPECT_EQ(set_elements(s), (std::vector<ov_int_t>{1, 2, 3})) << c.name;
    }
    // The in-place forms.
    ov_obj_t s = s123();
    ov_obj_t upd[] = {s, t24, t3};
    // The in-place calls build on one another, so their order matters: the union gives {1, 2, 3,
    // 4}, removing 2, 4 and 3 leaves {1}, the symmetric difference with (2, 4) gives {1, 2, 4},
    // and the intersection leaves {2, 4} for the checks that follow.
    ov_set_update(3, upd);
    EXPECT_EQ(set_elements(s), (std::vector<ov_int_t>{1, 2, 3, 4}));
    ov_set_difference_update(3, upd);
    EXPECT_EQ(set_elements(s), (std::vector<ov_int_t>{1}));
    ov_set_symmetric_difference_update(s, t24);
    EXPECT_EQ(set_elements(s), (std::vector<ov_int_t>{1, 2, 4}));
    ov_set_intersection_update(s, t24);
    EXPECT_EQ(set_elements(s), (std::vector<ov_int_t>{2, 4}));

    EXPECT_EQ(ov_set_issubset(s, tuple({I(4), I(2), I(9)})), ov_const_true);
    EXPECT_EQ(ov_set_issubset(s, t3), ov_const_false);
    EXPECT_EQ(ov_set_issuperset(s, tuple({I(4)})), ov_const_true);
    EXPECT_EQ(ov_set_isdisjoint(s, t3), ov_const_true);
    EXPECT_EQ(ov_set_isdisjoint(s, t24), ov_const_false);
    EXPECT_EQ(ov_set_contains(s, I(4)), ov_const_true);

    // The set itself as an argument.
    ov_obj_t self_diff[] = {s, s};
    EXPECT_EQ(set_elements(ov_set_difference(2, self_diff)), std::vector<ov_int_t>{});
    EXPECT_EQ(set_elements(ov_set_intersection(s, s)), (std::vector<ov_int_t>{2, 4}));
    // A frozenset has no mutating methods.
    ov_obj_t fu[] = {f, t3};
    EXPECT_EQ(type_of(raised([&] { ov_set_update(2, fu); })), &ov_type_TypeError);
    // The result takes its type from the first operand, so a union that starts from a frozenset is
    // again a frozenset.
    EXPECT_EQ(type_of(ov_set_union(2, fu)), &ov_type_frozenset);
}

// ---- printing -------------------------------------------------------------------------------

void to_string(void *data, const char *str, size_t len) {
    ((std::string *)data)->append(str, len);
}

std::string repr(ov_obj_t o, ov_print_kind_t kind = PRINT_REPR) {
    std::string out;
    ov_print_t print = {&out, to_string};
    ov_obj_print_helper(&print, o, kind);
    return out;
}

TEST_F(MapObjects, PrintForms) {
    ov_obj_t d = ov_obj_new_dict(0);
    EXPECT_EQ(repr(d), "{}");
    ov_obj_dict_store(d, ov_const_none, ov_const_true);
    EXPECT_EQ(repr(d), "{None: True}");
    // Output with several entries is tested on ordered dicts, because a plain dict prints in slot
    // order, which would tie the expected text to the hashes.
    ov_obj_t od = new_ordered();
    ov_obj_dict_store(od, ov_const_false, ov_const_none);
    ov_obj_dict_store(od, ov_const_none, ov_const_false);
    EXPECT_EQ(repr(od), "OrderedDict({False: None, None: False})");
    EXPECT_EQ(repr(ov_obj_new_dict_view(od, OV_DICT_VIEW_KEYS)), "dict_keys([False, None])");
    EXPECT_EQ(repr(ov_obj_new_dict_view(od, OV_DICT_VIEW_VALUES)), "dict_values([None, False])");
    // An empty set needs the call form, since a pair of empty braces already stands for an empty
    // dict.
    EXPECT_EQ(repr(new_set(&ov_type_set, {})), "set()");
    EXPECT_EQ(repr(new_set(&ov_type_frozenset, {})), "frozenset()");
    EXPECT_EQ(repr(new_set(&ov_type_set, {ov_const_none})), "{None}");
    EXPECT_EQ(repr(new_set(&ov_type_frozenset, {ov_const_true})), "frozenset({True})");
    // JSON: no type wrapper, and a key that is not a string is quoted.
    ov_obj_t j = new_ordered();
    ov_obj_dict_store(j, I(12), ov_const_none);
    ov_obj_dict_store(j, ov_const_true, ov_const_false);
    EXPECT_EQ(repr(j), "OrderedDict({12: None, True: False})");
    EXPECT_EQ(repr(j, PRINT_JSON), "{\"12\": null, \"true\": false}");
}

// ---- deep nesting -----------------------------------------------------------------------------

// Leaves 32 KiB of machine stack below the caller's frame before the stack check fires.
void limit_stack_here() {
    uintptr_t here = (uintptr_t)__builtin_frame_address(0);
    // The limit is measured downwards from stack_top, so it is the number of bytes already in use
    // plus 32768. With 10000 bytes in use it becomes 42768.
    OV_STATE_THREAD(stack_limit) = (uintptr_t)OV_STATE_THREAD(stack_top) - here + 32 * 1024;
}

TEST_F(MapObjects, DeepNestingHitsTheStackCheck) {
    limit_stack_here();
    // Hashing frozensets nested ever deeper.
    ov_obj_t exc = raised([&] {
        ov_obj_t inner = new_set(&ov_type_frozenset, {I(0)});
        for (int depth = 0; depth < 100000; ++depth) {
            // Adding inner as an element hashes it, which in turn hashes the set inside it, so the
            // recursion gets one level deeper with each pass. The count of 100000 is only an upper
            // bound; the raise is expected well before it and jumps out of new_set.
            inner = new_set(&ov_type_frozenset, {inner});
        }
    });
    ASSERT_NE(exc, OV_NULL_OBJ);
    EXPECT_EQ(type_of(exc), &ov_type_RuntimeError);

    // Comparing two long chains of dicts nested through their values.
    ov_obj_t a = ov_obj_new_dict(0), b = ov_obj_new_dict(0);
    // Building the chains does not recurse, because the nested dicts are values and only the small
    // int key is hashed. The two chains share no dict, so the comparison has to descend level by
    // level and cannot stop at an identical object.
    for (int depth = 0; depth < 3000; ++depth) {
        ov_obj_t na = ov_obj_new_dict(0), nb = ov_obj_new_dict(0);
        ov_obj_dict_store(na, I(0), a);
        ov_obj_dict_store(nb, I(0), b);
        a = na;
        b = nb;
    }
    exc = raised([&] { ov_obj_equal(a, b); });
    ASSERT_NE(exc, OV_NULL_OBJ);
    EXPECT_EQ(type_of(exc), &ov_type_RuntimeError);
    // The same comparison with room to spare succeeds: the check is not a blanket refusal.
    OV_STATE_THREAD(stack_limit) = 0;
    EXPECT_TRUE(ov_obj_equal(a, b));
}

}  // namespace
