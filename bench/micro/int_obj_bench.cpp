// Number objects through the object API: multiply, divide and str() of a 10,000-digit int,
// and a float-arithmetic loop. After the benchmarks, the same work is timed in python3 in the
// same run and printed alongside.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "py/gc.h"
#include "py/nlr.h"
#include "py/objint.h"
#include "py/ovstate.h"
#include "py/print.h"
#include "py/qstr.h"
#include "py/runtime_ops.h"

namespace {

constexpr size_t HEAP_SIZE = 8 * 1024 * 1024;
alignas(16) uint8_t heap[HEAP_SIZE];

// The operands stay reachable through this root table while the collector runs.
ov_obj_t roots[2];

void mark_roots() {
    gc_collect_root((void **)roots, 2);
}

std::string digits_text(size_t n) {
    std::string digits;
    for (size_t i = 0; i < n; i++) {
        digits += (char)('1' + (i * 7 + i / 13) % 9);
    }
    return digits;
}

void set_up() {
    gc_init(heap, heap + HEAP_SIZE);
    qstr_init();
    gc_collect_roots_hook = mark_roots;
    std::string a = digits_text(10000);
    roots[0] = ov_parse_num_integer(a.data(), a.size(), 10, nullptr);
    roots[1] = ov_parse_num_integer(a.data(), 5000, 10, nullptr);  // a 5,000-digit divisor
}

void BM_IntMul10000Digits(benchmark::State &state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(ov_binary_op(OV_BINARY_OP_MULTIPLY, roots[0], roots[0]));
    }
}
BENCHMARK(BM_IntMul10000Digits)->Unit(benchmark::kMillisecond);

void BM_IntFloorDiv10000By5000Digits(benchmark::State &state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(ov_binary_op(OV_BINARY_OP_FLOOR_DIVIDE, roots[0], roots[1]));
    }
}
BENCHMARK(BM_IntFloorDiv10000By5000Digits)->Unit(benchmark::kMillisecond);

void count_sink(void *data, const char *str, size_t len) {
    (void)str;
    *(size_t *)data += len;
}

void BM_IntStr10000Digits(benchmark::State &state) {
    for (auto _ : state) {
        size_t n = 0;
        ov_print_t p = {&n, count_sink};
        ov_obj_print_helper(&p, roots[0], PRINT_STR);
        benchmark::DoNotOptimize(n);
    }
}
BENCHMARK(BM_IntStr10000Digits)->Unit(benchmark::kMillisecond);

// 1000 steps of x = x * 0.999 + 1.5 on float objects.
void BM_FloatLoop1000(benchmark::State &state) {
    ov_obj_t k = ov_obj_new_float(0.999f), c = ov_obj_new_float(1.5f);
    for (auto _ : state) {
        ov_obj_t x = ov_obj_new_float(0.0f);
        for (int i = 0; i < 1000; i++) {
            x = ov_binary_op(OV_BINARY_OP_ADD, ov_binary_op(OV_BINARY_OP_MULTIPLY, x, k), c);
        }
        benchmark::DoNotOptimize(x);
    }
}
BENCHMARK(BM_FloatLoop1000)->Unit(benchmark::kMicrosecond);

// The same work in python3, each timed as the best of several rounds.
const char *kPython = R"(
import sys, time
sys.set_int_max_str_digits(0)
d = ''.join(chr(ord('1') + (i * 7 + i // 13) % 9) for i in range(10000))
a = int(d); b = int(d[:5000])
def best(f, n):
    t = []
    for _ in range(5):
        s = time.perf_counter()
        for _ in range(n): f()
        t.append((time.perf_counter() - s) / n)
    return min(t)
def loop():
    x = 0.0
    for i in range(1000): x = x * 0.999 + 1.5
print('python3 IntMul10000Digits            %10.3f ms' % (best(lambda: a * a, 20) * 1e3))
print('python3 IntFloorDiv10000By5000Digits %10.3f ms' % (best(lambda: a // b, 20) * 1e3))
print('python3 IntStr10000Digits            %10.3f ms' % (best(lambda: str(a), 5) * 1e3))
print('python3 FloatLoop1000                %10.3f us' % (best(loop, 200) * 1e6))
)";

}  // namespace

int main(int argc, char **argv) {
    // Scan from the collector's frame up to just above main's.
    gc_stack_set_top((char *)__builtin_frame_address(0) + 64);
    set_up();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::fflush(stdout);
    FILE *py = popen("/usr/bin/python3 -", "w");
    if (py != nullptr) {
        std::fputs(kPython, py);
        pclose(py);
    }
    return 0;
}
