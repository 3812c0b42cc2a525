// Wishart and inverse-Wishart draws: the order of the draws, which normals
// enter W, the degrees of freedom of each row, what happens to S, failures,
// the distribution on R's generator, and the economical handling of R's
// state against the literal per-draw bracket.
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

const char kParameterError[] = "Gamma parameter error (<0.0)\n";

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

// A gamma variate of shape a >= 1 and rate 1/2 from an accepted first
// attempt with first uniform u: 2 a (-log u).
double accepted_chi_square(double a, double u) { return a * -std::log(u) / 0.5; }

void expect_matrix(double **m, int n, const std::vector<double> &expected, const char *name) {
    for (int i = 1; i <= n; ++i)
        for (int j = 1; j <= n; ++j)
            EXPECT_EQ(m[i][j], expected[(i - 1) * n + j - 1]) << name << " [" << i << "][" << j << "]";
}

TEST(Wishart, OneDimensionDrawsAnUnusedNormalThenTheChiSquare) {
    // Uniforms 0.25, 0.75: one polar pair, one deviate used as A[1][1] (it
    // does not enter W) and one left in the cache; then Rgamma(nu/2, 1/2)
    // with nu = 2 accepts its first attempt (0.3, 0.5).
    const double c = -std::log(0.3) / 0.5;
    harness::use_script({0.25, 0.75, 0.3, 0.5});
    harness::Matrix W(1, 1), S(1, 1, {2.5});
    EXPECT_EQ(Rwishart(W.m, 2.0, S.m, 1), 0);
    EXPECT_NEAR(W.m[1][1], 2.5 * c, 4e-16 * 2.5 * c);
    EXPECT_EQ(harness::live_cursor(), 4);
    EXPECT_TRUE(hr::testing::shared_cache_full());
    EXPECT_EQ(S.m[1][1], 2.5);

    harness::clear_caches();
    harness::use_script({0.25, 0.75, 0.3, 0.5});
    harness::Matrix IW(1, 1), IS(1, 1, {2.5});
    EXPECT_EQ(R_inverse_wishart(IW.m, 2.0, IS.m, 1), 0);
    EXPECT_NEAR(IW.m[1][1], 2.5 / c, 8e-16 * 2.5 / c);
    EXPECT_EQ(harness::live_cursor(), 4);
    EXPECT_EQ(harness::console(), "");
}

TEST(Wishart, TwoDimensionsIdentityScaleUsesOnlyTheNormalAboveTheDiagonal) {
    // Normals in column order: A11, A21 from the first pair, A12, A22 from
    // the second. Row 1 has nu = 3 degrees of freedom (Rgamma(1.5, 1/2) on
    // 0.5, 0.5 accepts: exp(0.5 (log E - E + 1)) = 0.97), row 2 has
    // nu - 1 = 2 (Rgamma(1, 1/2) on 0.4, 0.6).
    const Pair second = polar(0.8, 0.35);
    const double a12 = second.first;
    const double c1 = accepted_chi_square(1.5, 0.5), c2 = accepted_chi_square(1.0, 0.4);
    harness::use_script({0.3, 0.6, 0.8, 0.35, 0.5, 0.5, 0.4, 0.6});
    harness::Matrix W(2, 2), S(2, 2, {1, 0, 0, 1});
    Rwishart(W.m, 3.0, S.m, 2);
    EXPECT_DOUBLE_EQ(W.m[1][1], c1);
    EXPECT_DOUBLE_EQ(W.m[1][2], std::sqrt(c1) * a12);
    EXPECT_DOUBLE_EQ(W.m[2][2], c2 + a12 * a12);
    // With L the identity W is T^T T as built, mirrored exactly.
    EXPECT_EQ(W.m[2][1], W.m[1][2]);
    EXPECT_EQ(harness::live_cursor(), 8);
    EXPECT_FALSE(hr::testing::shared_cache_full());
    EXPECT_EQ(harness::console(), "");
}

