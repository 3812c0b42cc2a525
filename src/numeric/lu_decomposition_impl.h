// lu_decomposition_impl.h - matrix inversion on working storage obtained in
// advance, for routines that must hold all their storage before they draw a
// random number or write an output, and the kernels of the factorisation and
// of the inverse's columns, which a caller with many inversions of one small
// order compiles for that order.
#ifndef PEMRIX_LU_DECOMPOSITION_IMPL_H
#define PEMRIX_LU_DECOMPOSITION_IMPL_H

#include <cmath>
#include <optional>
#include <type_traits>

#include "arrays_impl.h"
#include "console.h"

namespace pemrix {

namespace lu_kernel {

const double kTinyPivot = 1e-20;

// Factorises a in place, with the row scales kept in scale (1..n). Order is
// int, or a compile-time order (std::integral_constant) for which the
// compiler unrolls the same operations.
template <typename Order>
void decompose(double **a, Order n, int *permutation, double *parity, double *scale) {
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

// Orders up to which the columns of an inverse are solved side by side.
constexpr int kSideBySideOrder = 8;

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

}  // namespace lu_kernel

// The working storage of one matrix_inverse of order n, obtained as
// matrix_inverse obtains it: the column vector, the permutation and the scale
// vector of the factorisation, in this order, stopping at the first that
// cannot be had (its allocation message printed). Reusable for any number of
// inversions of order n or less.
class InverseStorage {
  public:
    explicit InverseStorage(int n);
    InverseStorage(const InverseStorage &) = delete;
    InverseStorage &operator=(const InverseStorage &) = delete;

    bool ok() const { return scale_ && scale_->ok(); }
    double *column() const { return column_->get(); }
    int *permutation() const { return permutation_->get(); }
    double *scale() const { return scale_->get(); }

  private:
    std::optional<DoubleVector> column_;
    std::optional<IntVector> permutation_;
    std::optional<DoubleVector> scale_;
};

// matrix_inverse(a, y, n) on storage obtained for order n: y = a^-1, a left
// holding its LU factors; returns ln |det a| (0 for n <= 0). Bit for bit the
// same as matrix_inverse.
double invert_with(const InverseStorage &storage, double **a, double **y, int n);

// The same inverse, the same bits, for callers that do not use the
// log-determinant: the n logarithms of the pivots are not taken.
void inverse_with(const InverseStorage &storage, double **a, double **y, int n);

// inverse_with for the order N (1 <= N <= 8, the storage's order at least),
// compiled for that order: the same operations in the same order, unrolled,
// so the same bits.
template <int N>
void inverse_with_order(const InverseStorage &storage, double **a, double **y) {
    static_assert(N >= 1 && N <= lu_kernel::kSideBySideOrder, "an order solved side by side");
    const std::integral_constant<int, N> order;
    double parity;
    lu_kernel::decompose(a, order, storage.permutation(), &parity, storage.scale());
    lu_kernel::solve_unit_columns(a, order, storage.permutation(), y);
}

}  // namespace pemrix

#endif
