// The TLSF allocator against a model: no overlap, alignment, realloc keeps contents,
// exhaustion returns null, and freeing everything merges each pool back into one block.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>
#include <vector>

#include "lib/tlsf/tlsf.h"

namespace {

// A 64 KiB arena that holds the allocator's control structure and its first pool. mem must be
// declared before t, because members are initialised in order and t is built inside mem. 0x82000
// is the upper limit for the size of a pool, which the second-pool test relies on.
struct Pool {
    alignas(8) unsigned char mem[64 * 1024];
    tlsf_t t = tlsf_create_with_pool(mem, sizeof(mem), 0x82000);
};

struct WalkStats {
    int blocks = 0, used = 0;
    size_t largest_free = 0;
};

// Called once per block of the pool. used adds as 0 or 1, and only free blocks compete for
// largest_free, which stays 0 in a full pool.
void walk(void *, size_t size, bool used, void *user) {
    auto *s = static_cast<WalkStats *>(user);
    s->blocks++;
    s->used += used;
    if (!used && size > s->largest_free) {
        s->largest_free = size;
    }
}

WalkStats stats(tlsf_pool_t pool) {
    WalkStats s;
    tlsf_walk_pool(pool, walk, &s);
    return s;
}

}  // namespace

TEST(Tlsf, RandomChurnMatchesModel) {
    Pool p;
    ASSERT_NE(p.t, nullptr);
    // A fixed seed repeats the same sequence of operations, so a failing step can be reproduced.
    std::mt19937 rng(1234);
    struct Live { size_t size; unsigned char fill; };
    // Ordered by address, which makes the neighbours of a new block easy to find. Each live block
    // is filled with one byte value, so a stray write from another block shows up.
    std::map<unsigned char *, Live> live;
    auto check_contents = [](unsigned char *ptr, const Live &l) {
        for (size_t i = 0; i < l.size; i++) {
            if (ptr[i] != l.fill) return false;
        }
        return true;
    };
    for (int step = 0; step < 20000; step++) {
        // 0 allocates, 1 frees and 2 reallocates; with nothing live, every step allocates.
        int op = rng() % 3;
        if (op == 0 || live.empty()) {
            // About one request in four is 1 to 4000 bytes and the others 1 to 64, so small blocks
            // break up the space between large ones.
            size_t n = (rng() % 4 == 0) ? rng() % 4000 + 1 : rng() % 64 + 1;
            auto *ptr = static_cast<unsigned char *>(tlsf_malloc(p.t, n));
            if (!ptr) continue;  // exhaustion is allowed, silently
            ASSERT_EQ(reinterpret_cast<uintptr_t>(ptr) % 8, 0u);
            // The block may be larger than the request through rounding, but never smaller.
            ASSERT_GE(tlsf_block_size(ptr), n);
            ASSERT_GE(ptr, p.mem);
            ASSERT_LE(ptr + n, p.mem + sizeof(p.mem));
            // No overlap with the neighbours in address order.
            auto after = live.lower_bound(ptr);
            // lower_bound finds the first live block at or above ptr, so an address handed out
            // twice fails here as well.
            if (after != live.end()) {
                ASSERT_LE(ptr + n, after->first);
            }
            if (after != live.begin()) {
                // std::prev is valid only because after is not the first entry.
                auto before = std::prev(after);
                ASSERT_LE(before->first + before->second.size, ptr);
            }
            unsigned char fill = static_cast<unsigned char>(rng());
            memset(ptr, fill, n);
            live[ptr] = {n, fill};
        } else {
            auto it = live.begin();
            std::advance(it, rng() % live.size());
            // Checked before the block is released or moved, since its contents are no longer
            // guaranteed afterwards.
            ASSERT_TRUE(check_contents(it->first, it->second));
            if (op == 1) {
                tlsf_free(p.t, it->first);
                live.erase(it);
            } else {
                size_t n = rng() % 3000 + 1;
                auto *q = static_cast<unsigned char *>(tlsf_realloc(p.t, it->first, n));
                if (!q) continue;  // the old block stays valid
                // Copied before the erase, which invalidates the iterator.
                Live l = it->second;
                live.erase(it);
                // Only the smaller of the two sizes must survive: both 100 to 40 and 40 to 100
                // keep 40 bytes.
                size_t kept = std::min(l.size, n);
                for (size_t i = 0; i < kept; i++) ASSERT_EQ(q[i], l.fill);
                // Fills the new tail too, so the whole block matches its model entry again.
                memset(q, l.fill, n);
                live[q] = {n, l.fill};
            }
        }
        // The structural checks walk the allocator's data, so they run once in 500 steps rather
        // than after each one.
        if (step % 500 == 0) {
            ASSERT_EQ(tlsf_check(p.t), 0) << "step " << step;
            ASSERT_EQ(tlsf_check_pool(tlsf_get_pool(p.t)), 0);
        }
    }
    for (auto &[ptr, l] : live) {
        ASSERT_TRUE(check_contents(ptr, l));
        tlsf_free(p.t, ptr);
    }
    WalkStats s = stats(tlsf_get_pool(p.t));
    // One block means that each free merged with its free neighbours, whatever the order.
    EXPECT_EQ(s.blocks, 1);
    EXPECT_EQ(s.used, 0);
    // The full arena less the control structure and the pool's own overhead: no byte was lost
    // during the run.
    EXPECT_EQ(s.largest_free, sizeof(p.mem) - tlsf_size() - tlsf_pool_overhead());
    EXPECT_EQ(tlsf_check(p.t), 0);
}

