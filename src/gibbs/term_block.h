// term_block.h - one random term of the Gibbs engine with everything the
// sweeps keep of it: the cross products of its levels, their Schur
// complements, its effects and their draw, its covariance D and the draw of
// D (with the auxiliary variables of a Huang-Wand prior).
//
// With L the Cholesky factor of D and, for level l with rows i (precision
// weights w_i),
//     M_l = W_l'W W_l + sigma2 D^-1 = L^-T (L'W_l'W W_l L + sigma2 I) L^-1,
// the block factorises A_l = L'W_l'W W_l L + sigma2 I = R_l R_l' without
// inverting D, so that a variance near zero makes A_l close to sigma2 I, not
// singular. The effects' full conditional is
//     b_l | beta, rest ~ N(M_l^-1 W_l'W (r_l - X_l beta), sigma2 M_l^-1),
// r the response less the other terms' fit, drawn as
//     b_l = L R_l^-T (h_l - F_l beta + sigma z),
// h_l = R_l^-1 L'W_l'W r_l, F_l = R_l^-1 L'W_l'W X_l: the same quantities that
// integrate b out of beta's conditional (the Woodbury identity per level),
//     sigma2 Var(beta | rest)^-1 = sigma2 Sigma0^-1 + X'WX - sum_l F_l'F_l,
//     rhs = sigma2 Sigma0^-1 mu0 + X'W r - sum_l F_l'h_l.
// Matrices are row-major; level l's block starts at l times its size.
#ifndef PEMRIX_GIBBS_TERM_BLOCK_H
#define PEMRIX_GIBBS_TERM_BLOCK_H

#include <cstddef>

#include "gibbs/chain_draws.h"
#include "gibbs/model.h"
#include "gibbs/row_store.h"
#include "gibbs/status.h"
#include "gibbs/variates.h"
#include "numeric/owned_block.h"

namespace pemrix {
namespace gibbs {

class TermBlock {
  public:
    TermBlock() = default;
    TermBlock(const TermBlock &) = delete;
    TermBlock &operator=(const TermBlock &) = delete;

    // Obtains the term's storage for p fixed effects and its `ranges`
    // ranges of levels (the design has `rows` rows); a failure gives a
    // storage status naming the term.
    Status obtain(const TermDesign &design, const TermPrior &prior, int p, int ranges, int rows);
    // The same for another chain of the same term, like `like`'s.
    Status obtain_like(const TermBlock &like);
    // The prior's constants (Psi from the upper triangle; the Huang-Wand
    // 1/A_j^2); the caller has checked the prior.
    void set_prior(const TermPrior &prior);
    // D and its factor from the column-major cov (upper triangle read);
    // false when it is not positive definite. The effects restart at 0 and
    // the auxiliary variables at their conditional modes given D.
    bool set_start(const double *cov);

    // The scratch a thread needs for the work of a range (doubles).
    std::size_t scratch_size() const;
    // Per range r of the term's levels: its sums go to partial(r), which
    // holds p x p (the Schur sums' upper triangle), p (their right-hand
    // side), p (the fixed statistic) and q x q (the effects' outer
    // products' upper triangle), each the sum over the range's levels in
    // order from 0; the ranges' sums are added in range order by the
    // caller, so that they do not depend on who worked which range.
    double *partial(int r) { return partials_.get() + static_cast<std::size_t>(r) * partial_stride_; }
    const double *partial(int r) const {
        return partials_.get() + static_cast<std::size_t>(r) * partial_stride_;
    }
    std::size_t schur_at() const { return 0; }
    std::size_t schur_rhs_at() const { return static_cast<std::size_t>(fixed_) * fixed_; }
    std::size_t fixed_statistic_at() const { return schur_rhs_at() + static_cast<std::size_t>(fixed_); }
    std::size_t outer_at() const { return fixed_statistic_at() + static_cast<std::size_t>(fixed_); }

    // W_l'W W_l and W_l'W X_l of the levels [first, last), summed over
    // their rows in order (the cross products that depend on the weights:
    // formed again whenever the weights change).
    void form_cross_products(const RowStore &store, int term, int first, int last, double *work);