TEST(Wishart, ThreeDimensionsNineNormalsThenOneChiSquarePerRow) {
    // Five polar pairs give the nine normals d1..d9 (A in column order) and
    // leave d10 in the cache. A12 = d4, A13 = d7, A23 = d8 are the only ones
    // that enter W. Rows have nu - i + 1 = 5, 4, 3 degrees of freedom; each
    // Rgamma accepts its first attempt (acceptance values above 0.97).
    const double u[10] = {0.3, 0.6, 0.8, 0.35, 0.61, 0.12, 0.44, 0.71, 0.2, 0.57};
    double d[11];
    for (int k = 0; k < 5; ++k) {
        const Pair p = polar(u[2 * k], u[2 * k + 1]);
        d[2 * k + 1] = p.first;
        d[2 * k + 2] = p.second;
    }
    const double a12 = d[4], a13 = d[7], a23 = d[8];
    const double c1 = accepted_chi_square(2.5, 0.3), c2 = accepted_chi_square(2.0, 0.4),
                 c3 = accepted_chi_square(1.5, 0.5);
    std::vector<double> script(u, u + 10);
    for (double g : {0.3, 0.5, 0.4, 0.5, 0.5, 0.5}) script.push_back(g);
    harness::use_script(script);
    harness::Matrix W(3, 3), S(3, 3, {1, 0, 0, 0, 1, 0, 0, 0, 1});
    Rwishart(W.m, 5.0, S.m, 3);
    const double expected[3][3] = {
        {c1, std::sqrt(c1) * a12, std::sqrt(c1) * a13},
        {0, c2 + a12 * a12, std::sqrt(c2) * a23 + a12 * a13},
        {0, 0, c3 + a13 * a13 + a23 * a23},
    };
    for (int i = 1; i <= 3; ++i) {
        for (int j = i; j <= 3; ++j) {
            EXPECT_DOUBLE_EQ(W.m[i][j], expected[i - 1][j - 1]) << i << j;
            EXPECT_EQ(W.m[j][i], W.m[i][j]) << i << j;
        }
    }
    EXPECT_EQ(harness::live_cursor(), 16);
    EXPECT_TRUE(hr::testing::shared_cache_full());
    EXPECT_DOUBLE_EQ(gasdev(), d[10]);
    EXPECT_EQ(harness::live_cursor(), 16);
}

TEST(Wishart, RowsWithoutDegreesOfFreedomGetTheParameterMessageAndZero) {
    // nu - i + 1 <= 0 gives that row's Rgamma call the message and c[i] = 0;
    // with S the identity, W[n][n] is then just the sum of the squared
    // normals above it.
    const double u[10] = {0.3, 0.6, 0.8, 0.35, 0.61, 0.12, 0.44, 0.71, 0.2, 0.57};
    double d[11];
    for (int k = 0; k < 5; ++k) {
        const Pair p = polar(u[2 * k], u[2 * k + 1]);
        d[2 * k + 1] = p.first;
        d[2 * k + 2] = p.second;
    }
    struct Case {
        const char *name;
        double nu;
        int n, messages;
        double last_diagonal;
    } cases[] = {
        {"nu = 1.5, n = 3: row 3 has -0.5", 1.5, 3, 1, d[7] * d[7] + d[8] * d[8]},
        {"nu = 0, n = 2: every row", 0.0, 2, 2, d[3] * d[3]},
        {"nu = -1, n = 2: every row", -1.0, 2, 2, d[3] * d[3]},
        {"nu = 2, n = 3: row 3 has 0", 2.0, 3, 1, d[7] * d[7] + d[8] * d[8]},
    };
    for (const Case &c : cases) {
        harness::clear_caches();
        harness::use_script(std::vector<double>(u, u + 10));
        harness::Matrix W(c.n, c.n), S(c.n, c.n);
        for (int i = 1; i <= c.n; ++i) S.m[i][i] = 1.0;
        Rwishart(W.m, c.nu, S.m, c.n);
        std::string messages;
        for (int k = 0; k < c.messages; ++k) messages += kParameterError;
        EXPECT_EQ(harness::console(), messages) << c.name;
        EXPECT_DOUBLE_EQ(W.m[c.n][c.n], c.last_diagonal) << c.name;
        if (c.messages == c.n) EXPECT_EQ(W.m[1][1], 0.0) << c.name;
    }
}

