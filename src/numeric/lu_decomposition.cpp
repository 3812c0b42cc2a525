// lu_decomposition.cpp - LU decomposition with implicit partial pivoting,
// back-substitution, inverse and log-determinant of dense double matrices.
//
// Crout's method on the row-permuted matrix: U on and above the diagonal, the
// multipliers of L (unit diagonal not stored) below it. The pivot of column j
// is the row of largest scaled candidate |sum| / (largest |entry| of the
// row), the later row on ties. An all-zero row is reported as singular; its
// scale is +inf, so its candidates are 0 * inf = NaN and never win. A zero
// pivot becomes 1e-20, which keeps the factors finite.
#include <cmath>
#include <type_traits>

#include "arrays_impl.h"
#include "boundary.h"
#include "console.h"
#include "lu_decomposition_impl.h"
#include "pemrix.h"

namespace pemrix {

namespace {

const double kTinyPivot = 1e-20;

// Factorises a in place, with the row scales kept in scale (1..n). Order is
// int, or a compile-time order (std::integral_constant) for which the
// compiler unrolls the same operations.
template <typename Order>
void lu_decompose_order(double **a, Order n, int *permutation, double *parity, double *scale) {
    *parity = 1.0;
    for (int i = 1; i <= n; ++i) {
        double big = 0.0;
        for (int j = 1; j <= n; ++j) {
            const double magnitude = std::fabs(a[i][j]);
            if (magnitude > big) big = magnitude;
        }
        if (big == 0.0) error_report("Singular matrix in routine LUDCMP");
        scale[i] = 1.0 / big;
    }
    for (int j = 1; j <= n; ++j) {
        for (int i = 1; i < j; ++i) {
            double sum = a[i][j];
            for (int k = 1; k < i; ++k) sum -= a[i][k] * a[k][j];
            a[i][j] = sum;
        }
        // When every candidate is NaN (rows j..n all zero), row j itself
        // serves as the pivot.
        double big = 0.0;
        int pivot = j;
        for (int i = j; i <= n; ++i) {
            double sum = a[i][j];
            for (int k = 1; k < j; ++k) sum -= a[i][k] * a[k][j];
            a[i][j] = sum;
            const double candidate = scale[i] * std::fabs(sum);
            if (candidate >= big) {
                big = candidate;
                pivot = i;
            }
        }
        if (pivot != j) {
            for (int k = 1; k <= n; ++k) {
                const double held = a[pivot][k];
                a[pivot][k] = a[j][k];
                a[j][k] = held;
            }
            *parity = -*parity;
            scale[pivot] = scale[j];
        }
        permutation[j] = pivot;
        if (a[j][j] == 0.0) a[j][j] = kTinyPivot;
        if (j < n) {
            const double reciprocal = 1.0 / a[j][j];
            for (int i = j + 1; i <= n; ++i) a[i][j] *= reciprocal;
        }
    }
}

template <int N>
using Fixed = std::integral_constant<int, N>;

// The orders of the fit's inversions get code of their own.
void lu_decompose_with(double **a, int n, int *permutation, double *parity, double *scale) {
    switch (n) {
        case 4: lu_decompose_order(a, Fixed<4>(), permutation, parity, scale); break;
        case 5: lu_decompose_order(a, Fixed<5>(), permutation, parity, scale); break;
        case 7: lu_decompose_order(a, Fixed<7>(), permutation, parity, scale); break;
        default: lu_decompose_order(a, n, permutation, parity, scale); break;
    }
}

// Factorises a in place; false when the scale vector cannot be obtained, in
// which case nothing has been written.
bool lu_decompose(double **a, int n, int *permutation, double *parity) {
    DoubleVector scale(1, n);
    if (!scale.ok()) return false;
    lu_decompose_with(a, n, permutation, parity, scale.get());
    return true;
}

// Solves LU x = b in place, applying the permutation during the forward
// pass; leading zeros of the permuted right-hand side cost nothing.
void lu_solve(double **lu, int n, const int *permutation, double *b) {
    int first = 0;
    for (int i = 1; i <= n; ++i) {
        const int p = permutation[i];
        double sum = b[p];
        b[p] = b[i];
        if (first != 0) {
            for (int k = first; k < i; ++k) sum -= lu[i][k] * b[k];
        } else if (sum != 0.0) {  // NaN counts as not 0
            first = i;
        }
        b[i] = sum;
    }
    for (int i = n; i >= 1; --i) {
        double sum = b[i];
        for (int k = i + 1; k <= n; ++k) sum -= lu[i][k] * b[k];
        b[i] = sum / lu[i][i];
    }
}

// Orders up to which the columns of an inverse are solved side by side.
const int kSideBySideOrder = 8;

// y = the solutions of LU x = e_j for j = 1..n, written straight into the
// columns of y (n <= kSideBySideOrder). Each column undergoes exactly the
// operations of lu_solve on e_j, in the same order, so its bits are those of
// n separate solves; solving them side by side only lets the n independent
// chains of subtractions and divisions overlap.
template <typename Order>
void solve_unit_columns(double **lu, Order n, const int *permutation, double **y) {
    int first[kSideBySideOrder + 1];
    for (int i = 1; i <= n; ++i)
        for (int j = 1; j <= n; ++j) y[i][j] = i == j ? 1.0 : 0.0;
    for (int j = 1; j <= n; ++j) first[j] = 0;
    for (int i = 1; i <= n; ++i) {
        double *yi = y[i];
        double *yp = y[permutation[i]];
        const double *lui = lu[i];
        for (int j = 1; j <= n; ++j) {
            double sum = yp[j];
            yp[j] = yi[j];
            if (first[j] != 0) {
                for (int k = first[j]; k < i; ++k) sum -= lui[k] * y[k][j];
            } else if (sum != 0.0) {  // NaN counts as not 0
                first[j] = i;
            }
            yi[j] = sum;
        }
    }
    for (int i = n; i >= 1; --i) {
        double *yi = y[i];
        const double *lui = lu[i];
        for (int k = i + 1; k <= n; ++k) {
            const double *yk = y[k];
            const double factor = lui[k];
            for (int j = 1; j <= n; ++j) yi[j] -= factor * yk[j];
        }
        const double pivot = lui[i];
        for (int j = 1; j <= n; ++j) yi[j] = yi[j] / pivot;
    }
}

// ln |det| from the pivots of a factorised matrix, summed in increasing i.
double log_abs_determinant(double **lu, int n) {
    double sum = 0.0;
    for (int i = 1; i <= n; ++i) sum += std::log(std::fabs(lu[i][i]));
    return sum;
}

// Factorises a and writes its inverse into y column by column; returns the
// log-determinant (0 for n <= 0). The pivots go to diag when it is given.
double invert_into(const InverseStorage &storage, double **a, double **y, double *diag, int n,
                   bool log_det_wanted = true) {
    double *column = storage.column();
    int *permutation = storage.permutation();
    double parity;
    lu_decompose_with(a, n, permutation, &parity, storage.scale());
    if (n <= 0) return 0.0;
    const double log_det = log_det_wanted ? log_abs_determinant(a, n) : 0.0;
    if (diag != nullptr) {
        for (int i = 1; i <= n; ++i) diag[i] = a[i][i];
    }
    switch (n) {
        case 4: solve_unit_columns(a, Fixed<4>(), permutation, y); return log_det;
        case 5: solve_unit_columns(a, Fixed<5>(), permutation, y); return log_det;
        case 7: solve_unit_columns(a, Fixed<7>(), permutation, y); return log_det;
        default: break;
    }
    if (n <= kSideBySideOrder) {
        solve_unit_columns(a, n, permutation, y);
        return log_det;
    }
    for (int j = 1; j <= n; ++j) {
        for (int i = 1; i <= n; ++i) column[i] = 0.0;
        column[j] = 1.0;
        lu_solve(a, n, permutation, column);
        for (int i = 1; i <= n; ++i) y[i][j] = column[i];
    }
    return log_det;
}

// As invert_into on storage of its own. False when that storage cannot be
// obtained: then neither a, y, diag nor *log_det has been touched.
bool invert(double **a, double **y, double *diag, int n, double *log_det) {
    const InverseStorage storage(n);
    if (!storage.ok()) return false;
    *log_det = invert_into(storage, a, y, diag, n);
    return true;
}

}  // namespace

InverseStorage::InverseStorage(int n) {
    column_ = dvector(1, n);
    if (column_ == nullptr) return;
    permutation_ = ivector(1, n);
    if (permutation_ == nullptr) return;
    scale_ = dvector(1, n);
}

InverseStorage::~InverseStorage() {
    free_dvector(scale_, 1);
    free_ivector(permutation_, 1);
    free_dvector(column_, 1);
}

double invert_with(const InverseStorage &storage, double **a, double **y, int n) {
    return invert_into(storage, a, y, nullptr, n);
}

void inverse_with(const InverseStorage &storage, double **a, double **y, int n) {
    invert_into(storage, a, y, nullptr, n, false);
}

}  // namespace pemrix

