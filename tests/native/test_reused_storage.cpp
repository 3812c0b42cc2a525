// Inversions and multivariate normal draws on storage obtained once and
// reused for several orders against matrix_inverse and RMultiNorm, which
// obtain their own: the same bits in every output and overwritten input,
// the same console text and the same uniforms, also after a covariance that
// is not positive definite.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "boundary.h"
#include "harness.h"
#include "host_random.h"
#include "lu_decomposition_impl.h"
#include "multivariate_normal_impl.h"
#include "pemrix.h"

namespace hr = pemrix::host_random;

namespace {

std::vector<std::uint64_t> bits(double **a, int rows, int cols) {
    std::vector<std::uint64_t> out;
    for (int i = 1; i <= rows; ++i)
        for (int j = 1; j <= cols; ++j) {
            std::uint64_t b;
            std::memcpy(&b, &a[i][j], sizeof b);
            out.push_back(b);
        }
    return out;
}

// A test matrix of order n: kind 0 symmetric positive definite, 1 general
// (pivoting needed), 2 singular (a zero row), 3 symmetric and indefinite.
void fill_test_matrix(harness::Matrix &a, int n, int kind) {
    for (int i = 1; i <= n; ++i)
        for (int j = 1; j <= n; ++j) {
            const double step = 0.6180339887498949 * (i * 7 + j * 3);
            const double u = step - std::floor(step);
            switch (kind) {
                case 0: a.m[i][j] = (i == j ? n + 1.0 : 0.0) + 0.3 / (i + j); break;
                case 1: a.m[i][j] = u - 0.5 + (i + 1 == j ? 2.0 : 0.0); break;
                case 2: a.m[i][j] = i == 2 ? 0.0 : u; break;
                default: a.m[i][j] = (i == j ? (i == n ? -1.0 : 2.0) : 0.1); break;
            }
        }
}

TEST(ReusedStorage, InverseWithoutTheDeterminantMatchesMatrixInverse) {
    const pemrix::InverseStorage storage(7);
    ASSERT_TRUE(storage.ok());
    struct Case {
        int n, kind;
    } cases[] = {{4, 0}, {7, 1}, {5, 1}, {5, 2}, {7, 0}, {4, 1}, {7, 2}, {1, 0}};
    for (const Case &c : cases) {
        harness::Matrix a1(c.n, c.n), a2(c.n, c.n), y1(c.n, c.n), y2(c.n, c.n);
        fill_test_matrix(a1, c.n, c.kind);
        fill_test_matrix(a2, c.n, c.kind);
        matrix_inverse(a1.m, y1.m, c.n);
        const std::string console = harness::console();
        pemrix::inverse_with(storage, a2.m, y2.m, c.n);
        EXPECT_EQ(harness::console(), console) << c.n << " " << c.kind;
        EXPECT_EQ(bits(y1.m, c.n, c.n), bits(y2.m, c.n, c.n)) << c.n << " " << c.kind;
        EXPECT_EQ(bits(a1.m, c.n, c.n), bits(a2.m, c.n, c.n)) << c.n << " " << c.kind;
    }
}

TEST(ReusedStorage, DrawsMatchRMultiNormAcrossOrdersAndFailedFactorisations) {
    // An indefinite covariance after a definite one of the same order: the
    // reused factor must not keep the earlier draw's values.
    struct Case {
        int n, kind;
    } cases[] = {{5, 0}, {5, 3}, {7, 0}, {7, 3}, {7, 0}, {1, 0}, {5, 0}};
    std::vector<double> script;
    for (int k = 0; k < 200; ++k) {
        const double step = 0.7548776662466927 * (k + 1);
        script.push_back(0.02 + 0.96 * (step - std::floor(step)));
    }
    std::vector<std::vector<std::uint64_t>> outputs[2];
    std::string consoles[2];
    int live[2], saved[2];
    for (int reused = 0; reused < 2; ++reused) {
        harness::clear_caches();
        harness::use_script(script);
        const pemrix::MultiNormalStorage storage(7);
        ASSERT_TRUE(storage.ok());
        for (const Case &c : cases) {
            harness::Matrix cov(c.n, c.n);
            fill_test_matrix(cov, c.n, c.kind);
            harness::Vector mean(c.n, 0.5), x(c.n);
            if (reused == 1) {
                pemrix::host::testing::CallScope scope;
                pemrix::multinormal_with(storage, x.v, mean.v, cov.m, c.n);
            } else {
                RMultiNorm(x.v, mean.v, cov.m, c.n);
            }
            double *rows[2] = {nullptr, x.v};
            outputs[reused].push_back(bits(rows, 1, c.n));
            outputs[reused].push_back(bits(cov.m, c.n, c.n));
        }
        consoles[reused] = harness::console();
        live[reused] = harness::live_cursor();
        saved[reused] = harness::saved_cursor();
    }
    EXPECT_EQ(outputs[0], outputs[1]);
    EXPECT_EQ(consoles[0], consoles[1]);
    EXPECT_EQ(consoles[0], "choldc failedcholdc failed");
    EXPECT_EQ(live[0], live[1]);
    EXPECT_EQ(saved[0], saved[1]);
}

TEST(ReusedStorage, InverseColumnsAreThoseOfLubksbOnEachUnitVector) {
    // matrix_inverse solves the n unit columns side by side up to order 8 and
    // one by one above; either way each column must be lubksb's, also when an
    // infinity (kind 4) or a NaN (kind 5) runs through the factors.
    for (int n = 1; n <= 9; ++n) {
        for (int kind = 0; kind <= 5; ++kind) {
            harness::Matrix a(n, n), factors(n, n), y(n, n);
            fill_test_matrix(a, n, kind < 4 ? kind : 1);
            if (kind == 4 && n >= 2) a.m[n][1] = INFINITY;
            if (kind == 5 && n >= 2) a.m[n][n - 1] = NAN;
            for (int i = 1; i <= n; ++i)
                for (int j = 1; j <= n; ++j) factors.m[i][j] = a.m[i][j];
            harness::console();
            matrix_inverse(a.m, y.m, n);
            std::vector<int> permutation(n + 1);
            double parity;
            ludcmp(factors.m, n, permutation.data(), &parity);
            harness::console();
            harness::Matrix expected(n, n);
            for (int j = 1; j <= n; ++j) {
                std::vector<double> column(n + 1, 0.0);
                column[j] = 1.0;
                lubksb(factors.m, n, permutation.data(), column.data());
                for (int i = 1; i <= n; ++i) expected.m[i][j] = column[i];
            }
            EXPECT_EQ(bits(y.m, n, n), bits(expected.m, n, n)) << "order " << n << " kind " << kind;
        }
    }
}

}  // namespace
