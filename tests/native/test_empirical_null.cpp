// The empirical null: the chosen frequency and the two estimates, bit for bit
// against a whole-grid computation, its edge cases, and its recovery of the
// null of a sparse mixture.
#include <gtest/gtest.h>

#include <math.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "arrays_impl.h"
#include "harness.h"
#include "pemrix.h"

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// Called through pointers, so that every sine and cosine below is its own
// library call: the reference makes the four evaluations per value and grid
// point of the direct method.
double (*volatile cosine)(double) = ::cos;
double (*volatile sine)(double) = ::sin;

struct Estimate {
    double mean, sd;
    int chosen;
};

// The direct method, all 1000 grid points first, then the choice.
Estimate whole_grid(const std::vector<double> &x, int n, double gamma) {
    std::vector<double> C(1001), S(1001), D(1001), E(1001), R(1001);
    for (int j = 1; j <= 1000; ++j) {
        const double t = j / 200.0;
        double c = 0, s = 0, d = 0, e = 0;
        for (int i = 0; i < n; ++i) c += cosine(t * x[i]);
        for (int i = 0; i < n; ++i) s += sine(t * x[i]);
        for (int i = 0; i < n; ++i) d += x[i] * sine(t * x[i]);
        for (int i = 0; i < n; ++i) e += x[i] * cosine(t * x[i]);
        C[j] = c / n;
        S[j] = s / n;
        D[j] = -(d / n);
        E[j] = e / n;
        R[j] = std::sqrt(C[j] * C[j] + S[j] * S[j]);
    }
    const double tau = std::exp(-gamma * std::log(static_cast<double>(n)));
    int chosen = 1000;
    for (int j = 1; j <= 1000; ++j) {
        if (R[j] <= tau || std::isnan(R[j])) {
            chosen = j;
            break;
        }
    }
    const double t = chosen / 200.0;
    const int j = chosen;
    Estimate out;
    out.sd = std::sqrt(-(C[j] * D[j] + S[j] * E[j]) / (t * (R[j] * R[j])));
    out.mean = (C[j] * E[j] - S[j] * D[j]) / (R[j] * R[j]);
    out.chosen = chosen;
    return out;
}

Estimate library_estimate(const std::vector<double> &x, double gamma) {
    harness::Vector v(x);
    Estimate out{-1.0, -1.0, 0};
    EXPECT_EQ(EstNull_fdr(v.v, v.n, gamma, &out.mean, &out.sd), 0);
    return out;
}

bool same_bits(double a, double b) {
    if (std::isnan(a) && std::isnan(b)) return true;
    std::uint64_t ua, ub;
    std::memcpy(&ua, &a, sizeof a);
    std::memcpy(&ub, &b, sizeof b);
    return ua == ub;
}

TEST(EmpiricalNull, StoppingAtTheChosenFrequencyGivesTheBitsOfTheWholeGrid) {
    struct Case {
        const char *name;
        const char *sample;  // R code
        double gamma;
    } cases[] = {
        {"normal sample, middle of the grid", "set.seed(1); rnorm(400, 0.3, 1.2)", 0.1},
        {"wide sample, early stop", "set.seed(2); rnorm(300, -1, 8)", 0.2},
        {"narrow sample, late stop", "set.seed(3); rnorm(300, 2, 0.4)", 0.05},
        {"mixture with outliers", "set.seed(4); c(rnorm(280), runif(20, -30, 30))", 0.1},
        {"gamma 0: threshold 1", "set.seed(5); rnorm(50)", 0.0},
        {"negative gamma", "set.seed(6); rnorm(50)", -0.5},
        {"gamma not a number: never below", "set.seed(7); rnorm(40)", kNaN},
        {"no point qualifies", "c(0.01, -0.02, 0.015, 0.0)", 1.0},
        {"a single value", "2.5", 0.3},
        {"not a number inside", "c(1, 2, NaN, 3)", 0.1},
        {"an infinite value", "c(1, Inf, 3, 4)", 0.1},
        {"products that overflow", "c(1e308, -1e308, 0.5, 1)", 0.1},
        {"symmetric pairs", "c(1.5, -1.5, 0.25, -0.25, 3, -3)", 0.2},
    };
    for (const Case &c : cases) {
        const std::vector<double> x = harness::r_doubles(c.sample);
        const Estimate expected = whole_grid(x, static_cast<int>(x.size()), c.gamma);
        const Estimate got = library_estimate(x, c.gamma);
        EXPECT_TRUE(same_bits(got.mean, expected.mean))
            << c.name << ": " << got.mean << " vs " << expected.mean << " (j* " << expected.chosen << ")";
        EXPECT_TRUE(same_bits(got.sd, expected.sd))
            << c.name << ": " << got.sd << " vs " << expected.sd << " (j* " << expected.chosen << ")";
    }
    EXPECT_EQ(harness::console(), "");
}

