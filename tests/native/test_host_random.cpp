// R's generator behind the two draw disciplines, the polar method and the
// two deviate caches.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "boundary.h"
#include "harness.h"
#include "host_random.h"
#include "pemrix.h"

namespace hr = pemrix::host_random;

namespace {

const double kRootLog2 = std::sqrt(std::log(2.0));

TEST(StandardNormal, PolarPairFromScriptedUniforms) {
    // Each case: the script, the two deviates of two gasdev calls, and the
    // uniforms used when the second call returns.
    struct Case {
        const char *name;
        std::vector<double> script;
        double first, second;
        int uniforms;
    } cases[] = {
        {"0.25 then 0.75: second uniform's deviate first", {0.25, 0.75}, kRootLog2, -kRootLog2, 2},
        {"s = 1.28 is discarded", {0.9, 0.9, 0.25, 0.75}, kRootLog2, -kRootLog2, 4},
        {"s = 0 is discarded", {0.5, 0.5, 0.25, 0.75}, kRootLog2, -kRootLog2, 4},
        {"two rejections in a row", {0.99, 0.01, 0.5, 0.5, 0.75, 0.25}, -kRootLog2, kRootLog2, 6},
    };
    for (const Case &c : cases) {
        harness::clear_caches();
        harness::use_script(c.script);
        EXPECT_DOUBLE_EQ(gasdev(), c.first) << c.name;
        EXPECT_TRUE(hr::testing::shared_cache_full()) << c.name;
        EXPECT_DOUBLE_EQ(gasdev(), c.second) << c.name;
        EXPECT_FALSE(hr::testing::shared_cache_full()) << c.name;
        EXPECT_EQ(harness::live_cursor(), c.uniforms) << c.name;
        EXPECT_EQ(harness::saved_cursor(), c.uniforms) << c.name;
    }
    EXPECT_EQ(harness::console(), "");
}

TEST(StandardNormal, ExactValuesOfThe025And075Pair) {
    harness::use_script({0.25, 0.75});
    const double f = std::sqrt(-2.0 * std::log(0.5) / 0.5);
    EXPECT_EQ(gasdev(), 0.5 * f);
    EXPECT_EQ(gasdev(), -0.5 * f);
}

TEST(StandardNormal, CachedDeviateIsHandedToTheNextRequestWhicheverRoutine) {
    harness::use_script({0.25, 0.75, 0.3, 0.6});
    EXPECT_DOUBLE_EQ(gasdev(), kRootLog2);
    // A later request from inside the library takes the cached deviate
    // without drawing.
    EXPECT_DOUBLE_EQ(hr::standard_normal(), -kRootLog2);
    EXPECT_EQ(harness::live_cursor(), 2);
    // The cache outlives the call: the next gasdev starts a new pair.
    const double next = gasdev();
    EXPECT_EQ(harness::live_cursor(), 4);
    const double x = 2 * 0.3 - 1, y = 2 * 0.6 - 1, s = x * x + y * y;
    EXPECT_EQ(next, y * std::sqrt(-2.0 * std::log(s) / s));
}

TEST(PrivateCache, RgasdevScalesAndKeepsItsOwnCache) {
    struct Case {
        const char *name;
        double mean, variance;
        double expected;
        int uniforms_after;
    };
    harness::use_script({0.25, 0.75});
    const Case steps[] = {
        {"Rgasdev(3, 4) from a fresh pair", 3.0, 4.0, 3.0 + 2.0 * kRootLog2, 2},
        {"Rgasdev(0, 1) from its cache", 0.0, 1.0, -kRootLog2, 2},
    };
    for (const Case &c : steps) {
        EXPECT_DOUBLE_EQ(Rgasdev(c.mean, c.variance), c.expected) << c.name;
        EXPECT_EQ(harness::live_cursor(), c.uniforms_after) << c.name;
    }
}

TEST(PrivateCache, NegativeVarianceGivesNotANumberAndStillUsesTheCache) {
    harness::use_script({0.25, 0.75});
    EXPECT_TRUE(std::isnan(Rgasdev(0.0, -1.0)));
    EXPECT_TRUE(hr::testing::private_cache_full());
    EXPECT_TRUE(std::isnan(Rgasdev(1.0, -4.0)));
    EXPECT_FALSE(hr::testing::private_cache_full());
    EXPECT_EQ(harness::live_cursor(), 2);
}

TEST(PrivateCache, TheTwoCachesDoNotSeeEachOther) {
    harness::use_script({0.25, 0.75, 0.25, 0.75, 0.25, 0.75});
    harness::set_saved_cursor(0);
    Rgasdev(0.0, 1.0);
    Rgasdev(0.0, 1.0);
    EXPECT_EQ(harness::live_cursor(), 2);
    // gasdev ignores Rgasdev's cache (now empty) and draws its own pair; its
    // load restores the saved cursor 0, so that pair is uniforms 0 and 1.
    gasdev();
    EXPECT_EQ(harness::live_cursor(), 2);
    EXPECT_TRUE(hr::testing::shared_cache_full());
    EXPECT_FALSE(hr::testing::private_cache_full());
    // Two Rgasdev calls and one gasdev call, both caches empty at the start,
    // draw four uniforms in all.
    harness::clear_caches();
    harness::use_script({0.25, 0.75, 0.3, 0.6});
    hr::testing::reset_counts();
    Rgasdev(0.0, 1.0);
    Rgasdev(0.0, 1.0);
    gasdev();
    EXPECT_EQ(hr::testing::counts().uniforms, 4);
}

TEST(HostState, RgasdevNeverLoadsOrSaves) {
    for (bool literal : {false, true}) {
        hr::testing::set_literal_brackets(literal);
        harness::clear_caches();
        harness::use_script({0.25, 0.75});
        harness::set_saved_cursor(7);
        hr::testing::reset_counts();
        Rgasdev(0.0, 1.0);
        Rgasdev(0.0, 1.0);
        EXPECT_EQ(hr::testing::counts().loads, 0);
        EXPECT_EQ(hr::testing::counts().saves, 0);
        EXPECT_EQ(harness::saved_cursor(), 7);
        EXPECT_EQ(harness::live_cursor(), 2);
    }
}

TEST(HostState, BracketedRoutineLeavesTheSavedSeedAfterItsLastUniform) {
    for (bool literal : {false, true}) {
        hr::testing::set_literal_brackets(literal);
        harness::clear_caches();
        harness::use_script({0.9, 0.9, 0.25, 0.75});
        gasdev();
        EXPECT_EQ(harness::saved_cursor(), 4) << literal;
        EXPECT_EQ(harness::live_cursor(), 4) << literal;
    }
}

TEST(HostState, BareUniformAfterTheLastSaveIsDrawnAgainByTheNextBracketedDraw) {
    for (bool literal : {false, true}) {
        hr::testing::set_literal_brackets(literal);
        harness::clear_caches();
        harness::use_script({0.25, 0.75, 0.3, 0.6});
        const double bare = Rgasdev(0.0, 1.0);  // uniforms 0 and 1, bare
        EXPECT_EQ(harness::saved_cursor(), 0);
        const double bracketed = gasdev();  // loads cursor 0: the same two uniforms
        EXPECT_EQ(bare, bracketed) << literal;
        EXPECT_EQ(harness::saved_cursor(), 2) << literal;
        EXPECT_EQ(harness::live_cursor(), 2) << literal;
    }
}

// One step of a draw programme run inside one library call.
enum Step { kBracketed, kBracketedOpen, kBare, kBareOpen, kLoad, kSave, kNormal, kPrivateNormal };

struct Outcome {
    std::vector<double> values;
    int live, saved;
};

Outcome run_programme(const std::vector<Step> &steps) {
    Outcome outcome;
    {
        pemrix::host::testing::CallScope scope;
        for (Step s : steps) {
            switch (s) {
                case kBracketed: outcome.values.push_back(hr::bracketed_uniform()); break;
                case kBracketedOpen: outcome.values.push_back(hr::bracketed_open_uniform()); break;
                case kBare: outcome.values.push_back(hr::bare_uniform()); break;
                case kBareOpen: outcome.values.push_back(hr::bare_open_uniform()); break;
                case kLoad: hr::load_state(); break;
                case kSave: hr::save_state(); break;
                case kNormal: outcome.values.push_back(hr::standard_normal()); break;
                case kPrivateNormal: outcome.values.push_back(hr::private_standard_normal()); break;
            }
        }
    }
    outcome.live = harness::live_cursor();
    outcome.saved = harness::saved_cursor();
    return outcome;
}

TEST(Economy, DrawsAndSavedSeedsMatchTheLiteralBracketOnEveryProgramme) {
    // Random programmes of 1 to 40 steps, each run from the same scripted
    // state with literal and economical brackets, and then on R's own
    // generator from the same seed.
    unsigned state = 12345u;
    auto next = [&state](unsigned bound) {
        state = state * 1103515245u + 12345u;
        return (state >> 16) % bound;
    };
    long literal_ops = 0, economical_ops = 0;
    for (int trial = 0; trial < 300; ++trial) {
        std::vector<Step> steps(1 + next(40));
        for (Step &s : steps) s = static_cast<Step>(next(8));
        std::vector<double> script;
        for (int k = 0; k < 200; ++k) script.push_back((next(9999) + 1) / 10000.0);
        const int initial_saved = static_cast<int>(next(3));
        Outcome results[2];
        std::vector<double> seeds[2];
        for (int mode = 0; mode < 2; ++mode) {
            hr::testing::set_literal_brackets(mode == 1);
            harness::clear_caches();
            harness::use_script(script);
            harness::set_saved_cursor(initial_saved);
            hr::testing::reset_counts();
            results[mode] = run_programme(steps);
            const hr::testing::Counts c = hr::testing::counts();
            (mode == 1 ? literal_ops : economical_ops) += c.loads + c.saves;
        }
        EXPECT_EQ(results[0].values, results[1].values) << "trial " << trial;
        EXPECT_EQ(results[0].live, results[1].live) << "trial " << trial;
        EXPECT_EQ(results[0].saved, results[1].saved) << "trial " << trial;
        for (int mode = 0; mode < 2; ++mode) {
            hr::testing::set_literal_brackets(mode == 1);
            harness::clear_caches();
            harness::use_r_generator(trial);
            run_programme(steps);
            seeds[mode] = harness::r_doubles(".Random.seed");
            // The loaded state: the next bare draw after the call.
            pemrix::host::testing::CallScope scope;
            seeds[mode].push_back(hr::bare_uniform());
        }
        EXPECT_EQ(seeds[0], seeds[1]) << "trial " << trial;
    }
    EXPECT_LT(economical_ops, literal_ops);
}

TEST(Economy, GasdevCallsMatchTheLiteralBracket) {
    // Exported gasdev calls, each its own outermost call, mixed with bare
    // Rgasdev calls whose uniforms the next gasdev draws again; the scripts
    // hold rejected pairs. Each case: the calls ('g' gasdev, 'r' Rgasdev),
    // the script and the saved cursor at the start.
    struct Case {
        const char *calls;
        std::vector<double> script;
        int start;
    } cases[] = {
        {"gggg", {0.9, 0.9, 0.25, 0.75, 0.3, 0.6, 0.8, 0.35}, 0},
        {"grgg", {0.25, 0.75, 0.3, 0.6, 0.9, 0.95, 0.8, 0.35, 0.61, 0.12}, 0},
        {"rrggg", {0.3, 0.6, 0.8, 0.35, 0.9, 0.9, 0.61, 0.12}, 2},
        {"gggrgrg", {0.5, 0.5, 0.44, 0.71, 0.2, 0.57, 0.99, 0.99, 0.4, 0.3, 0.66, 0.27}, 1},
    };
    for (const Case &c : cases) {
        std::vector<double> values[2];
        int live[2], saved[2];
        for (int mode = 0; mode < 2; ++mode) {
            hr::testing::set_literal_brackets(mode == 1);
            harness::clear_caches();
            harness::use_script(c.script);
            harness::set_saved_cursor(c.start);
            for (const char *call = c.calls; *call != '\0'; ++call) {
                values[mode].push_back(*call == 'g' ? gasdev() : Rgasdev(0.0, 1.0));
                values[mode].push_back(harness::saved_cursor());
            }
            live[mode] = harness::live_cursor();
            saved[mode] = harness::saved_cursor();
        }
        EXPECT_EQ(values[0], values[1]) << c.calls;
        EXPECT_EQ(live[0], live[1]) << c.calls;
        EXPECT_EQ(saved[0], saved[1]) << c.calls;
    }
}

}  // namespace