TEST(Tlsf, ExhaustionReturnsNullAndRecovers) {
    Pool p;
    std::vector<void *> blocks;
    while (void *b = tlsf_malloc(p.t, 1000)) blocks.push_back(b);
    // An arena of 65536 bytes has room for at most 65 blocks of 1000, less the bookkeeping.
    EXPECT_GT(blocks.size(), 50u);
    EXPECT_EQ(tlsf_malloc(p.t, 1000), nullptr);
    EXPECT_EQ(tlsf_malloc(p.t, 1u << 20), nullptr);
    // A failed realloc must leave blocks[0] allocated, because the loop below still frees it.
    EXPECT_EQ(tlsf_realloc(p.t, blocks[0], 1u << 20), nullptr);
    EXPECT_EQ(tlsf_malloc(p.t, 0), nullptr);
    // Freeing every other block leaves holes that cannot merge; freeing the rest merges all.
    for (size_t i = 0; i < blocks.size(); i += 2) tlsf_free(p.t, blocks[i]);
    // A hole is one block of about 1000 bytes, at most joined to the small rest at the end of the
    // pool, so 3000 does not fit although far more is free in total.
    EXPECT_EQ(tlsf_malloc(p.t, 3000), nullptr);
    for (size_t i = 1; i < blocks.size(); i += 2) tlsf_free(p.t, blocks[i]);
    EXPECT_EQ(stats(tlsf_get_pool(p.t)).blocks, 1);
    // Only a fully merged pool can serve this size.
    EXPECT_NE(tlsf_malloc(p.t, 60000), nullptr);
}

TEST(Tlsf, FitSizeIsTheLargestServableRequest) {
    // With one free block, tlsf_fit_size of its size is served and the next larger request
    // (past the class bound) is not.
    for (size_t bytes : {size_t(4096), size_t(10000), size_t(40000), size_t(65536)}) {
        // The 64 spare bytes cover the shift of up to 7 made when the start is rounded up to a
        // multiple of 8; an address ending in 3 moves up by 5.
        std::vector<unsigned char> mem(bytes + tlsf_size() + 64);
        void *base = reinterpret_cast<void *>((reinterpret_cast<uintptr_t>(mem.data()) + 7) & ~uintptr_t(7));
        tlsf_t t = tlsf_create_with_pool(base, bytes + tlsf_size(), 0x82000);
        ASSERT_NE(t, nullptr);
        size_t largest = stats(tlsf_get_pool(t)).largest_free;
        size_t fit = tlsf_fit_size(largest);
        // Rounding down to a size class must not cost half of the block or more.
        ASSERT_GT(fit, largest / 2);
        void *a = tlsf_malloc(t, fit);
        EXPECT_NE(a, nullptr) << bytes;
        tlsf_free(t, a);
        // The block is whole again after the free, so one byte more than its size cannot be
        // served.
        EXPECT_EQ(tlsf_malloc(t, largest + 1), nullptr) << bytes;
    }
}

TEST(Tlsf, ReallocGrowsInPlaceIntoFreeNeighbour) {
    Pool p;
    void *a = tlsf_malloc(p.t, 100);
    void *b = tlsf_malloc(p.t, 100);
    void *c = tlsf_malloc(p.t, 100);
    // In a fresh pool the three blocks lie side by side. c keeps the hole left by b apart from the
    // remaining free space, so a can grow in place only by taking over b.
    tlsf_free(p.t, b);
    memset(a, 0x5a, 100);
    void *a2 = tlsf_realloc(p.t, a, 200);
    EXPECT_EQ(a2, a);
    for (int i = 0; i < 100; i++) ASSERT_EQ(static_cast<unsigned char *>(a2)[i], 0x5a);
    void *a3 = tlsf_realloc(p.t, a2, 16);  // shrink in place
    EXPECT_EQ(a3, a);
    tlsf_free(p.t, a3);
    tlsf_free(p.t, c);
    EXPECT_EQ(tlsf_check(p.t), 0);
    // Merging works on both sides: a joins the hole behind it, and c then closes the last gap.
    EXPECT_EQ(stats(tlsf_get_pool(p.t)).blocks, 1);
}

TEST(Tlsf, SecondPoolServesAndMerges) {
    Pool p;
    alignas(8) static unsigned char extra[8192];
    tlsf_pool_t pool2 = tlsf_add_pool(p.t, extra, sizeof(extra));
    ASSERT_NE(pool2, nullptr);
    void *big = tlsf_malloc(p.t, 60000);  // only the first pool can hold it
    ASSERT_NE(big, nullptr);
    // After 60000 of 65536 bytes at most 5536 are left in the first pool, less than 6000.
    void *small = tlsf_malloc(p.t, 6000);  // now only the second pool can
    ASSERT_NE(small, nullptr);
    EXPECT_GE(static_cast<unsigned char *>(small), extra);
    EXPECT_LT(static_cast<unsigned char *>(small), extra + sizeof(extra));
    // A free names no pool; each block merges within the pool it lies in, so the second one ends
    // as a single block.
    tlsf_free(p.t, big);
    tlsf_free(p.t, small);
    EXPECT_EQ(stats(pool2).blocks, 1);
    EXPECT_EQ(tlsf_check(p.t), 0);
    // A pool larger than the maximum is refused.
    alignas(8) static unsigned char huge[0x90000];
    // 0x90000 is above the limit of 0x82000 given when the allocator was created.
    EXPECT_EQ(tlsf_add_pool(p.t, huge, sizeof(huge)), nullptr);
}
