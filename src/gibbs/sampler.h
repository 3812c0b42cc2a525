// sampler.h - the Gibbs sampler of the linear mixed model with K >= 1
// random terms (model.h), every conditional drawn. A sweep is, in order:
//
//   binomial and Poisson: the latent responses | beta, b (response.h),
//   and the weighted cross products when their weights changed;
//   the pass over term 1's rows, with the residual sum of squares;
//   sigma2 | rest (and its auxiliary variable under a half-t prior;
//   gaussian only);
//   for k = 1..K: the pass over term k's rows (k > 1), then block k:
//       collapsed: beta | b_-k with b_k integrated out, then b_k | beta, b_-k;
//       plain:     beta | b (in block 1 only), then b_k | beta, b_-k;
//     (Poisson: each draw of the block a proposal, accepted or not by the
//     Metropolis-Hastings step of response.h, its uniform the next of the
//     chain's after the sweep's normals);
//   plain blocking, for each term k with an intercept when beta has one:
//   the translation beta_0 + c, b_{k,l0} - c of every level, c from its
//   conditional (one normal each, after the blocks' in the sweep's buffer);
//   for k = 1..K: D_k | b_k (and its auxiliary variables under a
//   Huang-Wand prior).
//
// With kCarriedTerms terms or more (row_store.h) each pass after the first
// forms its partial residual from the previous pass's kept one
// (row_pass.h), so a sweep costs a constant per row and term; the first
// pass of every sweep sums the other terms' fits afresh. Each chain keeps two passes' residuals (16 bytes a
// row), and the shared rows hold where each position of a term's order lies
// in the previous term's (4 bytes a row for every later term in an order of
// its own).
//
// Collapsed blocks generalise to K terms the blocking of Papaspiliopoulos,
// Roberts and Zanella (Biometrika 2020): the cost stays linear in the rows
// and the relaxation time does not grow with the levels as the plain
// sweep's does. Every random number comes from the chain's stream of R's
// generator (chain_draws.h); the normals of a sweep's blocks are drawn in
// one fixed order into a buffer before the levels take them, and the levels
// are worked in ranges fixed by the design, each range's sums on one thread
// and the ranges' sums added in range order, so that the same seed gives
// the same bits whoever works a range and on however many threads. A sweep
// obtains no storage.
#ifndef PEMRIX_GIBBS_SAMPLER_H
#define PEMRIX_GIBBS_SAMPLER_H

#include <atomic>
#include <optional>

#include "gibbs/chain_draws.h"
#include "gibbs/model.h"
#include "gibbs/response.h"
#include "gibbs/row_pass.h"
#include "gibbs/row_store.h"
#include "gibbs/status.h"
#include "gibbs/term_block.h"
#include "gibbs/variates.h"
#include "numeric/owned_block.h"
#include "team.h"

namespace pemrix {
namespace gibbs {

class Sampler {
  public:
    // Checks the design, the priors and the start, obtains all storage and
    // copies the data (the caller's arrays are not read afterwards). A
    // refusal or a failure to obtain storage leaves status() telling why
    // (the report of an index-range allocator that fails goes to the
    // console, which the caller collects). Symmetric inputs may differ from
    // their transpose within the library's symmetry tolerance; their upper
    // triangle is used.
    Sampler(const Design &design, const Priors &priors, const Start &start,
            const Control &control);
    // Another chain of `like`'s model (its rows, priors and control, shared
    // or copied) from its own start, which is checked as the first's. A
    // binomial or Poisson model writes its rows, so it takes no other chain
    // (the status says so): its chains run one after another.
    Sampler(const Sampler &like, const Start &start);
    Sampler(const Sampler &) = delete;
    Sampler &operator=(const Sampler &) = delete;

    const Status &status() const { return status_; }
    bool ok() const { return status_.ok(); }

    // One sweep (sampler.h's order), its work shared by the team (at most
    // control.threads threads take part). A conditional that cannot be
    // drawn (a precision numerically not positive definite, a variance that
    // leaves the positive numbers) stops the chain with a status naming the
    // term and the sweep; later sweeps draw nothing.
    void sweep(host::Team &team);
    // The same on the calling thread alone.
    void sweep();

    long long sweeps_done() const { return sweeps_; }
    int fixed() const { return fixed_; }
    int rows() const { return store_->rows(); }
    const Control &control() const { return control_; }
    const double *beta() const { return beta_.get(); }
    // sigma2 of the gaussian family; 1 for the others, which have none.
    double sigma2() const { return has_sigma2() ? response_.variance() : 1.0; }
    bool has_sigma2() const { return family_ == Family::gaussian; }
    bool has_sigma2_auxiliary() const { return has_sigma2() && response_.has_auxiliary(); }
    double sigma2_auxiliary() const { return response_.auxiliary(); }
    int term_count() const { return static_cast<int>(terms_.size()); }
    const TermBlock &term(int k) const { return terms_[static_cast<std::size_t>(k)]; }
    const RowStore &store() const { return *store_; }
    // The rows' writers (the working response and the weights). Chains
    // share the rows of their model; a family that writes them gives each
    // chain rows of its own.
    RowStore &rows() { return *store_; }
    ChainDraws &draws() { return draws_; }
    Family family() const { return family_; }
    // The Metropolis-Hastings steps of a Poisson response: proposals and
    // acceptances of each term's block (with beta in it), and of beta's own
    // step under plain blocking; all 0 for the exact families.
    long long proposals(int k) const { return proposed_[static_cast<std::size_t>(k) + 1]; }
    long long acceptances(int k) const { return accepted_[static_cast<std::size_t>(k) + 1]; }
    long long beta_proposals() const { return proposed_[0]; }
    long long beta_acceptances() const { return accepted_[0]; }

