// Allocation failure in every routine of the library that obtains storage:
// each routine runs once on a small valid input to count its blocks, then
// once for every k = 1..count with the k-th block refused. Each time the
// console must hold exactly the three-line report of that block, every array
// handed to the routine must be bit for bit as it was, no uniform may be
// drawn (nor R's saved seed changed), no file may appear, every block
// obtained must be released, and the routine must return its documented
// failure value.
#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "allocation_sequence.h"
#include "arrays_impl.h"
#include "harness.h"
#include "host_random.h"
#include "pemrix.h"

namespace hr = pemrix::host_random;
using allocation_sequence::Sequence;

namespace {

using harness::TemporaryDirectory;

const double kSentinel = -777.25;
const int kSavedCursor = 7;

// Copies of the arrays handed to a routine, to compare bit for bit
// afterwards.
class Arrays {
  public:
    void add(const harness::Matrix &a) {
        for (int i = 1; i <= a.rows; ++i) add(a.m[i] + 1, sizeof(double) * a.cols);
    }
    void add(const harness::Vector &v) { add(v.v + 1, sizeof(double) * v.n); }
    void add(const std::vector<int> &v) { add(v.data(), sizeof(int) * v.size()); }
    void add(const void *start, std::size_t bytes) {
        const char *p = static_cast<const char *>(start);
        regions_.push_back({p, std::string(p, bytes)});
    }
    bool unchanged() const {
        for (const Region &r : regions_)
            if (std::memcmp(r.start, r.copy.data(), r.copy.size()) != 0) return false;
        return true;
    }

