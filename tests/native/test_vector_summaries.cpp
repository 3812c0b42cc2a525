// Extremes, variance, standard deviation, correlation, binary digits and
// log(e^a + e^b).
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <string>
#include <vector>

#include "harness.h"
#include "pemrix.h"

namespace {

using harness::Vector;

// An int vector over 1..n in the middle of a block of guard cells, so that a
// write anywhere near the vector shows.
class GuardedInts {
  public:
    // Reach of the check on either side: a stray write more than 64 cells away lands outside the
    // block and is not seen.
    static constexpr int kGuard = 64;
    // Neither a binary digit nor the 7 that the digit test fills with, so none of those values
    // written into a guard cell can pass for an untouched one.
    static constexpr int kSentinel = -99;
    // A zero or negative n gives no vector cells, just the two guards, 128 cells in all.
    explicit GuardedInts(int n)
        : n_(n), cells_(static_cast<std::size_t>(2 * kGuard + (n > 0 ? n : 0)), kSentinel) {}
    // The result is one-based: v()[1] is cells_[64], the first cell after the front guard. v()[0]
    // is the last front guard cell, so a routine that writes from index 0 is caught.
    int *v() { return cells_.data() + kGuard - 1; }
    bool guards_intact() const {
        // The same clamp as in the constructor, so the rear guard is looked for where it starts.
        // With n = 4 the vector is cells 64 to 67 and the rear guard 68 to 131.
        const int length = n_ > 0 ? n_ : 0;
        for (int k = 0; k < kGuard; ++k) {
            if (cells_[k] != kSentinel || cells_[kGuard + length + k] != kSentinel) return false;
        }
        return true;
    }

