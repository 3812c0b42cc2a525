// The normal quantile from p and from ln p: special values, accuracy against
// R's qnorm on both sides of every break point and in the extreme tails
// where the refinement is left out, and continuity across the break points.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "harness.h"
#include "pemrix.h"
#include "special_reference.h"

namespace {

using special_reference::args;
using special_reference::down;
using special_reference::r_vector;
using special_reference::up;
using special_reference::WorstError;

const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kEps = 0x1p-52;

double r_qnorm(double p) { return harness::r_double("qnorm(" + r_vector({p}) + ")"); }
double r_qnorm_log(double lp) {
    return harness::r_double("qnorm(" + r_vector({lp}) + ", log.p = TRUE)");
}

// What one Halley step on Phi(x) - p can deliver: a few ulps of x, and the
// rounding of Phi near 1/2 or near 1 (an ulp of Phi, 2^-53 or 2^-52 absolute)
// divided by the density.
double refined_bound(double x) {
    const double density = std::exp(-0.5 * x * x) / 2.5066282746310002;
    return 2e-15 * std::fabs(x) + kEps / density;
}

TEST(NormalQuantile, EdgeCases) {
    enum Routine { from_p, from_log };
    struct Case {
        const char *name;
        Routine routine;
        double argument;
        double expected;
        double relative;  // 0 with absolute 0: the same double
        double absolute;
    } cases[] = {
        {"p = 0.5 gives 0 exactly", from_p, 0.5, 0.0, 0, 0},
        {"lp = ln 0.5 within 1e-15 of 0", from_log, std::log(0.5), 0.0, 0, 1e-15},
        {"p = 0.975", from_p, 0.975, r_qnorm(0.975), 1e-15, 0},
        {"p = 0.025", from_p, 0.025, r_qnorm(0.025), 1e-15, 0},
        {"p = 1e-300 near -37.0", from_p, 1e-300, r_qnorm(1e-300), 1e-15, 0},
        {"lp = -100 near -13.9", from_log, -100.0, r_qnorm_log(-100.0), 1e-15, 0},
        {"lp = -700 near -37.3", from_log, -700.0, r_qnorm_log(-700.0), 1e-15, 0},
        {"p < 0", from_p, -0.1, kNaN, 0, 0},
        {"p > 1", from_p, 1.5, kNaN, 0, 0},
        {"lp > 0", from_log, 0.1, kNaN, 0, 0},
        {"p NaN", from_p, kNaN, kNaN, 0, 0},
        {"lp NaN", from_log, kNaN, kNaN, 0, 0},
        {"p = -inf", from_p, -kInf, kNaN, 0, 0},
        {"lp = +inf", from_log, kInf, kNaN, 0, 0},
        {"p = 0 gives -inf", from_p, 0.0, -kInf, 0, 0},
        {"p = 1 gives +inf", from_p, 1.0, kInf, 0, 0},
        {"lp = 0 gives +inf", from_log, 0.0, kInf, 0, 0},
        {"lp = -inf gives -inf", from_log, -kInf, -kInf, 0, 0},
        // Below p of about 5.85e-311 exp(x^2/2) overflows and the step is
        // left out: Acklam's approximation as it is, within 2e-9.
        {"p = 1e-310 still refined", from_p, 1e-310, r_qnorm(1e-310), 1e-15, 0},
        {"p = 5.8e-311 unrefined", from_p, 5.8e-311, r_qnorm(5.8e-311), 2e-9, 0},
        {"smallest subnormal p unrefined", from_p, 5e-324, r_qnorm(5e-324), 2e-9, 0},
        {"lp = -714 still refined", from_log, -714.0, r_qnorm_log(-714.0), 1e-15, 0},
        {"lp = -715 unrefined", from_log, -715.0, r_qnorm_log(-715.0), 2e-9, 0},
        // The largest p below 1 and lp just below 0: the upper tail from
        // 1 - p = 2^-53 and, where e^-lp - 1 rounds to 0, from 1 - p = -lp.
        // There Phi(x) - p is 0 to within its rounding, so the step cannot
        // improve on the approximation.
        {"largest p below 1", from_p, down(1.0), r_qnorm(down(1.0)), 2e-9, 0},
        {"lp = -1e-20", from_log, -1e-20, r_qnorm_log(-1e-20), 2e-9, 0},
        {"lp = -1e-300", from_log, -1e-300, r_qnorm_log(-1e-300), 2e-9, 0},
        {"lp = -smallest subnormal", from_log, -5e-324, r_qnorm_log(-5e-324), 2e-9, 0},
        // lp far below the range of p: the lower-tail approximation on lp
        // alone tends to (c1 / d1) sqrt(-2 lp), 2.55e-5 beyond the true
        // -sqrt(-2 lp) (the logarithmic terms are below 1e-16 of it here);
        // beyond -2 lp = 1.8e308 s is formed as sqrt(2) sqrt(-lp).
        {"lp = -1e100", from_log, -1e100, -std::sqrt(2e100), 3e-5, 0},
        {"lp = -1e200", from_log, -1e200, -std::sqrt(2e200), 3e-5, 0},
        {"lp = -1e308", from_log, -1e308, -std::sqrt(2.0) * std::sqrt(1e308), 3e-5, 0},
        {"lp = most negative double", from_log, -std::numeric_limits<double>::max(),
         -std::sqrt(2.0) * std::sqrt(std::numeric_limits<double>::max()), 3e-5, 0},
    };
    for (const Case &c : cases) {
        const double value = c.routine == from_p ? inverse_normal_cdf(c.argument)
                                                 : inverse_normal_cdf_log(c.argument);
        if (std::isnan(c.expected)) {
            EXPECT_TRUE(std::isnan(value)) << c.name << " gave " << value;
        } else if (c.relative == 0.0 && c.absolute == 0.0) {
            EXPECT_EQ(value, c.expected) << c.name;
        } else {
            EXPECT_NEAR(value, c.expected, c.relative * std::fabs(c.expected) + c.absolute)
                << c.name;
        }
        EXPECT_EQ(harness::console(), "") << c.name;
    }
}

// p from 1e-300 to 1 - 1e-16, dense around the break points.
std::vector<double> p_grid() {
    std::vector<double> ps;
    for (double p = 1e-300; p < 0.02; p *= 3.7) ps.push_back(p);
    for (double p = 0.01; p < 1.0; p += 0.01) ps.push_back(p);
    for (double k = 2; k <= 16; k += 0.5) ps.push_back(1.0 - std::pow(10.0, -k));
    for (double b : {0.02425, 0.97575}) {
        for (double p : {b, up(b), down(b), b * (1 + 1e-9), b * (1 - 1e-9)}) ps.push_back(p);
    }
    return ps;
}

TEST(NormalQuantileAccuracy, FromPAgainstQnorm) {
    const std::vector<double> ps = p_grid();
    const std::vector<double> reference = harness::r_doubles("qnorm(" + r_vector(ps) + ")");
    WorstError relative("inverse_normal_cdf relative error, p < 0.97575");
    WorstError upper("inverse_normal_cdf relative error, p > 0.97575");
    WorstError scaled("inverse_normal_cdf error / (2e-15 |x| + eps / density)");
    for (std::size_t i = 0; i < ps.size(); ++i) {
        const double x = inverse_normal_cdf(ps[i]);
        const double error = std::fabs(x - reference[i]);
        if (ps[i] < 0.97575 && std::fabs(reference[i]) > 0.1)
            relative.add(error / std::fabs(reference[i]), args(ps[i]));
        if (ps[i] > 0.97575) upper.add(error / std::fabs(reference[i]), args(ps[i]));
        scaled.add(error / refined_bound(reference[i]), args(ps[i]));
        EXPECT_LE(error, refined_bound(reference[i])) << args(ps[i]) << " " << x;
    }
    EXPECT_EQ(harness::console(), "");
}

// lp from -714 to just below 0, dense around the break points; the
// refinement uses p = e^lp, so near lp = 0 it is limited by the rounding of
// p next to 1 (eps / density as above, relative to 1 - p).
std::vector<double> lp_grid() {
    std::vector<double> lps;
    for (double lp = -714.0; lp < -4.0; lp *= 0.93) lps.push_back(lp);
    for (double lp = -4.0; lp < -1e-3; lp += 0.01) lps.push_back(lp);
    for (double k = 3; k <= 15; k += 0.5) lps.push_back(-std::pow(10.0, -k));
    for (double b : {-3.719339, -0.02454887}) {
        for (double lp : {b, up(b), down(b), b * (1 + 1e-9), b * (1 - 1e-9)}) lps.push_back(lp);
    }
    return lps;
}

TEST(NormalQuantileAccuracy, FromLogPAgainstQnorm) {
    const std::vector<double> lps = lp_grid();
    const std::vector<double> reference =
        harness::r_doubles("qnorm(" + r_vector(lps) + ", log.p = TRUE)");
    WorstError relative("inverse_normal_cdf_log relative error, lp < -0.0245");
    WorstError upper("inverse_normal_cdf_log relative error, lp > -0.0245");
    WorstError scaled("inverse_normal_cdf_log error / bound");
    for (std::size_t i = 0; i < lps.size(); ++i) {
        const double x = inverse_normal_cdf_log(lps[i]);
        const double error = std::fabs(x - reference[i]);
        // e^lp carries a relative rounding of eps, an absolute eps near 1.
        const double bound = refined_bound(reference[i]);
        if (lps[i] < -0.02454887 && std::fabs(reference[i]) > 0.1)
            relative.add(error / std::fabs(reference[i]), args(lps[i]));
        if (lps[i] > -0.02454887) upper.add(error / std::fabs(reference[i]), args(lps[i]));
        scaled.add(error / bound, args(lps[i]));
        EXPECT_LE(error, bound) << args(lps[i]) << " " << x;
    }
    EXPECT_EQ(harness::console(), "");
}

// The refined results on the two sides of each break point agree to about
// 1e-15 (the function itself moves by far less over one ulp of p).
TEST(NormalQuantileAccuracy, ContinuousAcrossTheBreakPoints) {
    WorstError worst("normal quantile jump at the break points");
    for (double b : {0.02425, 0.97575}) {
        const double below = inverse_normal_cdf(down(b)), at = inverse_normal_cdf(b),
                     above = inverse_normal_cdf(up(b));
        for (double side : {below, above}) {
            worst.add(std::fabs(side - at) / std::fabs(at), args(b));
            EXPECT_NEAR(side, at, 2e-15 * std::fabs(at)) << b;
        }
    }
    for (double b : {-3.719339, -0.02454887}) {
        const double below = inverse_normal_cdf_log(down(b)), at = inverse_normal_cdf_log(b),
                     above = inverse_normal_cdf_log(up(b));
        for (double side : {below, above}) {
            worst.add(std::fabs(side - at) / std::fabs(at), args(b));
            EXPECT_NEAR(side, at, 2e-15 * std::fabs(at)) << b;
        }
    }
}

}  // namespace
