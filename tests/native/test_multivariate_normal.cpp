// Multivariate normal draws: the factor, the deviates and the cache they
// come through, a covariance that is not positive definite, storage that
// cannot be had, the distribution on R's generator, and the economical
// handling of R's state against the literal per-draw bracket.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "allocation_sequence.h"
#include "arrays_impl.h"
#include "harness.h"
#include "host_random.h"
#include "pemrix.h"
#include "sample_statistics.h"

namespace hr = pemrix::host_random;
namespace ss = sample_statistics;

namespace {

// The two deviates of the polar pair (u1, u2): the one handed out first
// (from u2) and the one cached (from u1).
struct Pair {
    double first, second;
};
Pair polar(double u1, double u2) {
    const double x = 2 * u1 - 1, y = 2 * u2 - 1, s = x * x + y * y;
    const double f = std::sqrt(-2 * std::log(s) / s);
    return {y * f, x * f};
}

const double kRootLog2 = std::sqrt(std::log(2.0));

TEST(MultivariateNormal, ScriptedDrawsThroughTheFactor) {
    // Uniforms 0.25, 0.75 give z = (sqrt(log 2), -sqrt(log 2)).
    const double z1 = kRootLog2, z2 = -kRootLog2;
    struct Case {
        const char *name;
        int n;
        std::vector<double> mean, cov;
        std::vector<double> expected, cov_after;
        bool cache_after;
    } cases[] = {
        {"n = 1", 1, {1.5}, {4}, {1.5 + 2 * z1}, {4}, true},
        {"identity", 2, {1, -1}, {1, 0, 0, 1}, {1 + z1, -1 + z2}, {1, 0, 0, 1}, false},
        {"mean 0, identity", 2, {0, 0}, {1, 0, 0, 1}, {z1, z2}, {1, 0, 0, 1}, false},
        {"[[4, 2], [2, 3]]", 2, {0, 0}, {4, 2, 2, 3}, {2 * z1, z1 + std::sqrt(2.0) * z2},
         {4, 2, 1, 3}, false},
        // The strict lower triangle is not read.
        {"[[4, 2], [99, 3]]", 2, {0, 0}, {4, 2, 99, 3}, {2 * z1, z1 + std::sqrt(2.0) * z2},
         {4, 2, 1, 3}, false},
        {"[[4, 2], [2, 3]], mean (1, 2)", 2, {1, 2}, {4, 2, 2, 3},
         {1 + 2 * z1, 2 + z1 + std::sqrt(2.0) * z2}, {4, 2, 1, 3}, false},
    };
    for (const Case &c : cases) {
        harness::clear_caches();
        harness::use_script({0.25, 0.75});
        harness::Vector mean(c.mean);
        harness::Vector x(c.n, 7.0);
        harness::Matrix cov(c.n, c.n, c.cov);
        EXPECT_EQ(RMultiNorm(x.v, mean.v, cov.m, c.n), 0) << c.name;
        for (int i = 1; i <= c.n; ++i) EXPECT_DOUBLE_EQ(x.v[i], c.expected[i - 1]) << c.name;
        for (int i = 1; i <= c.n; ++i)
            for (int j = 1; j <= c.n; ++j)
                EXPECT_EQ(cov.m[i][j], c.cov_after[(i - 1) * c.n + j - 1]) << c.name;
        EXPECT_EQ(hr::testing::shared_cache_full(), c.cache_after) << c.name;
        EXPECT_EQ(harness::live_cursor(), 2) << c.name;
        EXPECT_EQ(harness::saved_cursor(), 2) << c.name;
    }
    EXPECT_EQ(harness::console(), "");
}

TEST(MultivariateNormal, ResultMayOverwriteTheMean) {
    harness::use_script({0.25, 0.75});
    harness::Vector x(std::vector<double>{1, 2});
    harness::Matrix cov(2, 2, {4, 2, 2, 3});
    RMultiNorm(x.v, x.v, cov.m, 2);
    EXPECT_DOUBLE_EQ(x.v[1], 1 + 2 * kRootLog2);
    EXPECT_DOUBLE_EQ(x.v[2], 2 + kRootLog2 - std::sqrt(2.0) * kRootLog2);
}

TEST(MultivariateNormal, DeviatesComeThroughTheSharedCache) {
    const Pair p1 = polar(0.3, 0.6), p2 = polar(0.8, 0.35);
    // Cache empty, n = 3: two pairs, each uniform in its own bracket, and one
    // deviate left for the next request.
    hr::testing::set_literal_brackets(true);
    harness::use_script({0.3, 0.6, 0.8, 0.35});
    harness::Vector mean(3, 0.0), x(3);
    harness::Matrix identity(3, 3, {1, 0, 0, 0, 1, 0, 0, 0, 1});
    hr::testing::reset_counts();
    RMultiNorm(x.v, mean.v, identity.m, 3);
    EXPECT_DOUBLE_EQ(x.v[1], p1.first);
    EXPECT_DOUBLE_EQ(x.v[2], p1.second);
    EXPECT_DOUBLE_EQ(x.v[3], p2.first);
    EXPECT_EQ(hr::testing::counts().uniforms, 4);
    EXPECT_EQ(hr::testing::counts().loads, 4);
    EXPECT_EQ(hr::testing::counts().saves, 4);
    EXPECT_TRUE(hr::testing::shared_cache_full());
    // The cached deviate goes to the next gasdev, which draws nothing.
    EXPECT_DOUBLE_EQ(gasdev(), p2.second);
    EXPECT_EQ(harness::live_cursor(), 4);

    // A deviate cached at entry is z[1].
    harness::clear_caches();
    harness::use_script({0.3, 0.6, 0.8, 0.35});
    gasdev();
    harness::Vector one_mean(std::vector<double>{10.0}), one(1);
    harness::Matrix nine(1, 1, {9});
    RMultiNorm(one.v, one_mean.v, nine.m, 1);
    EXPECT_DOUBLE_EQ(one.v[1], 10 + 3 * p1.second);
    EXPECT_EQ(harness::live_cursor(), 2);
    EXPECT_FALSE(hr::testing::shared_cache_full());
}

TEST(MultivariateNormal, CovarianceNotPositiveDefiniteGivesTheMean) {
    struct Case {
        const char *name;
        int n;
        std::vector<double> cov, cov_after;
        int uniforms;
    } cases[] = {
        // Second diagonal sum 1 - 4 = -3; the factor's column 1 (2) is left
        // in the strict lower triangle.
        {"[[1, 2], [5, 1]]", 2, {1, 2, 5, 1}, {1, 2, 2, 1}, 2},
        {"[[0]]", 1, {0}, {0}, 2},
        {"[[-1, 0, 0], ...]", 3, {-1, 0, 0, 0, 1, 0, 0, 0, 1}, {-1, 0, 0, 0, 1, 0, 0, 0, 1}, 4},
    };
    for (const Case &c : cases) {
        harness::clear_caches();
        harness::use_script({0.3, 0.6, 0.8, 0.35});
        std::vector<double> m;
        for (int i = 1; i <= c.n; ++i) m.push_back(1.25 * i - 3);
        harness::Vector mean(m), x(c.n, 7.0);
        harness::Matrix cov(c.n, c.n, c.cov);
        EXPECT_EQ(RMultiNorm(x.v, mean.v, cov.m, c.n), 0) << c.name;
        EXPECT_EQ(harness::console(), "choldc failed") << c.name;
        for (int i = 1; i <= c.n; ++i) EXPECT_EQ(x.v[i], mean.v[i]) << c.name;
        for (int i = 1; i <= c.n; ++i)
            for (int j = 1; j <= c.n; ++j)
                EXPECT_EQ(cov.m[i][j], c.cov_after[(i - 1) * c.n + j - 1]) << c.name;
        // The n deviates are drawn all the same.
        EXPECT_EQ(harness::live_cursor(), c.uniforms) << c.name;
        EXPECT_EQ(hr::testing::shared_cache_full(), c.n % 2 == 1) << c.name;
    }
}

TEST(MultivariateNormal, NoDimensionDrawsAndTouchesNothing) {
    for (int n : {0, -3}) {
        harness::use_script({0.25, 0.75});
        harness::Vector mean(std::vector<double>{1, 2}), x(2, 7.0);
        harness::Matrix cov(2, 2, {4, 2, 2, 3});
        hr::testing::reset_counts();
        EXPECT_EQ(RMultiNorm(x.v, mean.v, cov.m, n), 0);
        EXPECT_EQ(x.v[1], 7.0);
        EXPECT_EQ(x.v[2], 7.0);
        EXPECT_EQ(cov.m[2][1], 2.0);
        EXPECT_EQ(hr::testing::counts().uniforms, 0);
        EXPECT_EQ(harness::saved_cursor(), 0);
    }
    EXPECT_EQ(harness::console(), "");
}

TEST(MultivariateNormal, StorageThatCannotBeHadStopsBeforeAnyDraw) {
    // The factor (table, two rows), the deviates, and the factorisation's
    // diagonal.
    const std::vector<std::string> messages =
        allocation_sequence::Sequence().dmatrix(2).dvector().dvector().messages;
    harness::Vector mean(std::vector<double>{1, 2});
    for (std::size_t k = 1; k <= messages.size() + 1; ++k) {
        harness::clear_caches();
        harness::use_script({0.25, 0.75});
        harness::Vector x(2, 7.0);
        harness::Matrix cov(2, 2, {4, 2, 2, 3});
        hr::testing::reset_counts();
        pemrix::testing::fail_allocation_at(static_cast<long>(k));
        EXPECT_EQ(RMultiNorm(x.v, mean.v, cov.m, 2), 0);
        const long obtained = pemrix::testing::allocations_counted();
        pemrix::testing::fail_allocation_at(0);
        if (k > messages.size()) {
            // Every block obtained: the ordinary draw.
            EXPECT_EQ(obtained, static_cast<long>(messages.size()));
            EXPECT_EQ(harness::console(), "");
            EXPECT_DOUBLE_EQ(x.v[1], 1 + 2 * kRootLog2);
            continue;
        }
        EXPECT_EQ(harness::console(), allocation_sequence::report(messages[k - 1])) << k;
        EXPECT_EQ(hr::testing::counts().uniforms, 0) << k;
        EXPECT_EQ(harness::live_cursor(), 0) << k;
        EXPECT_EQ(harness::saved_cursor(), 0) << k;
        EXPECT_FALSE(hr::testing::shared_cache_full()) << k;
        EXPECT_EQ(x.v[1], 7.0) << k;
        EXPECT_EQ(x.v[2], 7.0) << k;
        EXPECT_EQ(cov.m[2][1], 2.0) << k;
    }
}

TEST(MultivariateNormalDistribution, SampleMeanAndCovarianceMatchTheParameters) {
    // N = 20000 draws. The sample mean of component i has variance
    // S_ii / N and the sample covariance (i, j) variance about
    // (S_ii S_jj + S_ij^2) / N; each is checked to 5 of its standard errors.
    const int draws = 20000;
    const double sigma[3][3] = {{4, 1.2, -0.8}, {1.2, 2, 0.5}, {-0.8, 0.5, 1}};
    const double mu[3] = {1, -2, 0.5};
    harness::use_r_generator(99);
    harness::Vector mean(std::vector<double>(mu, mu + 3)), x(3);
    harness::Matrix cov(3, 3, {4, 1.2, -0.8, 1.2, 2, 0.5, -0.8, 0.5, 1});
    std::vector<std::vector<double>> sample(3, std::vector<double>(draws));
    for (int k = 0; k < draws; ++k) {
        RMultiNorm(x.v, mean.v, cov.m, 3);
        for (int i = 0; i < 3; ++i) sample[i][k] = x.v[i + 1];
    }
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(ss::moments(sample[i]).mean, mu[i], 5 * std::sqrt(sigma[i][i] / draws)) << i;
        for (int j = 0; j < 3; ++j) {
            const double se =
                std::sqrt((sigma[i][i] * sigma[j][j] + sigma[i][j] * sigma[i][j]) / draws);
            EXPECT_NEAR(ss::covariance(sample[i], sample[j]), sigma[i][j], 5 * se) << i << j;
        }
    }
}

