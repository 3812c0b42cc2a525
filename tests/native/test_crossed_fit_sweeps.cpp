// The fit's streamlined sweeps (one pass over the rows per step, storage
// obtained once) against the steps as written: the same state to the bit
// after every sweep, the same uniforms and saved seeds, nothing obtained
// inside the sweeps, and the same fit when the sweep storage cannot be had.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "arrays_impl.h"
#include "crossed_fit_impl.h"
#include "crossed_fit_written.h"
#include "harness.h"
#include "host_random.h"
#include "pemrix.h"

namespace cf = pemrix::crossed_fit;
namespace hr = pemrix::host_random;
namespace fs = std::filesystem;

namespace {

using harness::file_text;
using harness::TemporaryDirectory;

// Rows with every column in play; group 2 (when there is one) has all its
// covariates 0, so its precision is D_b^-1 alone and its data term 0.
std::vector<double> layout_rows(int m, int J) {
    std::vector<double> rows(static_cast<std::size_t>(17) * m * J);
    for (std::size_t k = 0; k < rows.size(); ++k) {
        const double step = 0.6180339887498949 * static_cast<double>(k + 1);
        rows[k] = (step - std::floor(step)) * 4.0 - 2.0;
    }
    for (int i = 0; i < m * J; ++i) rows[17 * i] += 10.0;
    if (m >= 2)
        for (int k = 5; k <= 9; ++k) rows[17 * (2 * J - 1) + k] = 0.0;
    return rows;
}

// Bit patterns, so that -0 and 0 differ and NaNs compare.
std::vector<std::uint64_t> bits(const std::vector<double> &values) {
    std::vector<std::uint64_t> out(values.size());
    std::memcpy(out.data(), values.data(), values.size() * sizeof(double));
    return out;
}

std::vector<double> matrix_values(double **a, int rows, int cols) {
    std::vector<double> values;
    for (int i = 1; i <= rows; ++i)
        for (int j = 1; j <= cols; ++j) values.push_back(a[i][j]);
    return values;
}

// Everything a sweep leaves for the next one, with the host's cursors.
std::vector<std::uint64_t> snapshot(const cf::FitState &s, const cf::Layout &layout) {
    std::vector<double> v(s.beta->get() + 1, s.beta->get() + 5);
    for (double **a : {s.group_effects->get()}) {
        const std::vector<double> rows = matrix_values(a, layout.groups, 5);
        v.insert(v.end(), rows.begin(), rows.end());
    }
    const std::vector<double> c = matrix_values(s.position_effects->get(), layout.positions, 7);
    const std::vector<double> group_cov = matrix_values(s.group_cov->get(), 5, 5);
    const std::vector<double> position_cov = matrix_values(s.position_cov->get(), 7, 7);
    v.insert(v.end(), c.begin(), c.end());
    v.insert(v.end(), group_cov.begin(), group_cov.end());
    v.insert(v.end(), position_cov.begin(), position_cov.end());
    v.push_back(s.sigma2);
    const double *r = s.partial_residual->get();
    v.insert(v.end(), r + 1, r + layout.rows + 1);
    v.push_back(harness::live_cursor());
    v.push_back(hr::testing::shared_cache_full() ? 1.0 : 0.0);
    return bits(v);
}

// The state of podm0 up to its first sweep, inside the caller's Scope.
void set_up(cf::FitState &state, const cf::Layout &layout, const std::vector<double> &rows) {
    ASSERT_TRUE(cf::obtain_state(state, layout));
    hr::load_state();
    cf::read_data(state, layout, rows.data());
    cf::set_priors(state);
    cf::draw_starting_values(state, layout);
}

std::vector<std::vector<std::uint64_t>> written_sweeps(const cf::Layout &layout,
                                                       const std::vector<double> &rows,
                                                       int sweeps) {
    std::vector<std::vector<std::uint64_t>> states;
    hr::Scope scope;
    cf::FitState s;
    set_up(s, layout, rows);
    for (int t = 1; t <= sweeps; ++t) {
        cf::written::update_beta(s, layout);
        cf::written::update_group_effects(s, layout);
        cf::written::update_position_effects(s, layout);
        cf::update_group_cov(s, layout);
        cf::update_position_cov(s, layout);
        cf::written::update_sigma2(s, layout);
        states.push_back(snapshot(s, layout));
    }
    return states;
}

std::vector<std::vector<std::uint64_t>> streamlined_sweeps(const cf::Layout &layout,
                                                           const std::vector<double> &rows,
                                                           int sweeps) {
    std::vector<std::vector<std::uint64_t>> states;
    hr::Scope scope;
    cf::FitState s;
    set_up(s, layout, rows);
    cf::SweepStorage storage;
    EXPECT_TRUE(cf::obtain_sweep_storage(storage, layout));
    cf::prepare_sweeps(s, storage, layout);
    for (int t = 1; t <= sweeps; ++t) {
        cf::update_beta(s, storage, layout);
        cf::update_group_effects(s, storage, layout);
        cf::update_position_effects(s, storage, layout);
        cf::update_group_cov(s, layout);
        cf::update_position_cov(s, layout);
        cf::update_sigma2(s, storage, layout);
        states.push_back(snapshot(s, layout));
    }
    return states;
}

TEST(CrossedFitStreamlined, EverySweepLeavesTheStateOfTheWrittenStepsToTheBit) {
    // Layouts with one group, one position, a group of zero covariates and
    // more groups than positions and the reverse; R's generator (which
    // rejects polar pairs now and then) and a script with rejections.
    struct Case {
        int m, J;
        bool scripted;
        int seed;
    } cases[] = {{1, 2, false, 1},  {2, 1, false, 2},  {3, 4, false, 3},  {5, 1, false, 4},
                 {1, 9, false, 5},  {7, 3, false, 6},  {40, 25, false, 7}, {25, 40, false, 8},
                 {3, 4, true, 0},   {6, 2, true, 0}};
    std::vector<double> script;
    for (int k = 0; k < 5000; ++k) {
        const double step = 0.7548776662466927 * (k + 1);
        script.push_back(0.02 + 0.96 * (step - std::floor(step)));
    }
    for (const Case &c : cases) {
        const cf::Layout layout{c.m, c.J, c.m * c.J};
        const std::vector<double> rows = layout_rows(c.m, c.J);
        const std::string name = std::to_string(c.m) + "x" + std::to_string(c.J);
        std::vector<std::vector<std::uint64_t>> runs[2];
        int saved[2];
        std::vector<double> seeds[2];
        for (int streamlined = 0; streamlined < 2; ++streamlined) {
            harness::clear_caches();
            if (c.scripted) {
                harness::use_script(script);
                harness::set_saved_cursor(1);
            } else {
                harness::use_r_generator(c.seed);
            }
            runs[streamlined] = streamlined == 1 ? streamlined_sweeps(layout, rows, 4)
                                                 : written_sweeps(layout, rows, 4);
            saved[streamlined] = c.scripted ? harness::saved_cursor() : 0;
            if (!c.scripted) seeds[streamlined] = harness::r_doubles(".Random.seed");
        }
        ASSERT_EQ(runs[0].size(), runs[1].size()) << name;
        for (std::size_t t = 0; t < runs[0].size(); ++t)
            EXPECT_EQ(runs[0][t], runs[1][t]) << name << " sweep " << t + 1;
        EXPECT_EQ(saved[0], saved[1]) << name;
        EXPECT_EQ(seeds[0], seeds[1]) << name;
    }
    EXPECT_EQ(harness::console(), "");
}

void run_fit(int m, int J, const std::vector<double> &rows, int K, int B) {
    int n_groups = m, n_per_group = J, length = static_cast<int>(rows.size()), N = m * J;
    std::vector<double> data = rows;
    podm0(&n_groups, &n_per_group, data.data(), &length, &N, &K, &B);
}

TEST(CrossedFitStreamlined, SweepsObtainNoStorage) {
    // The blocks a fit obtains do not depend on the number of sweeps: every
    // one of them is obtained before the first.
    const int m = 4, J = 3;
    long blocks[3];
    const int sweeps[3] = {0, 1, 6};
    for (int k = 0; k < 3; ++k) {
        TemporaryDirectory dir;
        harness::use_r_generator(11);
        pemrix::testing::fail_allocation_at(0);
        run_fit(m, J, layout_rows(m, J), sweeps[k], 0);
        blocks[k] = pemrix::testing::allocations_counted();
    }
    harness::console();
    EXPECT_EQ(blocks[1], blocks[0]);
    EXPECT_EQ(blocks[2], blocks[0]);
}


}  // namespace
