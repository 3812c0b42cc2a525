// checks.h - one check per property of the values a routine is handed:
// finite, symmetric (with the library's one tolerance), positive definite,
// and counts that fit an int or a size. Each says yes or no; the caller
// words the refusal with the names it knows.
#ifndef PEMRIX_NUMERIC_CHECKS_H
#define PEMRIX_NUMERIC_CHECKS_H

#include <cstddef>
#include <initializer_list>

namespace pemrix {
namespace checks {

// Entries (i, j) and (j, i) of a symmetric input may differ by this much
// relative to sqrt(|a_ii a_jj|), the geometric mean of their diagonal
// entries: a matrix written out in decimal and read back, or formed as
// B B' in another order, passes; a typing error does not.
constexpr double kSymmetryTolerance = 1e-10;

// Whether x[0..n-1] are all finite (no NaN, no infinity).
bool all_finite(const double *x, std::size_t n);

// Whether x[0..n-1] are all exactly 1 (a column of ones).
bool all_ones(const double *x, std::size_t n);

// Whether the n x n matrix a (either storage order) is symmetric within
// kSymmetryTolerance. A matrix with a non-finite entry is not.
bool symmetric(const double *a, int n);

// Whether the symmetric n x n matrix a (only its upper triangle in
// row-major order, i.e. i <= j of a[i n + j], is read) has a Cholesky
// factor: every pivot positive. work holds n x n doubles.
bool positive_definite(const double *a, int n, double *work);

// Whether the product of the non-negative factors is at most INT_MAX
// (checked factor by factor, so that nothing overflows).
bool fits_in_int(std::initializer_list<long long> factors);

// Whether the product of the non-negative factors, times the size of one
// element, is a number of bytes a block can have (at most PTRDIFF_MAX).
bool fits_in_bytes(std::initializer_list<long long> factors, std::size_t element);

}  // namespace checks
}  // namespace pemrix

#endif
