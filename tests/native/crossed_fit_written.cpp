// crossed_fit_written.cpp - the sweep's first three steps and its residual
// variance step exactly as written: each step stands on its own, forms its
// residuals from y row by row, and calls matrix_inverse and RMultiNorm. The
// fit's own sweep must give the same state to the bit after every sweep.
#include "crossed_fit_written.h"

#include "pemrix.h"

namespace pemrix {
namespace crossed_fit {
namespace written {

namespace {

const double kSigma2PriorShape = 0.05;
const double kSigma2PriorScale = 0.05;

}  // namespace

// V_beta = (X'X / sigma2 + Sigma0^-1)^-1 and beta = V_beta (Sigma0^-1 mu0 +
// X'r / sigma2), r = y - w_g'b_g - z_j'c_j. No draw.
void update_beta(FitState &s, const Layout &layout) {
    double **X = s.fixed_design->get();
    const double *y = s.response->get();
    double *r = s.partial_residual->get();
    const double *mu0 = s.beta_prior_mean->get();
    double **prior_precision = s.beta_prior_precision->get();
    double **C = s.work_matrix->get();
    double **V = s.beta_post_cov->get();
    double *mu = s.work_mean->get();
    double *a = s.work_draw->get();
    double *beta = s.beta->get();
    const int p = kFixedCoefficients, N = layout.rows;
    const double sigma2 = s.sigma2;
    for (int k = 1; k <= p; ++k) {
        for (int l = 1; l <= p; ++l) {
            double sum = 0.0;
            for (int i = 1; i <= N; ++i) sum += X[i][k] * X[i][l];
            C[k][l] = sum;
        }
    }
    for (int k = 1; k <= p; ++k)
        for (int l = 1; l <= p; ++l) C[k][l] = C[k][l] / sigma2 + prior_precision[k][l];
    matrix_inverse(C, V, p);
    for (int g = 1; g <= layout.groups; ++g) {
        for (int j = 1; j <= layout.positions; ++j) {
            const int i = row_of(layout, g, j);
            r[i] = (y[i] - group_fit(s, g)) - position_fit(s, j);
        }
    }
    for (int k = 1; k <= p; ++k) {
        double sum = 0.0;
        for (int l = 1; l <= p; ++l) sum += prior_precision[k][l] * mu0[l];
        mu[k] = sum;
    }
    for (int k = 1; k <= p; ++k) {
        double sum = 0.0;
        for (int i = 1; i <= N; ++i) sum += X[i][k] * r[i];
        a[k] = sum / sigma2;
    }
    for (int k = 1; k <= p; ++k) mu[k] = mu[k] + a[k];
    for (int k = 1; k <= p; ++k) {
        double sum = 0.0;
        for (int l = 1; l <= p; ++l) sum += V[k][l] * mu[l];
        a[k] = sum;
        beta[k] = a[k];
    }
}

// For each group g: V_b = (J w_g w_g' / sigma2 + D_b^-1)^-1 and
// b_g ~ N_5(V_b w_g sum_j r_gj / sigma2, V_b), r = y - x'beta - z_j'c_j.
void update_group_effects(FitState &s, const Layout &layout) {
    double **W = s.group_design->get();
    const double *y = s.response->get();
    double *r = s.partial_residual->get();
    double **b = s.group_effects->get();
    double **precision = s.group_precision->get();
    double **V = s.group_post_cov->get();
    double **C = s.work_matrix->get();
    double *mu = s.work_mean->get();
    double *a = s.work_draw->get();
    const int q = kGroupCoefficients, J = layout.positions;
    const double sigma2 = s.sigma2;
    const double positions = static_cast<double>(J);
    // D_b is left holding its LU factors until update_group_cov sets it.
    matrix_inverse(s.group_cov->get(), precision, q);
    for (int g = 1; g <= layout.groups; ++g) {
        for (int j = 1; j <= J; ++j) {
            const int i = row_of(layout, g, j);
            r[i] = (y[i] - fixed_fit(s, i)) - position_fit(s, j);
        }
    }
    for (int g = 1; g <= layout.groups; ++g) {
        for (int k = 1; k <= q; ++k)
            for (int l = 1; l <= q; ++l) C[k][l] = (positions * W[g][k]) * W[g][l];
        for (int k = 1; k <= q; ++k)
            for (int l = 1; l <= q; ++l) C[k][l] = C[k][l] / sigma2 + precision[k][l];
        matrix_inverse(C, V, q);
        for (int k = 1; k <= q; ++k) {
            double sum = 0.0;
            for (int j = 1; j <= J; ++j) sum += r[row_of(layout, g, j)] * W[g][k];
            a[k] = sum / sigma2;
        }
        for (int k = 1; k <= q; ++k) {
            double sum = 0.0;
            for (int l = 1; l <= q; ++l) sum += V[k][l] * a[l];
            mu[k] = sum;
        }
        RMultiNorm(a, mu, V, q);
        for (int k = 1; k <= q; ++k) b[g][k] = a[k];
    }
}

// For each position j: V_c = (m z_j z_j' / sigma2 + D_c^-1)^-1 and
// c_j ~ N_7(V_c z_j sum_g r_gj / sigma2, V_c), r = y - x'beta - w_g'b_g.
void update_position_effects(FitState &s, const Layout &layout) {
    double **Z = s.position_design->get();
    const double *y = s.response->get();
    double *r = s.partial_residual->get();
    double **c = s.position_effects->get();
    double **precision = s.position_precision->get();
    double **V = s.position_post_cov->get();
    double **C = s.work_matrix->get();
    double *mu = s.work_mean->get();
    double *a = s.work_draw->get();
    const int q = kPositionCoefficients, m = layout.groups;
    const double sigma2 = s.sigma2;
    const double groups = static_cast<double>(m);
    // D_c is left holding its LU factors until update_position_cov sets it.
    matrix_inverse(s.position_cov->get(), precision, q);
    for (int g = 1; g <= m; ++g) {
        for (int j = 1; j <= layout.positions; ++j) {
            const int i = row_of(layout, g, j);
            r[i] = (y[i] - fixed_fit(s, i)) - group_fit(s, g);
        }
    }
    for (int j = 1; j <= layout.positions; ++j) {
        for (int k = 1; k <= q; ++k)
            for (int l = 1; l <= q; ++l) C[k][l] = (groups * Z[j][k]) * Z[j][l];
        for (int k = 1; k <= q; ++k)
            for (int l = 1; l <= q; ++l) C[k][l] = C[k][l] / sigma2 + precision[k][l];
        matrix_inverse(C, V, q);
        for (int k = 1; k <= q; ++k) {
            double sum = 0.0;
            for (int g = 1; g <= m; ++g) sum += Z[j][k] * r[row_of(layout, g, j)];
            a[k] = sum / sigma2;
        }
        for (int k = 1; k <= q; ++k) {
            double sum = 0.0;
            for (int l = 1; l <= q; ++l) sum += V[k][l] * a[l];
            mu[k] = sum;
        }
        RMultiNorm(a, mu, V, q);
        for (int k = 1; k <= q; ++k) c[j][k] = a[k];
    }
}

// sigma2 = (S / 2 + 0.05) / ((N / 2 + 0.05) - 1), S the sum of squares of the
// full residuals, which are left in r.
void update_sigma2(FitState &s, const Layout &layout) {
    const double *y = s.response->get();
    double *r = s.partial_residual->get();
    double sum_of_squares = 0.0;
    for (int g = 1; g <= layout.groups; ++g) {
        for (int j = 1; j <= layout.positions; ++j) {
            const int i = row_of(layout, g, j);
            r[i] = ((y[i] - fixed_fit(s, i)) - group_fit(s, g)) - position_fit(s, j);
            sum_of_squares += r[i] * r[i];
        }
    }
    s.sigma2 = (sum_of_squares * 0.5 + kSigma2PriorScale) /
               ((static_cast<double>(layout.rows) * 0.5 + kSigma2PriorShape) - 1.0);
}

}  // namespace written
}  // namespace crossed_fit
}  // namespace pemrix
