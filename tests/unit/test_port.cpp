// The port's outer heap over the board's RAM, the saved word, and the safe-mode request it
// carries across a warm reset.
#include <gtest/gtest.h>

#include <vector>

#include "os/drivers.h"
#include "ports/zephyr/sim/sim.h"
#include "supervisor/port.h"
#include "supervisor/safe_mode.h"

TEST(PortHeap, CoversTheBoardsFreeRamAndAccountsBlocks) {
    port_heap_init();
    EXPECT_EQ(size_t(os_ram_end() - os_ram_static_end()), 464u * 1024);
    EXPECT_EQ(port_heap_used(), 0u);
    size_t largest = port_heap_get_largest_free_size();
    EXPECT_GT(largest, 400u * 1024);
    void *big = port_malloc(largest, false);
    ASSERT_NE(big, nullptr);
    EXPECT_TRUE(port_heap_contains(big));
    EXPECT_GE(port_heap_used(), largest);
    port_free(big);
    EXPECT_EQ(port_heap_used(), 0u);

    std::vector<void *> blocks;
    for (int i = 0; i < 100; i++) blocks.push_back(port_malloc(100 + i, false));
    size_t used = port_heap_used();
    void *grown = port_realloc(blocks[50], 5000, false);
    ASSERT_NE(grown, nullptr);
    blocks[50] = grown;
    EXPECT_GT(port_heap_used(), used);
    for (void *b : blocks) port_free(b);
    EXPECT_EQ(port_heap_used(), 0u);
    EXPECT_EQ(port_heap_get_largest_free_size(), largest);  // merged back into one block
    port_free(nullptr);
}

TEST(PortHeap, FullPoolFallsBackToTheSystemHeap) {
    port_heap_init();
    std::vector<void *> in_pool;
    void *outside = nullptr;
    for (int i = 0; i < 200 && !outside; i++) {
        void *p = port_malloc(4096, false);
        ASSERT_NE(p, nullptr);
        if (port_heap_contains(p)) {
            in_pool.push_back(p);
        } else {
            outside = p;  // the pool is full: the system heap served it
        }
    }
    ASSERT_NE(outside, nullptr);
    EXPECT_GT(in_pool.size(), 100u);
    size_t used = port_heap_used();
    port_free(outside);  // goes back to the allocator that supplied it
    EXPECT_EQ(port_heap_used(), used);
    for (void *p : in_pool) port_free(p);
    EXPECT_EQ(port_heap_used(), 0u);
}

TEST(SafeModeRequest, StoredInTheSavedWordAndClearedOnUse) {
    port_init();  // the tick clock and the idle wait
    port_set_saved_word(0);
    safe_mode_on_next_reset(SAFE_MODE_NO_HEAP);
    EXPECT_EQ(port_get_saved_word(), 0xAD0009AFu);
    EXPECT_EQ(wait_for_safe_mode_reset(), SAFE_MODE_NO_HEAP);
    EXPECT_EQ(port_get_saved_word(), 0xAD0000AFu);  // the request is consumed

    // No request: the reset window runs (sped up here) and the word is restored afterwards.
    double scale = sim_opts().time_scale;
    sim_opts().time_scale = 100;
    sim_opts().reset_cause = RESET_POR;
    port_set_saved_word(0x12345678);
    EXPECT_EQ(wait_for_safe_mode_reset(), SAFE_MODE_NONE);
    EXPECT_EQ(port_get_saved_word(), 0x12345678u);
    // A watchdog reset skips the window and leaves the word alone.
    sim_opts().reset_cause = RESET_WATCHDOG;
    EXPECT_EQ(wait_for_safe_mode_reset(), SAFE_MODE_NONE);
    EXPECT_EQ(port_get_saved_word(), 0x12345678u);
    sim_opts().time_scale = scale;
}