  private:
    struct Region {
        const char *start;
        std::string copy;
    };
    std::vector<Region> regions_;
};

// What one call left behind.
struct Outcome {
    std::string result;  // the return value as text ("nan", "0", "null", ...)
    bool arrays_unchanged;
};

std::string text(double value) {
    if (std::isnan(value)) return "nan";
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.17g", value);
    return buffer;
}
std::string text(int value) { return std::to_string(value); }
std::string text(const void *pointer) { return pointer == nullptr ? "null" : "non-null"; }

// A symmetric positive-definite n x n matrix.
std::vector<double> spd(int n, double diagonal, double off) {
    std::vector<double> values(static_cast<std::size_t>(n) * n, off);
    for (int i = 0; i < n; ++i) values[static_cast<std::size_t>(i) * n + i] = diagonal;
    return values;
}

std::vector<int> sentinel_ints(int n) { return std::vector<int>(static_cast<std::size_t>(n), -7); }
int *one_based(std::vector<int> &v) { return v.data() - 1; }

// Runs a call inside a fresh temporary directory; reports whether anything

struct Routine {
  const char *name;
  Sequence blocks;         // the report of each block, in the order obtained
  const char *on_failure;  // the documented result after a failure
  bool own_load;           // loads (and saves) R's state even after a failure
  std::function<Outcome()> call;
};

// Every routine of the library that obtains storage, on small valid inputs.
std::vector<Routine> routines() {
    std::vector<Routine> table;
    const int n = 3;

    // The allocators themselves (a matrix: the row table, then each row).
    table.push_back({"vector", Sequence{{"allocation failure in vector()"}}, "null", false, [] {
                         float *v = vector(1, 3);
                         free_vector(v, 1);
                         return Outcome{text(static_cast<const void *>(v)), true};
                     }});
    table.push_back({"ivector", Sequence().ivector(), "null", false, [] {
                         int *v = ivector(1, 3);
                         free_ivector(v, 1);
                         return Outcome{text(static_cast<const void *>(v)), true};
                     }});
    table.push_back({"dvector", Sequence().dvector(), "null", false, [] {
                         double *v = dvector(0, 4);
                         free_dvector(v, 0);
                         return Outcome{text(static_cast<const void *>(v)), true};
                     }});
    table.push_back({"matrix",
                     Sequence{{"allocation failure 1 in matrix()", "allocation failure 2 in matrix()",
                               "allocation failure 2 in matrix()"}},
                     "null", false, [] {
                         float **m = matrix(1, 2, 1, 3);
                         free_matrix(m, 1, 2, 1);
                         return Outcome{text(static_cast<const void *>(m)), true};
                     }});
    table.push_back({"dmatrix", Sequence().dmatrix(3), "null", false, [] {
                         double **m = dmatrix(1, 3, 0, 2);
                         free_dmatrix(m, 1, 3, 0);
                         return Outcome{text(static_cast<const void *>(m)), true};
                     }});
    table.push_back({"imatrix",
                     Sequence{{"allocation failure 1 in imatrix()", "allocation failure 2 in imatrix()",
                               "allocation failure 2 in imatrix()", "allocation failure 2 in imatrix()",
                               "allocation failure 2 in imatrix()"}},
                     "null", false, [] {
                         int **m = imatrix(2, 5, 1, 2);
                         free_imatrix(m, 2, 5, 1);
                         return Outcome{text(static_cast<const void *>(m)), true};
                     }});
    // The views obtain only their row table (the source here is not the
    // library's).
    table.push_back({"submatrix", Sequence{{"allocation failure in submatrix()"}}, "null", false,
                     [] {
                         static float rows[2][3] = {{1, 2, 3}, {4, 5, 6}};
                         float *table_of_rows[2] = {rows[0] - 1, rows[1] - 1};
                         float **source = table_of_rows - 1;
                         float **view = submatrix(source, 1, 2, 1, 3, 1, 1);
                         free_submatrix(view, 1);
                         return Outcome{text(static_cast<const void *>(view)), true};
                     }});
    table.push_back({"convert_matrix", Sequence{{"allocation failure in convert_matrix()"}}, "null",
                     false, [] {
                         float block[6] = {1, 2, 3, 4, 5, 6};
                         float **view = convert_matrix(block, 1, 2, 1, 3);
                         free_convert_matrix(view, 1);
                         return Outcome{text(static_cast<const void *>(view)), true};
                     }});

    // LU family and Cholesky.
    const std::vector<double> general = {4, 1, 2, 1, 5, 1, 2, 1, 6};
    table.push_back({"ludcmp", Sequence().dvector(), "void", false, [general] {
                         harness::Matrix a(n, n, general);
                         std::vector<int> permutation = sentinel_ints(n);
                         double parity = kSentinel;
                         Arrays arrays;
                         arrays.add(a);
                         arrays.add(permutation);
                         arrays.add(&parity, sizeof parity);
                         ludcmp(a.m, n, one_based(permutation), &parity);
                         return Outcome{"void", arrays.unchanged()};
                     }});
    table.push_back({"matrix_logdet", Sequence().ivector().dvector(), "nan", false, [general] {
                         harness::Matrix a(n, n, general);
                         Arrays arrays;
                         arrays.add(a);
                         const double got = matrix_logdet(a.m, n);
                         return Outcome{text(got), arrays.unchanged()};
                     }});
    table.push_back({"matrix_inverse", Sequence().inversion(), "nan", false, [general] {
                         harness::Matrix a(n, n, general), y(n, n, std::vector<double>(9, kSentinel));
                         Arrays arrays;
                         arrays.add(a);
                         arrays.add(y);
                         const double got = matrix_inverse(a.m, y.m, n);
                         return Outcome{text(got), arrays.unchanged()};
                     }});
    table.push_back({"matrix_inverse_diag", Sequence().inversion(), "0", false, [general] {
                         harness::Matrix a(n, n, general), y(n, n, std::vector<double>(9, kSentinel));
                         harness::Vector diag(n, kSentinel);
                         Arrays arrays;
                         arrays.add(a);
                         arrays.add(y);
                         arrays.add(diag);
                         const int got = matrix_inverse_diag(a.m, y.m, diag.v, n);
                         return Outcome{text(got), arrays.unchanged()};
                     }});
    table.push_back({"choldc", Sequence().dvector(), "1", false, [] {
                         harness::Matrix a(n, n, spd(n, 4, 1)), L(n, n, std::vector<double>(9, kSentinel));
                         Arrays arrays;
                         arrays.add(a);
                         arrays.add(L);
                         const int got = choldc(a.m, n, L.m);
                         return Outcome{text(got), arrays.unchanged()};
                     }});

    // Samplers.
    table.push_back({"RMultiNorm", Sequence().dmatrix(n).dvector().dvector(), "0", false, [] {
                         harness::Matrix cov(n, n, spd(n, 2, 0.5));
                         harness::Vector mean({1, 2, 3}), x(n, kSentinel);
                         Arrays arrays;
                         arrays.add(cov);
                         arrays.add(mean);
                         arrays.add(x);
                         const int got = RMultiNorm(x.v, mean.v, cov.m, n);
                         return Outcome{text(got), arrays.unchanged()};
                     }});
    const Sequence wishart = Sequence().dmatrix(n).dmatrix(n).dvector().dvector();
    table.push_back({"Rwishart", wishart, "0", false, [] {
                         harness::Matrix S(n, n, spd(n, 2, 0.5)), W(n, n, std::vector<double>(9, kSentinel));
                         Arrays arrays;
                         arrays.add(S);
                         arrays.add(W);
                         const int got = Rwishart(W.m, 5.0, S.m, n);
                         return Outcome{text(got), arrays.unchanged()};
                     }});
    Sequence inverse_wishart = Sequence().dmatrix(n).dmatrix(n).inversion();
    inverse_wishart.messages.insert(inverse_wishart.messages.end(), wishart.messages.begin(),
                                    wishart.messages.end());
    table.push_back({"R_inverse_wishart", inverse_wishart, "0", false, [] {
                         harness::Matrix S(n, n, spd(n, 2, 0.5)), W(n, n, std::vector<double>(9, kSentinel));
                         Arrays arrays;
                         arrays.add(S);
                         arrays.add(W);
                         const int got = R_inverse_wishart(W.m, 5.0, S.m, n);
                         return Outcome{text(got), arrays.unchanged()};
                     }});
    table.push_back({"permut_sample", Sequence().ivector(), "0", false, [] {
                         std::vector<int> out = sentinel_ints(5);
                         Arrays arrays;
                         arrays.add(out);
                         const int got = permut_sample(one_based(out), 5);
                         return Outcome{text(got), arrays.unchanged()};
                     }});
    table.push_back({"random_order", Sequence().ivector(), "0", false, [] {
                         std::vector<int> out = sentinel_ints(5);
                         Arrays arrays;
                         arrays.add(out);
                         const int got = random_order(one_based(out), 5);
                         return Outcome{text(got), arrays.unchanged()};
                     }});

    // Log densities.
    table.push_back({"DLOGGAUSS", Sequence().dmatrix(n).dvector().dvector().inversion(), "nan", false,
                     [] {
                         harness::Matrix sigma(n, n, spd(n, 2, 0.5));
                         harness::Vector x({0.5, -1, 2}), mu({0, 0.25, 1});
                         Arrays arrays;
                         arrays.add(sigma);
                         arrays.add(x);
                         arrays.add(mu);
                         const double got = DLOGGAUSS(x.v, mu.v, sigma.m, n);
                         return Outcome{text(got), arrays.unchanged()};
                     }});
    table.push_back({"Dlogwishart", Sequence().dmatrix(n).dmatrix(n).inversion(), "nan", false, [] {
                         harness::Matrix W(n, n, spd(n, 3, 0.5)), S(n, n, spd(n, 2, 0.25));
                         Arrays arrays;
                         arrays.add(W);
                         arrays.add(S);
                         const double got = Dlogwishart(W.m, 6.0, S.m, n);
                         return Outcome{text(got), arrays.unchanged()};
                     }});

    // Large-scale inference.
    const std::vector<double> sample = {0.1, -0.4, 1.3, 2.0, 0.5, -1.2, 0.05, 0.9};
    table.push_back({"EstNull_fdr", Sequence().dvector().dvector().dvector().dvector().dvector(), "0",
                     false, [sample] {
                         harness::Vector x(sample);
                         double mean = kSentinel, sd = kSentinel;
                         Arrays arrays;
                         arrays.add(x);
                         arrays.add(&mean, sizeof mean);
                         arrays.add(&sd, sizeof sd);
                         const int got = EstNull_fdr(x.v, x.n, 0.1, &mean, &sd);
                         return Outcome{text(got), arrays.unchanged()};
                     }});
    Sequence eight_vectors;
    for (int i = 0; i < 8; ++i) eight_vectors.dvector();
    table.push_back({"EpsEst_fdr", eight_vectors, "nan", false, [sample] {
                         harness::Vector x(sample);
                         Arrays arrays;
                         arrays.add(x);
                         const double got = EpsEst_fdr(x.v, x.n, 0.0, 1.0);
                         return Outcome{text(got), arrays.unchanged()};
                     }});

    // The fit: its 24 arrays (every matrix one block), then the storage of
    // its sweeps (X'X, z_j'c_j, the inversions' and the draws' working
    // storage), m = 2 groups of J = 3 rows.
    Sequence fit;
    fit.contiguous().contiguous().contiguous().dvector().dvector().dvector();
    fit.contiguous().contiguous().contiguous().contiguous().dvector().dvector();
    fit.contiguous().contiguous().contiguous().contiguous().contiguous().contiguous();
    fit.contiguous().contiguous().dvector().dvector().contiguous().contiguous();
    fit.contiguous().dvector().inversion().dmatrix(7).dvector().dvector();
    table.push_back({"podm0", fit, "no file", true, [] {
                         std::vector<double> rows(17 * 6);
                         for (std::size_t k = 0; k < rows.size(); ++k)
                             rows[k] = std::fmod((k + 1) * 0.6180339887498949, 1.0) * 4 - 2;
                         for (int i = 0; i < 6; ++i) rows[17 * i] += 10;
                         int m = 2, J = 3, length = 102, N = 6, K = 2, B = 1;
                         Arrays arrays;
                         arrays.add(rows.data(), sizeof(double) * rows.size());
                         TemporaryDirectory dir;
                         podm0(&m, &J, rows.data(), &length, &N, &K, &B);
                         const std::vector<std::string> files = dir.entries();
                         return Outcome{files.empty() ? "no file" : "files", arrays.unchanged()};
                     }});
    return table;
}

TEST(AllocationFailure, EveryBlockOfEveryRoutineFailsCleanly) {
    long cases = 0;
    for (const Routine &routine : routines()) {
        // The count, on an uninjected call that must itself go through.
        harness::use_script(std::vector<double>(400, 0.3125));
        pemrix::testing::fail_allocation_at(0);
        const long outstanding = pemrix::testing::blocks_outstanding();
        routine.call();
        const long count = pemrix::testing::allocations_counted();
        harness::console();
        ASSERT_EQ(count, static_cast<long>(routine.blocks.messages.size())) << routine.name;
        EXPECT_EQ(pemrix::testing::blocks_outstanding(), outstanding) << routine.name;

        for (long k = 1; k <= count; ++k) {
            const std::string what = std::string(routine.name) + ", block " + std::to_string(k) +
                                     " of " + std::to_string(count);
            harness::clear_caches();
            harness::use_script(std::vector<double>(400, 0.3125));
            harness::set_saved_cursor(kSavedCursor);
            hr::testing::reset_counts();
            pemrix::testing::fail_allocation_at(k);
            const Outcome outcome = routine.call();
            pemrix::testing::fail_allocation_at(0);
            EXPECT_EQ(harness::console(),
                      allocation_sequence::report(routine.blocks.messages[k - 1]))
                << what;
            EXPECT_EQ(outcome.result, routine.on_failure) << what;
            EXPECT_TRUE(outcome.arrays_unchanged) << what;
            EXPECT_EQ(hr::testing::counts().uniforms, 0) << what;
            EXPECT_EQ(harness::saved_cursor(), kSavedCursor) << what;
            EXPECT_EQ(harness::live_cursor(), routine.own_load ? kSavedCursor : 0) << what;
            EXPECT_FALSE(hr::testing::shared_cache_full()) << what;
            EXPECT_EQ(pemrix::testing::blocks_outstanding(), outstanding) << what;
            ++cases;
        }
    }
    std::printf("[ allocation-failure cases: %ld ]\n", cases);
}

}  // namespace
