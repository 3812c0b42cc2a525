// variates.h - the one place where the Gibbs engine draws gamma and
// inverse-Wishart variates, both at a cost that does not grow with the
// shape or the degrees of freedom (sigma2's shape grows with the rows, a
// covariance's degrees of freedom with the levels): inverse-gamma variates
// as scale / G with G ~ Gamma(shape, 1) by the library's sampler of any
// shape, and inverse-Wishart variates by its Bartlett draw of any degrees
// of freedom, on storage obtained in advance; their uniforms and normals are
// the chain's own (chain_draws.h).
#ifndef PEMRIX_GIBBS_VARIATES_H
#define PEMRIX_GIBBS_VARIATES_H

#include <optional>

#include "arrays_impl.h"
#include "gibbs/chain_draws.h"
#include "inverse_wishart_any_df_impl.h"

namespace pemrix {
namespace gibbs {

// An IG(shape, scale) variate, scale / G with G ~ Gamma(shape, 1); shape
// and scale positive and finite.
double inverse_gamma(double shape, double scale, ChainDraws &source);

// Inverse-Wishart draws of order up to n on storage obtained once. The
// scale goes into a 1-based matrix that the draw overwrites.
class InverseWishartDraws {
  public:
    // Obtains the storage of order n (its allocators print their report on
    // failure); ok() tells.
    explicit InverseWishartDraws(int n);
    InverseWishartDraws(const InverseWishartDraws &) = delete;
    InverseWishartDraws &operator=(const InverseWishartDraws &) = delete;

    bool ok() const { return ok_; }
    // scale()[1..q][1..q] is filled by the caller (its upper triangle is
    // read); draw() puts an IW(scale, df) variate into result()[1..q][1..q]
    // and says whether it could (df > q - 1 and a finite, positive definite
    // scale).
    double **scale() const { return scale_->get(); }
    double **result() const { return result_->get(); }
    bool draw(double df, int q, ChainDraws &source) const;

  private:
    std::optional<DoubleMatrix> scale_, result_;
    std::optional<InverseWishartAnyDfStorage> storage_;
    bool ok_ = false;
};

}  // namespace gibbs
}  // namespace pemrix

#endif
