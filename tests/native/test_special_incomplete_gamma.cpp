// ln Gamma, the incomplete-gamma workers and the front ends gammp, gammq and
// gammpln: exact values and messages of the edge cases, accuracy against R's
// pgamma on both sides of the method switch, and continuity across it.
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
using special_reference::WorstError;

const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

std::string report(const std::string &message) {
    return "Numerical Recipes run-time error...\n" + message + "\n...now exiting to system...\n";
}

// expected == actual, with not-a-number equal to not-a-number; tolerance 0
// means the same double, otherwise relative to |expected|.
void expect_value(double actual, double expected, double tolerance, const std::string &name) {
    if (std::isnan(expected)) {
        EXPECT_TRUE(std::isnan(actual)) << name << " gave " << actual;
    } else if (tolerance == 0.0 || std::isinf(expected)) {
        EXPECT_EQ(actual, expected) << name;
    } else {
        EXPECT_NEAR(actual, expected, tolerance * std::fabs(expected)) << name;
    }
}

TEST(LogGammaSeries, KeepsTheSeriesValuesWhereTheExactValueIsKnown) {
    EXPECT_LT(gammln(1.0), 0.0);
    EXPECT_GT(gammln(1.0), -1e-10);
    EXPECT_LT(gammln(2.0), 0.0);
    EXPECT_GT(gammln(2.0), -1e-10);
    EXPECT_NEAR(gammln(10.0), std::log(362880.0), 3e-10);  // the series: about 2e-10
    // The series value at 1/2, not ln sqrt(pi) = 0.5723649429247001; the
    // normal distribution functions use the stored constant for it.
    EXPECT_EQ(gammln(0.5), 0.5723649429133815);
    EXPECT_EQ(gammln(0.5), pemrix::kLogGammaHalf);
}

TEST(LogGammaSeries, AgreesWithLgammaToTheSeriesAccuracy) {
    std::vector<double> xs;
    for (double x = 0.01; x < 1e6; x *= 1.7) xs.push_back(x);
    const std::vector<double> reference = harness::r_doubles("lgamma(" + r_vector(xs) + ")");
    WorstError worst("gammln error / max(1, |ln Gamma|)");
    for (std::size_t i = 0; i < xs.size(); ++i) {
        const double error = std::fabs(gammln(xs[i]) - reference[i]);
        // About 2e-10 from the series, plus the rounding of terms of size
        // x ln x.
        const double bound = 3e-10 + 4e-16 * std::fabs(reference[i]);
        worst.add(error / std::fmax(1.0, std::fabs(reference[i])), args(xs[i]));
        EXPECT_LE(error, bound) << args(xs[i]);
    }
}

TEST(LogGammaSeries, NonFiniteArguments) {
    EXPECT_EQ(gammln(kInf), kInf);
    EXPECT_TRUE(std::isnan(gammln(kNaN)));
    EXPECT_EQ(gammln(0.0), kInf);
    EXPECT_EQ(harness::console(), "");
}

enum class Worker { gser, gserln, gcf, gcfln };

void run(Worker w, double *out, double a, double x, double *gln) {
    switch (w) {
        case Worker::gser: gser(out, a, x, gln); break;
        case Worker::gserln: gserln(out, a, x, gln); break;
        case Worker::gcf: gcf(out, a, x, gln); break;
        case Worker::gcfln: gcfln(out, a, x, gln); break;
    }
}

