// cholesky.cpp - Cholesky factorisation A = L L^T of a symmetric
// positive-definite double matrix.
//
// Only the diagonal and upper triangle of A are read. The factor's entries
// below the diagonal are built in the strict lower triangle of A, its
// diagonal in working storage, and L is written in full (zeros above the
// diagonal) only on success. A diagonal sum <= 0 fails; a NaN sum does not
// fail the test and propagates into the factor.
#include <cmath>
#include <type_traits>

#include "arrays_impl.h"
#include "boundary.h"
#include "cholesky_impl.h"
#include "console.h"
#include "pemrix.h"

namespace pemrix {

namespace {

// Order is int, or a compile-time order (std::integral_constant) for which
// the compiler unrolls the same operations.
template <typename Order>
int factor_order(double **a, Order n, double **L, double *diagonal) {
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

template <int N>
using Fixed = std::integral_constant<int, N>;

}  // namespace

// The orders of the fit's draws get code of their own.
int cholesky_factor(double **a, int n, double **L, double *diagonal) {
    switch (n) {
        case 5: return factor_order(a, Fixed<5>(), L, diagonal);
        case 7: return factor_order(a, Fixed<7>(), L, diagonal);
        default: return factor_order(a, n, L, diagonal);
    }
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
