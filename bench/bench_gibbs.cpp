// bench_gibbs.cpp - one sweep of the Gibbs engine, per row, and its memory
// per row: on two-factor layouts (dense: every cell of m x J holds a row;
// sparse: m = J = N / 16 levels with the rows thrown at random into the
// cells), for random intercepts (p = 2, q = 1 per factor) and random slopes
// (p = 2, q = 2); against the number of rows and of terms (K = 1..4 crossed
// factors of N / 16 levels each); binomial and Poisson responses beside the
// Gaussian's. bench/README.md keeps the figures of the
// same layouts against the two-factor crossed sampler the engine replaced
// (the same bits from the same seed, so that their effective draws per
// second stood in the ratio of their sweeps' times).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "boundary.h"
#include "chain_threads.h"
#include "gibbs/recorder.h"
#include "gibbs/sampler.h"
#include "host_random.h"

namespace {

namespace gb = pemrix::gibbs;

// The process's resident memory in bytes.
double resident_bytes() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE));
}

// K crossed factors; column 0 of x and of each factor's covariates is the
// intercept, column 1 a covariate shared by all (a slope when q = 2).
struct Layout {
    int N = 0, p = 2, q = 1;
    std::vector<int> levels;
    std::vector<double> y;
    std::vector<std::vector<int>> codes;
    std::vector<double> ones, x;
    std::vector<double> mu0, S0, Psi;

    // dense: m_dense x N / m_dense cells of one row each (K = 2); otherwise
    // K factors of `levels` levels each (N / 16 when 0), rows at random.
    Layout(int rows, int K, int q_, bool dense, int m_dense = 0, int levels_each = 0)
        : N(rows), q(q_) {
        std::mt19937_64 engine(12345);
        std::normal_distribution<double> normal(0.0, 1.0);
        codes.assign(static_cast<std::size_t>(K), std::vector<int>(static_cast<std::size_t>(N)));
        if (dense) {
            // m x J cells, one row each, in a random order.
            const int m = m_dense, J = N / m_dense;
            levels = {m, J};
            std::vector<int> cell(static_cast<std::size_t>(N));
            for (int i = 0; i < N; ++i) cell[static_cast<std::size_t>(i)] = i;
            std::shuffle(cell.begin(), cell.end(), engine);
            for (int i = 0; i < N; ++i) {
                codes[0][static_cast<std::size_t>(i)] = cell[static_cast<std::size_t>(i)] / J + 1;
                codes[1][static_cast<std::size_t>(i)] = cell[static_cast<std::size_t>(i)] % J + 1;
            }
        } else {
            for (int k = 0; k < K; ++k) {
                const int m = levels_each > 0 ? levels_each : N / 16 > 1 ? N / 16 : 2;
                levels.push_back(m);
                std::uniform_int_distribution<int> level(1, m);
                for (int i = 0; i < N; ++i) codes[static_cast<std::size_t>(k)][static_cast<std::size_t>(i)] = level(engine);
            }
        }
        ones.assign(static_cast<std::size_t>(N), 1.0);
        x.resize(static_cast<std::size_t>(N));
        y.resize(static_cast<std::size_t>(N));
        std::vector<std::vector<double>> effects;
        for (int k = 0; k < K; ++k) {
            effects.emplace_back(static_cast<std::size_t>(levels[static_cast<std::size_t>(k)]) * q);
            for (double &v : effects.back()) v = 0.7 * normal(engine);
        }
        for (int i = 0; i < N; ++i) {
            x[static_cast<std::size_t>(i)] = normal(engine);
            double mean = 1.0 + 0.5 * x[static_cast<std::size_t>(i)];
            for (int k = 0; k < K; ++k) {
                const std::size_t l = static_cast<std::size_t>(codes[static_cast<std::size_t>(k)][static_cast<std::size_t>(i)] - 1);
                mean += effects[static_cast<std::size_t>(k)][l * q];
                if (q > 1) mean += x[static_cast<std::size_t>(i)] * effects[static_cast<std::size_t>(k)][l * q + 1];
            }
            y[static_cast<std::size_t>(i)] = mean + normal(engine);
        }
        mu0.assign(static_cast<std::size_t>(p), 0.0);
        S0 = {100.0, 0.0, 0.0, 100.0};
        Psi.assign(static_cast<std::size_t>(q) * q, 0.0);
        for (int k = 0; k < q; ++k) Psi[static_cast<std::size_t>(k) * q + k] = 1.0;
    }
    int terms() const { return static_cast<int>(codes.size()); }
};

