// Hash maps and sets: growth, tombstones, probing, the interned-string fast path, the lookup
// cache, ordered and fixed maps, and a randomised churn against std::unordered_map.
#include <gtest/gtest.h>
#include <cstring>
#include <random>
#include <unordered_map>
#include <unordered_set>
#include <vector>
#include "py/gc.h"
#include "py/map.h"
#include "py/nlr.h"
#include "py/ovstate.h"
#include "py/qstr.h"

namespace {

alignas(16) uint8_t test_heap[256 * 1024];

class MapTest : public ::testing::Test {
protected:
    void SetUp() override {
        gc_init(test_heap, test_heap + sizeof(test_heap));
        qstr_init();
        memset(OV_STATE_VM(map_lookup_cache), 0, OV_MAP_LOOKUP_CACHE_SIZE);
    }
    void TearDown() override {
        gc_alloc_fail_countdown = 0;
        gc_deinit();
    }
};

ov_obj_t I(ov_int_t v) { return ov_obj_new_small_int(v); }
ov_obj_t Q(const char *s) { return ov_obj_new_qstr(qstr_from_str(s)); }

void store(ov_map_t *map, ov_obj_t key, ov_obj_t value) {
    ov_map_lookup(map, key, OV_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = value;
}

ov_obj_t get(ov_map_t *map, ov_obj_t key) {
    ov_map_elem_t *e = ov_map_lookup(map, key, OV_MAP_LOOKUP);
    return e == nullptr ? OV_NULL_OBJ : e->value;
}

size_t slot_of(const ov_map_t *map, ov_obj_t key) {
    for (size_t i = 0; i < map->alloc; ++i) {
        if (map->table[i].key == key) {
            return i;
        }
    }
    return SIZE_MAX;
}

// Runs f under a handler; true when it raised.
template <typename F> bool raises(F f) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        f();
        nlr_pop();
        return false;
    }
    return true;
}

// ---- growth ---------------------------------------------------------------------------------

TEST(MapSizes, NextAllocFollowsTheListThenGrowsByHalf) {
    struct { size_t from, to; } cases[] = {
        {0, 2}, {1, 2}, {2, 4}, {4, 6}, {10, 12}, {12, 17}, {17, 23}, {20, 23},
        {36607, 54907}, {54906, 54907},
        {54907, (54908 + 54908 / 2) | 1}, {100000, (100001 + 100001 / 2) | 1},
    };
    for (auto c : cases) {
        EXPECT_EQ(ov_map_next_alloc(c.from), c.to) << "from " << c.from;
    }
}

TEST_F(MapTest, GrowsOnlyWhenCompletelyFull) {
    ov_map_t map;
    ov_map_init(&map, 0);
    std::vector<size_t> seen;
    for (ov_int_t k = 0; k < 13; ++k) {
        size_t before_alloc = map.alloc;
        size_t before_used = map.used;
        store(&map, I(k), I(k * 10));
        if (map.alloc != before_alloc) {
            EXPECT_EQ(before_used, before_alloc) << "grew before the table was full";
            seen.push_back(map.alloc);
        }
    }
    EXPECT_EQ(seen, (std::vector<size_t>{2, 4, 6, 8, 10, 12, 17}));
    for (ov_int_t k = 0; k < 13; ++k) {
        EXPECT_EQ(get(&map, I(k)), I(k * 10));
    }
    EXPECT_EQ(map.used, 13u);
}

TEST_F(MapTest, FailedGrowthLeavesTheOldTable) {
    ov_map_t map;
    ov_map_init(&map, 2);
    store(&map, I(1), I(100));
    store(&map, I(2), I(200));
    ov_map_elem_t *old_table = map.table;
    gc_alloc_fail_countdown = 1;
    EXPECT_TRUE(raises([&] { store(&map, I(3), I(300)); }));
    EXPECT_EQ(map.table, old_table);
    EXPECT_EQ(map.alloc, 2u);
    EXPECT_EQ(map.used, 2u);
    EXPECT_EQ(get(&map, I(1)), I(100));
    EXPECT_EQ(get(&map, I(2)), I(200));
    EXPECT_EQ(get(&map, I(3)), OV_NULL_OBJ);
}

