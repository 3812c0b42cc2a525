// multivariate_normal_impl.h - the multivariate normal draw on working
// storage obtained in advance, for routines that must hold all their storage
// before they draw a random number or write an output.
#ifndef PEMRIX_MULTIVARIATE_NORMAL_IMPL_H
#define PEMRIX_MULTIVARIATE_NORMAL_IMPL_H

namespace pemrix {

// The working storage of one RMultiNorm of order up to n, obtained as
// RMultiNorm obtains it: the factor matrix, the deviates and the factor's
// diagonal, in this order, stopping at the first that cannot be had (its
// allocation message printed). Reusable for any number of draws.
class MultiNormalStorage {
  public:
    explicit MultiNormalStorage(int n);
    ~MultiNormalStorage();
    MultiNormalStorage(const MultiNormalStorage &) = delete;
    MultiNormalStorage &operator=(const MultiNormalStorage &) = delete;

    bool ok() const { return factor_diagonal_ != nullptr; }

  private:
    friend void draw_multi_normal(const MultiNormalStorage &, double *, const double *, double **,
                                  int);
    int n_;
    double **factor_ = nullptr;
    double *deviates_ = nullptr;
    double *factor_diagonal_ = nullptr;
};

// RMultiNorm(x, mean, cov, n) for 1 <= n <= the storage's order, inside the
// caller's random-source scope: the same draws, writes and bits.
void draw_multi_normal(const MultiNormalStorage &storage, double *x, const double *mean,
                       double **cov, int n);

}  // namespace pemrix

#endif
