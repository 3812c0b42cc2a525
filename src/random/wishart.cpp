// wishart.cpp - Wishart and inverse-Wishart variates by the Bartlett
// construction: W = L T^T T L^T with S = L L^T (Cholesky) and T upper
// triangular, T[i][i] = sqrt(c[i]) with c[i] chi-square on nu - i + 1 degrees
// of freedom, standard normals above the diagonal. The inverse-Wishart
// variate inverts a Wishart variate drawn with the inverted scale.
#include <cmath>

#include "arrays_impl.h"
#include "boundary.h"
#include "cholesky_impl.h"
#include "host_random.h"
#include "lu_decomposition_impl.h"
#include "pemrix.h"

namespace pemrix {

namespace {

// The working storage of one Wishart draw of order n, obtained in the order
// normal matrix, factor, chi-square vector, factor diagonal, stopping at the
// first that cannot be had.
class WishartStorage {
  public:
    explicit WishartStorage(int n) : n_(n) {
        normals_ = dmatrix(1, n, 1, n);
        if (normals_ == nullptr) return;
        factor_ = dmatrix(1, n, 1, n);
        if (factor_ == nullptr) return;
        chi_square_ = dvector(1, n);
        if (chi_square_ == nullptr) return;
        factor_diagonal_ = dvector(1, n);
    }
    ~WishartStorage() {
        free_dvector(factor_diagonal_, 1);
        free_dvector(chi_square_, 1);
        free_dmatrix(factor_, 1, n_, 1);
        free_dmatrix(normals_, 1, n_, 1);
    }
    WishartStorage(const WishartStorage &) = delete;
    WishartStorage &operator=(const WishartStorage &) = delete;

    bool ok() const { return factor_diagonal_ != nullptr; }
    double **normals() const { return normals_; }
    double **factor() const { return factor_; }
    double *chi_square() const { return chi_square_; }
    double *factor_diagonal() const { return factor_diagonal_; }

  private:
    int n_;
    double **normals_ = nullptr;
    double **factor_ = nullptr;
    double *chi_square_ = nullptr;
    double *factor_diagonal_ = nullptr;
};

// One Wishart(nu, S) draw into W (n >= 1). Draws n^2 standard normals column
// by column, then c[i] = Rgamma((nu - (i - 1)) / 2, 1/2) for i = 1..n; a row
// with nu - (i - 1) <= 0 gets the parameter message and c[i] = 0. When S is
// not positive definite the factor stays zero and so does W.
void draw_wishart(const WishartStorage &storage, double **W, double nu, double **S, int n) {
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

}  // namespace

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
        pemrix::draw_wishart(storage, W, nu, S, n);
        return 0;
    });
}

// An inverse-Wishart variate in W: the inverse of a Wishart(nu, S^-1) draw.
// S is left holding its LU factors. Returns 0; n <= 0, or working storage
// that cannot be obtained, draws and writes nothing (S included).
extern "C" int R_inverse_wishart(double **W, double nu, double **S, int n) {
    return pemrix::host::guarded([&]() -> int {
        if (n <= 0) return 0;
        pemrix::DoubleMatrix inverse_scale(1, n, 1, n);
        if (!inverse_scale.ok()) return 0;
        pemrix::DoubleMatrix draw(1, n, 1, n);
        if (!draw.ok()) return 0;
        const pemrix::InverseStorage inversion(n);
        if (!inversion.ok()) return 0;
        const pemrix::WishartStorage storage(n);
        if (!storage.ok()) return 0;
        pemrix::invert_with(inversion, S, inverse_scale.get(), n);
        pemrix::draw_wishart(storage, draw.get(), nu, inverse_scale.get(), n);
        pemrix::invert_with(inversion, draw.get(), W, n);
        return 0;
    });
}