TEST_F(MapTest, FailedSetGrowthLeavesTheOldTable) {
    ov_set_t set;
    ov_set_init(&set, 2);
    ov_set_lookup(&set, I(1), OV_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    ov_set_lookup(&set, I(2), OV_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    ov_obj_t *old_table = set.table;
    gc_alloc_fail_countdown = 1;
    EXPECT_TRUE(raises([&] { ov_set_lookup(&set, I(3), OV_MAP_LOOKUP_ADD_IF_NOT_FOUND); }));
    EXPECT_EQ(set.table, old_table);
    EXPECT_EQ(set.used, 2u);
    EXPECT_EQ(ov_set_lookup(&set, I(2), OV_MAP_LOOKUP), I(2));
}

// Keys whose equality test grows the map it is asked from, as a user __eq__ may.
struct meddler_t {
    ov_obj_base_t base;
};
ov_map_t *meddle_target;
int meddle_count;
void *meddle_filler[64];

ov_obj_t meddler_unary_op(ov_unary_op_t op, ov_obj_t o) {
    return op == OV_UNARY_OP_HASH ? I(0) : OV_NULL_OBJ;  // every meddler collides
}

ov_obj_t meddler_binary_op(ov_binary_op_t op, ov_obj_t lhs, ov_obj_t rhs) {
    if (op != OV_BINARY_OP_EQUAL) {
        return OV_NULL_OBJ;
    }
    if (meddle_count > 0) {
        --meddle_count;
        for (ov_int_t k = 1000; k < 1040; ++k) {
            store(meddle_target, I(k), I(k));  // forces the table to be replaced
        }
        // Fill the freed tables' blocks with other (zeroed) data, as later allocations would.
        for (void *&block : meddle_filler) {
            block = m_malloc0(16);
        }
    }
    return ov_const_false;
}

const ov_obj_type_t meddler_type = {.base = {&ov_type_type}, .flags = 0, .name = OV_QSTR_object,
    .slot_index_unary_op = 1, .slot_index_binary_op = 2,
    .slots = {{.unary_op = meddler_unary_op}, {.binary_op = meddler_binary_op}}};

ov_obj_t new_meddler() {
    return OV_OBJ_FROM_PTR(ov_obj_malloc_helper(sizeof(meddler_t), &meddler_type));
}

TEST_F(MapTest, LookupSurvivesAnEqualityTestThatResizesTheMap) {
    for (bool ordered : {false, true}) {
        ov_map_t map;
        ov_map_init(&map, 0);
        map.is_ordered = ordered;
        meddle_target = &map;
        ov_obj_t first = new_meddler(), second = new_meddler();
        store(&map, first, I(1));
        meddle_count = 1;
        // Adding the second compares it with the first, which grows the map under the probe.
        store(&map, second, I(2));
        EXPECT_EQ(meddle_count, 0);
        EXPECT_EQ(get(&map, second), I(2)) << ordered;
        EXPECT_EQ(get(&map, first), I(1)) << ordered;
        EXPECT_EQ(get(&map, I(1039)), I(1039)) << ordered;
        EXPECT_EQ(map.used, 42u) << ordered;
    }
}

// ---- probing and tombstones ------------------------------------------------------------------

TEST_F(MapTest, NegativeHashesGiveValidPositions) {
    // A small int hashes to itself; the position is taken from the hash as unsigned.
    ov_map_t map;
    ov_map_init(&map, 6);
    for (ov_int_t k : {-1, -7, OV_SMALL_INT_MIN, -1073741823}) {
        store(&map, I(k), I(k));
        EXPECT_EQ(slot_of(&map, I(k)) < map.alloc, true);
    }
    EXPECT_EQ(slot_of(&map, I(-1)), (size_t)(0xffffffffu % 6));
    for (ov_int_t k : {-1, -7, OV_SMALL_INT_MIN, -1073741823}) {
        EXPECT_EQ(get(&map, I(k)), I(k)) << k;
    }
}

TEST_F(MapTest, DeletionLeavesTombstoneOnlyInsideAProbeChain) {
    ov_map_t map;
    ov_map_init(&map, 8);
    // 1, 9 and 17 all start probing at slot 1: they take slots 1, 2, 3.
    store(&map, I(1), I(10));
    store(&map, I(9), I(90));
    store(&map, I(17), I(170));
    ASSERT_EQ(slot_of(&map, I(9)), 2u);
    ASSERT_EQ(slot_of(&map, I(17)), 3u);

    // Slot 4 is empty, so deleting the chain's end frees its slot outright.
    ov_map_elem_t *e = ov_map_lookup(&map, I(17), OV_MAP_LOOKUP_REMOVE_IF_FOUND);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->value, I(170));
    EXPECT_EQ(map.table[3].key, OV_NULL_OBJ);

    // Deleting the head keeps the chain to 9 intact.
    e = ov_map_lookup(&map, I(1), OV_MAP_LOOKUP_REMOVE_IF_FOUND);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->value, I(10));
    EXPECT_EQ(map.table[1].key, OV_SENTINEL_OBJ);
    EXPECT_EQ(map.used, 1u);
    EXPECT_EQ(get(&map, I(9)), I(90));
    EXPECT_EQ(ov_map_lookup(&map, I(1), OV_MAP_LOOKUP_REMOVE_IF_FOUND), nullptr);

    // The next insertion probing past the tombstone reuses it.
    store(&map, I(25), I(250));
    EXPECT_EQ(slot_of(&map, I(25)), 1u);
    EXPECT_EQ(map.used, 2u);
}

