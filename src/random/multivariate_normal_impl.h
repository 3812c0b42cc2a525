// multivariate_normal_impl.h - multivariate normal draws on working storage
// obtained in advance, for routines that make many draws of one order; a
// caller with many draws of one small order compiles them for that order.
#ifndef PEMRIX_MULTIVARIATE_NORMAL_IMPL_H
#define PEMRIX_MULTIVARIATE_NORMAL_IMPL_H

#include <optional>

#include "arrays_impl.h"
#include "cholesky_impl.h"
#include "host_random.h"

namespace pemrix {

// The working storage of RMultiNorm of order n, obtained as RMultiNorm
// obtains it: the factor matrix, the deviate vector and the factor's
// diagonal, in this order, stopping at the first that cannot be had (its
// allocation message printed). Reusable for any number of draws of order n
// or less.
class MultiNormalStorage {
  public:
    explicit MultiNormalStorage(int n);
    MultiNormalStorage(const MultiNormalStorage &) = delete;
    MultiNormalStorage &operator=(const MultiNormalStorage &) = delete;

    bool ok() const { return diagonal_ && diagonal_->ok(); }
    double **factor() const { return factor_->get(); }
    double *deviates() const { return deviates_->get(); }
    double *diagonal() const { return diagonal_->get(); }

  private:
    std::optional<DoubleMatrix> factor_;
    std::optional<DoubleVector> deviates_;
    std::optional<DoubleVector> diagonal_;
};

// RMultiNorm(x, mean, cov, n) for 1 <= n <= the storage's order, inside the
// caller's call of the library: the same deviates, the same writes to x and
// cov, the same bits. Order is int, or a compile-time order
// (std::integral_constant) for which the compiler unrolls the same
// operations.
template <typename Order>
void multinormal_with(const MultiNormalStorage &storage, double *x, const double *mean,
                      double **cov, Order n) {
    double **factor = storage.factor();
    double *deviates = storage.deviates();
    // A successful factorisation writes the whole n x n factor; a failed one
    // writes none of it, and the factor is zero.
    if (cholesky_factor_order(cov, n, factor, storage.diagonal()) != 0) {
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

#endif