// The engine's view: intercepts as flags, the slope column passed.
struct EngineView {
    const double *slope[1];
    std::vector<gb::TermDesign> terms;
    std::vector<gb::TermPrior> term_priors;
    std::vector<const double *> covariances;
    gb::Design design;
    gb::Priors priors;
    gb::Start start;
    double beta0[2] = {0.0, 0.0};
    explicit EngineView(const Layout &d) {
        slope[0] = d.x.data();
        for (int k = 0; k < d.terms(); ++k) {
            gb::TermDesign t;
            t.name = "factor";
            t.levels = d.levels[static_cast<std::size_t>(k)];
            t.codes = d.codes[static_cast<std::size_t>(k)].data();
            t.intercept = true;
            t.column_count = d.q - 1;
            t.columns = slope;
            terms.push_back(t);
            gb::TermPrior prior;
            prior.scale = d.Psi.data();
            prior.df = d.q + 1.0;
            term_priors.push_back(prior);
            covariances.push_back(d.Psi.data());
        }
        design.rows = d.N;
        design.response = d.y.data();
        design.intercept = true;
        design.fixed_column_count = 1;
        design.fixed_columns = slope;
        design.term_count = d.terms();
        design.terms = terms.data();
        priors.beta_mean = d.mu0.data();
        priors.beta_cov = d.S0.data();
        priors.sigma2.shape = 1.0;
        priors.sigma2.scale = 1.0;
        priors.terms = term_priors.data();
        start.beta = beta0;
        start.sigma2 = 1.0;
        start.covariances = covariances.data();
    }
};