TEST_F(MapTest, FullTableOfTombstonesIsReusedWithoutGrowing) {
    ov_map_t map;
    ov_map_init(&map, 4);
    for (ov_int_t k = 0; k < 4; ++k) {
        store(&map, I(k), I(k));
    }
    // Removing in an order that keeps a live successor makes every slot a tombstone.
    for (ov_int_t k = 0; k < 3; ++k) {
        ASSERT_NE(ov_map_lookup(&map, I(k), OV_MAP_LOOKUP_REMOVE_IF_FOUND), nullptr);
    }
    // Slot 3's successor (wrapping) is slot 0, a tombstone, not empty.
    ASSERT_NE(ov_map_lookup(&map, I(3), OV_MAP_LOOKUP_REMOVE_IF_FOUND), nullptr);
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(map.table[i].key, OV_SENTINEL_OBJ) << i;
    }
    // A miss wraps all the way round and ends; an add takes the first tombstone it met.
    EXPECT_EQ(get(&map, I(6)), OV_NULL_OBJ);
    store(&map, I(6), I(60));
    EXPECT_EQ(map.alloc, 4u);
    EXPECT_EQ(slot_of(&map, I(6)), 2u);
    EXPECT_EQ(get(&map, I(6)), I(60));
}

TEST_F(MapTest, ProbeWrapsFromLastSlotToFirst) {
    ov_map_t map;
    ov_map_init(&map, 6);
    store(&map, I(5), I(1));
    store(&map, I(11), I(2));  // also starts at slot 5, wraps to 0
    EXPECT_EQ(slot_of(&map, I(11)), 0u);
    EXPECT_EQ(get(&map, I(11)), I(2));
    // A full table with an absent key: the probe wraps round once and fails.
    for (ov_int_t k = 1; k <= 4; ++k) {
        store(&map, I(k), I(k));
    }
    ASSERT_EQ(map.used, map.alloc);
    EXPECT_EQ(get(&map, I(100)), OV_NULL_OBJ);
}

// ---- iteration -------------------------------------------------------------------------------

