// matrix_arithmetic.cpp - trace, element-wise sum, products, the bilinear
// form x^T A y and copies of dense double matrices and vectors.
//
// Every sum starts at 0 and adds its terms in increasing index order, so the
// results are the same bits on every build. A dimension <= 0 makes its loop
// empty; an output of a product is cleared before it is accumulated into, so
// it must not share storage with an input.
#include "boundary.h"
#include "pemrix.h"

namespace pemrix {

namespace {

double trace(double **a, int n) {
    double sum = 0.0;
    for (int i = 1; i <= n; ++i) sum += a[i][i];
    return sum;
}

void add(double **a, double **b, double **c, int rows, int cols) {
    for (int i = 1; i <= rows; ++i)
        for (int j = 1; j <= cols; ++j) c[i][j] = a[i][j] + b[i][j];
}

void multiply(double **a, double **b, double **c, int rows, int inner, int cols) {
    for (int i = 1; i <= rows; ++i) {
        for (int j = 1; j <= cols; ++j) {
            c[i][j] = 0.0;
            for (int k = 1; k <= inner; ++k) c[i][j] += a[i][k] * b[k][j];
        }
    }
}

void multiply_vector(double **a, const double *x, double *y, int rows, int cols) {
    for (int i = 1; i <= rows; ++i) {
        y[i] = 0.0;
        for (int j = 1; j <= cols; ++j) y[i] += a[i][j] * x[j];
    }
}

// One running sum over i (outer) and j (inner) of (A[i][j] x[i]) y[j].
double bilinear_form(const double *x, double **a, const double *y, int rows, int cols) {
    double sum = 0.0;
    for (int i = 1; i <= rows; ++i)
        for (int j = 1; j <= cols; ++j) sum += (a[i][j] * x[i]) * y[j];
    return sum;
}

}  // namespace

}  // namespace pemrix

// The sum of the diagonal A[1][1] + ... + A[n][n]; 0 for n <= 0.
extern "C" double matrix_trace(double **A, int n) {
    return pemrix::host::guarded([&]() -> double {
        return pemrix::trace(A, n);
    });
}

// C = A + B element by element over rows x cols; C may be A or B. Returns 0.
extern "C" int matrix_sum(double **A, double **B, double **C, int rows, int cols) {
    return pemrix::host::guarded([&]() -> int {
        pemrix::add(A, B, C, rows, cols);
        return 0;
    });
}

// C = A B for A rows x inner and B inner x cols; C[i][j] = 0 when inner <= 0.
// C must not share storage with A or B. Returns 0.
extern "C" int matrix_multiply(double **A, double **B, double **C, int rows, int inner, int cols) {
    return pemrix::host::guarded([&]() -> int {
        pemrix::multiply(A, B, C, rows, inner, cols);
        return 0;
    });
}

// y = A x for A rows x cols; y[i] = 0 when cols <= 0. y must not share
// storage with x. Returns 0.
extern "C" int matrix_vector_prod(double **A, const double *x, double *y, int rows, int cols) {
    return pemrix::host::guarded([&]() -> int {
        pemrix::multiply_vector(A, x, y, rows, cols);
        return 0;
    });
}

// x^T A y for A rows x cols, summed row by row into one running sum; 0 when
// either dimension is <= 0.
extern "C" double vector_matrix_vector(const double *x, double **A, const double *y, int rows,
                                       int cols) {
    return pemrix::host::guarded([&]() -> double {
        return pemrix::bilinear_form(x, A, y, rows, cols);
    });
}

// destination[i] = source[i] for i = 1..n.
extern "C" void copy_vector(const double *source, double *destination, int n) {
    return pemrix::host::guarded([&] {
        for (int i = 1; i <= n; ++i) destination[i] = source[i];
    });
}

// destination[i][j] = source[i][j] over rows x cols.
extern "C" void copy_matrix(double **source, double **destination, int rows, int cols) {
    return pemrix::host::guarded([&] {
        for (int i = 1; i <= rows; ++i)
            for (int j = 1; j <= cols; ++j) destination[i][j] = source[i][j];
    });
}
