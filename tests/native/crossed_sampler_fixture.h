// crossed_sampler_fixture.h - data sets for the tests of the crossed
// sampler, held in one place with the engine's views of them, and handed to
// the embedded R under the names y, g, j, X, W, Z (matrices with a row per
// data row) so that R can compute what the engine is checked against.
#ifndef PEMRIX_TEST_CROSSED_SAMPLER_FIXTURE_H
#define PEMRIX_TEST_CROSSED_SAMPLER_FIXTURE_H

#include <cstdio>
#include <string>
#include <vector>

#include "crossed_sampler.h"
#include "harness.h"

namespace crossed_fixture {

namespace cs = pemrix::crossed_sampler;

// A data set and priors, column-major, owned here.
struct Data {
    int m = 0, J = 0, p = 0, qb = 0, qc = 0;
    std::vector<double> y;
    std::vector<int> g, j;  // 1-based
    std::vector<std::vector<double>> x, w, z;  // columns
    std::vector<double> beta_mean, beta_cov, group_scale, position_scale;
    double group_df = 0, position_df = 0, shape = 0, scale = 0;

    std::vector<const double *> x_ptr, w_ptr, z_ptr;

    int rows() const { return static_cast<int>(g.size()); }

    cs::Design design() {
        x_ptr.clear();
        w_ptr.clear();
        z_ptr.clear();
        for (auto &c : x) x_ptr.push_back(c.data());
        for (auto &c : w) w_ptr.push_back(c.data());
        for (auto &c : z) z_ptr.push_back(c.data());
        return {rows(), m, J, p, qb, qc, y.data(), g.data(), j.data(),
                x_ptr.data(), w_ptr.data(), z_ptr.data()};
    }
    cs::Priors priors() const {
        return {beta_mean.data(), beta_cov.data(), group_scale.data(), group_df,
                position_scale.data(), position_df, shape, scale};
    }
};

inline std::vector<double> identity(int n, double d) {
    std::vector<double> a(static_cast<std::size_t>(n) * n, 0.0);
    for (int i = 0; i < n; ++i) a[static_cast<std::size_t>(i) * n + i] = d;
    return a;
}

inline std::string r_vector(const std::vector<double> &v) {
    if (v.empty()) return "numeric(0)";
    std::string s = "c(";
    char buffer[40];
    for (std::size_t i = 0; i < v.size(); ++i) {
        std::snprintf(buffer, sizeof buffer, "%s%.17g", i ? "," : "", v[i]);
        s += buffer;
    }
    return s + ")";
}

inline std::string r_vector(const std::vector<int> &v) {
    std::string s = "c(";
    for (std::size_t i = 0; i < v.size(); ++i) s += (i ? "," : "") + std::to_string(v[i]);
    return s + ")";
}

// The data in R: y, g, j, and X, W, Z as N x p, N x q_b, N x q_c matrices.
inline void send_to_r(const Data &d) {
    auto matrix = [&](const std::vector<std::vector<double>> &cols) {
        std::vector<double> all;
        for (const auto &c : cols) all.insert(all.end(), c.begin(), c.end());
        return "matrix(" + r_vector(all) + ", nrow = " + std::to_string(d.rows()) +
               ", ncol = " + std::to_string(cols.size()) + ")";
    };
    harness::r_run("y <- " + r_vector(d.y) + "; g <- " + r_vector(d.g) + "; j <- " +
                   r_vector(d.j) + "; m <- " + std::to_string(d.m) + "; J <- " +
                   std::to_string(d.J));
    harness::r_run("X <- " + matrix(d.x) + "; W <- " + matrix(d.w) + "; Z <- " + matrix(d.z));
}

// The cells of a messy layout of 5 groups x 5 positions: group 3 has one
// row, group 5 and position 5 none; cells (1,1), (2,1) and (4,2) hold two
// rows, and most cells are empty.
inline void messy_cells(Data &d) {
    d.m = 5;
    d.J = 5;
    d.g = {1, 1, 1, 1, 1, 2, 2, 2, 2, 3, 4, 4, 4, 4, 4, 1, 2};
    d.j = {1, 2, 3, 4, 1, 1, 3, 4, 1, 2, 1, 2, 2, 3, 4, 2, 2};
}

// Covariates and a response made in R with a fixed seed: column 1 of X, W
// and Z is the intercept (when there is one), the others are N(0, 1).
inline void fill_from_r(Data &d, int seed, bool intercepts = true) {
    const int n = d.rows();
    harness::r_run("set.seed(" + std::to_string(seed) + ")");
    auto columns = [&](int count) {
        std::vector<std::vector<double>> cols;
        for (int k = 0; k < count; ++k) {
            if (k == 0 && intercepts) {
                cols.emplace_back(static_cast<std::size_t>(n), 1.0);
            } else {
                cols.push_back(harness::r_doubles("rnorm(" + std::to_string(n) + ")"));
            }
        }
        return cols;
    };
    d.x = columns(d.p);
    d.w = columns(d.qb);
    d.z = columns(d.qc);
    d.y = harness::r_doubles("rnorm(" + std::to_string(n) + ", 2, 1.5)");
}

// Weakly informative priors in the data's units.
inline void default_priors(Data &d) {
    d.beta_mean.assign(static_cast<std::size_t>(d.p), 0.5);
    d.beta_cov = identity(d.p, 10.0);
    if (d.p >= 2) {
        d.beta_cov[1] = 1.0;
        d.beta_cov[static_cast<std::size_t>(d.p)] = 1.0;
    }
    d.group_scale = identity(d.qb, 1.0);
    d.position_scale = identity(d.qc, 0.5);
    d.group_df = d.qb + 2.0;
    d.position_df = d.qc + 1.5;
    d.shape = 2.0;
    d.scale = 1.5;
}

// The messy layout with p fixed, q_b group and q_c position covariates.
inline Data messy(int p, int qb, int qc, int seed = 11) {
    Data d;
    d.p = p;
    d.qb = qb;
    d.qc = qc;
    messy_cells(d);
    fill_from_r(d, seed);
    default_priors(d);
    return d;
}

}  // namespace crossed_fixture

#endif
