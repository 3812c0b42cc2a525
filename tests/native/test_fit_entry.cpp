// The .Call entry of the fit under failure: every block that
// pemrix_podm0_start obtains refused in turn, and the cases the fuzz target
// of the entry found.
#include <gtest/gtest.h>

#define R_NO_REMAP
#include <filesystem>
#include <string>
#include <vector>

#include <Rinternals.h>

#include "allocation_sequence.h"
#include "arrays_impl.h"
#include "boundary.h"
#include "harness.h"
#include "host_random.h"
#include "r_entry_points.h"

namespace hr = pemrix::host_random;
using allocation_sequence::Sequence;

namespace {

using harness::TemporaryDirectory;

const int kSavedCursor = 7;

// The arguments of pemrix_podm0_start for m = 2 groups of J = 3 positions
// (rows in an order other than the layout's), K = 3, B = 2, as the R
// variable `start_args`; the directory argument is set apart.
void define_start_arguments() {
    harness::r_run(
        "start_args <- list(c(10.5, 9.25, 11, 10.75, 9.5, 10.125),"
        " list(c(1, 1, 1, 1, 1, 1), c(0.5, -1, 0.25, 2, -0.75, 1.5)),"
        " list(c(1, 1), c(-0.5, 0.5)), list(c(1, 1, 1), c(0.2, 0.4, -0.6)),"
        " c(2L, 1L, 2L, 1L, 1L, 2L), c(3L, 1L, 1L, 2L, 3L, 2L), c(2L, 3L), c(3L, 2L))");
}

SEXP start_argument(int k) {
    return VECTOR_ELT(Rf_findVar(Rf_install("start_args"), R_GlobalEnv), k);
}

// Starts a fit writing into directory; returns whether R unwound out of the
// call. The handle, when there is one, is released.
bool start_in(const std::string &directory) {
    SEXP name = PROTECT(Rf_mkString(directory.c_str()));
    const bool started = harness::run_from_r([&] {
        SEXP handle = PROTECT(pemrix_podm0_start(start_argument(0), start_argument(1),
                                                 start_argument(2), start_argument(3),
                                                 start_argument(4), start_argument(5),
                                                 start_argument(6), start_argument(7), name));
        pemrix_fit_release(handle);
        UNPROTECT(1);
    });
    UNPROTECT(1);
    return started;
}

TEST(FitEntryAllocationFailure, EveryBlockOfTheStartFailsCleanly) {
    define_start_arguments();
    // In the order obtained: the flags of the layout check, the session,
    // then the fit's state as podm0 obtains it (24 arrays, every matrix one
    // block, then the sweep storage) for m = 2, J = 3.
    Sequence state;
    state.contiguous().contiguous().contiguous().dvector().dvector().dvector();
    state.contiguous().contiguous().contiguous().contiguous().dvector().dvector();
    state.contiguous().contiguous().contiguous().contiguous().contiguous().contiguous();
    state.contiguous().contiguous().dvector().dvector().contiguous().contiguous();
    state.contiguous().dvector().inversion().dmatrix(7).dvector().dvector();
    std::vector<std::string> expected = {"the fit could not obtain storage to check its layout",
                                         "the fit could not obtain the storage of its session"};
    for (const std::string &message : state.messages)
        expected.push_back("the fit could not obtain its storage (N = 6): Numerical Recipes "
                           "run-time error... " + message);

    const long outstanding = pemrix::testing::blocks_outstanding();
    {
        TemporaryDirectory dir;
        harness::use_script(std::vector<double>(400, 0.3125));
        pemrix::testing::fail_allocation_at(0);
        ASSERT_TRUE(start_in(std::filesystem::current_path().string()));
        ASSERT_EQ(pemrix::testing::allocations_counted(), static_cast<long>(expected.size()));
    }
    harness::console();
    for (long k = 1; k <= static_cast<long>(expected.size()); ++k) {
        const std::string what = "block " + std::to_string(k) + " of " +
                                 std::to_string(expected.size());
        TemporaryDirectory dir;
        harness::clear_caches();
        harness::use_script(std::vector<double>(400, 0.3125));
        harness::set_saved_cursor(kSavedCursor);
        hr::testing::reset_counts();
        pemrix::testing::fail_allocation_at(k);
        const bool started = start_in(std::filesystem::current_path().string());
        pemrix::testing::fail_allocation_at(0);
        EXPECT_FALSE(started) << what;
        EXPECT_EQ(harness::console(), "Error: " + expected[k - 1] + "\n") << what;
        EXPECT_EQ(hr::testing::counts().uniforms, 0) << what;
        EXPECT_EQ(harness::live_cursor(), 0) << what;
        EXPECT_EQ(harness::saved_cursor(), kSavedCursor) << what;
        EXPECT_TRUE(dir.entries().empty()) << what;
        EXPECT_EQ(pemrix::testing::blocks_outstanding(), outstanding) << what;
    }
}

// Found by the fuzz target: a block of the fit's state refused while R
// unwinds through the next host calls of the start (an error or an
// interrupt in turn at each of the first few) leaves nothing held, and the
// start raises an error.
TEST(FitEntryAllocationFailure, RefusedBlockWithRUnwindingAtTheNextHostCallsHoldsNothing) {
    namespace ht = pemrix::host::testing;
    define_start_arguments();
    const long outstanding = pemrix::testing::blocks_outstanding();
    for (ht::Failure failure : {ht::Failure::error, ht::Failure::interrupt}) {
        for (long k = 1; k <= 59; k += 7) {
            for (long call = 1; call <= 3; ++call) {
                const std::string what = "block " + std::to_string(k) + ", host call " +
                                         std::to_string(call);
                TemporaryDirectory dir;
                harness::use_r_generator(1);
                pemrix::testing::fail_allocation_at(k);
                ht::fail_host_call_at(call, failure);
                const bool started = start_in(std::filesystem::current_path().string());
                pemrix::testing::fail_allocation_at(0);
                ht::fail_host_call_at(0, failure);
                harness::console();
                EXPECT_FALSE(started) << what;
                EXPECT_TRUE(dir.entries().empty()) << what;
                EXPECT_EQ(pemrix::testing::blocks_outstanding(), outstanding) << what;
            }
        }
    }
}

}  // namespace
