// The large-scale inference routines on worker threads: the same bits for
// every thread count, the thread setting and the sizing of a call, an
// interrupt between blocks that ends a call cleanly, and allocation failure
// before any thread starts.
#include <gtest/gtest.h>

#include <math.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "arrays_impl.h"
#include "harness.h"
#include "pemrix.h"
#include "worker_threads.h"

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

using harness::same_bits;

int current_threads() {
    int count = 0;
    pemrix_get_threads(&count);
    return count;
}

void set_threads(int count) { pemrix_set_threads(&count); }

// Sets the thread count (and, when asked, workers for any amount of work)
// for its lifetime and puts back one thread and the usual sizing.
class Threads {
  public:
    explicit Threads(int count, bool for_any_work = true) {
        set_threads(count);
        pemrix::testing::start_workers_for_any_work(for_any_work);
    }
    ~Threads() {
        set_threads(1);
        pemrix::testing::start_workers_for_any_work(false);
    }
};

struct Null {
    double mean, sd;
};

Null null_estimate(const std::vector<double> &x, double gamma) {
    harness::Vector v(x);
    Null out{-1.0, -1.0};
    EXPECT_EQ(EstNull_fdr(v.v, v.n, gamma, &out.mean, &out.sd), 0);
    return out;
}

double proportion_estimate(const std::vector<double> &x, double mean, double sd) {
    harness::Vector v(x);
    return EpsEst_fdr(v.v, v.n, mean, sd);
}

const int kThreadCounts[] = {2, 3, 8};

TEST(InferenceThreads, EveryThreadCountGivesTheBitsOfOneThread) {
    // The samples of the routines' own tests, the edge cases among them.
    // Small samples run on every thread count asked for; the last lines are
    // large enough for the usual sizing to start the workers itself.
    struct Case {
        const char *name;
        const char *sample;  // R code
        double gamma;        // EstNull_fdr
        double mean, sd;     // EpsEst_fdr
    } cases[] = {
        {"normal sample", "set.seed(1); rnorm(400, 0.3, 1.2)", 0.1, 0.3, 1.2},
        {"wide sample, early stop", "set.seed(2); rnorm(300, -1, 8)", 0.2, -1.0, 8.0},
        {"narrow sample, late stop", "set.seed(3); rnorm(300, 2, 0.4)", 0.05, 2.0, 0.4},
        {"mixture with outliers", "set.seed(4); c(rnorm(280), runif(20, -30, 30))", 0.1, 0.0, 1.0},
        {"several sample blocks", "set.seed(20); c(rnorm(2300), rnorm(200, 2.5))", 0.1, 0.0, 1.0},
        {"negative gamma, negative sd", "set.seed(6); rnorm(50)", -0.5, 0.0, -1.0},
        {"gamma not a number", "set.seed(7); rnorm(40)", kNaN, 0.0, 1.0},
        {"no point qualifies", "c(0.01, -0.02, 0.015, 0.0)", 1.0, 0.0, 1.0},
        // |cos(t pi/2)| dips below 2^-10 only near t = 1, 3 and 5 (j = 200,
        // 600 and 1000): later dips found first must not be chosen.
        {"modulus dips at three points", "c(pi / 2, -pi / 2)", 10.0, 0.0, 1.0},
        {"a single value", "2.5", 0.3, 0.0, 1.0},
        {"all zero", "rep(0, 5)", 0.5, 0.0, 1.0},
        {"not a number inside", "c(1, 2, NaN, 3)", 0.1, 0.0, 1.0},
        {"an infinite value", "c(1, Inf, 3, 4)", 0.1, 0.0, 1.0},
        {"products that overflow", "set.seed(27); c(rnorm(99), 1e308, -1e308)", 0.1, 0.0, 0.9},
        {"only the xi = 1 product overflows", "set.seed(29); c(rnorm(99, 2, 0.3), 1.06e308)", 0.1,
         0.0, 1.0},
        {"heavy tails", "set.seed(26); rt(160, 2)", 0.1, 0.0, 1.0},
        {"large sample, mixture", "set.seed(8); c(rnorm(11000), rnorm(1000, 3))", 0.1, 0.0, 1.0},
    };
    for (const Case &c : cases) {
        const std::vector<double> x = harness::r_doubles(c.sample);
        const Null serial_null = null_estimate(x, c.gamma);
        const double serial_proportion = proportion_estimate(x, c.mean, c.sd);
        const bool large = x.size() >= 10000;
        for (int threads : kThreadCounts) {
            Threads setting(threads, !large);
            const Null null = null_estimate(x, c.gamma);
            const double proportion = proportion_estimate(x, c.mean, c.sd);
            EXPECT_TRUE(same_bits(null.mean, serial_null.mean))
                << c.name << ", " << threads << " threads: " << null.mean << " vs " << serial_null.mean;
            EXPECT_TRUE(same_bits(null.sd, serial_null.sd))
                << c.name << ", " << threads << " threads: " << null.sd << " vs " << serial_null.sd;
            EXPECT_TRUE(same_bits(proportion, serial_proportion))
                << c.name << ", " << threads << " threads: " << proportion << " vs " << serial_proportion;
        }
    }
    EXPECT_EQ(pemrix::testing::workers_running(), 0);
    EXPECT_EQ(harness::console(), "");
}

