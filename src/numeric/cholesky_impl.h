// cholesky_impl.h - the Cholesky factorisation on working storage supplied by
// the caller, for routines that obtain all their storage before they draw a
// random number or write an output; a caller with many factorisations of one
// small order compiles it for that order.
#ifndef PEMRIX_CHOLESKY_IMPL_H
#define PEMRIX_CHOLESKY_IMPL_H

#include <cmath>

#include "console.h"

namespace pemrix {

// The computation of choldc with its diagonal vector (1..n) supplied: the
// same result, the same writes to a and L, the same "choldc failed". Order
// is int, or a compile-time order (std::integral_constant) for which the
// compiler unrolls the same operations.
template <typename Order>
int cholesky_factor_order(double **a, Order n, double **L, double *diagonal) {
    for (int i = 1; i <= n; ++i) {
        for (int j = i; j <= n; ++j) {
            double sum = a[i][j];
            for (int k = i - 1; k >= 1; --k) sum -= a[i][k] * a[j][k];
            if (j == i) {
                if (sum <= 0.0) {
                    console_print("choldc failed");
                    return 1;
                }
                diagonal[i] = std::sqrt(sum);
            } else {
                a[j][i] = sum / diagonal[i];
            }
        }
    }
    if (n >= 1) L[1][1] = diagonal[1];
    for (int i = 2; i <= n; ++i) {
        L[i][i] = diagonal[i];
        for (int k = 1; k < i; ++k) {
            L[i][k] = a[i][k];
            L[k][i] = 0.0;
        }
    }
    return 0;
}

int cholesky_factor(double **a, int n, double **L, double *diagonal);

}  // namespace pemrix

#endif
