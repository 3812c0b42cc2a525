// Random permutations and random directions: scripted uniforms, the bare
// discipline of the permutations, storage that cannot be had, uniformity on
// R's generator, and unit length.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <vector>

#include "allocation_sequence.h"
#include "arrays_impl.h"
#include "boundary.h"
#include "harness.h"
#include "host_random.h"
#include "pemrix.h"
#include "sample_statistics.h"

namespace hr = pemrix::host_random;
namespace ss = sample_statistics;

namespace {

using Permute = int (*)(int *, int);
struct Routine {
    const char *name;
    Permute permute;
} const kPermutations[] = {{"permut_sample", permut_sample}, {"random_order", random_order}};

// A 1-based int vector allocated apart from the library.
struct Ints {
    explicit Ints(int n, int fill = -7) : values(n + 1, fill) {}
    int *v() { return values.data(); }
    std::vector<int> drawn() const { return std::vector<int>(values.begin() + 1, values.end()); }
    std::vector<int> values;
};

TEST(Permutation, ScriptedUniformsChooseFromTheOrderedPool) {
    struct Case {
        std::vector<double> script;
        std::vector<int> expected;
    } cases[] = {
        // k = 2 of (1, 2, 3), k = 2 of (1, 3), k = 1 of (1).
        {{0.5, 0.5, 0.9}, {2, 3, 1}},
        {{0.1, 0.1, 0.1}, {1, 2, 3}},
        {{0.9, 0.9, 0.9}, {3, 2, 1}},
        {{0.4, 0.6, 0.2, 0.99}, {2, 3, 1, 4}},
        // n = 1: one uniform, and the only value.
        {{0.37}, {1}},
    };
    for (const Routine &r : kPermutations) {
        for (const Case &c : cases) {
            const int n = static_cast<int>(c.expected.size());
            harness::use_script(c.script);
            harness::set_saved_cursor(5);
            hr::testing::reset_counts();
            Ints out(n);
            EXPECT_EQ(r.permute(out.v(), n), 0) << r.name;
            EXPECT_EQ(out.drawn(), c.expected) << r.name << " n = " << n;
            // One bare uniform per position, the last included; R's state is
            // neither loaded nor saved.
            EXPECT_EQ(harness::live_cursor(), n) << r.name;
            EXPECT_EQ(harness::saved_cursor(), 5) << r.name;
            EXPECT_EQ(hr::testing::counts().loads + hr::testing::counts().saves, 0) << r.name;
        }
    }
    EXPECT_EQ(harness::console(), "");
}

TEST(Permutation, NoPositionsDrawAndTouchNothing) {
    for (const Routine &r : kPermutations) {
        for (int n : {0, -4}) {
            harness::use_script({0.5});
            Ints out(3);
            EXPECT_EQ(r.permute(out.v(), n), 0) << r.name;
            EXPECT_EQ(out.drawn(), std::vector<int>(3, -7)) << r.name;
            EXPECT_EQ(harness::live_cursor(), 0) << r.name;
        }
    }
    EXPECT_EQ(harness::console(), "");
}

TEST(Permutation, PoolThatCannotBeHadStopsBeforeAnyDraw) {
    for (const Routine &r : kPermutations) {
        harness::use_script({0.5, 0.5, 0.9});
        Ints out(3);
        pemrix::testing::fail_allocation_at(1);
        EXPECT_EQ(r.permute(out.v(), 3), 0) << r.name;
        pemrix::testing::fail_allocation_at(0);
        EXPECT_EQ(harness::console(), allocation_sequence::report("allocation failure in ivector()"))
            << r.name;
        EXPECT_EQ(out.drawn(), std::vector<int>(3, -7)) << r.name;
        EXPECT_EQ(harness::live_cursor(), 0) << r.name;
    }
}

// Permutations drawn on R's generator, each run inside one load and save.
std::vector<std::vector<int>> draw_permutations(Permute permute, int n, int count, int seed) {
    harness::use_r_generator(seed);
    std::vector<std::vector<int>> result;
    pemrix::host::testing::CallScope scope;
    hr::load_state();
    Ints out(n);
    for (int k = 0; k < count; ++k) {
        permute(out.v(), n);
        result.push_back(out.drawn());
    }
    hr::save_state();
    return result;
}

TEST(PermutationDistribution, EveryPermutationOfFourEquallyLikely) {
    // 24000 permutations of 1..4, about 1000 of each of the 24: Pearson's
    // statistic with 23 degrees of freedom stays below its 0.999 quantile.
    const double critical = harness::r_double("qchisq(0.999, 23)");
    std::vector<std::vector<int>> drawn[2];
    for (int r = 0; r < 2; ++r) {
        drawn[r] = draw_permutations(kPermutations[r].permute, 4, 24000, 31);
        std::map<std::vector<int>, long> counts;
        for (const std::vector<int> &p : drawn[r]) {
            std::vector<int> sorted = p;
            std::sort(sorted.begin(), sorted.end());
            ASSERT_EQ(sorted, (std::vector<int>{1, 2, 3, 4}));
            ++counts[p];
        }
        ASSERT_EQ(counts.size(), 24u);
        std::vector<long> cells;
        for (const auto &entry : counts) cells.push_back(entry.second);
        EXPECT_LT(ss::chi_square_uniform(cells), critical) << kPermutations[r].name;
    }
    // The same uniforms give the same permutations.
    EXPECT_EQ(drawn[0], drawn[1]);
}

TEST(PermutationDistribution, EveryValueEquallyLikelyAtEveryPosition) {
    // 20000 permutations of 1..10: at each position the counts of the ten
    // values, about 2000 each, give Pearson's statistic with 9 degrees of
    // freedom, below its 1 - 0.001/10 quantile at each of the ten positions.
    const int n = 10;
    const double critical = harness::r_double("qchisq(1 - 0.001 / 10, 9)");
    const std::vector<std::vector<int>> drawn = draw_permutations(permut_sample, n, 20000, 5);
    for (int j = 0; j < n; ++j) {
        std::vector<long> counts(n, 0);
        for (const std::vector<int> &p : drawn) ++counts[p[j] - 1];
        EXPECT_LT(ss::chi_square_uniform(counts), critical) << "position " << j + 1;
    }
}

TEST(UniformDirection, ScriptedDeviatesScaledToUnitLength) {
    const double r = 1 / std::sqrt(2.0);
    struct Case {
        const char *name;
        int n;
        std::vector<double> expected;
        bool cache_after;
    } cases[] = {
        // Deviates sqrt(log 2) and -sqrt(log 2).
        {"n = 2", 2, {r, -r}, false},
        {"n = 1", 1, {1}, true},
    };
    for (const Case &c : cases) {
        harness::clear_caches();
        harness::use_script({0.25, 0.75});
        harness::Vector v(c.n, 7.0);
        EXPECT_EQ(uniform_direction(v.v, c.n), 0) << c.name;
        for (int i = 1; i <= c.n; ++i) EXPECT_DOUBLE_EQ(v.v[i], c.expected[i - 1]) << c.name;
        EXPECT_EQ(hr::testing::shared_cache_full(), c.cache_after) << c.name;
        EXPECT_EQ(harness::saved_cursor(), 2) << c.name;
    }
    // n = 1 again takes the cached -sqrt(log 2): -1, without drawing.
    harness::Vector v(1);
    uniform_direction(v.v, 1);
    EXPECT_EQ(v.v[1], -1.0);
    EXPECT_EQ(harness::live_cursor(), 2);
    // An odd n with the cache empty leaves one deviate behind.
    harness::clear_caches();
    harness::use_script({0.3, 0.6, 0.8, 0.35});
    harness::Vector three(3);
    uniform_direction(three.v, 3);
    EXPECT_TRUE(hr::testing::shared_cache_full());
    EXPECT_EQ(harness::live_cursor(), 4);
    EXPECT_EQ(harness::console(), "");
}

TEST(UniformDirection, EachUniformInItsOwnBracket) {
    hr::testing::set_literal_brackets(true);
    harness::use_script({0.3, 0.6, 0.8, 0.35});
    harness::Vector v(4);
    uniform_direction(v.v, 4);
    EXPECT_EQ(hr::testing::counts().uniforms, 4);
    EXPECT_EQ(hr::testing::counts().loads, 4);
    EXPECT_EQ(hr::testing::counts().saves, 4);
    EXPECT_EQ(harness::saved_cursor(), 4);
}

TEST(UniformDirection, NoDimensionDrawsAndTouchesNothing) {
    for (int n : {0, -1}) {
        harness::use_script({0.25, 0.75});
        harness::Vector v(2, 7.0);
        EXPECT_EQ(uniform_direction(v.v, n), 0);
        EXPECT_EQ(v.v[1], 7.0);
        EXPECT_EQ(v.v[2], 7.0);
        EXPECT_EQ(harness::live_cursor(), 0);
    }
}

TEST(UniformDirectionDistribution, UnitLengthAndUniformOnTheSphere) {
    // n = 5, N = 20000 directions. Each has length 1 to rounding (n
    // quotients and a square root: a few units of 2^-53). On the sphere
    // E[v_i] = 0 with variance 1/n and E[v_i^2] = 1/n with variance
    // 3/(n (n + 2)) - 1/n^2; sample means are checked to 5 standard errors.
    const int n = 5, draws = 20000;
    harness::use_r_generator(123);
    harness::Vector v(n);
    std::vector<std::vector<double>> component(n, std::vector<double>(draws)),
        square(n, std::vector<double>(draws));
    double worst = 0.0;
    for (int k = 0; k < draws; ++k) {
        uniform_direction(v.v, n);
        double length2 = 0.0;
        for (int i = 1; i <= n; ++i) {
            length2 += v.v[i] * v.v[i];
            component[i - 1][k] = v.v[i];
            square[i - 1][k] = v.v[i] * v.v[i];
        }
        worst = std::max(worst, std::fabs(std::sqrt(length2) - 1));
    }
    EXPECT_LE(worst, 1e-15);
    const double square_variance = 3.0 / (n * (n + 2)) - 1.0 / (n * n);
    for (int i = 0; i < n; ++i) {
        EXPECT_NEAR(ss::moments(component[i]).mean, 0.0, 5 * std::sqrt(1.0 / n / draws)) << i;
        EXPECT_NEAR(ss::moments(square[i]).mean, 1.0 / n, 5 * std::sqrt(square_variance / draws))
            << i;
    }
}

}  // namespace