TEST(InferenceThreads, EdgeSizesGiveTheirSerialResultsOnEveryThreadCount) {
    // n <= 0 reads nothing: not-a-number null, proportion 0.
    for (int threads : kThreadCounts) {
        Threads setting(threads);
        for (int n : {0, -3}) {
            double mean = -7.0, sd = -7.0;
            EXPECT_EQ(EstNull_fdr(nullptr, n, 0.1, &mean, &sd), 0);
            EXPECT_TRUE(std::isnan(mean) && std::isnan(sd)) << n << ", " << threads << " threads";
            EXPECT_TRUE(same_bits(EpsEst_fdr(nullptr, n, 0.0, 1.0), 0.0)) << n << ", " << threads;
        }
        // A sample of pairs v, -v: the mean is exactly 0.
        EXPECT_EQ(null_estimate({0.7, -0.7, 1.9, -1.9, 4.4, -4.4}, 0.3).mean, 0.0) << threads;
    }
    EXPECT_EQ(harness::console(), "");
}

TEST(InferenceThreads, ThreadCountIsClampedToItsRange) {
    struct Case {
        int set, expected;
    } cases[] = {{1, 1}, {7, 7}, {256, 256}, {257, 256}, {0, 1}, {-4, 1},
                 {std::numeric_limits<int>::max(), 256}, {std::numeric_limits<int>::min(), 1}};
    for (const Case &c : cases) {
        set_threads(c.set);
        EXPECT_EQ(current_threads(), c.expected) << c.set;
    }
    set_threads(1);
}

TEST(InferenceThreads, CallsStartNoMoreWorkersThanTheirBlocksAndWorkRepay) {
    // The work unit is one sample value times one block's evaluations; a
    // thread is worth starting for 2^16 of them.
    struct Case {
        const char *name;
        int requested;
        long blocks;
        double work;
        int expected;
    } cases[] = {
        {"plenty of work", 8, 1000, 1e9, 8},
        {"fewer blocks than threads", 8, 3, 1e9, 3},
        {"no block", 8, 0, 0.0, 1},
        {"work for two and a half threads", 8, 1000, 65536.0 * 2.5, 2},
        {"work for less than one", 8, 1000, 100.0, 1},
        {"one thread asked for", 1, 1000, 1e9, 1},
        {"the most threads", 256, 100000, 1e12, 256},
    };
    for (const Case &c : cases) {
        set_threads(c.requested);
        EXPECT_EQ(pemrix::worker_threads::threads_for(c.blocks, c.work), c.expected) << c.name;
    }
    set_threads(1);
}

TEST(InferenceThreads, InterruptBetweenBlocksEndsTheCallAndHoldsNothing) {
    // gamma = 2 puts the threshold at 2.5e-9, far below the modulus of a
    // normal sample of 2 10^4 values: all 1000 grid points are needed.
    const std::vector<double> x = harness::r_doubles("set.seed(51); rnorm(20000, 0.2, 1.1)");
    const Null serial_null = null_estimate(x, 2.0);
    const double serial_proportion = proportion_estimate(x, 0.2, 1.1);
    harness::Vector v(x);
    for (int threads : {1, 2, 8}) {
        Threads setting(threads, false);
        const long held = pemrix::testing::blocks_outstanding();
        struct Interrupted {
            long at, null_pieces, proportion_pieces;
        } interrupted[] = {{1, 0, 0}, {3, 0, 0}};
        for (Interrupted &call : interrupted) {
            pemrix::testing::interrupt_at_block(call.at);
            double mean = 11.0, sd = 12.0;
            EXPECT_FALSE(harness::run_from_r([&] { EstNull_fdr(v.v, v.n, 2.0, &mean, &sd); }))
                << threads << " threads, call " << call.at;
            call.null_pieces = pemrix::testing::pieces_run();
            EXPECT_EQ(mean, 11.0);
            EXPECT_EQ(sd, 12.0);
            EXPECT_EQ(pemrix::testing::workers_running(), 0) << threads << " threads";
            EXPECT_EQ(pemrix::testing::blocks_outstanding(), held) << threads << " threads";

            pemrix::testing::interrupt_at_block(call.at);
            EXPECT_FALSE(harness::run_from_r([&] { EpsEst_fdr(v.v, v.n, 0.2, 1.1); }))
                << threads << " threads, call " << call.at;
            call.proportion_pieces = pemrix::testing::pieces_run();
            EXPECT_EQ(pemrix::testing::workers_running(), 0) << threads << " threads";
            EXPECT_EQ(pemrix::testing::blocks_outstanding(), held) << threads << " threads";
        }

        // The next call runs whole.
        pemrix::testing::interrupt_at_block(0);
        const Null null = null_estimate(x, 2.0);
        const long null_pieces = pemrix::testing::pieces_run();
        pemrix::testing::interrupt_at_block(0);
        const double proportion = proportion_estimate(x, 0.2, 1.1);
        const long proportion_pieces = pemrix::testing::pieces_run();
        EXPECT_TRUE(same_bits(null.mean, serial_null.mean)) << threads << " threads";
        EXPECT_TRUE(same_bits(null.sd, serial_null.sd)) << threads << " threads";
        EXPECT_TRUE(same_bits(proportion, serial_proportion)) << threads << " threads";
        EXPECT_EQ(pemrix::testing::blocks_outstanding(), held);
        ASSERT_EQ(null_pieces, 1000);

        // The calling thread alone stops after exactly the pieces it was
        // allowed; workers stop at their next checkpoint or block, so the
        // call ends before its work is done (workers that went on would
        // finish every piece).
        for (const Interrupted &call : interrupted) {
            if (threads == 1) {
                EXPECT_EQ(call.null_pieces, call.at);
                EXPECT_EQ(call.proportion_pieces, call.at);
            } else {
                EXPECT_LT(call.null_pieces, null_pieces) << threads << " threads, call " << call.at;
                EXPECT_LT(call.proportion_pieces, proportion_pieces)
                    << threads << " threads, call " << call.at;
            }
        }
    }
    // R's own line for an interrupt at its prompt, nothing of the library.
    const std::string console = harness::console();
    EXPECT_EQ(console.find("Numerical Recipes"), std::string::npos);
}