TEST(MultivariateNormalEconomy, SameDrawsSeedAndOutputAsTheLiteralBracket) {
    // Pairs outside the unit circle are mixed in, so some pairs are rejected;
    // the saved seed starts behind and ahead of the live state.
    const std::vector<double> script = {0.9, 0.95, 0.3, 0.6, 0.05, 0.02, 0.8, 0.35,
                                        0.61, 0.12, 0.44, 0.71, 0.2, 0.9, 0.57, 0.33};
    for (int dimension : {1, 2, 3, 5}) {
        for (int start : {0, 2}) {
            std::vector<double> outputs[2];
            int live[2], saved[2];
            long operations[2];
            for (int mode = 0; mode < 2; ++mode) {
                hr::testing::set_literal_brackets(mode == 1);
                harness::clear_caches();
                harness::use_script(script);
                harness::set_saved_cursor(start);
                harness::Vector mean(dimension, 0.5), x(dimension);
                harness::Matrix cov(dimension, dimension);
                for (int i = 1; i <= dimension; ++i)
                    for (int j = 1; j <= dimension; ++j) cov.m[i][j] = i == j ? 2.0 : 0.3;
                hr::testing::reset_counts();
                RMultiNorm(x.v, mean.v, cov.m, dimension);
                outputs[mode].assign(x.v + 1, x.v + 1 + dimension);
                live[mode] = harness::live_cursor();
                saved[mode] = harness::saved_cursor();
                operations[mode] = hr::testing::counts().loads + hr::testing::counts().saves;
            }
            EXPECT_EQ(outputs[0], outputs[1]) << dimension << " " << start;
            EXPECT_EQ(live[0], live[1]) << dimension << " " << start;
            EXPECT_EQ(saved[0], saved[1]) << dimension << " " << start;
            EXPECT_LT(operations[0], operations[1]) << dimension << " " << start;
        }
    }
}

}  // namespace
