// The collected heap: layout, allocation, marking, finalisers, growth, resizing and locking.
#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <vector>

#include "py/gc.h"
#include "py/misc.h"
#include "py/nlr.h"
#include "supervisor/port.h"

namespace {

constexpr size_t HEAP_SIZE = 16 * 1024;
alignas(16) uint8_t heap_buf[HEAP_SIZE];

// Roots the tests hold outside the machine stack, marked through the roots hook.
constexpr size_t N_ROOTS = 512;
void *roots[N_ROOTS];

void mark_test_roots(void) {
    gc_collect_root(roots, N_ROOTS);
}

// Objects with a finaliser: a type word (non-zero once "initialised"), then payload.
struct fin_obj_t {
    const void *type;
    void *ref[3];
};
const int fake_type = 0;
std::vector<void *> finalised;
void (*finaliser_action)(void *obj) = nullptr;

void record_finaliser(void *obj) {
    finalised.push_back(obj);
    if (finaliser_action != nullptr) {
        finaliser_action(obj);
    }
}

void *machine_stack_top(void) {
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    void *addr;
    size_t size;
    pthread_attr_getstack(&attr, &addr, &size);
    pthread_attr_destroy(&attr);
    return (uint8_t *)addr + size;
}

size_t count_finalised(void *obj) {
    return (size_t)std::count(finalised.begin(), finalised.end(), obj);
}

gc_info_t info(void) {
    gc_info_t i;
    gc_info(&i);
    return i;
}

fin_obj_t *new_fin_obj(void) {
    auto *o = (fin_obj_t *)gc_alloc(sizeof(fin_obj_t), GC_ALLOC_FLAG_HAS_FINALISER);
    if (o != nullptr) {
        o->type = &fake_type;
    }
    return o;
}

class Gc : public ::testing::Test {
protected:
    void SetUp() override {
        static bool outer_heap_ready = false;
        if (!outer_heap_ready) {
            port_heap_init();
            outer_heap_ready = true;
        }
        outer_used_before = port_heap_used();
        memset(roots, 0, sizeof(roots));
        finalised.clear();
        finaliser_action = nullptr;
        gc_stack_set_top(nullptr);
        gc_init(heap_buf, heap_buf + HEAP_SIZE);
        gc_collect_roots_hook = mark_test_roots;
        gc_finaliser_hook = record_finaliser;
    }
    void TearDown() override {
        gc_deinit();
        EXPECT_FALSE(gc_alloc_possible());
        EXPECT_EQ(port_heap_used(), outer_used_before) << "added areas not returned";
        gc_collect_roots_hook = nullptr;
        gc_finaliser_hook = nullptr;
        gc_stack_set_top(nullptr);
        gc_alloc_fail_countdown = 0;
    }
    // A collection from the explicit roots only (no machine stack).
    static void collect_roots_only(void) {
        gc_collect_start();
        mark_test_roots();
        gc_collect_end();
    }
    size_t outer_used_before = 0;
};

TEST_F(Gc, AreaLayoutFitsTablesBeforePoolForAnySize) {
    // Sizes around 66 * L + 1 with odd L are where the bit tables round up into the pool.
    alignas(16) static uint8_t buf[4096];
    for (size_t size = 80; size <= sizeof(buf); size += 1) {
        gc_init(buf, buf + size);
        const ov_state_mem_area_t &a = OV_STATE_MEM(area);
        size_t atb = a.gc_alloc_table_byte_len;
        size_t bits = (atb * 4 + 7) / 8;
        ASSERT_GE(atb, 1u);
        ASSERT_EQ(a.gc_finaliser_table_start, a.gc_alloc_table_start + atb + 1);
        ASSERT_EQ(a.gc_collect_table_start, a.gc_finaliser_table_start + bits);
        ASSERT_LE(a.gc_collect_table_start + bits, a.gc_pool_start) << "size " << size;
        ASSERT_EQ(a.gc_pool_end, buf + (size & ~(size_t)15));
        ASSERT_EQ((size_t)(a.gc_pool_end - a.gc_pool_start), atb * 64);
        // Using the whole formula length wherever it fits.
        size_t formula = ((size & ~(size_t)15) - 1) * 8 / 528;
        ASSERT_GE(atb + 1, formula) << "size " << size;
        ASSERT_EQ(info().total, atb * 64);
    }
    gc_init(heap_buf, heap_buf + HEAP_SIZE);
}

TEST_F(Gc, ComputeHeapSizeGivesAnAreaWithThatManyBlocks) {
    alignas(16) static uint8_t buf[80 * 1024];
    for (size_t blocks : {1u, 2u, 3u, 4u, 5u, 63u, 64u, 65u, 1000u, 4097u}) {
        size_t size = compute_heap_size(blocks);
        EXPECT_EQ(size % 16, 0u);
        for (size_t misalign : {0u, 4u, 8u, 12u}) {
            gc_init(heap_buf, heap_buf + HEAP_SIZE);
            gc_add(buf + misalign, buf + misalign + size);
            const ov_state_mem_area_t *added = OV_STATE_MEM(area).next;
            ASSERT_NE(added, nullptr);
            EXPECT_GE(added->gc_alloc_table_byte_len * 4, blocks) << blocks << " +" << misalign;
            EXPECT_GE((const uint8_t *)added, buf + misalign);
            EXPECT_GE(added->gc_alloc_table_start, (const uint8_t *)(added + 1));
            EXPECT_LE(added->gc_pool_end, buf + misalign + size);
            EXPECT_EQ(OV_STATE_MEM(area_pool_min), std::min(added->gc_pool_start, OV_STATE_MEM(area).gc_pool_start));
            EXPECT_GE(OV_STATE_MEM(area_pool_max), added->gc_pool_end);
        }
    }
    // The added area lives in a static buffer: drop the chain before the fixture ends the heap.
    gc_init(heap_buf, heap_buf + HEAP_SIZE);
}

TEST_F(Gc, RequestsTakeWholeZeroedBlocks) {
    EXPECT_EQ(gc_alloc(0, 0), nullptr);
    struct {
        size_t bytes, blocks;
    } cases[] = {{1, 1}, {16, 1}, {17, 2}, {32, 2}, {33, 3}};
    for (auto c : cases) {
        uint8_t *a = (uint8_t *)gc_alloc(c.bytes, 0);
        uint8_t *b = (uint8_t *)gc_alloc(1, 0);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ((uintptr_t)a % 16, 0u);
        EXPECT_EQ(b - a, (ptrdiff_t)(c.blocks * 16)) << c.bytes << " bytes";
        gc_free(a);
        gc_free(b);
    }
    // A reused block comes back zeroed.
    uint8_t *p = (uint8_t *)gc_alloc(48, 0);
    memset(p, 0xa5, 48);
    gc_free(p);
    uint8_t *q = (uint8_t *)gc_alloc(48, 0);
    EXPECT_EQ(q, p);
    EXPECT_TRUE(std::all_of(q, q + 48, [](uint8_t x) { return x == 0; }));
    // First fit: a block freed below is found even after a larger request went past it.
    void *x = gc_alloc(16, 0);
    gc_alloc(16, 0);
    gc_free(x);
    gc_alloc(48, 0);
    EXPECT_EQ(gc_alloc(16, 0), x);
}

TEST_F(Gc, InfoSummarisesAllocations) {
    gc_info_t empty = info();
    EXPECT_EQ(empty.used, 0u);
    EXPECT_EQ(empty.free, empty.total);
    EXPECT_EQ(empty.max_free * 16, empty.total);
    void *one = gc_alloc(16, 0);
    void *two = gc_alloc(20, 0);
    void *five = gc_alloc(80, 0);
    void *one_more = gc_alloc(1, 0);
    gc_free(two);
    gc_info_t i = info();
    EXPECT_EQ(i.used, (1 + 5 + 1) * 16u);
    EXPECT_EQ(i.free, i.total - i.used);
    EXPECT_EQ(i.num_1block, 2u);
    EXPECT_EQ(i.num_2block, 0u);
    EXPECT_EQ(i.max_block, 5u);
    EXPECT_EQ(i.max_free, i.total / 16 - 9);
    EXPECT_EQ(i.max_new_split, port_heap_get_largest_free_size());
    (void)one;
    (void)five;
    (void)one_more;
}

TEST_F(Gc, CollectionKeepsWhatRootsReachAndFreesTheRest) {
    // roots[0] -> a -> b; c only through an interior pointer; d only from a no-scan block.
    auto **a = (void **)gc_alloc(32, 0);
    auto **b = (void **)gc_alloc(16, 0);
    auto *c = (uint8_t *)gc_alloc(64, 0);
    auto *d = (uint8_t *)gc_alloc(16, 0);
    auto **data = (void **)gc_alloc(16, GC_ALLOC_FLAG_DO_NOT_COLLECT);
    a[3] = b;   // last word of a two-block allocation is scanned too
    b[0] = c + 16;
    data[0] = d;
    roots[0] = a;
    roots[1] = data;
    memset(b + 1, 0x5a, 12);
    collect_roots_only();
    EXPECT_EQ(info().used, (2 + 1 + 1) * 16u);
    // Survivors are untouched; the freed blocks are the next ones handed out.
    EXPECT_EQ(a[3], (void *)b);
    EXPECT_EQ(((uint8_t *)b)[15], 0x5a);
    uint8_t *c2 = (uint8_t *)gc_alloc(64, 0);
    EXPECT_EQ(c2, c);
    // With the references gone, the next collection frees the survivors too.
    roots[0] = roots[1] = nullptr;
    collect_roots_only();
    EXPECT_EQ(info().used, 0u);
}

// Builds objects reachable from nothing but the returned pointer, then scrubs this frame.
__attribute__((noinline)) fin_obj_t *make_chain(int length) {
    fin_obj_t *head = nullptr;
    for (int i = 0; i < length; ++i) {
        fin_obj_t *o = new_fin_obj();
        o->ref[0] = head;
        head = o;
    }
    return head;
}

__attribute__((noinline)) void use_stack_and_collect(fin_obj_t *volatile *slot) {
    volatile uint8_t scratch[256];
    memset((void *)scratch, 0, sizeof(scratch));
    gc_collect();
    (void)slot;
}

TEST_F(Gc, ObjectsReachableOnlyFromTheMachineStackSurvive) {
    gc_stack_set_top(machine_stack_top());
    fin_obj_t *volatile head = make_chain(20);
    // Fill the heap with garbage so that the collection has something to free.
    for (int i = 0; i < 50; ++i) {
        new_fin_obj();
    }
    use_stack_and_collect(&head);
    int n = 0;
    for (fin_obj_t *o = head; o != nullptr; o = (fin_obj_t *)o->ref[0]) {
        EXPECT_EQ(count_finalised(o), 0u);
        EXPECT_EQ(o->type, &fake_type);
        ++n;
    }
    EXPECT_EQ(n, 20);
    EXPECT_GE(info().used, 20 * sizeof(fin_obj_t));
    head = nullptr;
}

TEST_F(Gc, FinalisersRunOnceForUnreachableObjectsOnly) {
    fin_obj_t *kept = new_fin_obj();
    fin_obj_t *dropped = new_fin_obj();
    auto *half_made = (fin_obj_t *)gc_alloc(sizeof(fin_obj_t), GC_ALLOC_FLAG_HAS_FINALISER);
    auto *plain = (fin_obj_t *)gc_alloc(sizeof(fin_obj_t), 0);
    plain->type = &fake_type;
    roots[0] = kept;
    collect_roots_only();
    EXPECT_EQ(finalised, std::vector<void *>{dropped});  // not the half-made or plain object
    collect_roots_only();
    EXPECT_EQ(finalised.size(), 1u);
    // An explicit free drops the finaliser; the end of the heap runs the rest.
    finalised.clear();
    roots[1] = new_fin_obj();
    fin_obj_t *freed = new_fin_obj();
    gc_free(freed);
    gc_deinit();
    EXPECT_EQ(count_finalised(kept), 1u);
    EXPECT_EQ(count_finalised(roots[1]), 1u);
    EXPECT_EQ(count_finalised(freed), 0u);
    EXPECT_EQ(count_finalised(half_made), 0u);
    EXPECT_EQ(finalised.size(), 2u);
    gc_init(heap_buf, heap_buf + HEAP_SIZE);
}

// What a finaliser may do while the collection runs.
void *alloc_in_finaliser;
bool locked_in_finaliser;
void try_alloc_collect_and_free(void *obj) {
    alloc_in_finaliser = gc_alloc(16, 0);
    locked_in_finaliser = gc_is_locked();
    gc_collect();  // must return at once, not stop the firmware
    gc_free(((fin_obj_t *)obj)->ref[0]);
}

TEST_F(Gc, FinaliserRunsWithTheHeapLocked) {
    fin_obj_t *o = new_fin_obj();
    void *owned = gc_alloc(64, GC_ALLOC_FLAG_DO_NOT_COLLECT);
    o->ref[0] = owned;
    alloc_in_finaliser = &alloc_in_finaliser;
    finaliser_action = try_alloc_collect_and_free;
    gc_collect();
    EXPECT_EQ(finalised, std::vector<void *>{o});
    EXPECT_EQ(alloc_in_finaliser, nullptr);
    EXPECT_TRUE(locked_in_finaliser);
    EXPECT_FALSE(gc_is_locked());
    EXPECT_EQ(info().used, 0u);
    EXPECT_NE(gc_alloc(16, 0), nullptr);
}

// Mark-stack overflow: shapes that push far more than 64 unscanned heads.
enum class Shape { CHAIN_WITH_LEAVES, WIDE_TREE, DEEP_BINARY_TREE };

void *build(Shape shape, std::vector<void *> &all) {
    auto node = [&](size_t words, unsigned flags) {
        void *p = gc_alloc(words * sizeof(void *), flags);
        all.push_back(p);
        return (void **)p;
    };
    switch (shape) {
        case Shape::CHAIN_WITH_LEAVES: {
            // Each link holds a leaf and the next link, so every scan pushes two heads.
            void **head = nullptr;
            for (int i = 0; i < 300; ++i) {
                void **link = node(2, 0);
                link[0] = node(1, GC_ALLOC_FLAG_DO_NOT_COLLECT);
                link[1] = head;
                head = link;
            }
            return head;
        }
        case Shape::WIDE_TREE: {
            void **root = node(200, 0);
            for (int i = 0; i < 200; ++i) {
                void **child = node(1, 0);
                child[0] = node(1, 0);
                root[i] = child;
            }
            return root;
        }
        case Shape::DEEP_BINARY_TREE: {
            std::vector<void **> level{node(2, 0)};
            void *root = level[0];
            for (int depth = 0; depth < 7; ++depth) {
                std::vector<void **> next;
                for (void **n : level) {
                    n[0] = node(2, 0);
                    n[1] = node(2, 0);
                    next.push_back((void **)n[0]);
                    next.push_back((void **)n[1]);
                }
                level = next;
            }
            return root;
        }
    }
    return nullptr;
}

TEST_F(Gc, MarkStackOverflowStillMarksEverything) {
    for (Shape shape : {Shape::CHAIN_WITH_LEAVES, Shape::WIDE_TREE, Shape::DEEP_BINARY_TREE}) {
        std::vector<void *> all;
        roots[0] = build(shape, all);
        size_t used = info().used;
        gc_alloc(16, 0);  // garbage
        collect_roots_only();
        ASSERT_EQ(info().used, used) << "shape " << (int)shape;
        // Every node is still allocated: freeing each one is accepted (a free block would stop).
        for (void *p : all) {
            gc_free(p);
        }
        EXPECT_EQ(info().used, 0u);
        roots[0] = nullptr;
    }
}

// Fills the free blocks of the heap with live allocations; returns the number of roots used.
size_t fill_heap_with_roots(void) {
    size_t n = 0;
    for (size_t free = info().free; free > 0; free = info().free) {
        roots[n++] = gc_alloc(std::min<size_t>(free, 1024), 0);
    }
    return n;
}

// Growth: areas borrowed from the outer heap and handed back.
TEST_F(Gc, HeapGrowsIntoAddedAreasAndReturnsThemWhenEmpty) {
    size_t split_before = gc_get_max_new_split();
    size_t first_total = info().total;
    // Fill the first area with live objects, then ask for more.
    size_t n = fill_heap_with_roots();
    void *extra = gc_alloc(100, 0);
    ASSERT_NE(extra, nullptr);
    roots[n++] = extra;
    EXPECT_FALSE(OV_STATE_MEM(area).gc_pool_start <= extra && extra < OV_STATE_MEM(area).gc_pool_end);
    // The heap doubled: the added pool holds at least as many blocks as the first one.
    EXPECT_GE(info().total, 2 * first_total);
    EXPECT_TRUE(gc_ptr_on_heap(extra));
    EXPECT_GT(port_heap_used(), outer_used_before);
    // Dropping the objects of the added area lets the next collection return it.
    roots[n - 1] = nullptr;
    gc_collect();
    EXPECT_EQ(info().total, first_total);
    EXPECT_EQ(port_heap_used(), outer_used_before);
    EXPECT_EQ(gc_get_max_new_split(), split_before);
    EXPECT_FALSE(gc_ptr_on_heap(extra));
}

TEST_F(Gc, GrowthIsBoundedByTheOuterHeap) {
    // Leave the outer heap room for an area of about 40 blocks only.
    std::vector<void *> hogs;
    while (gc_get_max_new_split() > compute_heap_size(40)) {
        size_t take = gc_get_max_new_split() - compute_heap_size(40);
        void *h = port_malloc(std::max<size_t>(take, 64), false);
        ASSERT_NE(h, nullptr);
        hogs.push_back(h);
    }
    size_t avail = gc_get_max_new_split();
    fill_heap_with_roots();
    // Too big for what the outer heap has left: no area is borrowed.
    EXPECT_EQ(gc_alloc(64 * 16, 0), nullptr);
    EXPECT_EQ(gc_get_max_new_split(), avail);
    // Fits: an area capped at what is left, smaller than a doubling.
    void *p = gc_alloc(20 * 16, 0);
    ASSERT_NE(p, nullptr);
    EXPECT_LT(info().total, 2 * HEAP_SIZE);
    memset(roots, 0, sizeof(roots));
    gc_collect();
    for (void *h : hogs) {
        port_free(h);
    }
}

TEST_F(Gc, WithAutoCollectionOffAFullHeapGrowsAtOnce) {
    OV_STATE_MEM(gc_auto_collect_enabled) = 0;
    size_t n = 0;
    while (info().free > 0) {
        fin_obj_t *o = new_fin_obj();
        if (n < 3) {
            roots[n++] = o;  // the rest is garbage
        }
    }
    fin_obj_t *o = new_fin_obj();
    ASSERT_NE(o, nullptr);
    EXPECT_TRUE(finalised.empty()) << "a collection ran";
    EXPECT_GT(port_heap_used(), outer_used_before);
    OV_STATE_MEM(gc_auto_collect_enabled) = 1;
    gc_collect();
    EXPECT_GT(finalised.size(), 100u);
    EXPECT_EQ(port_heap_used(), outer_used_before);
}

TEST_F(Gc, ResizePaths) {
    // Shrink in place: same pointer, the surplus blocks become free.
    auto *a = (uint8_t *)gc_alloc(64, 0);
    memset(a, 0x11, 64);
    EXPECT_EQ(gc_realloc(a, 20, false), a);
    EXPECT_EQ(a[19], 0x11);
    EXPECT_EQ(info().used, 32u);
    auto *after = (uint8_t *)gc_alloc(32, 0);
    EXPECT_EQ(after, a + 32);
    // Same block count: unchanged.
    EXPECT_EQ(gc_realloc(a, 32, false), a);
    // Grow in place into freed room: the added bytes are zero, the old ones kept.
    gc_free(after);
    memset(a + 20, 0x22, 12);  // garbage in the old allocation's slack
    after = (uint8_t *)gc_alloc(64, 0);
    memset(after, 0x33, 64);
    gc_free(after);
    EXPECT_EQ(gc_realloc(a, 80, false), a);
    EXPECT_EQ(a[0], 0x11);
    EXPECT_TRUE(std::all_of(a + 32, a + 80, [](uint8_t x) { return x == 0; }));
    // Blocked: no move allowed gives null and leaves it intact; a move copies and keeps flags.
    auto *wall = (uint8_t *)gc_alloc(16, 0);
    EXPECT_EQ(wall, a + 80);
    EXPECT_EQ(gc_realloc(a, 200, false), nullptr);
    EXPECT_EQ(a[0], 0x11);
    fin_obj_t *f = new_fin_obj();
    void *blocker = gc_alloc(16, 0);
    auto *moved = (fin_obj_t *)gc_realloc(f, 64, true);
    ASSERT_NE(moved, nullptr);
    EXPECT_NE(moved, f);
    EXPECT_EQ(moved->type, &fake_type);
    EXPECT_EQ(((uint8_t *)moved)[63], 0);
    roots[0] = a;
    roots[1] = wall;
    roots[2] = blocker;
    collect_roots_only();
    EXPECT_EQ(finalised, std::vector<void *>{moved});  // the finaliser moved with it
    // A moved no-scan block stays unscanned.
    auto **data = (void **)gc_alloc(16, GC_ALLOC_FLAG_DO_NOT_COLLECT);
    roots[3] = nullptr;
    void *blocker2 = gc_alloc(16, 0);
    roots[4] = blocker2;
    data = (void **)gc_realloc(data, 48, true);
    roots[3] = data;
    data[0] = gc_alloc(16, 0);
    collect_roots_only();
    EXPECT_EQ(gc_alloc(16, 0), data[0]);
    // Null allocates, zero frees.
    void *fresh = gc_realloc(nullptr, 16, false);
    EXPECT_NE(fresh, nullptr);
    size_t used = info().used;
    EXPECT_EQ(gc_realloc(fresh, 0, true), nullptr);
    EXPECT_EQ(info().used, used - 16);
}

TEST_F(Gc, LockMakesAllocationFailAndFreeANoOp) {
    void *p = gc_alloc(32, 0);
    gc_lock();
    gc_lock();
    EXPECT_TRUE(gc_is_locked());
    EXPECT_EQ(gc_alloc(16, 0), nullptr);
    EXPECT_EQ(gc_realloc(p, 64, true), nullptr);
    gc_free(p);
    gc_unlock();
    EXPECT_EQ(gc_alloc(16, 0), nullptr);
    gc_unlock();
    EXPECT_FALSE(gc_is_locked());
    EXPECT_EQ(info().used, 32u);
    EXPECT_NE(gc_alloc(16, 0), nullptr);
    gc_free(p);  // still a live head
}

TEST_F(Gc, AllocationFrontEnd) {
    // The raising forms raise exactly when the _maybe forms give null, never for zero bytes.
    EXPECT_EQ(m_malloc(0), nullptr);
    EXPECT_EQ(m_realloc(nullptr, 0), nullptr);
    gc_lock();
    EXPECT_EQ(m_malloc_maybe(16), nullptr);
    nlr_buf_t nlr;
    volatile int raised = 0;
    if (nlr_push(&nlr) == 0) {
        m_malloc(16);
        nlr_pop();
    } else {
        raised = 1;
        EXPECT_NE(nlr.ret_val, nullptr);
    }
    gc_unlock();
    EXPECT_EQ(raised, 1);
    // Data-only blocks are not scanned: what they point at is collected.
    auto **data = (void **)m_malloc_without_collect(16);
    auto **scanned = (void **)m_malloc0(16);
    data[0] = m_malloc_maybe_without_collect(16);
    scanned[0] = m_malloc(16);
    roots[0] = data;
    roots[1] = scanned;
    void *lost = data[0];
    collect_roots_only();
    EXPECT_EQ(info().used, 3 * 16u);
    EXPECT_EQ(m_malloc_maybe(16), lost);
    auto *fin = (fin_obj_t *)m_malloc_with_finaliser(16);
    fin->type = &fake_type;
    fin = (fin_obj_t *)m_realloc(fin, 200);
    m_free(scanned);
    roots[1] = nullptr;
    collect_roots_only();
    EXPECT_EQ(finalised, std::vector<void *>{fin});
}

TEST_F(Gc, FaultInjectionFailsTheNthRequest) {
    gc_alloc_fail_countdown = 3;
    EXPECT_NE(gc_alloc(16, 0), nullptr);
    EXPECT_NE(gc_alloc(16, 0), nullptr);
    EXPECT_EQ(gc_alloc(16, 0), nullptr);
    EXPECT_NE(gc_alloc(16, 0), nullptr);
}

TEST_F(Gc, FreeingWhatIsNotAnAllocationHeadStopsTheFirmware) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto *p = (uint8_t *)gc_alloc(48, 0);
    EXPECT_DEATH(gc_free(p + 16), "");
    EXPECT_DEATH(gc_free(p + 4), "");
    gc_free(p);
    EXPECT_DEATH(gc_free(p), "");
}

