// multivariate_normal.cpp - one draw from N_n(mean, cov).
//
// x = mean + L z with cov = L L^T (Cholesky, only the diagonal and upper
// triangle of cov read, its strict lower triangle overwritten by the factor)
// and z n standard normal deviates from the shared deviate cache, each
// uniform in its own bracket. x and mean may be the same vector.
#include "boundary.h"
#include "multivariate_normal_impl.h"

#include "arrays_impl.h"
#include "cholesky_impl.h"
#include "host_random.h"
#include "pemrix.h"

namespace pemrix {

MultiNormalStorage::MultiNormalStorage(int n) {
    factor_.emplace(1, n, 1, n);
    if (!factor_->ok()) return;
    deviates_.emplace(1, n);
    if (!deviates_->ok()) return;
    diagonal_.emplace(1, n);
}

}  // namespace pemrix

// Always returns 0. When cov is not positive definite the factor stays zero,
// so x = mean, and the n deviates are still drawn. All working storage,
// that of the factorisation included, is obtained first: when any of it
// cannot be had nothing is drawn or written. n <= 0 draws and writes nothing.
extern "C" int RMultiNorm(double *x, const double *mean, double **cov, int n) {
    return pemrix::host::guarded([&]() -> int {
        if (n <= 0) return 0;
        const pemrix::MultiNormalStorage storage(n);
        if (!storage.ok()) return 0;
        pemrix::multinormal_with(storage, x, mean, cov, n);
        return 0;
    });
}
