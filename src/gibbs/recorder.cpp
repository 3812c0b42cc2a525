// recorder.cpp - the kept draws and the effects' running moments (see
// recorder.h).
#include "gibbs/recorder.h"

#include <cstdint>

#include "boundary.h"
#include "gibbs/orders.h"

namespace pemrix {
namespace gibbs {

namespace {

// Levels [first, last) of a term of order q: the draws kept (when kept is
// not null) and each level's moments moved by Welford's step.
template <typename Q>
void record_levels(int first, int last, Q q, const double *effects, double count, std::size_t rows,
                   std::size_t t, double *kept, double *mean, double *comoment, double *delta) {
    const int T = triangle_size(q);
    for (int l = first; l < last; ++l) {
        const double *b = effects + static_cast<std::size_t>(l) * q;
        if (kept != nullptr)
            for (int a = 0; a < q; ++a) kept[(static_cast<std::size_t>(l) * q + a) * rows + t] = b[a];
        double *m = mean + static_cast<std::size_t>(l) * q;
        double *c = comoment + static_cast<std::size_t>(l) * T;
        for (int i = 0; i < q; ++i) {
            delta[i] = b[i] - m[i];
            m[i] += delta[i] / count;
        }
        for (int j = 0; j < q; ++j)
            for (int i = 0; i <= j; ++i) c[triangle_index(i, j)] += delta[i] * (b[j] - m[j]);
    }
}

}  // namespace

Status Recorder::obtain(const Sampler &sampler) {
    const int K = sampler.term_count();
    int longest = 1;
    bool obtained = moments_.obtain(static_cast<std::size_t>(K));
    for (int k = 0; k < K && obtained; ++k) {
        const TermBlock &t = sampler.term(k);
        const std::size_t m = static_cast<std::size_t>(t.levels());
        obtained = moments_[static_cast<std::size_t>(k)].mean.obtain_filled(
                       m * static_cast<std::size_t>(t.dim()), 0.0) &&
                   moments_[static_cast<std::size_t>(k)].comoment.obtain_filled(
                       m * static_cast<std::size_t>(triangle_size(t.dim())), 0.0);
        if (t.dim() > longest) longest = t.dim();
    }
    delta_stride_ = static_cast<std::size_t>(longest);
    if (!obtained ||
        !delta_.obtain(static_cast<std::size_t>(sampler.control().threads) * delta_stride_))
        return Status::failure(StatusCode::storage, 0.0,
                               "the sampler could not obtain the storage of the effects' moments");
    return Status();
}

void Recorder::record(const Sampler &s, const DrawSinks &sinks, host::Team &team) {
    const std::size_t t = static_cast<std::size_t>(recorded_);
    const std::size_t rows = sinks.capacity;
    for (int a = 0; a < s.fixed(); ++a) sinks.beta[static_cast<std::size_t>(a) * rows + t] = s.beta()[a];
    if (sinks.sigma2 != nullptr) sinks.sigma2[t] = s.sigma2();
    if (sinks.sigma2_auxiliary != nullptr) sinks.sigma2_auxiliary[t] = s.sigma2_auxiliary();
    const double count = static_cast<double>(recorded_ + 1);
    for (int k = 0; k < s.term_count(); ++k) {
        const TermBlock &term = s.term(k);
        const int q = term.dim();
        const double *cov = term.covariance();
        for (int j = 0; j < q; ++j)
            for (int i = 0; i <= j; ++i)
                sinks.covariances[k][static_cast<std::size_t>(triangle_index(i, j)) * rows + t] =
                    cov[j * q + i];
        if (term.huang_wand() && sinks.auxiliary[k] != nullptr)
            for (int j = 0; j < q; ++j)
                sinks.auxiliary[k][static_cast<std::size_t>(j) * rows + t] = term.auxiliary()[j];
        const double *effects = term.effects();
        double *mean = moments_[static_cast<std::size_t>(k)].mean.get();
        double *comoment = moments_[static_cast<std::size_t>(k)].comoment.get();
        double *kept = sinks.effects != nullptr ? sinks.effects[k] : nullptr;
        const TermRows &rows_of = s.store().term(k);
        team.run(rows_of.ranges, [&](long r, int slot) {
            const int first = rows_of.range_start[r], last = rows_of.range_start[r + 1];
            host::poll_interrupt(std::int64_t(last - first) * (kept != nullptr ? 4 * q : q));
            double *delta = delta_.get() + static_cast<std::size_t>(slot) * delta_stride_;
            with_term_order(q, [&](auto order) {
                record_levels(first, last, order, effects, count, rows, t, kept, mean, comoment, delta);
            });
        });
    }
    ++recorded_;
}

}  // namespace gibbs
}  // namespace pemrix