TEST(IncompleteGammaWorkers, WriteLogGammaFirstAndTheirValueOrNothing) {
    const double untouched = 42.0;
    struct Case {
        const char *name;
        Worker worker;
        double a, x;
        bool writes;
        double expected;  // when written
        double tolerance;
        std::string console;
    } cases[] = {
        {"gser x = 0", Worker::gser, 2, 0, true, 0.0, 0, ""},
        {"gserln x = 0", Worker::gserln, 2, 0, true, -kInf, 0, ""},
        {"gser x < 0", Worker::gser, 2, -1, true, 0.0, 0, report("x less than 0 in routine GSER")},
        {"gserln x < 0", Worker::gserln, 2, -1, true, -kInf, 0,
         report("x less than 0 in routine GSERLN")},
        {"gser P(3, 2)", Worker::gser, 3, 2, true, 1 - 5 * std::exp(-2.0), 3e-7, ""},
        {"gserln ln P(3, 2)", Worker::gserln, 3, 2, true, std::log(1 - 5 * std::exp(-2.0)), 1e-9,
         ""},
        {"gcf Q(1, 3)", Worker::gcf, 1, 3, true, std::exp(-3.0), 3e-7, ""},
        {"gcfln ln Q(1, 3)", Worker::gcfln, 1, 3, true, -3.0, 1e-9, ""},
        {"gser runs out near x = a, a = 1000", Worker::gser, 1000, 999, false, 0, 0,
         report("a too large, ITMAX too small in routine GSER")},
        {"gserln runs out near x = a, a = 10000", Worker::gserln, 10000, 9999, false, 0, 0,
         report("a too large, ITMAX too small in routine GSERLN")},
        // At x = 0 every convergent has a1 = 0, so the fraction never tests.
        {"gcf at x = 0 never converges", Worker::gcf, 1, 0, false, 0, 0,
         report("a too large, ITMAX too small in routine GCF")},
        {"gcfln at x = 0 never converges", Worker::gcfln, 1, 0, false, 0, 0,
         report("a too large, ITMAX too small in routine GCFLN")},
    };
    for (const Case &c : cases) {
        double out = untouched;
        double gln = untouched;
        run(c.worker, &out, c.a, c.x, &gln);
        EXPECT_EQ(gln, gammln(c.a)) << c.name;
        if (c.writes) {
            expect_value(out, c.expected, c.tolerance, c.name);
        } else {
            EXPECT_EQ(out, untouched) << c.name;
        }
        EXPECT_EQ(harness::console(), c.console) << c.name;
    }
}

enum class Front { gammp, gammq, gammpln };

struct FrontResult {
    double value;
    int tail;
};

FrontResult run(Front f, double a, double x) {
    int tail = 99;
    switch (f) {
        case Front::gammp: return {gammp(a, x), 0};
        case Front::gammq: return {gammq(a, x), 0};
        case Front::gammpln: {
            const double value = gammpln(a, x, &tail);
            return {value, tail};
        }
    }
    return {kNaN, 0};
}