TEST(Wishart, ScaleKeepsItsUpperTriangleOrHoldsLuFactors) {
    const std::vector<double> scale = {4, 2, 2, 3};
    harness::use_script({0.3, 0.6, 0.8, 0.35, 0.4, 0.5, 0.5, 0.5});
    harness::Matrix W(2, 2), S(2, 2, scale);
    Rwishart(W.m, 4.0, S.m, 2);
    expect_matrix(S.m, 2, {4, 2, 1, 3}, "Rwishart");

    harness::Matrix IW(2, 2), IS(2, 2, scale), factors(2, 2, scale);
    R_inverse_wishart(IW.m, 4.0, IS.m, 2);
    int permutation[3];
    double parity;
    ludcmp(factors.m, 2, permutation, &parity);
    expect_matrix(IS.m, 2,
                  {factors.m[1][1], factors.m[1][2], factors.m[2][1], factors.m[2][2]},
                  "R_inverse_wishart");
    EXPECT_EQ(harness::console(), "");
}

TEST(Wishart, ScaleNotPositiveDefiniteGivesZeroAfterAllTheDraws) {
    // Four normals (two pairs) and two chi-squares (Rgamma(2, 1/2) on 0.4,
    // 0.5 and Rgamma(1.5, 1/2) on 0.5, 0.5, both accepted): eight uniforms.
    const std::vector<double> script = {0.3, 0.6, 0.8, 0.35, 0.4, 0.5, 0.5, 0.5};
    harness::use_script(script);
    harness::Matrix W(2, 2, {7, 7, 7, 7}), S(2, 2, {1, 2, 2, 1});
    Rwishart(W.m, 4.0, S.m, 2);
    EXPECT_EQ(harness::console(), "choldc failed");
    expect_matrix(W.m, 2, {0, 0, 0, 0}, "Rwishart");
    EXPECT_EQ(harness::live_cursor(), 8);

    // The inverse scale [[-1/3, 2/3], [2/3, -1/3]] is not positive definite
    // either; the zero draw is then inverted through the singular handling
    // (two zero rows, pivots 1e-20).
    harness::clear_caches();
    harness::use_script(script);
    harness::Matrix IW(2, 2), IS(2, 2, {1, 2, 2, 1});
    R_inverse_wishart(IW.m, 4.0, IS.m, 2);
    const std::string singular = allocation_sequence::report("Singular matrix in routine LUDCMP");
    EXPECT_EQ(harness::console(), "choldc failed" + singular + singular);
    expect_matrix(IW.m, 2, {1 / 1e-20, 0, 0, 1 / 1e-20}, "R_inverse_wishart");
    EXPECT_EQ(harness::live_cursor(), 8);
}

TEST(Wishart, NoDimensionDrawsAndTouchesNothing) {
    for (int n : {0, -2}) {
        for (bool inverse : {false, true}) {
            harness::use_script({0.25, 0.75});
            harness::Matrix W(2, 2, {7, 7, 7, 7}), S(2, 2, {4, 2, 2, 3});
            hr::testing::reset_counts();
            EXPECT_EQ(inverse ? R_inverse_wishart(W.m, 4.0, S.m, n) : Rwishart(W.m, 4.0, S.m, n), 0);
            expect_matrix(W.m, 2, {7, 7, 7, 7}, "W");
            expect_matrix(S.m, 2, {4, 2, 2, 3}, "S");
            EXPECT_EQ(hr::testing::counts().uniforms, 0);
            EXPECT_EQ(harness::saved_cursor(), 0);
        }
    }
    EXPECT_EQ(harness::console(), "");
}

