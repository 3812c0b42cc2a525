// sampler.cpp - the Gibbs sweep over K random terms (see sampler.h for the
// order, term_block.h for the algebra of a block and response.h for
// sigma2).
//
// beta from sigma2 times its precision P and right-hand side h is drawn as
// beta = U^-T (U^-1 h + sigma z), U U' = P, so that beta ~ N(P^-1 h,
// sigma2 P^-1); with a term integrated out, P = sigma2 Sigma0^-1 + X'WX -
// sum_l F_l'F_l and h = sigma2 Sigma0^-1 mu0 + X'W r - sum_l F_l'h_l.
#include "gibbs/sampler.h"

#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "boundary.h"
#include "gibbs/variates.h"
#include "host_random.h"
#include "numeric/checks.h"
#include "numeric/dense_kernels.h"

namespace pemrix {
namespace gibbs {

namespace {

// The collapsed precision of beta is a difference of two positive matrices,
// X'WX - sum F'F, each entry carrying a rounding error of about 1e-16 times
// X'WX's. When a diagonal entry keeps less than this fraction of the
// uncollapsed one (an effect variance some 1e12 times the residual
// variance), fewer than four digits of it would be left, and beta is drawn
// from its conditional given the effects instead, which is exact at any
// scale.
const double kCollapseKeep = 1e-12;

bool finite_positive(double x) { return std::isfinite(x) && x > 0.0; }

// The work of a range of levels for the interrupt budget: a level's
// factors, draws or sums cost about what a few rows of a pass cost.
void poll_levels(int first, int last) { host::poll_interrupt(std::int64_t(last - first) * 8); }

// A symmetric matrix from the upper triangle of the column-major a.
void copy_symmetric(const double *a, int n, double *into) {
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) into[i * n + j] = i <= j ? a[j * n + i] : a[i * n + j];
}

// Whether the column-major q x q matrix a is finite, symmetric and positive
// definite (its upper triangle factorised); work holds 2 q^2 doubles.
enum class Matrix { fine, not_symmetric, not_positive_definite };
Matrix check_matrix(const double *a, int q, double *work) {
    if (!checks::symmetric(a, q)) return Matrix::not_symmetric;
    const std::size_t n = static_cast<std::size_t>(q) * q;
    copy_symmetric(a, q, work);
    return checks::positive_definite(work, q, work + n) ? Matrix::fine
                                                        : Matrix::not_positive_definite;
}

}  // namespace

void Sampler::fail(StatusCode code, const char *format, ...) {
    status_.code = code;
    status_.sweep = static_cast<double>(sweeps_);
    std::va_list args;
    va_start(args, format);
    std::vsnprintf(status_.message, sizeof status_.message, format, args);
    va_end(args);
}

Status Sampler::check(const Design &d, const Priors &priors) const {
    if (d.rows < 1) return Status::refusal("the design needs at least one row (it has %d)", d.rows);
    if (d.term_count < 1)
        return Status::refusal("the design needs at least one random term (it has %d)", d.term_count);
    if (d.fixed_column_count < 0)
        return Status::refusal("the design has %d fixed columns", d.fixed_column_count);
    if (d.response == nullptr || d.terms == nullptr ||
        (d.fixed_column_count > 0 && d.fixed_columns == nullptr))
        return Status::refusal("the design lacks one of its arrays");
    const std::size_t N = static_cast<std::size_t>(d.rows);
    for (std::size_t i = 0; i < N; ++i) {
        // A user's interrupt is seen while a large design is checked.
        if ((i & 0x3fff) == 0) host::poll_interrupt(std::int64_t(1) << 14);
        if (!std::isfinite(d.response[i]))
            return Status::refusal("the response of row %zu is not finite (it is %g)", i + 1, d.response[i]);
        if (d.weights != nullptr && !finite_positive(d.weights[i]))
            return Status::refusal("the weight of row %zu must be positive and finite (it is %g)", i + 1,
                          d.weights[i]);
        if (d.offset != nullptr && !std::isfinite(d.offset[i]))
            return Status::refusal("the offset of row %zu is not finite (it is %g)", i + 1, d.offset[i]);
        if (d.family == Family::gaussian && d.offset != nullptr &&
            !std::isfinite(d.response[i] - d.offset[i]))
            return Status::refusal("the response less the offset of row %zu is not finite", i + 1);
    }
    for (int c = 0; c < d.fixed_column_count; ++c) {
        if (d.fixed_columns[c] == nullptr) return Status::refusal("the design lacks fixed column %d", c + 1);
        for (std::size_t i = 0; i < N; ++i) {
            if ((i & 0xffff) == 0) host::poll_interrupt(std::int64_t(1) << 16);
            if (!std::isfinite(d.fixed_columns[c][i]))
                return Status::refusal("fixed column %d of row %zu is not finite (it is %g)", c + 1, i + 1,
                              d.fixed_columns[c][i]);
        }
    }
    for (int k = 0; k < d.term_count; ++k) {
        const TermDesign &t = d.terms[k];
        const char *name = t.name != nullptr ? t.name : "";
        if (t.name == nullptr || t.codes == nullptr || (t.column_count > 0 && t.columns == nullptr))
            return Status::refusal("term %d of the design lacks one of its arrays", k + 1);
        if (t.levels < 1)
            return Status::refusal("term '%s' needs at least one level (it has %d)", name, t.levels);
        if (t.column_count < 0 || t.dim() < 1)
            return Status::refusal("term '%s' needs at least one coefficient (it has %d)", name, t.dim());
        for (std::size_t i = 0; i < N; ++i) {
            if ((i & 0xffff) == 0) host::poll_interrupt(std::int64_t(1) << 16);
            if (t.codes[i] < 1 || t.codes[i] > t.levels)
                return Status::refusal("row %zu of term '%s' has level %d, outside 1..%d", i + 1, name,
                              t.codes[i], t.levels);
        }
        for (int c = 0; c < t.column_count; ++c) {
            if (t.columns[c] == nullptr)
                return Status::refusal("term '%s' lacks its column %d", name, c + 1);
            for (std::size_t i = 0; i < N; ++i) {
                if ((i & 0xffff) == 0) host::poll_interrupt(std::int64_t(1) << 16);
                if (!std::isfinite(t.columns[c][i]))
                    return Status::refusal("column %d of term '%s' is not finite in row %zu (it is %g)",
                                  c + 1, name, i + 1, t.columns[c][i]);
            }
        }
    }

    const int p = d.fixed();
    if (p > 0 && (priors.beta_mean == nullptr || priors.beta_cov == nullptr))
        return Status::refusal("the prior of beta lacks its values");
    if (priors.terms == nullptr) return Status::refusal("the priors lack their terms");
    if (!checks::all_finite(priors.beta_mean, static_cast<std::size_t>(p)))
        return Status::refusal("the prior mean of beta is not finite");
    // Working storage of the matrix checks, in the library's storage.
    int longest = p;
    for (int k = 0; k < d.term_count; ++k) longest = d.terms[k].dim() > longest ? d.terms[k].dim() : longest;
    OwnedBlock<double> work;
    if (!work.obtain(2 * static_cast<std::size_t>(longest) * static_cast<std::size_t>(longest)))
        return Status::failure(StatusCode::storage, 0.0,
                               "the sampler could not obtain the storage of its checks");
    switch (check_matrix(priors.beta_cov, p, work.get())) {
        case Matrix::not_symmetric:
            return Status::refusal("the prior covariance of beta is not a finite symmetric matrix");
        case Matrix::not_positive_definite:
            return Status::refusal("the prior covariance of beta is not positive definite");
        case Matrix::fine: break;
    }
    const Sigma2Prior &s = priors.sigma2;
    if (d.family != Family::gaussian) {
        // No residual variance: its prior and start are not read.
    } else if (s.kind == Sigma2Kind::inverse_gamma) {
        if (!finite_positive(s.shape) || !finite_positive(s.scale))
            return Status::refusal("the inverse-gamma prior of sigma2 needs a positive finite shape and "
                          "scale (they are %g and %g)",
                          s.shape, s.scale);
    } else if (!finite_positive(s.df) || !finite_positive(s.scale)) {
        return Status::refusal("the half-t prior of sigma needs positive finite degrees of freedom and "
                      "scale (they are %g and %g)",
                      s.df, s.scale);
    }
    for (int k = 0; k < d.term_count; ++k) {
        const TermDesign &t = d.terms[k];
        const TermPrior &prior = priors.terms[k];
        const int q = t.dim();
        if (prior.kind == CovarianceKind::inverse_wishart) {
            if (prior.scale == nullptr) return Status::refusal("the prior of term '%s' lacks its scale", t.name);
            switch (check_matrix(prior.scale, q, work.get())) {
                case Matrix::not_symmetric:
                    return Status::refusal("the prior scale of term '%s' is not a finite symmetric matrix",
                                  t.name);
                case Matrix::not_positive_definite:
                    return Status::refusal("the prior scale of term '%s' is not positive definite", t.name);
                case Matrix::fine: break;
            }
            // IW(Psi, nu) in dimension q is a proper law only for nu > q - 1.
            if (!(std::isfinite(prior.df) && prior.df > static_cast<double>(q - 1)))
                return Status::refusal("the prior degrees of freedom of term '%s' must exceed %d (they are "
                              "%g)",
                              t.name, q - 1, prior.df);
        } else {
            if (prior.scales == nullptr) return Status::refusal("the prior of term '%s' lacks its scales", t.name);
            if (!finite_positive(prior.df))
                return Status::refusal("the Huang-Wand prior of term '%s' needs positive finite degrees "
                              "of freedom (they are %g)",
                              t.name, prior.df);
            for (int j = 0; j < q; ++j)
                if (!finite_positive(prior.scales[j]) ||
                    !finite_positive(1.0 / (prior.scales[j] * prior.scales[j])))
                    return Status::refusal("the Huang-Wand prior of term '%s' needs positive finite "
                                  "scales whose inverse squares are finite (scale %d is %g)",
                                  t.name, j + 1, prior.scales[j]);
        }
    }
    return Status();
}

// The start against the model's dimensions (the design's, or a chain's
// whose model another chain shares).
Status Sampler::check_start(const Start &start) const {
    const int p = fixed_;
    if (p > 0 && start.beta == nullptr) return Status::refusal("the start of beta lacks its values");
    if (start.covariances == nullptr) return Status::refusal("the start lacks its terms' covariances");
    int longest = 1;
    for (int k = 0; k < term_count(); ++k) longest = term(k).dim() > longest ? term(k).dim() : longest;
    OwnedBlock<double> work;
    if (!work.obtain(2 * static_cast<std::size_t>(longest) * static_cast<std::size_t>(longest)))
        return Status::failure(StatusCode::storage, 0.0,
                               "the sampler could not obtain the storage of its checks");
    if (!checks::all_finite(start.beta, static_cast<std::size_t>(p)))
        return Status::refusal("the starting beta is not finite");
    if (has_sigma2() && !finite_positive(start.sigma2))
        return Status::refusal("the starting sigma2 must be positive and finite (it is %g)", start.sigma2);
    for (int k = 0; k < term_count(); ++k) {
        const int q = term(k).dim();
        if (start.covariances[k] == nullptr)
            return Status::refusal("the start lacks the covariance of term '%s'", term(k).name());
        switch (check_matrix(start.covariances[k], q, work.get())) {
            case Matrix::not_symmetric:
                return Status::refusal("the starting covariance of term '%s' is not a finite symmetric "
                              "matrix",
                              term(k).name());
            case Matrix::not_positive_definite:
                return Status::refusal("the starting covariance of term '%s' is not positive definite",
                              term(k).name());
            case Matrix::fine: break;
        }
    }
    return Status();
}

Status Sampler::obtain(const Design &d, const Priors &priors) {
    const std::size_t p = static_cast<std::size_t>(fixed_);
    // Every per-level block must be a size the allocator can count in bytes.
    long long all_level_draws = static_cast<long long>(p) * d.term_count;
    for (int k = 0; k < d.term_count; ++k) {
        const long long m = d.terms[k].levels, q = d.terms[k].dim();
        if (!checks::fits_in_int({q}) || !checks::fits_in_bytes({m, q, q}, sizeof(double)) ||
            !checks::fits_in_bytes({m, q, static_cast<long long>(p)}, sizeof(double)) ||
            !checks::fits_in_bytes({m * q + static_cast<long long>(p)}, sizeof(double)))
            return Status::failure(StatusCode::too_large, 0.0,
                                   "term '%s' has too many levels and coefficients (%lld x %lld) "
                                   "for the sampler's storage",
                                   d.terms[k].name, m, q);
        all_level_draws += m * q;
    }
    if (!checks::fits_in_bytes({static_cast<long long>(p), static_cast<long long>(p)}, sizeof(double)) ||
        !checks::fits_in_bytes({all_level_draws}, sizeof(double)))
        return Status::failure(StatusCode::too_large, 0.0,
                               "the design has too many fixed effects (%zu) or effects for the "
                               "sampler's storage",
                               p);
    if (!store_.make())
        return Status::failure(StatusCode::storage, 0.0,
                               "the sampler could not obtain the storage of its rows");
    {
        // The rows are copied by as many threads as the chain may use.
        alone_.store(false);
        host::Team team(control_.threads, alone_);
        // A probit response's weights are its trials, constant over the
        // sweeps; the other latent responses write theirs before every sweep.
        Design stored = d;
        if (d.family == Family::binomial && d.link == Link::probit) stored.weights = d.trials;
        const Status built = store_->build(stored, team, latent_.weighted(d));
        if (!built.ok()) return built;
    }
    const Status latent = latent_.obtain(d, control_, *store_);
    if (!latent.ok()) return latent;
    fixed_ones_ = d.intercept ? 0 : -1;
    for (int j = 0; fixed_ones_ < 0 && j < d.fixed_column_count; ++j)
        if (checks::all_ones(d.fixed_columns[j], static_cast<std::size_t>(d.rows))) fixed_ones_ = j;
    if (!terms_.obtain(static_cast<std::size_t>(d.term_count)))
        return Status::failure(StatusCode::storage, 0.0,
                               "the sampler could not obtain the storage of its terms");
    for (int k = 0; k < d.term_count; ++k) {
        const Status obtained = terms_[static_cast<std::size_t>(k)].obtain(
            d.terms[k], priors.terms[k], fixed_, store_->term(k).ranges, d.rows);
        if (!obtained.ok()) return obtained;
    }
    return obtain_chain_storage();
}

// What every chain holds beside its terms: beta's sums, the sweep's
// normals, the ranges' sums, the threads' scratch, the covariance draws.
Status Sampler::obtain_chain_storage() {
    const std::size_t p = static_cast<std::size_t>(fixed_);
    const std::size_t K = static_cast<std::size_t>(term_count());
    std::size_t normals = 0, longest_ranges = 0, longest_effects = 0;
    int longest_dim = 1;
    scratch_stride_ = 1;
    for (int k = 0; k < term_count(); ++k) {
        const TermBlock &t = term(k);
        normals += block_normals(k);
        const std::size_t ranges = static_cast<std::size_t>(store_->term(k).ranges);
        if (ranges > longest_ranges) longest_ranges = ranges;
        if (t.dim() > longest_dim) longest_dim = t.dim();
        if (t.scratch_size() > scratch_stride_) scratch_stride_ = t.scratch_size();
        const std::size_t effects = static_cast<std::size_t>(t.levels()) * static_cast<std::size_t>(t.dim());
        if (effects > longest_effects) longest_effects = effects;
    }
    normals += static_cast<std::size_t>(translated_terms());
    const std::size_t first_ranges = static_cast<std::size_t>(store_->term(0).ranges);
    const bool obtained =
        others_.obtain(K * (K - 1)) && beta_.obtain(p) && prior_precision_.obtain(p * p) &&
        prior_shift_.obtain(p) && fixed_cross_.obtain(p * p) && beta_precision_.obtain(p * p) &&
        beta_factor_.obtain(p * p) && beta_rhs_.obtain(p) && schur_sum_.obtain(p * p) &&
        schur_rhs_.obtain(p) && fixed_sum_.obtain(p) &&
        outer_sum_.obtain(static_cast<std::size_t>(longest_dim) * static_cast<std::size_t>(longest_dim)) &&
        normals_.obtain(normals) && range_sums_.obtain(first_ranges * (p * p > 1 ? p * p : 1)) &&
        range_failed_.obtain(longest_ranges) &&
        scratch_.obtain(static_cast<std::size_t>(control_.threads) * scratch_stride_) &&
        work_.obtain(p) && draws_.obtain() && effects_of_.obtain(K) && saved_of_.obtain(K) &&
        saved_beta_.obtain(p) && saved_effects_.obtain(family_ == Family::poisson ? longest_effects : 0) &&
        proposed_.obtain_filled(K + 1, 0) && accepted_.obtain_filled(K + 1, 0) &&
        carried_.obtain(store_->carried() ? 2 * static_cast<std::size_t>(store_->rows()) : 0);
    if (!obtained)
        return Status::failure(StatusCode::storage, 0.0,
                               "the sampler could not obtain the storage of its fixed effects");
    wishart_.emplace(longest_dim);
    if (!wishart_->ok())
        return Status::failure(StatusCode::storage, 0.0,
                               "the sampler could not obtain the storage of its covariance draws");
    for (std::size_t k = 0; k < K; ++k) effects_of_[k] = terms_[k].effects();
    // The other terms of each term, in term order, as its pass sees them.
    for (int k = 0; k < term_count(); ++k) {
        OtherTerm *others = others_.get() + static_cast<std::size_t>(k) * (K - 1);
        int n = 0;
        for (int j = 0; j < term_count(); ++j) {
            if (j == k) continue;
            const TermRows &rows = store_->term(j);
            const int own_order = store_->term(k).order;
            others[n++] = {own_order == rows.order ? nullptr : store_->codes(own_order, rows.order),
                           terms_[static_cast<std::size_t>(j)].effects(), rows.slots, rows.intercept,
                           rows.dim, rows.levels};
        }
    }
    return Status();
}

Status Sampler::set_priors(const Priors &priors) {
    const int p = fixed_;
    double *precision = prior_precision_.get();
    double *factor = beta_factor_.get();
    double *work = work_.get();
    copy_symmetric(priors.beta_cov, p, beta_precision_.get());
    if (!dense::cholesky(beta_precision_.get(), p, factor))
        return Status::refusal("the prior covariance of beta is not positive definite");
    // Sigma0^-1 column by column: L^-T L^-1 e_j.
    for (int j = 0; j < p; ++j) {
        for (int i = 0; i < p; ++i) work[i] = i == j ? 1.0 : 0.0;
        dense::forward_solve(factor, p, work);
        dense::back_solve_transposed(factor, p, work);
        for (int i = 0; i < p; ++i) precision[i * p + j] = work[i];
    }
    // Exactly symmetric, from the upper triangle.
    for (int i = 0; i < p; ++i)
        for (int j = 0; j < i; ++j) precision[i * p + j] = precision[j * p + i];
    for (int i = 0; i < p; ++i) {
        double sum = 0.0;
        for (int k = 0; k < p; ++k) sum += precision[i * p + k] * priors.beta_mean[k];
        prior_shift_[static_cast<std::size_t>(i)] = sum;
    }
    for (int k = 0; k < term_count(); ++k) terms_[static_cast<std::size_t>(k)].set_prior(priors.terms[k]);
    return Status();
}

Status Sampler::set_start(const Start &start) {
    for (int k = 0; k < fixed_; ++k) beta_[static_cast<std::size_t>(k)] = start.beta[k];
    for (int k = 0; k < term_count(); ++k) {
        TermBlock &t = terms_[static_cast<std::size_t>(k)];
        if (!t.set_start(start.covariances[k]))
            return Status::refusal("the starting covariance of term '%s' is not positive definite", t.name());
    }
    return Status();
}

Sampler::Sampler(const Design &design, const Priors &priors, const Start &start,
                 const Control &control)
    : control_(control), family_(design.family), fixed_(design.fixed()) {
    if (control_.threads < 1) control_.threads = 1;
    if (control_.threads > worker_threads::kMaxThreads)
        control_.threads = worker_threads::kMaxThreads;
    status_ = check(design, priors);
    if (!ok()) return;
    status_ = latent_.check(design);
    if (!ok()) return;
    status_ = obtain(design, priors);
    if (!ok()) return;
    status_ = check_start(start);
    if (!ok()) return;
    status_ = set_priors(priors);
    if (!ok()) return;
    form_cross_products();
    if (has_sigma2()) response_.start(priors.sigma2, start.sigma2);
    status_ = set_start(start);
}

Sampler::Sampler(const Sampler &like, const Start &start)
    : control_(like.control_), family_(like.family_), fixed_(like.fixed_),
      fixed_ones_(like.fixed_ones_), store_(like.store_) {
    if (!like.ok() || !store_.ok()) {
        status_ = Status::failure(StatusCode::invalid_input, 0.0,
                                  "a chain can only be added to a chain that started");
        return;
    }
    if (like.latent_.active()) {
        status_ = Status::failure(StatusCode::invalid_input, 0.0,
                                  "a chain of a binomial or poisson response writes its rows, so "
                                  "it takes no other chain on them");
        return;
    }
    if (!terms_.obtain(static_cast<std::size_t>(like.term_count()))) {
        status_ = Status::failure(StatusCode::storage, 0.0,
                                  "the sampler could not obtain the storage of its terms");
        return;
    }
    for (int k = 0; k < like.term_count(); ++k) {
        status_ = terms_[static_cast<std::size_t>(k)].obtain_like(like.term(k));
        if (!ok()) return;
    }
    status_ = obtain_chain_storage();
    if (!ok()) return;
    status_ = check_start(start);
    if (!ok()) return;
    const std::size_t p = static_cast<std::size_t>(fixed_);
    std::memcpy(prior_precision_.get(), like.prior_precision_.get(), p * p * sizeof(double));
    std::memcpy(prior_shift_.get(), like.prior_shift_.get(), p * sizeof(double));
    form_cross_products();
    response_.start(like.response_.prior(), start.sigma2);
    status_ = set_start(start);
}

void Sampler::form_cross_products() {
    alone_.store(false);
    host::Team team(1, alone_);
    form_cross_products(team);
}

// X'WX from the first term's order, range by range, the ranges' sums added
// in order; each term's cross products level by level.
void Sampler::form_cross_products(host::Team &team) {
    const int p = fixed_;
    const RowStore &store = *store_;
    const TermRows &first = store.term(0);
    const int ones = store.fixed_intercept() ? 1 : 0;
    const std::size_t pp = static_cast<std::size_t>(p) * static_cast<std::size_t>(p);
    team.run(first.ranges, [&](long r, int slot) {
        double *xx = range_sums_.get() + static_cast<std::size_t>(r) * pp;
        double *x = scratch(slot);
        for (std::size_t k = 0; k < pp; ++k) xx[k] = 0.0;
        const int begin = first.start[first.range_start[r]];
        const int end = first.start[first.range_start[r + 1]];
        for (int i = begin; i < end; ++i) {
            if ((i & 0x3fff) == 0) host::poll_interrupt(std::int64_t(1) << 14);
            const double *record = store.record(first.order, static_cast<std::size_t>(i));
            for (int a = 0; a < p; ++a) x[a] = RowStore::covariate(record, store.fixed_slots(), ones, a);
            const double omega = store.weight_at(first.order, static_cast<std::size_t>(i));
            for (int a = 0; a < p; ++a) {
                const double xa = x[a] * omega;
                for (int b = a; b < p; ++b) xx[a * p + b] += xa * x[b];
            }
        }
    });
    double *xx = fixed_cross_.get();
    for (std::size_t k = 0; k < pp; ++k) xx[k] = 0.0;
    for (int r = 0; r < first.ranges; ++r) {
        const double *partial = range_sums_.get() + static_cast<std::size_t>(r) * pp;
        for (int a = 0; a < p; ++a)
            for (int b = a; b < p; ++b) xx[a * p + b] += partial[a * p + b];
    }
    for (int a = 0; a < p; ++a)
        for (int b = 0; b < a; ++b) xx[a * p + b] = xx[b * p + a];
    for (int k = 0; k < term_count(); ++k) {
        TermBlock &t = terms_[static_cast<std::size_t>(k)];
        const TermRows &rows = store.term(k);
        team.run(rows.ranges, [&](long r, int slot) {
            t.form_cross_products(store, k, rows.range_start[r], rows.range_start[r + 1], scratch(slot));
        });
    }
}

Sampler::BetaMode Sampler::mode_of(int k) const {
    if (fixed_ == 0) return BetaMode::none;
    if (control_.blocking == Blocking::plain) return k == 0 ? BetaMode::conditional : BetaMode::none;
    return BetaMode::collapsed;
}

std::size_t Sampler::block_normals(int k) const {
    const TermBlock &t = term(k);
    return (mode_of(k) != BetaMode::none ? static_cast<std::size_t>(fixed_) : 0) +
           static_cast<std::size_t>(t.levels()) * static_cast<std::size_t>(t.dim());
}

// W_l'W r_l and X_l'W r_l for every level of term k, r = z - (the other
// terms' fit), range by range; with_residual_sum also sums the weighted
// squared full residuals, each range's rows in order and the ranges' sums
// in order. When the rows carry the residual (row_store.h) the first pass keeps its r and
// every later one forms r from the previous pass's (row_pass.h), the kept
// values alternating between the two halves of carried_.
void Sampler::pass_over(int k, bool with_residual_sum, host::Team &team) {
    TermBlock &t = terms_[static_cast<std::size_t>(k)];
    const TermRows &rows = store_->term(k);
    const int K = term_count();
    const OtherTerm *others = others_.get() + static_cast<std::size_t>(k) * static_cast<std::size_t>(K - 1);
    Pass pass = {store_.get(),
                 &rows,
                 fixed_,
                 beta_.get(),
                 t.effects(),
                 others,
                 K - 1,
                 t.own_statistic(),
                 t.fixed_statistic_by_level()};
    if (store_->carried()) {
        const std::size_t N = static_cast<std::size_t>(store_->rows());
        double *kept = carried_.get();
        if (k > 0) {
            // Term k - 1 comes before term k among its others.
            pass.others = others + (k - 1);
            pass.other_count = 1;
            pass.carried_in = kept + static_cast<std::size_t>((k - 1) % 2) * N;
            pass.carry_from = rows.carry_from;
        }
        if (k + 1 < K) pass.carried_out = kept + static_cast<std::size_t>(k % 2) * N;
    }
    double *sums = range_sums_.get();
    team.run(rows.ranges, [&](long r, int) {
        const double sum = pass_levels(pass, rows.range_start[r], rows.range_start[r + 1], with_residual_sum);
        if (with_residual_sum) sums[r] = sum;
    });
    if (!with_residual_sum) return;
    double residual_sum = 0.0;
    for (int r = 0; r < rows.ranges; ++r) residual_sum += sums[r];
    residual_sum_ = residual_sum;
}

bool Sampler::draw_beta(int k, BetaMode mode, const double *normals, host::Team &team) {
    TermBlock &own = terms_[static_cast<std::size_t>(k)];
    const int p = fixed_;
    const double s2 = sigma2();
    const double *prior = prior_precision_.get();
    const double *shift = prior_shift_.get();
    const double *xx = fixed_cross_.get();
    double *precision = beta_precision_.get();
    double *rhs = beta_rhs_.get();
    double *factor = beta_factor_.get();
    double *sum = fixed_sum_.get();
    const TermRows &rows = store_->term(k);
    // The fixed statistic, summed over the ranges in order.
    auto add_ranges = [&] {
        for (int a = 0; a < p; ++a) sum[a] = 0.0;
        for (int r = 0; r < rows.ranges; ++r) {
            const double *partial = own.partial(r) + own.fixed_statistic_at();
            for (int a = 0; a < p; ++a) sum[a] += partial[a];
        }
    };
    bool collapsed = mode == BetaMode::collapsed;
    if (collapsed) {
        const double *schur = schur_sum_.get();
        for (int a = 0; a < p; ++a) {
            for (int b = 0; b < p; ++b)
                precision[a * p + b] = (s2 * prior[a * p + b] + xx[a * p + b]) - schur[a * p + b];
            if (precision[a * p + a] < kCollapseKeep * (s2 * prior[a * p + a] + xx[a * p + a]))
                collapsed = false;
        }
        if (collapsed && !dense::cholesky(precision, p, factor)) collapsed = false;
        if (!collapsed) {
            // Too few digits left in the collapsed precision: beta given
            // the effects, whose statistic the factoring job did not form.
            team.run(rows.ranges, [&](long r, int) {
                poll_levels(rows.range_start[r], rows.range_start[r + 1]);
                own.fixed_statistic(rows.range_start[r], rows.range_start[r + 1], static_cast<int>(r), true);
            });
        }
    }
    add_ranges();
    if (collapsed) {
        const double *schur_rhs = schur_rhs_.get();
        for (int a = 0; a < p; ++a) rhs[a] = (s2 * shift[a] + sum[a]) - schur_rhs[a];
    } else {
        for (int a = 0; a < p; ++a)
            for (int b = 0; b < p; ++b) precision[a * p + b] = s2 * prior[a * p + b] + xx[a * p + b];
        if (!dense::cholesky(precision, p, factor)) {
            fail(StatusCode::not_positive_definite,
                 "the conditional precision of the fixed effects is not positive definite at "
                 "sweep %lld",
                 sweeps_);
            return false;
        }
        // X'W(z - sum_k W_k b_k) = sum_l (X_l'W r_l - (W_l'W X_l)'b_l).
        for (int a = 0; a < p; ++a) rhs[a] = s2 * shift[a] + sum[a];
    }
    const double sd = std::sqrt(s2);
    dense::forward_solve(factor, p, rhs);
    for (int a = 0; a < p; ++a) rhs[a] += sd * normals[a];
    dense::back_solve_transposed(factor, p, rhs);
    for (int a = 0; a < p; ++a) beta_[static_cast<std::size_t>(a)] = rhs[a];
    return collapsed;
}

// Term k's effects, with beta first when its mode asks for it: the factors
// of every level, their Schur sums and the fixed statistic, range by range;
// then beta from the block's first p normals, and the levels' draws from
// the rest (level after level).
void Sampler::draw_block(int k, const double *normals, host::Team &team) {
    const int p = fixed_;
    const BetaMode mode = mode_of(k);
    const bool collapsed = mode == BetaMode::collapsed;
    TermBlock &t = terms_[static_cast<std::size_t>(k)];
    const TermRows &rows = store_->term(k);
    const double s2 = sigma2();
    int *failed = range_failed_.get();
    team.run(rows.ranges, [&](long r, int slot) {
        const int first = rows.range_start[r], last = rows.range_start[r + 1];
        poll_levels(first, last);
        failed[r] = t.factor_levels(first, last, s2, collapsed, scratch(slot));
        if (failed[r] >= 0) return;
        if (collapsed) t.schur_sums(first, last, static_cast<int>(r));
        if (mode != BetaMode::none)
            t.fixed_statistic(first, last, static_cast<int>(r), mode == BetaMode::conditional);
    });
    for (int r = 0; r < rows.ranges; ++r) {
        if (failed[r] < 0) continue;
        fail(StatusCode::not_positive_definite,
             "the conditional precision of the effects of term '%s' is not positive definite "
             "at sweep %lld (level %d)",
             t.name(), sweeps_, failed[r] + 1);
        return;
    }
    if (collapsed) {
        double *schur_sum = schur_sum_.get(), *schur_rhs = schur_rhs_.get();
        for (int a = 0; a < p * p; ++a) schur_sum[a] = 0.0;
        for (int a = 0; a < p; ++a) schur_rhs[a] = 0.0;
        for (int r = 0; r < rows.ranges; ++r) {
            const double *partial = t.partial(r);
            for (int a = 0; a < p; ++a) {
                for (int b = a; b < p; ++b) schur_sum[a * p + b] += partial[t.schur_at() + a * p + b];
                schur_rhs[a] += partial[t.schur_rhs_at() + a];
            }
        }
        for (int a = 0; a < p; ++a)
            for (int b = 0; b < a; ++b) schur_sum[a * p + b] = schur_sum[b * p + a];
    }
    const std::size_t beta_normals = mode != BetaMode::none ? static_cast<std::size_t>(p) : 0;
    const bool corrected = latent_.corrected();
    if (corrected) save_for_step(k, mode != BetaMode::none);
    // Whether beta and the effects are drawn as one proposal (beta with the
    // effects integrated out); otherwise beta's draw given the effects is a
    // proposal of its own, the levels then drawn given the beta kept.
    bool joint = false;
    if (mode != BetaMode::none) {
        joint = draw_beta(k, mode, normals, team);
        if (!ok()) return;
        if (corrected && !joint) metropolis_step(-1, true, team);
    }
    const double *level_normals = normals + beta_normals;
    team.run(rows.ranges, [&](long r, int slot) {
        poll_levels(rows.range_start[r], rows.range_start[r + 1]);
        t.draw_levels(rows.range_start[r], rows.range_start[r + 1], beta_.get(), s2, collapsed,
                      level_normals, scratch(slot));
    });
    if (corrected) metropolis_step(k, joint, team);
}

void Sampler::save_for_step(int k, bool beta_moved) {
    const TermBlock &t = terms_[static_cast<std::size_t>(k)];
    if (beta_moved)
        for (int a = 0; a < fixed_; ++a) saved_beta_[static_cast<std::size_t>(a)] = beta_[static_cast<std::size_t>(a)];
    const std::size_t values = static_cast<std::size_t>(t.levels()) * static_cast<std::size_t>(t.dim());
    std::memcpy(saved_effects_.get(), t.effects(), values * sizeof(double));
}

// The step's ratio compares the draw with the saved values: beta's (when it
// moved) and term k's effects (k >= 0), its sum over the first term's
// ranges added in range order; the chain's next uniform decides.
void Sampler::metropolis_step(int k, bool beta_moved, host::Team &team) {
    const std::size_t K = static_cast<std::size_t>(term_count());
    for (std::size_t j = 0; j < K; ++j) saved_of_[j] = effects_of_[j];
    if (k >= 0) saved_of_[static_cast<std::size_t>(k)] = saved_effects_.get();
    const Predictor before = {store_.get(), fixed_, beta_moved ? saved_beta_.get() : beta_.get(),
                              saved_of_.get()};
    const Predictor after = {store_.get(), fixed_, beta_.get(), effects_of_.get()};
    const TermRows &first = store_->term(0);
    double *sums = range_sums_.get();
    team.run(first.ranges, [&](long r, int) {
        sums[r] = latent_.log_ratio(*store_, before, after, k, first.range_start[r],
                                    first.range_start[r + 1]);
    });
    double log_ratio = 0.0;
    for (int r = 0; r < first.ranges; ++r) log_ratio += sums[r];
    const double u = draws_.open_uniform();
    const std::size_t at = static_cast<std::size_t>(k) + 1;
    ++proposed_[at];
    if (std::log(u) < log_ratio) {
        ++accepted_[at];
        return;
    }
    // (A ratio that is not a number rejects the draw too.)
    if (beta_moved)
        for (int a = 0; a < fixed_; ++a) beta_[static_cast<std::size_t>(a)] = saved_beta_[static_cast<std::size_t>(a)];
    if (k >= 0) {
        TermBlock &t = terms_[static_cast<std::size_t>(k)];
        const std::size_t values = static_cast<std::size_t>(t.levels()) * static_cast<std::size_t>(t.dim());
        std::memcpy(t.effects(), saved_effects_.get(), values * sizeof(double));
    }
}

// The latent responses given the current beta and effects, then the cross
// products of the weights they wrote.
void Sampler::draw_latent(host::Team &team) {
    const Predictor eta = {store_.get(), fixed_, beta_.get(), effects_of_.get()};
    const LatentFailure failure = latent_.draw(*store_, eta, draws_);
    if (failure.failed) {
        fail(StatusCode::not_finite,
             "the latent response of row %zu cannot be drawn at sweep %lld: its linear predictor "
             "is %g",
             failure.row + 1, sweeps_, failure.eta);
        return;
    }
    if (latent_.weights_vary()) form_cross_products(team);
}

// Under collapsed blocking each term's block draws beta and the term's
// effects jointly, which already moves them along the translations (the
// intercept's effective draws are within a few per cent of the draws on
// crossed binary and gaussian fits): the move serves the plain sweep, whose
// intercept otherwise moves only by beta | b.
bool Sampler::translates(int k) const {
    return control_.blocking == Blocking::plain && fixed_ones_ >= 0 && term(k).ones() >= 0;
}

int Sampler::translated_terms() const {
    int n = 0;
    for (int k = 0; k < term_count(); ++k) n += translates(k) ? 1 : 0;
    return n;
}

// The group move of the translations (Liu and Sabatti 2000): beta's
// intercept goes to beta_0 + c and every level's intercept of term k to
// b_l0 - c (the coefficients of their flags or of their columns of ones,
// so that ones given either way give the same chain), which leaves every
// linear predictor, hence the likelihood and the latent responses' law, as
// they are. Under the translation group's Haar measure (Lebesgue's) c is
// drawn from the posterior along the orbit, which only the priors of beta
// and b_k see:
//     log p(c) = -(Q c^2 - 2 L c)/2 + const,
//     Q = m_k (D_k^-1)_00 + (Sigma0^-1)_00,
//     L = (D_k^-1 sum_l b_l)_0 - (Sigma0^-1 (beta - mu0))_0,
// the subscripts 0 for the intercepts' coefficients and m_k counting the
// levels without rows too, whose effects move with the others. So c ~
// N(L / Q, 1 / Q), one normal per term, term after term, each drawn given
// the previous terms' moves, on the calling thread (O(m_k q_k) a term).
// The Poisson response needs no Metropolis-Hastings step for it: its
// likelihood does not move.
void Sampler::translate_intercepts(const double *normals) {
    const int p = fixed_, j = fixed_ones_;
    const double *prior = prior_precision_.get() + static_cast<std::size_t>(j) * static_cast<std::size_t>(p);
    for (int k = 0; k < term_count(); ++k) {
        if (!translates(k)) continue;
        TermBlock &t = terms_[static_cast<std::size_t>(k)];
        double precision = 0.0, linear = 0.0;
        t.intercept_translation(precision, linear);
        double prior_linear = -prior_shift_[static_cast<std::size_t>(j)];
        for (int a = 0; a < p; ++a) prior_linear += prior[a] * beta_[static_cast<std::size_t>(a)];
        precision += prior[j];
        linear -= prior_linear;
        const double c = linear / precision + *normals++ / std::sqrt(precision);
        if (!std::isfinite(c)) {
            fail(StatusCode::not_finite,
                 "the translation of the intercepts of term '%s' at sweep %lld is not finite",
                 t.name(), sweeps_);
            return;
        }
        beta_[static_cast<std::size_t>(j)] += c;
        t.shift_intercepts(c);
    }
}

void Sampler::draw_covariances(host::Team &team) {
    for (int k = 0; k < term_count(); ++k) {
        TermBlock &t = terms_[static_cast<std::size_t>(k)];
        const TermRows &rows = store_->term(k);
        team.run(rows.ranges, [&](long r, int) {
            poll_levels(rows.range_start[r], rows.range_start[r + 1]);
            t.outer_products(rows.range_start[r], rows.range_start[r + 1], static_cast<int>(r));
        });
        const int q = t.dim();
        double *outer = outer_sum_.get();
        for (int a = 0; a < q * q; ++a) outer[a] = 0.0;
        for (int r = 0; r < rows.ranges; ++r) {
            const double *partial = t.partial(r) + t.outer_at();
            for (int a = 0; a < q; ++a)
                for (int b = a; b < q; ++b) outer[a * q + b] += partial[a * q + b];
        }
        switch (t.draw_covariance(outer, *wishart_, draws_)) {
            case TermBlock::Draw::drawn: break;
            case TermBlock::Draw::scale_not_positive_definite:
                fail(StatusCode::not_positive_definite,
                     "the covariance of term '%s' cannot be drawn at sweep %lld: its conditional "
                     "scale (the prior's plus the effects' outer products) is not a finite "
                     "positive-definite matrix",
                     t.name(), sweeps_);
                return;
            case TermBlock::Draw::draw_not_positive_definite:
                fail(StatusCode::not_positive_definite,
                     "the covariance drawn for term '%s' at sweep %lld is not positive definite",
                     t.name(), sweeps_);
                return;
        }
    }
}

void Sampler::sweep() {
    alone_.store(false);
    host::Team team(1, alone_);
    sweep(team);
}

void Sampler::sweep(host::Team &team) {
    if (!ok()) return;
    ++sweeps_;
    const bool hold = control_.hold_variances;
    const int K = term_count();
    if (latent_.active()) {
        draw_latent(team);
        if (!ok()) return;
    }
    const bool variance = has_sigma2() && !hold;
    pass_over(0, variance, team);
    if (variance && !response_.draw(store_->rows(), residual_sum_, draws_)) {
        fail(StatusCode::not_finite,
             "the residual variance drawn at sweep %lld is not a positive finite number (the "
             "residual sum of squares is %g)",
             sweeps_, residual_sum_);
        return;
    }
    // Every block's normals, in their one order (block after block: beta's
    // p, when the block draws beta, then level after level).
    draws_.normals(normals_.get(), normals_.size(), team);
    const double *normals = normals_.get();
    for (int k = 0; k < K; ++k) {
        if (k > 0) pass_over(k, false, team);
        draw_block(k, normals, team);
        if (!ok()) return;
        normals += block_normals(k);
    }
    translate_intercepts(normals);
    if (!ok() || hold) return;
    draw_covariances(team);
}

}  // namespace gibbs
}  // namespace pemrix
