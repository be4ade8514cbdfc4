// Sequence throughput against the standard library in the same run: list append and sort
// of small ints, and str find/split/join over a text. Each iteration starts from a fresh heap
// (outside the timing) so the collector never runs inside a measurement.
#include <benchmark/benchmark.h>
#include <algorithm>
#include <random>
#include <string>
#include <vector>
#include "py/gc.h"
#include "py/objlist.h"
#include "py/objstr.h"
#include "py/ovstate.h"
#include "py/qstr.h"

namespace {

// Each benchmark on the collected heap has a standard-library partner that receives the same
// input, built by random_ints or words_text. The collected ones share this one static heap: they
// start it, create their objects inside the loop, discard everything through heap_restart at the
// end of each pass, and shut the heap down after the last. Input that must outlive a pass is
// therefore kept in ordinary C++ containers.
alignas(16) uint8_t bench_heap[8 * 1024 * 1024];

void heap_start() {
    gc_init(bench_heap, bench_heap + sizeof(bench_heap));
    qstr_init();
}

// Every object made before this call is gone afterwards, so callers must not carry an ov_obj_t
// from one pass into the next. The interned strings are set up anew as well.
void heap_restart(benchmark::State &state) {
    state.PauseTiming();
    gc_deinit();
    heap_start();
    state.ResumeTiming();
}

// The fixed seed gives both sort benchmarks the same sequence of values from 0 to 999999;
// duplicates may occur.
std::vector<ov_int_t> random_ints(size_t n) {
    std::mt19937 rng(7);
    std::vector<ov_int_t> v(n);
    for (ov_int_t &x : v) {
        x = (ov_int_t)(rng() % 1000000);
    }
    return v;
}

void BM_ListAppend(benchmark::State &state) {
    heap_start();
    size_t n = (size_t)state.range(0);
    for (auto _ : state) {
        ov_obj_t l = ov_obj_new_list(0, nullptr);
        for (size_t i = 0; i < n; i++) {
            ov_obj_list_append(l, ov_obj_new_small_int((ov_int_t)i));
        }
        benchmark::DoNotOptimize(l);
        heap_restart(state);
    }
    state.SetItemsProcessed(state.iterations() * n);
    gc_deinit();
}

void BM_StdPushBack(benchmark::State &state) {
    size_t n = (size_t)state.range(0);
    for (auto _ : state) {
        // Nothing is reserved, so the vector's growth is part of the measurement.
        std::vector<ov_obj_t> v;
        for (size_t i = 0; i < n; i++) {
            v.push_back(ov_obj_new_small_int((ov_int_t)i));
        }
        benchmark::DoNotOptimize(v.data());
    }
    state.SetItemsProcessed(state.iterations() * n);
}

void BM_ListSort(benchmark::State &state) {
    heap_start();
    std::vector<ov_int_t> values = random_ints((size_t)state.range(0));
    for (auto _ : state) {
        // The list is rebuilt from values on each pass because the previous one was sorted in
        // place and then lost with the heap. The pause leaves only the sort in the timing.
        state.PauseTiming();
        ov_obj_t l = ov_obj_new_list(0, nullptr);
        for (ov_int_t v : values) {
            ov_obj_list_append(l, ov_obj_new_small_int(v));
        }
        state.ResumeTiming();
        ov_obj_list_sort(l, ov_const_none, false);
        benchmark::DoNotOptimize(l);
        heap_restart(state);
    }
    state.SetItemsProcessed(state.iterations() * values.size());
    gc_deinit();
}

void BM_StdSort(benchmark::State &state) {
    std::vector<ov_int_t> values = random_ints((size_t)state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        // Sorting a copy keeps values in random order; otherwise every pass after the first would
        // sort sorted data.
        std::vector<ov_int_t> v = values;
        state.ResumeTiming();
        std::sort(v.begin(), v.end());
        benchmark::DoNotOptimize(v.data());
    }
    state.SetItemsProcessed(state.iterations() * values.size());
}

std::string words_text(size_t n) {
    std::string text;
    for (size_t i = 0; i < n; i++) {
        // Every fifth word is followed by two spaces, as in "word0  word1 word2 ", so splitting
        // has to treat a run of spaces as one separator. The text also ends in a space.
        text += "word" + std::to_string(i % 97) + (i % 5 == 0 ? "  " : " ");
    }
    return text;
}

void BM_StrSplitJoin(benchmark::State &state) {
    heap_start();
    std::string text = words_text((size_t)state.range(0));
    for (auto _ : state) {
        ov_obj_t s = ov_obj_new_str(text.data(), text.size());
        ov_obj_t args[1] = {s};
        ov_obj_t parts = ov_obj_str_split(1, args);
        // The separator is interned again on each pass because heap_restart reinitializes the
        // string table.
        benchmark::DoNotOptimize(ov_obj_str_join(ov_obj_new_qstr(qstr_from_str(" ")), parts));
        heap_restart(state);
    }
    state.SetBytesProcessed(state.iterations() * text.size());
    gc_deinit();
}

void BM_StdSplitJoin(benchmark::State &state) {
    std::string text = words_text((size_t)state.range(0));
    for (auto _ : state) {
        std::vector<std::string> parts;
        size_t i = 0;
        while (i < text.size()) {
            while (i < text.size() && text[i] == ' ') {
                i++;
            }
            size_t j = i;
            while (j < text.size() && text[j] != ' ') {
                j++;
            }
            // After the trailing space both i and j equal the text's size, so this test keeps an
            // empty word out. For "word0  word1 " the words span 0 to 5 and 7 to 12, and the last
            // round adds nothing.
            if (j > i) {
                parts.emplace_back(text, i, j - i);
            }
            i = j;
        }
        std::string joined;
        for (size_t k = 0; k < parts.size(); k++) {
            if (k > 0) {
                joined += ' ';
            }
            joined += parts[k];
        }
        benchmark::DoNotOptimize(joined.data());
    }
    // Both versions count the input text's bytes, so their rates compare directly.
    state.SetBytesProcessed(state.iterations() * text.size());
}

BENCHMARK(BM_ListAppend)->Arg(1000)->Arg(20000);
BENCHMARK(BM_StdPushBack)->Arg(1000)->Arg(20000);
BENCHMARK(BM_ListSort)->Arg(1000)->Arg(20000);
BENCHMARK(BM_StdSort)->Arg(1000)->Arg(20000);
BENCHMARK(BM_StrSplitJoin)->Arg(1000);
BENCHMARK(BM_StdSplitJoin)->Arg(1000);

}  // namespace

BENCHMARK_MAIN();
