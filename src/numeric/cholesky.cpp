// cholesky.cpp - Cholesky factorisation A = L L^T of a symmetric
// positive-definite double matrix.
//
// Only the diagonal and upper triangle of A are read. The factor's entries
// below the diagonal are built in the strict lower triangle of A, its
// diagonal in working storage, and L is written in full (zeros above the
// diagonal) only on success. A diagonal sum <= 0 fails; a NaN sum does not
// fail the test and propagates into the factor.
#include "arrays_impl.h"
#include "boundary.h"
#include "cholesky_impl.h"
#include "pemrix.h"

namespace pemrix {

int cholesky_factor(double **a, int n, double **L, double *diagonal) {
    return cholesky_factor_order(a, n, L, diagonal);
}

}  // namespace pemrix

// Returns 0 on success (also for n <= 0, writing nothing) and 1 when A is not
// positive definite to working precision ("choldc failed" is printed, L is
// untouched) or when working storage cannot be obtained.
extern "C" int choldc(double **a, int n, double **L) {
    return pemrix::host::guarded([&]() -> int {
        pemrix::DoubleVector diagonal(1, n);
        if (!diagonal.ok()) return 1;
        return pemrix::cholesky_factor(a, n, L, diagonal.get());
    });
}
