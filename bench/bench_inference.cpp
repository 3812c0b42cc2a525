// bench_inference.cpp - the large-scale inference routines for n = 10^4, 10^5
// and 10^6, each beside the trigonometric work its result depends on.
//
// EstNull_fdr runs with a threshold fixed at 0.3 (gamma = -log 0.3 / log n),
// so it stops at the same grid point for every n and its time should grow
// like n. Its floor is one sine and one cosine per value per visited grid
// point. EpsEst_fdr's floor is one cosine per value per distinct product
// t_j xi_k of its grid (t_j z_i finite), the other products and terms being
// exact; its frequency count grows like sqrt(log n), so its time per value
// grows slightly with n. MCMCGnormal is linear in its count.
//
// The *_threads benchmarks run both routines on T threads (wall-clock time)
// beside the serial floor and the floor's work shared among T threads of
// its own: over_floor_per_T = time / (floor / T), 1 for a perfect share of
// the floor's work.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <random>
#include <thread>
#include <vector>

#include "pemrix.h"

namespace {

// A standard-normal sample over 1..n (element 0 unused).
std::vector<double> normal_sample(int n, unsigned seed) {
    std::mt19937_64 engine(seed);
    std::normal_distribution<double> normal(0.0, 1.0);
    std::vector<double> x(static_cast<std::size_t>(n) + 1, 0.0);
    for (int i = 1; i <= n; ++i) x[i] = normal(engine);
    return x;
}

constexpr double kThreshold = 0.3;

double threshold_gamma(int n) { return -std::log(kThreshold) / std::log(static_cast<double>(n)); }

// The grid point at which EstNull_fdr stops, found with the cosine and sine
// means alone.
int stopping_point(const std::vector<double> &x, int n, double gamma) {
    const double tau = std::exp(-gamma * std::log(static_cast<double>(n)));
    for (int j = 1; j <= 1000; ++j) {
        const double t = j / 200.0;
        double c = 0.0, s = 0.0;
        for (int i = 1; i <= n; ++i) {
            c += std::cos(t * x[i]);
            s += std::sin(t * x[i]);
        }
        c /= n;
        s /= n;
        const double r = std::sqrt(c * c + s * s);
        if (r <= tau || std::isnan(r)) return j;
    }
    return 1000;
}

void BM_EstNull_fdr(benchmark::State &state) {
    const int n = static_cast<int>(state.range(0));
    const std::vector<double> x = normal_sample(n, 1);
    const double gamma = threshold_gamma(n);
    double mean = 0.0, sd = 0.0;
    for (auto _ : state) {
        EstNull_fdr(x.data(), n, gamma, &mean, &sd);
        benchmark::DoNotOptimize(mean);
        benchmark::DoNotOptimize(sd);
    }
    const int visited = stopping_point(x, n, gamma);
    state.counters["grid_points"] = visited;
    state.counters["s_per_value_point"] = benchmark::Counter(
        static_cast<double>(n) * visited, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The floor's loop: one sine and one cosine per value per visited point
// (the points first, first + step, ..).
void estnull_floor(const std::vector<double> &x, int n, int visited, int first = 1, int step = 1) {
    double c = 0.0, s = 0.0;
    for (int j = first; j <= visited; j += step) {
        const double t = j / 200.0;
        for (int i = 1; i <= n; ++i) {
            c += std::cos(t * x[i]);
            s += std::sin(t * x[i]);
        }
    }
    benchmark::DoNotOptimize(c);
    benchmark::DoNotOptimize(s);
}

void BM_EstNull_trigonometric_floor(benchmark::State &state) {
    const int n = static_cast<int>(state.range(0));
    const std::vector<double> x = normal_sample(n, 1);
    const int visited = stopping_point(x, n, threshold_gamma(n));
    for (auto _ : state) estnull_floor(x, n, visited);
    state.counters["grid_points"] = visited;
    state.counters["s_per_value_point"] = benchmark::Counter(
        static_cast<double>(n) * visited, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The distinct positive products t_j xi_k, j = 1..K, k = 1..99, for a sample
// whose t z_i stay finite.
std::vector<double> distinct_products(int n) {
    const int top = static_cast<int>(std::floor(std::sqrt(std::log(static_cast<double>(n))) / 0.1));
    std::vector<double> p;
    for (int j = 1; j <= top; ++j) {
        for (int k = 1; k < 100; ++k) p.push_back((j * 0.1) * (k / 100.0));
    }
    std::sort(p.begin(), p.end());
    p.erase(std::unique(p.begin(), p.end()), p.end());
    return p;
}

void BM_EpsEst_fdr(benchmark::State &state) {
    const int n = static_cast<int>(state.range(0));
    const std::vector<double> x = normal_sample(n, 2);
    double e = 0.0;
    for (auto _ : state) {
        e = EpsEst_fdr(x.data(), n, 0.0, 1.0);
        benchmark::DoNotOptimize(e);
    }
    const double products = static_cast<double>(distinct_products(n).size());
    state.counters["products"] = products;
    state.counters["s_per_value_product"] = benchmark::Counter(
        n * products, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The floor's loop: one cosine per value per distinct product (the
// products first, first + step, ..), in blocks of the sample that stay in
// the first-level cache.
void epsest_floor(const std::vector<double> &x, int n, const std::vector<double> &products,
                  std::vector<double> &sums, std::size_t first = 0, std::size_t step = 1) {
    std::fill(sums.begin(), sums.end(), 0.0);
    for (int block = 1; block <= n; block += 1024) {
        const int block_end = std::min(n, block + 1023);
        for (std::size_t m = first; m < products.size(); m += step) {
            double c = sums[m];
            for (int i = block; i <= block_end; ++i) c += std::cos(products[m] * x[i]);
            sums[m] = c;
        }
    }
    benchmark::DoNotOptimize(sums.data());
}

void BM_EpsEst_trigonometric_floor(benchmark::State &state) {
    const int n = static_cast<int>(state.range(0));
    const std::vector<double> x = normal_sample(n, 2);
    const std::vector<double> products = distinct_products(n);
    std::vector<double> sums(products.size());
    for (auto _ : state) epsest_floor(x, n, products, sums);
    state.counters["products"] = static_cast<double>(products.size());
    state.counters["s_per_value_product"] =
        benchmark::Counter(static_cast<double>(n) * products.size(),
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Runs share(t) for t = 0..threads-1, share 0 on the calling thread and the
// others on threads of their own, and returns the wall-clock seconds.
template <typename Share>
double timed_on_own_threads(int threads, Share share) {
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> others;
    for (int t = 1; t < threads; ++t) others.emplace_back(share, t);
    share(0);
    for (std::thread &other : others) other.join();
    return seconds_since(start);
}

// Every iteration runs, in turn, the serial floor, the routine on T threads
// and the floor's work dealt out round-robin to T threads of its own (points
// or products t, t + T, ..), so that the machine's load falls on all three.
// The iteration's time is the routine's; the counters set it beside the
// serial floor divided by T and beside the floor on T threads, whose ratio
// to the serial floor is the machine's own scaling.
template <typename Routine, typename Floor>
void over_floor_on_threads(benchmark::State &state, Routine routine, Floor floor) {
    const int threads = static_cast<int>(state.range(1));
    double routine_total = 0.0, floor_total = 0.0, parallel_total = 0.0;
    for (auto _ : state) {
        floor_total += timed_on_own_threads(1, [&](int) { floor(0, 1); });
        pemrix_set_threads(&threads);
        const double routine_seconds = timed_on_own_threads(1, [&](int) { routine(); });
        const int one = 1;
        pemrix_set_threads(&one);
        routine_total += routine_seconds;
        parallel_total += timed_on_own_threads(threads, [&](int t) { floor(t, threads); });
        state.SetIterationTime(routine_seconds);
    }
    const double iterations = static_cast<double>(state.iterations());
    state.counters["threads"] = threads;
    state.counters["floor_s"] = floor_total / iterations;
    state.counters["parallel_floor_s"] = parallel_total / iterations;
    state.counters["over_floor_per_T"] = routine_total / (floor_total / threads);
    state.counters["over_parallel_floor"] = routine_total / parallel_total;
    state.counters["machine_scaling"] = floor_total / parallel_total;
}

void BM_EstNull_fdr_threads(benchmark::State &state) {
    const int n = static_cast<int>(state.range(0));
    const std::vector<double> x = normal_sample(n, 1);
    const double gamma = threshold_gamma(n);
    const int visited = stopping_point(x, n, gamma);
    double mean = 0.0, sd = 0.0;
    over_floor_on_threads(
        state,
        [&] {
            EstNull_fdr(x.data(), n, gamma, &mean, &sd);
            benchmark::DoNotOptimize(mean);
            benchmark::DoNotOptimize(sd);
        },
        [&](int first, int step) { estnull_floor(x, n, visited, first + 1, step); });
}

void BM_EpsEst_fdr_threads(benchmark::State &state) {
    const int n = static_cast<int>(state.range(0));
    const std::vector<double> x = normal_sample(n, 2);
    const std::vector<double> products = distinct_products(n);
    double e = 0.0;
    over_floor_on_threads(
        state,
        [&] {
            e = EpsEst_fdr(x.data(), n, 0.0, 1.0);
            benchmark::DoNotOptimize(e);
        },
        [&](int first, int step) {
            std::vector<double> sums(products.size());
            epsest_floor(x, n, products, sums, first, step);
        });
}

// The direct method's cosine count, (K + 1) * 101 per value, for the
// comparison with the reuse of repeated products.
void BM_EpsEst_direct_cosine_count(benchmark::State &state) {
    const int n = static_cast<int>(state.range(0));
    const std::vector<double> x = normal_sample(n, 2);
    const int top = static_cast<int>(std::floor(std::sqrt(std::log(static_cast<double>(n))) / 0.1));
    for (auto _ : state) {
        double c = 0.0;
        for (int j = 0; j <= top; ++j) {
            for (int k = 0; k <= 100; ++k) {
                const double p = (j * 0.1) * (k / 100.0);
                for (int i = 1; i <= n; ++i) c += std::cos(p * x[i]);
            }
        }
        benchmark::DoNotOptimize(c);
    }
}

void BM_MCMCGnormal(benchmark::State &state) {
    const int count = static_cast<int>(state.range(0));
    std::vector<double> out(static_cast<std::size_t>(count) + 1);
    for (auto _ : state) {
        MCMCGnormal(1.0, 1.5, 1.0, count, out.data());
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["s_per_state"] = benchmark::Counter(
        count, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

BENCHMARK(BM_EstNull_fdr)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EstNull_trigonometric_floor)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EpsEst_fdr)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EpsEst_trigonometric_floor)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EstNull_fdr_threads)
    ->ArgsProduct({{100000, 1000000}, {1, 2, 4, 8}})
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EpsEst_fdr_threads)
    ->ArgsProduct({{100000, 1000000}, {1, 2, 4, 8}})
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EpsEst_direct_cosine_count)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MCMCGnormal)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

}  // namespace
