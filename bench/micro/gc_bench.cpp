// The collected heap: time of a full collection over a ~200 KiB live heap, and allocation
// throughput, each beside a baseline measured in the same run (a plain traversal of the same
// object graph; the C library's malloc/free for the same allocation pattern).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "py/gc.h"

// Until the port's outer heap is linked into every executable, borrow the tests' weak
// stand-ins; a real definition overrides them.

namespace {

constexpr size_t HEAP_BYTES = 320 * 1024;
alignas(16) uint8_t heap[HEAP_BYTES];

constexpr size_t N_ROOTS = 64;
void *roots[N_ROOTS];
void mark_roots(void) {
    gc_collect_root(roots, N_ROOTS);
}

void start_heap(void) {
    gc_init(heap, heap + HEAP_BYTES);
    memset(roots, 0, sizeof(roots));
    gc_collect_roots_hook = mark_roots;
}

// One allocation of the live graph: where it is, how many words, whether they hold pointers.
struct alloc_t {
    void **ptr;
    size_t words;
    bool scanned;
};

// A live graph like an interpreter's: small scanned records (lists of references) pointing at
// each other and at data-only buffers, all listed in a spine array. Returns the live bytes.
size_t build_live_graph(size_t target_bytes, std::vector<alloc_t> *allocs) {
    std::mt19937 rng(7);
    std::vector<void **> records;
    size_t live = 0;
    while (live < target_bytes) {
        unsigned kind = rng() % 4;
        size_t words = kind == 0 ? 8 : 4;
        auto **rec = (void **)gc_alloc(words * sizeof(void *), 0);
        live += words * sizeof(void *);
        allocs->push_back({rec, words, true});
        if (!records.empty()) {
            records[rng() % records.size()][rng() % 2] = rec;
            for (size_t w = 2; w < words - 1; ++w) {
                rec[w] = records[rng() % records.size()];
            }
        }
        if (kind == 1) {
            size_t n = 16 + rng() % 96;
            rec[words - 1] = gc_alloc(n, GC_ALLOC_FLAG_DO_NOT_COLLECT);
            live += (n + 15) & ~(size_t)15;
            allocs->push_back({(void **)rec[words - 1], (n + 15) / 16 * 4, false});
        }
        records.push_back(rec);
    }
    auto **spine = (void **)gc_alloc(records.size() * sizeof(void *), 0);
    memcpy(spine, records.data(), records.size() * sizeof(void *));
    roots[0] = spine;
    live += records.size() * sizeof(void *);
    allocs->push_back({spine, (records.size() + 3) / 4 * 4, true});
    return live;
}

void BM_CollectLiveHeap(benchmark::State &state) {
    start_heap();
    std::vector<alloc_t> allocs;
    size_t live = build_live_graph(200 * 1024, &allocs);
    gc_info_t before;
    gc_info(&before);
    for (auto _ : state) {
        gc_collect();
    }
    gc_info_t after;
    gc_info(&after);
    if (after.used != before.used) {
        state.SkipWithError("the collection freed live objects");
    }
    state.counters["live_KiB"] = (double)live / 1024;
    state.SetBytesProcessed((int64_t)(state.iterations() * live));
    gc_deinit();
}
BENCHMARK(BM_CollectLiveHeap)->Unit(benchmark::kMicrosecond);

// Baseline: the same depth-first walk done with a side table of allocation sizes and a visited
// flag per block, testing the same words against the heap's range: what any marking of this
// graph must at least do.
void BM_TraverseSameGraphBaseline(benchmark::State &state) {
    start_heap();
    std::vector<alloc_t> allocs;
    size_t live = build_live_graph(200 * 1024, &allocs);
    const uint8_t *lo = OV_STATE_MEM(area).gc_pool_start;
    const uint8_t *hi = OV_STATE_MEM(area).gc_pool_end;
    size_t n_blocks = (size_t)(hi - lo) / 16;
    std::vector<const alloc_t *> by_block(n_blocks);
    for (const alloc_t &a : allocs) {
        by_block[(size_t)((uint8_t *)a.ptr - lo) / 16] = &a;
    }
    std::vector<uint8_t> visited(n_blocks);
    std::vector<const alloc_t *> stack;
    size_t reached = 0;
    for (auto _ : state) {
        std::fill(visited.begin(), visited.end(), 0);
        stack.assign(1, by_block[(size_t)((uint8_t *)roots[0] - lo) / 16]);
        reached = 0;
        while (!stack.empty()) {
            const alloc_t *a = stack.back();
            stack.pop_back();
            ++reached;
            if (!a->scanned) {
                continue;
            }
            for (size_t w = 0; w < a->words; ++w) {
                auto *p = (const uint8_t *)a->ptr[w];
                if (p >= lo && p < hi && ((uintptr_t)p & 15) == 0) {
                    size_t b = (size_t)(p - lo) / 16;
                    if (!visited[b] && by_block[b] != nullptr) {
                        visited[b] = 1;
                        stack.push_back(by_block[b]);
                    }
                }
            }
        }
        benchmark::DoNotOptimize(reached);
    }
    if (reached != allocs.size()) {
        state.SkipWithError("the walk missed allocations");
    }
    state.SetBytesProcessed((int64_t)(state.iterations() * live));
    gc_deinit();
}
BENCHMARK(BM_TraverseSameGraphBaseline)->Unit(benchmark::kMicrosecond);

// Allocation pattern: a window of 256 live objects of 16-96 bytes, the oldest released as each
// new one arrives. The sizes come from a fixed table so both allocators see the same requests.
constexpr size_t WINDOW = 256;
constexpr size_t N_SIZES = 1024;
size_t sizes[N_SIZES];
void fill_sizes(void) {
    std::mt19937 rng(11);
    for (size_t &s : sizes) {
        s = 16 + rng() % 81;
    }
}

void BM_GcAllocFreeWindow(benchmark::State &state) {
    fill_sizes();
    start_heap();
    void *window[WINDOW] = {};
    size_t i = 0;
    for (auto _ : state) {
        size_t slot = i % WINDOW;
        gc_free(window[slot]);
        window[slot] = gc_alloc(sizes[i % N_SIZES], 0);
        benchmark::DoNotOptimize(window[slot]);
        ++i;
    }
    state.SetItemsProcessed((int64_t)state.iterations());
    gc_deinit();
}
BENCHMARK(BM_GcAllocFreeWindow);

void BM_MallocFreeWindow(benchmark::State &state) {
    fill_sizes();
    void *window[WINDOW] = {};
    size_t i = 0;
    for (auto _ : state) {
        size_t slot = i % WINDOW;
        free(window[slot]);
        // calloc: the collected heap zeroes every block too.
        window[slot] = calloc(1, sizes[i % N_SIZES]);
        benchmark::DoNotOptimize(window[slot]);
        ++i;
    }
    for (void *p : window) {
        free(p);
    }
    state.SetItemsProcessed((int64_t)state.iterations());
}
BENCHMARK(BM_MallocFreeWindow);

// The collector's own pattern: nothing is freed explicitly; the window's oldest object simply
// becomes unreachable and collections (run by a full heap) reclaim it.
void BM_GcAllocDropWindow(benchmark::State &state) {
    fill_sizes();
    start_heap();
    static void *window[WINDOW];
    memset(window, 0, sizeof(window));
    roots[0] = nullptr;
    gc_collect_roots_hook = [] { gc_collect_root(window, WINDOW); };
    size_t i = 0;
    for (auto _ : state) {
        window[i % WINDOW] = gc_alloc(sizes[i % N_SIZES], 0);
        ++i;
    }
    state.SetItemsProcessed((int64_t)state.iterations());
    gc_deinit();
}
BENCHMARK(BM_GcAllocDropWindow);

}  // namespace

BENCHMARK_MAIN();
