// Univariate and multivariate log densities against R's own densities and
// closed forms, the constants they use, and what they do to their arguments.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "allocation_sequence.h"
#include "arrays_impl.h"
#include "harness.h"
#include "pemrix.h"

namespace {

// The library's ln Gamma series lies within 2.1e-10 of R's lgamma on
// [1e-4, 1e4] (largest near x = 15); 2.5e-10 is that bound with room for the
// rounding of the surrounding terms.
const double kSeriesError = 2.5e-10;
// 0.5 (ln 2 pi - ln 6.2831853): the amount by which a normal log density
// with 6.2831853 for 2 pi lies above the exact one, per dimension.
const double kGaussOffset = 0.5 * (std::log(2 * M_PI) - std::log(6.2831853));
// 0.25 (ln pi - 1.1447298847067335): per unit of n (n - 1), the amount by
// which the Wishart log density with the eight-decimal ln pi lies above the
// exact one.
const double kPiOffset = 0.25 * (std::log(M_PI) - 1.1447298847067335);

std::string fmt(double x) {
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", x);
    return text;
}

TEST(LogGamma, TheLibrarySeriesEverywhere) {
    for (double x : {5e-5, 0.01, 0.3, 0.5, 1.0, 1.5, 2.0, 2.5, 7.0, 15.0, 40.0, 171.5, 1e4}) {
        EXPECT_EQ(loggamma(x), gammln(x)) << x;
        const double reference = harness::r_double("lgamma(" + fmt(x) + ")");
        EXPECT_NEAR(loggamma(x), reference, kSeriesError + 1e-15 * std::fabs(reference)) << x;
    }
    // lnGamma(1) = lnGamma(2) = 0 up to the series' own error.
    EXPECT_NEAR(loggamma(1.0), 0.0, 1e-10);
    EXPECT_NEAR(loggamma(2.0), 0.0, 1e-10);
}

TEST(LogFactorial, SumOfLogarithms) {
    struct Case {
        int n;
        double expected, tolerance;
    } cases[] = {
        {0, 0.0, 0.0},
        {-3, 0.0, 0.0},
        {1, 0.0, 0.0},
        // log 1 + log 2 + log 3 against log 6: two roundings.
        {3, std::log(6.0), 4.5e-16},
        // A sum of n rounded terms: n units of 2^-53 relative at most.
        {10, harness::r_double("lfactorial(10)"), 10 * 1.2e-16 * 15.1},
        {170, harness::r_double("lfactorial(170)"), 170 * 1.2e-16 * 706.6},
    };
    for (const Case &c : cases) EXPECT_NEAR(logpum(c.n), c.expected, c.tolerance) << c.n;
}

TEST(GammaLogDensity, AgreesWithDgammaToTheSeriesError) {
    // log(b) - b x + (a - 1) log(b x) - lnGamma(a) differs from R's dgamma
    // (log = TRUE) by the series error of lnGamma(a) and the rounding of
    // four terms.
    struct Case {
        double x, a, b;
    } cases[] = {{0.5, 1, 1}, {2, 3, 0.5}, {0.01, 0.3, 2}, {5, 2.5, 1.5}, {40, 40, 1}, {1e-3, 0.9, 10},
                 {12, 7.5, 0.25}};
    for (const Case &c : cases) {
        const double reference = harness::r_double("dgamma(" + fmt(c.x) + ", " + fmt(c.a) +
                                                   ", rate = " + fmt(c.b) + ", log = TRUE)");
        const double scale = std::fabs(std::log(c.b)) + c.b * c.x +
                             std::fabs((c.a - 1) * std::log(c.b * c.x)) + std::fabs(reference);
        EXPECT_NEAR(dloggamma(c.x, c.a, c.b), reference, kSeriesError + 4e-16 * scale)
            << c.x << " " << c.a << " " << c.b;
    }
    // Shape 1: the exponential log density, less the series' lnGamma(1).
    EXPECT_EQ(dloggamma(2.0, 1.0, 3.0), std::log(3.0) - 6.0 + 0.0 - gammln(1.0));
}

TEST(NormalLogDensity, AgreesWithDnormUpToTheConstantFor2Pi) {
    // 6.2831853 for 2 pi puts the value kGaussOffset = 5.7e-10 above
    // dnorm(log = TRUE); what remains is the rounding of two terms.
    struct Case {
        double x, m, v;
    } cases[] = {{0, 0, 1}, {3, 1, 4}, {-2.5, 0.5, 0.01}, {100, -3, 250}, {1e-3, 0, 1e-6}};
    for (const Case &c : cases) {
        const double reference = harness::r_double("dnorm(" + fmt(c.x) + ", " + fmt(c.m) +
                                                   ", sqrt(" + fmt(c.v) + "), log = TRUE)");
        const double scale = std::fabs(std::log(6.2831853 * c.v)) + (c.x - c.m) * (c.x - c.m) / c.v;
        EXPECT_NEAR(dloggauss(c.x, c.m, c.v) - reference, kGaussOffset, 4e-16 * scale + 1e-16)
            << c.x << " " << c.m << " " << c.v;
    }
    EXPECT_DOUBLE_EQ(dloggauss(0, 0, 1), -0.5 * 1.837877065266679);
    EXPECT_DOUBLE_EQ(dloggauss(3, 1, 4), -0.5 * std::log(4 * 6.2831853) - 0.5);
}

TEST(StudentLogKernel, AgreesWithDtLessItsConstant) {
    // dt(log = TRUE) less lgamma((nu + 1)/2) - lgamma(nu/2) - log(nu pi)/2.
    // For large nu that reference loses the rounding of the two lgamma values
    // (about 2^-52 lgamma((nu + 1)/2)), and the kernel the rounding of
    // 1 + x^2/nu (2^-53 in the logarithm, times (nu + 1)/2); the tolerance
    // allows both.
    struct Case {
        double x;
        int nu;
    } cases[] = {{0.5, 1}, {-2, 3}, {10, 5}, {1e-4, 30}, {-7.5, 200}, {3, 100000}};
    for (const Case &c : cases) {
        const std::string x = fmt(c.x), nu = std::to_string(c.nu);
        const double reference =
            harness::r_double("dt(" + x + ", " + nu + ", log = TRUE) - (lgamma((" + nu +
                              " + 1) / 2) - lgamma(" + nu + " / 2) - 0.5 * log(" + nu + " * pi))");
        const double half = (c.nu + 1) / 2.0;
        const double constant_rounding = 4.5e-16 * std::fabs(std::lgamma(half));
        const double argument_rounding = 1.2e-16 * half;
        EXPECT_NEAR(dlogstudent(c.x, c.nu), reference,
                    1e-13 * (1 + std::fabs(reference)) + constant_rounding + argument_rounding)
            << c.x << " " << c.nu;
    }
    for (int nu : {1, 2, 7, 1000}) EXPECT_EQ(dlogstudent(0, nu), 0.0) << nu;
    EXPECT_EQ(dlogstudent(1, 1), -std::log(2.0));
    // The largest int has a successor: nu + 1 is formed in a wider type.
    EXPECT_EQ(dlogstudent(1, 2147483647), -0.5 * 2147483648.0 * std::log(1 + 1 / 2147483647.0));
}

TEST(UnivariateLogDensities, ArgumentsAreNotChecked) {
    struct Case {
        const char *name;
        double value;
        bool nan;
        double expected;
    } cases[] = {
        {"dloggauss, v = 0, x = m", dloggauss(1, 1, 0), true, 0},
        {"dloggauss, v = 0, x != m", dloggauss(2, 1, 0), true, 0},  // inf - inf
        {"dloggauss, v < 0", dloggauss(0, 0, -1), true, 0},
        {"dloggamma, x = 0, a = 1", dloggamma(0, 1, 1), true, 0},  // 0 * -inf
        {"dloggamma, x = 0, a = 2", dloggamma(0, 2, 1), false, -INFINITY},
        {"dloggamma, x < 0", dloggamma(-1, 2, 1), true, 0},
        {"dlogstudent, nu = 0, x = 0", dlogstudent(0, 0), true, 0},  // 0/0
        {"dlogstudent, nu = 0, x = 1", dlogstudent(1, 0), false, -INFINITY},
    };
    for (const Case &c : cases) {
        if (c.nan)
            EXPECT_TRUE(std::isnan(c.value)) << c.name << ": " << c.value;
        else
            EXPECT_EQ(c.value, c.expected) << c.name;
    }
    EXPECT_EQ(harness::console(), "");
}

// The exact multivariate normal log density from R, for x, mu and Sigma.
double r_dmvnorm(const std::vector<double> &x, const std::vector<double> &mu,
                 const std::vector<double> &sigma, int n) {
    auto list = [](const std::vector<double> &v) {
        std::string s = "c(";
        for (std::size_t i = 0; i < v.size(); ++i) s += (i ? ", " : "") + fmt(v[i]);
        return s + ")";
    };
    return harness::r_double("local({ S <- matrix(" + list(sigma) + ", " + std::to_string(n) +
                             ", byrow = TRUE); d <- " + list(x) + " - " + list(mu) +
                             "; -0.5 * sum(d * solve(S, d)) - 0.5 * "
                             "as.numeric(determinant(S)$modulus) - 0.5 * " +
                             std::to_string(n) + " * log(2 * pi) })");
}

TEST(MultivariateNormalLogDensity, ClosedFormsAndRsDensity) {
    struct Case {
        const char *name;
        int n;
        std::vector<double> x, mu, sigma;
    } cases[] = {
        {"n = 1, x = mu", 1, {0.3}, {0.3}, {1}},
        {"identity, x - mu = (1, 1)", 2, {1, 2}, {0, 1}, {1, 0, 0, 1}},
        {"2 x 2", 2, {0.5, -1}, {0, 0}, {2, 0.3, 0.3, 0.5}},
        {"3 x 3 needing a row interchange", 3, {1, 2, 3}, {0.5, 2.5, 2},
         {0.5, 1.2, 0.1, 1.2, 4, -0.6, 0.1, -0.6, 2}},
    };
    for (const Case &c : cases) {
        harness::Vector x(c.x), mu(c.mu);
        harness::Matrix sigma(c.n, c.n, c.sigma);
        const double value = DLOGGAUSS(x.v, mu.v, sigma.m, c.n);
        // The constant ln(6.2831853) for ln 2 pi raises the value by
        // kGaussOffset per dimension; the inversion rounds to about 1e-15.
        const double reference = r_dmvnorm(c.x, c.mu, c.sigma, c.n) + c.n * kGaussOffset;
        EXPECT_NEAR(value, reference, 1e-13) << c.name;
    }
    harness::Vector one(std::vector<double>{0.3}), one_mu(std::vector<double>{0.3});
    harness::Matrix unit(1, 1, {1});
    EXPECT_EQ(DLOGGAUSS(one.v, one_mu.v, unit.m, 1), -0.5 * 1.837877065266679);
    harness::Vector x(std::vector<double>{1, 2}), mu(std::vector<double>{0, 1});
    harness::Matrix identity(2, 2, {1, 0, 0, 1});
    EXPECT_DOUBLE_EQ(DLOGGAUSS(x.v, mu.v, identity.m, 2), -1 - 1.837877065266679);
    EXPECT_EQ(harness::console(), "");
}

TEST(MultivariateNormalLogDensity, CovarianceIsLeftHoldingItsLuFactors) {
    const std::vector<double> values = {0.5, 1.2, 0.1, 1.2, 4, -0.6, 0.1, -0.6, 2};
    harness::Matrix sigma(3, 3, values), factors(3, 3, values);
    harness::Vector x(std::vector<double>{1, 2, 3}), mu(std::vector<double>{0, 0, 0});
    const std::vector<double> x_before(x.v + 1, x.v + 4);
    DLOGGAUSS(x.v, mu.v, sigma.m, 3);
    int permutation[4];
    double parity;
    ludcmp(factors.m, 3, permutation, &parity);
    for (int i = 1; i <= 3; ++i)
        for (int j = 1; j <= 3; ++j) EXPECT_EQ(sigma.m[i][j], factors.m[i][j]) << i << j;
    EXPECT_EQ(std::vector<double>(x.v + 1, x.v + 4), x_before);
    // A second call works on the factors; for the identity they coincide.
    harness::Matrix identity(2, 2, {1, 0, 0, 1});
    harness::Vector d(std::vector<double>{1, -1}), zero(2, 0.0);
    const double first = DLOGGAUSS(d.v, zero.v, identity.m, 2);
    EXPECT_EQ(DLOGGAUSS(d.v, zero.v, identity.m, 2), first);
}

TEST(MultivariateNormalLogDensity, SingularCovarianceGoesThroughTheSingularReport) {
    // Row 2 is zero: reported, its pivot becomes 1e-20, ld = log(1e-20) and
    // the precision's (2, 2) entry 1e20 meets a zero deviation.
    harness::Matrix sigma(2, 2, {1, 0, 0, 0});
    harness::Vector x(std::vector<double>{1, 0}), mu(2, 0.0);
    EXPECT_DOUBLE_EQ(DLOGGAUSS(x.v, mu.v, sigma.m, 2),
                     -0.5 - 0.5 * std::log(1e-20) - 1.837877065266679);
    EXPECT_EQ(harness::console(), allocation_sequence::report("Singular matrix in routine LUDCMP"));
}

// The exact Wishart log density from R.
double r_dwishart(const std::vector<double> &w, double nu, const std::vector<double> &s, int n) {
    auto matrix = [n](const std::vector<double> &v) {
        std::string text = "matrix(c(";
        for (std::size_t i = 0; i < v.size(); ++i) text += (i ? ", " : "") + fmt(v[i]);
        return text + "), " + std::to_string(n) + ", byrow = TRUE)";
    };
    const std::string N = std::to_string(n), NU = fmt(nu);
    return harness::r_double("local({ W <- " + matrix(w) + "; S <- " + matrix(s) +
                             "; (" + NU + " - " + N + " - 1) / 2 * "
                             "as.numeric(determinant(W)$modulus) - "
                             "sum(diag(solve(S, W))) / 2 - " + NU + " * " + N +
                             " / 2 * log(2) - " + NU + " / 2 * "
                             "as.numeric(determinant(S)$modulus) - " + N + " * (" + N +
                             " - 1) / 4 * log(pi) - sum(lgamma(pmax(" + NU + " - seq_len(" + N +
                             ") + 1, 1e-4) / 2)) })");
}

TEST(WishartLogDensity, AgreesWithTheClosedForm) {
    // The eight-decimal ln pi raises the value by n (n - 1) kPiOffset; the
    // n ln Gamma terms each carry up to kSeriesError; the inversions and the
    // trace round to about 1e-14 here.
    struct Case {
        const char *name;
        int n;
        double nu;
        std::vector<double> w, s;
    } cases[] = {
        {"n = 1", 1, 4.5, {2.5}, {0.8}},
        {"n = 2", 2, 5, {3, 0.4, 0.4, 1.5}, {1, 0.2, 0.2, 0.7}},
        {"n = 3", 3, 7.25, {6, 1, -0.5, 1, 4, 0.3, -0.5, 0.3, 5}, {2, 0.6, -0.4, 0.6, 1, 0.3, -0.4, 0.3, 1.5}},
        // nu - i + 1 = -0.5 in row 3 is raised to 0.0001: lnGamma(0.00005).
        {"nu = 1.5, n = 3", 3, 1.5, {6, 1, -0.5, 1, 4, 0.3, -0.5, 0.3, 5}, {1, 0, 0, 0, 1, 0, 0, 0, 1}},
    };
    for (const Case &c : cases) {
        harness::Matrix W(c.n, c.n, c.w), S(c.n, c.n, c.s);
        const double reference = r_dwishart(c.w, c.nu, c.s, c.n) + c.n * (c.n - 1) * kPiOffset;
        EXPECT_NEAR(Dlogwishart(W.m, c.nu, S.m, c.n), reference, c.n * kSeriesError + 1e-13)
            << c.name;
    }
    // n = 1 in closed form: -w/(2s) + ((nu - 2)/2) log w - (nu/2) log s
    // - (nu/2) ln 2 - lnGamma(nu/2).
    harness::Matrix w(1, 1, {2.5}), s(1, 1, {0.8});
    EXPECT_NEAR(Dlogwishart(w.m, 4.5, s.m, 1),
                -2.5 / 1.6 + 1.25 * std::log(2.5) - 2.25 * std::log(0.8) - 2.25 * std::log(2.0) -
                    gammln(2.25),
                1e-14);
    EXPECT_EQ(harness::console(), "");
}

TEST(WishartLogDensity, LeavesBothMatricesBitIdentical) {
    const std::vector<double> w = {6, 1, -0.5, 1, 4, 0.3, -0.5, 0.3, 5};
    const std::vector<double> s = {2, 0.6, -0.4, 0.6, 1, 0.3, -0.4, 0.3, 1.5};
    harness::Matrix W(3, 3, w), S(3, 3, s);
    const double first = Dlogwishart(W.m, 6.0, S.m, 3);
    for (int i = 1; i <= 3; ++i) {
        for (int j = 1; j <= 3; ++j) {
            EXPECT_EQ(std::memcmp(&W.m[i][j], &w[(i - 1) * 3 + j - 1], sizeof(double)), 0);
            EXPECT_EQ(std::memcmp(&S.m[i][j], &s[(i - 1) * 3 + j - 1], sizeof(double)), 0);
        }
    }
    EXPECT_EQ(Dlogwishart(W.m, 6.0, S.m, 3), first);
}

TEST(MultivariateLogDensities, NoDimensionGivesZeroAndTouchesNothing) {
    for (int n : {0, -2}) {
        harness::Matrix W(2, 2, {7, 7, 7, 7}), S(2, 2, {7, 7, 7, 7});
        harness::Vector x(2, 7.0), mu(2, 7.0);
        EXPECT_EQ(Dlogwishart(W.m, 3.0, S.m, n), 0.0);
        EXPECT_EQ(DLOGGAUSS(x.v, mu.v, S.m, n), 0.0);
        for (int i = 1; i <= 2; ++i) {
            for (int j = 1; j <= 2; ++j) {
                EXPECT_EQ(W.m[i][j], 7.0);
                EXPECT_EQ(S.m[i][j], 7.0);
            }
        }
    }
    EXPECT_EQ(harness::console(), "");
}

TEST(MultivariateLogDensities, StorageThatCannotBeHadGivesNotANumberAndTouchesNothing) {
    using allocation_sequence::Sequence;
    struct Case {
        const char *name;
        bool wishart;
        std::vector<std::string> messages;
    } cases[] = {
        // Precision, deviation, its product, one inversion's storage.
        {"DLOGGAUSS", false, Sequence().dmatrix(2).dvector().dvector().inversion().messages},
        // Two working matrices and one inversion's storage, used twice.
        {"Dlogwishart", true, Sequence().dmatrix(2).dmatrix(2).inversion().messages},
    };
    const std::vector<double> w = {3, 0.4, 0.4, 1.5}, s = {1, 0.2, 0.2, 0.7};
    for (const Case &c : cases) {
        for (std::size_t k = 1; k <= c.messages.size() + 1; ++k) {
            harness::Matrix W(2, 2, w), S(2, 2, s);
            harness::Vector x(std::vector<double>{1, 2}), mu(2, 0.0);
            pemrix::testing::fail_allocation_at(static_cast<long>(k));
            const double value =
                c.wishart ? Dlogwishart(W.m, 5.0, S.m, 2) : DLOGGAUSS(x.v, mu.v, S.m, 2);
            const long obtained = pemrix::testing::allocations_counted();
            pemrix::testing::fail_allocation_at(0);
            if (k > c.messages.size()) {
                EXPECT_EQ(obtained, static_cast<long>(c.messages.size())) << c.name;
                EXPECT_FALSE(std::isnan(value)) << c.name;
                EXPECT_EQ(harness::console(), "") << c.name;
                continue;
            }
            EXPECT_TRUE(std::isnan(value)) << c.name << " " << k;
            EXPECT_EQ(harness::console(), allocation_sequence::report(c.messages[k - 1]))
                << c.name << " " << k;
            for (int i = 1; i <= 2; ++i) {
                for (int j = 1; j <= 2; ++j) {
                    EXPECT_EQ(W.m[i][j], w[(i - 1) * 2 + j - 1]) << c.name << " " << k;
                    EXPECT_EQ(S.m[i][j], s[(i - 1) * 2 + j - 1]) << c.name << " " << k;
                }
            }
        }
    }
}

}  // namespace
