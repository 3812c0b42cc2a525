// The diagnostics table of a quantity's draws against the posterior package
// on the same draws (called in the embedded R), case by case: chain counts,
// odd and even lengths, heavy tails, ties, constant indicators, capped and
// stuck chains; the refusal of draws that are not finite; the scale
// invariance near the ends of the double range; an interrupt in a long table.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "boundary.h"
#include "draw_diagnostics.h"
#include "harness.h"
#include "r_entry_points.h"

namespace {

namespace ht = pemrix::host::testing;

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

constexpr double kProbs[3] = {0.025, 0.5, 0.975};
constexpr int kWidth = pemrix::diagnostics_columns(3);

// The row for the draws of a matrix of iterations x chains (column-major).
std::vector<double> table_row(const std::vector<double> &draws, int chains) {
    const std::int64_t n = static_cast<std::int64_t>(draws.size()) / chains;
    std::vector<const double *> columns(chains);
    for (int k = 0; k < chains; ++k) columns[k] = draws.data() + k * n;
    pemrix::DrawDiagnostics diagnostics;
    EXPECT_TRUE(diagnostics.obtain(chains, n));
    std::vector<double> row(kWidth, -1.0);
    pemrix::NonFiniteDraw where;
    ht::CallScope scope;
    EXPECT_TRUE(diagnostics.diagnose(columns.data(), kProbs, 3, row.data(), &where));
    return row;
}

// posterior's figures on the draws `x` (a matrix) in the table's order.
const char kReference[] =
    "local({ p <- c(0.025, 0.5, 0.975); suppressWarnings(c(mean(x), sd(c(x)),"
    " quantile(c(x), p, names = FALSE), posterior::mcse_mean(x),"
    " unname(posterior::mcse_quantile(x, p)), posterior::rhat(x),"
    " posterior::ess_bulk(x), posterior::ess_tail(x))) })";

struct Case {
    const char *name;
    const char *draws;  // R code for x, a matrix of iterations x chains
};

// Relative agreement with posterior: its autocovariances come from an FFT
// and its sums in long double, so the figures agree to rounding (about
// 1e-13 at worst in these cases), not to the bit.
constexpr double kTolerance = 1e-10;

TEST(DrawDiagnostics, AgreesWithPosteriorCaseByCase) {
    const Case cases[] = {
        {"one chain, odd length", "matrix(rnorm(1001))"},
        {"two chains, even, autocorrelated",
         "matrix(stats::filter(rnorm(2000), 0.7, 'recursive'), ncol = 2)"},
        {"four chains, Cauchy tails", "matrix(rt(4 * 333, 1), ncol = 4)"},
        {"Poisson draws: ties", "matrix(as.double(rpois(1000, 2)), ncol = 4)"},
        {"rare events: a tail indicator constant",
         "matrix(as.double(rbinom(600, 1, 0.02)), ncol = 2)"},
        {"antithetic chain: the capped effective size",
         "matrix(rnorm(1000) * rep(c(1, -1), 500))"},
        {"a chain stuck at one value", "cbind(rep(1, 500), rnorm(500))"},
        {"every other draw 0: ties at the median", "matrix(c(rbind(rnorm(250), 0)))"},
        {"five iterations a chain: no effective size", "matrix(rnorm(10), ncol = 2)"},
        {"slow mixing: lags in the hundreds, direct sums",
         "matrix(stats::filter(rnorm(20000), 0.99, 'recursive'), ncol = 2)"},
        {"very slow mixing: lags in the thousands, by Fourier transforms",
         "matrix(stats::filter(rnorm(20000), 0.999, 'recursive'))"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        harness::r_run(std::string("set.seed(5); x <- ") + c.draws);
        const std::vector<double> draws = harness::r_doubles("as.vector(x)");
        const int chains = harness::r_int("ncol(x)");
        const std::vector<double> expected = harness::r_doubles(kReference);
        const std::vector<double> row = table_row(draws, chains);
        ASSERT_EQ(expected.size(), row.size());
        // The mean is compared against the spread: it may lie near 0.
        EXPECT_LE(std::fabs(row[0] - expected[0]), kTolerance * expected[1]);
        for (int j = 1; j < kWidth; ++j) {
            SCOPED_TRACE(j);
            if (std::isnan(expected[j])) {
                EXPECT_TRUE(std::isnan(row[j]));
            } else {
                EXPECT_LE(std::fabs(row[j] - expected[j]), kTolerance * std::fabs(expected[j]));
            }
        }
    }
}

TEST(DrawDiagnostics, ConstantQuantityHasNoErrorAndNoSizes) {
    const std::vector<double> row = table_row(std::vector<double>(40, -2.5), 2);
    const double expected[kWidth] = {-2.5, 0, -2.5, -2.5, -2.5, 0, 0, 0, 0, kNaN, kNaN, kNaN};
    for (int j = 0; j < kWidth; ++j)
        EXPECT_TRUE(harness::same_bits(row[j], expected[j]) ||
                    (std::isnan(row[j]) && std::isnan(expected[j])))
            << j;
}

TEST(DrawDiagnostics, RefusesDrawsThatAreNotFinite) {
    struct Bad {
        double value;
        int chain;
        std::int64_t iteration;
    };
    const Bad cases[] = {{kNaN, 0, 0}, {kInf, 1, 9}, {-kInf, 2, 19}};
    for (const Bad &bad : cases) {
        std::vector<double> draws(60);
        for (int i = 0; i < 60; ++i) draws[i] = std::sin(i + 1.0);
        draws[bad.chain * 20 + bad.iteration] = bad.value;
        std::vector<const double *> columns = {draws.data(), draws.data() + 20, draws.data() + 40};
        pemrix::DrawDiagnostics diagnostics;
        ASSERT_TRUE(diagnostics.obtain(3, 20));
        std::vector<double> row(kWidth, 7.0);
        pemrix::NonFiniteDraw where;
        ht::CallScope scope;
        EXPECT_FALSE(diagnostics.diagnose(columns.data(), kProbs, 3, row.data(), &where));
        EXPECT_EQ(where.chain, bad.chain);
        EXPECT_EQ(where.iteration, bad.iteration);
        EXPECT_TRUE(harness::same_bits(where.value, bad.value));
        for (double v : row) EXPECT_EQ(v, 7.0);
    }
}

// Draws near the ends of the range give the figures of the same draws at
// unit size, times the power of two, to the bit; the sizes and R-hat are
// the same bits.
TEST(DrawDiagnostics, ScaleChangesNoDigitNearTheRangeEnds) {
    harness::r_run("set.seed(8); x <- matrix(rgamma(600, 0.5) + stats::filter(rnorm(600), 0.5, "
                   "'recursive'), ncol = 3)");
    const std::vector<double> plain = harness::r_doubles("as.vector(x)");
    const std::vector<double> reference = table_row(plain, 3);
    for (int power : {-1000, 1000, 1020}) {
        SCOPED_TRACE(power);
        std::vector<double> scaled(plain);
        for (double &v : scaled) v = std::ldexp(v, power);
        const std::vector<double> row = table_row(scaled, 3);
        for (int j = 0; j < kWidth - 3; ++j)
            EXPECT_TRUE(harness::same_bits(row[j], std::ldexp(reference[j], power))) << j;
        for (int j = kWidth - 3; j < kWidth; ++j)
            EXPECT_TRUE(harness::same_bits(row[j], reference[j])) << j;
    }
}

// The entry looks for an interrupt within a table: the host call that does
// (its fifth, with a check after every 1000 units of work) unwinds it.
TEST(DrawDiagnostics, InterruptInALongTableUnwinds) {
    harness::r_run("chains <- list(matrix(rnorm(2e5), ncol = 2), matrix(rnorm(2e5), ncol = 2));"
                   " names <- c('a', 'b'); probs <- c(0.025, 0.5, 0.975)");
    SEXP chains = Rf_findVar(Rf_install("chains"), R_GlobalEnv);
    SEXP names = Rf_findVar(Rf_install("names"), R_GlobalEnv);
    SEXP probs = Rf_findVar(Rf_install("probs"), R_GlobalEnv);
    ht::set_interrupt_budget(1000);
    ht::fail_host_call_at(40, ht::Failure::interrupt);
    EXPECT_FALSE(harness::run_from_r([&] { pemrix_draw_diagnostics(chains, names, probs); }));
    EXPECT_GE(ht::host_calls_counted(), 40);
    ht::fail_host_call_at(0, ht::Failure::interrupt);
    ht::set_interrupt_budget(0);
    harness::console();
    // Without the interrupt the same call completes.
    EXPECT_TRUE(harness::run_from_r([&] { pemrix_draw_diagnostics(chains, names, probs); }));
}

}  // namespace
