// crossed_sampler.h - a Gibbs sampler for the linear model with two crossed
// random factors, every conditional drawn:
//
//     y_i = x_i'beta + w_i'b_g(i) + z_i'c_j(i) + e_i,
//     b_g ~ N(0, D_b), c_j ~ N(0, D_c), e_i ~ N(0, sigma2),
//     beta ~ N(mu0, Sigma0), D_b ~ IW(Psi_b, nu_b), D_c ~ IW(Psi_c, nu_c),
//     sigma2 ~ IG(a0, s0),
//
// with IW(Psi, nu) the inverse-Wishart law of density proportional to
// |D|^-(nu+q+1)/2 exp(-tr(Psi D^-1)/2) and IG(a, s) that of density
// proportional to v^-(a+1) exp(-s/v). The covariates w_i and z_i belong to
// the row; any pattern of cells (unbalanced, missing, replicated) and levels
// with one row or none are allowed.
//
// Every random number comes from R's generator through the library: normal
// deviates from the shared deviate cache, D_b and D_c as R_inverse_wishart
// draws them, sigma2 from Rgamma. A sweep obtains no storage and fixes the
// order of every sum and every draw, so a seed gives the same bits on every
// run.
#ifndef PEMRIX_CROSSED_SAMPLER_H
#define PEMRIX_CROSSED_SAMPLER_H

#include <optional>

#include "arrays_impl.h"
#include "wishart_impl.h"

namespace pemrix {
namespace crossed_sampler {

// The data, as R hands them over: level codes 1-based, everything else
// 0-based, the covariates R's column-major columns.
struct Design {
    int rows;                                // N >= 1
    int groups, positions;                   // m >= 1, J >= 1
    int fixed;                               // p >= 0
    int group_dim, position_dim;             // q_b >= 1, q_c >= 1
    const double *response;                  // y[0..N-1]
    const int *group_of;                     // g(i) in 1..m
    const int *position_of;                  // j(i) in 1..J
    const double *const *fixed_columns;      // p columns of N doubles
    const double *const *group_columns;      // q_b columns of N doubles (w_i)
    const double *const *position_columns;   // q_c columns of N doubles (z_i)
};

// Column-major matrices, symmetric.
struct Priors {
    const double *beta_mean;       // mu0, p
    const double *beta_cov;        // Sigma0, p x p, positive definite
    const double *group_scale;     // Psi_b, q_b x q_b, positive definite
    double group_df;               // nu_b > q_b - 1
    const double *position_scale;  // Psi_c, q_c x q_c
    double position_df;            // nu_c > q_c - 1
    double sigma2_shape;           // a0 > 0
    double sigma2_scale;           // s0 > 0
};

// How beta is drawn with the effects.
enum class Blocking {
    // beta | b, c; b | beta, c; c | beta, b.
    plain,
    // (beta, b) | c, then (beta, c) | b: beta from its conditional with one
    // factor's effects integrated out, then those effects given beta.
    collapsed,
    // One collapsed block per sweep, the factor alternating (groups in odd
    // sweeps), the other factor's effects drawn given beta.
    alternating,
};

struct Options {
    Blocking blocking = Blocking::collapsed;
    // Keeps D_b, D_c and sigma2 at their starting values: (beta, b, c) is
    // then drawn from its exact Gaussian conditional.
    bool hold_variances = false;
};

class Sampler {
  public:
    // Checks the design and the priors, obtains all storage and copies the
    // data (the caller's arrays are not read afterwards): the rows twice, in
    // group and in position order, 2 N (1 + p + q_b + q_c) doubles, and
    // O(q (q + p)) doubles per level. A refusal (the library's three-line
    // error report) or an allocation failure is reported on the console and
    // leaves ok() false. Symmetric inputs may differ from their transpose by
    // 1e-10 relative to their diagonal; their upper triangle is used. The
    // chain starts at beta = mu0, sigma2 = s0 / (a0 + 1), D_b = Psi_b /
    // (nu_b + q_b + 1), D_c likewise (the prior modes) and all effects 0.
    Sampler(const Design &design, const Priors &priors, const Options &options);
    Sampler(const Sampler &) = delete;
    Sampler &operator=(const Sampler &) = delete;

    // False after a reported failure; then nothing is drawn.
    bool ok() const { return ok_; }

    // Starting values (column-major covariances); the effects restart at 0.
    // A starting value that is not finite, a sigma2 <= 0 or a covariance that
    // is not symmetric positive definite is refused: reported, ok() false.
    void set_start(const double *beta, double sigma2, const double *group_cov,
                   const double *position_cov);

    // One sweep. Draws, in this order: sigma2 | beta, b, c; the blocks of the
    // blocking (beta first, p normals, then the effects level by level, q
    // normals each); D_b | b; D_c | c. Obtains nothing. A conditional whose
    // precision is numerically not positive definite is reported and stops
    // the chain (ok() false).
    void sweep();

