// The proportion of non-null effects: bit for bit against the direct
// method over every frequency and weight point, the frequency range for
// small n, the floor at 0, and the estimates on mixtures.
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

double (*volatile cosine)(double) = ::cos;

// The direct method: every frequency j = 0..top, every k = 0..100, every
// cosine evaluated. Also gives the largest e_j over j >= 1 itself, negative
// or not.
struct Written {
    double result;
    double largest_e;
};

Written written_method(const std::vector<double> &x, double mean, double sd, int top) {
    const int n = static_cast<int>(x.size());
    std::vector<double> z(n), xi(101), f(101), w(101), c(101);
    for (int i = 0; i < n; ++i) z[i] = (x[i] - mean) / sd;
    for (int k = 0; k <= 100; ++k) xi[k] = k / 100.0;
    double best = 0.0, largest = -kInf;
    for (int j = 0; j <= top; ++j) {
        const double t = j * 0.1;
        for (int k = 0; k <= 100; ++k) {
            f[k] = std::exp((t * xi[k]) * (t * xi[k]) * 0.5);
            w[k] = 1.0 - std::fabs(xi[k]);
        }
        for (int k = 0; k <= 100; ++k) {
            const double p = t * xi[k];
            double sum = 0.0;
            for (int i = 0; i < n; ++i) sum += cosine(p * z[i]);
            c[k] = sum / n;
        }
        double num = 0.0, den = 0.0;
        for (int k = 0; k <= 100; ++k) num += w[k] * f[k] * c[k];
        for (int k = 0; k <= 100; ++k) den += w[k];
        const double e = 1.0 - num / den;
        if (e > best) best = e;
        if (j >= 1 && e > largest) largest = e;
    }
    return {best, largest};
}

int written_top(int n) { return static_cast<int>(std::floor(std::sqrt(std::log(static_cast<double>(n))) / 0.1)); }

double library_estimate(const std::vector<double> &x, double mean, double sd) {
    harness::Vector v(x);
    return EpsEst_fdr(v.v, v.n, mean, sd);
}

using harness::same_bits;

TEST(NonNullProportion, ReusedProductsAndSkippedTermsGiveTheBitsOfTheWrittenMethod) {
    struct Case {
        const char *name;
        const char *sample;  // R code
        double mean, sd;
    } cases[] = {
        {"null sample", "set.seed(21); rnorm(200)", 0.0, 1.0},
        {"mixture", "set.seed(22); c(rnorm(170), rnorm(30, 3))", 0.0, 1.0},
        // More values than one block of the sample, the last block partial.
        {"several sample blocks", "set.seed(20); c(rnorm(2300), rnorm(200, 2.5))", 0.0, 1.0},
        {"shifted and scaled null", "set.seed(23); rnorm(150, 0.3, 1.2)", 0.3, 1.2},
        {"wrong null parameters", "set.seed(24); rnorm(120, 1, 2)", -0.5, 0.7},
        {"negative sd", "set.seed(25); c(rnorm(90), rnorm(10, -4))", 0.0, -1.0},
        {"heavy tails", "set.seed(26); rt(160, 2)", 0.0, 1.0},
        // t z overflows for t >= 1.7: e_j is not a number from there on.
        {"products that overflow", "set.seed(27); c(rnorm(99), 1e308)", 0.0, 0.9},
        // At t = 1.7 only the product of xi = 1 overflows: e_17 is still
        // not a number, although the other 100 terms are finite.
        {"only the xi = 1 product overflows", "set.seed(29); c(rnorm(99, 2, 0.3), 1.06e308)", 0.0, 1.0},
        {"large but finite products", "set.seed(28); c(rnorm(99), 1e300, -1e300)", 0.0, 1.0},
        {"all equal", "rep(2, 40)", 2.0, 1.0},
    };
    for (const Case &c : cases) {
        const std::vector<double> x = harness::r_doubles(c.sample);
        const Written expected = written_method(x, c.mean, c.sd, written_top(static_cast<int>(x.size())));
        const double got = library_estimate(x, c.mean, c.sd);
        EXPECT_TRUE(same_bits(got, expected.result)) << c.name << ": " << got << " vs " << expected.result;
    }
    EXPECT_EQ(harness::console(), "");
}

TEST(NonNullProportion, SmallSamplesVisitTheWrittenFrequencies) {
    // n = 1: K = 0, only t = 0 (e = 0). n = 2: K = 8, t up to 0.8; the pair
    // below has e_j rising with j, so visiting t = 0.9 would change the result.
    EXPECT_EQ(library_estimate({5.0}, 0.0, 1.0), 0.0);
    EXPECT_EQ(library_estimate({-100.0}, 0.0, 1.0), 0.0);
    ASSERT_EQ(written_top(2), 8);
    const std::vector<double> pair = {3.0, -3.0};
    const Written to_8 = written_method(pair, 0.0, 1.0, 8);
    const Written to_9 = written_method(pair, 0.0, 1.0, 9);
    ASSERT_GT(to_8.result, 0.0);
    ASSERT_NE(to_8.result, to_9.result);
    EXPECT_EQ(library_estimate(pair, 0.0, 1.0), to_8.result);
}