TEST(EmpiricalNull, AdjacentSymmetricPairsGiveMeanExactlyZero) {
    // S and E vanish term by term, whatever the modulus.
    for (double gamma : {0.05, 0.3, 2.0}) {
        std::vector<double> x;
        for (double v : {0.7, 1.9, 0.05, 4.4, 2.2, 1.0, 0.3}) {
            x.push_back(v);
            x.push_back(-v);
        }
        const Estimate got = library_estimate(x, gamma);
        EXPECT_EQ(got.mean, 0.0) << gamma;
        EXPECT_GT(got.sd, 0.0) << gamma;
    }
}

TEST(EmpiricalNull, GridPoints200And1000AreExactly1And5) {
    // For the pair a, -a: C = cos(t a), S = E = 0, D = -a sin(t a), R = |C|.
    // Each case stops at a known grid point; the expected estimates use the
    // literal frequency.
    struct Case {
        const char *name;
        double a, gamma, t;
    } cases[] = {
        // |cos(t pi/2)| falls from 0.0079 at j = 199 to 6e-17 at j = 200,
        // across the threshold 2^-10.
        {"j* = 200", M_PI / 2, 10.0, 1.0},
        // cos(0.1 t) >= cos(0.5) > 2^-1 on the whole grid.
        {"j* = 1000", 0.1, 1.0, 5.0},
    };
    for (const Case &c : cases) {
        const double cos_mean = std::cos(c.t * c.a);
        const double slope = -(c.a * std::sin(c.t * c.a));
        const double r = std::sqrt(cos_mean * cos_mean + 0.0);
        const double sd = std::sqrt(-(cos_mean * slope + 0.0 * 0.0) / (c.t * (r * r)));
        const Estimate got = library_estimate({c.a, -c.a}, c.gamma);
        EXPECT_EQ(got.sd, sd) << c.name;
        EXPECT_EQ(got.mean, 0.0) << c.name;
    }
}

TEST(EmpiricalNull, EdgeSamples) {
    struct Case {
        const char *name;
        std::vector<double> x;
        int n;
        double gamma;
        double mean, sd;  // NaN: not a number expected
    } cases[] = {
        // R = 1 > n^-gamma everywhere: t = 5, D = E = 0.
        {"all zero, n = 5", {0, 0, 0, 0, 0}, 5, 0.5, 0.0, 0.0},
        {"all zero, n = 2", {0, 0}, 2, 0.1, 0.0, 0.0},
        // Every mean is 0/0.
        {"n = 0", {}, 0, 0.1, kNaN, kNaN},
        // The means are -0 and the threshold is exp(NaN): 0/0 at t = 5.
        {"n = -3", {}, -3, 0.1, kNaN, kNaN},
        {"n = INT_MIN", {}, std::numeric_limits<int>::min(), 0.1, kNaN, kNaN},
        // Non-finite values: the first modulus is not a number.
        {"NaN sample", {1.0, kNaN}, 2, 0.1, kNaN, kNaN},
        {"infinite sample", {-kInf, 0.5, 1.0}, 3, 0.1, kNaN, kNaN},
    };
    for (const Case &c : cases) {
        // n <= 0 must not read the sample: there is none to read.
        harness::Vector v(c.x);
        const double *x = c.n > 0 ? v.v : nullptr;
        double mean = -7.0, sd = -7.0;
        EXPECT_EQ(EstNull_fdr(x, c.n, c.gamma, &mean, &sd), 0) << c.name;
        if (std::isnan(c.mean)) {
            EXPECT_TRUE(std::isnan(mean)) << c.name << ": " << mean;
        } else {
            EXPECT_EQ(mean, c.mean) << c.name;
        }
        if (std::isnan(c.sd)) {
            EXPECT_TRUE(std::isnan(sd)) << c.name << ": " << sd;
        } else {
            EXPECT_EQ(sd, c.sd) << c.name;
        }
    }
    EXPECT_EQ(harness::console(), "");
}