TEST(IncompleteGammaFrontEnds, EdgeCasesWithTheirMessages) {
    const std::string gammp_invalid = report("Invalid arguments in routine GAMMP");
    const std::string gammq_invalid = report("Invalid arguments in routine GAMMQ");
    const std::string gser_negative = report("x less than 0 in routine GSER");
    const std::string gserln_negative = report("x less than 0 in routine GSERLN");
    const std::string gser_out = report("a too large, ITMAX too small in routine GSER");
    const std::string gserln_out = report("a too large, ITMAX too small in routine GSERLN");
    const double erf_root = std::erf(std::sqrt(1.4)), erfc_root = std::erfc(std::sqrt(1.5));
    struct Case {
        const char *name;
        Front f;
        double a, x;
        double expected;
        double tolerance;  // 0: the same double
        int tail;          // for gammpln
        std::string console;
    } cases[] = {
        {"P(a, 0) = 0", Front::gammp, 1, 0, 0.0, 0, 0, ""},
        {"Q(a, 0) = 1", Front::gammq, 1, 0, 1.0, 0, 0, ""},
        {"ln P(a, 0) = -inf", Front::gammpln, 1, 0, -kInf, 0, 1, ""},
        {"gammp(1, 3) by the fraction", Front::gammp, 1, 3, 1 - std::exp(-3.0), 3e-7, 0, ""},
        {"gammp(3, 2) by the series", Front::gammp, 3, 2, 1 - 5 * std::exp(-2.0), 3e-7, 0, ""},
        {"gammq(3, 2) by the series", Front::gammq, 3, 2, 5 * std::exp(-2.0), 3e-7, 0, ""},
        {"gammpln(0.5, 1.4) series: ln erf", Front::gammpln, 0.5, 1.4, std::log(erf_root), 1e-8,
         1, ""},
        {"gammpln(0.5, 1.5) fraction: ln erfc", Front::gammpln, 0.5, 1.5, std::log(erfc_root),
         1e-8, -1, ""},
        {"gammp(2, -1): two reports, 0", Front::gammp, 2, -1, 0.0, 0, 0,
         gammp_invalid + gser_negative},
        {"gammq(2, -1): two reports, 1", Front::gammq, 2, -1, 1.0, 0, 0,
         gammq_invalid + gser_negative},
        {"gammpln(2, -1): two reports, -inf", Front::gammpln, 2, -1, -kInf, 0, 1,
         gammp_invalid + gserln_negative},
        {"gammp(2, -inf) as any negative x", Front::gammp, 2, -kInf, 0.0, 0, 0,
         gammp_invalid + gser_negative},
        {"gammp(1000, 999): series runs out, 0", Front::gammp, 1000, 999, 0.0, 0, 0, gser_out},
        {"gammq(1000, 999): series runs out, 1", Front::gammq, 1000, 999, 1.0, 0, 0, gser_out},
        {"gammpln(10000, 9999): series runs out, 0", Front::gammpln, 10000, 9999, 0.0, 0, 1,
         gserln_out},
        // A subnormal a makes the first term 1/a infinite: the series
        // reports and the front end gives its fixed value.
        {"gammp(1e-310, 0.5): series runs out, 0", Front::gammp, 1e-310, 0.5, 0.0, 0, 0,
         gser_out},
        // Beyond x of about 1.3e154 the fraction's first pass overflows; it
        // reports and the front ends give not-a-number.
        {"gammp(1, 1e200): fraction fails, NaN", Front::gammp, 1, 1e200, kNaN, 0, 0,
         report("a too large, ITMAX too small in routine GCF")},
        {"gammq(1, 1e200): fraction fails, NaN", Front::gammq, 1, 1e200, kNaN, 0, 0,
         report("a too large, ITMAX too small in routine GCF")},
        {"gammpln(1, 1e200): fraction fails, NaN", Front::gammpln, 1, 1e200, kNaN, 0, -1,
         report("a too large, ITMAX too small in routine GCFLN")},
        {"a = 0: report, NaN", Front::gammp, 0, 1, kNaN, 0, 0, gammp_invalid},
        {"a < 0: report, NaN", Front::gammq, -1, 2, kNaN, 0, 0, gammq_invalid},
        {"a < 0 and x < 0: one report, NaN", Front::gammp, -1, -1, kNaN, 0, 0, gammp_invalid},
        {"a = -inf: report, NaN", Front::gammp, -kInf, 1, kNaN, 0, 0, gammp_invalid},
        {"gammpln a = 0: report, NaN", Front::gammpln, 0, 1, kNaN, 0, -1, gammp_invalid},
        {"gammpln a < 0, small x: report, NaN", Front::gammpln, -0.5, 0.2, kNaN, 0, 1,
         gammp_invalid},
        {"NaN a", Front::gammp, kNaN, 1, kNaN, 0, 0, ""},
        {"NaN x", Front::gammq, 1, kNaN, kNaN, 0, 0, ""},
        {"gammpln NaN x", Front::gammpln, 1, kNaN, kNaN, 0, -1, ""},
        {"gammpln NaN a", Front::gammpln, kNaN, 1, kNaN, 0, -1, ""},
        {"P(+inf, x) = 0", Front::gammp, kInf, 5, 0.0, 0, 0, ""},
        {"Q(+inf, x) = 1", Front::gammq, kInf, 5, 1.0, 0, 0, ""},
        {"ln P(+inf, x) = -inf", Front::gammpln, kInf, 5, -kInf, 0, 1, ""},
        {"P(a, +inf) = 1", Front::gammp, 2, kInf, 1.0, 0, 0, ""},
        {"Q(a, +inf) = 0", Front::gammq, 2, kInf, 0.0, 0, 0, ""},
        {"ln Q(a, +inf) = -inf", Front::gammpln, 2, kInf, -kInf, 0, -1, ""},
        {"P(+inf, +inf) has no limit", Front::gammp, kInf, kInf, kNaN, 0, 0, ""},
        {"ln P(+inf, +inf) has no limit", Front::gammpln, kInf, kInf, kNaN, 0, -1, ""},
        {"P(+inf, 0) = 0", Front::gammp, kInf, 0, 0.0, 0, 0, ""},
    };
    for (const Case &c : cases) {
        const FrontResult r = run(c.f, c.a, c.x);
        expect_value(r.value, c.expected, c.tolerance, c.name);
        if (c.f == Front::gammpln) EXPECT_EQ(r.tail, c.tail) << c.name;
        EXPECT_EQ(harness::console(), c.console) << c.name;
    }
}