TEST(Wishart, StorageThatCannotBeHadStopsBeforeAnyDrawOrWrite) {
    using allocation_sequence::Sequence;
    struct Case {
        const char *name;
        bool inverse;
        std::vector<std::string> messages;
    } cases[] = {
        // Normals, factor, chi-squares, the factorisation's diagonal.
        {"Rwishart", false, Sequence().dmatrix(2).dmatrix(2).dvector().dvector().messages},
        // Inverse scale, draw, one inversion's storage (used for both
        // inversions), then the storage of the Wishart draw.
        {"R_inverse_wishart", true,
         Sequence().dmatrix(2).dmatrix(2).inversion().dmatrix(2).dmatrix(2).dvector().dvector()
             .messages},
    };
    for (const Case &c : cases) {
        for (std::size_t k = 1; k <= c.messages.size() + 1; ++k) {
            harness::clear_caches();
            harness::use_script({0.3, 0.6, 0.8, 0.35, 0.4, 0.5, 0.5, 0.5});
            harness::Matrix W(2, 2, {7, 7, 7, 7}), S(2, 2, {4, 2, 2, 3});
            hr::testing::reset_counts();
            pemrix::testing::fail_allocation_at(static_cast<long>(k));
            EXPECT_EQ(c.inverse ? R_inverse_wishart(W.m, 4.0, S.m, 2) : Rwishart(W.m, 4.0, S.m, 2),
                      0);
            const long obtained = pemrix::testing::allocations_counted();
            pemrix::testing::fail_allocation_at(0);
            if (k > c.messages.size()) {
                EXPECT_EQ(obtained, static_cast<long>(c.messages.size())) << c.name;
                EXPECT_EQ(harness::console(), "") << c.name;
                EXPECT_NE(W.m[1][1], 7.0) << c.name;
                continue;
            }
            EXPECT_EQ(harness::console(), allocation_sequence::report(c.messages[k - 1]))
                << c.name << " " << k;
            EXPECT_EQ(hr::testing::counts().uniforms, 0) << c.name << " " << k;
            EXPECT_EQ(harness::saved_cursor(), 0) << c.name << " " << k;
            expect_matrix(W.m, 2, {7, 7, 7, 7}, c.name);
            expect_matrix(S.m, 2, {4, 2, 2, 3}, c.name);
        }
    }
}

// A positive-definite 3 x 3 scale for the distribution tests.
const double kScale[3][3] = {{2, 0.6, -0.4}, {0.6, 1, 0.3}, {-0.4, 0.3, 1.5}};

void set_scale(harness::Matrix &S) {
    for (int i = 1; i <= 3; ++i)
        for (int j = 1; j <= 3; ++j) S.m[i][j] = kScale[i - 1][j - 1];
}

TEST(WishartDistribution, MeanIsNuTimesTheScale) {
    // nu = 6, n = 3, N = 20000 draws. W_ij has variance
    // nu (S_ij^2 + S_ii S_jj); the sample mean is checked to 5 standard
    // errors (about 2% of the diagonal means). A row drawn with nu instead of
    // nu - i + 1 degrees of freedom shifts the lower diagonal entries by 11%
    // to 30%. W_ii is S_ii times a chi-square with nu degrees of freedom:
    // variance 2 nu S_ii^2, excess kurtosis 12/nu.
    const int draws = 20000;
    const double nu = 6.0;
    harness::use_r_generator(2024);
    harness::Matrix W(3, 3), S(3, 3);
    set_scale(S);
    std::vector<std::vector<double>> sample(9, std::vector<double>(draws));
    double worst_asymmetry = 0.0;
    for (int k = 0; k < draws; ++k) {
        Rwishart(W.m, nu, S.m, 3);
        for (int i = 1; i <= 3; ++i) {
            for (int j = 1; j <= 3; ++j) {
                sample[(i - 1) * 3 + j - 1][k] = W.m[i][j];
                worst_asymmetry = std::max(worst_asymmetry, std::fabs(W.m[i][j] - W.m[j][i]) /
                                                                std::fabs(W.m[i][i] + W.m[j][j]));
            }
        }
    }
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            const double variance =
                nu * (kScale[i][j] * kScale[i][j] + kScale[i][i] * kScale[j][j]);
            const ss::Moments m = ss::moments(sample[i * 3 + j]);
            EXPECT_NEAR(m.mean, nu * kScale[i][j], 5 * std::sqrt(variance / draws)) << i << j;
            if (i == j)
                EXPECT_NEAR(m.variance, variance,
                            5 * variance * std::sqrt((2 + 12 / nu) / draws))
                    << i;
        }
    }
    // The two entries of a pair are formed separately: they agree to
    // rounding only.
    EXPECT_LT(worst_asymmetry, 1e-14);
    EXPECT_EQ(harness::console(), "");
}

