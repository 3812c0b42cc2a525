// crossed_sampler.cpp - the Gibbs sampler of the crossed random-effects model
// (see crossed_sampler.h for the model and the laws).
//
// Each sweep makes two passes over the rows, one in group order and one in
// position order; everything else is per level. The group pass forms, for
// every group g, W_g'r_g and X_g'r_g with r = y - Zc (and, at the start of a
// sweep, the residual sum of squares for sigma2). With L the Cholesky factor
// of D_b and
//     M_g = W_g'W_g + sigma2 D_b^-1 = L^-T (L'W_g'W_g L + sigma2 I) L^-1,
// each group factorises A_g = L'W_g'W_g L + sigma2 I = R_g R_g', so that
// M_g^-1 = L R_g^-T R_g^-1 L' without inverting D_b: a variance component
// near zero makes A_g close to sigma2 I, not singular. Then
//     b_g | beta, c ~ N(M_g^-1 W_g'(r_g - X_g beta), sigma2 M_g^-1),
// drawn as b_g = L R_g^-T (h_g - F_g beta + sigma z) with
// h_g = R_g^-1 L'W_g'r_g and F_g = R_g^-1 L'W_g'X_g. Integrating b out,
//     sigma2 Var(beta | c)^-1 = sigma2 Sigma0^-1 + X'X - sum_g F_g'F_g,
// and the mean's right-hand side is sigma2 Sigma0^-1 mu0 + X'r - sum_g F_g'h_g
// (the Woodbury identity per level): the collapsed block draws beta from
// that law and then each b_g given it. The position factor is the same with
// the roles exchanged. Every sum runs in a fixed order: rows in their level's
// order, levels in increasing order, coefficients in increasing index.
#include "crossed_sampler.h"

#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <type_traits>

#include "boundary.h"
#include "console.h"
#include "host_random.h"
#include "pemrix.h"