std::vector<ov_obj_t> keys_in_slot_order(const ov_map_t *map) {
    std::vector<ov_obj_t> out;
    for (size_t i = 0; i < map->alloc; ++i) {
        if (ov_map_slot_is_filled(map, i)) {
            out.push_back(map->table[i].key);
        }
    }
    return out;
}

TEST_F(MapTest, SlotOrderIsHashOrderNotInsertionOrder) {
    ov_map_t map;
    ov_map_init(&map, 8);
    for (ov_int_t k : {5, 1, 3, 9}) {  // 9 collides with 1 and lands in slot 2
        store(&map, I(k), I(k));
    }
    EXPECT_EQ(keys_in_slot_order(&map), (std::vector<ov_obj_t>{I(1), I(9), I(3), I(5)}));
}

TEST_F(MapTest, IterationWithDeletionOfVisitedKeysSeesEveryKeyOnce) {
    ov_map_t map;
    ov_map_init(&map, 0);
    for (ov_int_t k = 0; k < 40; ++k) {
        store(&map, I(k * 7), I(k));
    }
    std::unordered_set<ov_obj_t> seen;
    size_t cur = 0;
    ov_map_elem_t *e;
    while ((e = ov_map_iter_next(&map, &cur)) != nullptr) {
        EXPECT_TRUE(seen.insert(e->key).second);
        ASSERT_NE(ov_map_lookup(&map, e->key, OV_MAP_LOOKUP_REMOVE_IF_FOUND), nullptr);
    }
    EXPECT_EQ(seen.size(), 40u);
    EXPECT_EQ(map.used, 0u);

    // A table that shrank under the iterator ends the iteration.
    for (ov_int_t k = 0; k < 20; ++k) {
        store(&map, I(k), I(k));
    }
    cur = 0;
    ASSERT_NE(ov_map_iter_next(&map, &cur), nullptr);
    ov_map_clear(&map);
    store(&map, I(1), I(1));
    cur = 5;
    EXPECT_EQ(ov_map_iter_next(&map, &cur), nullptr);
}

// ---- interned-string fast path and cache ---------------------------------------------------

TEST_F(MapTest, InternedKeyMapRejectsOtherKeysAndClearsFlagOnAdd) {
    ov_map_t map;
    ov_map_init(&map, 0);
    store(&map, Q("alpha"), I(1));
    store(&map, Q("beta"), I(2));
    EXPECT_TRUE(map.all_keys_are_qstrs);
    EXPECT_EQ(get(&map, Q("alpha")), I(1));
    EXPECT_EQ(get(&map, I(1)), OV_NULL_OBJ);
    EXPECT_EQ(ov_map_lookup(&map, I(1), OV_MAP_LOOKUP_REMOVE_IF_FOUND), nullptr);

    store(&map, I(7), I(70));
    EXPECT_FALSE(map.all_keys_are_qstrs);
    EXPECT_EQ(get(&map, I(7)), I(70));
    EXPECT_EQ(get(&map, Q("beta")), I(2));

    // Growth re-derives the flag from the keys that survive.
    for (ov_int_t k = 0; k < 10; ++k) {
        store(&map, I(100 + k), I(k));
    }
    EXPECT_FALSE(map.all_keys_are_qstrs);
    EXPECT_EQ(get(&map, I(7)), I(70));
}

// A heap str record over the given text (hash computed on first use).
ov_obj_t heap_str(const char *text) {
    ov_obj_str_t *s = (ov_obj_str_t *)ov_obj_malloc_helper(sizeof(ov_obj_str_t), &ov_type_str);
    s->len = strlen(text);
    s->data = (const uint8_t *)text;
    return OV_OBJ_FROM_PTR(s);
}

