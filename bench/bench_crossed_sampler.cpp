// bench_crossed_sampler.cpp - one sweep of the crossed sampler against the
// number of rows, on sparse layouts whose levels keep about 16 rows each
// (m = J = N / 16, rows thrown at random into the m x J cells, most of them
// empty), for random intercepts (p = 2, q_b = q_c = 1) and random slopes
// (p = 3, q_b = q_c = 2), and for the plain and the collapsed sweep. A cost
// linear in N shows as a constant time per row.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "boundary.h"
#include "crossed_sampler.h"
#include "host_random.h"

namespace {

namespace cs = pemrix::crossed_sampler;
namespace hr = pemrix::host_random;

struct Layout {
    int N, m, J, p, q;
    std::vector<double> y;
    std::vector<int> g, j;
    std::vector<std::vector<double>> x, w, z;
    std::vector<const double *> xp, wp, zp;
    std::vector<double> mu0, S0, Psib, Psic;

    Layout(int rows, int fixed, int dim) : N(rows), m(rows / 16), J(rows / 16), p(fixed), q(dim) {
        std::mt19937_64 engine(12345);
        std::normal_distribution<double> normal(0.0, 1.0);
        std::uniform_int_distribution<int> group(1, m), position(1, J);
        std::vector<double> b(static_cast<std::size_t>(m) * q), c(static_cast<std::size_t>(J) * q);
        for (double &v : b) v = normal(engine);
        for (double &v : c) v = 0.7 * normal(engine);
        x.assign(p, std::vector<double>(N, 1.0));
        w.assign(q, std::vector<double>(N, 1.0));
        z.assign(q, std::vector<double>(N, 1.0));
        for (int i = 0; i < N; ++i) {
            g.push_back(group(engine));
            j.push_back(position(engine));
            for (int k = 1; k < p; ++k) x[k][i] = normal(engine);
            if (q > 1) w[1][i] = z[1][i] = x[1][i];
            double mean = 1.0 + 0.5 * x[1 % p][i];
            for (int k = 0; k < q; ++k) {
                mean += w[k][i] * b[static_cast<std::size_t>(g[i] - 1) * q + k];
                mean += z[k][i] * c[static_cast<std::size_t>(j[i] - 1) * q + k];
            }
            y.push_back(mean + normal(engine));
        }
        for (auto &v : x) xp.push_back(v.data());
        for (auto &v : w) wp.push_back(v.data());
        for (auto &v : z) zp.push_back(v.data());
        mu0.assign(p, 0.0);
        S0.assign(static_cast<std::size_t>(p) * p, 0.0);
        for (int k = 0; k < p; ++k) S0[static_cast<std::size_t>(k) * p + k] = 100.0;
        Psib.assign(static_cast<std::size_t>(q) * q, 0.0);
        for (int k = 0; k < q; ++k) Psib[static_cast<std::size_t>(k) * q + k] = 1.0;
        Psic = Psib;
    }
    cs::Design design() const {
        return {N, m, J, p, q, q, y.data(), g.data(), j.data(), xp.data(), wp.data(), zp.data()};
    }
    cs::Priors priors() const {
        return {mu0.data(), S0.data(), Psib.data(), q + 1.0, Psic.data(), q + 1.0, 1.0, 1.0};
    }
};

// Arguments: rows, random slopes (0 or 1), collapsed (0 or 1).
void BM_CrossedSweep(benchmark::State &state) {
    const int rows = static_cast<int>(state.range(0));
    const bool slopes = state.range(1) != 0;
    const Layout layout(rows, slopes ? 3 : 2, slopes ? 2 : 1);
    cs::Options options;
    options.blocking = state.range(2) != 0 ? cs::Blocking::collapsed : cs::Blocking::plain;
    pemrix::host::testing::CallScope scope;
    cs::Sampler sampler(layout.design(), layout.priors(), options);
    if (!sampler.ok()) {
        state.SkipWithError("sampler refused the layout");
        return;
    }
    for (int t = 0; t < 20; ++t) sampler.sweep();
    for (auto _ : state) {
        sampler.sweep();
        benchmark::DoNotOptimize(sampler.beta()[0]);
    }
    // Seconds per row and sweep (shown with an SI prefix: 5n is 5 ns).
    state.counters["per_row"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * rows,
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void Sizes(benchmark::internal::Benchmark *b) {
    for (int slopes : {0, 1})
        for (int collapsed : {0, 1})
            for (int rows : {12500, 25000, 50000, 100000, 200000, 400000})
                b->Args({rows, slopes, collapsed});
}

BENCHMARK(BM_CrossedSweep)->Apply(Sizes)->Unit(benchmark::kMicrosecond);

}  // namespace
