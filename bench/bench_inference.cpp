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
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <random>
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

void BM_EstNull_trigonometric_floor(benchmark::State &state) {
    const int n = static_cast<int>(state.range(0));
    const std::vector<double> x = normal_sample(n, 1);
    const int visited = stopping_point(x, n, threshold_gamma(n));
    for (auto _ : state) {
        double c = 0.0, s = 0.0;
        for (int j = 1; j <= visited; ++j) {
            const double t = j / 200.0;
            for (int i = 1; i <= n; ++i) {
                c += std::cos(t * x[i]);
                s += std::sin(t * x[i]);
            }
        }
        benchmark::DoNotOptimize(c);
        benchmark::DoNotOptimize(s);
    }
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

void BM_EpsEst_trigonometric_floor(benchmark::State &state) {
    const int n = static_cast<int>(state.range(0));
    const std::vector<double> x = normal_sample(n, 2);
    const std::vector<double> products = distinct_products(n);
    // In blocks of the sample that stay in the first-level cache.
    std::vector<double> sums(products.size());
    for (auto _ : state) {
        std::fill(sums.begin(), sums.end(), 0.0);
        for (int block = 1; block <= n; block += 1024) {
            const int block_end = std::min(n, block + 1023);
            for (std::size_t m = 0; m < products.size(); ++m) {
                double c = sums[m];
                for (int i = block; i <= block_end; ++i) c += std::cos(products[m] * x[i]);
                sums[m] = c;
            }
        }
        benchmark::DoNotOptimize(sums.data());
    }
    state.counters["products"] = static_cast<double>(products.size());
    state.counters["s_per_value_product"] =
        benchmark::Counter(static_cast<double>(n) * products.size(),
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The written method's cosine count, (K + 1) * 101 per value, for the
// comparison with the reuse of repeated products.
void BM_EpsEst_written_cosine_count(benchmark::State &state) {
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
BENCHMARK(BM_EpsEst_written_cosine_count)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MCMCGnormal)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

}  // namespace
