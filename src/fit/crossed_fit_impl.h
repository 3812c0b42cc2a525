// crossed_fit_impl.h - the state and the steps of one fit of the crossed
// random-effects model y = x'beta + w_g'b_g + z_j'c_j + e, shared by podm0
// and its tests. Every step works on index-range arrays over 1..n and fixes
// the order of every sum and every draw.
#ifndef PEMRIX_CROSSED_FIT_IMPL_H
#define PEMRIX_CROSSED_FIT_IMPL_H

#include <cstdint>
#include <optional>

#include "arrays_impl.h"
#include "lu_decomposition_impl.h"
#include "multivariate_normal_impl.h"

namespace pemrix {
namespace crossed_fit {

constexpr int kFixedCoefficients = 4;     // beta
constexpr int kGroupCoefficients = 5;     // b_g
constexpr int kPositionCoefficients = 7;  // c_j
constexpr int kRowWidth = 17;             // doubles per data row
constexpr int kWorkOrder = 16;            // order of the work matrix and vectors

// The balanced layout: m groups of J rows, N = m * J rows in all.
struct Layout {
    int groups;     // m
    int positions;  // J
    int rows;       // N
};

// Working storage of the sweeps, obtained with the state:
// X'X, which no sweep changes; z_j'c_j of the current c; the working storage
// of the inversions and of the multivariate normal draws, so that a sweep
// obtains nothing.
struct SweepStorage {
    std::optional<DoubleMatrix> fixed_cross_product;  // X'X, 4 x 4
    std::optional<DoubleVector> position_fits;        // z_j'c_j, 1..J
    std::optional<InverseStorage> inversion;          // orders 4, 5 and 7
    std::optional<MultiNormalStorage> draw;           // orders 5 and 7
};

// The whole state of one fit. The arrays are obtained by obtain_state in the
// order in which they are declared here and released when the state goes out
// of scope.
struct FitState {
    std::optional<DoubleMatrix> fixed_design;              // X, N x 4
    std::optional<DoubleMatrix> group_design;              // W, m x 5
    std::optional<DoubleMatrix> position_design;           // Z, J x 7
    std::optional<DoubleVector> response;                  // y, 1..N
    std::optional<DoubleVector> partial_residual;          // r, 1..N
    std::optional<DoubleVector> beta_prior_mean;           // mu0, 1..4
    std::optional<DoubleMatrix> beta_prior_cov;            // Sigma0, 4 x 4
    std::optional<DoubleMatrix> beta_prior_precision;      // Sigma0^-1, 4 x 4
    std::optional<DoubleMatrix> group_cov_prior_scale;     // Psi_b, 5 x 5
    std::optional<DoubleMatrix> position_cov_prior_scale;  // Psi_c, 7 x 7
    std::optional<DoubleVector> beta;                      // 1..4
    std::optional<DoubleVector> beta_sum;                  // 1..4
    std::optional<DoubleMatrix> group_effects;             // b, m x 5
    std::optional<DoubleMatrix> position_effects;          // c, J x 7
    std::optional<DoubleMatrix> group_cov;                 // D_b, 5 x 5
    std::optional<DoubleMatrix> group_precision;           // D_b^-1, 5 x 5
    std::optional<DoubleMatrix> group_post_cov;            // V_b, 5 x 5
    std::optional<DoubleMatrix> position_cov;              // D_c, 7 x 7
    std::optional<DoubleMatrix> work_matrix;               // C, 16 x 16
    std::optional<DoubleMatrix> beta_post_cov;             // V_beta, 4 x 4
    std::optional<DoubleVector> work_mean;                 // mu, 1..16
    std::optional<DoubleVector> work_draw;                 // a, 1..16
    std::optional<DoubleMatrix> position_precision;        // D_c^-1, 7 x 7
    std::optional<DoubleMatrix> position_post_cov;         // V_c, 7 x 7
    // The working storage of the sweeps, of every inversion and of every
    // draw, held from the start so that nothing is obtained once the first
    // uniform is drawn or a file is opened.
    SweepStorage sweep;

    double sigma2 = 0.0;      // the residual variance
    double sigma2_sum = 0.0;  // its sum over the recorded sweeps
};

// x_i'beta, w_g'b_g and z_j'c_j, each summed from 0 in increasing k, and the
// row of position j in group g.
inline double fixed_fit(const FitState &s, int i) {
    double **X = s.fixed_design->get();
    const double *beta = s.beta->get();
    double sum = 0.0;
    for (int k = 1; k <= kFixedCoefficients; ++k) sum += X[i][k] * beta[k];
    return sum;
}

inline double group_fit(const FitState &s, int g) {
    double **W = s.group_design->get();
    double **b = s.group_effects->get();
    double sum = 0.0;
    for (int k = 1; k <= kGroupCoefficients; ++k) sum += W[g][k] * b[g][k];
    return sum;
}

inline double position_fit(const FitState &s, int j) {
    double **Z = s.position_design->get();
    double **c = s.position_effects->get();
    double sum = 0.0;
    for (int k = 1; k <= kPositionCoefficients; ++k) sum += Z[j][k] * c[j][k];
    return sum;
}

inline int row_of(const Layout &layout, int g, int j) { return (g - 1) * layout.positions + j; }

// Obtains the 24 arrays in order, each filled with zeros, then the sweep
// storage. Stops at the first
// that cannot be had (its allocator has printed the report) and returns
// false; what was obtained is released with the state.
bool obtain_state(FitState &state, const Layout &layout);

// Reads the N rows of 17 doubles: y and x from every row, w_g from the last
// row of group g, z_j from row j of the first group.
void read_data(FitState &state, const Layout &layout, const double *data_rows);

// The priors: mu0 = 0, Sigma0 = 100 I (and its inverse), Psi_b = 0.01 I,
// Psi_c = 0.01 I.
void set_priors(FitState &state);

// beta, b and c from standard normals through the shared deviate cache; then
// sigma2 = 5u and the diagonals of D_b and D_c = 4u + 1 from 13 bare
// uniforms; beta_sum = 0.
void draw_starting_values(FitState &state, const Layout &layout);

// The covariance steps of a sweep: D_b and D_c set to the modes of their
// conditional inverse-Wishart distributions.
void update_group_cov(FitState &state, const Layout &layout);
void update_position_cov(FitState &state, const Layout &layout);

// Obtains the sweep storage; false (its allocator has printed the report)
// when any of it cannot be had.
bool obtain_sweep_storage(SweepStorage &storage, const Layout &layout);

// X'X and z_j'c_j, after the data and the starting values.
void prepare_sweeps(const FitState &state, SweepStorage &storage, const Layout &layout);

// The same steps with the same results to the bit: every sum has the same
// terms in the same order, but each of the first three steps makes one pass
// over the rows and values that do not change within a step are computed
// once per group, position or fit. They must run together and in this
// order, since each leaves r as the next one needs it: after the beta step r
// holds y - w'b - z'c; after the group step y - x'beta; after the position
// step y - x'beta - w'b; after update_sigma2 the full residuals. The
// covariance steps complete the sweep between the position and sigma2 steps.
void update_beta(FitState &state, SweepStorage &storage, const Layout &layout);
void update_group_effects(FitState &state, SweepStorage &storage, const Layout &layout);
void update_position_effects(FitState &state, SweepStorage &storage, const Layout &layout);
void update_sigma2(FitState &state, SweepStorage &storage, const Layout &layout);

}  // namespace crossed_fit
}  // namespace pemrix

#endif
