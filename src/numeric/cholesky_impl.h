// cholesky_impl.h - the Cholesky factorisation on working storage supplied by
// the caller, for routines that obtain all their storage before they draw a
// random number or write an output.
#ifndef PEMRIX_CHOLESKY_IMPL_H
#define PEMRIX_CHOLESKY_IMPL_H

namespace pemrix {

// The computation of choldc with its diagonal vector (1..n) supplied: the
// same result, the same writes to a and L, the same "choldc failed".
int cholesky_factor(double **a, int n, double **L, double *diagonal);

}  // namespace pemrix

#endif
