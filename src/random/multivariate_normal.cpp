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

MultiNormalStorage::MultiNormalStorage(int n) : order_(n) {
    factor_ = dmatrix(1, n, 1, n);
    if (factor_ == nullptr) return;
    deviates_ = dvector(1, n);
    if (deviates_ == nullptr) return;
    diagonal_ = dvector(1, n);
}

MultiNormalStorage::~MultiNormalStorage() {
    free_dvector(diagonal_, 1);
    free_dvector(deviates_, 1);
    free_dmatrix(factor_, 1, order_, 1);
}

void multinormal_with(const MultiNormalStorage &storage, double *x, const double *mean,
                      double **cov, int n) {
    double **factor = storage.factor_;
    double *deviates = storage.deviates_;
    // A successful factorisation writes the whole n x n factor; a failed one
    // writes none of it, and the factor is zero.
    if (cholesky_factor(cov, n, factor, storage.diagonal_) != 0) {
        for (int i = 1; i <= n; ++i)
            for (int j = 1; j <= n; ++j) factor[i][j] = 0.0;
    }
    for (int i = 1; i <= n; ++i) deviates[i] = host_random::standard_normal();
    for (int i = 1; i <= n; ++i) {
        double sum = mean[i];
        for (int j = 1; j <= i; ++j) sum += factor[i][j] * deviates[j];
        x[i] = sum;
    }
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
