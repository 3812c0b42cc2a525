// multivariate_normal_impl.h - multivariate normal draws on working storage
// obtained in advance, for routines that make many draws of one order.
#ifndef PEMRIX_MULTIVARIATE_NORMAL_IMPL_H
#define PEMRIX_MULTIVARIATE_NORMAL_IMPL_H

namespace pemrix {

// The working storage of RMultiNorm of order n, obtained as RMultiNorm
// obtains it: the factor matrix, the deviate vector and the factor's
// diagonal, in this order, stopping at the first that cannot be had (its
// allocation message printed). Reusable for any number of draws of order n
// or less.
class MultiNormalStorage {
  public:
    explicit MultiNormalStorage(int n);
    ~MultiNormalStorage();
    MultiNormalStorage(const MultiNormalStorage &) = delete;
    MultiNormalStorage &operator=(const MultiNormalStorage &) = delete;

    bool ok() const { return diagonal_ != nullptr; }

  private:
    friend void multinormal_with(const MultiNormalStorage &, double *, const double *, double **,
                                 int);
    int order_;
    double **factor_ = nullptr;
    double *deviates_ = nullptr;
    double *diagonal_ = nullptr;
};

// RMultiNorm(x, mean, cov, n) for 1 <= n <= the storage's order, inside the
// caller's call of the library: the same deviates, the same writes to x and
// cov, the same bits.
void multinormal_with(const MultiNormalStorage &storage, double *x, const double *mean,
                      double **cov, int n);

}  // namespace pemrix

#endif
