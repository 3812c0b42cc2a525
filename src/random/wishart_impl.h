// wishart_impl.h - Wishart and inverse-Wishart draws on working storage
// obtained in advance, for routines that make many draws and must hold all
// their storage before the first one.
#ifndef PEMRIX_WISHART_IMPL_H
#define PEMRIX_WISHART_IMPL_H

#include <optional>

#include "arrays_impl.h"
#include "lu_decomposition_impl.h"

namespace pemrix {

// The working storage of one Rwishart of order n, obtained as Rwishart
// obtains it: the normal matrix, the factor, the chi-square vector and the
// factor's diagonal, in this order, stopping at the first that cannot be had
// (its allocation message printed). Reusable for any number of draws of
// order n or less.
class WishartStorage {
  public:
    explicit WishartStorage(int n);
    WishartStorage(const WishartStorage &) = delete;
    WishartStorage &operator=(const WishartStorage &) = delete;

    bool ok() const { return factor_diagonal_.has_value() && factor_diagonal_->ok(); }
    double **normals() const { return normals_->get(); }
    double **factor() const { return factor_->get(); }
    double *chi_square() const { return chi_square_->get(); }
    double *factor_diagonal() const { return factor_diagonal_->get(); }

  private:
    std::optional<DoubleMatrix> normals_;
    std::optional<DoubleMatrix> factor_;
    std::optional<DoubleVector> chi_square_;
    std::optional<DoubleVector> factor_diagonal_;
};

// The working storage of one R_inverse_wishart of order n, in the order
// R_inverse_wishart obtains it: the inverted scale, the intermediate draw,
// the inversion's storage, the Wishart draw's storage.
class InverseWishartStorage {
  public:
    explicit InverseWishartStorage(int n);
    InverseWishartStorage(const InverseWishartStorage &) = delete;
    InverseWishartStorage &operator=(const InverseWishartStorage &) = delete;

    bool ok() const { return wishart_.has_value() && wishart_->ok(); }

  private:
    friend void inverse_wishart_with(const InverseWishartStorage &, double **, double, double **,
                                     int);
    std::optional<DoubleMatrix> inverse_scale_;
    std::optional<DoubleMatrix> draw_;
    std::optional<InverseStorage> inversion_;
    std::optional<WishartStorage> wishart_;
};

// Rwishart(W, nu, S, n) for 1 <= n <= the storage's order, inside the
// caller's call of the library: the same draws, the same writes, the same
// bits.
void wishart_with(const WishartStorage &storage, double **W, double nu, double **S, int n);

// R_inverse_wishart(W, nu, S, n) for 1 <= n <= the storage's order, inside
// the caller's call of the library: the same draws, the same writes to W and
// S, the same bits.
void inverse_wishart_with(const InverseWishartStorage &storage, double **W, double nu, double **S,
                          int n);

}  // namespace pemrix

#endif
