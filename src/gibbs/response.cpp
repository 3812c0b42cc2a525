// response.cpp - the Gaussian response's residual variance and the latent
// responses of the binomial and Poisson families (see response.h for their
// conditionals). Latent variables are drawn row after row in the first
// term's order of the rows, from the chain's draws through the library's
// samplers.
#include "gibbs/response.h"

#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>

#include "boundary.h"
#include "gibbs/log_gamma_mixture.h"
#include "gibbs/variates.h"
#include "polya_gamma_impl.h"
#include "truncated_normal_impl.h"

namespace pemrix {
namespace gibbs {

void GaussianResponse::start(const Sigma2Prior &prior, double sigma2) {
    prior_ = prior;
    sigma2_ = sigma2;
    // The mode of IG((nu + 1)/2, nu/sigma2 + 1/A^2): the scale over
    // (shape + 1).
    if (has_auxiliary()) {
        const double nu = prior_.df, A = prior_.scale;
        auxiliary_ = (nu / sigma2_ + 1.0 / (A * A)) / (0.5 * (nu + 1.0) + 1.0);
    }
}

bool GaussianResponse::draw(int rows, double residual_sum, ChainDraws &source) {
    const double half_rows = 0.5 * static_cast<double>(rows);
    const double half_sum = 0.5 * residual_sum;
    double sigma2;
    if (prior_.kind == Sigma2Kind::inverse_gamma) {
        sigma2 = inverse_gamma(prior_.shape + half_rows, prior_.scale + half_sum, source);
    } else {
        const double nu = prior_.df;
        sigma2 = inverse_gamma(0.5 * nu + half_rows, nu / auxiliary_ + half_sum, source);
    }
    if (!(std::isfinite(sigma2) && sigma2 > 0.0)) return false;
    sigma2_ = sigma2;
    if (has_auxiliary()) {
        const double nu = prior_.df, A = prior_.scale;
        auxiliary_ = inverse_gamma(0.5 * (nu + 1.0), nu / sigma2_ + 1.0 / (A * A), source);
    }
    return true;
}

double fixed_part(const RowStore &store, int p, const double *beta, const double *record) {
    const int ones = store.fixed_intercept() ? 1 : 0;
    const int *slots = store.fixed_slots();
    double sum = 0.0;
    for (int a = 0; a < p; ++a) sum += RowStore::covariate(record, slots, ones, a) * beta[a];
    return sum;
}

double term_part(const RowStore &store, int k, const double *effects, int level, const double *record) {
    const TermRows &t = store.term(k);
    const double *b = effects + static_cast<std::size_t>(level) * static_cast<std::size_t>(t.dim);
    const int ones = t.intercept ? 1 : 0;
    double sum = 0.0;
    for (int j = 0; j < t.dim; ++j) sum += RowStore::covariate(record, t.slots, ones, j) * b[j];
    return sum;
}

namespace {

// The rows between two looks for a user's interrupt, less one.
constexpr std::size_t kPollMask = (1 << 12) - 1;

// The largest whole count a double holds exactly.
constexpr double kLargestWhole = 9007199254740992.0;  // 2^53

Status no_storage() {
    return Status::failure(StatusCode::storage, 0.0,
                           "the sampler could not obtain the storage of its latent responses");
}

bool whole(double x) { return std::isfinite(x) && x == std::floor(x); }

// log(1 + e^x) without overflow.
double softplus(double x) { return x > 0.0 ? x + std::log1p(std::exp(-x)) : std::log1p(std::exp(x)); }

// log(e^a + e^b).
double log_add(double a, double b) {
    const double high = a > b ? a : b, low = a > b ? b : a;
    if (!(low > -INFINITY)) return high;
    return high + std::log1p(std::exp(low - high));
}

// log f(e) for e = -log G, G ~ Gamma(a, 1), less log Gamma(a).
double log_gamma_law(double a, double e) { return -a * e - std::exp(-e); }

}  // namespace

bool LatentResponse::weights_vary() const {
    return family_ == Family::poisson || (family_ == Family::binomial && link_ == Link::logit);
}

bool LatentResponse::weighted(const Design &design) {
    if (design.family == Family::gaussian) return design.weights != nullptr;
    const bool vary = design.family == Family::poisson || design.link == Link::logit;
    return vary || design.trials != nullptr;
}

Status LatentResponse::check(const Design &d) const {
    const std::size_t N = static_cast<std::size_t>(d.rows);
    switch (d.family) {
        case Family::gaussian:
            if (d.link != Link::identity) return Status::refusal("the gaussian family takes the identity link");
            if (d.trials != nullptr) return Status::refusal("the gaussian family takes no trials");
            return Status();
        case Family::binomial:
            if (d.link != Link::logit && d.link != Link::probit)
                return Status::refusal("the binomial family takes the logit or the probit link");
            break;
        case Family::poisson:
            if (d.link != Link::log) return Status::refusal("the poisson family takes the log link");
            if (d.trials != nullptr) return Status::refusal("the poisson family takes no trials");
            break;
    }
    if (d.weights != nullptr)
        return Status::refusal("precision weights belong to the gaussian family; a binomial response "
                      "takes its trials instead");
    for (std::size_t i = 0; i < N; ++i) {
        if ((i & kPollMask) == 0) host::poll_interrupt(static_cast<std::int64_t>(kPollMask + 1));
        // Given row i (the messages speak of the caller's rows).
        const double y = d.response[i];
        if (d.family == Family::binomial) {
            const double n = d.trials != nullptr ? d.trials[i] : 1.0;
            if (!whole(n) || n < 1.0 || n > kLargestWhole)
                return Status::refusal("the trials of row %zu must be a whole number from 1 to 2^53 (they "
                              "are %.15g)",
                              i + 1, n);
            if (!whole(y) || y < 0.0 || y > n)
                return Status::refusal("the successes of row %zu must be a whole number from 0 to its %.15g "
                              "trials (they are %.15g)",
                              i + 1, n, y);
        } else if (!whole(y) || y < 0.0 || y > kLargestWhole) {
            return Status::refusal("the count of row %zu must be a whole number from 0 to 2^53 (it is %.15g)",
                          i + 1, y);
        }
    }
    return Status();
}

Status LatentResponse::obtain(const Design &d, const Control &control, const RowStore &store) {
    family_ = d.family;
    link_ = d.link;
    route_ = control.poisson_route;
    rows_ = d.rows;
    if (family_ == Family::gaussian) return Status();
    const std::size_t N = static_cast<std::size_t>(d.rows);
    const std::size_t K = static_cast<std::size_t>(store.term_count());
    has_trials_ = d.trials != nullptr;
    has_offset_ = d.offset != nullptr;
    if (!y_.obtain(N) || (has_trials_ && !trials_.obtain(N)) || (has_offset_ && !offset_.obtain(N)) ||
        !row_of_.obtain(N) || !codes_.obtain(K) || (d.order != nullptr && !given_of_.obtain(N)))
        return no_storage();
    // Sampler row i is given row order[i]; it lies at its position in the
    // first term's order.
    for (std::size_t i = 0; i < N; ++i) {
        if ((i & kPollMask) == 0) host::poll_interrupt(static_cast<std::int64_t>(kPollMask + 1));
        const std::size_t given = d.order != nullptr ? static_cast<std::size_t>(d.order[i] - 1) : i;
        const std::size_t at = store.position(0, i);
        row_of_[at] = static_cast<int>(i);
        if (d.order != nullptr) given_of_[at] = static_cast<int>(given);
        y_[at] = d.response[given];
        if (has_trials_) trials_[at] = d.trials[given];
        if (has_offset_) offset_[at] = d.offset[given];
    }
    for (std::size_t k = 0; k < K; ++k) {
        const int order = store.term(static_cast<int>(k)).order;
        codes_[k] = order == 0 ? nullptr : store.codes(0, order);
    }
    if (d.family == Family::poisson && route_ == PoissonRoute::negative_binomial) {
        shape_ = control.negative_binomial_shape;
        if (!(std::isfinite(shape_) && shape_ > 0.0))
            return Status::refusal("the negative-binomial route needs a positive finite shape (it is %g)",
                          shape_);
        log_shape_ = std::log(shape_);
    }
    if (d.family == Family::poisson && route_ == PoissonRoute::arrival_times) {
        if (!first_.obtain(N) || !second_.obtain(N)) return no_storage();
        std::size_t tabled = 1;
        for (std::size_t i = 0; i < N; ++i)
            if (y_[i] > static_cast<double>(tabled))
                tabled = y_[i] < static_cast<double>(kTabledShapes) ? static_cast<std::size_t>(y_[i])
                                                                    : kTabledShapes;
        if (!slot_of_.obtain_filled(tabled, -1)) return no_storage();
        slot_of_[0] = 0;
        std::size_t present = 1;
        for (std::size_t i = 0; i < N; ++i) {
            const double a = y_[i];
            if (a >= 2.0 && a <= static_cast<double>(tabled) && slot_of_[static_cast<std::size_t>(a) - 1] < 0)
                slot_of_[static_cast<std::size_t>(a) - 1] = static_cast<int>(present++);
        }
        if (!shapes_.obtain(present) || !mixtures_.obtain(present)) return no_storage();
        for (std::size_t a = 1; a <= tabled; ++a) {
            const int slot = slot_of_[a - 1];
            if (slot < 0) continue;
            Shape &s = shapes_[static_cast<std::size_t>(slot)];
            s.shape = static_cast<double>(a);
            log_gamma_coordinate(s.shape, &s.mean, &s.sd);
            log_gamma_mixture(s.shape, &mixtures_[static_cast<std::size_t>(slot)]);
            s.mixture = &mixtures_[static_cast<std::size_t>(slot)];
        }
    }
    return Status();
}

double LatentResponse::predictor_at(const RowStore &store, const Predictor &eta, int own,
                              std::size_t at) const {
    const double *record = store.record(0, at);
    const int K = store.term_count();
    double fit = fixed_part(store, eta.fixed, eta.beta, record);
    for (int k = 0; k < K; ++k) {
        const int *codes = codes_[static_cast<std::size_t>(k)];
        fit += term_part(store, k, eta.effects[k], codes != nullptr ? codes[at] : own, record);
    }
    return fit;
}

LatentFailure LatentResponse::draw(RowStore &store, const Predictor &eta, ChainDraws &source) {
    LatentFailure failure;
    const TermRows &first = store.term(0);
    std::size_t i = 0;
    for (int own = 0; own < first.levels; ++own)
      for (int position = first.start[own]; position < first.start[own + 1]; ++position, ++i) {
        if ((i & kPollMask) == 0) host::poll_interrupt(static_cast<std::int64_t>(kPollMask + 1));
        const std::size_t at = static_cast<std::size_t>(position);
        const double fit = predictor_at(store, eta, own, at);
        const double offset = has_offset_ ? offset_[at] : 0.0;
        const double linear = fit + offset;
        const double y = y_[at];
        const std::size_t row = static_cast<std::size_t>(row_of_[at]);
        const std::size_t given = given_of_.size() ? static_cast<std::size_t>(given_of_[at]) : row;
        double z = 0.0, w = 1.0;
        if (!std::isfinite(linear)) {
            failure = {true, given, linear};
            return failure;
        }
        if (family_ == Family::binomial && link_ == Link::logit) {
            const double n = has_trials_ ? trials_[at] : 1.0;
            w = polya_gamma(n, linear, source);
            z = (y - 0.5 * n) / w - offset;
        } else if (family_ == Family::binomial) {
            const double n = has_trials_ ? trials_[at] : 1.0;
            double sum = 0.0;
            for (double t = 0.0; t < n; t += 1.0) {
                // Trials of many rows: a user's interrupt is seen within.
                if (t > 0.0 && std::fmod(t, 4096.0) == 0.0) host::poll_interrupt(4096);
                sum += t < y ? truncated_normal(linear, 1.0, 0.0, INFINITY, source)
                             : truncated_normal(linear, 1.0, -INFINITY, 0.0, source);
            }
            z = sum / n - offset;
            w = n;
        } else if (route_ == PoissonRoute::negative_binomial) {
            w = polya_gamma(y + shape_, linear - log_shape_, source);
            z = 0.5 * (y - shape_) / w + log_shape_ - offset;
        } else {
            // The wait from the y-th arrival (time tau_1 = U^(1/y), or 0) to
            // the next: e_2 = -log(1 - tau_1 + E / lambda) - eta, formed as
            // -log(E + lambda (1 - tau_1)).
            double log_gap = 0.0;  // log(1 - tau_1)
            double precision = 0.0, weighted = 0.0;
            if (y >= 1.0) {
                const Shape s = shape_of(y);
                const double log_tau = std::log(source.open_uniform()) / y;
                log_gap = std::log(-std::expm1(log_tau));
                const double x1 = -log_tau;
                first_[at] = x1;
                const MixtureNode &node = *s.mixture;
                const int c = mixture_component(node, ((x1 - linear) - s.mean) / s.sd, source.uniform());
                const double p = node.precision[c] / (s.sd * s.sd);
                precision += p;
                weighted += p * ((x1 - s.mean) - s.sd * node.mean[c]);
            }
            const double e = -std::log(source.open_uniform());
            const double e2 = -log_add(std::log(e), linear + log_gap);
            const double x2 = linear + e2;
            second_[at] = x2;
            const Shape &unit = unit_shape();
            const MixtureNode &node = *unit.mixture;
            const int c = mixture_component(node, (e2 - unit.mean) / unit.sd, source.uniform());
            const double p = node.precision[c] / (unit.sd * unit.sd);
            precision += p;
            weighted += p * ((x2 - unit.mean) - unit.sd * node.mean[c]);
            w = precision;
            z = weighted / precision - offset;
        }
        if (!(std::isfinite(z) && std::isfinite(w) && w > 0.0)) {
            failure = {true, given, linear};
            return failure;
        }
        store.set_response(row, z);
        store.set_weight(row, w);
      }
    return failure;
}

LatentResponse::Shape LatentResponse::large_shape(double a) {
    Shape s;
    s.shape = a;
    log_gamma_coordinate(a, &s.mean, &s.sd);
    s.mixture = &mixture_at(mixture_node(a));
    return s;
}

LatentResponse::Shape LatentResponse::shape_of(double a) const {
    return a <= static_cast<double>(slot_of_.size())
               ? shapes_[static_cast<std::size_t>(slot_of_[static_cast<std::size_t>(a) - 1])]
               : large_shape(a);
}

double LatentResponse::log_r(std::size_t at, double eta) const {
    const double y = y_[at];
    if (route_ == PoissonRoute::negative_binomial)
        return (y + shape_) * softplus(eta - log_shape_) - std::exp(eta);
    double sum = 0.0;
    const Shape &unit = unit_shape();
    if (y >= 1.0) {
        const Shape s = shape_of(y);
        const double e1 = first_[at] - eta;
        sum += log_gamma_law(s.shape, e1) - mixture_log_density(*s.mixture, (e1 - s.mean) / s.sd);
    }
    const double e2 = second_[at] - eta;
    sum += log_gamma_law(1.0, e2) - mixture_log_density(*unit.mixture, (e2 - unit.mean) / unit.sd);
    return sum;
}

double LatentResponse::log_ratio(const RowStore &store, const Predictor &before,
                                 const Predictor &after, int k, int first, int last) const {
    const TermRows &rows = store.term(0);
    const int K = store.term_count();
    double sum = 0.0;
    host::poll_interrupt(static_cast<std::int64_t>(rows.start[last] - rows.start[first]) * K);
    for (int own = first; own < last; ++own)
        for (int position = rows.start[own]; position < rows.start[own + 1]; ++position) {
            const std::size_t at = static_cast<std::size_t>(position);
            const double *record = store.record(0, at);
            double old_fit = fixed_part(store, before.fixed, before.beta, record);
            double new_fit = before.beta == after.beta
                                 ? old_fit
                                 : fixed_part(store, after.fixed, after.beta, record);
            for (int j = 0; j < K; ++j) {
                const int *codes = codes_[static_cast<std::size_t>(j)];
                const int level = codes != nullptr ? codes[at] : own;
                if (j == k) {
                    old_fit += term_part(store, j, before.effects[j], level, record);
                    new_fit += term_part(store, j, after.effects[j], level, record);
                } else {
                    const double part = term_part(store, j, after.effects[j], level, record);
                    old_fit += part;
                    new_fit += part;
                }
            }
            const double offset = has_offset_ ? offset_[at] : 0.0;
            sum += log_r(at, new_fit + offset) - log_r(at, old_fit + offset);
        }
    return sum;
}

}  // namespace gibbs
}  // namespace pemrix
