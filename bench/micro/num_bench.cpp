// Big-integer multiply, divide and to-text on a 10,000-digit number, plus float formatting.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "py/formatfloat.h"
#include "py/gc.h"
#include "py/mpz.h"

namespace {

// Digits live in the collected heap; every value here is freed explicitly, so the heap never
// needs a collection (which could not see these stack and static roots).
struct DigitHeap {
    static constexpr size_t SIZE = 16 * 1024 * 1024;
    alignas(16) static inline uint8_t heap[SIZE];
    DigitHeap() {
        gc_init(heap, heap + SIZE);
        OV_STATE_MEM(gc_auto_collect_enabled) = 0;
    }
} digit_heap;

// The digit formula yields only 1 to 9: i = 0, 1, 2 give '1', '8', '6', and i = 13 gives (91 + 1)
// % 9 = 2, so '3'. With no leading zero, both operands have exactly the stated length. b is the
// first 5,000 digits of a.
struct BigPair {
    mpz_t a, b;
    BigPair() {
        std::string digits;
        for (int i = 0; i < 10000; i++) {
            digits += (char)('1' + (i * 7 + i / 13) % 9);
        }
        mpz_init_zero(&a);
        mpz_init_zero(&b);
        mpz_set_from_str(&a, digits.c_str(), digits.size(), false, 10);
        mpz_set_from_str(&b, digits.c_str(), 5000, false, 10);  // a 5,000-digit divisor
    }
    ~BigPair() {
        mpz_deinit(&a);
        mpz_deinit(&b);
    }
};

// The operands are built on the first call rather than during static initialization. Benchmarks
// run from main, so digit_heap has already set up the heap that mpz_set_from_str takes its digits
// from.
BigPair &pair() {
    static BigPair p;
    return p;
}

void BM_Mul10000Digits(benchmark::State &state) {
    mpz_t out;
    mpz_init_zero(&out);
    for (auto _ : state) {
        // The same number is passed as both factors, so this measures a squaring.
        mpz_mul_inpl(&out, &pair().a, &pair().a);
        benchmark::DoNotOptimize(out.dig);
    }
    mpz_deinit(&out);
}
BENCHMARK(BM_Mul10000Digits)->Unit(benchmark::kMillisecond);

void BM_Div10000By5000Digits(benchmark::State &state) {
    mpz_t q, r;
    mpz_init_zero(&q);
    mpz_init_zero(&r);
    for (auto _ : state) {
        mpz_divmod_inpl(&q, &r, &pair().a, &pair().b);
        benchmark::DoNotOptimize(q.dig);
    }
    mpz_deinit(&q);
    mpz_deinit(&r);
}
BENCHMARK(BM_Div10000By5000Digits)->Unit(benchmark::kMillisecond);

void BM_ToText10000Digits(benchmark::State &state) {
    const mpz_t *a = &pair().a;
    // The buffer is sized from the bit length and allocated once before the loop, which keeps its
    // allocation out of the timing.
    std::vector<char> buf(ov_int_format_size(mpz_bit_length(a), 10, nullptr, 0));
    for (auto _ : state) {
        benchmark::DoNotOptimize(mpz_as_str_inpl(a, 10, nullptr, 'a', 0, buf.data()));
    }
}
BENCHMARK(BM_ToText10000Digits)->Unit(benchmark::kMillisecond);

void BM_FromText10000Digits(benchmark::State &state) {
    std::string digits(10000, '7');
    mpz_t z;
    mpz_init_zero(&z);
    for (auto _ : state) {
        // Each pass overwrites the same z, so one mpz_deinit after the loop is enough.
        mpz_set_from_str(&z, digits.c_str(), digits.size(), false, 10);
        benchmark::DoNotOptimize(z.dig);
    }
    mpz_deinit(&z);
}
BENCHMARK(BM_FromText10000Digits)->Unit(benchmark::kMillisecond);

void BM_FloatRepr(benchmark::State &state) {
    char buf[32];
    float f = 1.0f / 3.0f;
    for (auto _ : state) {
        benchmark::DoNotOptimize(ov_format_float(f, buf, sizeof(buf), 'g', 99, 0));
        // The value moves on every pass, about 0.3333, 0.3343, 0.3353, so the timing is not tied
        // to a single input.
        f += 1.0e-3f;
    }
}
BENCHMARK(BM_FloatRepr);

}  // namespace

BENCHMARK_MAIN();
