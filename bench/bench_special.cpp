// bench_special.cpp - per-call cost of the special functions against R's own
// C entry points (Rmath) on the same arguments: gammp against pgamma,
// gauss_cdf and gauss_cdf_ln against pnorm, inverse_normal_cdf against
// qnorm, inverse_t_cdf against qt, and Rgamma against rgamma. Each
// benchmark cycles through a fixed table of arguments spread over the body
// and the tails. Rgamma runs inside the caller's bracket: one Scope and one
// load around the loop, as a routine of the library that draws many
// variates has it; rgamma likewise between one GetRNGstate and one
// PutRNGstate.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <vector>

#include "boundary.h"
#include "host_random.h"
#include "pemrix.h"

// Rmath's names are macros; it comes after everything else.
#define R_NO_REMAP
#include <Rmath.h>
#include <R_ext/Random.h>

namespace {

constexpr std::size_t kCount = 64;

std::vector<double> spread(double lo, double hi) {
    std::vector<double> values(kCount);
    for (std::size_t i = 0; i < kCount; ++i) values[i] = lo + (hi - lo) * (i + 0.5) / kCount;
    return values;
}

const std::vector<double> &shapes() {
    static const std::vector<double> v = spread(0.5, 20.0);
    return v;
}
const std::vector<double> &gamma_arguments() {
    static const std::vector<double> v = spread(0.1, 40.0);
    return v;
}
const std::vector<double> &z_values() {
    static const std::vector<double> v = spread(-6.0, 6.0);
    return v;
}
const std::vector<double> &probabilities() {
    static const std::vector<double> v = spread(0.001, 0.999);
    return v;
}

void BM_gammp(benchmark::State &state) {
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(gammp(shapes()[i], gamma_arguments()[(i * 7) % kCount]));
        i = (i + 1) % kCount;
    }
}
void BM_R_pgamma(benchmark::State &state) {
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(pgamma(gamma_arguments()[(i * 7) % kCount], shapes()[i], 1.0, 1, 0));
        i = (i + 1) % kCount;
    }
}

void BM_gauss_cdf(benchmark::State &state) {
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(gauss_cdf(z_values()[i]));
        i = (i + 1) % kCount;
    }
}
void BM_R_pnorm(benchmark::State &state) {
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(pnorm(z_values()[i], 0.0, 1.0, 1, 0));
        i = (i + 1) % kCount;
    }
}

void BM_gauss_cdf_ln(benchmark::State &state) {
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(gauss_cdf_ln(z_values()[i]));
        i = (i + 1) % kCount;
    }
}
void BM_R_pnorm_log(benchmark::State &state) {
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(pnorm(z_values()[i], 0.0, 1.0, 1, 1));
        i = (i + 1) % kCount;
    }
}

void BM_inverse_normal_cdf(benchmark::State &state) {
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(inverse_normal_cdf(probabilities()[i]));
        i = (i + 1) % kCount;
    }
}
void BM_R_qnorm(benchmark::State &state) {
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(qnorm(probabilities()[i], 0.0, 1.0, 1, 0));
        i = (i + 1) % kCount;
    }
}

// Two-tailed P against qt's upper tail at P / 2, for the degrees of freedom
// given as the benchmark's argument.
void BM_inverse_t_cdf(benchmark::State &state) {
    const int n = static_cast<int>(state.range(0));
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(inverse_t_cdf(probabilities()[i], n));
        i = (i + 1) % kCount;
    }
}
void BM_R_qt(benchmark::State &state) {
    const double n = static_cast<double>(state.range(0));
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(qt(0.5 * probabilities()[i], n, 0, 0));
        i = (i + 1) % kCount;
    }
}

// Shape given as the benchmark's argument in hundredths, rate 1.
void BM_Rgamma(benchmark::State &state) {
    const double shape = static_cast<double>(state.range(0)) / 100.0;
    pemrix::host::testing::CallScope scope;
    pemrix::host_random::load_state();
    for (auto _ : state) benchmark::DoNotOptimize(Rgamma(shape, 1.0));
    pemrix::host_random::save_state();
}
void BM_R_rgamma(benchmark::State &state) {
    const double shape = static_cast<double>(state.range(0)) / 100.0;
    GetRNGstate();
    for (auto _ : state) benchmark::DoNotOptimize(rgamma(shape, 1.0));
    PutRNGstate();
}

}  // namespace

BENCHMARK(BM_gammp);
BENCHMARK(BM_R_pgamma);
BENCHMARK(BM_gauss_cdf);
BENCHMARK(BM_R_pnorm);
BENCHMARK(BM_gauss_cdf_ln);
BENCHMARK(BM_R_pnorm_log);
BENCHMARK(BM_inverse_normal_cdf);
BENCHMARK(BM_R_qnorm);
BENCHMARK(BM_inverse_t_cdf)->Arg(3)->Arg(10)->Arg(100);
BENCHMARK(BM_R_qt)->Arg(3)->Arg(10)->Arg(100);
BENCHMARK(BM_Rgamma)->Arg(50)->Arg(100)->Arg(300)->Arg(1000)->Arg(10000);
BENCHMARK(BM_R_rgamma)->Arg(50)->Arg(100)->Arg(300)->Arg(1000)->Arg(10000);
