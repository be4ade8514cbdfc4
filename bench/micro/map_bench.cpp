// Map insert and lookup throughput against std::unordered_map with the same keys in the same
// run. Keys are small ints (hashed through the generic path) and interned strings (the stored
// 8-bit hash and identity comparison, as module and class name spaces use them).
#include <benchmark/benchmark.h>
#include <cstdio>
#include <random>
#include <unordered_map>
#include <vector>
#include "py/gc.h"
#include "py/map.h"
#include "py/ovstate.h"
#include "py/qstr.h"

// Until the port and the number formatter are linked into every executable, borrow the tests'
// weak stand-ins; real definitions override them.

namespace {

alignas(16) uint8_t bench_heap[8 * 1024 * 1024];

void heap_start() {
    gc_init(bench_heap, bench_heap + sizeof(bench_heap));
    qstr_init();
}

std::vector<ov_obj_t> int_keys(size_t n) {
    std::mt19937 rng(7);
    std::uniform_int_distribution<ov_int_t> d(-1000000, 1000000);
    std::vector<ov_obj_t> keys;
    std::unordered_map<ov_int_t, int> seen;
    while (keys.size() < n) {
        ov_int_t v = d(rng);
        if (seen.emplace(v, 0).second) {
            keys.push_back(ov_obj_new_small_int(v));
        }
    }
    return keys;
}

// Interned names; the heap must be started first.
std::vector<ov_obj_t> name_keys(size_t n) {
    std::vector<ov_obj_t> keys;
    for (size_t i = 0; i < n; ++i) {
        char name[24];
        snprintf(name, sizeof(name), "attr_%zu", i);
        keys.push_back(ov_obj_new_qstr(qstr_from_str(name)));
    }
    return keys;
}

void fill(ov_map_t *map, const std::vector<ov_obj_t> &keys) {
    for (ov_obj_t k : keys) {
        ov_map_lookup(map, k, OV_MAP_LOOKUP_ADD_IF_NOT_FOUND)->value = k;
    }
}

void BM_MapInsert(benchmark::State &state, bool names) {
    heap_start();
    std::vector<ov_obj_t> keys = names ? name_keys(state.range(0)) : int_keys(state.range(0));
    for (auto _ : state) {
        ov_map_t map;
        ov_map_init(&map, 0);
        fill(&map, keys);
        benchmark::DoNotOptimize(map.table);
        ov_map_deinit(&map);
    }
    state.SetItemsProcessed(state.iterations() * keys.size());
    gc_deinit();
}

void BM_StdInsert(benchmark::State &state, bool names) {
    heap_start();
    std::vector<ov_obj_t> keys = names ? name_keys(state.range(0)) : int_keys(state.range(0));
    for (auto _ : state) {
        std::unordered_map<ov_obj_t, ov_obj_t> map;
        for (ov_obj_t k : keys) {
            map[k] = k;
        }
        benchmark::DoNotOptimize(map.size());
    }
    state.SetItemsProcessed(state.iterations() * keys.size());
    gc_deinit();
}

void BM_MapLookup(benchmark::State &state, bool names) {
    heap_start();
    std::vector<ov_obj_t> keys = names ? name_keys(state.range(0)) : int_keys(state.range(0));
    ov_map_t map;
    ov_map_init(&map, 0);
    fill(&map, keys);
    for (auto _ : state) {
        for (ov_obj_t k : keys) {
            benchmark::DoNotOptimize(ov_map_lookup(&map, k, OV_MAP_LOOKUP));
        }
    }
    state.SetItemsProcessed(state.iterations() * keys.size());
    gc_deinit();
}

void BM_StdLookup(benchmark::State &state, bool names) {
    heap_start();
    std::vector<ov_obj_t> keys = names ? name_keys(state.range(0)) : int_keys(state.range(0));
    std::unordered_map<ov_obj_t, ov_obj_t> map;
    for (ov_obj_t k : keys) {
        map[k] = k;
    }
    for (auto _ : state) {
        for (ov_obj_t k : keys) {
            benchmark::DoNotOptimize(map.find(k));
        }
    }
    state.SetItemsProcessed(state.iterations() * keys.size());
    gc_deinit();
}

// A member table: a fixed ordered map, searched linearly after the cache probe.
void BM_FixedLookup(benchmark::State &state) {
    heap_start();
    std::vector<ov_obj_t> keys = name_keys(state.range(0));
    std::vector<ov_rom_map_elem_t> table;
    for (ov_obj_t k : keys) {
        table.push_back({k, k});
    }
    ov_map_t map;
    ov_map_init_fixed_table(&map, table.size(), table.data());
    for (auto _ : state) {
        for (ov_obj_t k : keys) {
            benchmark::DoNotOptimize(ov_map_lookup(&map, k, OV_MAP_LOOKUP));
        }
    }
    state.SetItemsProcessed(state.iterations() * keys.size());
    gc_deinit();
}

BENCHMARK_CAPTURE(BM_MapInsert, ints, false)->Arg(16)->Arg(1000)->Arg(20000);
BENCHMARK_CAPTURE(BM_StdInsert, ints, false)->Arg(16)->Arg(1000)->Arg(20000);
BENCHMARK_CAPTURE(BM_MapLookup, ints, false)->Arg(16)->Arg(1000)->Arg(20000);
BENCHMARK_CAPTURE(BM_StdLookup, ints, false)->Arg(16)->Arg(1000)->Arg(20000);
BENCHMARK_CAPTURE(BM_MapInsert, names, true)->Arg(16)->Arg(200);
BENCHMARK_CAPTURE(BM_StdInsert, names, true)->Arg(16)->Arg(200);
BENCHMARK_CAPTURE(BM_MapLookup, names, true)->Arg(16)->Arg(200);
BENCHMARK_CAPTURE(BM_StdLookup, names, true)->Arg(16)->Arg(200);
BENCHMARK(BM_FixedLookup)->Arg(16)->Arg(60);

}  // namespace

BENCHMARK_MAIN();
