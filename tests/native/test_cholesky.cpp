// Cholesky factorisation A = L L^T.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "arrays_impl.h"
#include "harness.h"
#include "pemrix.h"

namespace {

using harness::Matrix;

const double kUntouched = -777.0;

// x in scientific notation, for the recorded figures.
std::string scientific(double x) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3g", x);
    return text;
}

// Row-major elements of the n x n matrix a.
std::vector<double> elements(double **a, int n) {
    std::vector<double> all;
    for (int i = 1; i <= n; ++i)
        for (int j = 1; j <= n; ++j) all.push_back(a[i][j]);
    return all;
}

// Bitwise equal element lists, any NaN equal to any NaN.
bool same_bits(const std::vector<double> &a, const std::vector<double> &b) {
    if (a.size() != b.size()) return false;
    for (std::size_t k = 0; k < a.size(); ++k) {
        if (std::isnan(a[k]) && std::isnan(b[k])) continue;
        if (std::memcmp(&a[k], &b[k], sizeof(double)) != 0) return false;
    }
    return true;
}

TEST(Cholesky, FactorsAndWhatIsLeftInA) {
    const double u = kUntouched;
    const double tiny = std::ldexp(1.0, -27);
    const double r2 = std::sqrt(2.0);
    struct Case {
        const char *what;
        int n;
        std::vector<double> a;
        int result;
        std::vector<double> factor;  // L, or untouched on failure
        std::vector<double> a_after;
        std::string console;
    } cases[] = {
        {"[[4,2],[2,3]]", 2, {4, 2, 2, 3}, 0, {2, 0, 1, r2}, {4, 2, 1, 3}, ""},
        // Only the diagonal and upper triangle are read.
        {"lower triangle ignored", 2, {4, 2, 99, 3}, 0, {2, 0, 1, r2}, {4, 2, 1, 3}, ""},
        {"lower triangle NaN", 2, {4, 2, NAN, 3}, 0, {2, 0, 1, r2}, {4, 2, 1, 3}, ""},
        {"1 x 1", 1, {9}, 0, {3}, {9}, ""},
        {"diagonal",
         3,
         {4, 0, 0, 0, 9, 0, 0, 0, 0.25},
         0,
         {2, 0, 0, 0, 3, 0, 0, 0, 0.5},
         {4, 0, 0, 0, 9, 0, 0, 0, 0.25},
         ""},
        // The second diagonal sum is 1 - 4 = -3: failure, L untouched, the
        // factor's first column left in A.
        {"indefinite", 2, {1, 2, 2, 1}, 1, {u, u, u, u}, {1, 2, 2, 1}, "choldc failed"},
        {"zero", 1, {0}, 1, {u}, {0}, "choldc failed"},
        {"negative zero", 1, {-0.0}, 1, {u}, {-0.0}, "choldc failed"},
        {"negative", 1, {-1}, 1, {u}, {-1}, "choldc failed"},
        {"first of three",
         3,
         {-2, 1, 1, 7, 3, 1, 7, 7, 2},
         1,
         {u, u, u, u, u, u, u, u, u},
         {-2, 1, 1, 7, 3, 1, 7, 7, 2},
         "choldc failed"},
        // Fails at row 3: columns 1 and 2 of the factor are in A's lower
        // triangle.
        {"third of three",
         3,
         {1, 0, 1, -5, 1, 1, -5, -5, 1},
         1,
         {u, u, u, u, u, u, u, u, u},
         {1, 0, 1, 0, 1, 1, 1, 1, 1},
         "choldc failed"},
        // A NaN diagonal sum does not fail the test.
        {"NaN diagonal", 1, {NAN}, 0, {NAN}, {NAN}, ""},
        {"NaN in the upper triangle", 2, {4, NAN, 0, 3}, 0, {2, 0, NAN, NAN}, {4, NAN, NAN, 3}, ""},
        // ((1 + 2^-52) - 2^-54) - 1 = 2^-52: the terms are subtracted for
        // decreasing k (the other order gives 3 * 2^-54).
        {"decreasing k",
         3,
         {1, 0, 1, 0, 1, tiny, 1, tiny, 1 + std::ldexp(1.0, -52)},
         0,
         {1, 0, 0, 0, 1, 0, 1, tiny, std::ldexp(1.0, -26)},
         {1, 0, 1, 0, 1, tiny, 1, tiny, 1 + std::ldexp(1.0, -52)},
         ""},
    };
    for (const Case &c : cases) {
        Matrix a(c.n, c.n, c.a), L(c.n, c.n, std::vector<double>(c.n * c.n, kUntouched));
        EXPECT_EQ(choldc(a.m, c.n, L.m), c.result) << c.what;
        EXPECT_TRUE(same_bits(elements(L.m, c.n), c.factor)) << c.what;
        EXPECT_TRUE(same_bits(elements(a.m, c.n), c.a_after)) << c.what;
        EXPECT_EQ(harness::console(), c.console) << c.what;
    }
}

