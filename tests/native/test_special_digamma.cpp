// The coarse digamma series: its exact value at 1, its offset below R's
// digamma on both sides of 0, the special values and the bounded loop for
// huge arguments.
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
using special_reference::r_vector;
using special_reference::WorstError;

const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// At x = 1 the terms 1/k - 1/(k + 1) telescope: the value is
// -0.5772156649 - 1/(K + 1) with K = 1826, the first k with
// 1/(k (k + 1)) <= 3e-7.
TEST(Digamma, AtOneIsTheTelescopedSeries) {
    ASSERT_GT(1.0 / (1825.0 * 1826.0), 3e-7);
    ASSERT_LE(1.0 / (1826.0 * 1827.0), 3e-7);
    const double expected = -0.5772156649 - 1.0 / 1827.0;
    EXPECT_NEAR(diGamma(1.0), expected, 1e-13);
    EXPECT_NEAR(diGamma(1.0) - (-0.5772156649), -5.5e-4, 0.05e-4);
    EXPECT_EQ(derivative_gamma(1.0), diGamma(1.0));
}

TEST(Digamma, SpecialValues) {
    struct Case {
        const char *name;
        double x;
        double expected;
    } cases[] = {
        {"x = 0: first term 0, -1/0", 0.0, -kInf},
        {"x = -0: -1/-0, the limit from below", -0.0, kInf},
        {"x NaN", kNaN, kNaN},
        {"x = +inf", kInf, kInf},
        {"x = -inf: no limit", -kInf, kNaN},
        {"pole at -1", -1.0, kNaN},
        {"pole at -2", -2.0, kNaN},
        {"pole at -1e10", -1e10, kNaN},
        {"every double beyond 2^52 is a pole", -0x1p60, kNaN},
        {"most negative double", -std::numeric_limits<double>::max(), kNaN},
        {"subnormal x: -1/x overflows", 1e-310, -kInf},
        {"negative subnormal x: the reflection overflows", -5e-324, kInf},
    };
    for (const Case &c : cases) {
        for (double value : {diGamma(c.x), derivative_gamma(c.x)}) {
            if (std::isnan(c.expected)) {
                EXPECT_TRUE(std::isnan(value)) << c.name << " gave " << value;
            } else {
                EXPECT_EQ(value, c.expected) << c.name;
            }
        }
    }
    EXPECT_EQ(harness::console(), "");
}

// The series needs at most 3,333,334 terms (where 1/k alone falls to 3e-7),
// whatever x: beyond x of about 3e6 the value stays near ln(3333334) =
// 15.02, far below psi(x) = ln x; that truncated value is what is returned.
// With K terms it is -gamma + H_K - sum 1/(x + k), about
// ln K + 1/(2K) - K/x.
TEST(Digamma, HugeArgumentsEndAfterAtMostThreeMillionTerms) {
    for (double x : {1e12, 1e300, std::numeric_limits<double>::max()}) {
        double terms = 3330000.0;
        while (1.0 / terms - 1.0 / (x + terms) > 3e-7) terms += 1.0;
        EXPECT_LE(terms, 3333334.0) << x;
        const double expected = std::log(terms) + 0.5 / terms - terms / x;
        EXPECT_NEAR(diGamma(x), expected, 1e-6) << x;
    }
}

// psi(x) - diGamma(x) is the neglected tail, sum over k > K of
// x / (k (k + x)) with K about sqrt(x / 3e-7): about sqrt(3e-7 x) while x
// is small against K. Checked as a ratio to sqrt(3e-7 x) (for x < 0: to the
// offset of psi(1 - x), which the reflection carries over).
TEST(DigammaAccuracy, OffsetBelowRDigammaIsTheNeglectedTail) {
    std::vector<double> xs;
    for (double x = 0.01; x < 1e4; x *= 1.6) xs.push_back(x);
    for (double x : {0.5, 2.0, 10.0}) xs.push_back(x);
    for (double x : {-0.5, -1e-8, -0.999, -1.5, -2.25, -10.5, -100.3, -5000.7}) xs.push_back(x);
    const std::vector<double> reference = harness::r_doubles("digamma(" + r_vector(xs) + ")");
    WorstError worst("diGamma offset / sqrt(3e-7 x), distance from 1");
    for (std::size_t i = 0; i < xs.size(); ++i) {
        const double x = xs[i];
        const double series_argument = x > 0 ? x : 1.0 - x;
        const double offset = reference[i] - diGamma(x);
        const double ratio = offset / std::sqrt(3e-7 * series_argument);
        worst.add(std::fabs(ratio - 1.0), args(x));
        EXPECT_GT(ratio, 0.98) << args(x);
        EXPECT_LT(ratio, 1.02) << args(x);
    }
    // The stated values: about 4e-4, 8e-4 and 2e-3 below psi at 0.5, 2, 10.
    struct Case {
        double x, offset;
    } cases[] = {{0.5, 4e-4}, {2.0, 8e-4}, {10.0, 2e-3}};
    for (const Case &c : cases) {
        const double psi = harness::r_double("digamma(" + r_vector({c.x}) + ")");
        EXPECT_NEAR(psi - diGamma(c.x), c.offset, 0.15 * c.offset) << c.x;
    }
}

}  // namespace
