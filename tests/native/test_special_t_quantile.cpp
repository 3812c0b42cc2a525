// Two-tailed t quantiles by Hill's algorithm: the argument messages, the
// exact values at n = 1 and P = 1, and accuracy against R's qt, whose error
// here is the method's own: it depends on n and on the region.
#include <gtest/gtest.h>

#include <climits>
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

// The t with Pr(|T| > t) = P.
double r_qt(double P, int n) {
    return harness::r_double("qt(" + r_vector({P / 2}) + ", " + std::to_string(n) +
                             ", lower.tail = FALSE)");
}

// The relative error of Hill's algorithm against exact quantiles, measured
// over P from 1e-300 to 1: n = 2 has no formula of its own (about 0.04 % in
// the far tail, up to 0.14 % next to the switch to the expansion); for small
// n the far-tail formula is worst just before that switch (1.5e-5 at n = 3,
// 1e-5 at n = 4, 6.4e-6 at n = 5, 1.4e-6 at n = 10, 5.6e-7 at n = 15);
// for larger n the body
// carries the 3.3e-7 of the two-term exp(y) - 1 below y = 0.002, and the
// expansion about the normal quantile reaches 3e-6 in the far tails.
double hill_bound(int n, double P) {
    if (n == 2) return 2e-3;
    if (n <= 4) return 2e-5;
    if (n <= 10) return 7e-6;
    if (n <= 20) return 1e-6;
    return P >= 1e-12 ? 4e-7 : 4e-6;
}

std::string message_second(double P, int n) {
    char text[120];
    std::snprintf(text, sizeof text, "tquantile(%f, %d): error: second argument must be >= 1 !",
                  P, n);
    return text;
}

TEST(TQuantile, EdgeCasesWithTheirMessages) {
    struct Case {
        const char *name;
        double P;
        int n;
        double expected;
        double relative;  // 0: the same double
        std::string console;
    } cases[] = {
        {"n = 1: cot(0.025 pi)", 0.05, 1, r_qt(0.05, 1), 1e-14, ""},
        {"n = 1, P = 1e-300", 1e-300, 1, r_qt(1e-300, 1), 1e-14, ""},
        {"P = 1, n = 2: exactly 0", 1.0, 2, 0.0, 0, ""},
        {"P = 1, n = 3: exactly 0", 1.0, 3, 0.0, 0, ""},
        {"P = 1, n = 1000: exactly 0", 1.0, 1000, 0.0, 0, ""},
        {"P = 0.05, n = 2: 0.04 % above 4.30", 0.05, 2, r_qt(0.05, 2) * (1 + 4.2e-4), 1e-5, ""},
        {"P = 0.05, n = 3 near 3.18 (far tail)", 0.05, 3, r_qt(0.05, 3), 2e-6, ""},
        {"P = 0.05, n = 4 near 2.78 (expansion, shifted)", 0.05, 4, r_qt(0.05, 4), 2e-7, ""},
        {"P = 0.05, n = 10 near 2.23", 0.05, 10, r_qt(0.05, 10), 1e-7, ""},
        {"P = 0.05, n = 30 near 2.04", 0.05, 30, r_qt(0.05, 30), 1e-7, ""},
        {"P = 0.05, n = 100 near 1.98", 0.05, 100, r_qt(0.05, 100), 1e-7, ""},
        {"P = 0.05, largest n: the normal 1.96", 0.05, INT_MAX, r_qt(0.05, INT_MAX), 1e-7, ""},
        {"P = 1e-6, n = 10 near 10.5 (far tail)", 1e-6, 10, r_qt(1e-6, 10), 2e-7, ""},
        {"n = 0, P = 2: only the n message", 2.0, 0, 0.0, 0,
         "tquantile(2.000000, 0): error: second argument must be >= 1 !"},
        {"P = 0", 0.0, 5, 0.0, 0,
         "tquantile(0.000000, 5): error: first argument must be in (0.0, 1.0] !"},
        {"P < 0", -0.25, 3, 0.0, 0,
         "tquantile(-0.250000, 3): error: first argument must be in (0.0, 1.0] !"},
        {"P > 1", 1.5, 3, 0.0, 0,
         "tquantile(1.500000, 3): error: first argument must be in (0.0, 1.0] !"},
        {"P just above 1 prints as 1", std::nextafter(1.0, 2.0), 3, 0.0, 0,
         "tquantile(1.000000, 3): error: first argument must be in (0.0, 1.0] !"},
        {"P = +inf", kInf, 3, 0.0, 0,
         "tquantile(inf, 3): error: first argument must be in (0.0, 1.0] !"},
        {"n < 0", 0.5, -2, 0.0, 0, message_second(0.5, -2)},
        {"smallest int n", 0.5, INT_MIN, 0.0, 0, message_second(0.5, INT_MIN)},
        {"P NaN", kNaN, 5, kNaN, 0, ""},
        {"P NaN, n = 0", kNaN, 0, kNaN, 0, ""},
        // P / 2 underflows to 0: the limit of the quantile as P falls to 0.
        {"smallest subnormal P, large n", 5e-324, 1000000, kInf, 0, ""},
    };
    for (const Case &c : cases) {
        const double value = inverse_t_cdf(c.P, c.n);
        if (std::isnan(c.expected)) {
            EXPECT_TRUE(std::isnan(value)) << c.name << " gave " << value;
        } else if (c.relative == 0.0) {
            EXPECT_EQ(value, c.expected) << c.name;
        } else {
            EXPECT_NEAR(value, c.expected, c.relative * std::fabs(c.expected)) << c.name;
        }
        EXPECT_EQ(harness::console(), c.console) << c.name;
    }
}