TEST(NonNullProportion, EdgeSamples) {
    struct Case {
        const char *name;
        std::vector<double> x;
        int n;
        double mean, sd;
    } cases[] = {
        // No frequency is visited and the sample is not read.
        {"n = 0", {}, 0, 0.0, 1.0},
        {"n = -4", {}, -4, 0.0, 1.0},
        {"n = INT_MIN", {}, std::numeric_limits<int>::min(), 0.0, 1.0},
        // Every cosine mean below is not a number, so no e_j counts.
        {"not a number in the sample", {0.1, kNaN, 2.0, 3.0}, 4, 0.0, 1.0},
        {"infinite value", {0.1, kInf, 2.0, 3.0}, 4, 0.0, 1.0},
        {"sd = 0", {0.1, 0.2, 2.0, 3.0}, 4, 0.0, 0.0},
        {"sd = 0, value at the mean (0/0)", {0.0, 0.2}, 2, 0.0, 0.0},
        {"infinite mean", {0.1, 0.2, 2.0, 3.0}, 4, kInf, 1.0},
        {"mean not a number", {0.1, 0.2, 2.0, 3.0}, 4, kNaN, 1.0},
        // All z_i = 0: c_k = 1 and f_k > 1, every e_j < 0.
        {"infinite sd", {0.1, 0.2, 2.0, 3.0}, 4, 0.0, kInf},
    };
    for (const Case &c : cases) {
        harness::Vector v(c.x);
        const double *x = c.n > 0 ? v.v : nullptr;
        const double got = EpsEst_fdr(x, c.n, c.mean, c.sd);
        EXPECT_TRUE(same_bits(got, 0.0)) << c.name << ": " << got;
    }
    EXPECT_EQ(harness::console(), "");
}

TEST(NonNullProportion, AllNegativeDeviationsGiveZeroNotTheLargestOfThem) {
    // Values tighter than the null: e_j < 0 for every j >= 1.
    const std::vector<double> x = harness::r_doubles("set.seed(31); rnorm(300, 0, 0.5)");
    const Written expected = written_method(x, 0.0, 1.0, written_top(300));
    ASSERT_LT(expected.largest_e, 0.0);
    const std::vector<double> zeros(50, 0.0);
    EXPECT_TRUE(same_bits(library_estimate(x, 0.0, 1.0), 0.0));
    EXPECT_TRUE(same_bits(library_estimate(zeros, 0.0, 1.0), 0.0));
}

TEST(NonNullProportion, AllocationFailureReturnsNotANumber) {
    const std::string report =
        "Numerical Recipes run-time error...\nallocation failure in dvector()\n"
        "...now exiting to system...\n";
    harness::Vector x({0.1, -0.4, 1.3, 2.0, 0.5});
    long k = 1;
    for (;; ++k) {
        pemrix::testing::fail_allocation_at(k);
        const double got = EpsEst_fdr(x.v, x.n, 0.0, 1.0);
        const long made = pemrix::testing::allocations_counted();
        pemrix::testing::fail_allocation_at(0);
        if (made < k) break;  // every allocation succeeded
        EXPECT_TRUE(std::isnan(got)) << k;
        EXPECT_EQ(harness::console(), report) << k;
    }
    EXPECT_GT(k, 1);
    EXPECT_EQ(harness::console(), "");
}

TEST(NonNullProportion, EstimatesFollowTheNonNullProportionOfMixtures) {
    // n = 10^4 values: N(0, 1) nulls and a proportion eps of non-nulls
    // N(mu_i, 1), mu_i uniform on [2, 5]. At the top frequencies
    // (t ~ 3 = sqrt(log n)) the reweighted cosine means exp(s^2/2) c(s) have
    // standard deviations up to exp(s^2/2) / sqrt(2n), which the triangular
    // weight averages to at most 0.02; the non-null part loses at most 4 % of
    // its weight (the weighted mean of cos(mu t xi)). Estimates within 0.04 of
    // the truth, and in the order of the proportions, are what a working
    // estimator gives; a fault in the weights, the factors or the frequency
    // range is far outside that.
    struct Case {
        int seed;
        double eps;
    } cases[] = {{41, 0.0}, {42, 0.05}, {43, 0.2}};
    double previous = -1.0;
    for (const Case &c : cases) {
        harness::use_r_generator(c.seed);
        const std::vector<double> x = harness::r_doubles(
            "n <- 10000; k <- round(" + std::to_string(c.eps) +
            " * n); c(rnorm(n - k), rnorm(k, runif(k, 2, 5), 1))");
        const double got = library_estimate(x, 0.0, 1.0);
        EXPECT_NEAR(got, c.eps, 0.04) << "eps " << c.eps;
        EXPECT_GT(got, previous) << "eps " << c.eps;
        previous = got;
    }
}

}  // namespace