TEST(InferenceThreads, AGridPointOfALargeSampleChecksInBetweenItsPieces) {
    // 2^19 + 3 values make one grid point two pieces; gamma = 0 puts the
    // threshold at 1, which the first point meets, so the estimate is read
    // at t = 1/200 from sums carried across the pieces.
    const char *sample = "set.seed(52); x <- rnorm(524291, 0.4, 1.3)";
    const std::vector<double> x = harness::r_doubles(std::string(sample) + "; x");
    const std::vector<double> expected = harness::r_doubles(
        std::string(sample) +
        "; t <- 1/200; C <- mean(cos(t*x)); S <- mean(sin(t*x)); D <- -mean(x*sin(t*x));"
        " E <- mean(x*cos(t*x)); R2 <- C^2 + S^2; c((C*E - S*D)/R2, sqrt(-(C*D + S*E)/(t*R2)))");
    harness::Vector v(x);
    Threads setting(1, false);
    const long held = pemrix::testing::blocks_outstanding();

    pemrix::testing::interrupt_at_block(1);
    double mean = 11.0, sd = 12.0;
    EXPECT_FALSE(harness::run_from_r([&] { EstNull_fdr(v.v, v.n, 0.0, &mean, &sd); }));
    EXPECT_EQ(pemrix::testing::pieces_run(), 1);  // the checkpoint inside the point
    EXPECT_EQ(mean, 11.0);
    EXPECT_EQ(sd, 12.0);
    EXPECT_EQ(pemrix::testing::blocks_outstanding(), held);

    pemrix::testing::interrupt_at_block(0);
    const Null whole = null_estimate(x, 0.0);
    EXPECT_EQ(pemrix::testing::pieces_run(), 2);  // the checkpoint and the point
    EXPECT_NEAR(whole.mean, expected[0], 1e-9 * std::fabs(expected[0]));
    EXPECT_NEAR(whole.sd, expected[1], 1e-9 * expected[1]);
    harness::console();
}

TEST(InferenceThreads, AllocationFailureIsReportedBeforeAnyThreadStarts) {
    const std::string report =
        "Numerical Recipes run-time error...\nallocation failure in dvector()\n"
        "...now exiting to system...\n";
    Threads setting(8);
    harness::Vector x({0.1, -0.4, 1.3, 2.0, 0.5});
    for (long k = 1;; ++k) {
        pemrix::testing::fail_allocation_at(k);
        pemrix::testing::interrupt_at_block(0);
        double mean = 11.0, sd = 12.0;
        EstNull_fdr(x.v, x.n, 0.1, &mean, &sd);
        const long null_allocations = pemrix::testing::allocations_counted();
        const long null_pieces = pemrix::testing::pieces_run();
        pemrix::testing::fail_allocation_at(k);
        pemrix::testing::interrupt_at_block(0);
        const double proportion = EpsEst_fdr(x.v, x.n, 0.0, 1.0);
        const long proportion_allocations = pemrix::testing::allocations_counted();
        const long proportion_pieces = pemrix::testing::pieces_run();
        pemrix::testing::fail_allocation_at(0);
        if (null_allocations < k && proportion_allocations < k) break;  // nothing failed
        EXPECT_EQ(harness::console(), null_allocations >= k && proportion_allocations >= k
                                          ? report + report
                                          : report)
            << k;
        if (null_allocations >= k) {
            EXPECT_EQ(mean, 11.0) << k;
            EXPECT_EQ(sd, 12.0) << k;
            EXPECT_EQ(null_pieces, 0) << k;
        }
        if (proportion_allocations >= k) {
            EXPECT_TRUE(std::isnan(proportion)) << k;
            EXPECT_EQ(proportion_pieces, 0) << k;
        }
    }
    EXPECT_EQ(harness::console(), "");
}

}  // namespace