// Replaces a by its LU factors; writes the row interchanges and their parity.
extern "C" void ludcmp(double **a, int n, int *permutation, double *parity) {
    return pemrix::host::guarded([&] {
        pemrix::lu_decompose(a, n, permutation, parity);
    });
}

// Replaces b by the solution of A x = b, A given by its factors.
extern "C" void lubksb(double **lu, int n, const int *permutation, double *b) {
    return pemrix::host::guarded([&] {
        pemrix::lu_solve(lu, n, permutation, b);
    });
}

// ln |det A|; a is left holding its LU factors. NaN when working storage
// cannot be obtained.
extern "C" double matrix_logdet(double **a, int n) {
    return pemrix::host::guarded([&]() -> double {
        pemrix::IntVector permutation(1, n);
        if (!permutation.ok()) return NAN;
        double parity;
        if (!pemrix::lu_decompose(a, n, permutation.get(), &parity)) return NAN;
        return pemrix::log_abs_determinant(a, n);
    });
}

// y = A^-1 and the result ln |det A|; a is left holding its LU factors.
extern "C" double matrix_inverse(double **a, double **y, int n) {
    return pemrix::host::guarded([&]() -> double {
        double log_det = NAN;
        pemrix::invert(a, y, nullptr, n, &log_det);
        return log_det;
    });
}

// y = A^-1 made exactly symmetric (each off-diagonal pair replaced by its
// mean), diag = the pivots of U; a is left holding its LU factors.
extern "C" int matrix_inverse_diag(double **a, double **y, double *diag, int n) {
    return pemrix::host::guarded([&]() -> int {
        double log_det;
        if (!pemrix::invert(a, y, diag, n, &log_det) || n <= 0) return 0;
        for (int i = 1; i <= n; ++i) {
            for (int k = 1; k <= n; ++k) {
                const double mean = (y[i][k] + y[k][i]) * 0.5;
                y[i][k] = mean;
                y[k][i] = mean;
            }
        }
        return 0;
    });
}
