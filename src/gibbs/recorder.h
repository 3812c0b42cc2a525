// recorder.h - what a chain keeps of its recorded sweeps: every draw of
// beta, sigma2, the covariances and the auxiliary variables (and, when
// asked, of the effects) in matrices the caller provides, and the running
// mean and covariance of each level's effects, updated by Welford's method
// (each draw moves the mean by its difference over the count, and adds the
// product of its differences from the old and the new mean to the
// co-moments), which loses no digits when the effects' spread is small
// beside their mean.
//
// A symmetric q x q matrix is kept as its upper triangle, column by column:
// (1,1), (1,2), (2,2), (1,3), (2,3), (3,3), ...; entry (i, j), i <= j
// (0-based), is number j (j + 1) / 2 + i of q (q + 1) / 2.
#ifndef PEMRIX_GIBBS_RECORDER_H
#define PEMRIX_GIBBS_RECORDER_H

#include <cstddef>

#include "gibbs/sampler.h"
#include "gibbs/status.h"
#include "numeric/owned_block.h"

namespace pemrix {
namespace gibbs {

inline int triangle_size(int q) { return q * (q + 1) / 2; }
inline int triangle_index(int i, int j) { return j * (j + 1) / 2 + i; }

// Column-major matrices of `capacity` rows; the t-th recorded sweep goes to
// row t of each.
struct DrawSinks {
    std::size_t capacity = 0;
    double *beta = nullptr;              // capacity x p
    double *sigma2 = nullptr;            // capacity, or null without a residual variance
    double *sigma2_auxiliary = nullptr;  // capacity, or null without a half-t prior
    double *const *covariances = nullptr;  // K: capacity x q(q+1)/2
    double *const *auxiliary = nullptr;    // K: capacity x q, or null entries
    double *const *effects = nullptr;      // null, or K: capacity x m q (level after level)
};

class Recorder {
  public:
    // Obtains the moments' storage for the sampler's terms.
    Status obtain(const Sampler &sampler);
    // Records the sampler's state as the next recorded sweep (fewer than
    // capacity recorded so far), the levels' moments and draws range by
    // range on the team's threads (each level's own arithmetic).
    void record(const Sampler &sampler, const DrawSinks &sinks, host::Team &team);

    long long recorded() const { return recorded_; }
    // Level after level: the mean of level l's effects at l q, and the
    // sums of products of their deviations (the co-moments, divided by the
    // count less one for a covariance) at l q(q+1)/2 in triangle order.
    const double *means(int k) const { return moments_[static_cast<std::size_t>(k)].mean.get(); }
    const double *comoments(int k) const {
        return moments_[static_cast<std::size_t>(k)].comoment.get();
    }

  private:
    struct Moments {
        OwnedBlock<double> mean, comoment;
    };
    OwnedArray<Moments> moments_;
    OwnedBlock<double> delta_;  // a thread's deviations from the means, per slot
    std::size_t delta_stride_ = 0;
    long long recorded_ = 0;
};

}  // namespace gibbs
}  // namespace pemrix

#endif
