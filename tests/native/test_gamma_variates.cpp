// Gamma, inverse-gamma, Beta(1, a) and Dirichlet variates: scripted
// uniforms, the parameter message, the two draw disciplines, and the
// distributions on R's own generator.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "boundary.h"
#include "harness.h"
#include "host_random.h"
#include "pemrix.h"
#include "sample_statistics.h"

// R's gamma distribution function (scale parametrisation), the reference.
extern "C" double Rf_pgamma(double x, double shape, double scale, int lower_tail, int log_p);

namespace hr = pemrix::host_random;
namespace ss = sample_statistics;

namespace {

const char kParameterError[] = "Gamma parameter error (<0.0)\n";
// The constant of the shape-below-one branch, as the routine writes it.
const double kC05 = (0.5 + 2.718282) / 2.718282;

enum Routine { kGamma, kInverseGamma };

double call(Routine r, double a, double b) { return r == kGamma ? Rgamma(a, b) : R_inverse_gamma(a, b); }

TEST(GammaVariate, ScriptedAttemptsGiveTheExpectedVariates) {
    const double log2 = std::log(2.0), log4 = std::log(4.0);
    // The GS values: x = p^(1/a) below p = 1, x = -log((c - p)/a) above.
    const double gs_low = std::pow(kC05 * 0.25, 2.0);
    const double gs_high = -std::log((kC05 - 0.9 * kC05) / 0.5);
    struct Case {
        const char *name;
        Routine routine;
        double a, b;
        std::vector<double> script;
        double expected;
        int uniforms;
    } cases[] = {
        // E = log 2; acceptance value (log 2) e / 2 = 0.942 > 0.9.
        {"Rgamma(2, 1)", kGamma, 2, 1, {0.5, 0.9}, 2 * log2, 2},
        {"Rgamma(2, 2)", kGamma, 2, 2, {0.5, 0.9}, log2, 2},
        {"R_inverse_gamma(2, 3)", kInverseGamma, 2, 3, {0.5, 0.9}, 3 / (2 * log2), 2},
        // 0.95 exceeds 0.942: the attempt is rejected and both of its
        // uniforms are spent; E = log 4 then has value (log 4) e / 4 = 0.942.
        {"Rgamma(2, 1), one rejection", kGamma, 2, 1, {0.5, 0.95, 0.25, 0.1}, 2 * log4, 4},
        {"R_inverse_gamma(2, 1), one rejection", kInverseGamma, 2, 1, {0.5, 0.95, 0.25, 0.1},
         1 / (2 * log4), 4},
        // Shape 1 accepts every first attempt: -log(u) / b from two uniforms.
        {"Rgamma(1, 4)", kGamma, 1, 4, {0.3, 0.999}, -std::log(0.3) / 4, 2},
        {"Rgamma(1, 0.5)", kGamma, 1, 0.5, {0.7, 0.999}, -std::log(0.7) / 0.5, 2},
        // Shape 0.5, p = c/4 <= 1: x = p^2, accepted as exp(-x) = 0.916 > 0.5.
        {"Rgamma(0.5, 1), p <= 1", kGamma, 0.5, 1, {0.25, 0.5}, gs_low, 2},
        // exp(-x) = 0.916 < 0.95 rejects; then p = 0.9 c > 1 and
        // x^(-1/2) = 0.833 > 0.1 accepts.
        {"Rgamma(0.5, 1), rejection then p > 1", kGamma, 0.5, 1, {0.25, 0.95, 0.9, 0.1}, gs_high,
         4},
        // x^(-1/2) = 0.833 < 0.9 rejects the p > 1 attempt.
        {"Rgamma(0.5, 2), p > 1 rejected", kGamma, 0.5, 2, {0.9, 0.9, 0.25, 0.5}, gs_low / 2, 4},
        {"R_inverse_gamma(0.5, 3), p > 1", kInverseGamma, 0.5, 3, {0.9, 0.1}, 3 / gs_high, 2},
    };
    for (const Case &c : cases) {
        harness::use_script(c.script);
        EXPECT_DOUBLE_EQ(call(c.routine, c.a, c.b), c.expected) << c.name;
        EXPECT_EQ(harness::live_cursor(), c.uniforms) << c.name;
    }
    EXPECT_EQ(harness::console(), "");
}

TEST(GammaVariate, RgammaBracketsEachUniformAndInverseGammaDrawsBare) {
    for (bool literal : {false, true}) {
        hr::testing::set_literal_brackets(literal);
        // Rgamma: the saved seed follows every uniform; in the literal build
        // each of the four uniforms has its own load and save.
        harness::use_script({0.5, 0.95, 0.25, 0.1});
        hr::testing::reset_counts();
        Rgamma(2, 1);
        EXPECT_EQ(harness::saved_cursor(), 4) << literal;
        if (literal) {
            EXPECT_EQ(hr::testing::counts().loads, 4);
            EXPECT_EQ(hr::testing::counts().saves, 4);
        }
        // R_inverse_gamma: bare draws, the saved seed stays where it was.
        harness::use_script({0.5, 0.95, 0.25, 0.1});
        harness::set_saved_cursor(9);
        hr::testing::reset_counts();
        R_inverse_gamma(2, 1);
        EXPECT_EQ(harness::live_cursor(), 4) << literal;
        EXPECT_EQ(harness::saved_cursor(), 9) << literal;
        EXPECT_EQ(hr::testing::counts().loads, 0) << literal;
        EXPECT_EQ(hr::testing::counts().saves, 0) << literal;
    }
}

TEST(GammaVariate, RgammaLoadsTheSavedSeedBeforeItsFirstUniform) {
    // The saved seed points at uniform 2: Rgamma(1, 1) uses 0.4 and 0.5,
    // not the live 0.3.
    harness::use_script({0.3, 0.9, 0.4, 0.5});
    harness::set_saved_cursor(2);
    EXPECT_DOUBLE_EQ(Rgamma(1, 1), -std::log(0.4));
    EXPECT_EQ(harness::live_cursor(), 4);
}

TEST(GammaVariate, RefusedParametersPrintTheMessageAndLeaveTheGeneratorAlone) {
    struct Case {
        const char *name;
        Routine routine;
        double a, b;
    } cases[] = {
        {"Rgamma(0, 1)", kGamma, 0, 1},
        {"Rgamma(1, 0)", kGamma, 1, 0},
        {"Rgamma(-1, 1)", kGamma, -1, 1},
        {"Rgamma(2, -3)", kGamma, 2, -3},
        {"R_inverse_gamma(0, 1)", kInverseGamma, 0, 1},
        {"R_inverse_gamma(1, -2)", kInverseGamma, 1, -2},
        {"R_inverse_gamma(-0.5, 1)", kInverseGamma, -0.5, 1},
        // A shape that is not a number or is infinite would never be
        // accepted: refused in the same way instead of drawing for ever.
        {"Rgamma(NaN, 1)", kGamma, NAN, 1},
        {"Rgamma(inf, 1)", kGamma, INFINITY, 1},
        {"R_inverse_gamma(NaN, 1)", kInverseGamma, NAN, 1},
        {"R_inverse_gamma(inf, 2)", kInverseGamma, INFINITY, 2},
    };
    for (bool literal : {false, true}) {
        hr::testing::set_literal_brackets(literal);
        for (const Case &c : cases) {
            harness::use_script({0.5, 0.9});
            harness::set_saved_cursor(3);
            hr::testing::reset_counts();
            EXPECT_EQ(call(c.routine, c.a, c.b), 0.0) << c.name;
            EXPECT_EQ(harness::console(), kParameterError) << c.name;
            EXPECT_EQ(harness::live_cursor(), 0) << c.name;
            EXPECT_EQ(harness::saved_cursor(), 3) << c.name;
            const hr::testing::Counts n = hr::testing::counts();
            EXPECT_EQ(n.loads + n.saves + n.uniforms, 0) << c.name;
        }
    }
}

TEST(BetaVariate, OneMinusTheRootOfOneBareUniform) {
    struct Case {
        double a, u, expected;
    } cases[] = {
        {1, 0.25, 0.75},
        {2, 0.25, 0.5},
        {0.5, 0.25, 1 - 0.0625},
        {0, 0.25, 1.0},  // u^inf = 0; a is not checked
        {-1, 0.25, -3},  // a < 0 leaves (0, 1)
    };
    for (const Case &c : cases) {
        harness::use_script({c.u, 0.6});
        harness::set_saved_cursor(5);
        hr::testing::reset_counts();
        EXPECT_DOUBLE_EQ(Rbeta(c.a), c.expected) << c.a;
        EXPECT_EQ(harness::live_cursor(), 1) << c.a;
        EXPECT_EQ(harness::saved_cursor(), 5) << c.a;
        EXPECT_EQ(hr::testing::counts().loads + hr::testing::counts().saves, 0) << c.a;
    }
    EXPECT_EQ(harness::console(), "");
}

TEST(DirichletVariate, NormalisedGammaVariatesInIncreasingOrder) {
    const double e1 = -std::log(0.3), e2 = -std::log(0.7);
    struct Case {
        const char *name;
        std::vector<double> alpha;
        std::vector<double> expected;
        int messages, uniforms;
    } cases[] = {
        // Two exponential variates, two uniforms each.
        {"alpha (1, 1)", {1, 1}, {e1 / (e1 + e2), e2 / (e1 + e2)}, 0, 4},
        // The refused middle component is 0 and draws nothing.
        {"alpha (1, 0, 1)", {1, 0, 1}, {e1 / (e1 + e2), 0, e2 / (e1 + e2)}, 1, 4},
        {"alpha (1, -2, 1)", {1, -2, 1}, {e1 / (e1 + e2), 0, e2 / (e1 + e2)}, 1, 4},
        // Every component refused: 0/0 everywhere.
        {"alpha (0, -1)", {0, -1}, {NAN, NAN}, 2, 0},
    };
    for (const Case &c : cases) {
        harness::use_script({0.3, 0.999, 0.7, 0.999});
        harness::Vector alpha(c.alpha);
        harness::Vector out(static_cast<int>(c.alpha.size()), 7.0);
        EXPECT_EQ(RDirichlet(out.v, alpha.v, out.n), 0) << c.name;
        for (int i = 1; i <= out.n; ++i) {
            if (std::isnan(c.expected[i - 1]))
                EXPECT_TRUE(std::isnan(out.v[i])) << c.name << " " << i;
            else
                EXPECT_DOUBLE_EQ(out.v[i], c.expected[i - 1]) << c.name << " " << i;
        }
        std::string messages;
        for (int k = 0; k < c.messages; ++k) messages += kParameterError;
        EXPECT_EQ(harness::console(), messages) << c.name;
        EXPECT_EQ(harness::live_cursor(), c.uniforms) << c.name;
        // The draws are Rgamma's: bracketed, the saved seed kept up to date.
        EXPECT_EQ(harness::saved_cursor(), c.uniforms) << c.name;
    }
}

TEST(DirichletVariate, NoComponentsDrawNothingAndTouchNothing) {
    for (int n : {0, -1}) {
        harness::use_script({0.3, 0.6});
        harness::Vector alpha(std::vector<double>{1, 1});
        harness::Vector out(2, 7.0);
        EXPECT_EQ(RDirichlet(out.v, alpha.v, n), 0);
        EXPECT_EQ(out.v[1], 7.0);
        EXPECT_EQ(out.v[2], 7.0);
        EXPECT_EQ(harness::live_cursor(), 0);
        EXPECT_EQ(harness::saved_cursor(), 0);
    }
    EXPECT_EQ(harness::console(), "");
}

// Distribution tests on R's generator with a fixed seed. A sample mean of N
// draws from a law with variance s^2 is within 5 s / sqrt(N) of the true mean
// with probability 1 - 6e-7; a sample variance is within
// 5 sqrt((2 + kurtosis excess) / N) s^2 of s^2 likewise (to first order);
// the Kolmogorov distance stays below its 0.001 quantile.
const int kDraws = 20000;

TEST(GammaDistribution, MeanVarianceAndShapeOfRgamma) {
    const double b = 2.0;
    for (double a : {0.3, 1.0, 2.5, 40.0}) {
        harness::use_r_generator(20240601);
        std::vector<double> x(kDraws);
        for (double &v : x) v = Rgamma(a, b);
        const ss::Moments m = ss::moments(x);
        const double variance = a / (b * b);
        EXPECT_NEAR(m.mean, a / b, 5 * std::sqrt(variance / kDraws)) << a;
        EXPECT_NEAR(m.variance, variance, 5 * variance * std::sqrt((2 + 6 / a) / kDraws)) << a;
        const double d =
            ss::ks_distance(x, [a, b](double v) { return Rf_pgamma(v, a, 1 / b, 1, 0); });
        EXPECT_LT(d, ss::ks_critical_0001(kDraws)) << a;
    }
    EXPECT_EQ(harness::console(), "");
}

TEST(GammaDistribution, MeanAndShapeOfTheInverseGamma) {
    // Shape 6, scale 5: mean b/(a - 1) = 1, variance b^2/((a - 1)^2 (a - 2))
    // = 1/4. The bare draws run inside one load and save of the caller.
    const double a = 6.0, b = 5.0;
    harness::use_r_generator(7);
    std::vector<double> x(kDraws);
    {
        pemrix::host::testing::CallScope scope;
        hr::load_state();
        for (double &v : x) v = R_inverse_gamma(a, b);
        hr::save_state();
    }
    const ss::Moments m = ss::moments(x);
    EXPECT_NEAR(m.mean, b / (a - 1), 5 * std::sqrt(0.25 / kDraws));
    const double d = ss::ks_distance(x, [a, b](double v) { return Rf_pgamma(b / v, a, 1, 0, 0); });
    EXPECT_LT(d, ss::ks_critical_0001(kDraws));
}

TEST(BetaDistribution, MeanAndShapeOfRbeta) {
    // Beta(1, 3): mean 1/(1 + a) = 1/4, variance a/((1 + a)^2 (a + 2)) = 3/80,
    // distribution function 1 - (1 - x)^3.
    const double a = 3.0;
    harness::use_r_generator(11);
    std::vector<double> x(kDraws);
    {
        pemrix::host::testing::CallScope scope;
        hr::load_state();
        for (double &v : x) v = Rbeta(a);
        hr::save_state();
    }
    const ss::Moments m = ss::moments(x);
    EXPECT_NEAR(m.mean, 1 / (1 + a), 5 * std::sqrt(3.0 / 80 / kDraws));
    const double d = ss::ks_distance(x, [a](double v) { return 1 - std::pow(1 - v, a); });
    EXPECT_LT(d, ss::ks_critical_0001(kDraws));
}

TEST(DirichletDistribution, ComponentMeansAndUnitSums) {
    // alpha = (0.5, 1, 2.5), alpha0 = 4: means alpha_i/alpha0 and variances
    // alpha_i (alpha0 - alpha_i) / (alpha0^2 (alpha0 + 1)).
    const std::vector<double> a = {0.5, 1.0, 2.5};
    const double a0 = 4.0;
    harness::use_r_generator(3);
    harness::Vector alpha(a);
    harness::Vector out(3);
    std::vector<std::vector<double>> components(3, std::vector<double>(kDraws));
    double worst_sum_error = 0.0;
    for (int k = 0; k < kDraws; ++k) {
        RDirichlet(out.v, alpha.v, 3);
        double sum = 0.0;
        for (int i = 1; i <= 3; ++i) {
            components[i - 1][k] = out.v[i];
            sum += out.v[i];
        }
        worst_sum_error = std::max(worst_sum_error, std::fabs(sum - 1));
    }
    // Three quotients and two additions: a few units of 2^-53.
    EXPECT_LE(worst_sum_error, 4.5e-16);
    for (int i = 0; i < 3; ++i) {
        const double variance = a[i] * (a0 - a[i]) / (a0 * a0 * (a0 + 1));
        EXPECT_NEAR(ss::moments(components[i]).mean, a[i] / a0, 5 * std::sqrt(variance / kDraws))
            << i;
    }
}

}  // namespace
