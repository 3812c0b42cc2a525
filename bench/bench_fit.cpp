// bench_fit.cpp - podm0 per sweep beside the arithmetic a sweep cannot
// avoid, its growth with the layout, its host-state operations and its peak
// memory; the sweep in a fresh and in a fragmented heap; the cost of the
// interrupt checks.
//
// A sweep's time is that of a fit with K sweeps less that of a fit with no
// sweep (the entry: obtaining the state, reading the data, the priors and
// the starting values), divided by K. The floor performs, on contiguous
// arrays, only what the sweep's results depend on: the inner products over
// the rows (residuals, X'r, x'beta, the group and position data terms, the
// sum of squares), the precision matrices, the 4 x 4, 5 x 5 and 7 x 7
// inversions, the Cholesky factorisations, the normal deviates, the
// conditional means and the covariance sums. Every fit runs in a temporary
// directory, removed afterwards.
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#define R_NO_REMAP
#include <Rinternals.h>

#include "allocation.h"
#include "arrays_impl.h"
#include "boundary.h"
#include "cholesky_impl.h"
#include "crossed_fit_impl.h"
#include "fit_sinks.h"
#include "host_random.h"
#include "lu_decomposition_impl.h"
#include "pemrix.h"

namespace {

namespace cf = pemrix::crossed_fit;
namespace hr = pemrix::host_random;
namespace ht = pemrix::host::testing;
namespace fs = std::filesystem;

// Runs the benchmark inside a fresh temporary directory.
class TemporaryDirectory {
  public:
    TemporaryDirectory() : old_(fs::current_path()) {
        std::string pattern = (fs::temp_directory_path() / "pemrix-bench-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
        fs::current_path(path_);
    }
    ~TemporaryDirectory() {
        fs::current_path(old_);
        fs::remove_all(path_);
    }

  private:
    fs::path old_, path_;
};

// Data rows drawn from the model itself: an intercept and three standard
// normal fixed covariates, standard normal group and position covariates,
// effects with standard deviation 0.5 and unit noise.
std::vector<double> model_rows(int m, int J, unsigned seed) {
    std::mt19937_64 engine(seed);
    std::normal_distribution<double> normal(0.0, 1.0);
    std::vector<double> w(5 * static_cast<std::size_t>(m)), b(w.size());
    std::vector<double> z(7 * static_cast<std::size_t>(J)), c(z.size());
    for (std::size_t k = 0; k < w.size(); ++k) {
        w[k] = normal(engine);
        b[k] = 0.5 * normal(engine);
    }
    for (std::size_t k = 0; k < z.size(); ++k) {
        z[k] = normal(engine);
        c[k] = 0.5 * normal(engine);
    }
    const double beta[4] = {1.0, -0.5, 0.25, 2.0};
    std::vector<double> rows(17 * static_cast<std::size_t>(m) * J);
    for (int g = 0; g < m; ++g) {
        for (int j = 0; j < J; ++j) {
            double *row = rows.data() + 17 * (static_cast<std::size_t>(g) * J + j);
            double y = normal(engine);
            row[1] = 1.0;
            for (int k = 2; k <= 4; ++k) row[k] = normal(engine);
            for (int k = 0; k < 4; ++k) y += row[k + 1] * beta[k];
            for (int k = 0; k < 5; ++k) {
                row[5 + k] = w[5 * g + k];
                y += w[5 * g + k] * b[5 * g + k];
            }
            for (int k = 0; k < 7; ++k) {
                row[10 + k] = z[7 * j + k];
                y += z[7 * j + k] * c[7 * j + k];
            }
            row[0] = y;
        }
    }
    return rows;
}

double fit_seconds(int m, int J, std::vector<double> &rows, int kept) {
    int n_groups = m, n_per_group = J, length = static_cast<int>(rows.size()), N = m * J;
    int burnin = 0;
    const auto start = std::chrono::steady_clock::now();
    podm0(&n_groups, &n_per_group, rows.data(), &length, &N, &kept, &burnin);
    const auto stop = std::chrono::steady_clock::now();
    return std::chrono::duration<double>(stop - start).count();
}

// Enough sweeps for about 0.2 s of fitting at 10 ns a row.
int sweeps_for(long rows) { return static_cast<int>(std::max(2L, std::min(400L, 20000000L / rows))); }

// Arguments: m, J, literal brackets (0 or 1).
void BM_podm0_sweep(benchmark::State &state) {
    const int m = static_cast<int>(state.range(0)), J = static_cast<int>(state.range(1));
    const bool literal = state.range(2) != 0;
    const int sweeps = sweeps_for(static_cast<long>(m) * J);
    std::vector<double> rows = model_rows(m, J, 11);
    TemporaryDirectory dir;
    hr::testing::set_literal_brackets(literal);
    for (auto _ : state) {
        const double fit = fit_seconds(m, J, rows, sweeps);
        const double entry = fit_seconds(m, J, rows, 0);
        state.SetIterationTime(fit - entry);
    }
    hr::testing::set_literal_brackets(false);
    const double N = static_cast<double>(m) * J;
    state.counters["N"] = N;
    state.counters["sweeps"] = sweeps;
    state.counters["s_per_sweep"] = benchmark::Counter(
        sweeps, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["s_per_row"] = benchmark::Counter(
        sweeps * N, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The entry of a fit (no sweep), for comparison with one sweep.
void BM_podm0_entry(benchmark::State &state) {
    const int m = static_cast<int>(state.range(0)), J = static_cast<int>(state.range(1));
    std::vector<double> rows = model_rows(m, J, 11);
    TemporaryDirectory dir;
    for (auto _ : state) state.SetIterationTime(fit_seconds(m, J, rows, 0));
}

// The floor's state: contiguous row-major arrays.
struct Floor {
    int m, J, N;
    std::vector<double> X, y, r, W, Z, b, c, position_fits;
    double XtX[5][5];
    double beta[5];
    double sigma2;
    pemrix::DoubleMatrix C{1, 7, 1, 7}, V{1, 7, 1, 7}, L{1, 7, 1, 7};
    pemrix::DoubleMatrix group_cov{1, 5, 1, 5}, group_precision{1, 5, 1, 5};
    pemrix::DoubleMatrix position_cov{1, 7, 1, 7}, position_precision{1, 7, 1, 7};
    pemrix::DoubleVector diagonal{1, 7}, deviates{1, 7};
    pemrix::InverseStorage inversion{7};
};

void set_up_floor(Floor &f, int m, int J, const std::vector<double> &rows) {
    f.m = m;
    f.J = J;
    f.N = m * J;
    f.X.resize(4 * static_cast<std::size_t>(f.N));
    f.y.resize(f.N);
    f.r.resize(f.N);
    f.W.resize(5 * static_cast<std::size_t>(m));
    f.Z.resize(7 * static_cast<std::size_t>(J));
    f.b.assign(5 * static_cast<std::size_t>(m), 0.1);
    f.c.assign(7 * static_cast<std::size_t>(J), 0.1);
    f.position_fits.assign(J, 0.0);
    for (int i = 0; i < f.N; ++i) {
        const double *row = rows.data() + 17 * static_cast<std::size_t>(i);
        f.y[i] = row[0];
        for (int k = 0; k < 4; ++k) f.X[4 * i + k] = row[1 + k];
        if ((i + 1) % J == 0)
            for (int k = 0; k < 5; ++k) f.W[5 * ((i + 1) / J - 1) + k] = row[5 + k];
        if (i < J)
            for (int k = 0; k < 7; ++k) f.Z[7 * i + k] = row[10 + k];
    }
    for (int k = 0; k < 4; ++k)
        for (int l = 0; l < 4; ++l) {
            double sum = 0.0;
            for (int i = 0; i < f.N; ++i) sum += f.X[4 * i + k] * f.X[4 * i + l];
            f.XtX[k + 1][l + 1] = sum;
        }
    f.sigma2 = 1.0;
    for (int k = 1; k <= 7; ++k)
        for (int l = 1; l <= 7; ++l) {
            f.position_cov[k][l] = k == l ? 0.25 : 0.0;
            if (k <= 5 && l <= 5) f.group_cov[k][l] = k == l ? 0.25 : 0.0;
        }
}

// x = mean + L z for the conditional covariance in V, as a draw does it,
// compiled for the draw's order as the fit's draws are.
void floor_draw(Floor &f, const double *mean, double *x, int n) {
    if (n == 5)
        pemrix::cholesky_factor_order(f.V.get(), std::integral_constant<int, 5>(), f.L.get(),
                                      f.diagonal.get());
    else
        pemrix::cholesky_factor_order(f.V.get(), std::integral_constant<int, 7>(), f.L.get(),
                                      f.diagonal.get());
    for (int i = 1; i <= n; ++i) f.deviates[i] = hr::standard_normal();
    for (int i = 1; i <= n; ++i) {
        double sum = mean[i];
        for (int j = 1; j <= i; ++j) sum += f.L[i][j] * f.deviates[j];
        x[i - 1] = sum;
    }
}

void floor_sweep(Floor &f) {
    double **C = f.C.get();
    double **V = f.V.get();
    const double s2 = f.sigma2;
    double a[8], mu[8];
    // Fixed coefficients.
    for (int k = 1; k <= 4; ++k)
        for (int l = 1; l <= 4; ++l) C[k][l] = f.XtX[k][l] / s2 + (k == l ? 0.01 : 0.0);
    pemrix::inverse_with_order<4>(f.inversion, C, V);
    double xr[4] = {0.0, 0.0, 0.0, 0.0};
    for (int g = 0, i = 0; g < f.m; ++g) {
        double group = 0.0;
        for (int k = 0; k < 5; ++k) group += f.W[5 * g + k] * f.b[5 * g + k];
        for (int j = 0; j < f.J; ++j, ++i) {
            const double res = (f.y[i] - group) - f.position_fits[j];
            f.r[i] = res;
            for (int k = 0; k < 4; ++k) xr[k] += f.X[4 * i + k] * res;
        }
    }
    for (int k = 1; k <= 4; ++k) a[k] = xr[k - 1] / s2;
    for (int k = 1; k <= 4; ++k) {
        double sum = 0.0;
        for (int l = 1; l <= 4; ++l) sum += V[k][l] * a[l];
        f.beta[k] = sum;
    }
    // Group effects.
    pemrix::inverse_with_order<5>(f.inversion, f.group_cov.get(), f.group_precision.get());
    for (int g = 0, i = 0; g < f.m; ++g) {
        const double *w = &f.W[5 * g];
        double sums[5] = {0.0, 0.0, 0.0, 0.0, 0.0};
        for (int j = 0; j < f.J; ++j, ++i) {
            const double *x = &f.X[4 * i];
            double fit = 0.0;
            for (int k = 0; k < 4; ++k) fit += x[k] * f.beta[k + 1];
            const double fixed_residual = f.y[i] - fit;
            const double res = fixed_residual - f.position_fits[j];
            f.r[i] = fixed_residual;
            for (int k = 0; k < 5; ++k) sums[k] += res * w[k];
        }
        for (int k = 1; k <= 5; ++k)
            for (int l = 1; l <= 5; ++l)
                C[k][l] = ((f.J * w[k - 1]) * w[l - 1]) / s2 + f.group_precision[k][l];
        pemrix::inverse_with_order<5>(f.inversion, C, V);
        for (int k = 1; k <= 5; ++k) a[k] = sums[k - 1] / s2;
        for (int k = 1; k <= 5; ++k) {
            double sum = 0.0;
            for (int l = 1; l <= 5; ++l) sum += V[k][l] * a[l];
            mu[k] = sum;
        }
        floor_draw(f, mu, &f.b[5 * g], 5);
    }
    // Position effects.
    pemrix::inverse_with_order<7>(f.inversion, f.position_cov.get(), f.position_precision.get());
    std::vector<double> &sums = f.c;  // replaced by the draws
    std::fill(sums.begin(), sums.end(), 0.0);
    for (int g = 0, i = 0; g < f.m; ++g) {
        double group = 0.0;
        for (int k = 0; k < 5; ++k) group += f.W[5 * g + k] * f.b[5 * g + k];
        for (int j = 0; j < f.J; ++j, ++i) {
            const double res = f.r[i] - group;
            f.r[i] = res;
            for (int k = 0; k < 7; ++k) sums[7 * j + k] += f.Z[7 * j + k] * res;
        }
    }
    for (int j = 0; j < f.J; ++j) {
        const double *z = &f.Z[7 * j];
        for (int k = 1; k <= 7; ++k)
            for (int l = 1; l <= 7; ++l)
                C[k][l] = ((f.m * z[k - 1]) * z[l - 1]) / s2 + f.position_precision[k][l];
        pemrix::inverse_with_order<7>(f.inversion, C, V);
        for (int k = 1; k <= 7; ++k) a[k] = sums[7 * j + k - 1] / s2;
        for (int k = 1; k <= 7; ++k) {
            double sum = 0.0;
            for (int l = 1; l <= 7; ++l) sum += V[k][l] * a[l];
            mu[k] = sum;
        }
        floor_draw(f, mu, &f.c[7 * j], 7);
    }
    for (int j = 0; j < f.J; ++j) {
        double fit = 0.0;
        for (int k = 0; k < 7; ++k) fit += f.Z[7 * j + k] * f.c[7 * j + k];
        f.position_fits[j] = fit;
    }
    // Covariances: the upper triangles of the sums of outer products.
    double cov_b[5][5] = {}, cov_c[7][7] = {};
    for (int g = 0; g < f.m; ++g)
        for (int k = 0; k < 5; ++k)
            for (int l = k; l < 5; ++l) cov_b[k][l] += f.b[5 * g + k] * f.b[5 * g + l];
    for (int j = 0; j < f.J; ++j)
        for (int k = 0; k < 7; ++k)
            for (int l = k; l < 7; ++l) cov_c[k][l] += f.c[7 * j + k] * f.c[7 * j + l];
    for (int k = 0; k < 7; ++k)
        for (int l = 0; l < 7; ++l) {
            const double sum_c = k <= l ? cov_c[k][l] : cov_c[l][k];
            f.position_cov[k + 1][l + 1] = (sum_c + (k == l ? 0.01 : 0.0)) / (f.J + 8.01);
            if (k < 5 && l < 5) {
                const double sum_b = k <= l ? cov_b[k][l] : cov_b[l][k];
                f.group_cov[k + 1][l + 1] = (sum_b + (k == l ? 0.01 : 0.0)) / (f.m + 6.01);
            }
        }
    // Residual variance.
    double squares = 0.0;
    for (int g = 0, i = 0; g < f.m; ++g)
        for (int j = 0; j < f.J; ++j, ++i) {
            const double res = f.r[i] - f.position_fits[j];
            f.r[i] = res;
            squares += res * res;
        }
    f.sigma2 = (squares * 0.5 + 0.05) / ((f.N * 0.5 + 0.05) - 1.0);
}

void BM_sweep_floor(benchmark::State &state) {
    const int m = static_cast<int>(state.range(0)), J = static_cast<int>(state.range(1));
    const std::vector<double> rows = model_rows(m, J, 11);
    Floor f;
    set_up_floor(f, m, J, rows);
    pemrix::host::testing::CallScope scope;
    hr::load_state();
    for (auto _ : state) {
        floor_sweep(f);
        benchmark::ClobberMemory();
    }
    hr::save_state();
    const double N = static_cast<double>(m) * J;
    state.counters["N"] = N;
    state.counters["sigma2"] = f.sigma2;
    state.counters["s_per_sweep"] = benchmark::Counter(
        1, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["s_per_row"] = benchmark::Counter(
        N, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// podm0 and the floor in turns, K sweeps each per iteration, so that a
// change in the machine's load falls on both: the ratio of their total
// times per sweep.
void BM_podm0_over_floor(benchmark::State &state) {
    const int m = static_cast<int>(state.range(0)), J = static_cast<int>(state.range(1));
    const int sweeps = sweeps_for(static_cast<long>(m) * J);
    std::vector<double> rows = model_rows(m, J, 11);
    Floor f;
    set_up_floor(f, m, J, rows);
    TemporaryDirectory dir;
    double fit_total = 0.0, floor_total = 0.0;
    for (auto _ : state) {
        const double fit = fit_seconds(m, J, rows, sweeps);
        const double entry = fit_seconds(m, J, rows, 0);
        double floor;
        {
            pemrix::host::testing::CallScope scope;
            hr::load_state();
            const auto start = std::chrono::steady_clock::now();
            for (int t = 0; t < sweeps; ++t) floor_sweep(f);
            const auto stop = std::chrono::steady_clock::now();
            hr::save_state();
            floor = std::chrono::duration<double>(stop - start).count();
        }
        state.SetIterationTime(fit - entry);
        fit_total += fit - entry;
        floor_total += floor;
    }
    const double N = static_cast<double>(m) * J;
    state.counters["N"] = N;
    state.counters["s_per_sweep"] = benchmark::Counter(
        sweeps, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["floor_s_per_sweep"] = floor_total / (sweeps * static_cast<double>(state.iterations()));
    state.counters["over_floor"] = fit_total / floor_total;
    state.counters["s_per_row"] = benchmark::Counter(
        sweeps * N, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Loads and saves of R's random state in one fit (K = 10, B = 0) with
// literal and economical brackets.
void BM_podm0_host_operations(benchmark::State &state) {
    const int m = static_cast<int>(state.range(0)), J = static_cast<int>(state.range(1));
    std::vector<double> rows = model_rows(m, J, 11);
    TemporaryDirectory dir;
    long operations[2] = {0, 0};
    for (auto _ : state) {
        for (int literal = 0; literal < 2; ++literal) {
            hr::testing::set_literal_brackets(literal == 1);
            hr::testing::reset_counts();
            fit_seconds(m, J, rows, 10);
            const hr::testing::Counts counts = hr::testing::counts();
            operations[literal] = counts.loads + counts.saves;
        }
    }
    hr::testing::set_literal_brackets(false);
    state.counters["economical"] = static_cast<double>(operations[0]);
    state.counters["literal"] = static_cast<double>(operations[1]);
    state.counters["literal_over_economical"] =
        static_cast<double>(operations[1]) / static_cast<double>(operations[0]);
}

double heap_in_use() {
    const struct mallinfo2 info = mallinfo2();
    return static_cast<double>(info.uordblks + info.hblkhd);
}

double resident_bytes() {
    long pages = 0, resident = 0;
    std::FILE *statm = std::fopen("/proc/self/statm", "r");
    if (statm != nullptr) {
        if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(statm);
    }
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE));
}

double peak_resident_bytes() {
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) * 1024.0;
}

// The rise of the process's peak resident memory during one fit (K = 2)
// against the heap that the fit's state holds (its 24 arrays, allocator
// overhead included, measured around obtaining it) and against that state
// with the sweep storage. Meaningful only as the first benchmark of a fresh
// process (--benchmark_filter=podm0_peak_memory): the peak must not already
// lie above the resident size when the fit starts.
void BM_podm0_peak_memory(benchmark::State &state) {
    const int m = static_cast<int>(state.range(0)), J = static_cast<int>(state.range(1));
    std::vector<double> rows = model_rows(m, J, 11);
    TemporaryDirectory dir;
    double rise = 0.0;
    for (auto _ : state) {
        const double before = resident_bytes();
        fit_seconds(m, J, rows, 2);
        rise = peak_resident_bytes() - before;
    }
    const cf::Layout layout{m, J, m * J};
    const double heap_before = heap_in_use();
    double state_bytes;
    {
        // The 24 arrays and the sweep storage.
        cf::FitState fit_state(layout);
        state_bytes = heap_in_use() - heap_before;
    }
    state.counters["state_MB"] = state_bytes / 1e6;
    state.counters["peak_rise_MB"] = rise / 1e6;
    state.counters["rise_over_state"] = rise / state_bytes;
}

// ---- The fit's sweep as the .Call entry runs it -------------------------

// A fit of the conditional iteration at m x J with its paths in memory, its
// state obtained at construction: set up from the rows, then timed over
// `sweeps` sweeps.
class MemoryFit {
  public:
    MemoryFit(int m, int J, const std::vector<double> &rows, int sweeps)
        : fit_(cf::Layout{m, J, m * J}, sweeps, 0),
          beta_(4 * static_cast<std::size_t>(sweeps)), sigma2_(sweeps),
          group_cov_(cf::kGroupCovEntries * static_cast<std::size_t>(sweeps)),
          position_cov_(cf::kPositionCovEntries * static_cast<std::size_t>(sweeps)),
          group_sums_(5 * static_cast<std::size_t>(m)),
          position_sums_(7 * static_cast<std::size_t>(J)),
          sink_(cf::MemoryPaths{beta_.data(), sigma2_.data(), group_cov_.data(),
                                position_cov_.data(), group_sums_.data(),
                                position_sums_.data()},
                sweeps),
          sweeps_(sweeps) {
        if (!fit_.ok()) throw std::runtime_error("the fit could not obtain its state");
        cf::read_rows(fit_.state(), rows.data());
    }
    // The seconds of the sweeps (inside one call of the library, as a piece
    // of the .Call entry runs them), from set.seed(11) and an empty deviate
    // cache, so that every run gives the same bits.
    double run() {
        R_ParseEvalString("set.seed(11)", R_GlobalEnv);
        hr::clear_shared_cache();
        pemrix::host::testing::CallScope scope;
        hr::load_state();
        fit_.set_up(false);
        const auto start = std::chrono::steady_clock::now();
        fit_.run(sweeps_, sink_);
        const auto stop = std::chrono::steady_clock::now();
        return std::chrono::duration<double>(stop - start).count();
    }
    double sigma2() const { return fit_.state().sigma2; }

  private:
    cf::Fit fit_;
    std::vector<double> beta_, sigma2_, group_cov_, position_cov_, group_sums_, position_sums_;
    cf::MemorySink sink_;
    int sweeps_;
};

// Fragments the process's heap as a long R session does (a JAGS model alive
// beside the fit, say): 4 * 10^5 small R vectors and as many small malloc
// blocks, obtained in turn, then every other one of each released and R's
// collector run. The rest stays held to the end of the process, so the
// fragmentation lasts for every benchmark that runs after it.
void fragment_heap() {
    static bool fragmented = false;
    if (fragmented) return;
    fragmented = true;
    const int kObjects = 400000;
    SEXP objects = PROTECT(Rf_allocVector(VECSXP, kObjects));
    R_PreserveObject(objects);
    UNPROTECT(1);
    static std::vector<void *> blocks(kObjects);
    std::mt19937 engine(7);
    for (int k = 0; k < kObjects; ++k) {
        SET_VECTOR_ELT(objects, k, Rf_allocVector(REALSXP, 1 + engine() % 16));
        blocks[k] = std::malloc(16 + engine() % 496);
    }
    for (int k = 0; k < kObjects; k += 2) {
        SET_VECTOR_ELT(objects, k, R_NilValue);
        std::free(blocks[k]);
        blocks[k] = nullptr;
    }
    R_gc();
}

// Arguments: m, J, fragmented (0 or 1). The sweep of the fit whose state is
// obtained after the heap is fragmented or not. Registered fresh first: the
// fragmentation cannot be undone within the process.
void BM_fit_sweep_heap(benchmark::State &state) {
    const int m = static_cast<int>(state.range(0)), J = static_cast<int>(state.range(1));
    const int sweeps = sweeps_for(static_cast<long>(m) * J);
    const std::vector<double> rows = model_rows(m, J, 11);
    if (state.range(2) != 0) fragment_heap();
    double sigma2 = 0.0;
    for (auto _ : state) {
        MemoryFit fit(m, J, rows, sweeps);
        state.SetIterationTime(fit.run());
        sigma2 = fit.sigma2();
    }
    state.counters["sigma2"] = sigma2;
    state.counters["s_per_sweep"] = benchmark::Counter(
        sweeps, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Arguments: N, fragmented (0 or 1). The control of the fragmentation: one
// pass of 4 inner products over N rows of 4 doubles that are separate
// blocks, obtained after the heap is fragmented or not (the layout of an
// index-range matrix whose rows are blocks of their own).
void BM_row_blocks_pass(benchmark::State &state) {
    const int N = static_cast<int>(state.range(0));
    if (state.range(1) != 0) fragment_heap();
    std::vector<double *> rows(N);
    std::vector<double> r(N);
    for (int i = 0; i < N; ++i) {
        rows[i] = static_cast<double *>(pemrix::obtain_block(4 * sizeof(double)));
        for (int k = 0; k < 4; ++k) rows[i][k] = 0.25 * k + 1e-6 * i;
        r[i] = 1.0 - 1e-6 * i;
    }
    for (auto _ : state) {
        double sums[4] = {0.0, 0.0, 0.0, 0.0};
        for (int i = 0; i < N; ++i)
            for (int k = 0; k < 4; ++k) sums[k] += rows[i][k] * r[i];
        benchmark::DoNotOptimize(sums);
    }
    for (double *row : rows) pemrix::release_block(row);
    state.counters["ns_per_row"] = benchmark::Counter(
        N, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// ---- The cost of the interrupt checks -------------------------------------

// Arguments: m, J, budget (0: the default, else the units between checks).
// The same fit with that budget and with a budget no fit spends (no check
// at all), in the order ABBA within each iteration so that drifts of the
// machine fall on both: their ratio, and the host calls of each (a check is
// one, with a save of R's state before it when one is owed).
void BM_interrupt_checks(benchmark::State &state) {
    const int m = static_cast<int>(state.range(0)), J = static_cast<int>(state.range(1));
    const std::int64_t budget = state.range(2);
    const std::int64_t never = std::int64_t(1) << 62;
    const int sweeps = sweeps_for(static_cast<long>(m) * J);
    const std::vector<double> rows = model_rows(m, J, 11);
    double with_checks = 0.0, without = 0.0;
    long calls_with = 0, calls_without = 0;
    auto timed = [&](std::int64_t units, long *calls) {
        MemoryFit fit(m, J, rows, sweeps);
        ht::set_interrupt_budget(units);
        ht::fail_host_call_at(0, ht::Failure::error);
        const double seconds = fit.run();
        *calls = ht::host_calls_counted();
        ht::set_interrupt_budget(0);
        return seconds;
    };
    for (auto _ : state) {
        const double a1 = timed(budget, &calls_with);
        const double b1 = timed(never, &calls_without);
        const double b2 = timed(never, &calls_without);
        const double a2 = timed(budget, &calls_with);
        with_checks += a1 + a2;
        without += b1 + b2;
        state.SetIterationTime(a1 + a2);
    }
    state.counters["s_per_sweep"] = benchmark::Counter(
        2 * sweeps, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["checked_over_unchecked"] = with_checks / without;
    state.counters["host_calls_checked"] = static_cast<double>(calls_with);
    state.counters["host_calls_unchecked"] = static_cast<double>(calls_without);
}

const benchmark::TimeUnit kMs = benchmark::kMillisecond;

// The two sizes of the targets, and the literal brackets at the small one.
BENCHMARK(BM_podm0_sweep)->Args({1000, 100, 0})->Args({200, 20, 0})->Args({200, 20, 1})
    ->UseManualTime()->Unit(kMs);
BENCHMARK(BM_sweep_floor)->Args({1000, 100})->Args({200, 20})->Unit(kMs);
BENCHMARK(BM_podm0_entry)->Args({1000, 100})->Args({200, 20})->UseManualTime()->Unit(kMs);
// Growth: N = 10^4, 10^5, 10^6 with m or J held, and J or m varied at fixed N.
BENCHMARK(BM_podm0_sweep)
    ->Args({100, 100, 0})->Args({1000, 10, 0})
    ->Args({1000, 100, 0})->Args({100, 1000, 0})->Args({10000, 10, 0})
    ->Args({10000, 100, 0})->Args({1000, 1000, 0})->Args({100000, 10, 0})
    ->Name("BM_podm0_growth")->UseManualTime()->Unit(kMs);
BENCHMARK(BM_sweep_floor)
    ->Args({100, 100})->Args({1000, 10})
    ->Args({1000, 100})->Args({100, 1000})->Args({10000, 10})
    ->Args({10000, 100})->Args({1000, 1000})->Args({100000, 10})
    ->Name("BM_floor_growth")->Unit(kMs);
BENCHMARK(BM_podm0_over_floor)->Args({1000, 100})->Args({200, 20})
    ->Args({100, 100})->Args({1000, 10})->Args({10000, 100})->Args({1000, 1000})
    ->Args({100000, 10})->UseManualTime()->Unit(kMs);
BENCHMARK(BM_podm0_host_operations)->Args({200, 20})->Iterations(1)->Unit(kMs);
// Fresh first, then fragmented (see BM_fit_sweep_heap).
BENCHMARK(BM_fit_sweep_heap)->Args({1000, 100, 0})->UseManualTime()->MinTime(4)->Unit(kMs);
BENCHMARK(BM_row_blocks_pass)->Args({100000, 0})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_fit_sweep_heap)->Args({1000, 100, 1})->UseManualTime()->MinTime(4)->Unit(kMs);
BENCHMARK(BM_row_blocks_pass)->Args({100000, 1})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_interrupt_checks)->Args({1000, 100, 0})->Args({200, 20, 0})->Args({1000, 100, 1})
    ->UseManualTime()->MinTime(4)->Unit(kMs);
BENCHMARK(BM_podm0_peak_memory)->Args({1000, 1000})->Args({1000, 100})->Iterations(1)->Unit(kMs);

}  // namespace
