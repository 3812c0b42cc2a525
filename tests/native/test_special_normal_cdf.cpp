// The normal distribution function and its logarithm: exact special values,
// silence for every finite argument, accuracy against R's pnorm over the
// whole range, and continuity across |z| = sqrt 3 and the overflow switch of
// the upper tail in log scale.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "harness.h"
#include "pemrix.h"
#include "special_impl.h"
#include "special_reference.h"

namespace {

using special_reference::args;
using special_reference::down;
using special_reference::r_vector;
using special_reference::up;
using special_reference::WorstError;

const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kLn2 = 0.6931471805599453;

double r_pnorm(double z) { return harness::r_double("pnorm(" + r_vector({z}) + ")"); }
double r_log_pnorm(double z) {
    return harness::r_double("pnorm(" + r_vector({z}) + ", log.p = TRUE)");
}

TEST(NormalCdf, EdgeCases) {
    enum Routine { cdf, log_cdf };
    struct Case {
        const char *name;
        Routine routine;
        double z;
        double expected;
        double relative;  // 0 with absolute 0: the same double
        double absolute;
    } cases[] = {
        {"Phi(0) = 1/2 exactly", cdf, 0.0, 0.5, 0, 0},
        {"ln Phi(0) = -ln 2 exactly", log_cdf, 0.0, -kLn2, 0, 0},
        {"Phi(1.96)", cdf, 1.96, r_pnorm(1.96), 1e-6, 0},
        {"Phi(-1.96)", cdf, -1.96, r_pnorm(-1.96), 1e-6, 0},
        {"ln Phi(-1.96)", log_cdf, -1.96, r_log_pnorm(-1.96), 1e-9, 0},
        {"Phi(-10): 1 - Q rounds to 1", cdf, -10.0, 0.0, 0, 0},
        {"ln Phi(-10) near -53.2", log_cdf, -10.0, r_log_pnorm(-10.0), 1e-9, 0},
        {"ln Phi(-40) near -805", log_cdf, -40.0, r_log_pnorm(-40.0), 1e-9, 0},
        {"Phi(5)", cdf, 5.0, r_pnorm(5.0), 1e-6, 0},
        {"ln Phi(5) near -2.9e-7", log_cdf, 5.0, r_log_pnorm(5.0), 1e-8, 1e-14},
        {"Phi(10) = 1 exactly", cdf, 10.0, 1.0, 0, 0},
        {"ln Phi(10) is 0 to 1e-13", log_cdf, 10.0, 0.0, 0, 1e-13},
        // From z of about 37.56 e^-v overflows: -e^v, which underflows to -0
        // from z of about 38.6 on.
        {"ln Phi(38): -e^v, subnormal", log_cdf, 38.0, r_log_pnorm(38.0), 1e-6, 0},
        {"ln Phi(40) rounds to 0", log_cdf, 40.0, 0.0, 0, 0},
        {"Phi(+inf) = 1", cdf, kInf, 1.0, 0, 0},
        {"Phi(-inf) = 0", cdf, -kInf, 0.0, 0, 0},
        {"ln Phi(+inf) = 0", log_cdf, kInf, 0.0, 0, 0},
        {"ln Phi(-inf) = -inf", log_cdf, -kInf, -kInf, 0, 0},
        {"Phi(NaN)", cdf, kNaN, kNaN, 0, 0},
        {"ln Phi(NaN)", log_cdf, kNaN, kNaN, 0, 0},
        // Beyond t = z^2 / 2 = 2^60 ln(Q/2) is -t exactly; beyond z of about
        // 1.9e154 t overflows.
        {"Phi(-1e100) = 0", cdf, -1e100, 0.0, 0, 0},
        {"Phi(1e100) = 1", cdf, 1e100, 1.0, 0, 0},
        {"ln Phi(-1e100) = -5e199", log_cdf, -1e100, -5e199, 0, 0},
        {"ln Phi(1e100) = 0", log_cdf, 1e100, 0.0, 0, 0},
        {"ln Phi(-1e200) = -inf", log_cdf, -1e200, -kInf, 0, 0},
        {"ln Phi(1e200) = 0", log_cdf, 1e200, 0.0, 0, 0},
        {"Phi(-1e200) = 0", cdf, -1e200, 0.0, 0, 0},
        {"Phi(smallest subnormal) = 1/2", cdf, 5e-324, 0.5, 0, 0},
        {"ln Phi(-smallest subnormal) = -ln 2", log_cdf, -5e-324, -kLn2, 0, 0},
    };
    for (const Case &c : cases) {
        const double value = c.routine == cdf ? gauss_cdf(c.z) : gauss_cdf_ln(c.z);
        if (std::isnan(c.expected)) {
            EXPECT_TRUE(std::isnan(value)) << c.name;
        } else if (c.relative == 0.0 && c.absolute == 0.0) {
            EXPECT_EQ(value, c.expected) << c.name;
        } else {
            EXPECT_NEAR(value, c.expected, c.relative * std::fabs(c.expected) + c.absolute)
                << c.name;
        }
        EXPECT_EQ(harness::console(), "") << c.name;
    }
}

// The double nearest sqrt 3 gives t just below 1.5 and takes the series; the
// next double up takes the continued fraction. The normal functions run the
// workers' steps with a = 1/2, to the bit.
TEST(NormalCdf, SwitchesFromSeriesToFractionAtRootThree) {
    const double root3 = std::sqrt(3.0);
    ASSERT_LT((root3 * 0.5) * root3, 1.5);
    ASSERT_GE((up(root3) * 0.5) * up(root3), 1.5);
    for (double z : {root3, -root3}) {
        const double t = (z * 0.5) * z;
        double p = 0, lp = 0, gln = 0;
        gser(&p, 0.5, t, &gln);
        gserln(&lp, 0.5, t, &gln);
        EXPECT_EQ(gauss_cdf(z), z > 0 ? 0.5 + 0.5 * p : 0.5 - 0.5 * p) << z;
        const double tail = z > 0 ? 1.0 + std::exp(lp) : 1.0 - std::exp(lp);
        EXPECT_EQ(gauss_cdf_ln(z), std::log(tail) - kLn2) << z;
    }
    for (double z : {up(root3), -up(root3)}) {
        const double t = (z * 0.5) * z;
        double q = 0, lq = 0, gln = 0;
        gcf(&q, 0.5, t, &gln);
        gcfln(&lq, 0.5, t, &gln);
        EXPECT_EQ(gauss_cdf(z), z > 0 ? 0.5 + 0.5 * (1.0 - q) : 0.5 - 0.5 * (1.0 - q)) << z;
        const double v = lq - kLn2;
        EXPECT_EQ(gauss_cdf_ln(z), z < 0 ? v : v + std::log(std::exp(-v) - 1.0)) << z;
    }
    WorstError worst("gauss_cdf relative jump at |z| = sqrt 3");
    WorstError worst_log("gauss_cdf_ln relative jump at |z| = sqrt 3");
    for (double z : {root3, -up(root3)}) {
        const double inner = z > 0 ? z : -down(-z);  // the series side
        const double outer = z > 0 ? up(z) : z;      // the fraction side
        const double jump = std::fabs(gauss_cdf(inner) - gauss_cdf(outer)) / gauss_cdf(outer);
        const double log_jump = std::fabs(gauss_cdf_ln(inner) - gauss_cdf_ln(outer)) /
                                std::fabs(gauss_cdf_ln(outer));
        worst.add(jump, args(z));
        worst_log.add(log_jump, args(z));
        EXPECT_LE(jump, 1e-6) << z;
        EXPECT_LE(log_jump, 1e-8) << z;
    }
    EXPECT_EQ(harness::console(), "");
}

// From t = 2^60 on the values are taken as the limits of the steps;
// on [2^60, 1e150], where the fraction still runs, they are its very bits.
TEST(NormalCdf, FarTailsGiveTheFractionsOwnBits) {
    for (double t : {0x1p60, 1e20, 1e40, 1e80, 1e120, 1e150}) {
        double q = 1.0, lq = 0.0, gln = 0.0;
        gcf(&q, 0.5, t, &gln);
        gcfln(&lq, 0.5, t, &gln);
        EXPECT_EQ(1.0 - q, 1.0) << t;
        EXPECT_EQ(lq - kLn2, -t) << t;
        const double z = -std::sqrt(2.0 * t);
        const double tz = (z * 0.5) * z;
        EXPECT_EQ(gauss_cdf_ln(z), -tz) << z;
        EXPECT_EQ(gauss_cdf(z), 0.0) << z;
        EXPECT_EQ(gauss_cdf(-z), 1.0) << z;
    }
    // Beyond about 1.3e154 the fraction itself overflows and reports.
    double lq = 0.0, gln = 0.0;
    gcfln(&lq, 0.5, 1e200, &gln);
    EXPECT_NE(harness::console(), "");
    EXPECT_EQ(gauss_cdf_ln(-std::sqrt(2e200)), -1e200);
    EXPECT_EQ(harness::console(), "");
}

// Every finite z, from the smallest subnormal to the largest double, gives a
// value in range and no message.
TEST(NormalCdf, SilentAndInRangeForEveryFiniteArgument) {
    for (double magnitude = 5e-324; magnitude < 1.7e308; magnitude *= 1.9) {
        for (double z : {magnitude, -magnitude}) {
            const double p = gauss_cdf(z), lp = gauss_cdf_ln(z);
            EXPECT_TRUE(p >= 0.0 && p <= 1.0) << args(z) << " " << p;
            EXPECT_TRUE(lp <= 1e-13 && !std::isnan(lp)) << args(z) << " " << lp;
        }
    }
    EXPECT_EQ(harness::console(), "");
}

// The upper tail in log scale: the formula v + ln(e^-v - 1) up to where e^-v
// overflows (t about 705.3, z about 37.56), -e^v from there; both sides
// round to within 1e-13 of 0, the true value being below 1e-300.
TEST(NormalCdf, LogScaleUpperTailAcrossTheOverflowSwitch) {
    double z = 37.0;
    double last_formula = z, first_exp = z;
    for (; z < 38.0; z += 1.0 / 1024) {
        const double t = (z * 0.5) * z;
        double lq = 0.0, gln = 0.0;
        gcfln(&lq, 0.5, t, &gln);
        const double v = lq - kLn2;
        if (std::isinf(std::exp(-v))) {
            first_exp = z;
            break;
        }
        last_formula = z;
    }
    ASSERT_GT(first_exp, last_formula);
    EXPECT_NEAR(first_exp, 37.56, 0.01);
    const double before = gauss_cdf_ln(last_formula), after = gauss_cdf_ln(first_exp);
    EXPECT_LE(std::fabs(before), 1e-13);
    EXPECT_LE(after, 0.0);
    EXPECT_GT(after, -1e-300);
    EXPECT_NEAR(after, r_log_pnorm(first_exp), 1e-6 * std::fabs(r_log_pnorm(first_exp)));
    EXPECT_EQ(harness::console(), "");
}

std::vector<double> z_grid() {
    std::vector<double> zs;
    for (double z = -40.0; z <= 40.0; z += 0.0625) zs.push_back(z);
    const double root3 = std::sqrt(3.0);
    for (double z : {root3, up(root3), -root3, -up(root3), 1e-300, -1e-300, 1e-8, -1e-8})
        zs.push_back(z);
    return zs;
}

// Ordinary scale: the error is that of P(1/2, t) or Q(1/2, t) (about 1e-6
// relative, see the incomplete gamma tests) in the tail it forms, plus the
// rounding of 1/2 +- P/2 (one ulp of 1); so |error| <= 1e-6 min(Phi,
// 1 - Phi) + 2.3e-16.
TEST(NormalCdfAccuracy, OrdinaryScaleAgainstPnorm) {
    const std::vector<double> zs = z_grid();
    const std::vector<double> lower = harness::r_doubles("pnorm(" + r_vector(zs) + ")");
    const std::vector<double> upper =
        harness::r_doubles("pnorm(" + r_vector(zs) + ", lower.tail = FALSE)");
    WorstError worst("gauss_cdf error relative to min(Phi, 1 - Phi), above 1e-9");
    for (std::size_t i = 0; i < zs.size(); ++i) {
        const double value = gauss_cdf(zs[i]);
        const double tail = std::fmin(lower[i], upper[i]);
        const double error = std::fabs(value - lower[i]);
        if (tail > 1e-9) worst.add(error / tail, args(zs[i]));
        EXPECT_LE(error, 1e-6 * tail + 2.3e-16) << args(zs[i]);
    }
    EXPECT_EQ(harness::console(), "");
}

// Log scale: about 1e-9 relative (tolerance 1e-9, ln Gamma(1/2) 1e-11);
// bound 1e-8 relative, plus 2e-13 absolute for the cancellation in
// v + ln(e^-v - 1) of the upper tail, where ln Phi is near 0.
TEST(NormalCdfAccuracy, LogScaleAgainstPnorm) {
    const std::vector<double> zs = z_grid();
    const std::vector<double> reference =
        harness::r_doubles("pnorm(" + r_vector(zs) + ", log.p = TRUE)");
    WorstError relative("gauss_cdf_ln relative error where |ln Phi| >= 1e-4");
    WorstError absolute("gauss_cdf_ln absolute error where |ln Phi| < 1e-4");
    for (std::size_t i = 0; i < zs.size(); ++i) {
        const double value = gauss_cdf_ln(zs[i]);
        const double error = std::fabs(value - reference[i]);
        if (std::fabs(reference[i]) >= 1e-4) {
            relative.add(error / std::fabs(reference[i]), args(zs[i]));
        } else {
            absolute.add(error, args(zs[i]));
        }
        EXPECT_LE(error, 1e-8 * std::fabs(reference[i]) + 2e-13) << args(zs[i]);
    }
    EXPECT_EQ(harness::console(), "");
}

}  // namespace