// Random allocations, frees, resizes and drops checked against a model of what must hold.
TEST_F(Gc, RandomChurnMatchesModel) {
    struct entry_t {
        size_t bytes;
        uint8_t fill;
    };
    std::map<void *, entry_t> live;
    std::mt19937 rng(12345);
    auto blocks_of = [](size_t bytes) { return (bytes + 15) / 16; };
    auto check = [&](void *p) {
        const entry_t &e = live.at(p);
        auto *b = (uint8_t *)p;
        for (size_t i = 0; i < e.bytes; ++i) {
            if (b[i] != e.fill) {
                return false;
            }
        }
        return true;
    };
    auto sync_roots = [&]() {
        memset(roots, 0, sizeof(roots));
        size_t i = 0;
        for (auto &kv : live) {
            roots[i++] = kv.first;
        }
    };
    for (int step = 0; step < 6000; ++step) {
        unsigned op = rng() % 10;
        if (op < 4 && live.size() < N_ROOTS - 1) {
            size_t bytes = 1 + rng() % (rng() % 8 == 0 ? 2000 : 100);
            unsigned flags = rng() % 2 ? GC_ALLOC_FLAG_DO_NOT_COLLECT : 0;
            auto *p = (uint8_t *)gc_alloc(bytes, flags);
            ASSERT_NE(p, nullptr);
            ASSERT_EQ(live.count(p), 0u);
            ASSERT_TRUE(std::all_of(p, p + bytes, [](uint8_t x) { return x == 0; }));
            uint8_t fill = (uint8_t)(1 + rng() % 255);
            memset(p, fill, bytes);
            live[p] = {bytes, fill};
            sync_roots();
        } else if (op < 6 && !live.empty()) {
            auto it = std::next(live.begin(), (long)(rng() % live.size()));
            ASSERT_TRUE(check(it->first));
            gc_free(it->first);
            live.erase(it);
            sync_roots();
        } else if (op < 8 && !live.empty()) {
            auto it = std::next(live.begin(), (long)(rng() % live.size()));
            void *old = it->first;
            entry_t e = it->second;
            size_t bytes = 1 + rng() % 600;
            bool allow_move = rng() % 4 != 0;
            auto *p = (uint8_t *)gc_realloc(old, bytes, allow_move);
            if (p == nullptr) {
                ASSERT_FALSE(allow_move);
                ASSERT_GT(blocks_of(bytes), blocks_of(e.bytes));
                ASSERT_TRUE(check(old));
                continue;
            }
            size_t kept = std::min(bytes, e.bytes);
            ASSERT_TRUE(std::all_of(p, p + kept, [&](uint8_t x) { return x == e.fill; }));
            if (bytes > e.bytes) {
                // Beyond the old blocks the new part is zero; within them the slack is kept.
                size_t old_end = blocks_of(e.bytes) * 16;
                ASSERT_TRUE(std::all_of(p + std::min(old_end, bytes), p + bytes, [](uint8_t x) { return x == 0; }));
            }
            live.erase(old);
            memset(p, e.fill, bytes);
            live[p] = {bytes, e.fill};
            sync_roots();
        } else if (op == 8 && !live.empty()) {
            // Drop a reference without freeing: only a collection reclaims it.
            auto it = std::next(live.begin(), (long)(rng() % live.size()));
            live.erase(it);
            sync_roots();
        } else {
            collect_roots_only();
            size_t model_used = 0;
            for (auto &kv : live) {
                model_used += blocks_of(kv.second.bytes) * 16;
                ASSERT_TRUE(check(kv.first));
            }
            ASSERT_EQ(info().used, model_used) << "step " << step;
        }
    }
    for (auto &kv : live) {
        ASSERT_TRUE(check(kv.first));
    }
}

}  // namespace