TEST_F(MapTest, InternedKeyMapComparesHeapStringsByTextAndRejectsTheRestUnhashed) {
    ov_map_t map;
    ov_map_init(&map, 0);
    store(&map, Q("alpha"), I(1));
    store(&map, Q("beta"), I(2));
    EXPECT_EQ(get(&map, heap_str("alpha")), I(1));
    EXPECT_EQ(get(&map, heap_str("gamma")), OV_NULL_OBJ);
    EXPECT_TRUE(map.all_keys_are_qstrs);

    // An unhashable key is refused before any hashing: no error for a lookup or a removal.
    ov_obj_t unhashable = ov_obj_new_set(0, nullptr);
    EXPECT_FALSE(raises([&] {
        EXPECT_EQ(get(&map, unhashable), OV_NULL_OBJ);
        EXPECT_EQ(ov_map_lookup(&map, unhashable, OV_MAP_LOOKUP_REMOVE_IF_FOUND), nullptr);
    }));
    // A map holding other keys has to hash it, and the hash raises.
    store(&map, I(3), I(3));
    EXPECT_TRUE(raises([&] { get(&map, unhashable); }));
}

TEST_F(MapTest, StaleCacheEntriesNeverGiveWrongAnswers) {
    ov_map_t map;
    ov_map_init(&map, 0);
    std::vector<ov_obj_t> keys;
    for (int i = 0; i < 30; ++i) {
        char name[16];
        snprintf(name, sizeof(name), "name%d", i);
        keys.push_back(Q(name));
        store(&map, keys.back(), I(i));
    }
    // A found key's cache entry holds its slot.
    EXPECT_EQ(get(&map, keys[4]), I(4));
    EXPECT_EQ(OV_STATE_VM(map_lookup_cache)[((uintptr_t)keys[4] >> 2) & 127],
              (uint8_t)slot_of(&map, keys[4]));
    // Garbage everywhere in the cache: every answer is still right.
    memset(OV_STATE_VM(map_lookup_cache), 0xa5, OV_MAP_LOOKUP_CACHE_SIZE);
    for (int i = 0; i < 30; ++i) {
        EXPECT_EQ(get(&map, keys[i]), I(i));
    }
    EXPECT_EQ(get(&map, Q("absent")), OV_NULL_OBJ);
    // A cached position of a removed key must not find it again.
    ASSERT_NE(ov_map_lookup(&map, keys[3], OV_MAP_LOOKUP_REMOVE_IF_FOUND), nullptr);
    EXPECT_EQ(get(&map, keys[3]), OV_NULL_OBJ);
}

// ---- ordered and fixed maps --------------------------------------------------------------------

TEST_F(MapTest, OrderedMapKeepsInsertionOrderAndCompactsOnRemove) {
    ov_map_t map;
    ov_map_init(&map, 0);
    map.is_ordered = 1;
    for (const char *k : {"c", "a", "d", "b", "e"}) {
        store(&map, Q(k), Q(k));
    }
    EXPECT_EQ(map.alloc, 8u);  // grows by 4 slots at a time
    ov_map_elem_t *e = ov_map_lookup(&map, Q("d"), OV_MAP_LOOKUP_REMOVE_IF_FOUND);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->value, Q("d"));
    EXPECT_EQ(e, &map.table[4]);  // the vacated last slot carries the removed value
    EXPECT_EQ(e->key, OV_NULL_OBJ);
    store(&map, Q("d"), I(4));
    EXPECT_EQ(keys_in_slot_order(&map),
              (std::vector<ov_obj_t>{Q("c"), Q("a"), Q("b"), Q("e"), Q("d")}));
    EXPECT_EQ(map.used, 5u);
}

TEST_F(MapTest, OrderedMapClearsInternedFlagWhenGainingOtherKeys) {
    // Both the in-place append and the append that grows the table must clear the flag, or
    // the new key becomes unreachable.
    for (int prefill : {1, 4}) {
        ov_map_t map;
        ov_map_init(&map, 0);
        map.is_ordered = 1;
        for (int i = 0; i < prefill; ++i) {
            char name[16];
            snprintf(name, sizeof(name), "k%d", i);
            store(&map, Q(name), I(i));
        }
        ASSERT_TRUE(map.all_keys_are_qstrs);
        store(&map, I(-1), I(99));
        EXPECT_FALSE(map.all_keys_are_qstrs) << prefill;
        EXPECT_EQ(get(&map, I(-1)), I(99)) << prefill;
        EXPECT_EQ(get(&map, Q("k0")), I(0)) << prefill;
    }
}