namespace pemrix {
namespace crossed_sampler {

namespace {

// The collapsed precision of beta is a difference of two positive matrices,
// X'X - sum F'F, each entry carrying a rounding error of about 1e-16 times
// X'X's. When a diagonal entry keeps less than this fraction of the
// uncollapsed one (an effect variance some 1e12 times the residual
// variance), fewer than four digits of it would be left, and beta is drawn
// from its conditional given the effects instead, which is exact at any
// scale.
const double kCollapseKeep = 1e-12;

// Entries of a symmetric input may differ by this much relative to the
// geometric mean of their diagonal entries.
const double kSymmetryTolerance = 1e-10;

// The small dense kernels take their order as an int, or as a compile-time
// order (std::integral_constant) for which the compiler unrolls the same
// operations in the same order: both give the same bits.
template <int N>
using Fixed = std::integral_constant<int, N>;

// Cholesky factor of the symmetric n x n matrix a (row-major; only i <= j
// read) into r, lower triangular with zeros above the diagonal. False when a
// diagonal sum is not positive (or not a number).
template <typename Order>
bool cholesky(const double *a, Order n, double *r) {
    for (int i = 0; i < n; ++i) {
        for (int j = i; j < n; ++j) {
            double sum = a[i * n + j];
            for (int k = i - 1; k >= 0; --k) sum -= r[i * n + k] * r[j * n + k];
            if (j == i) {
                if (!(sum > 0.0)) return false;
                r[i * n + i] = std::sqrt(sum);
            } else {
                r[j * n + i] = sum / r[i * n + i];
            }
        }
        for (int j = i + 1; j < n; ++j) r[i * n + j] = 0.0;
    }
    return true;
}

// v = R^-1 v for lower-triangular R (n x n).
template <typename Order>
void forward_solve(const double *r, Order n, double *v) {
    for (int i = 0; i < n; ++i) {
        double sum = v[i];
        for (int k = 0; k < i; ++k) sum -= r[i * n + k] * v[k];
        v[i] = sum / r[i * n + i];
    }
}

// v = R^-T v for lower-triangular R.
template <typename Order>
void back_solve_transposed(const double *r, Order n, double *v) {
    for (int i = n - 1; i >= 0; --i) {
        double sum = v[i];
        for (int k = i + 1; k < n; ++k) sum -= r[k * n + i] * v[k];
        v[i] = sum / r[i * n + i];
    }
}

// y = L'x for lower-triangular L (n x n), each sum in increasing k.
template <typename Order>
void lower_transposed_times(const double *L, Order n, const double *x, double *y) {
    for (int i = 0; i < n; ++i) {
        double sum = 0.0;
        for (int k = i; k < n; ++k) sum += L[k * n + i] * x[k];
        y[i] = sum;
    }
}

// y = L x for lower-triangular L.
template <typename Order>
void lower_times(const double *L, Order n, const double *x, double *y) {
    for (int i = 0; i < n; ++i) {
        double sum = 0.0;
        for (int k = 0; k <= i; ++k) sum += L[i * n + k] * x[k];
        y[i] = sum;
    }
}

// y = v - A x for A (n x m, row-major), each product sum in increasing c.
template <typename N, typename M>
void minus_product(const double *v, const double *A, N n, M m, const double *x, double *y) {
    for (int k = 0; k < n; ++k) {
        double product = 0.0;
        for (int c = 0; c < m; ++c) product += A[k * m + c] * x[c];
        y[k] = v[k] - product;
    }
}

// The orders that get compiled kernels: up to 4 fixed covariates and one or
// two covariates per factor (intercepts, and random slopes on one row
// covariate). Any other order runs the same code with int bounds.
bool generic_kernels = false;

template <typename Body>
void with_factor_order(int q, Body &&body) {
    if (!generic_kernels && q == 1) return body(Fixed<1>());
    if (!generic_kernels && q == 2) return body(Fixed<2>());
    body(q);
}

template <typename Body>
void with_fixed_order(int p, Body &&body) {
    if (!generic_kernels) {
        switch (p) {
            case 0: return body(Fixed<0>());
            case 1: return body(Fixed<1>());
            case 2: return body(Fixed<2>());
            case 3: return body(Fixed<3>());
            case 4: return body(Fixed<4>());
            default: break;
        }
    }
    body(p);
}

// Accumulators of a level's sums: in registers when the order is known at
// compile time, in the level's own storage otherwise. The terms and their
// order are the same either way.
template <typename Order>
struct Accumulator {
    double value[Order::value > 0 ? Order::value : 1];
    double *stored;
    explicit Accumulator(double *into) : stored(into) {
        for (int k = 0; k < Order::value; ++k) value[k] = 0.0;
    }
    double &operator[](int k) { return value[k]; }
    void store() {
        for (int k = 0; k < Order::value; ++k) stored[k] = value[k];
    }
};

template <>
struct Accumulator<int> {
    double *stored;
    Accumulator(double *into, int n) : stored(into) {
        for (int k = 0; k < n; ++k) stored[k] = 0.0;
    }
    double &operator[](int k) { return stored[k]; }
    void store() {}
};

template <typename Order>
Accumulator<Order> accumulator(double *into, Order) {
    return Accumulator<Order>(into);
}
inline Accumulator<int> accumulator(double *into, int n) { return Accumulator<int>(into, n); }

// The pass over one factor's rows: for every level l, W_l'r_l and X_l'r_l
// with r = y - (the other factor's fit), and optionally the sum of the
// squared full residuals.
struct PassData {
    int levels;
    const int *start;
    const int *other_level;
    const double *rows;
    int width;
    const double *beta;
    const double *own_effects;
    const double *other_effects;
    double *own_stat;
    double *fixed_stat;
};

template <bool WithResidualSum, typename P, typename Q, typename QOther>
double pass_kernel(const PassData &d, P p, Q q, QOther q_other) {
    double residual_sum = 0.0;
    for (int l = 0; l < d.levels; ++l) {
        // A user's interrupt is seen within the pass when it is long.
        host::poll_interrupt(static_cast<std::int64_t>(d.start[l + 1] - d.start[l]) * d.width);
        auto ws = accumulator(d.own_stat + static_cast<long long>(l) * q, q);
        auto xs = accumulator(d.fixed_stat + static_cast<long long>(l) * p, p);
        const double *b = d.own_effects + static_cast<long long>(l) * q;
        for (int i = d.start[l]; i < d.start[l + 1]; ++i) {
            const double *row = d.rows + static_cast<long long>(i) * d.width;
            const double *x = row + 1, *w = x + p, *z = w + q;
            const double *c = d.other_effects + static_cast<long long>(d.other_level[i]) * q_other;
            double other_fit = 0.0;
            for (int k = 0; k < q_other; ++k) other_fit += z[k] * c[k];
            const double r = row[0] - other_fit;
            if (WithResidualSum) {
                double fixed_fit = 0.0, own_fit = 0.0;
                for (int k = 0; k < p; ++k) fixed_fit += x[k] * d.beta[k];
                for (int k = 0; k < q; ++k) own_fit += w[k] * b[k];
                const double e = (r - fixed_fit) - own_fit;
                residual_sum += e * e;
            }
            for (int k = 0; k < p; ++k) xs[k] += x[k] * r;
            for (int k = 0; k < q; ++k) ws[k] += w[k] * r;
        }
        ws.store();
        xs.store();
    }
    return residual_sum;
}

// Whether the product of non-negative factors is at most INT_MAX, checked
// factor by factor so that nothing overflows.
bool fits_in_int(std::initializer_list<long long> factors) {
    long long product = 1;
    for (long long f : factors) {
        if (f < 0 || f > INT_MAX) return false;
        if (f != 0 && product > INT_MAX / f) return false;
        product *= f;
    }
    return true;
}

bool all_finite(const double *x, long long n) {
    for (long long i = 0; i < n; ++i)
        if (!std::isfinite(x[i])) return false;
    return true;
}

bool symmetric(const double *a, int n) {
    for (int i = 0; i < n; ++i) {
        for (int j = i + 1; j < n; ++j) {
            const double scale = std::sqrt(std::fabs(a[i * n + i] * a[j * n + j]));
            if (std::fabs(a[i * n + j] - a[j * n + i]) > kSymmetryTolerance * scale) return false;
        }
    }
    return true;
}

// A symmetric matrix from the upper triangle of the column-major a.
void copy_symmetric(const double *a, int n, double *into) {
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) into[i * n + j] = i <= j ? a[j * n + i] : a[i * n + j];
}

template <typename Owner, typename... Extents>
bool obtain(std::optional<Owner> &slot, Extents... extents) {
    slot.emplace(extents...);
    return slot->ok();
}

// A 0-based vector of n doubles (n >= 0; an empty one is a placeholder block).
bool obtain_doubles(std::optional<DoubleVector> &slot, long long n) {
    return obtain(slot, 0, static_cast<int>(n - 1));
}

bool obtain_ints(std::optional<IntVector> &slot, long long n) {
    return obtain(slot, 0, static_cast<int>(n - 1));
}

}  // namespace

void Sampler::fail(const char *format, ...) {
    char message[256];
    std::va_list args;
    va_start(args, format);
    std::vsnprintf(message, sizeof message, format, args);
    va_end(args);
    error_report(message);
    ok_ = false;
}

Sampler::Sampler(const Design &design, const Priors &priors, const Options &options)
    : options_(options) {
    if (!check_design(design)) return;
    rows_ = design.rows;
    fixed_ = design.fixed;
    width_ = 1 + design.fixed + design.group_dim + design.position_dim;
    max_dim_ = design.group_dim > design.position_dim ? design.group_dim : design.position_dim;
    groups_.levels = design.groups;
    groups_.dim = design.group_dim;
    positions_.levels = design.positions;
    positions_.dim = design.position_dim;
    if (!check_priors(priors)) return;
    if (!obtain_storage()) return;

    // The priors, and the chain's default start at their modes.
    const int p = fixed_;
    double *precision = prior_precision_->get();
    double *factor = beta_factor_->get();
    double *work = vector_work_->get();
    copy_symmetric(priors.beta_cov, p, beta_precision_->get());
    if (!cholesky(beta_precision_->get(), p, factor)) {
        fail("sampler: the prior covariance of beta is not positive definite");
        return;
    }
    // Sigma0^-1 column by column: L^-T L^-1 e_j.
    for (int j = 0; j < p; ++j) {
        for (int i = 0; i < p; ++i) work[i] = i == j ? 1.0 : 0.0;
        forward_solve(factor, p, work);
        back_solve_transposed(factor, p, work);
        for (int i = 0; i < p; ++i) precision[i * p + j] = work[i];
    }
    // Exactly symmetric, from the upper triangle.
    for (int i = 0; i < p; ++i)
        for (int j = 0; j < i; ++j) precision[i * p + j] = precision[j * p + i];
    for (int i = 0; i < p; ++i) {
        double sum = 0.0;
        for (int k = 0; k < p; ++k) sum += precision[i * p + k] * priors.beta_mean[k];
        prior_shift_->get()[i] = sum;
        beta_->get()[i] = priors.beta_mean[i];
    }
    Factor *factors[2] = {&groups_, &positions_};
    const double *scales[2] = {priors.group_scale, priors.position_scale};
    const double dfs[2] = {priors.group_df, priors.position_df};
    const char *names[2] = {"group", "position"};
    for (int f = 0; f < 2; ++f) {
        Factor &factor_f = *factors[f];
        const int q = factor_f.dim;
        copy_symmetric(scales[f], q, factor_f.prior_scale->get());
        factor_f.prior_df = dfs[f];
        if (!cholesky(factor_f.prior_scale->get(), q, factor_f.cov_factor->get())) {
            fail("sampler: the prior scale of the %s covariance is not positive definite",
                 names[f]);
            return;
        }
        const double mode_divisor = dfs[f] + static_cast<double>(q) + 1.0;
        double *mode = matrix_work_->get();
        for (int k = 0; k < q * q; ++k) mode[k] = factor_f.prior_scale->get()[k] / mode_divisor;
        if (!set_cov(factor_f, mode, names[f])) return;
    }
    for (Factor *f : factors) {
        const long long n = static_cast<long long>(f->levels) * f->dim;
        for (long long k = 0; k < n; ++k) f->effects->get()[k] = 0.0;
    }
    sigma2_shape_ = priors.sigma2_shape;
    sigma2_scale_ = priors.sigma2_scale;
    sigma2_ = priors.sigma2_scale / (priors.sigma2_shape + 1.0);

    copy_rows(design, groups_, design.group_of, design.position_of, design.group_columns,
              design.position_columns);
    copy_rows(design, positions_, design.position_of, design.group_of, design.position_columns,
              design.group_columns);
    form_cross_products(groups_);
    form_cross_products(positions_);
    // X'X over the rows in group order.
    double *xx = fixed_cross_->get();
    for (int k = 0; k < p * p; ++k) xx[k] = 0.0;
    const double *rows = groups_.rows->get();
    for (int i = 0; i < rows_; ++i) {
        const double *x = rows + static_cast<long long>(i) * width_ + 1;
        for (int a = 0; a < p; ++a)
            for (int b = a; b < p; ++b) xx[a * p + b] += x[a] * x[b];
    }
    for (int a = 0; a < p; ++a)
        for (int b = 0; b < a; ++b) xx[a * p + b] = xx[b * p + a];
    ok_ = true;
}

bool Sampler::check_design(const Design &d) {
    if (d.rows < 1) {
        fail("sampler: the design must have at least one row (it has %d)", d.rows);
        return false;
    }
    if (d.groups < 1 || d.positions < 1) {
        fail("sampler: each factor must have at least one level (the design has %d groups and "
             "%d positions)",
             d.groups, d.positions);
        return false;
    }
    if (d.fixed < 0 || d.group_dim < 1 || d.position_dim < 1) {
        fail("sampler: the design needs p >= 0 fixed and at least one group and one position "
             "covariate (it has %d, %d and %d)",
             d.fixed, d.group_dim, d.position_dim);
        return false;
    }
    // Every block of the sampler must be addressable by the library's
    // allocators, which count elements in int.
    const long long p = d.fixed, qb = d.group_dim, qc = d.position_dim;
    const long long q = qb > qc ? qb : qc;
    const long long width = 1 + p + qb + qc;
    const bool addressable =
        fits_in_int({width, d.rows}) && fits_in_int({p, p}) && fits_in_int({qb, qb, d.groups}) &&
        fits_in_int({qb, p, d.groups}) && fits_in_int({qc, qc, d.positions}) &&
        fits_in_int({qc, p, d.positions}) && fits_in_int({2, q, q}) &&
        fits_in_int({2, p > q ? p : q}) && fits_in_int({static_cast<long long>(d.groups) + 1}) &&
        fits_in_int({static_cast<long long>(d.positions) + 1});
    if (!addressable) {
        fail("sampler: the design is too large for the sampler's storage");
        return false;
    }
    if (d.response == nullptr || d.group_of == nullptr || d.position_of == nullptr ||
        (d.fixed > 0 && d.fixed_columns == nullptr) || d.group_columns == nullptr ||
        d.position_columns == nullptr) {
        fail("sampler: the design lacks one of its arrays");
        return false;
    }
    const struct {
        const double *const *columns;
        int count;
        const char *kind;
    } kinds[] = {{d.fixed_columns, d.fixed, "fixed"},
                 {d.group_columns, d.group_dim, "group"},
                 {d.position_columns, d.position_dim, "position"}};
    for (const auto &kind : kinds) {
        for (int k = 0; k < kind.count; ++k) {
            if (kind.columns[k] == nullptr) {
                fail("sampler: the design lacks %s covariate %d", kind.kind, k + 1);
                return false;
            }
        }
    }
    for (int i = 0; i < d.rows; ++i) {
        if (d.group_of[i] < 1 || d.group_of[i] > d.groups) {
            fail("sampler: row %d has group %d, outside 1..%d", i + 1, d.group_of[i], d.groups);
            return false;
        }
        if (d.position_of[i] < 1 || d.position_of[i] > d.positions) {
            fail("sampler: row %d has position %d, outside 1..%d", i + 1, d.position_of[i],
                 d.positions);
            return false;
        }
        if (!std::isfinite(d.response[i])) {
            fail("sampler: the response of row %d is not finite", i + 1);
            return false;
        }
    }
    struct Columns {
        const double *const *columns;
        int count;
        const char *name;
    };
    const Columns all[] = {{d.fixed_columns, d.fixed, "fixed"},
                           {d.group_columns, d.group_dim, "group"},
                           {d.position_columns, d.position_dim, "position"}};
    for (const Columns &c : all) {
        for (int k = 0; k < c.count; ++k) {
            for (int i = 0; i < d.rows; ++i) {
                if (!std::isfinite(c.columns[k][i])) {
                    fail("sampler: %s covariate %d of row %d is not finite", c.name, k + 1, i + 1);
                    return false;
                }
            }
        }
    }
    return true;
}

bool Sampler::check_priors(const Priors &priors) {
    const int p = fixed_;
    if (p > 0 && (priors.beta_mean == nullptr || priors.beta_cov == nullptr)) {
        fail("sampler: the prior of beta lacks its mean or its covariance");
        return false;
    }
    if (priors.group_scale == nullptr || priors.position_scale == nullptr) {
        fail("sampler: the prior of a random-effect covariance lacks its scale");
        return false;
    }
    if (!all_finite(priors.beta_mean, p)) {
        fail("sampler: the prior mean of beta is not finite");
        return false;
    }
    if (!all_finite(priors.beta_cov, static_cast<long long>(p) * p) ||
        !symmetric(priors.beta_cov, p)) {
        fail("sampler: the prior covariance of beta is not a finite symmetric matrix");
        return false;
    }
    const Factor *factors[2] = {&groups_, &positions_};
    const double *scales[2] = {priors.group_scale, priors.position_scale};
    const double dfs[2] = {priors.group_df, priors.position_df};
    const char *names[2] = {"group", "position"};
    for (int f = 0; f < 2; ++f) {
        const int q = factors[f]->dim;
        if (!all_finite(scales[f], static_cast<long long>(q) * q) || !symmetric(scales[f], q)) {
            fail("sampler: the prior scale of the %s covariance is not a finite symmetric matrix",
                 names[f]);
            return false;
        }
        // IW(Psi, nu) in dimension q is a proper law only for nu > q - 1.
        if (!(std::isfinite(dfs[f]) && dfs[f] > static_cast<double>(q - 1))) {
            fail("sampler: the prior degrees of freedom of the %s covariance must exceed %d "
                 "(they are %g)",
                 names[f], q - 1, dfs[f]);
            return false;
        }
    }
    if (!(std::isfinite(priors.sigma2_shape) && priors.sigma2_shape > 0.0 &&
          std::isfinite(priors.sigma2_scale) && priors.sigma2_scale > 0.0)) {
        fail("sampler: the prior shape and scale of sigma2 must be positive and finite (they are "
             "%g and %g)",
             priors.sigma2_shape, priors.sigma2_scale);
        return false;
    }
    return true;
}

// Obtains every block in a fixed order, stopping at the first that cannot be
// had (its allocator has printed the report).
bool Sampler::obtain_storage() {
    const long long p = fixed_;
    const long long rows = rows_;
    Factor *factors[2] = {&groups_, &positions_};
    for (Factor *f : factors) {
        const long long q = f->dim, n = f->levels;
        if (!obtain_doubles(f->rows, rows * width_) || !obtain_ints(f->other_level, rows) ||
            !obtain_ints(f->start, n + 1) || !obtain_doubles(f->own_cross, n * q * q) ||
            !obtain_doubles(f->fixed_cross, n * q * p) || !obtain_doubles(f->own_stat, n * q) ||
            !obtain_doubles(f->fixed_stat, n * p) ||
            !obtain_doubles(f->precision_factor, n * q * q) ||
            !obtain_doubles(f->schur, n * q * p) || !obtain_doubles(f->projected, n * q) ||
            !obtain_doubles(f->effects, n * q) || !obtain_doubles(f->cov, q * q) ||
            !obtain_doubles(f->cov_factor, q * q) || !obtain_doubles(f->prior_scale, q * q) ||
            !obtain(f->wishart_scale, 1, f->dim, 1, f->dim) ||
            !obtain(f->wishart_draw, 1, f->dim, 1, f->dim))
            return false;
    }
    const long long q = max_dim_;
    const long long longest = p > q ? p : q;
    return obtain_doubles(beta_, p) && obtain_doubles(prior_precision_, p * p) &&
           obtain_doubles(prior_shift_, p) && obtain_doubles(fixed_cross_, p * p) &&
           obtain_doubles(beta_precision_, p * p) && obtain_doubles(beta_factor_, p * p) &&
           obtain_doubles(beta_rhs_, p) && obtain_doubles(schur_sum_, p * p) &&
           obtain_doubles(schur_rhs_, p) && obtain_doubles(vector_work_, 2 * longest) &&
           obtain_doubles(matrix_work_, 2 * q * q) && obtain(wishart_, max_dim_);
}

// The rows sorted by the factor's level, stable, as [y, x, own, other].
void Sampler::copy_rows(const Design &d, Factor &factor, const int *own_of, const int *other_of,
                        const double *const *own_columns, const double *const *other_columns) {
    int *start = factor.start->get();
    int *other_level = factor.other_level->get();
    double *rows = factor.rows->get();
    const int levels = factor.levels, q = factor.dim;
    const int q_other = width_ - 1 - fixed_ - q;
    for (int l = 0; l <= levels; ++l) start[l] = 0;
    for (int i = 0; i < d.rows; ++i) ++start[own_of[i]];
    // start[l] becomes the first row of level l (0-based); start[levels] = N.
    int running = 0;
    for (int l = 0; l < levels; ++l) {
        const int count = start[l + 1];
        start[l] = running;
        running += count;
    }
    start[levels] = running;
    // Place each row at its level's next free slot; start[l] is advanced and
    // restored afterwards.
    for (int i = 0; i < d.rows; ++i) {
        const int l = own_of[i] - 1;
        const long long at = start[l]++;
        double *row = rows + at * width_;
        row[0] = d.response[i];
        for (int k = 0; k < fixed_; ++k) row[1 + k] = d.fixed_columns[k][i];
        for (int k = 0; k < q; ++k) row[1 + fixed_ + k] = own_columns[k][i];
        for (int k = 0; k < q_other; ++k) row[1 + fixed_ + q + k] = other_columns[k][i];
        other_level[at] = other_of[i] - 1;
    }
    for (int l = levels; l > 0; --l) start[l] = start[l - 1];
    start[0] = 0;
}

// W_l'W_l and W_l'X_l of every level, summed over its rows in order.
void Sampler::form_cross_products(Factor &f) {
    const int q = f.dim, p = fixed_;
    const int *start = f.start->get();
    const double *rows = f.rows->get();
    for (int l = 0; l < f.levels; ++l) {
        double *ww = f.own_cross->get() + static_cast<long long>(l) * q * q;
        double *wx = f.fixed_cross->get() + static_cast<long long>(l) * q * p;
        for (int k = 0; k < q * q; ++k) ww[k] = 0.0;
        for (int k = 0; k < q * p; ++k) wx[k] = 0.0;
        for (int i = start[l]; i < start[l + 1]; ++i) {
            const double *x = rows + static_cast<long long>(i) * width_ + 1;
            const double *w = x + p;
            for (int a = 0; a < q; ++a) {
                for (int b = a; b < q; ++b) ww[a * q + b] += w[a] * w[b];
                for (int b = 0; b < p; ++b) wx[a * p + b] += w[a] * x[b];
            }
        }
        for (int a = 0; a < q; ++a)
            for (int b = 0; b < a; ++b) ww[a * q + b] = ww[b * q + a];
    }
}

// D and its factor from the column-major cov (upper triangle read).
bool Sampler::set_cov(Factor &f, const double *cov, const char *name) {
    const int q = f.dim;
    if (!all_finite(cov, static_cast<long long>(q) * q) || !symmetric(cov, q)) {
        fail("sampler: the starting %s covariance is not a finite symmetric matrix", name);
        return false;
    }
    double *stored = f.cov->get();
    copy_symmetric(cov, q, stored);
    if (!cholesky(stored, q, f.cov_factor->get())) {
        fail("sampler: the starting %s covariance is not positive definite", name);
        return false;
    }
    return true;
}

void Sampler::set_start(const double *beta, double sigma2, const double *group_cov,
                        const double *position_cov) {
    if (!ok_) return;
    if ((fixed_ > 0 && beta == nullptr) || group_cov == nullptr || position_cov == nullptr) {
        fail("sampler: a starting value is missing");
        return;
    }
    if (!all_finite(beta, fixed_)) {
        fail("sampler: the starting beta is not finite");
        return;
    }
    if (!(std::isfinite(sigma2) && sigma2 > 0.0)) {
        fail("sampler: the starting sigma2 must be positive and finite (it is %g)", sigma2);
        return;
    }
    if (!set_cov(groups_, group_cov, "group") || !set_cov(positions_, position_cov, "position"))
        return;
    for (int k = 0; k < fixed_; ++k) beta_->get()[k] = beta[k];
    sigma2_ = sigma2;
    Factor *factors[2] = {&groups_, &positions_};
    for (Factor *f : factors) {
        const long long n = static_cast<long long>(f->levels) * f->dim;
        for (long long k = 0; k < n; ++k) f->effects->get()[k] = 0.0;
    }
    sweeps_ = 0;
}

// W_l'r_l and X_l'r_l for every level of own, r = y - (the other factor's
// fit); with_residual_sum also sums the squared full residuals.
void Sampler::pass_over_rows(Factor &own, const Factor &other, bool with_residual_sum) {
    const PassData d = {own.levels,          own.start->get(),      own.other_level->get(),
                        own.rows->get(),     width_,                beta_->get(),
                        own.effects->get(),  other.effects->get(),  own.own_stat->get(),
                        own.fixed_stat->get()};
    double residual_sum = 0.0;
    with_fixed_order(fixed_, [&](auto p) {
        with_factor_order(own.dim, [&](auto q) {
            with_factor_order(other.dim, [&](auto q_other) {
                residual_sum = with_residual_sum ? pass_kernel<true>(d, p, q, q_other)
                                                 : pass_kernel<false>(d, p, q, q_other);
            });
        });
    });
    if (with_residual_sum) residual_sum_ = residual_sum;
}

// sigma2 | beta, b, c ~ IG(a0 + N/2, s0 + RSS/2), as (s0 + RSS/2) / G with
// G ~ Gamma(a0 + N/2, 1).
void Sampler::draw_sigma2() {
    const double shape = sigma2_shape_ + 0.5 * static_cast<double>(rows_);
    const double scale = sigma2_scale_ + 0.5 * residual_sum_;
    const double g = Rgamma(shape, 1.0);
    const double sigma2 = scale / g;
    if (!(std::isfinite(sigma2) && sigma2 > 0.0)) {
        fail("sampler: the residual variance left the positive numbers; the chain stops");
        return;
    }
    sigma2_ = sigma2;
}

// beta from sigma2 times its precision P and right-hand side h: beta =
// U^-T (U^-1 h + sigma z), U U' = P, so that beta ~ N(P^-1 h, sigma2 P^-1).
void Sampler::draw_beta(const Factor &own, BetaMode mode) {
    const int p = fixed_, q = own.dim;
    const double s2 = sigma2_;
    const double *prior = prior_precision_->get();
    const double *shift = prior_shift_->get();
    const double *xx = fixed_cross_->get();
    double *precision = beta_precision_->get();
    double *rhs = beta_rhs_->get();
    double *factor = beta_factor_->get();
    double *beta = beta_->get();
    bool collapsed = mode == BetaMode::collapsed;
    if (collapsed) {
        const double *schur = schur_sum_->get();
        for (int a = 0; a < p; ++a) {
            for (int b = 0; b < p; ++b)
                precision[a * p + b] = (s2 * prior[a * p + b] + xx[a * p + b]) - schur[a * p + b];
            if (precision[a * p + a] < kCollapseKeep * (s2 * prior[a * p + a] + xx[a * p + a]))
                collapsed = false;
        }
        if (collapsed && !cholesky(precision, p, factor)) collapsed = false;
    }
    if (collapsed) {
        const double *schur_rhs = schur_rhs_->get();
        const double *fixed_stat = own.fixed_stat->get();
        for (int a = 0; a < p; ++a) {
            double sum = 0.0;
            for (int l = 0; l < own.levels; ++l)
                sum += fixed_stat[static_cast<long long>(l) * p + a];
            rhs[a] = (s2 * shift[a] + sum) - schur_rhs[a];
        }
    } else {
        for (int a = 0; a < p; ++a)
            for (int b = 0; b < p; ++b)
                precision[a * p + b] = s2 * prior[a * p + b] + xx[a * p + b];
        if (!cholesky(precision, p, factor)) {
            fail("sampler: the conditional precision of beta is not positive definite; the chain "
                 "stops");
            return;
        }
        // X'(y - Wb - Zc) = sum_l (X_l'r_l - (W_l'X_l)'b_l).
        for (int a = 0; a < p; ++a) {
            double sum = 0.0;
            for (int l = 0; l < own.levels; ++l) {
                const double *wx = own.fixed_cross->get() + static_cast<long long>(l) * q * p;
                const double *b = own.effects->get() + static_cast<long long>(l) * q;
                double fitted = 0.0;
                for (int k = 0; k < q; ++k) fitted += wx[k * p + a] * b[k];
                sum += own.fixed_stat->get()[static_cast<long long>(l) * p + a] - fitted;
            }
            rhs[a] = s2 * shift[a] + sum;
        }
    }
    const double sd = std::sqrt(s2);
    forward_solve(factor, p, rhs);
    for (int a = 0; a < p; ++a) rhs[a] += sd * host_random::standard_normal();
    back_solve_transposed(factor, p, rhs);
    for (int a = 0; a < p; ++a) beta[a] = rhs[a];
}

// The per-level work of one factor's block.
struct LevelData {
    int levels;
    const double *own_cross;   // W_l'W_l
    const double *fixed_cross; // W_l'X_l
    const double *own_stat;    // W_l'r_l
    double *precision_factor;  // R_l
    double *schur;             // F_l
    double *projected;         // h_l
    double *effects;
    const double *cov_factor;  // L
    double sigma2;
    double *schur_sum;         // sum F_l'F_l (upper triangle)
    double *schur_rhs;         // sum F_l'h_l
    const double *beta;
    double *product, *precision, *u, *t;  // scratch
};

// R_l for every level, and with collapsed F_l, h_l and their sums. False
// when some A_l is numerically not positive definite.
template <typename P, typename Q>
bool factor_levels(const LevelData &d, P p, Q q, bool collapsed) {
    const double *L = d.cov_factor;
    double *product = d.product, *precision = d.precision, *u = d.u, *t = d.t;
    for (int l = 0; l < d.levels; ++l) {
        const double *ww = d.own_cross + static_cast<long long>(l) * q * q;
        double *R = d.precision_factor + static_cast<long long>(l) * q * q;
        // A = L'(W'W L) + sigma2 I.
        for (int i = 0; i < q; ++i) {
            for (int j = 0; j < q; ++j) {
                double sum = 0.0;
                for (int k = j; k < q; ++k) sum += ww[i * q + k] * L[k * q + j];
                product[i * q + j] = sum;
            }
        }
        for (int i = 0; i < q; ++i) {
            for (int j = i; j < q; ++j) {
                double sum = 0.0;
                for (int k = i; k < q; ++k) sum += L[k * q + i] * product[k * q + j];
                precision[i * q + j] = sum;
            }
            precision[i * q + i] += d.sigma2;
        }
        if (!cholesky(precision, q, R)) return false;
        if (!collapsed) continue;
        // F = R^-1 L' W'X (column by column) and h = R^-1 L' W'r.
        const double *wx = d.fixed_cross + static_cast<long long>(l) * q * p;
        double *F = d.schur + static_cast<long long>(l) * q * p;
        double *h = d.projected + static_cast<long long>(l) * q;
        for (int c = 0; c < p; ++c) {
            for (int k = 0; k < q; ++k) u[k] = wx[k * p + c];
            lower_transposed_times(L, q, u, t);
            forward_solve(R, q, t);
            for (int k = 0; k < q; ++k) F[k * p + c] = t[k];
        }
        lower_transposed_times(L, q, d.own_stat + static_cast<long long>(l) * q, h);
        forward_solve(R, q, h);
        for (int a = 0; a < p; ++a) {
            for (int b = a; b < p; ++b) {
                double sum = 0.0;
                for (int k = 0; k < q; ++k) sum += F[k * p + a] * F[k * p + b];
                d.schur_sum[a * p + b] += sum;
            }
            double sum = 0.0;
            for (int k = 0; k < q; ++k) sum += F[k * p + a] * h[k];
            d.schur_rhs[a] += sum;
        }
    }
    return true;
}

// b_l = L R_l^-T (R_l^-1 L'(W_l'r_l - W_l'X_l beta) + sigma z) for every
// level, q normals each; with collapsed the bracket is h_l - F_l beta.
template <typename P, typename Q>
void draw_levels(const LevelData &d, P p, Q q, bool collapsed) {
    const double *L = d.cov_factor;
    double *u = d.u, *t = d.t;
    const double sd = std::sqrt(d.sigma2);
    for (int l = 0; l < d.levels; ++l) {
        const double *R = d.precision_factor + static_cast<long long>(l) * q * q;
        double *b = d.effects + static_cast<long long>(l) * q;
        if (collapsed) {
            const double *F = d.schur + static_cast<long long>(l) * q * p;
            const double *h = d.projected + static_cast<long long>(l) * q;
            minus_product(h, F, q, p, d.beta, t);
        } else {
            const double *wx = d.fixed_cross + static_cast<long long>(l) * q * p;
            const double *ws = d.own_stat + static_cast<long long>(l) * q;
            minus_product(ws, wx, q, p, d.beta, u);
            lower_transposed_times(L, q, u, t);
            forward_solve(R, q, t);
        }
        for (int k = 0; k < q; ++k) t[k] += sd * host_random::standard_normal();
        back_solve_transposed(R, q, t);
        lower_times(L, q, t, b);
    }
}

// One factor's effects, with beta first when mode asks for it.
void Sampler::draw_block(Factor &f, BetaMode mode) {
    const int p = fixed_;
    if (p == 0) mode = BetaMode::none;
    const bool collapsed = mode == BetaMode::collapsed;
    double *u = vector_work_->get();
    const LevelData d = {f.levels,
                         f.own_cross->get(),
                         f.fixed_cross->get(),
                         f.own_stat->get(),
                         f.precision_factor->get(),
                         f.schur->get(),
                         f.projected->get(),
                         f.effects->get(),
                         f.cov_factor->get(),
                         sigma2_,
                         schur_sum_->get(),
                         schur_rhs_->get(),
                         beta_->get(),
                         matrix_work_->get(),
                         matrix_work_->get() + max_dim_ * max_dim_,
                         u,
                         u + (p > max_dim_ ? p : max_dim_)};
    if (collapsed) {
        for (int k = 0; k < p * p; ++k) d.schur_sum[k] = 0.0;
        for (int k = 0; k < p; ++k) d.schur_rhs[k] = 0.0;
    }
    bool factored = true;
    with_fixed_order(p, [&](auto fixed) {
        with_factor_order(f.dim, [&](auto q) { factored = factor_levels(d, fixed, q, collapsed); });
    });
    if (!factored) {
        fail("sampler: the conditional precision of an effect is not positive definite; the "
             "chain stops");
        return;
    }
    if (collapsed) {
        for (int a = 0; a < p; ++a)
            for (int b = 0; b < a; ++b) d.schur_sum[a * p + b] = d.schur_sum[b * p + a];
    }
    if (mode != BetaMode::none) {
        draw_beta(f, mode);
        if (!ok_) return;
    }
    with_fixed_order(p, [&](auto fixed) {
        with_factor_order(f.dim, [&](auto q) { draw_levels(d, fixed, q, collapsed); });
    });
}

// D | effects ~ IW(Psi + sum_l e_l e_l', nu + levels), drawn as
// R_inverse_wishart draws it; the upper triangle of the draw is kept and
// mirrored, and factorised for the next sweep.
void Sampler::draw_cov(Factor &f) {
    const int q = f.dim;
    double **scale = f.wishart_scale->get();
    double **draw = f.wishart_draw->get();
    const double *psi = f.prior_scale->get();
    const double *effects = f.effects->get();
    for (int i = 0; i < q; ++i) {
        for (int j = i; j < q; ++j) {
            double sum = 0.0;
            for (int l = 0; l < f.levels; ++l) {
                const double *e = effects + static_cast<long long>(l) * q;
                sum += e[i] * e[j];
            }
            scale[i + 1][j + 1] = psi[i * q + j] + sum;
            scale[j + 1][i + 1] = scale[i + 1][j + 1];
        }
    }
    inverse_wishart_with(*wishart_, draw, f.prior_df + static_cast<double>(f.levels), scale, q);
    double *cov = f.cov->get();
    for (int i = 0; i < q; ++i)
        for (int j = 0; j < q; ++j)
            cov[i * q + j] = i <= j ? draw[i + 1][j + 1] : draw[j + 1][i + 1];
    if (!all_finite(cov, static_cast<long long>(q) * q) || !cholesky(cov, q, f.cov_factor->get()))
        fail("sampler: a random-effect covariance drawn is not positive definite; the chain stops");
}

void Sampler::sweep() {
    if (!ok_) return;
    ++sweeps_;
    const bool hold = options_.hold_variances;
    const bool odd = sweeps_ % 2 == 1;
    BetaMode group_mode = BetaMode::collapsed, position_mode = BetaMode::collapsed;
    switch (options_.blocking) {
        case Blocking::plain:
            group_mode = BetaMode::conditional;
            position_mode = BetaMode::none;
            break;
        case Blocking::collapsed: break;
        case Blocking::alternating:
            group_mode = odd ? BetaMode::collapsed : BetaMode::none;
            position_mode = odd ? BetaMode::none : BetaMode::collapsed;
            break;
    }
    pass_over_rows(groups_, positions_, !hold);
    if (!hold) draw_sigma2();
    if (!ok_) return;
    draw_block(groups_, group_mode);
    if (!ok_) return;
    pass_over_rows(positions_, groups_, false);
    draw_block(positions_, position_mode);
    if (!ok_ || hold) return;
    draw_cov(groups_);
    if (!ok_) return;
    draw_cov(positions_);
}

namespace testing {
void set_generic_kernels(bool generic) { generic_kernels = generic; }
}  // namespace testing

}  // namespace crossed_sampler
}  // namespace pemrix
