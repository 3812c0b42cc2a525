// draw_diagnostics.h - the diagnostics of a quantity's Markov chain draws:
// pooled mean, sd and quantiles, Monte Carlo standard errors of the mean and
// of the quantiles, rank-normalised split R-hat and the bulk and tail
// effective sizes (Vehtari, Gelman, Simpson, Carpenter and Buerkner 2021).
#ifndef PEMRIX_INFERENCE_DRAW_DIAGNOSTICS_H
#define PEMRIX_INFERENCE_DRAW_DIAGNOSTICS_H

#include <cstdint>

#include "owned_block.h"

namespace pemrix {

// A row of the table for k quantiles: mean, sd, the k quantiles, mcse of the
// mean, the k quantiles' mcse, rhat, ess_bulk, ess_tail.
constexpr int diagnostics_columns(int quantiles) { return 6 + 2 * quantiles; }

// Where a quantity's first draw that is not a finite number sits.
struct NonFiniteDraw {
    int chain = 0;                // 0-based
    std::int64_t iteration = 0;   // 0-based
    double value = 0.0;
};

// Working storage for quantities of `chains` chains of `iterations` draws
// each, reused from one quantity to the next. Every figure is a fixed
// sequence of double operations on the draws, so the same draws give the
// same row every time.
class DrawDiagnostics {
  public:
    // Obtains the storage; false when it cannot be had.
    bool obtain(int chains, std::int64_t iterations);

    // The row of one quantity, chain k's draws at draws[k][0..iterations).
    // probs are the quantiles' probabilities, each in [0, 1]. False, with the
    // row untouched, when a draw is NaN or infinite (*where says which).
    bool diagnose(const double *const *draws, const double *probs, int quantiles,
                  double *row, NonFiniteDraw *where);

  private:
    struct Ranked {
        double value;
        std::int64_t index;
    };

    void sort_pooled();
    void rank_split(const Ranked *order, double *z);
    double effective_size(const double *split);
    bool transform_autocovariances();
    double split_rhat(const double *split) const;
    double indicator_size(double threshold);
    double quantile_mcse(double prob, double size) const;

    int chains_ = 0;
    std::int64_t iterations_ = 0;
    std::int64_t draws_ = 0;       // chains x iterations
    std::int64_t half_ = 0;        // draws in each half of a split chain
    std::int64_t split_draws_ = 0; // 2 chains x half

    OwnedBlock<double> unit_;      // the draws over their binary scale, chain by chain
    OwnedBlock<Ranked> sorted_;    // the pooled draws, ascending
    OwnedBlock<Ranked> sorting_;   // the sort's other buffer
    OwnedBlock<std::int64_t> place_;  // each pooled draw's place in the split chains, or -1
    OwnedBlock<Ranked> kept_;      // the split chains' draws, ascending
    OwnedBlock<Ranked> folded_;    // their distances from the median, ascending
    OwnedBlock<double> split_;     // the split chains' draws
    OwnedBlock<double> bulk_z_;    // their normal scores
    OwnedBlock<double> tail_z_;    // the normal scores of their distances from the median
    OwnedBlock<double> indicator_; // a quantile's indicator on the split chains
    OwnedBlock<double> centred_;   // a split chain's draws less its mean
    OwnedBlock<double> rho_;       // the autocorrelations
    OwnedBlock<double> chain_mean_;
    OwnedBlock<double> rank_score_;  // the normal score of every whole rank
    // The autocovariances of every lag by a Fourier transform, for chains
    // whose monotone sequence runs long: obtained when first needed.
    std::int64_t transform_size_ = 0;  // a power of two >= 2 half_
    OwnedBlock<double> lag_sums_;      // split chain c's lag t at c half_ + t
    OwnedBlock<double> real_, imaginary_, cosine_, sine_;
};

}  // namespace pemrix

#endif