void per_row(benchmark::State &state, int rows) {
    state.counters["per_row"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * rows,
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Arguments: rows, dense m (0 for sparse), q. The resident memory the
// sampler adds is counted per row (a rough figure for small layouts, whose
// blocks may reuse memory freed before).
void BM_TwoFactorSweep(benchmark::State &state) {
    const int rows = static_cast<int>(state.range(0));
    const int dense_m = static_cast<int>(state.range(1));
    const int q = static_cast<int>(state.range(2));
    const Layout layout(rows, 2, q, dense_m > 0, dense_m);
    pemrix::host::testing::CallScope scope;
    const double before = resident_bytes();
    const EngineView view(layout);
    gb::Sampler sampler(view.design, view.priors, view.start, gb::Control());
    if (!sampler.ok()) return state.SkipWithError(sampler.status().message);
    state.counters["bytes_per_row"] = (resident_bytes() - before) / rows;
    for (int t = 0; t < 3; ++t) sampler.sweep();
    for (auto _ : state) sampler.sweep();
    benchmark::DoNotOptimize(sampler.beta()[0]);
    per_row(state, rows);
}

void TwoFactorSizes(benchmark::internal::Benchmark *b) {
    struct Shape {
        int rows, dense_m;
    };
    const Shape shapes[] = {{4000, 200},         {100000, 1000},   {1000000, 1000},
                            {10000000, 10000},   {1000000, 0},     {10000000, 0}};
    for (int q : {1, 2})
        for (const Shape &s : shapes) b->Args({s.rows, s.dense_m, q});
}

BENCHMARK(BM_TwoFactorSweep)->Apply(TwoFactorSizes)->Unit(benchmark::kMillisecond)
    ->MinTime(1.0);

// One sweep of a binomial or Poisson response against the Gaussian's on the
// same two-factor layout. Arguments: rows, dense m, family (0 gaussian, 1
// binomial logit, 2 binomial probit, 3 poisson): the binary response is
// y > 1 of the Gaussian layout's, the count a Poisson draw of mean
// exp((y - 1) / 2).
void BM_FamilySweep(benchmark::State &state) {
    const int rows = static_cast<int>(state.range(0));
    const int dense_m = static_cast<int>(state.range(1));
    const int family = static_cast<int>(state.range(2));
    Layout layout(rows, 2, 1, dense_m > 0, dense_m);
    std::mt19937_64 engine(99);
    for (double &y : layout.y) {
        if (family == 1 || family == 2) y = y > 1.0 ? 1.0 : 0.0;
        if (family == 3) y = static_cast<double>(std::poisson_distribution<int>(std::exp((y - 1.0) / 2.0))(engine));
    }
    pemrix::host::testing::CallScope scope;
    EngineView view(layout);
    view.design.family = family == 0 ? gb::Family::gaussian : family == 3 ? gb::Family::poisson
                                                                          : gb::Family::binomial;
    view.design.link = family == 0 ? gb::Link::identity : family == 1 ? gb::Link::logit
                       : family == 2 ? gb::Link::probit : gb::Link::log;
    gb::Sampler sampler(view.design, view.priors, view.start, gb::Control());
    if (!sampler.ok()) return state.SkipWithError(sampler.status().message);
    for (int t = 0; t < 3; ++t) sampler.sweep();
    for (auto _ : state) sampler.sweep();
    benchmark::DoNotOptimize(sampler.beta()[0]);
    per_row(state, rows);
}

void FamilySizes(benchmark::internal::Benchmark *b) {
    for (int family : {0, 1, 2, 3}) {
        b->Args({4000, 200, family});
        b->Args({100000, 1000, family});
        b->Args({1000000, 1000, family});
    }
}

BENCHMARK(BM_FamilySweep)->Apply(FamilySizes)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// Arguments: rows, terms K (crossed factors with the rows at random in
// their cells), q, the levels of each factor (0: N / 16, so that the
// effects of the other terms a row reads are far apart in memory).
void BM_EngineSweepByTerms(benchmark::State &state) {
    const int rows = static_cast<int>(state.range(0));
    const int K = static_cast<int>(state.range(1));
    const int q = static_cast<int>(state.range(2));
    const int levels = static_cast<int>(state.range(3));
    const Layout layout(rows, K, q, false, 0, levels);
    pemrix::host::testing::CallScope scope;
    const EngineView view(layout);
    gb::Sampler sampler(view.design, view.priors, view.start, gb::Control());
    if (!sampler.ok()) return state.SkipWithError(sampler.status().message);
    for (int t = 0; t < 3; ++t) sampler.sweep();
    for (auto _ : state) sampler.sweep();
    benchmark::DoNotOptimize(sampler.beta()[0]);
    per_row(state, rows);
}

void TermSizes(benchmark::internal::Benchmark *b) {
    for (int levels : {0, 1000})
        for (int q : {1, 2})
            for (int K : {1, 2, 3, 4, 5, 6, 8})
                for (int rows : {250000, 1000000}) b->Args({rows, K, q, levels});
}

BENCHMARK(BM_EngineSweepByTerms)->Apply(TermSizes)->Unit(benchmark::kMillisecond);

// A small fit's chain as a session runs it (bench/README.md: lme4's
// Penicillin, diameter ~ 1 + (1 | plate) + (1 | sample)): an intercept
// alone, 24 x 6 cells of one row, inverse-Wishart and inverse-gamma priors,
// on R's thread with one team for the whole piece, every sweep recorded.
// Here the fixed costs of a sweep (its jobs, draws and records) outweigh
// its rows. Argument: sweeps per iteration; the counter is ns a sweep.
void BM_PenicillinChain(benchmark::State &state) {
    const int sweeps = static_cast<int>(state.range(0));
    const int plates = 24, samples = 6, N = plates * samples;
    std::mt19937_64 engine(2024);
    std::normal_distribution<double> normal(0.0, 1.0);
    std::vector<int> plate(static_cast<std::size_t>(N)), sample(static_cast<std::size_t>(N));
    std::vector<double> y(static_cast<std::size_t>(N));
    std::vector<double> plate_effect(plates), sample_effect(samples);
    for (double &b : plate_effect) b = 0.85 * normal(engine);
    for (double &b : sample_effect) b = 1.9 * normal(engine);
    for (int i = 0; i < N; ++i) {
        const std::size_t at = static_cast<std::size_t>(i);
        plate[at] = i / samples + 1;
        sample[at] = i % samples + 1;
        y[at] = 23.0 + plate_effect[at / samples] + sample_effect[at % samples] + 0.55 * normal(engine);
    }
    gb::TermDesign terms[2];
    terms[0].name = "plate";
    terms[0].levels = plates;
    terms[0].codes = plate.data();
    terms[0].intercept = true;
    terms[1].name = "sample";
    terms[1].levels = samples;
    terms[1].codes = sample.data();
    terms[1].intercept = true;
    const double psi = 1.0, mu0 = 0.0, S0 = 1e4, beta0 = 23.0;
    gb::TermPrior term_priors[2];
    for (gb::TermPrior &prior : term_priors) {
        prior.scale = &psi;
        prior.df = 1.0;
    }
    const double *covariances[2] = {&psi, &psi};
    gb::Design design;
    design.rows = N;
    design.response = y.data();
    design.intercept = true;
    design.term_count = 2;
    design.terms = terms;
    gb::Priors priors;
    priors.beta_mean = &mu0;
    priors.beta_cov = &S0;
    priors.sigma2.shape = 0.001;
    priors.sigma2.scale = 0.001;
    priors.terms = term_priors;
    gb::Start start;
    start.beta = &beta0;
    start.sigma2 = 1.0;
    start.covariances = covariances;
    pemrix::host::testing::CallScope scope;
    gb::Sampler sampler(design, priors, start, gb::Control());
    if (!sampler.ok()) return state.SkipWithError(sampler.status().message);
    const std::size_t kept = static_cast<std::size_t>(sweeps);
    std::vector<double> beta(kept), sigma2(kept), cov0(kept), cov1(kept);
    double *const cov_sinks[2] = {cov0.data(), cov1.data()};
    double *const aux_sinks[2] = {nullptr, nullptr};
    gb::DrawSinks sinks;
    sinks.capacity = kept;
    sinks.beta = beta.data();
    sinks.sigma2 = sigma2.data();
    sinks.covariances = cov_sinks;
    sinks.auxiliary = aux_sinks;
    std::atomic<bool> abandon{false};
    pemrix::host::Team team(1, abandon);
    for (int t = 0; t < 100; ++t) sampler.sweep(team);
    double seconds = 0.0;
    for (auto _ : state) {
        gb::Recorder recorder;
        if (!recorder.obtain(sampler).ok()) return state.SkipWithError("no storage");
        const auto begin = std::chrono::steady_clock::now();
        for (int t = 0; t < sweeps; ++t) {
            sampler.sweep(team);
            recorder.record(sampler, sinks, team);
        }
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    }
    benchmark::DoNotOptimize(beta.data());
    state.counters["ns_per_sweep"] =
        1e9 * seconds / (static_cast<double>(state.iterations()) * sweeps);
}

BENCHMARK(BM_PenicillinChain)->Arg(10000)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// The time of one read of the bytes a sweep's passes must read: each term's
// order (its records, working response and weights) once, summed as
// doubles on one thread.
double floor_seconds(const gb::RowStore &store) {
    const auto start = std::chrono::steady_clock::now();
    double sum = 0.0;
    for (int k = 0; k < store.term_count(); ++k) {
        const gb::TermRows &t = store.term(k);
        const std::size_t n = static_cast<std::size_t>(store.rows());
        const std::size_t values = n * static_cast<std::size_t>(store.width());
        double partial[8] = {0, 0, 0, 0, 0, 0, 0, 0};
        for (std::size_t i = 0; i + 8 <= values; i += 8)
            for (int j = 0; j < 8; ++j) partial[j] += t.records[i + j];
        for (std::size_t i = 0; i + 8 <= n; i += 8)
            for (int j = 0; j < 8; ++j) partial[j] += t.response[i + j];
        if (t.weights != nullptr)
            for (std::size_t i = 0; i + 8 <= n; i += 8)
                for (int j = 0; j < 8; ++j) partial[j] += t.weights[i + j];
        for (double p : partial) sum += p;
    }
    benchmark::DoNotOptimize(sum);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The same read shared among `threads` threads, each a contiguous share of
// every array: what the machine's memory gives T cores.
double floor_seconds_threads(const gb::RowStore &store, int threads) {
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> team;
    std::vector<double> sums(static_cast<std::size_t>(threads), 0.0);
    for (int t = 0; t < threads; ++t)
        team.emplace_back([&, t] {
            double partial[8] = {0, 0, 0, 0, 0, 0, 0, 0};
            auto read = [&](const double *a, std::size_t n) {
                const std::size_t first = n * t / threads / 8 * 8, last = n * (t + 1) / threads / 8 * 8;
                for (std::size_t i = first; i < last; i += 8)
                    for (int j = 0; j < 8; ++j) partial[j] += a[i + j];
            };
            for (int k = 0; k < store.term_count(); ++k) {
                const gb::TermRows &term = store.term(k);
                const std::size_t n = static_cast<std::size_t>(store.rows());
                read(term.records, n * static_cast<std::size_t>(store.width()));
                read(term.response, n);
                if (term.weights != nullptr) read(term.weights, n);
            }
            for (double p : partial) sums[static_cast<std::size_t>(t)] += p;
        });
    for (std::thread &t : team) t.join();
    benchmark::DoNotOptimize(sums.data());
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A piece of `sweeps` sweeps of the sampler as a chain on a thread of its
// own, R's thread serving its uniforms (the path of a fit with threads > 1),
// or on R's thread alone for one thread.
double piece_seconds(gb::Sampler &sampler, int sweeps) {
    const auto start = std::chrono::steady_clock::now();
    if (sampler.control().threads == 1 && getenv("SERVED") == nullptr) {
        for (int k = 0; k < sweeps; ++k) sampler.sweep();
    } else {
        struct Piece {
            gb::Sampler *sampler;
            int sweeps;
        } piece{&sampler, sweeps};
        pemrix::host::ServedChain chain = {&sampler.draws().feed(), nullptr, 0,
                                           [](void *context, pemrix::host::Team &team) {
                                               Piece *p = static_cast<Piece *>(context);
                                               for (int k = 0; k < p->sweeps; ++k) p->sampler->sweep(team);
                                           },
                                           &piece, false};
        pemrix::host::run_served(&chain, 1, 1, sampler.control().threads);
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Arguments: rows, dense m (0 for sparse), q, levels per factor when sparse.
// A sweep on one thread against the bandwidth floor of the bytes its passes
// read, the two timed in turn: ns per row and sweep of each, and their
// ratio. The resident memory the sampler adds is counted per row.
void BM_SweepOverFloor(benchmark::State &state) {
    const int rows = static_cast<int>(state.range(0));
    const int dense_m = static_cast<int>(state.range(1));
    const int q = static_cast<int>(state.range(2));
    const int levels = static_cast<int>(state.range(3));
    const Layout layout(rows, 2, q, dense_m > 0, dense_m, levels);
    pemrix::host::testing::CallScope scope;
    const double before = resident_bytes();
    const EngineView view(layout);
    gb::Sampler sampler(view.design, view.priors, view.start, gb::Control());
    if (!sampler.ok()) return state.SkipWithError(sampler.status().message);
    state.counters["bytes_per_row"] = (resident_bytes() - before) / rows;
    for (int t = 0; t < 3; ++t) sampler.sweep();
    double sweep_time = 0.0, floor_time = 0.0;
    long count = 0;
    for (auto _ : state) {
        sweep_time += piece_seconds(sampler, 1);
        floor_time += floor_seconds(sampler.store());
        ++count;
    }
    state.counters["sweep_ns_per_row"] = 1e9 * sweep_time / (static_cast<double>(count) * rows);
    state.counters["floor_ns_per_row"] = 1e9 * floor_time / (static_cast<double>(count) * rows);
    state.counters["over_floor"] = sweep_time / floor_time;
}

void FloorSizes(benchmark::internal::Benchmark *b) {
    struct Shape {
        int rows, dense_m, levels;
    };
    const Shape shapes[] = {{10000, 100, 0},     {100000, 1000, 0},   {1000000, 1000, 0},
                            {10000000, 10000, 0}, {1000000, 0, 100000}, {10000000, 0, 1000000}};
    for (int q : {1, 2})
        for (const Shape &s : shapes) b->Args({s.rows, s.dense_m, q, s.levels});
}

BENCHMARK(BM_SweepOverFloor)->Apply(FloorSizes)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Arguments: rows, dense m (0 for sparse), q, levels per factor when sparse.
// The same chain on 1, 2, 4 and 8 threads (one sampler each, from the same
// design and seed), a piece of sweeps of each in turn within every
// iteration: the speed-up on T threads is the one-thread time over the
// T-thread time of the same iteration.
void BM_SweepThreads(benchmark::State &state) {
    const int rows = static_cast<int>(state.range(0));
    const int dense_m = static_cast<int>(state.range(1));
    const int q = static_cast<int>(state.range(2));
    const int levels = static_cast<int>(state.range(3));
    const Layout layout(rows, 2, q, dense_m > 0, dense_m, levels);
    pemrix::host::testing::CallScope scope;
    const EngineView view(layout);
    const int counts[] = {1, 2, 4, 8};
    std::vector<std::unique_ptr<gb::Sampler>> samplers;
    for (int threads : counts) {
        gb::Control control;
        control.threads = threads;
        samplers.emplace_back(new gb::Sampler(view.design, view.priors, view.start, control));
        if (!samplers.back()->ok()) return state.SkipWithError(samplers.back()->status().message);
        samplers.back()->sweep();
    }
    // Pieces of about 0.2 s on one thread.
    const int sweeps = std::max(1, static_cast<int>(0.2 / (5e-9 * rows)));
    double seconds[4] = {0, 0, 0, 0}, floors[4] = {0, 0, 0, 0};
    for (auto _ : state)
        for (int t = 0; t < 4; ++t) {
            seconds[t] += piece_seconds(*samplers[static_cast<std::size_t>(t)], sweeps);
            for (int s = 0; s < sweeps; ++s) floors[t] += floor_seconds_threads(samplers[0]->store(), counts[t]);
        }
    const double per_sweep_rows = static_cast<double>(state.iterations()) * sweeps * rows;
    for (int t = 0; t < 4; ++t) {
        const std::string T = std::to_string(counts[t]);
        state.counters["ns_per_row_T" + T] = 1e9 * seconds[t] / per_sweep_rows;
        if (t > 0) {
            state.counters["speedup_T" + T] = seconds[0] / seconds[t];
            // The bandwidth the machine gave T threads of a bare read, as a
            // speed-up: what a sweep bound by its reads could reach.
            state.counters["machine_T" + T] = floors[0] / floors[t];
        }
    }
}

void ThreadSizes(benchmark::internal::Benchmark *b) {
    for (int q : {1, 2}) {
        b->Args({1000000, 1000, q, 0});
        b->Args({10000000, 10000, q, 0});
        b->Args({10000000, 0, q, 1000000});
    }
}

// 10^8 rows: the floor ratio alone (one sampler, the layout's 3 GB and the
// store's 5 GB; run when the memory is free).
void HugeSizes(benchmark::internal::Benchmark *b) {
    for (int q : {1, 2}) {
        b->Args({100000000, 10000, q, 0});
        b->Args({100000000, 0, q, 1000000});
    }
}

BENCHMARK(BM_SweepOverFloor)->Name("BM_SweepOverFloorHuge")->Apply(HugeSizes)
    ->Unit(benchmark::kMillisecond)->Iterations(3);

BENCHMARK(BM_SweepThreads)->Apply(ThreadSizes)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
