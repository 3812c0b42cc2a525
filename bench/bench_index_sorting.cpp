// bench_index_sorting.cpp - indexx on sorted, reversed, constant and random
// keys. Heapsort does O(n log n) comparisons whatever the input; the time
// per n log2 n should stay flat as n grows and be of one order for every
// input pattern.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "pemrix.h"

namespace {

// Times an index sort from pemrix.h on double keys in five arrangements and on random integer
// keys. Each benchmark builds its keys before the timed loop, so only the sort and the two
// optimizer barriers are measured. The macro at the end registers the double version once per
// arrangement over a range of sizes.
enum Pattern { kSorted, kReversed, kConstant, kRandom, kFewDistinct };

// Keys over 1..n (element 0 unused), from a fixed seed.
std::vector<double> make_keys(Pattern pattern, int n) {
    std::vector<double> keys(static_cast<std::size_t>(n) + 1, 0.0);
    // Seeded anew on each call, so a given pattern and n yield the same keys in every run.
    std::mt19937_64 generator(20240601);
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    for (int i = 1; i <= n; ++i) {
        switch (pattern) {
            case kSorted: keys[i] = i; break;
            case kReversed: keys[i] = n - i; break;
            case kConstant: keys[i] = 1.0; break;
            case kRandom: keys[i] = uniform(generator); break;
            // Gives whole numbers 0 to 99: a draw of 0.427 becomes 42, so large n means many ties.
            case kFewDistinct: keys[i] = std::floor(uniform(generator) * 100.0); break;
        }
    }
    return keys;
}

void index_sort(benchmark::State &state, Pattern pattern) {
    const int n = static_cast<int>(state.range(0));
    const std::vector<double> keys = make_keys(pattern, n);
    std::vector<int> idx(static_cast<std::size_t>(n) + 1);
    for (auto _ : state) {
        indexx(n, keys.data(), idx.data());
        // Makes the index array count as used; with the clobber below, the compiler cannot drop
        // the sort's writes.
        benchmark::DoNotOptimize(idx.data());
        benchmark::ClobberMemory();
    }
    state.SetComplexityN(n);
    // Inverted rate: time divided by iterations times n log2 n. For n = 4096 the divisor is 4096 *
    // 12 = 49152 per iteration.
    state.counters["ns_per_n_log2_n"] = benchmark::Counter(
        static_cast<double>(n) * std::log2(static_cast<double>(n)),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void integer_index_sort(benchmark::State &state) {
    const int n = static_cast<int>(state.range(0));
    std::vector<int> keys(static_cast<std::size_t>(n) + 1);
    std::mt19937 generator(7);
    std::uniform_int_distribution<int> draw(0, 999);
    for (int i = 1; i <= n; ++i) keys[i] = draw(generator);
    std::vector<int> idx(static_cast<std::size_t>(n) + 1);
    for (auto _ : state) {
        indexx_integer(n, keys.data(), idx.data());
        benchmark::DoNotOptimize(idx.data());
        benchmark::ClobberMemory();
    }
    state.SetComplexityN(n);
}

}  // namespace

// RangeMultiplier must precede Range, which reads it when called. The sizes are 4096, 16384,
// 65536, 262144 and then 1000000.
#define PEMRIX_INDEX_SORT(name, pattern)                                               \
    BENCHMARK_CAPTURE(index_sort, name, pattern)                                       \
        ->RangeMultiplier(4)                                                           \
        ->Range(1 << 12, 1 << 18)                                                      \
        ->Arg(1000000)                                                                 \
        ->Unit(benchmark::kMillisecond)                                                \
        ->Complexity(benchmark::oNLogN)

PEMRIX_INDEX_SORT(sorted, kSorted);
PEMRIX_INDEX_SORT(reversed, kReversed);
PEMRIX_INDEX_SORT(constant, kConstant);
PEMRIX_INDEX_SORT(random, kRandom);
PEMRIX_INDEX_SORT(few_distinct, kFewDistinct);
BENCHMARK(integer_index_sort)->Arg(1000000)->Unit(benchmark::kMillisecond);
