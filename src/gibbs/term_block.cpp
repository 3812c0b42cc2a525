// term_block.cpp - one random term's sums, level factorisations, effect
// draws and covariance draw (see term_block.h for the algebra). Every sum
// runs in a fixed order: rows in their level's row order, levels in
// increasing order, coefficients in increasing index.
#include "gibbs/term_block.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "boundary.h"
#include "gibbs/orders.h"
#include "numeric/checks.h"
#include "numeric/dense_kernels.h"

namespace pemrix {
namespace gibbs {

namespace {

// A symmetric matrix from the upper triangle of the column-major a.
void copy_symmetric(const double *a, int n, double *into) {
    // The result is full and symmetric, so its row-major and column-major readings agree. With n =
    // 2, into[1] and into[2] both come from a[2], the entry above the diagonal; a[1] is not read.
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) into[i * n + j] = i <= j ? a[j * n + i] : a[i * n + j];
}

// The n values of a row's covariates: 1 first for an intercept, then the
// record's values at their slots.
inline void row_values(const double *record, const int *slots, bool intercept, int n, double *out) {
    // The count of leading ones, 0 or 1, by which the covariates behind an intercept move up one
    // place.
    const int ones = intercept ? 1 : 0;
    for (int k = 0; k < n; ++k) out[k] = RowStore::covariate(record, slots, ones, k);
}

// Works in the scale u with b = L u, where D = L L', so D itself is not inverted. For each level R
// is the lower Cholesky factor of L'(W_l'W W_l)L + sigma2 I; a collapsed block also gets F_l =
// R^-1 L'(W_l'W X_l) and h_l = R^-1 L'W_l'W r_l. Returns the first level whose factorisation
// fails, or -1.
template <typename P, typename Q>
int factor_kernel(int first, int last, P p, Q q, const double *L, double sigma2, bool collapsed,
                  const double *own_cross, const double *fixed_cross, const double *own_stat,
                  double *precision_factor, double *schur, double *projected, double *work) {
    // The caller's buffer is cut into two q x q matrices and two vectors of max(p, q). The vectors
    // take the longer length because the draw kernel's u and t share the same sizing.
    double *product = work, *precision = work + q * q;
    double *u = precision + q * q, *t = u + (p > q ? p : q);
    for (int l = first; l < last; ++l) {
        const std::size_t at = static_cast<std::size_t>(l);
        const double *ww = own_cross + at * q * q;
        double *R = precision_factor + at * q * q;
        // The shift keeps the matrix positive definite even for a level with few rows or none.
        // With no rows the cross products are 0, R is sqrt(sigma2) I, and the later draw reduces
        // to L z, a draw from N(0, D).
        dense::congruence_plus_shift(ww, L, q, sigma2, product, precision);
        // Stops at once, so the levels after l in this range keep whatever factors they had
        // before; nothing of the range may be used for a draw.
        if (!dense::cholesky(precision, q, R)) return l;
        // A plain block needs R alone. F and h then keep older values, so the draw must be told
        // the same mode as the factorisation.
        if (!collapsed) continue;
        const double *wx = fixed_cross + at * q * p;
        double *F = schur + at * q * p;
        double *h = projected + at * q;
        for (int c = 0; c < p; ++c) {
            // The q x p matrices are stored by rows while the solves take a contiguous vector, so
            // column c is gathered into u here and scattered back into F below.
            for (int k = 0; k < q; ++k) u[k] = wx[k * p + c];
            dense::lower_transposed_times(L, q, u, t);
            dense::forward_solve(R, q, t);
            for (int k = 0; k < q; ++k) F[k * p + c] = t[k];
        }
        // h depends on the partial residuals through own_stat, so the pass over this term's rows
        // has to come before a collapsed factorisation.
        dense::lower_transposed_times(L, q, own_stat + at * q, h);
        dense::forward_solve(R, q, h);
    }
    return -1;
}

// Draws b_l = L R^-T (t + sqrt(sigma2) z), where t = R^-1 L'(W_l'W r_l - W_l'W X_l beta). This has
// the conditional mean and the covariance sigma2 L (R R')^-1 L' without forming either. It relies
// on the R left by the factor kernel for the same L and sigma2.
template <typename P, typename Q>
void draw_kernel(int first, int last, P p, Q q, const double *L, double sigma2, bool collapsed,
                 const double *fixed_cross, const double *own_stat, const double *precision_factor,
                 const double *schur, const double *projected, const double *beta,
                 const double *normals, double *effects, double *work) {
    double *u = work, *t = work + (p > q ? p : q);
    const double sd = std::sqrt(sigma2);
    for (int l = first; l < last; ++l) {
        const std::size_t at = static_cast<std::size_t>(l);
        const double *R = precision_factor + at * q * q;
        double *b = effects + at * q;
        // Both branches give the same t in exact arithmetic: with beta integrated against F and h
        // already at hand, h_l - F_l beta saves the product with L' and the forward solve that the
        // plain branch makes.
        if (collapsed) {
            dense::minus_product(projected + at * q, schur + at * q * p, q, p, beta, t);
        } else {
            dense::minus_product(own_stat + at * q, fixed_cross + at * q * p, q, p, beta, u);
            dense::lower_transposed_times(L, q, u, t);
            dense::forward_solve(R, q, t);
        }
        // Indexed by the level and not by the position in the range, so a level takes the same
        // normals however the levels are divided.
        const double *z = normals + at * q;
        // The noise goes in before the back solve, so that one solve serves the mean and the
        // random part together.
        for (int k = 0; k < q; ++k) t[k] += sd * z[k];
        dense::back_solve_transposed(R, q, t);
        // Returns from the scaled coefficients to the effects themselves, the only place where
        // this kernel writes b.
        dense::lower_times(L, q, t, b);
    }
}

// Level l's F_l'F_l and F_l'h_l, each entry a sum over k from 0 that is
// then added to the range's sums, level after level.
template <typename P, typename Q>
void schur_kernel(int first, int last, P p, Q q, const double *schur, const double *projected,
                  double *schur_sum, double *schur_rhs) {
    // The range's sums start afresh on each call, and a range without levels leaves zeros that can
    // be added harmlessly.
    for (int a = 0; a < p * p; ++a) schur_sum[a] = 0.0;
    for (int a = 0; a < p; ++a) schur_rhs[a] = 0.0;
    for (int l = first; l < last; ++l) {
        const double *F = schur + static_cast<std::size_t>(l) * q * p;
        const double *h = projected + static_cast<std::size_t>(l) * q;
        for (int a = 0; a < p; ++a) {
            // Only entries with b >= a are summed; those below the diagonal stay 0, so a reader
            // must take the upper triangle.
            for (int b = a; b < p; ++b) {
                double sum = 0.0;
                for (int k = 0; k < q; ++k) sum += F[k * p + a] * F[k * p + b];
                schur_sum[a * p + b] += sum;
            }
            double sum = 0.0;
            for (int k = 0; k < q; ++k) sum += F[k * p + a] * h[k];
            schur_rhs[a] += sum;
        }
    }
}

// Coefficient a of the fixed statistic: the levels' X_l'W r_l summed in
// level order, each less (W_l'W X_l)'b_l when given the effects.
template <bool GivenEffects, typename P, typename Q>
void fixed_statistic_kernel(int first, int last, P p, Q q, const double *fixed_stat,
                            const double *fixed_cross, const double *effects, double *out) {
    // The coefficient is the outer loop so that each sum runs over the levels in order.
    // GivenEffects is a template argument, so the choice is settled at compile time and the
    // effects are not read when it is false.
    for (int a = 0; a < p; ++a) {
        double sum = 0.0;
        for (int l = first; l < last; ++l) {
            double value = fixed_stat[static_cast<std::size_t>(l) * p + a];
            if (GivenEffects) {
                const double *wx = fixed_cross + static_cast<std::size_t>(l) * q * p;
                const double *b = effects + static_cast<std::size_t>(l) * q;
                double fitted = 0.0;
                for (int k = 0; k < q; ++k) fitted += wx[k * p + a] * b[k];
                value -= fitted;
            }
            sum += value;
        }
        out[a] = sum;
    }
}

// The upper triangle of sum_l b_l b_l', each entry summed in level order.
template <typename Q>
void outer_kernel(int first, int last, Q q, const double *effects, double *out) {
    // Entries are assigned, not added to, so the output needs no clearing. Those below the
    // diagonal are not written, and draw_covariance reads only j >= i.
    for (int i = 0; i < q; ++i) {
        for (int j = i; j < q; ++j) {
            double sum = 0.0;
            for (int l = first; l < last; ++l) {
                const double *e = effects + static_cast<std::size_t>(l) * q;
                sum += e[i] * e[j];
            }
            out[i * q + j] = sum;
        }
    }
}

}  // namespace

// Records the sizes before any storage is asked for, since obtain_storage computes its lengths
// from them. The prior's kind is taken here because it decides whether auxiliaries are stored; its
// values come with set_prior.
Status TermBlock::obtain(const TermDesign &design, const TermPrior &prior, int p, int ranges,
                         int rows) {
    levels_ = design.levels;
    dim_ = design.dim();
    // The index of the coefficient that acts as an intercept: 0 for a declared one, else the first
    // column made of ones, else -1. Without a declared intercept nothing is put in front of the
    // columns, so column j is coefficient j.
    ones_ = design.intercept ? 0 : -1;
    for (int j = 0; ones_ < 0 && j < design.column_count; ++j)
        if (checks::all_ones(design.columns[j], static_cast<std::size_t>(rows))) ones_ = j;
    fixed_ = p;
    kind_ = prior.kind;
    const std::size_t name_length = std::strlen(design.name);
    // A range count of -1 makes obtain_storage fail before it obtains anything, which reuses its
    // message, with an empty name, for this failure too.
    if (!name_.obtain(name_length + 1)) return obtain_storage(-1);
    std::memcpy(name_.get(), design.name, name_length + 1);
    return obtain_storage(ranges);
}

// Gives another chain the same shape and prior but storage of its own. The cross products,
// covariance and effects are not copied: form_cross_products and set_start have to fill them
// before a draw.
Status TermBlock::obtain_like(const TermBlock &like) {
    levels_ = like.levels_;
    dim_ = like.dim_;
    ones_ = like.ones_;
    fixed_ = like.fixed_;
    kind_ = like.kind_;
    prior_df_ = like.prior_df_;
    hw_df_ = like.hw_df_;
    const std::size_t name_length = std::strlen(like.name());
    if (!name_.obtain(name_length + 1)) return obtain_storage(-1);
    std::memcpy(name_.get(), like.name(), name_length + 1);
    // The range count is not kept as a field, so it is recovered from the partial sums: 8 ranges
    // of 19 doubles are 152, and 152 / 19 = 8.
    const Status obtained = obtain_storage(static_cast<int>(like.partials_.size() / like.partial_stride_));
    // Must come before the copies below, whose targets may not exist after a failure.
    if (!obtained.ok()) return obtained;
    const std::size_t q = static_cast<std::size_t>(dim_);
    std::memcpy(prior_scale_.get(), like.prior_scale_.get(), q * q * sizeof(double));
    std::memcpy(inverse_scale2_.get(), like.inverse_scale2_.get(), q * sizeof(double));
    return Status();
}

// The requests are joined by &&, so the first failure ends them and one message covers all. The
// arrays by level grow with m, while the partial sums grow with the number of ranges.
Status TermBlock::obtain_storage(int ranges) {
    const std::size_t m = static_cast<std::size_t>(levels_);
    const std::size_t q = static_cast<std::size_t>(dim_), fixed = static_cast<std::size_t>(fixed_);
    // One range's sums: a p x p matrix, two vectors of p and a q x q matrix. With p = 3 and q = 2
    // that is 9 + 6 + 4 = 19 doubles.
    partial_stride_ = fixed * fixed + 2 * fixed + q * q;
    const bool obtained =
        ranges >= 0 && own_cross_.obtain(m * q * q) && fixed_cross_.obtain(m * q * fixed) &&
        own_stat_.obtain(m * q) && fixed_stat_.obtain(m * fixed) &&
        precision_factor_.obtain(m * q * q) && schur_.obtain(m * q * fixed) &&
        projected_.obtain(m * q) && effects_.obtain(m * q) && cov_.obtain(q * q) &&
        cov_factor_.obtain(q * q) && prior_scale_.obtain(q * q) && inverse_scale2_.obtain(q) &&
        auxiliary_.obtain(kind_ == CovarianceKind::huang_wand ? q : 0) &&
        partials_.obtain(static_cast<std::size_t>(ranges) * partial_stride_) &&
        work_.obtain(scratch_size() > 2 * q * q + q ? scratch_size() : 2 * q * q + q);
    if (!obtained)
        return Status::failure(StatusCode::storage, 0.0,
                               "the sampler could not obtain the storage of term '%s' (%d levels "
                               "of %d coefficients)",
                               name_.ok() ? name_.get() : "", levels_, dim_);
    return Status();
}

// Sized by the factor kernel, which needs two q x q matrices and two vectors of max(p, q). With p
// = 3 and q = 2 this gives 8 + 6 + 2 = 16 doubles; the draw kernel uses 6 of them and the cross
// products p + q = 5.
std::size_t TermBlock::scratch_size() const {
    const std::size_t q = static_cast<std::size_t>(dim_), p = static_cast<std::size_t>(fixed_);
    return 2 * q * q + 2 * (p > q ? p : q) + q;
}

// Reads kind_, so obtain must have run first with the same prior.
void TermBlock::set_prior(const TermPrior &prior) {
    const int q = dim_;
    if (kind_ == CovarianceKind::inverse_wishart) {
        copy_symmetric(prior.scale, q, prior_scale_.get());
        prior_df_ = prior.df;
    } else {
        hw_df_ = prior.df;
        // Stored in the form of an inverse-Wishart prior's degrees, so that draw_covariance adds
        // the levels in the same way for both kinds: nu = 2 and q = 3 give 4, and with 10 levels
        // the draw has 14. hw_df_ keeps nu itself for the auxiliaries.
        prior_df_ = prior.df + static_cast<double>(q - 1);
        for (int j = 0; j < q; ++j) inverse_scale2_[j] = 1.0 / (prior.scales[j] * prior.scales[j]);
    }
}

// Has to follow each change of cov_, because the level kernels, the translation and the
// auxiliaries read only the factor. False means that cov_ is not numerically positive definite.
bool TermBlock::refactor_covariance() {
    return dense::cholesky(cov_.get(), dim_, cov_factor_.get());
}

// The factor comes first: a refused covariance returns before the effects are touched, and the
// auxiliaries below are computed from it. The effects start at 0.
bool TermBlock::set_start(const double *cov) {
    copy_symmetric(cov, dim_, cov_.get());
    if (!refactor_covariance()) return false;
    const std::size_t n = static_cast<std::size_t>(levels_) * static_cast<std::size_t>(dim_);
    for (std::size_t k = 0; k < n; ++k) effects_[k] = 0.0;
    if (huang_wand()) {
        // a_j at the mode of its conditional IG((nu + q)/2, nu (D^-1)_jj +
        // 1/A_j^2): the scale over (shape + 1).
        const int q = dim_;
        double *column = work_.get();
        for (int j = 0; j < q; ++j) {
            for (int i = 0; i < q; ++i) column[i] = i == j ? 1.0 : 0.0;
            dense::forward_solve(cov_factor_.get(), q, column);
            // The column now holds L^-1 e_j, and since D^-1 = L^-T L^-1 its squared length is
            // (D^-1)_jj. For q = 1 and D = 4, L is 2, the column 0.5 and the sum 0.25.
            double inverse_jj = 0.0;
            for (int i = 0; i < q; ++i) inverse_jj += column[i] * column[i];
            const double scale = hw_df_ * inverse_jj + inverse_scale2_[j];
            // With nu = 2, q = 1, D = 4 and A = 2 the scale is 2 * 0.25 + 0.25 = 0.75, the shape
            // 1.5, and the auxiliary starts at 0.75 / 2.5 = 0.3.
            auxiliary_[j] = scale / (0.5 * (hw_df_ + static_cast<double>(q)) + 1.0);
        }
    }
    return true;
}

// Writes only the slices of levels first to last - 1, so separate ranges can be formed at once if
// each has its own work, of at least q + p doubles.
void TermBlock::form_cross_products(const RowStore &store, int term, int first, int last,
                                    double *work) {
    const TermRows &rows = store.term(term);
    const int q = dim_, p = fixed_;
    double *w = work, *x = w + q;
    for (int l = first; l < last; ++l) {
        double *ww = own_cross_.get() + static_cast<std::size_t>(l) * q * q;
        double *wx = fixed_cross_.get() + static_cast<std::size_t>(l) * q * p;
        // Cleared because the sums are formed again when the weights change; a level without rows
        // keeps these zeros.
        for (int k = 0; k < q * q; ++k) ww[k] = 0.0;
        for (int k = 0; k < q * p; ++k) wx[k] = 0.0;
        // Level l owns the positions from start[l] up to, but not including, start[l + 1] in the
        // term's order.
        for (int i = rows.start[l]; i < rows.start[l + 1]; ++i) {
            // A user's interrupt is seen while the sums of a large design form.
            if ((i & 0x3fff) == 0) host::poll_interrupt(std::int64_t(1) << 14);
            const double *record = store.record(rows.order, static_cast<std::size_t>(i));
            row_values(record, rows.slots, rows.intercept, q, w);
            row_values(record, store.fixed_slots(), store.fixed_intercept(), p, x);
            const double omega = store.weight_at(rows.order, static_cast<std::size_t>(i));
            for (int a = 0; a < q; ++a) {
                // The weight enters once, through the left factor, so both products below carry
                // omega a single time.
                const double wa = w[a] * omega;
                for (int b = a; b < q; ++b) ww[a * q + b] += wa * w[b];
                for (int b = 0; b < p; ++b) wx[a * p + b] += wa * x[b];
            }
        }
        // The loop over rows fills only b >= a, so the lower triangle is copied once at the end of
        // the level.
        for (int a = 0; a < q; ++a)
            for (int b = 0; b < a; ++b) ww[a * q + b] = ww[b * q + a];
    }
}

// Has to run for a range before its draw_levels, and again whenever sigma2, the covariance or the
// cross products change. The failing level comes out through the captured variable; the caller
// must check for -1 before going on.
int TermBlock::factor_levels(int first, int last, double sigma2, bool collapsed, double *work) {
    int failed = -1;
    with_fixed_order(fixed_, [&](auto p) {
        with_term_order(dim_, [&](auto q) {
            failed = factor_kernel(first, last, p, q, cov_factor_.get(), sigma2, collapsed,
                                   own_cross_.get(), fixed_cross_.get(), own_stat_.get(),
                                   precision_factor_.get(), schur_.get(), projected_.get(), work);
        });
    });
    return failed;
}

// Valid only after a collapsed factor_levels of the same levels. Integrating the effects out takes
// sum F_l'F_l from X'W X and sum F_l'h_l from X'W r in beta's scaled precision and right-hand
// side. Each range writes its own partial(r), so threads share no sum.
void TermBlock::schur_sums(int first, int last, int r) {
    double *schur_sum = partial(r) + schur_at();
    double *schur_rhs = partial(r) + schur_rhs_at();
    with_fixed_order(fixed_, [&](auto p) {
        with_term_order(dim_, [&](auto q) {
            schur_kernel(first, last, p, q, schur_.get(), projected_.get(), schur_sum, schur_rhs);
        });
    });
}

// With given_effects the current effects' fit is removed, as needed for beta conditional on them.
// Without it they stay in the statistic, and the correction for integrating them out is schur_rhs
// instead.
void TermBlock::fixed_statistic(int first, int last, int r, bool given_effects) {
    double *out = partial(r) + fixed_statistic_at();
    with_fixed_order(fixed_, [&](auto p) {
        with_term_order(dim_, [&](auto q) {
            if (given_effects)
                fixed_statistic_kernel<true>(first, last, p, q, fixed_stat_.get(), fixed_cross_.get(),
                                             effects_.get(), out);
            else
                fixed_statistic_kernel<false>(first, last, p, q, fixed_stat_.get(), fixed_cross_.get(),
                                              effects_.get(), out);
        });
    });
}

// sigma2 and collapsed must be those passed to factor_levels, since R contains the first and F and
// h exist only for the second. beta is the value being conditioned on, so a new one has to be
// drawn before this call.
void TermBlock::draw_levels(int first, int last, const double *beta, double sigma2,
                            bool collapsed, const double *normals, double *work) {
    with_fixed_order(fixed_, [&](auto p) {
        with_term_order(dim_, [&](auto q) {
            draw_kernel(first, last, p, q, cov_factor_.get(), sigma2, collapsed,
                        fixed_cross_.get(), own_stat_.get(), precision_factor_.get(),
                        schur_.get(), projected_.get(), beta, normals, effects_.get(), work);
        });
    });
}

// Reads the effects as they stand, so it belongs after their last change in the sweep, a shift of
// the intercepts included.
void TermBlock::outer_products(int first, int last, int r) {
    double *out = partial(r) + outer_at();
    with_term_order(dim_, [&](auto q) { outer_kernel(first, last, q, effects_.get(), out); });
}

// D | effects ~ IW(Psi + sum_l b_l b_l', nu + m), Psi = 2 nu diag(1/a) and
// nu + q - 1 in place of nu for a Huang-Wand prior; the upper triangle of
// the draw is kept and mirrored, and factorised for the next sweep. Then,
// for a Huang-Wand prior, each a_j | D ~ IG((nu + q)/2, nu (D^-1)_jj +
// 1/A_j^2): the a_j enter p(D | a) as a_j^-(nu+q-1)/2 exp(-nu (D^-1)_jj / a_j)
// and their prior as a_j^-3/2 exp(-1/(A_j^2 a_j)).
TermBlock::Draw TermBlock::draw_covariance(const double *outer_sum, const InverseWishartDraws &draws,
                                           ChainDraws &source) {
    const int q = dim_;
    // These are arrays of row pointers indexed from 1, which is why each access below adds 1 to
    // both indices.
    double **scale = draws.scale();
    double **draw = draws.result();
    for (int i = 0; i < q; ++i) {
        for (int j = i; j < q; ++j) {
            const double sum = outer_sum[i * q + j];
            // Stays 0 off the diagonal under a Huang-Wand prior, whose scale matrix is diagonal
            // given the auxiliaries.
            double psi = 0.0;
            if (!huang_wand()) psi = prior_scale_[static_cast<std::size_t>(i) * q + j];
            else if (i == j) psi = 2.0 * hw_df_ / auxiliary_[i];
            scale[i + 1][j + 1] = psi + sum;
            scale[j + 1][i + 1] = scale[i + 1][j + 1];
        }
    }
    // Psi + sum b b' is positive definite unless the effects have overflowed
    // (or carry too few digits beside Psi): then nothing is drawn, rather
    // than an inverse-Wishart variate of a scale that is not one.
    double *work = work_.get();
    // The checks take a contiguous matrix indexed from 0, so the scale is copied into the first q
    // x q doubles of work_; the space behind it is handed to the positive-definiteness check.
    for (int i = 0; i < q; ++i)
        for (int j = 0; j < q; ++j) work[i * q + j] = scale[i + 1][j + 1];
    if (!checks::all_finite(work, static_cast<std::size_t>(q) * q) ||
        !checks::positive_definite(work, q, work + q * q))
        return Draw::scale_not_positive_definite;
    // Each level contributes one outer product and so one degree of freedom to the prior's.
    if (!draws.draw(prior_df_ + static_cast<double>(levels_), q, source))
        return Draw::draw_not_positive_definite;
    double *cov = cov_.get();
    for (int i = 0; i < q; ++i)
        for (int j = 0; j < q; ++j)
            cov[i * q + j] = i <= j ? draw[i + 1][j + 1] : draw[j + 1][i + 1];
    // cov_ already holds the new draw here, so a failure leaves no usable covariance and factor
    // behind, and the chain cannot go on from it.
    if (!checks::all_finite(cov, static_cast<std::size_t>(q) * q) || !refactor_covariance())
        return Draw::draw_not_positive_definite;
    // Comes after the refactorisation because the auxiliaries are conditional on the new D, which
    // they read through its factor.
    if (huang_wand()) draw_auxiliary(source);
    return Draw::drawn;
}

// Gives the term's share in the conditional of c when b_l - c e_j ~ N(0, D) for each level:
// precision m (D^-1)_jj and linear part e_j'D^-1 sum_l b_l. For q = 1, D = 4 and 10 effects
// summing to 6 these are 2.5 and 1.5, a mean of 0.6, the effects' average. Requires ones_ >= 0.
void TermBlock::intercept_translation(double &precision, double &linear) {
    const int q = dim_, j = ones_;
    // D^-1 e_j = L^-T L^-1 e_j, whose entry j is (D^-1)_jj.
    double *row = work_.get();
    double *sum = row + q;
    for (int i = 0; i < q; ++i) row[i] = i == j ? 1.0 : 0.0;
    dense::forward_solve(cov_factor_.get(), q, row);
    dense::back_solve_transposed(cov_factor_.get(), q, row);
    for (int i = 0; i < q; ++i) sum[i] = 0.0;
    const double *b = effects_.get();
    for (int l = 0; l < levels_; ++l, b += q)
        for (int i = 0; i < q; ++i) sum[i] += b[i];
    // D^-1 is symmetric, so the column just solved for also serves as its row j.
    double dot = 0.0;
    for (int i = 0; i < q; ++i) dot += row[i] * sum[i];
    precision = static_cast<double>(levels_) * row[j];
    linear = dot;
}

// Leaves the fitted values unchanged only if beta_0 gains the same c, since this coefficient
// multiplies 1 in each row. Requires ones_ >= 0: at -1 the first write would fall before the
// array.
void TermBlock::shift_intercepts(double c) {
    const std::size_t q = static_cast<std::size_t>(dim_);
    double *b = effects_.get() + ones_;
    for (int l = 0; l < levels_; ++l, b += q) *b -= c;
}

// Takes its variates from the chain's stream in increasing j, an order that must stay fixed for a
// seed to give the same draws.
void TermBlock::draw_auxiliary(ChainDraws &source) {
    const int q = dim_;
    double *column = work_.get();
    // The shape is common to all the coefficients, 2.5 for nu = 2 and q = 3; only the scale
    // differs between them.
    const double shape = 0.5 * (hw_df_ + static_cast<double>(q));
    for (int j = 0; j < q; ++j) {
        for (int i = 0; i < q; ++i) column[i] = i == j ? 1.0 : 0.0;
        dense::forward_solve(cov_factor_.get(), q, column);
        double inverse_jj = 0.0;
        for (int i = 0; i < q; ++i) inverse_jj += column[i] * column[i];
        // The same scale as in set_start, with a draw in place of the mode. The new value enters
        // Psi at the next covariance draw.
        auxiliary_[j] = inverse_gamma(shape, hw_df_ * inverse_jj + inverse_scale2_[j], source);
    }
}

}  // namespace gibbs
}  // namespace pemrix
