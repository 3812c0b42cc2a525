// wishart.cpp - Wishart and inverse-Wishart variates by the Bartlett
// construction: W = L T^T T L^T with S = L L^T (Cholesky) and T upper
// triangular, T[i][i] = sqrt(c[i]) with c[i] chi-square on nu - i + 1 degrees
// of freedom, standard normals above the diagonal. The inverse-Wishart
// variate inverts a Wishart variate drawn with the inverted scale.
#include <cmath>
#include <optional>

#include "arrays_impl.h"
#include "boundary.h"
#include "cholesky_impl.h"
#include "host_random.h"
#include "lu_decomposition_impl.h"
#include "pemrix.h"
#include "wishart_impl.h"

namespace pemrix {

namespace {

template <typename Owner, typename... Extents>
bool obtain(std::optional<Owner> &slot, Extents... extents) {
    slot.emplace(extents...);
    return slot->ok();
}

}  // namespace

WishartStorage::WishartStorage(int n) {
    if (!obtain(normals_, 1, n, 1, n)) return;
    if (!obtain(factor_, 1, n, 1, n)) return;
    if (!obtain(chi_square_, 1, n)) return;
    obtain(factor_diagonal_, 1, n);
}

InverseWishartStorage::InverseWishartStorage(int n) {
    if (!obtain(inverse_scale_, 1, n, 1, n)) return;
    if (!obtain(draw_, 1, n, 1, n)) return;
    if (!obtain(inversion_, n)) return;
    obtain(wishart_, n);
}

// One Wishart(nu, S) draw into W (n >= 1). Draws n^2 standard normals column
// by column, then c[i] = Rgamma((nu - (i - 1)) / 2, 1/2) for i = 1..n; a row
// with nu - (i - 1) <= 0 gets the parameter message and c[i] = 0. When S is
// not positive definite the factor stays zero and so does W.
void wishart_with(const WishartStorage &storage, double **W, double nu, double **S, int n) {
    double **A = storage.normals();
    double **L = storage.factor();
    double *c = storage.chi_square();
    for (int i = 1; i <= n; ++i) {
        for (int j = 1; j <= n; ++j) {
            W[i][j] = 0.0;
            L[i][j] = 0.0;
            A[i][j] = 0.0;
        }
    }
    cholesky_factor(S, n, L, storage.factor_diagonal());
    for (int j = 1; j <= n; ++j)
        for (int i = 1; i <= n; ++i) A[i][j] = host_random::standard_normal();
    // Row i of T has nu - i + 1 degrees of freedom, formed as nu - (i - 1) so
    // that row 1 uses nu itself.
    for (int i = 1; i <= n; ++i) c[i] = Rgamma((nu - static_cast<double>(i - 1)) * 0.5, 0.5);

    // B = T^T T in W: the diagonal and upper triangle, then the mirror.
    W[1][1] = c[1];
    for (int k = 2; k <= n; ++k) {
        double squares = 0.0;
        for (int m = 1; m < k; ++m) squares += A[m][k] * A[m][k];
        W[k][k] = c[k] + squares;
        W[1][k] = std::sqrt(c[1]) * A[1][k];
    }
    for (int l = 3; l <= n; ++l) {
        for (int m = 2; m < l; ++m) {
            double products = 0.0;
            for (int r = 1; r < m; ++r) products += A[r][m] * A[r][l];
            W[m][l] = std::sqrt(c[m]) * A[m][l] + products;
        }
    }
    for (int i = 2; i <= n; ++i)
        for (int j = 1; j < i; ++j) W[i][j] = W[j][i];

    // A = L B, then W = A L^T with L transposed in place.
    for (int i = 1; i <= n; ++i) {
        for (int j = 1; j <= n; ++j) {
            double sum = 0.0;
            for (int k = 1; k <= n; ++k) sum += L[i][k] * W[k][j];
            A[i][j] = sum;
        }
    }
    for (int i = 2; i <= n; ++i) {
        for (int j = 1; j < i; ++j) {
            L[j][i] = L[i][j];
            L[i][j] = 0.0;
        }
    }
    for (int i = 1; i <= n; ++i) {
        for (int j = 1; j <= n; ++j) {
            double sum = 0.0;
            for (int k = 1; k <= n; ++k) sum += A[i][k] * L[k][j];
            W[i][j] = sum;
        }
    }
}

void inverse_wishart_with(const InverseWishartStorage &storage, double **W, double nu, double **S,
                          int n) {
    double **inverse_scale = storage.inverse_scale_->get();
    double **draw = storage.draw_->get();
    invert_with(*storage.inversion_, S, inverse_scale, n);
    wishart_with(*storage.wishart_, draw, nu, inverse_scale, n);
    invert_with(*storage.inversion_, draw, W, n);
}

}  // namespace pemrix

// A Wishart(nu, S) variate in W (n x n). Only the diagonal and upper triangle
// of S are read; its strict lower triangle receives the Cholesky factor. The
// two entries of an off-diagonal pair are computed separately and may differ
// by rounding. Returns 0; n <= 0, or working storage that cannot be obtained,
// draws and writes nothing.
extern "C" int Rwishart(double **W, double nu, double **S, int n) {
    return pemrix::host::guarded([&]() -> int {
        if (n <= 0) return 0;
        const pemrix::WishartStorage storage(n);
        if (!storage.ok()) return 0;
        pemrix::wishart_with(storage, W, nu, S, n);
        return 0;
    });
}

// An inverse-Wishart variate in W: the inverse of a Wishart(nu, S^-1) draw.
// S is left holding its LU factors. Returns 0; n <= 0, or working storage
// that cannot be obtained, draws and writes nothing (S included).
extern "C" int R_inverse_wishart(double **W, double nu, double **S, int n) {
    return pemrix::host::guarded([&]() -> int {
        if (n <= 0) return 0;
        const pemrix::InverseWishartStorage storage(n);
        if (!storage.ok()) return 0;
        pemrix::inverse_wishart_with(storage, W, nu, S, n);
        return 0;
    });
}