    // X'W X over the rows, and every term's cross products: formed again
    // whenever the precision weights change.
    void form_cross_products();

  private:
    enum class BetaMode { none, conditional, collapsed };

    Status check(const Design &design, const Priors &priors) const;
    Status check_start(const Start &start) const;
    Status obtain(const Design &design, const Priors &priors);
    Status obtain_chain_storage();
    Status set_priors(const Priors &priors);
    Status set_start(const Start &start);
    void form_cross_products(host::Team &team);
    void fail(StatusCode code, const char *format, ...)
#if defined(__GNUC__)
        __attribute__((format(printf, 3, 4)))
#endif
        ;

    BetaMode mode_of(int k) const;
    std::size_t block_normals(int k) const;
    double *scratch(int slot) const {
        return scratch_.get() + static_cast<std::size_t>(slot) * scratch_stride_;
    }
    void pass_over(int k, bool with_residual_sum, host::Team &team);
    void draw_latent(host::Team &team);
    void draw_block(int k, const double *normals, host::Team &team);
    // Whether beta was drawn with the term's effects integrated out.
    bool draw_beta(int k, BetaMode mode, const double *normals, host::Team &team);
    // The Metropolis-Hastings step after a draw that moved beta (when
    // beta_moved) and term k's effects (k >= 0): the draw is kept or the
    // saved values put back.
    void save_for_step(int k, bool beta_moved);
    void metropolis_step(int k, bool beta_moved, host::Team &team);
    void draw_covariances(host::Team &team);
    // Whether the sweep ends term k's block with the translation of its
    // intercepts against beta's (sampler.cpp).
    bool translates(int k) const;
    int translated_terms() const;
    void translate_intercepts(const double *normals);

    Control control_;
    Status status_;
    Family family_ = Family::gaussian;
    int fixed_ = 0;
    int fixed_ones_ = -1;  // beta's intercept (its flag, or the first column of ones), or -1
    long long sweeps_ = 0;
    double residual_sum_ = 0.0;
    std::atomic<bool> alone_{false};  // the abandon flag of sweep()'s team of one

    Shared<RowStore> store_;
    OwnedArray<TermBlock> terms_;
    OwnedBlock<OtherTerm> others_;  // term k's others at k (K - 1)
    ChainDraws draws_;

    OwnedBlock<double> beta_;             // p
    OwnedBlock<double> prior_precision_;  // Sigma0^-1, p x p
    OwnedBlock<double> prior_shift_;      // Sigma0^-1 mu0, p
    OwnedBlock<double> fixed_cross_;      // X'W X, p x p
    OwnedBlock<double> beta_precision_;   // sigma2 times beta's conditional precision
    OwnedBlock<double> beta_factor_;      // its Cholesky factor, lower
    OwnedBlock<double> beta_rhs_;         // sigma2 times the precision times the mean
    OwnedBlock<double> schur_sum_;        // sum of F_l'F_l, p x p
    OwnedBlock<double> schur_rhs_;        // sum of F_l'h_l, p
    OwnedBlock<double> fixed_sum_;        // the fixed part of beta's right-hand side, p
    OwnedBlock<double> outer_sum_;        // a term's sum of b_l b_l', q x q
    OwnedBlock<double> normals_;          // a sweep's: sum_k (p + m_k q_k)
    OwnedBlock<double> range_sums_;       // the first term's ranges' residual sums
    OwnedBlock<int> range_failed_;        // the longest term's ranges' first failing levels
    OwnedBlock<double> scratch_;          // control.threads slots of scratch_stride_
    std::size_t scratch_stride_ = 0;
    OwnedBlock<double> work_;             // p
    std::optional<InverseWishartDraws> wishart_;

    GaussianResponse response_;
    LatentResponse latent_;
    OwnedBlock<const double *> effects_of_;  // each term's effects, K
    OwnedBlock<const double *> saved_of_;    // the same with the saved term's
    OwnedBlock<double> saved_beta_;          // p
    OwnedBlock<double> saved_effects_;       // max_k m_k q_k
    OwnedBlock<long long> proposed_, accepted_;  // beta's, then each term's
    OwnedBlock<double> carried_;  // two passes' kept r, 2 x rows (when the rows carry it)
};

}  // namespace gibbs
}  // namespace pemrix

#endif