TEST(IncompleteGammaFrontEnds, XEqualToAPlusOneTakesTheContinuedFraction) {
    double q = 0.0, p = 0.0, gln = 0.0;
    gcf(&q, 1.0, 2.0, &gln);
    gser(&p, 1.0, 2.0, &gln);
    ASSERT_NE(1.0 - q, p);  // the two methods differ in the last bits here
    EXPECT_EQ(gammp(1.0, 2.0), 1.0 - q);
    double p_below = 0.0;
    gser(&p_below, 1.0, down(2.0), &gln);
    EXPECT_EQ(gammp(1.0, down(2.0)), p_below);
}

// The front ends run the very steps of the workers: the same bits on both
// sides of the switch.
TEST(IncompleteGammaFrontEnds, GiveTheWorkersBits) {
    for (double a : {0.1, 0.5, 1.0, 3.0, 20.0, 150.0}) {
        for (double f : {0.05, 0.5, 0.99, 1.0, 1.5, 4.0}) {
            const double x = (a + 1.0) * f;
            double v = 0.0, lv = 0.0, gln = 0.0;
            int tail = 0;
            const double log_value = gammpln(a, x, &tail);
            if (x < a + 1.0) {
                gser(&v, a, x, &gln);
                gserln(&lv, a, x, &gln);
                EXPECT_EQ(gammp(a, x), v) << args(a, x);
                EXPECT_EQ(gammq(a, x), 1.0 - v) << args(a, x);
                EXPECT_EQ(tail, 1) << args(a, x);
            } else {
                gcf(&v, a, x, &gln);
                gcfln(&lv, a, x, &gln);
                EXPECT_EQ(gammp(a, x), 1.0 - v) << args(a, x);
                EXPECT_EQ(gammq(a, x), v) << args(a, x);
                EXPECT_EQ(tail, -1) << args(a, x);
            }
            EXPECT_EQ(log_value, lv) << args(a, x);
        }
    }
    EXPECT_EQ(harness::console(), "");
}

// Shapes and arguments on both sides of x = a + 1, from deep in the lower
// tail to deep in the upper tail; shapes up to where the series still
// converges next to the switch (about 390 in ordinary scale, 7600 in log
// scale).
std::vector<double> ordinary_shapes() { return {0.05, 0.5, 1, 2.5, 7, 20, 60, 150, 300, 385}; }
std::vector<double> log_shapes() { return {0.05, 0.5, 1, 2.5, 7, 20, 150, 1000, 3000, 7500}; }
std::vector<double> switch_fractions() {
    return {1e-3, 0.05, 0.3, 0.7, 0.9, 0.99, down(1.0), 1.0, 1.01, 1.2, 1.5, 2.5, 5, 12};
}

// Error against pgamma relative to the tail the method computes itself
// (P for the series, Q for the continued fraction): bound 1e-6, since the
// stopping tolerance 3e-7 leaves up to about 7.5e-7 near x = a at a = 200;
// the slowly falling terms of larger shapes leave more, 1.1e-6 at a = 385,
// so 1.5e-6 above a = 200.
// The other tail is that one subtracted from 1: it inherits the same
// absolute error plus the rounding of 1 - v (two ulps of 1 against R's own
// rounding). Where the direct tail underflows past 1e-290 it is compared in
// absolute terms.
TEST(IncompleteGammaAccuracy, OrdinaryScaleAgainstPgamma) {
    std::vector<double> as, xs;
    for (double a : ordinary_shapes()) {
        for (double f : switch_fractions()) {
            as.push_back(a);
            xs.push_back((a + 1.0) * f);
        }
    }
    const std::vector<double> lower =
        harness::r_doubles("pgamma(" + r_vector(xs) + ", " + r_vector(as) + ")");
    const std::vector<double> upper = harness::r_doubles(
        "pgamma(" + r_vector(xs) + ", " + r_vector(as) + ", lower.tail = FALSE)");
    WorstError worst("gammp/gammq error relative to the directly computed tail");
    for (std::size_t i = 0; i < as.size(); ++i) {
        const double a = as[i], x = xs[i];
        const bool series = x < a + 1.0;
        const double direct = series ? lower[i] : upper[i];
        const double direct_value = series ? gammp(a, x) : gammq(a, x);
        const double other = series ? upper[i] : lower[i];
        const double other_value = series ? gammq(a, x) : gammp(a, x);
        if (direct < 1e-290) {
            EXPECT_LE(std::fabs(direct_value - direct), 1e-300) << args(a, x);
            EXPECT_LE(std::fabs(other_value - other), 4.5e-16) << args(a, x);
            continue;
        }
        const double error = std::fabs(direct_value - direct) / direct;
        const double bound = a <= 200.0 ? 1e-6 : 1.5e-6;
        worst.add(error, args(a, x));
        EXPECT_LE(error, bound) << args(a, x);
        EXPECT_LE(std::fabs(other_value - other), bound * direct + 4.5e-16) << args(a, x);
    }
    EXPECT_EQ(harness::console(), "");
}