    const double *beta() const { return beta_->get(); }
    double sigma2() const { return sigma2_; }
    const double *group_cov() const { return groups_.cov->get(); }
    const double *position_cov() const { return positions_.cov->get(); }
    // Level after level: b_g at [(g - 1) q_b], c_j at [(j - 1) q_c].
    const double *group_effects() const { return groups_.effects->get(); }
    const double *position_effects() const { return positions_.effects->get(); }
    long sweeps_done() const { return sweeps_; }

  private:
    // One of the two crossed factors with everything the sweeps keep of it.
    // Matrices are row-major; level l's block starts at l times its size.
    struct Factor {
        int levels = 0;  // m or J
        int dim = 0;     // q
        // The rows sorted by this factor's level (stable), each as
        // [y, x (p), own covariates (q), the other factor's covariates].
        std::optional<DoubleVector> rows;
        std::optional<IntVector> other_level;  // 0-based level of the other factor
        std::optional<IntVector> start;        // first row of level l, 0..levels
        std::optional<DoubleVector> own_cross;    // W_l'W_l, q x q
        std::optional<DoubleVector> fixed_cross;  // W_l'X_l, q x p
        std::optional<DoubleVector> own_stat;     // W_l'r_l, q
        std::optional<DoubleVector> fixed_stat;   // X_l'r_l, p
        std::optional<DoubleVector> precision_factor;  // R_l, q x q lower
        std::optional<DoubleVector> schur;             // F_l = R_l^-1 L' W_l'X_l, q x p
        std::optional<DoubleVector> projected;         // h_l = R_l^-1 L' W_l'r_l, q
        std::optional<DoubleVector> effects;      // levels x q
        std::optional<DoubleVector> cov;          // D, q x q (column-major = row-major)
        std::optional<DoubleVector> cov_factor;   // L, D = L L', lower
        std::optional<DoubleVector> prior_scale;  // Psi
        std::optional<DoubleMatrix> wishart_scale;   // 1..q x 1..q, overwritten by each draw
        std::optional<DoubleMatrix> wishart_draw;    // 1..q x 1..q
        double prior_df = 0.0;
    };

    enum class BetaMode { none, conditional, collapsed };

    bool check_design(const Design &design);
    bool check_priors(const Priors &priors);
    bool obtain_storage();
    void copy_rows(const Design &design, Factor &factor, const int *own_of, const int *other_of,
                   const double *const *own_columns, const double *const *other_columns);
    void form_cross_products(Factor &factor);
    bool set_cov(Factor &factor, const double *cov, const char *name);

    void pass_over_rows(Factor &own, const Factor &other, bool with_residual_sum);
    void draw_sigma2();
    void draw_block(Factor &own, BetaMode mode);
    void draw_beta(const Factor &own, BetaMode mode);
    void draw_cov(Factor &factor);
    void fail(const char *format, ...)
#if defined(__GNUC__)
        __attribute__((format(printf, 2, 3)))
#endif
        ;

    Options options_;
    bool ok_ = false;
    int rows_ = 0, fixed_ = 0, width_ = 0, max_dim_ = 0;
    long sweeps_ = 0;
    double residual_sum_ = 0.0;

    Factor groups_, positions_;
    std::optional<DoubleVector> beta_;              // p
    std::optional<DoubleVector> prior_precision_;   // Sigma0^-1, p x p
    std::optional<DoubleVector> prior_shift_;       // Sigma0^-1 mu0, p
    std::optional<DoubleVector> fixed_cross_;       // X'X, p x p
    std::optional<DoubleVector> beta_precision_;    // sigma2 times beta's conditional precision
    std::optional<DoubleVector> beta_factor_;       // its Cholesky factor, lower
    std::optional<DoubleVector> beta_rhs_;          // sigma2 times the precision times the mean
    std::optional<DoubleVector> schur_sum_;         // sum of F_l'F_l, p x p
    std::optional<DoubleVector> schur_rhs_;         // sum of F_l'h_l, p
    std::optional<DoubleVector> vector_work_;       // 2 max(p, q_b, q_c)
    std::optional<DoubleVector> matrix_work_;       // 2 max(q_b, q_c)^2
    std::optional<InverseWishartStorage> wishart_;  // order max(q_b, q_c)
    double sigma2_ = 0.0;
    double sigma2_shape_ = 0.0, sigma2_scale_ = 0.0;
};

namespace testing {
// Runs every kernel with int bounds, as for orders that have no compiled
// kernels (the results are the same bits).
void set_generic_kernels(bool generic);
}  // namespace testing

}  // namespace crossed_sampler
}  // namespace pemrix

#endif
