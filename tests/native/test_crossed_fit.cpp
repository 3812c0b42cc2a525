// The fitting routine podm0 on scripted uniforms: the order of its draws, the
// shared deviate cache, the refusals, allocation failures and the equivalence
// of economical and literal brackets.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "arrays_impl.h"
#include "boundary.h"
#include "crossed_fit_impl.h"
#include "fit_sinks.h"
#include "harness.h"
#include "host_random.h"
#include "pemrix.h"

namespace cf = pemrix::crossed_fit;
namespace hr = pemrix::host_random;
namespace fs = std::filesystem;

namespace {

using harness::file_text;
using harness::layout_rows;
using harness::TemporaryDirectory;


// Uniforms in (0.2, 0.8): no polar pair is ever rejected, so every pair gives
// two deviates.
std::vector<double> accepting_script(int n) {
    // Each uniform u lies in [0.2, 0.8), so 2u - 1 lies within 0.6 of zero and the squares of a
    // pair sum to at most 0.72. That stays below 1, the rejection limit of the polar method.
    std::vector<double> script(n);
    for (int k = 0; k < n; ++k) {
        // The fractional part is in [0, 1) and is scaled into the range; k = 0 gives about 0.2 +
        // 0.6 * 0.7549 = 0.653. The values are reproducible and differ from step to step, so a
        // draw taken out of order is noticed.
        const double step = 0.7548776662466927 * (k + 1);
        script[k] = 0.2 + 0.6 * (step - std::floor(step));
    }
    return script;
}

// podm0 takes every argument by pointer, so the values live in locals here. N is derived as m * J
// and the length comes from the rows, which keeps these calls clear of the refusals tested further
// down.
void run_fit(int m, int J, const std::vector<double> &rows, int K, int B) {
    int n_groups = m, n_per_group = J, length = static_cast<int>(rows.size()), N = m * J;
    std::vector<double> data = rows;
    podm0(&n_groups, &n_per_group, data.data(), &length, &N, &K, &B);
}

// The progress text of one accepted call. It does not depend on K and B: a call without any sweep
// prints the last line too.
const char kConsoleOfAFit[] = "reading data done\nInitializing \nstarting iterations\n";

// A fit set up to its first sweep, as podm0 sets it up, inside the caller's
// call.
struct SetUpFit {
    SetUpFit(const cf::Layout &layout, const std::vector<double> &rows, int K = 1, int B = 0)
        : fit(layout, K, B), state(fit.state()) {
        // EXPECT rather than ASSERT, since a fatal assertion returns from the function and cannot
        // be used in a constructor.
        EXPECT_TRUE(fit.ok());
        // Loading comes before set_up, because set_up draws the starting values and must begin at
        // the saved generator state.
        hr::load_state();
        cf::read_rows(state, rows.data());
        fit.set_up(false);
    }
    // The order of the members matters: they are initialised as declared, and state is a reference
    // obtained from fit, so fit has to exist first.
    cf::Fit fit;
    cf::FitState &state;
};

// Lets a test run sweeps without output; it reads the results from the state instead.
struct NoSink : cf::Sink {
    void record(const cf::FitState &) override {}
};

TEST(CrossedFitStart, ThirteenBareUniformsGiveSigma2AndTheCovarianceDiagonals) {
    const int m = 2, J = 2;  // 4 + 10 + 14 = 28 starting deviates: 28 uniforms
    const std::vector<double> script = accepting_script(200);
    harness::use_script(script);
    const cf::Layout layout{m, J, m * J};
    // Declared before the fit, so the call is open for all draws of the set-up and closes only
    // after the fit is destroyed.
    pemrix::host::testing::CallScope scope;
    SetUpFit set_up(layout, layout_rows(m, J));
    const cf::FitState &state = set_up.state;
    // The seed is saved after the 28 normals but not after the bare uniforms, so the live cursor
    // runs 1 + 5 + 7 = 13 ahead of the saved one.
    EXPECT_EQ(harness::saved_cursor(), 28);
    EXPECT_EQ(harness::live_cursor(), 41);
    // script counts from 0, so script[28] is the 29th uniform, the first after the normals. The
    // group diagonal then takes script[29] to script[33] and the position diagonal script[34] to
    // script[40].
    EXPECT_EQ(state.sigma2, 5.0 * script[28]);
    for (int k = 1; k <= 5; ++k) {
        for (int l = 1; l <= 5; ++l) {
            const double expected = k == l ? 4.0 * script[28 + k] + 1.0 : 0.0;
            EXPECT_EQ((*state.group_cov)[k][l], expected) << k << "," << l;
        }
    }
    for (int k = 1; k <= 7; ++k) {
        for (int l = 1; l <= 7; ++l) {
            const double expected = k == l ? 4.0 * script[33 + k] + 1.0 : 0.0;
            EXPECT_EQ((*state.position_cov)[k][l], expected) << k << "," << l;
        }
    }
    EXPECT_GT(state.sigma2, 0.0);
    EXPECT_LT(state.sigma2, 5.0);
    for (int k = 1; k <= 4; ++k) EXPECT_EQ((*state.beta_sum)[k], 0.0);
    // Sigma0^-1 = 0.01 I.
    for (int k = 1; k <= 4; ++k)
        for (int l = 1; l <= 4; ++l)
            EXPECT_EQ((*state.beta_prior_precision)[k][l], k == l ? 0.01 : 0.0);
}

// R's uniforms lie strictly between 0 and 1, so 5u is strictly inside (0, 5) and 4u + 1 strictly
// inside (1, 5). The strict comparisons rest on this.
TEST(CrossedFitStart, StartingValuesStayInRangeOnRsGenerator) {
    const int m = 3, J = 4;
    const cf::Layout layout{m, J, m * J};
    for (int seed = 1; seed <= 20; ++seed) {
        // This layout takes 4 + 15 + 28 = 47 starting deviates, an odd number, so each round
        // leaves one in the shared cache. Without clearing, it would become the first deviate of
        // the next seed.
        harness::clear_caches();
        harness::use_r_generator(seed);
        pemrix::host::testing::CallScope scope;
        SetUpFit set_up(layout, layout_rows(m, J));
        const cf::FitState &state = set_up.state;
        EXPECT_GT(state.sigma2, 0.0);
        EXPECT_LT(state.sigma2, 5.0);
        for (int k = 1; k <= 7; ++k) {
            for (int l = 1; l <= 7; ++l) {
                // The 5 x 5 group matrix is checked inside the loop over the 7 x 7 position
                // matrix, so its indices need this bound.
                if (k <= 5 && l <= 5) {
                    const double d = (*state.group_cov)[k][l];
                    if (k == l) {
                        EXPECT_GT(d, 1.0);
                        EXPECT_LT(d, 5.0);
                    } else {
                        EXPECT_EQ(d, 0.0);
                    }
                }
                const double d = (*state.position_cov)[k][l];
                if (k == l) {
                    EXPECT_GT(d, 1.0);
                    EXPECT_LT(d, 5.0);
                } else {
                    EXPECT_EQ(d, 0.0);
                }
            }
        }
    }
}

TEST(CrossedFitStart, CachedDeviateAtEntryBecomesBetaOne) {
    // The pair 0.25, 0.75 gives sqrt(log 2) first and caches -sqrt(log 2).
    const double f = std::sqrt(-2.0 * std::log(0.5) / 0.5);
    // The pair maps to -0.5 and 0.5, whose squares sum to 0.5, which makes f = sqrt(4 log 2),
    // about 1.665. The deviate returned first is 0.5 f and the cached one is -0.5 f.
    struct Case {
        const char *name;
        bool fill_cache;
        double beta1;
    } cases[] = {
        {"cache empty: the second uniform's deviate", false, 0.5 * f},
        {"cache full: the cached deviate", true, -0.5 * f},
    };
    const cf::Layout layout{2, 2, 4};
    for (const Case &c : cases) {
        harness::clear_caches();
        // The first two pairs are equal, so both cases see the same uniforms whether or not one
        // pair has gone into filling the cache.
        harness::use_script({0.25, 0.75, 0.25, 0.75, 0.3, 0.6});
        if (c.fill_cache) {
            gasdev();
            // The set-up loads the generator from the saved cursor, so the cursor is moved past
            // the pair that filled the cache. Left at 0, the set-up would read that pair again.
            harness::set_saved_cursor(2);
        }
        pemrix::host::testing::CallScope scope;
        SetUpFit set_up(layout, layout_rows(2, 2));
        const cf::FitState &state = set_up.state;
        EXPECT_EQ((*state.beta)[1], c.beta1) << c.name;
        // beta[2] is the next deviate, the first of the pair 0.25, 0.75 or
        // the second of it.
        EXPECT_EQ((*state.beta)[2], c.fill_cache ? 0.5 * f : -0.5 * f) << c.name;
    }
}

TEST(CrossedFitSweep, FirstSweepDrawsAgainTheBareUniformsAndFiveMPlusSevenJDeviates) {
    // Each case: the layout. The sweep loads the seed saved after the
    // starting normals, so its uniforms start where the 13 bare ones did.
    struct Case {
        // The layouts mix odd and even numbers of starting deviates, 23 for 1 x 2 and 28 for 2 x
        // 2, so the first sweep is entered with both a full and an empty cache.
        int m, J;
    } cases[] = {{1, 2}, {2, 1}, {2, 2}, {2, 3}, {3, 4}, {4, 3}, {5, 1}};
    for (const Case &c : cases) {
        harness::clear_caches();
        const std::vector<double> script = accepting_script(2000);
        harness::use_script(script);
        const cf::Layout layout{c.m, c.J, c.m * c.J};
        pemrix::host::testing::CallScope scope;
        SetUpFit set_up(layout, layout_rows(c.m, c.J));
        cf::FitState &state = set_up.state;
        cf::prepare_sweeps(state);
        const int starting = 4 + 5 * c.m + 7 * c.J;
        const int saved = harness::saved_cursor();
        // Uniforms are used in pairs, so an odd number of deviates costs one more: 23 deviates for
        // 1 x 2 take 24 uniforms and leave one deviate cached.
        EXPECT_EQ(saved, starting + starting % 2) << c.m << "x" << c.J;
        EXPECT_EQ(harness::live_cursor(), saved + 13) << c.m << "x" << c.J;
        // The first sweep starts from the seed saved before the bare
        // uniforms; later ones from where the last sweep stopped.
        int before = saved;
        // Two sweeps are needed, since only the first goes back to the saved seed; the second must
        // carry on from the live cursor.
        for (int sweep = 1; sweep <= 2; ++sweep) {
            // Must be noted before the updates run, because the first deviate drawn empties a full
            // cache.
            const bool cached_before = hr::testing::shared_cache_full();
            cf::update_beta(state);
            cf::update_group_effects(state);
            // The group draws take 5m deviates; had the bare uniforms not
            // been drawn again, the cursor would be 13 further on.
            const int after_groups = harness::live_cursor();
            cf::update_position_effects(state);
            const int after_positions = harness::live_cursor();
            cf::update_group_cov(state);
            cf::update_position_cov(state);
            cf::update_sigma2(state);
            EXPECT_EQ(harness::live_cursor(), after_positions) << "no draw after the effects";
            // Deviates used are the uniforms read, plus one taken from the cache at the start,
            // minus one left there at the end. For 1 x 2, sweep 1 reads 18 uniforms with a full
            // cache, 18 + 1 - 0 = 19; sweep 2 reads 20 with an empty one, 20 + 0 - 1 = 19. Both
            // equal 5 + 14.
            const int deviates = (after_positions - before) + (cached_before ? 1 : 0) -
                                 (hr::testing::shared_cache_full() ? 1 : 0);
            EXPECT_EQ(deviates, 5 * c.m + 7 * c.J) << c.m << "x" << c.J << " sweep " << sweep;
            const int group_deviates = (after_groups - before) + (cached_before ? 1 : 0);
            // The 5m deviates are rounded up to whole pairs after any cached one is used. With m =
            // 1, a full cache needs 4 uniforms, and 4 + 1 = 5; an empty one needs 6, and 5 + 1 =
            // 6. The beta update before it therefore takes no deviate.
            EXPECT_EQ(group_deviates, 5 * c.m + (5 * c.m + (cached_before ? 1 : 0)) % 2)
                << c.m << "x" << c.J << " sweep " << sweep;
            before = harness::live_cursor();
        }
    }
}

TEST(CrossedFitSweep, WholeFitLeavesSeedAfterTheLastDeviateOrAfterTheBareUniforms) {
    // m = 2, J = 2: 28 starting deviates, 24 per sweep, no cached deviate left
    // over; live and saved cursors after the call.
    struct Case {
        // K and B matter here only through the number of sweeps, K + B; a sum of zero or less
        // means none.
        int K, B;
        int cursor;
        // Counts every uniform drawn, while the cursor goes back by 13 at the first sweep. One
        // sweep thus ends at cursor 52 after 65 draws.
        long uniforms;
    } cases[] = {
        {0, 0, 28 + 13, 28 + 13},       // no sweep: the bare uniforms stay drawn
        {1, 0, 28 + 24, 28 + 13 + 24},  // the first sweep draws them again
        {2, 1, 28 + 72, 28 + 13 + 72},
        {-3, 0, 28 + 13, 28 + 13},
    };
    for (const Case &c : cases) {
        TemporaryDirectory dir;
        harness::clear_caches();
        harness::use_script(accepting_script(500));
        hr::testing::reset_counts();
        run_fit(2, 2, layout_rows(2, 2), c.K, c.B);
        EXPECT_EQ(harness::console(), kConsoleOfAFit);
        EXPECT_EQ(harness::live_cursor(), c.cursor) << c.K << " " << c.B;
        // The saved state has caught up with the live one, so whatever draws next in R continues
        // exactly where the fit stopped.
        EXPECT_EQ(harness::saved_cursor(), c.cursor) << c.K << " " << c.B;
        EXPECT_EQ(hr::testing::counts().uniforms, c.uniforms) << c.K << " " << c.B;
        EXPECT_FALSE(hr::testing::shared_cache_full());
    }
}

// The state after a fit's sweeps, matrices row by row.
struct FinalState {
    std::vector<double> beta, group_effects, position_effects, group_cov, position_cov;
    std::vector<double> sigma2, beta_sum, residuals, seed;
    bool cache_full;
    // Meaningful only when cache_full is true; otherwise it is set to 0 and not compared.
    double cached;
};

// Turns a one-based handle into an ordinary vector: v[1] to v[n] become elements 0 to n - 1, and
// v[0] is not read.
std::vector<double> entries(const double *v, int n) { return std::vector<double>(v + 1, v + n + 1); }

// R stores matrices by column, so the R side is transposed with as.vector(t(...)) before it is
// compared with this row order.
std::vector<double> rows_of(double **a, int rows, int cols) {
    std::vector<double> values;
    for (int i = 1; i <= rows; ++i)
        for (int j = 1; j <= cols; ++j) values.push_back(a[i][j]);
    return values;
}

TEST(CrossedFitReference, FullPrecisionStateMatchesThePlainRImplementation) {
    // The R implementation of the R-level tests, run in the embedded R on the
    // same seed: every value of the final state agrees to the bit, which the
    // six digits of the files cannot show.
    harness::r_run(std::string("source('") + PEMRIX_SOURCE_DIR + "/tests/testthat/helper-fit.R')");
    struct Case {
        // The cases include one layout under two seeds, a single group, a single row per group
        // and, last, a fit with no sweep.
        int m, J, K, B, seed;
    } cases[] = {{4, 3, 5, 2, 20240607}, {4, 3, 5, 2, 7}, {2, 3, 3, 0, 1},
                 {1, 2, 2, 1, 5},        {3, 5, 1, 1, 3}, {5, 1, 0, 0, 9}};
    for (const Case &c : cases) {
        TemporaryDirectory dir;
        const std::string name = std::to_string(c.m) + "x" + std::to_string(c.J) + " seed " +
                                 std::to_string(c.seed);
        const std::string dims = std::to_string(c.m) + ", " + std::to_string(c.J);
        // The rows stay in the R variable rows as well, and reference_fit reads them from there,
        // so both implementations work on identical input.
        harness::r_run("rows <- example_rows(" + dims + ")");
        const std::vector<double> rows = harness::r_doubles("rows");
        const cf::Layout layout{c.m, c.J, c.m * c.J};
        FinalState lib;
        // Both sides must start without a cached deviate; clear_reference_cache does the same for
        // the R implementation below.
        harness::clear_caches();
        harness::use_r_generator(c.seed);
        {
            pemrix::host::testing::CallScope scope;
            SetUpFit set_up(layout, rows, c.K, c.B);
            const cf::FitState &state = set_up.state;
            NoSink none;
            set_up.fit.run(c.K + c.B, none);
            lib.beta = entries(state.beta->get(), 4);
            lib.group_effects = rows_of(state.group_effects->get(), c.m, 5);
            lib.position_effects = rows_of(state.position_effects->get(), c.J, 7);
            lib.group_cov = rows_of(state.group_cov->get(), 5, 5);
            lib.position_cov = rows_of(state.position_cov->get(), 7, 7);
            lib.sigma2 = {state.sigma2};
            lib.residuals = entries(state.partial_residual->get(), c.m * c.J);
        }
        // Read after the call scope has closed, and before the reference run, whose set.seed
        // replaces .Random.seed.
        lib.seed = harness::r_doubles(".Random.seed");
        lib.cache_full = hr::testing::shared_cache_full();
        // Taking the cached deviate empties the cache, so the flag is recorded first. With an
        // empty cache the call would draw new uniforms, hence the condition.
        lib.cached = lib.cache_full ? hr::standard_normal() : 0.0;

        harness::r_run("clear_reference_cache(); set.seed(" + std::to_string(c.seed) +
                       "); st <- reference_fit(" + dims + ", rows, " + std::to_string(c.K) +
                       ", " + std::to_string(c.B) + ")");
        EXPECT_EQ(harness::r_doubles(".Random.seed"), lib.seed) << name;
        // Comparing vectors of doubles with EXPECT_EQ is exact, with no tolerance, and also
        // requires equal lengths.
        EXPECT_EQ(lib.beta, harness::r_doubles("st$beta")) << name;
        EXPECT_EQ(lib.group_effects, harness::r_doubles("as.vector(t(st$group_effects))")) << name;
        EXPECT_EQ(lib.position_effects, harness::r_doubles("as.vector(t(st$position_effects))"))
            << name;
        EXPECT_EQ(lib.group_cov, harness::r_doubles("as.vector(t(st$group_cov))")) << name;
        EXPECT_EQ(lib.position_cov, harness::r_doubles("as.vector(t(st$position_cov))")) << name;
        EXPECT_EQ(lib.sigma2, harness::r_doubles("st$sigma2")) << name;
        // Without a sweep, as in the last case, the residuals are left out of the comparison.
        if (c.K + c.B > 0) EXPECT_EQ(lib.residuals, harness::r_doubles("st$residuals")) << name;
        EXPECT_EQ(lib.cache_full, harness::r_int("reference_cache$full") == 1) << name;
        if (lib.cache_full) EXPECT_EQ(lib.cached, harness::r_double("reference_cache$value")) << name;
    }
}

struct FitRecord {
    // What two fits leave behind: both output files, the generator position and the cost in host
    // calls. saved is -1 for R's generator, and seed stays empty for scripted runs.
    std::string path, out;
    int live, saved;
    bool cache_full;
    std::vector<double> seed;
    long host_operations;
};

FitRecord record_fit(bool literal, bool scripted, int seed) {
    TemporaryDirectory dir;
    // This switch is global, so it is set back before returning; otherwise later tests would run
    // with literal brackets.
    hr::testing::set_literal_brackets(literal);
    harness::clear_caches();
    if (scripted) {
        harness::use_script(accepting_script(4000));
        // The saved cursor differs from the live one, so a fit that drew without loading the saved
        // state first would start at the wrong uniform.
        harness::set_saved_cursor(3);
    } else {
        harness::use_r_generator(seed);
    }
    hr::testing::reset_counts();
    // Both fits run in the same directory, and each adds one line to each file, which is why the
    // caller counts two newlines.
    run_fit(3, 4, layout_rows(3, 4), 3, 2);
    run_fit(3, 4, layout_rows(3, 4), 2, 1);  // starts with a deviate in the cache
    FitRecord r;
    r.path = file_text("aa00.path");
    r.out = file_text("aa00.out");
    r.live = harness::live_cursor();
    r.saved = scripted ? harness::saved_cursor() : -1;
    r.cache_full = hr::testing::shared_cache_full();
    // Taken before the scope below is opened, so that reading the generator for the record cannot
    // add to the loads and saves of the fits.
    const hr::testing::Counts counts = hr::testing::counts();
    r.host_operations = counts.loads + counts.saves;
    if (!scripted) {
        r.seed = harness::r_doubles(".Random.seed");
        pemrix::host::testing::CallScope scope;  // the loaded state: the next bare uniform
        // Appending the next uniform to the seed makes the comparison cover what the generator
        // really delivers next as well as the stored seed.
        r.seed.push_back(hr::bare_uniform());
    }
    hr::testing::set_literal_brackets(false);
    return r;
}

TEST(CrossedFitBrackets, EconomicalAndLiteralBracketsGiveTheSameFit) {
    struct Case {
        const char *name;
        bool scripted;
        int seed;
    } cases[] = {{"scripted", true, 0}, {"R seed 1", false, 1}, {"R seed 20240", false, 20240}};
    for (const Case &c : cases) {
        const FitRecord economical = record_fit(false, c.scripted, c.seed);
        const FitRecord literal = record_fit(true, c.scripted, c.seed);
        EXPECT_EQ(economical.path, literal.path) << c.name;
        EXPECT_EQ(economical.out, literal.out) << c.name;
        EXPECT_EQ(economical.live, literal.live) << c.name;
        EXPECT_EQ(economical.saved, literal.saved) << c.name;
        EXPECT_EQ(economical.cache_full, literal.cache_full) << c.name;
        EXPECT_EQ(economical.seed, literal.seed) << c.name;
        // Guards the test itself: if the switch had no effect, all the equalities above would hold
        // trivially, but the operation counts would be equal too.
        EXPECT_LT(economical.host_operations, literal.host_operations) << c.name;
        EXPECT_EQ(std::count(economical.path.begin(), economical.path.end(), '\n'), 2) << c.name;
        EXPECT_EQ(std::count(economical.out.begin(), economical.out.end(), '\n'), 2) << c.name;
        // Discards the progress text of the four fits, so it does not run into the next case.
        harness::console();
    }
}

TEST(CrossedFitRefusal, BrokenRequirementsAreRefusedBeforeAnythingHappens) {
    // Holds 17 * 6 = 102 doubles, and every case passes this same pointer. The cases that claim
    // more data must be refused from the numbers alone, before any element is read.
    std::vector<double> rows = layout_rows(2, 3);
    double *data = rows.data();
    struct Case {
        // 65536 * 65536 is 2^32, which wraps to 0 in 32 bits and would then agree with N = 0; the
        // expected message demands the full product. Likewise 17 * 200000000 = 3400000000 does not
        // fit an int.
        int m, J, length, N;
        const char *console;
    } cases[] = {
        {0, 3, 102, 6, "podm0: the number of groups must be at least 1, got m = 0\n"},
        {-2, 3, 102, 6, "podm0: the number of groups must be at least 1, got m = -2\n"},
        {2, 0, 102, 6, "podm0: the number of rows per group must be at least 1, got J = 0\n"},
        {2, 3, 102, 5,
         "podm0: the number of rows N = 5 differs from m * J = 6 (m = 2, J = 3)\n"},
        {65536, 65536, 102, 0,
         "podm0: the number of rows N = 0 differs from m * J = 4294967296 (m = 65536, J = 65536)\n"},
        {1, 1, 102, 1, "podm0: the fit needs at least 2 rows, got N = 1\n"},
        {2, 3, 101, 6, "podm0: the data hold 101 doubles, fewer than 17 * N = 102\n"},
        {200000000, 1, INT_MAX, 200000000,
         "podm0: the data hold 2147483647 doubles, fewer than 17 * N = 3400000000\n"},
    };
    for (const Case &c : cases) {
        TemporaryDirectory dir;
        harness::use_script({0.3, 0.6});
        // With the saved cursor at 5 and the live one at 0, a load would move the live cursor and
        // a save would overwrite the saved one, so either would show below.
        harness::set_saved_cursor(5);
        hr::testing::reset_counts();
        // No failure is armed; the call only sets the allocation count back to zero for the check
        // below.
        pemrix::testing::fail_allocation_at(0);
        int m = c.m, J = c.J, length = c.length, N = c.N, K = 3, B = 2;
        podm0(&m, &J, data, &length, &N, &K, &B);
        EXPECT_EQ(harness::console(), c.console);
        EXPECT_EQ(pemrix::testing::allocations_counted(), 0) << c.console;
        const hr::testing::Counts counts = hr::testing::counts();
        EXPECT_EQ(counts.loads + counts.saves + counts.uniforms, 0) << c.console;
        EXPECT_EQ(harness::saved_cursor(), 5);
        EXPECT_EQ(harness::live_cursor(), 0);
        EXPECT_TRUE(dir.entries().empty()) << c.console;
    }
}

TEST(CrossedFitRefusal, NullPointersAreRefused) {
    std::vector<double> rows = layout_rows(2, 3);
    int m = 2, J = 3, length = 102, N = 6, K = 1, B = 0;
    const char *names[] = {"n_groups", "n_per_group", "data_rows", "data_length",
                           "n_rows",   "n_kept",      "n_burnin"};
    // One argument at a time is null and the others are valid, so the message must name exactly
    // that argument. The names follow podm0's parameter order.
    for (int which = 0; which < 7; ++which) {
        TemporaryDirectory dir;
        hr::testing::reset_counts();
        podm0(which == 0 ? nullptr : &m, which == 1 ? nullptr : &J,
              which == 2 ? nullptr : rows.data(), which == 3 ? nullptr : &length,
              which == 4 ? nullptr : &N, which == 5 ? nullptr : &K, which == 6 ? nullptr : &B);
        EXPECT_EQ(harness::console(),
                  std::string("podm0: the argument ") + names[which] + " is a null pointer\n");
        EXPECT_EQ(hr::testing::counts().uniforms, 0);
        EXPECT_TRUE(dir.entries().empty());
    }
}

// The blocks of the 24 arrays, in the order they are obtained, with the
// report each block's failure prints: a vector is one block, a matrix its
// row table and then one block for all its rows.
std::vector<std::string> state_block_reports() {
    const std::string vector_report = "allocation failure in dvector()";
    const std::string table_report = "allocation failure 1 in dmatrix()";
    const std::string rows_report = "allocation failure 2 in dmatrix()";
    // 'v' a vector, 'm' a matrix, in the order of the state.
    const char arrays[] = "mmmvvvmmmmvvmmmmmmmmvvmm";
    // The 24 letters are 7 vectors and 17 matrices, giving 7 + 2 * 17 = 41 reports. The sweep
    // storage below adds 16, so a fit obtains 57 blocks.
    std::vector<std::string> reports;
    for (const char *a = arrays; *a != '\0'; ++a) {
        if (*a == 'v') {
            reports.push_back(vector_report);
        } else {
            reports.push_back(table_report);
            reports.push_back(rows_report);
        }
    }
    // The sweep storage: X'X (4 x 4), z_j'c_j (a vector), the working
    // storage of the inversions (column, permutation, scale) and of the
    // effect draws (7 x 7 factor with its rows, deviates, factor diagonal).
    reports.push_back(table_report);
    reports.push_back(rows_report);
    reports.push_back(vector_report);
    for (const char *name : {"dvector", "ivector", "dvector"})
        reports.push_back(std::string("allocation failure in ") + name + "()");
    reports.push_back(table_report);
    // Unlike the matrices above, this factor has a separate block for each row, so the same report
    // is expected seven times after that of its table.
    for (int i = 0; i < 7; ++i) reports.push_back(rows_report);
    reports.push_back(vector_report);
    reports.push_back(vector_report);
    return reports;
}

std::string three_lines(const std::string &message) {
    return "Numerical Recipes run-time error...\n" + message + "\n...now exiting to system...\n";
}

TEST(CrossedFitAllocation, FailureOfAnyStateBlockReleasesAllOpensNoFileAndKeepsTheSeed) {
    const int m = 2, J = 3;
    const std::vector<std::string> reports = state_block_reports();
    // Fails each block in turn. The ordinal k counts from 1 and the list from 0, so block 1, the
    // first row table, is matched by reports[0].
    for (std::size_t k = 1; k <= reports.size(); ++k) {
        TemporaryDirectory dir;
        harness::clear_caches();
        harness::use_script(accepting_script(500));
        // The saved seed differs from the generator's live state: a save
        // without its load would overwrite it.
        harness::set_saved_cursor(9);
        hr::testing::reset_counts();
        pemrix::testing::fail_allocation_at(static_cast<long>(k));
        run_fit(m, J, layout_rows(m, J), 3, 2);
        pemrix::testing::fail_allocation_at(0);
        // Exactly one report and no progress text: after the first failure the fit must neither
        // ask for further blocks nor go on to read the data.
        EXPECT_EQ(harness::console(), three_lines(reports[k - 1])) << "block " << k;
        EXPECT_TRUE(dir.entries().empty()) << "block " << k;
        EXPECT_EQ(hr::testing::counts().uniforms, 0) << "block " << k;
        EXPECT_EQ(harness::saved_cursor(), 9) << "block " << k;
    }
}

TEST(CrossedFitAllocation, EveryBlockIsObtainedBeforeTheFirstDrawAndTheFirstFile) {
    // A whole fit obtains exactly the state's blocks: none inside a sweep,
    // so no failure can strike once a uniform is drawn or a file is open.
    const int m = 2, J = 3;
    TemporaryDirectory dir;
    harness::use_script(accepting_script(500));
    // Restarts the allocation count without arming a failure, so the fit runs to its end and its
    // blocks are counted from zero.
    pemrix::testing::fail_allocation_at(0);
    run_fit(m, J, layout_rows(m, J), 2, 1);
    // Ties the list to the code: an array added to the state changes this count, and
    // state_block_reports must then be extended at the matching place. Otherwise the failure test
    // above would not reach every block.
    EXPECT_EQ(pemrix::testing::allocations_counted(),
              static_cast<long>(state_block_reports().size()));
    EXPECT_EQ(harness::console(), "reading data done\nInitializing \nstarting iterations\n");
}

}  // namespace