TEST(Cholesky, EmptyDimensionWritesNothing) {
    for (int n : {0, -1, INT_MIN}) EXPECT_EQ(choldc(nullptr, n, nullptr), 0) << n;
    EXPECT_EQ(harness::console(), "");
}

TEST(Cholesky, AllocationFailureLeavesEverythingUntouched) {
    const std::vector<double> values = {4, 2, 2, 3};
    Matrix a(2, 2, values), L(2, 2, std::vector<double>(4, kUntouched));
    pemrix::testing::fail_allocation_at(1);
    const int result = choldc(a.m, 2, L.m);
    pemrix::testing::fail_allocation_at(0);
    // The factorisation did not happen: reported as a failure.
    EXPECT_EQ(result, 1);
    EXPECT_EQ(harness::console(),
              "Numerical Recipes run-time error...\nallocation failure in dvector()\n"
              "...now exiting to system...\n");
    EXPECT_EQ(elements(a.m, 2), values);
    EXPECT_EQ(elements(L.m, 2), std::vector<double>(4, kUntouched));
    // The diagonal vector is the only block obtained.
    choldc(a.m, 2, L.m);
    EXPECT_EQ(pemrix::testing::allocations_counted(), 1);
}

TEST(Cholesky, ReproducesRandomPositiveDefiniteMatrices) {
    double worst = 0.0;
    for (int n : {1, 2, 3, 6, 10, 20, 35, 50}) {
        harness::use_r_generator(300 + n);
        const std::string code = "n <- " + std::to_string(n) +
                                 "; A <- crossprod(matrix(rnorm(2 * n * n), 2 * n)) + "
                                 "diag(n); as.vector(t(A))";
        const std::vector<double> values = harness::r_doubles(code);
        // R's chol gives the upper factor U = L^T.
        const std::vector<double> upper = harness::r_doubles("as.vector(t(chol(A)))");
        Matrix a(n, n, values), L(n, n);
        // Garbage below the diagonal: only the upper triangle is data.
        for (int i = 2; i <= n; ++i)
            for (int j = 1; j < i; ++j) a.m[i][j] = 1e300 * i;
        ASSERT_EQ(choldc(a.m, n, L.m), 0) << n;
        double scale = 0.0;
        for (double v : values) scale = std::max(scale, std::fabs(v));
        for (int i = 1; i <= n; ++i) {
            for (int j = 1; j <= n; ++j) {
                if (j > i) EXPECT_EQ(L.m[i][j], 0.0) << n << ": " << i << "," << j;
                // The diagonal and upper triangle of A are left as they were.
                if (j >= i) EXPECT_EQ(a.m[i][j], values[(i - 1) * n + (j - 1)]);
                double sum = 0.0;
                for (int k = 1; k <= n; ++k) sum += L.m[i][k] * L.m[j][k];
                const double error = std::fabs(sum - values[(i - 1) * n + (j - 1)]) / scale;
                worst = std::max(worst, error);
                // n eps relative to the largest entry at most.
                EXPECT_LE(error, 1e-13) << n << ": " << i << "," << j;
                // L agrees with R's factor.
                EXPECT_NEAR(L.m[i][j], upper[(j - 1) * n + (i - 1)], 1e-12 * std::sqrt(scale))
                    << n << ": " << i << "," << j;
            }
        }
    }
    RecordProperty("worst_relative_error_of_l_lt", scientific(worst));
    EXPECT_EQ(harness::console(), "");
}

}  // namespace
