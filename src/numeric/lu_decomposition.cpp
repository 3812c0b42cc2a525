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

#include "arrays_impl.h"
#include "boundary.h"
#include "lu_decomposition_impl.h"
#include "pemrix.h"

namespace pemrix {

namespace {

// The factorisation at any order.
void lu_decompose_with(double **a, int n, int *permutation, double *parity, double *scale) {
    lu_kernel::decompose(a, n, permutation, parity, scale);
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
    if (n <= lu_kernel::kSideBySideOrder) {
        lu_kernel::solve_unit_columns(a, n, permutation, y);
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
    column_.emplace(1, n);
    if (!column_->ok()) return;
    permutation_.emplace(1, n);
    if (!permutation_->ok()) return;
    scale_.emplace(1, n);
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