TEST(TQuantile, OneDegreeOfFreedomAtPOneIsCosOverSinNotZero) {
    const double value = inverse_t_cdf(1.0, 1);
    EXPECT_GT(value, 0.0);
    EXPECT_LT(value, 1e-16);
    EXPECT_EQ(harness::console(), "");
}

std::vector<double> P_grid() {
    std::vector<double> Ps;
    for (double k = 300.0; k > 30.0; k -= 2.5) Ps.push_back(std::pow(10.0, -k));
    for (double k = 30.0; k > 2.0; k -= 0.25) Ps.push_back(std::pow(10.0, -k));
    for (double P = 0.01; P < 1.0; P += 0.0125) Ps.push_back(P);
    Ps.push_back(1.0 - 1e-6);
    return Ps;
}

TEST(TQuantileAccuracy, AgainstQtToTheMethodsOwnError) {
    const std::vector<double> Ps = P_grid();
    std::vector<double> halves;
    for (double P : Ps) halves.push_back(P / 2);
    WorstError worst_one("inverse_t_cdf relative error, n = 1");
    WorstError worst_two("inverse_t_cdf relative error, n = 2");
    WorstError worst_small("inverse_t_cdf relative error, 3 <= n <= 10");
    WorstError worst_body("inverse_t_cdf relative error, n > 20, P >= 1e-12");
    WorstError worst_far("inverse_t_cdf relative error, n > 20, P < 1e-12");
    WorstError worst_mid("inverse_t_cdf relative error, 10 < n <= 20");
    for (int n : {1, 2, 3, 4, 5, 6, 7, 8, 10, 15, 20, 30, 100, 300, 1000, 100000}) {
        const std::vector<double> reference = harness::r_doubles(
            "qt(" + r_vector(halves) + ", " + std::to_string(n) + ", lower.tail = FALSE)");
        for (std::size_t i = 0; i < Ps.size(); ++i) {
            const double value = inverse_t_cdf(Ps[i], n);
            const double error = std::fabs(value - reference[i]) / reference[i];
            const std::string where = args(Ps[i], n);
            if (n == 1) {
                worst_one.add(error, where);
                EXPECT_LE(error, 1e-14) << where;
                continue;
            }
            WorstError &worst = n == 2 ? worst_two
                                : n <= 10 ? worst_small
                                : n <= 20 ? worst_mid
                                : Ps[i] >= 1e-12 ? worst_body : worst_far;
            worst.add(error, where);
            EXPECT_LE(error, hill_bound(n, Ps[i])) << where;
        }
    }
    EXPECT_EQ(harness::console(), "");
}

// Where (d P)^(2/n) crosses 0.05 + a the far-tail formula hands over to the
// expansion about the normal quantile; the two sides differ by no more than
// the two methods' errors there.
TEST(TQuantileAccuracy, ContinuousWhereTheFarTailFormulaHandsOver) {
    WorstError worst("inverse_t_cdf jump at the far-tail switch, n >= 3");
    for (int n : {2, 3, 4, 5, 6, 7, 8, 10, 15, 30, 100}) {
        const double a = 1.0 / (n - 0.5), b = 48.0 / (a * a);
        const double c = ((20700.0 * a / b - 98.0) * a - 16.0) * a + 96.36;
        const double d = ((94.5 / (b + c) - 3.0) / b + 1.0) * std::sqrt(a * 1.5707963267948966) * n;
        const double handover = std::pow(0.05 + a, n / 2.0) / d;
        const double far = inverse_t_cdf(handover * (1 - 1e-9), n);
        const double expansion = inverse_t_cdf(handover * (1 + 1e-9), n);
        const double jump = std::fabs(far - expansion) / expansion;
        if (n >= 3) worst.add(jump, args(handover, n));
        EXPECT_LE(jump, 2 * hill_bound(n, handover)) << args(handover, n);
    }
    EXPECT_EQ(harness::console(), "");
}

}  // namespace