    // R_l for the levels [first, last), with F_l and h_l when collapsed.
    // Returns the first level whose A_l is numerically not positive
    // definite, or -1.
    int factor_levels(int first, int last, double sigma2, bool collapsed, double *work);
    // sum_l F_l'F_l (the upper triangle) and sum_l F_l'h_l over the levels
    // [first, last), into range r's partial.
    void schur_sums(int first, int last, int r);
    // sum_l X_l'W r_l, or sum_l (X_l'W r_l - (W_l'W X_l)'b_l) given the
    // effects, over the levels [first, last), into range r's partial: the
    // fixed part of beta's right-hand side, with the term's effects
    // integrated out or given.
    void fixed_statistic(int first, int last, int r, bool given_effects);
    // Draws the effects of the levels [first, last) from their conditional
    // given beta, taking q normals per level from normals (level l's at
    // l q).
    void draw_levels(int first, int last, const double *beta, double sigma2, bool collapsed,
                     const double *normals, double *work) ;
    // sum_l b_l b_l' (the upper triangle) over the levels [first, last),
    // into range r's partial.
    void outer_products(int first, int last, int r);
    // The translation of the intercepts (b_lj -> b_lj - c for every level
    // l, j = ones()) in the effects' prior N(0, D): the log density changes
    // by -(precision c^2 - 2 linear c)/2 with precision = m (D^-1)_jj and
    // linear = (D^-1 sum_l b_l)_j, the sum taken level after level.
    void intercept_translation(double &precision, double &linear);
    void shift_intercepts(double c);
    // D | effects (and a | D for a Huang-Wand prior), from the effects'
    // outer products summed over the levels (q x q, upper triangle):
    // drawn, or nothing drawn because its scale is not a finite
    // positive-definite matrix, or drawn but not positive definite.
    enum class Draw { drawn, scale_not_positive_definite, draw_not_positive_definite };
    Draw draw_covariance(const double *outer_sum, const InverseWishartDraws &draws, ChainDraws &source);

    const char *name() const { return name_.get(); }
    int levels() const { return levels_; }
    int dim() const { return dim_; }
    // The coefficient of the term's intercept (its flag, or the first of
    // its columns that is 1 on every row), or -1.
    int ones() const { return ones_; }
    bool huang_wand() const { return kind_ == CovarianceKind::huang_wand; }
    // D, q x q (symmetric, so either order), and the auxiliary a_1..a_q of
    // a Huang-Wand prior.
    const double *covariance() const { return cov_.get(); }
    const double *auxiliary() const { return auxiliary_.get(); }
    // Level after level: b_l at l q.
    const double *effects() const { return effects_.get(); }
    double *effects() { return effects_.get(); }
    double *own_statistic() { return own_stat_.get(); }
    double *fixed_statistic_by_level() { return fixed_stat_.get(); }

  private:
    Status obtain_storage(int ranges);
    void draw_auxiliary(ChainDraws &source);
    bool refactor_covariance();

    OwnedBlock<char> name_;
    int levels_ = 0, dim_ = 0, fixed_ = 0;
    int ones_ = -1;
    CovarianceKind kind_ = CovarianceKind::inverse_wishart;
    double prior_df_ = 0.0;  // nu (inverse_wishart) or nu + q - 1 (huang_wand)
    double hw_df_ = 0.0;     // nu of a Huang-Wand prior
    OwnedBlock<double> own_cross_;        // W_l'W W_l, q x q
    OwnedBlock<double> fixed_cross_;      // W_l'W X_l, q x p
    OwnedBlock<double> own_stat_;         // W_l'W r_l, q
    OwnedBlock<double> fixed_stat_;       // X_l'W r_l, p
    OwnedBlock<double> precision_factor_; // R_l, q x q lower
    OwnedBlock<double> schur_;            // F_l, q x p
    OwnedBlock<double> projected_;        // h_l, q
    OwnedBlock<double> effects_;          // levels x q
    OwnedBlock<double> cov_, cov_factor_; // D, L
    OwnedBlock<double> prior_scale_;      // Psi (inverse_wishart)
    OwnedBlock<double> inverse_scale2_;   // 1/A_j^2 (huang_wand)
    OwnedBlock<double> auxiliary_;        // a_j (huang_wand; empty otherwise)
    OwnedBlock<double> partials_;         // ranges x partial_stride_
    std::size_t partial_stride_ = 0;
    OwnedBlock<double> work_;             // the serial steps' scratch
};

}  // namespace gibbs
}  // namespace pemrix

#endif