TEST(WishartDistribution, InverseWishartMeanIsTheScaleOverNuMinusNMinusOne) {
    // nu = 10, n = 3: E[W] = S / (nu - n - 1) = S / 6, and
    // Var(W_ij) = ((nu - n + 1) S_ij^2 + (nu - n - 1) S_ii S_jj)
    //             / ((nu - n) (nu - n - 1)^2 (nu - n - 3));
    // the sample means of N = 20000 draws are checked to 5 standard errors.
    const int draws = 20000;
    const double nu = 10.0, n = 3.0;
    harness::use_r_generator(77);
    harness::Matrix W(3, 3), S(3, 3);
    std::vector<std::vector<double>> sample(9, std::vector<double>(draws));
    for (int k = 0; k < draws; ++k) {
        set_scale(S);  // S comes back as LU factors
        R_inverse_wishart(W.m, nu, S.m, 3);
        for (int i = 1; i <= 3; ++i)
            for (int j = 1; j <= 3; ++j) sample[(i - 1) * 3 + j - 1][k] = W.m[i][j];
    }
    const double q = nu - n - 1;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            const double variance = ((nu - n + 1) * kScale[i][j] * kScale[i][j] +
                                     q * kScale[i][i] * kScale[j][j]) /
                                    ((nu - n) * q * q * (nu - n - 3));
            EXPECT_NEAR(ss::moments(sample[i * 3 + j]).mean, kScale[i][j] / q,
                        5 * std::sqrt(variance / draws))
                << i << j;
        }
    }
}

TEST(WishartEconomy, SameDrawsSeedAndOutputAsTheLiteralBracket) {
    // Rejected polar pairs and a rejected gamma attempt are mixed in; the
    // saved seed starts level with the live state and ahead of it.
    const std::vector<double> script = {0.9,  0.95, 0.3,  0.6,  0.8,  0.35, 0.61, 0.12, 0.44,
                                        0.71, 0.2,  0.57, 0.5,  0.99, 0.4,  0.5,  0.3,  0.8,
                                        0.66, 0.27, 0.15, 0.52, 0.73, 0.38, 0.49, 0.91};
    for (bool inverse : {false, true}) {
        for (int n : {1, 2, 3}) {
            for (int start : {0, 3}) {
                std::vector<double> outputs[2];
                int live[2], saved[2];
                long operations[2];
                for (int mode = 0; mode < 2; ++mode) {
                    hr::testing::set_literal_brackets(mode == 1);
                    harness::clear_caches();
                    harness::use_script(script);
                    harness::set_saved_cursor(start);
                    harness::Matrix W(n, n), S(n, n);
                    for (int i = 1; i <= n; ++i)
                        for (int j = 1; j <= n; ++j) S.m[i][j] = i == j ? 2.0 : 0.5;
                    hr::testing::reset_counts();
                    if (inverse)
                        R_inverse_wishart(W.m, 4.5, S.m, n);
                    else
                        Rwishart(W.m, 4.5, S.m, n);
                    for (int i = 1; i <= n; ++i)
                        for (int j = 1; j <= n; ++j) outputs[mode].push_back(W.m[i][j]);
                    live[mode] = harness::live_cursor();
                    saved[mode] = harness::saved_cursor();
                    operations[mode] = hr::testing::counts().loads + hr::testing::counts().saves;
                }
                const std::string what = std::string(inverse ? "inverse " : "") + std::to_string(n) +
                                         " from " + std::to_string(start);
                EXPECT_EQ(outputs[0], outputs[1]) << what;
                EXPECT_EQ(live[0], live[1]) << what;
                EXPECT_EQ(saved[0], saved[1]) << what;
                EXPECT_LT(operations[0], operations[1]) << what;
            }
        }
    }
}

}  // namespace