const ov_rom_map_elem_t rom_table[] = {
    {OV_ROM_QSTR(OV_QSTR_append), OV_ROM_INT(1)},
    {OV_ROM_QSTR(OV_QSTR_clear), OV_ROM_INT(2)},
    {OV_ROM_QSTR(OV_QSTR_copy), OV_ROM_INT(3)},
};
const ov_rom_map_elem_t rom_int_table[] = {
    {OV_ROM_INT(5), OV_ROM_QSTR(OV_QSTR_append)},
    {OV_ROM_INT(-2), OV_ROM_QSTR(OV_QSTR_clear)},
};

TEST_F(MapTest, FixedMapAllowsOnlyLookups) {
    ov_map_t map;
    ov_map_init_fixed_table(&map, OV_ARRAY_SIZE(rom_table), rom_table);
    EXPECT_TRUE(map.is_fixed);
    EXPECT_TRUE(map.is_ordered);
    EXPECT_EQ(map.used, map.alloc);
    EXPECT_EQ(get(&map, OV_ROM_QSTR(OV_QSTR_copy)), OV_ROM_INT(3));
    EXPECT_EQ(get(&map, OV_ROM_QSTR(OV_QSTR_clear)), OV_ROM_INT(2));
    EXPECT_EQ(get(&map, OV_ROM_QSTR(OV_QSTR_count)), OV_NULL_OBJ);
    EXPECT_TRUE(raises([&] { store(&map, OV_ROM_QSTR(OV_QSTR_count), I(1)); }));
    EXPECT_TRUE(raises([&] {
        ov_map_lookup(&map, OV_ROM_QSTR(OV_QSTR_copy), OV_MAP_LOOKUP_REMOVE_IF_FOUND);
    }));
    EXPECT_EQ(get(&map, OV_ROM_QSTR(OV_QSTR_copy)), OV_ROM_INT(3));
    ov_map_deinit(&map);  // must not free the constant table

    // A constant table keyed by ints is searched, not rejected unseen.
    ov_map_init_fixed_table(&map, OV_ARRAY_SIZE(rom_int_table), rom_int_table);
    EXPECT_EQ(get(&map, I(-2)), OV_ROM_QSTR(OV_QSTR_clear));
}

// ---- sets --------------------------------------------------------------------------------------

TEST_F(MapTest, SetLookupKinds) {
    ov_set_t set;
    ov_set_init(&set, 0);
    EXPECT_EQ(ov_set_lookup(&set, I(3), OV_MAP_LOOKUP), OV_NULL_OBJ);
    EXPECT_EQ(ov_set_lookup(&set, I(3), OV_MAP_LOOKUP_REMOVE_IF_FOUND), OV_NULL_OBJ);
    EXPECT_EQ(set.alloc, 0u);
    EXPECT_EQ(ov_set_lookup(&set, I(3), OV_MAP_LOOKUP_ADD_IF_NOT_FOUND), I(3));
    EXPECT_EQ(ov_set_lookup(&set, I(3), OV_MAP_LOOKUP_ADD_IF_NOT_FOUND), I(3));
    EXPECT_EQ(set.used, 1u);
    // The toggle adds a missing key and removes a present one, returning it both times.
    auto toggle = OV_MAP_LOOKUP_ADD_IF_NOT_FOUND_OR_REMOVE_IF_FOUND;
    EXPECT_EQ(ov_set_lookup(&set, I(-4), toggle), I(-4));
    EXPECT_EQ(set.used, 2u);
    EXPECT_EQ(ov_set_lookup(&set, I(-4), toggle), I(-4));
    EXPECT_EQ(set.used, 1u);
    EXPECT_EQ(ov_set_lookup(&set, I(-4), OV_MAP_LOOKUP), OV_NULL_OBJ);
    EXPECT_EQ(ov_set_lookup(&set, I(3), OV_MAP_LOOKUP_REMOVE_IF_FOUND), I(3));
    EXPECT_EQ(set.used, 0u);
}