// ln P or ln Q against pgamma(log.p = TRUE), with the error measured
// relative to max(1, |ln value|): that is the relative error of P or Q
// while it is not tiny, and the relative error of its logarithm in the far
// tails. Bound 1e-8 (tolerance 1e-9, ln Gamma to 2e-10); next to the switch
// for shapes above 1000 the slowly falling series terms leave more behind
// its stopping test, about 1.5e-8 at a = 7500, so 2e-8 there.
TEST(IncompleteGammaAccuracy, LogScaleAgainstPgamma) {
    std::vector<double> as, xs;
    for (double a : log_shapes()) {
        std::vector<double> fractions = switch_fractions();
        for (double far : {1e-12, 1e-6, 40.0, 1e3}) fractions.push_back(far);
        for (double f : fractions) {
            as.push_back(a);
            xs.push_back((a + 1.0) * f);
        }
    }
    const std::string call = "pgamma(" + r_vector(xs) + ", " + r_vector(as) + ", log.p = TRUE";
    const std::vector<double> lower = harness::r_doubles(call + ")");
    const std::vector<double> upper = harness::r_doubles(call + ", lower.tail = FALSE)");
    WorstError worst("gammpln error / max(1, |ln value|)");
    for (std::size_t i = 0; i < as.size(); ++i) {
        const double a = as[i], x = xs[i];
        int tail = 0;
        const double value = gammpln(a, x, &tail);
        ASSERT_EQ(tail, x < a + 1.0 ? 1 : -1) << args(a, x);
        const double reference = tail == 1 ? lower[i] : upper[i];
        const double error = std::fabs(value - reference) / std::fmax(1.0, std::fabs(reference));
        worst.add(error, args(a, x));
        EXPECT_LE(error, a <= 1000.0 ? 1e-8 : 2e-8) << args(a, x);
    }
    EXPECT_EQ(harness::console(), "");
}

// On the two sides of x = a + 1 (the double below takes the series, a + 1
// itself the fraction) the values agree to the methods' tolerance.
TEST(IncompleteGammaAccuracy, ContinuousAcrossTheMethodSwitch) {
    WorstError worst_p("gammp jump at x = a + 1"), worst_l("gammpln jump at x = a + 1");
    for (double a : {0.05, 0.5, 1.0, 3.0, 10.0, 50.0, 200.0, 385.0}) {
        const double x = a + 1.0;
        const double below = gammp(a, down(x)), above = gammp(a, x);
        worst_p.add(std::fabs(below - above) / above, args(a));
        EXPECT_NEAR(below, above, (a <= 200.0 ? 1e-6 : 1.5e-6) * above) << args(a);
    }
    for (double a : {0.05, 0.5, 1.0, 3.0, 10.0, 200.0, 1000.0, 7500.0}) {
        const double x = a + 1.0;
        int below_tail = 0, above_tail = 0;
        const double log_p = gammpln(a, down(x), &below_tail);
        const double log_q = gammpln(a, x, &above_tail);
        ASSERT_EQ(below_tail, 1);
        ASSERT_EQ(above_tail, -1);
        // P from the series against 1 - Q from the fraction.
        const double p_series = std::exp(log_p), p_fraction = -std::expm1(log_q);
        worst_l.add(std::fabs(p_series - p_fraction) / p_fraction, args(a));
        EXPECT_NEAR(p_series, p_fraction, (a <= 1000.0 ? 1e-8 : 2e-8) * p_fraction) << args(a);
    }
    EXPECT_EQ(harness::console(), "");
}

}  // namespace