  private:
    int n_;
    std::vector<int> cells_;
};

// Equal as doubles, with NaN equal to NaN and the sign of zero compared.
void expect_same(double result, double expected, const std::string &what) {
    // NaN compares unequal to itself, so an equality check would fail even on the right answer.
    if (std::isnan(expected)) {
        EXPECT_TRUE(std::isnan(result)) << what << ": " << result;
    } else {
        EXPECT_EQ(result, expected) << what;
        // 0.0 == -0.0 holds, so the line above can't tell them apart; the sign bit does.
        EXPECT_EQ(std::signbit(result), std::signbit(expected)) << what;
    }
}

// The expected values are those of a scan that starts from the first element and replaces it on a
// strict comparison. A later NaN loses its comparison and is passed over, so {1, NAN, 3} gives 3,
// while a leading NaN is never beaten and {NAN, 5, 9} gives NaN.
TEST(VectorExtremes, DoubleValuesKeepTheFirstAndPassOverNaN) {
    using Routine = double (*)(const double *, int);
    struct Case {
        const char *name;
        Routine routine;
        std::vector<double> x;
        double expected;
    } cases[] = {
        {"dmaximum", dmaximum, {3, 7, 7, 1}, 7},
        {"dmaximum", dmaximum, {4.5}, 4.5},
        {"dmaximum", dmaximum, {-INFINITY, -1}, -1},
        {"dmaximum", dmaximum, {1, NAN, 3}, 3},
        {"dmaximum", dmaximum, {NAN, 5, 9}, NAN},
        {"dmaximum", dmaximum, {-0.0, 0.0}, -0.0},  // first of equal maxima
        {"maxvector", maxvector, {3, 7, 7, 1}, 7},
        {"maxvector", maxvector, {1, NAN, 3}, 3},
        {"maxvector", maxvector, {NAN, 5}, NAN},
        {"maxvector", maxvector, {-0.0, 0.0}, -0.0},
        {"minvector", minvector, {2, -1, -1}, -1},
        {"minvector", minvector, {4.5}, 4.5},
        {"minvector", minvector, {2, NAN, 1}, 1},
        {"minvector", minvector, {NAN, -3}, NAN},
        {"minvector", minvector, {0.0, -0.0}, 0.0},
        {"minvector", minvector, {1, INFINITY, -INFINITY}, -INFINITY},
    };
    for (const Case &c : cases) {
        Vector x(c.x);
        expect_same(c.routine(x.v, x.n), c.expected, c.name);
    }
}

TEST(VectorExtremes, EmptyVectorIsNotReadAndGivesNaNOrZero) {
    // A null vector: any read would crash.
    for (int n : {0, -1, INT_MIN}) {
        EXPECT_TRUE(std::isnan(dmaximum(nullptr, n))) << n;
        EXPECT_TRUE(std::isnan(maxvector(nullptr, n))) << n;
        EXPECT_TRUE(std::isnan(minvector(nullptr, n))) << n;
        EXPECT_EQ(imaximum(nullptr, n), 0) << n;
        EXPECT_EQ(iminimum(nullptr, n), 0) << n;
        // The index routines answer 1 here, the same as for a maximum in first place, so a caller
        // can't recognise an empty vector by the result.
        EXPECT_EQ(dmaxclass(nullptr, n), 1) << n;
        EXPECT_EQ(imaxclass(nullptr, n), 1) << n;
        // Two different marks, neither of them 0, so that a write to either output or a swap of
        // the two shows.
        int lo = 11, hi = 12;
        EXPECT_EQ(iminmax(nullptr, n, &lo, &hi), 0) << n;
        EXPECT_EQ(lo, 11) << n;
        EXPECT_EQ(hi, 12) << n;
    }
}

// Indices count from 1. A leading NaN keeps index 1, and -0.0 followed by 0.0 counts as a tie, so
// the first wins there too.
TEST(VectorExtremes, IndexOfMaximumIsTheFirstOnTies) {
    struct DoubleCase {
        std::vector<double> x;
        int expected;
    } double_cases[] = {
        {{3, 7, 7, 1}, 2}, {{5}, 1},         {{1, 2, 3}, 3},     {{3, 2, 1}, 1},
        {{NAN, 5}, 1},     {{1, NAN, 3}, 3}, {{1, NAN, 0.5}, 1}, {{-0.0, 0.0}, 1},
    };
    for (const DoubleCase &c : double_cases) {
        Vector x(c.x);
        EXPECT_EQ(dmaxclass(x.v, x.n), c.expected) << c.x.size();
    }
    struct IntCase {
        std::vector<int> x;
        int expected;
    } int_cases[] = {
        {{5, 5}, 1}, {{7}, 1}, {{1, 9, 9}, 2}, {{INT_MIN, INT_MIN, INT_MAX}, 3}, {{-3, -3, -4}, 1},
    };
    for (const IntCase &c : int_cases) {
        std::vector<int> x = c.x;
        // The routines read from x[1], so a filler goes in front. Its 0 exceeds each value of {-3,
        // -3, -4}, so a scan that wrongly took in x[0] would not find its maximum at 1.
        x.insert(x.begin(), 0);
        EXPECT_EQ(imaxclass(x.data(), static_cast<int>(c.x.size())), c.expected);
    }
    // n = 1 reads only x[1].
    Vector one(std::vector<double>{2.0});
    EXPECT_EQ(dmaxclass(one.v, 1), 1);
}

TEST(VectorExtremes, IntValuesAndMinMax) {
    struct Case {
        std::vector<int> x;
        int min, max;
    } cases[] = {
        {{4, 9, 1}, 1, 9},           {{7}, 7, 7},
        {{5, 5, 5}, 5, 5},           {{INT_MAX, 0, INT_MIN}, INT_MIN, INT_MAX},
        {{-2, -8, 3, 3, -8}, -8, 3},
    };
    for (const Case &c : cases) {
        std::vector<int> x = c.x;
        x.insert(x.begin(), 0);
        // Taken from c.x, because x is one longer by its filler cell.
        const int n = static_cast<int>(c.x.size());
        EXPECT_EQ(imaximum(x.data(), n), c.max);
        EXPECT_EQ(iminimum(x.data(), n), c.min);
        int lo = 0, hi = 0;
        // The status is 0 here as for an empty vector; only the two outputs tell the cases apart.
        EXPECT_EQ(iminmax(x.data(), n, &lo, &hi), 0);
        EXPECT_EQ(lo, c.min);
        EXPECT_EQ(hi, c.max);
    }
}

TEST(VectorSpread, VarianceAndDeviationFollowTheirOnePassFormulas) {
    Vector small(std::vector<double>{1, 2, 3, 4});
    // By hand: the sum is 10, the squares sum to 30, and (30 - 2.5 * 10) / 3 = 5/3. Each step
    // before the division is exact, so plain equality is fair.
    EXPECT_EQ(sample_variance(small.v, 4), 5.0 / 3.0);
    EXPECT_EQ(standard_deviation(small.v, 4), std::sqrt(5.0 / 3.0));
    // The two formulas round differently: here m (n m) and (sum x)^2 / n
    // differ in the last place.
    Vector apart(std::vector<double>{0.9, 7.8, 2.2, 6.16, 1.06, 4.97, 0.51});
    EXPECT_EQ(sample_variance(apart.v, 7), 8.492414285714288);
    // The literal ends in 284 where the variance above ends in 288. Deriving one routine from the
    // other would therefore break one of these two checks.
    EXPECT_EQ(standard_deviation(apart.v, 7), std::sqrt(8.492414285714284));
    Vector constant(std::vector<double>{2.5, 2.5, 2.5});
    EXPECT_EQ(sample_variance(constant.v, 3), 0.0);
    EXPECT_EQ(standard_deviation(constant.v, 3), 0.0);
    Vector one(std::vector<double>{3.0});
    // With one value both the corrected sum of squares (9 - 9) and the divisor n - 1 are 0, and
    // 0/0 is NaN.
    EXPECT_TRUE(std::isnan(sample_variance(one.v, 1)));
    EXPECT_TRUE(std::isnan(standard_deviation(one.v, 1)));
    for (int n : {0, -3, INT_MIN}) {
        EXPECT_TRUE(std::isnan(sample_variance(nullptr, n)));
        EXPECT_TRUE(std::isnan(standard_deviation(nullptr, n)));
    }

    // On random data: the exact bits of each formula (evaluated in R in the
    // same order), and agreement with R's var and sd to rounding.
    for (int seed : {1, 2, 3}) {
        harness::use_r_generator(seed);
        // The assignment leaves x in R, where the expressions below read it, so this must run
        // before them.
        const std::vector<double> data = harness::r_doubles("x <- rnorm(257, 3, 2); x");
        Vector x(data);
        // Reduce adds the terms one at a time in double precision. R's own sum may accumulate in a
        // wider type and round differently, which would spoil a comparison of exact bits.
        const double variance_bits = harness::r_double(
            "n <- length(x); m <- Reduce(`+`, x, 0) / n;"
            "(Reduce(`+`, x * x, 0) - m * (n * m)) / (n - 1)");
        const double deviation_bits = harness::r_double(
            "s <- Reduce(`+`, x, 0); sqrt((Reduce(`+`, x * x, 0) - s * s / n) / (n - 1))");
        EXPECT_EQ(sample_variance(x.v, x.n), variance_bits) << seed;
        EXPECT_EQ(standard_deviation(x.v, x.n), deviation_bits) << seed;
        // The one-pass sums lose a relative (1 + (mean / sd)^2) n eps at
        // worst, about 2e-13 for these data.
        const double var = harness::r_double("var(x)");
        // For mean 3, sd 2 and n = 257 that bound is 3.25 * 257 * 2.2e-16, about 1.9e-13.
        EXPECT_NEAR(sample_variance(x.v, x.n), var, 2e-13 * var);
        const double sd = harness::r_double("sd(x)");
        EXPECT_NEAR(standard_deviation(x.v, x.n), sd, 2e-13 * sd);
    }
}

// The 0.6 case by hand: both means are 2.5, the cross products sum to 4 * 0.75 = 3, each sum of
// squares is 5, and 3/5 = 0.6. A constant vector must give exactly 0, not the NaN of 0/0.
TEST(VectorSpread, CorrelationIsTheSampleCorrelationCoefficient) {
    struct Case {
        std::vector<double> x, y;
        double expected, tolerance;
    } cases[] = {
        {{1, 2, 3}, {1, 2, 3}, 1.0, 1e-15},  {{1, 2, 3, 4}, {1, 2, 3, 4}, 1.0, 1e-15},
        {{1, 2, 3}, {3, 2, 1}, -1.0, 1e-15}, {{1, 2, 3, 4}, {2, 1, 4, 3}, 0.6, 1e-15},
        {{1, 1, 1}, {1, 2, 3}, 0.0, 0.0},  // constant x: the variance test
        {{1, 2, 3}, {5, 5, 5}, 0.0, 0.0},  // constant y
        {{1, 2}, {2, 1}, -1.0, 1e-15},
    };
    for (const Case &c : cases) {
        Vector x(c.x), y(c.y);
        EXPECT_NEAR(correlation(x.v, y.v, x.n), c.expected, c.tolerance) << x.n;
    }
    Vector one(std::vector<double>{2.0});
    EXPECT_TRUE(std::isnan(correlation(one.v, one.v, 1)));
    for (int n : {0, -2, INT_MIN}) EXPECT_TRUE(std::isnan(correlation(nullptr, nullptr, n)));

    for (int seed : {11, 12, 13}) {
        harness::use_r_generator(seed);
        Vector x(harness::r_doubles("x <- rnorm(300); x"));
        // y is built from the x left in R by the line above, so the two draws can't change places.
        Vector y(harness::r_doubles("y <- 0.5 * x + rnorm(300, 1); y"));
        // Bits: one-pass means and variances, the second pass for the cross
        // products, both divided by n - 1.
        const double bits = harness::r_double(
            "n <- 300; mx <- Reduce(`+`, x, 0) / n; my <- Reduce(`+`, y, 0) / n;"
            "vx <- (Reduce(`+`, x * x, 0) - (n * mx) * mx) / (n - 1);"
            "vy <- (Reduce(`+`, y * y, 0) - (n * my) * my) / (n - 1);"
            "(Reduce(`+`, (x - mx) * (y - my), 0) / (n - 1)) / sqrt(vx * vy)");
        EXPECT_EQ(correlation(x.v, y.v, 300), bits) << seed;
        EXPECT_NEAR(correlation(x.v, y.v, 300), harness::r_double("cor(x, y)"), 1e-14) << seed;
        // Not compared exactly with 1: the numerator comes from the second pass and the variances
        // from one-pass sums, which round differently.
        EXPECT_NEAR(correlation(x.v, x.v, 300), 1.0, 1e-14) << seed;
    }
}

// Negative values give all zeros, not their two's complement digits. 13 is 1101 in binary, so its
// two lowest digits are 0, 1.
TEST(BinaryDigits, WritesTheLowestNDigitsMostSignificantFirst) {
    struct Case {
        int value, n;
        std::vector<int> expected;
    } cases[] = {
        {6, 4, {0, 1, 1, 0}},
        {0, 3, {0, 0, 0}},
        {-5, 3, {0, 0, 0}},
        {INT_MIN, 2, {0, 0}},
        {7, 3, {1, 1, 1}},
        {1, 1, {1}},
        {5, 8, {0, 0, 0, 0, 0, 1, 0, 1}},
        // 2^n or more: only the n lowest digits, nothing outside bits[1..n].
        {8, 3, {0, 0, 0}},
        {13, 2, {0, 1}},
        {INT_MAX, 4, {1, 1, 1, 1}},
        {INT_MAX, 1, {1}},
        {0, 0, {}},
        {12345, 0, {}},
        {12345, -3, {}},
    };
    for (const Case &c : cases) {
        GuardedInts bits(c.n);
        int *v = bits.v();
        // 7 is no digit, so a place the routine leaves unwritten, such as a leading zero, fails
        // the comparison below.
        for (int i = 1; i <= c.n; ++i) v[i] = 7;
        EXPECT_EQ(binary_trans(c.value, c.n, v), 0);
        for (int i = 1; i <= c.n; ++i)
            EXPECT_EQ(v[i], c.expected[i - 1]) << c.value << " in " << c.n << " digits, " << i;
        // For n of 0 or less the loops above do nothing, and this is what shows that nothing was
        // written.
        EXPECT_TRUE(bits.guards_intact()) << c.value << " in " << c.n << " digits";
    }
    // 31 digits of INT_MAX after leading zeros.
    GuardedInts wide(40);
    binary_trans(INT_MAX, 40, wide.v());
    // INT_MAX has 31 binary digits, all ones, so 40 places start with 40 - 31 = 9 zeros.
    for (int i = 1; i <= 40; ++i) EXPECT_EQ(wide.v()[i], i <= 9 ? 0 : 1) << i;
    EXPECT_TRUE(wide.guards_intact());
}

// Exponentiating the arguments directly would overflow at 1000 and underflow to log(0) at -1000.
// Two equal infinities need care as well, since their difference is NaN.
TEST(LogSum, FactorsOutTheLargerArgument) {
    struct Case {
        double a, b, expected, tolerance;
    } cases[] = {
        {0, 0, std::log(2.0), 0},
        {1000, 0, 1000, 0},
        {0, 1000, 1000, 0},
        {-1000, -1000, -1000 + std::log(2.0), 0},
        {1000, 1000, 1000 + std::log(2.0), 0},
        // Against the larger argument plus log1p of the smaller exponential:
        // agreement to a few ulps.
        {1, 2, 2 + std::log1p(std::exp(-1.0)), 1e-15},
        {-745, -750, -745 + std::log1p(std::exp(-5.0)), 1e-12},
        {40, 2, 40 + std::log1p(std::exp(-38.0)), 1e-14},
        {3, -INFINITY, 3, 0},
        {-INFINITY, 3, 3, 0},
        {-INFINITY, -INFINITY, -INFINITY, 0},
        {INFINITY, INFINITY, INFINITY, 0},
        {INFINITY, -INFINITY, INFINITY, 0},
        {INFINITY, 5, INFINITY, 0},
        {NAN, 1, NAN, 0},
        {1, NAN, NAN, 0},
        {NAN, -INFINITY, NAN, 0},
    };
    for (const Case &c : cases) {
        const double result = logsum(c.a, c.b);
        const std::string what = std::to_string(c.a) + ", " + std::to_string(c.b);
        // A tolerance of 0 asks for the exact value. NaN and the infinities go this way too,
        // because a test on the size of a difference can't judge them.
        if (std::isnan(c.expected) || c.tolerance == 0) {
            expect_same(result, c.expected, what);
        } else {
            EXPECT_NEAR(result, c.expected, c.tolerance) << what;
        }
    }
}

}  // namespace