TEST_F(MapTest, SetRemoveFirstTakesLowestSlotAndKeepsChains) {
    ov_set_t set;
    ov_set_init(&set, 8);
    for (ov_int_t k : {3, 1, 9, 17}) {  // 1, 9, 17 chain from slot 1
        ov_set_lookup(&set, I(k), OV_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    }
    EXPECT_EQ(ov_set_remove_first(&set), I(1));
    EXPECT_EQ(set.table[1], OV_SENTINEL_OBJ);
    EXPECT_EQ(ov_set_lookup(&set, I(17), OV_MAP_LOOKUP), I(17));
    EXPECT_EQ(ov_set_remove_first(&set), I(9));
    EXPECT_EQ(ov_set_remove_first(&set), I(3));  // slot 3, before 17 in slot 4
    EXPECT_EQ(set.table[3], OV_SENTINEL_OBJ);
    EXPECT_EQ(ov_set_remove_first(&set), I(17));
    EXPECT_EQ(set.table[4], OV_NULL_OBJ);
    EXPECT_EQ(ov_set_remove_first(&set), OV_NULL_OBJ);
    EXPECT_EQ(set.used, 0u);
}

// ---- randomised churn ------------------------------------------------------------------------

TEST_F(MapTest, ChurnMatchesModel) {
    std::mt19937 rng(12345);
    for (bool ordered : {false, true}) {
        ov_map_t map;
        ov_map_init(&map, 0);
        map.is_ordered = ordered;
        ov_set_t set;
        ov_set_init(&set, 0);
        std::unordered_map<ov_int_t, ov_int_t> model;
        // A key range small enough to collide and re-use tombstones often; negatives included.
        std::uniform_int_distribution<ov_int_t> key(-60, ordered ? 60 : 300);
        int rounds = ordered ? 3000 : 20000;
        for (int round = 0; round < rounds; ++round) {
            ov_int_t k = key(rng);
            switch (rng() % 4) {
                case 0:
                case 1: {
                    ov_int_t v = (ov_int_t)(rng() % 1000);
                    store(&map, I(k), I(v));
                    ov_set_lookup(&set, I(k), OV_MAP_LOOKUP_ADD_IF_NOT_FOUND);
                    model[k] = v;
                    break;
                }
                case 2: {
                    ov_map_elem_t *e = ov_map_lookup(&map, I(k), OV_MAP_LOOKUP_REMOVE_IF_FOUND);
                    ov_obj_t s = ov_set_lookup(&set, I(k), OV_MAP_LOOKUP_REMOVE_IF_FOUND);
                    auto it = model.find(k);
                    ASSERT_EQ(e != nullptr, it != model.end()) << round;
                    ASSERT_EQ(s != OV_NULL_OBJ, it != model.end()) << round;
                    if (it != model.end()) {
                        ASSERT_EQ(e->value, I(it->second));
                        model.erase(it);
                    }
                    break;
                }
                default: {
                    auto it = model.find(k);
                    ov_obj_t want = it == model.end() ? OV_NULL_OBJ : I(it->second);
                    ASSERT_EQ(get(&map, I(k)), want) << round;
                    break;
                }
            }
            ASSERT_EQ(map.used, model.size());
            ASSERT_EQ(set.used, model.size());
            if (round % 500 == 0) {
                size_t live = 0;
                for (size_t i = 0; i < map.alloc; ++i) {
                    if (ov_map_slot_is_filled(&map, i)) {
                        ++live;
                        auto it = model.find(ov_obj_small_int_value(map.table[i].key));
                        ASSERT_NE(it, model.end());
                        ASSERT_EQ(map.table[i].value, I(it->second));
                    }
                }
                ASSERT_EQ(live, model.size());
            }
        }
        ov_map_deinit(&map);
        ov_set_clear(&set);
    }
}

}  // namespace
