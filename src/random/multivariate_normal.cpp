// multivariate_normal.cpp - one draw from N_n(mean, cov).
//
// x = mean + L z with cov = L L^T (Cholesky, only the diagonal and upper
// triangle of cov read, its strict lower triangle overwritten by the factor)
// and z n standard normal deviates from the shared deviate cache, each
// uniform in its own bracket. x and mean may be the same vector.
#include "arrays_impl.h"
#include "cholesky_impl.h"
#include "host_random.h"
#include "pemrix.h"

// Always returns 0. When cov is not positive definite the factor stays zero,
// so x = mean, and the n deviates are still drawn. All working storage,
// that of the factorisation included, is obtained first: when any of it
// cannot be had nothing is drawn or written. n <= 0 draws and writes nothing.
extern "C" int RMultiNorm(double *x, const double *mean, double **cov, int n) {
    pemrix::host_random::Scope scope;
    if (n <= 0) return 0;
    pemrix::DoubleMatrix factor(1, n, 1, n);
    if (!factor.ok()) return 0;
    pemrix::DoubleVector deviates(1, n);
    if (!deviates.ok()) return 0;
    pemrix::DoubleVector factor_diagonal(1, n);
    if (!factor_diagonal.ok()) return 0;
    for (int i = 1; i <= n; ++i)
        for (int j = 1; j <= n; ++j) factor[i][j] = 0.0;
    pemrix::cholesky_factor(cov, n, factor.get(), factor_diagonal.get());
    for (int i = 1; i <= n; ++i) deviates[i] = pemrix::host_random::standard_normal();
    for (int i = 1; i <= n; ++i) {
        double sum = mean[i];
        for (int j = 1; j <= i; ++j) sum += factor[i][j] * deviates[j];
        x[i] = sum;
    }
    return 0;
}
