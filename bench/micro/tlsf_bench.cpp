// Outer-heap allocator throughput: the TLSF pool against glibc malloc on the same pattern of
// mixed-size allocations and frees (a sliding window of live blocks).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <random>
#include <vector>

#include "lib/tlsf/tlsf.h"

namespace {

// Sizes and slot numbers are drawn once, before main, and churn replays them in the same order for
// either allocator, which it receives as a pair of callables. About one request in eight is 256 to
// 4351 bytes, the others 8 to 127.
struct Pattern {
    std::vector<size_t> sizes;
    std::vector<unsigned> victims;
    Pattern() {
        std::mt19937 rng(42);
        for (int i = 0; i < 4096; i++) {
            sizes.push_back(rng() % 8 == 0 ? 256 + rng() % 4096 : 8 + rng() % 120);
            victims.push_back(rng() % 64);
        }
    }
};
const Pattern pattern;

template <typename Alloc, typename Free>
void churn(benchmark::State &state, Alloc alloc, Free release) {
    void *window[64] = {};
    size_t i = 0;
    for (auto _ : state) {
        unsigned v = pattern.victims[i % 4096];
        // Slots start out null, so release must accept null. Freeing before allocating keeps at
        // most 64 blocks live.
        release(window[v]);
        window[v] = alloc(pattern.sizes[i % 4096]);
        benchmark::DoNotOptimize(window[v]);
        i++;
    }
    for (void *p : window) release(p);
    state.SetItemsProcessed(int64_t(state.iterations()));
}

void BM_TlsfChurn(benchmark::State &state) {
    // Even 64 blocks of 4351 bytes come to about 272 KiB, below the region's 464 KiB. The pool is
    // created afresh on each call.
    alignas(8) static unsigned char region[464 * 1024];
    tlsf_t t = tlsf_create_with_pool(region, sizeof(region), 0x82000);
    churn(state, [&](size_t n) { return tlsf_malloc(t, n); }, [&](void *p) { tlsf_free(t, p); });
}

void BM_GlibcChurn(benchmark::State &state) {
    churn(state, [](size_t n) { return malloc(n); }, [](void *p) { free(p); });
}

}  // namespace

BENCHMARK(BM_TlsfChurn);
BENCHMARK(BM_GlibcChurn);
BENCHMARK_MAIN();