TEST(EmpiricalNull, NegativeQuantityUnderTheRootGivesNotANumberSilently) {
    // The pair a, -a with a threshold of 2 stops at j = 1 (t = 0.005), where
    // -(C D + S E) / (t R^2) = a sin(ta) / (t cos(ta)) < 0 since
    // sin(2ta) = sin(4) < 0 for a = 400.
    const double a = 400.0, t = 0.005;
    const double c = std::cos(t * a), d = -(a * std::sin(t * a));
    ASSERT_LT(-(c * d), 0.0);
    const Estimate got = library_estimate({a, -a}, -1.0);
    EXPECT_TRUE(std::isnan(got.sd)) << got.sd;
    EXPECT_EQ(got.mean, 0.0);
    EXPECT_EQ(harness::console(), "");
}

TEST(EmpiricalNull, AllocationFailureLeavesTheOutputsAlone) {
    const std::string report =
        "Numerical Recipes run-time error...\nallocation failure in dvector()\n"
        "...now exiting to system...\n";
    harness::Vector x({0.1, -0.4, 1.3});
    for (long k = 1; k <= 5; ++k) {
        pemrix::testing::fail_allocation_at(k);
        double mean = 11.0, sd = 12.0;
        EXPECT_EQ(EstNull_fdr(x.v, x.n, 0.1, &mean, &sd), 0) << k;
        pemrix::testing::fail_allocation_at(0);
        EXPECT_EQ(mean, 11.0) << k;
        EXPECT_EQ(sd, 12.0) << k;
        EXPECT_EQ(harness::console(), report) << k;
    }
    // Five working vectors in all.
    pemrix::testing::fail_allocation_at(6);
    double mean = 11.0, sd = 12.0;
    EstNull_fdr(x.v, x.n, 0.1, &mean, &sd);
    pemrix::testing::fail_allocation_at(0);
    EXPECT_NE(mean, 11.0);
    EXPECT_EQ(harness::console(), "");
}

TEST(EmpiricalNull, RecoversTheNullOfASparseMixture) {
    // 10^5 values: N(0.3, 1.2^2) nulls and a proportion eps of non-nulls
    // N(mu_i, 1.2^2) with mu_i uniform on [2, 5]; gamma = 0.1 stops near
    // t = 1.3 (threshold 10^-0.5). There the sampling error of each estimate
    // is about 1 / (t R sqrt(2n)) = 0.006. The non-null part biases both
    // estimates (it tilts the phase and the modulus of the characteristic
    // function by up to eps times its distance from the null): independent
    // runs of the formulas on such mixtures gave means 0.26 to 0.31
    // and standard deviations 1.17 to 1.21. The tolerances, 0.06 for the mean
    // and 0.05 for the standard deviation, cover that spread and four
    // sampling errors; a wrong grid, sign or formula is off by far more. A
    // dense non-null part (20 %) is outside what the estimator assumes.
    struct Case {
        int seed;
        double eps;
    } cases[] = {{11, 0.01}, {13, 0.05}};
    for (const Case &c : cases) {
        harness::use_r_generator(c.seed);
        const std::vector<double> x = harness::r_doubles(
            "n <- 100000; k <- round(" + std::to_string(c.eps) +
            " * n); c(rnorm(n - k, 0.3, 1.2), rnorm(k, runif(k, 2, 5), 1.2))");
        const Estimate got = library_estimate(x, 0.1);
        EXPECT_NEAR(got.mean, 0.3, 0.06) << "eps " << c.eps;
        EXPECT_NEAR(got.sd, 1.2, 0.05) << "eps " << c.eps;
    }
}

}  // namespace
