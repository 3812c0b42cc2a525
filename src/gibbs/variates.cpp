// variates.cpp - the engine's gamma and inverse-Wishart draws (see
// variates.h).
#include "gibbs/variates.h"

#include "gamma_any_shape_impl.h"

namespace pemrix {
namespace gibbs {

double inverse_gamma(double shape, double scale, ChainDraws &source) {
    // With scale 6, a gamma draw of 3 gives 2.
    return scale / unit_gamma(shape, source);
}

// Each step runs only if the one before succeeded; otherwise ok_ stays false and storage_ empty.
// draw() dereferences it unchecked, so test ok() first.
InverseWishartDraws::InverseWishartDraws(int n) {
    scale_.emplace(1, n, 1, n);
    if (!scale_->ok()) return;
    result_.emplace(1, n, 1, n);
    if (!result_->ok()) return;
    storage_.emplace(n);
    ok_ = storage_->ok();
}

// Every status but drawn becomes false, so the caller cannot tell which requirement failed.
bool InverseWishartDraws::draw(double df, int q, ChainDraws &source) const {
    return inverse_wishart_any_df_with(*storage_, result_->get(), df, scale_->get(), q,
                                       source) == InverseWishartStatus::drawn;
}

}  // namespace gibbs
}  // namespace pemrix
