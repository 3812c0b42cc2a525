// draw_diagnostics.cpp - the diagnostics table of Markov chain draws, one
// quantity at a time: mean, sd and type-7 quantiles of the pooled draws,
// the Monte Carlo standard errors of the mean and of the quantiles, the
// rank-normalised split R-hat (the larger of the bulk and folded ones) and
// the bulk and tail effective sizes of Vehtari, Gelman, Simpson, Carpenter
// and Buerkner (2021), Geyer's initial monotone sequence truncating the
// autocorrelations. The figures are those of the posterior package (1.4) to
// within 1e-12 relative (3e-13 at worst in the tests): the same estimators,
// their sums taken in another order.
//
// One sort of the pooled draws serves everything: the quantiles, the ranks
// of the split chains (average ranks for ties) and, merged from its two
// sides of the median, the ranks of the draws' distances from the median.
// The autocovariances are direct sums, taken lag by lag only as far as the
// monotone sequence reaches; a sequence that reaches past about 48 log2(2N)
// lags (N draws a split chain) takes the rest from a Fourier transform of
// each chain, which bounds the cost of a chain that barely moves.
#include "draw_diagnostics.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "boundary.h"
#include "pemrix.h"
#include "r_distributions.h"

namespace pemrix {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The offset of the rank-normalisation: rank r of S becomes the normal
// quantile of (r - 3/8) / (S - 2 (3/8) + 1), Blom's plotting position.
constexpr double kBlom = 0.375;

// The probabilities of a standard normal within one sd either side of 0,
// at which the quantiles' standard errors read the Beta distribution of a
// quantile's coverage (the digits the method publishes).
constexpr double kLowerOneSd = 0.1586553;
constexpr double kUpperOneSd = 0.8413447;

// Lags below kDirectLagsPerBit log2(m) are direct sums (m the transform's
// size, a power of two >= 2N for N draws a split chain); a sequence that
// runs further has every lag from two Fourier transforms a chain. A pair of
// lags costs about 2N products, the two transforms about m log2(m)
// butterflies of several times that: measured here, the transforms cost
// what the direct sums of a sequence that stops at about 48 log2(m) lags
// do (10^5 draws, a chain of correlation 0.99 or 0.999), so the direct sums
// stop there.
constexpr std::int64_t kDirectLagsPerBit = 48;

// The tail effective size is the smaller of those of these quantiles.
constexpr double kTailProbs[2] = {0.05, 0.95};

// Draws whose range is below one double epsilon count as constant (on the
// binary scale, where the largest magnitude is in [1, 2), the tolerance is
// relative).
bool is_constant(const double *x, std::int64_t n) {
    double lo = x[0], hi = x[0];
    for (std::int64_t i = 1; i < n; ++i) {
        lo = std::min(lo, x[i]);
        hi = std::max(hi, x[i]);
    }
    return std::fabs(hi - lo) < std::numeric_limits<double>::epsilon();
}

double mean_of(const double *x, std::int64_t n) {
    double sum = 0.0;
    for (std::int64_t i = 0; i < n; ++i) sum += x[i];
    return sum / static_cast<double>(n);
}

// Sample variance (denominator n - 1) about the mean.
double variance_of(const double *x, std::int64_t n) {
    const double mean = mean_of(x, n);
    double sum = 0.0;
    for (std::int64_t i = 0; i < n; ++i) {
        const double d = x[i] - mean;
        sum += d * d;
    }
    return sum / static_cast<double>(n - 1);
}

// Type-7 quantile of ascending values: (1 - h) x[lo] + h x[lo + 1] at
// position 1 + (n - 1) p.
double sorted_quantile(const double *x, std::int64_t n, double p) {
    const double index = static_cast<double>(n - 1) * p;
    const double lo = std::floor(index);
    const std::int64_t j = static_cast<std::int64_t>(lo);
    const double q = x[j];
    if (index > lo && x[j + 1] != q) {
        const double h = index - lo;
        return (1.0 - h) * q + h * x[j + 1];
    }
    return q;
}

// The discrete Fourier transform of (re, im), m a power of two, in place:
// iterative radix 2, decimation in time, with the twiddles cos(2 pi k / m)
// and sin(2 pi k / m) for k < m / 2; sign -1 forward, +1 backward
// (unnormalised).
void fourier_transform(double *re, double *im, std::int64_t m, const double *cosine,
                       const double *sine, double sign) {
    for (std::int64_t i = 1, j = 0; i < m; ++i) {
        std::int64_t bit = m >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) {
            std::swap(re[i], re[j]);
            std::swap(im[i], im[j]);
        }
    }
    for (std::int64_t length = 2; length <= m; length <<= 1) {
        const std::int64_t half = length >> 1, stride = m / length;
        for (std::int64_t start = 0; start < m; start += length)
            for (std::int64_t k = 0; k < half; ++k) {
                const double wr = cosine[k * stride], wi = sign * sine[k * stride];
                const std::int64_t a = start + k, b = a + half;
                const double tr = wr * re[b] - wi * im[b];
                const double ti = wr * im[b] + wi * re[b];
                re[b] = re[a] - tr;
                im[b] = im[a] - ti;
                re[a] += tr;
                im[a] += ti;
            }
        host::poll_interrupt(m);
    }
}

}  // namespace

// Every lag's sum of products of each split chain's centred draws, from the
// power spectrum of the chain padded with zeros to twice its length or
// more (so that the circular sums are the plain ones). False when the
// storage cannot be had; the direct sums then go on.
bool DrawDiagnostics::transform_autocovariances() {
    const int M = 2 * chains_;
    const std::int64_t N = half_;
    if (transform_size_ == 0) {
        std::int64_t m = 1;
        while (m < 2 * N) m <<= 1;
        const std::size_t size = static_cast<std::size_t>(m);
        if (!lag_sums_.obtain(static_cast<std::size_t>(split_draws_)) || !real_.obtain(size) ||
            !imaginary_.obtain(size) || !cosine_.obtain(size / 2) || !sine_.obtain(size / 2))
            return false;
        const double kTwoPi = 6.283185307179586476925286766559;
        for (std::int64_t k = 0; k < m / 2; ++k) {
            const double angle = kTwoPi * static_cast<double>(k) / static_cast<double>(m);
            cosine_[k] = std::cos(angle);
            sine_[k] = std::sin(angle);
        }
        transform_size_ = m;
    }
    const std::int64_t m = transform_size_;
    for (int c = 0; c < M; ++c) {
        const double *y = centred_.get() + c * N;
        for (std::int64_t i = 0; i < m; ++i) {
            real_[i] = i < N ? y[i] : 0.0;
            imaginary_[i] = 0.0;
        }
        fourier_transform(real_.get(), imaginary_.get(), m, cosine_.get(), sine_.get(), -1.0);
        for (std::int64_t i = 0; i < m; ++i) {
            real_[i] = real_[i] * real_[i] + imaginary_[i] * imaginary_[i];
            imaginary_[i] = 0.0;
        }
        fourier_transform(real_.get(), imaginary_.get(), m, cosine_.get(), sine_.get(), 1.0);
        for (std::int64_t t = 0; t < N; ++t)
            lag_sums_[c * N + t] = real_[t] / static_cast<double>(m);
    }
    return true;
}

bool DrawDiagnostics::obtain(int chains, std::int64_t iterations) {
    chains_ = chains;
    iterations_ = iterations;
    draws_ = chains * iterations;
    // A single iteration is not split.
    half_ = iterations >= 2 ? iterations / 2 : 0;
    split_draws_ = 2 * chains * half_;
    const std::size_t S = static_cast<std::size_t>(draws_);
    const std::size_t split = static_cast<std::size_t>(std::max<std::int64_t>(split_draws_, 1));
    if (!unit_.obtain(S) || !sorted_.obtain(S) || !sorting_.obtain(S) || !place_.obtain(S) || !kept_.obtain(split) || !folded_.obtain(split) ||
        !split_.obtain(split) || !bulk_z_.obtain(split) || !tail_z_.obtain(split) ||
        !indicator_.obtain(split) || !centred_.obtain(split) ||
        !rho_.obtain(static_cast<std::size_t>(half_) + 2) ||
        !chain_mean_.obtain(static_cast<std::size_t>(2 * chains)) || !rank_score_.obtain(split))
        return false;
    // Split chains: the first and the last half_ draws of each chain (the
    // middle draw of an odd count belongs to neither), chain k's first half
    // as split chain k and its second as split chain chains + k.
    for (int k = 0; k < chains; ++k)
        for (std::int64_t r = 0; r < iterations; ++r) {
            std::int64_t place = -1;
            if (r < half_) place = k * half_ + r;
            else if (r >= iterations - half_) place = (chains + k) * half_ + (r - (iterations - half_));
            place_[k * iterations + r] = place;
        }
    // Without ties every rank is whole, and the scores of whole ranks are the
    // same for every quantity of a table.
    const double denominator = static_cast<double>(split_draws_) - 2.0 * kBlom + 1.0;
    for (std::int64_t r = 1; r <= split_draws_; ++r) {
        rank_score_[r - 1] = inverse_normal_cdf((static_cast<double>(r) - kBlom) / denominator);
        host::poll_interrupt(64);
    }
    return true;
}

// Sorts the pooled draws, ascending and ties in the order of their index, by
// a least-significant-digit radix sort of 11-bit digits of keys that order as
// the doubles do (the sign bit set for a positive number, every bit flipped
// for a negative one, -0 read as +0). The sort is stable and the draws come
// in the order of their index, so the order is that of any sort by (value,
// index). A digit that every key shares is passed over.
void DrawDiagnostics::sort_pooled() {
    constexpr int kBits = 11, kDigits = 6;
    constexpr std::uint64_t kMask = (1u << kBits) - 1;
    auto key = [](double x) {
        std::uint64_t bits;
        const double canonical = x + 0.0;  // -0 + 0 is +0
        std::memcpy(&bits, &canonical, sizeof bits);
        return (bits >> 63) != 0 ? ~bits : bits | (std::uint64_t{1} << 63);
    };
    const std::int64_t S = draws_;
    std::int64_t counts[kDigits][std::size_t{1} << kBits] = {};
    for (std::int64_t i = 0; i < S; ++i) {
        const std::uint64_t k = key(sorted_[i].value);
        for (int d = 0; d < kDigits; ++d) ++counts[d][(k >> (kBits * d)) & kMask];
    }
    Ranked *from = sorted_.get(), *to = sorting_.get();
    for (int d = 0; d < kDigits; ++d) {
        std::int64_t *count = counts[d];
        if (count[(key(from[0].value) >> (kBits * d)) & kMask] == S) continue;
        std::int64_t start = 0;
        for (std::size_t b = 0; b <= kMask; ++b) {
            const std::int64_t c = count[b];
            count[b] = start;
            start += c;
        }
        for (std::int64_t i = 0; i < S; ++i)
            to[count[(key(from[i].value) >> (kBits * d)) & kMask]++] = from[i];
        std::swap(from, to);
        host::poll_interrupt(S);
    }
    if (from != sorted_.get()) std::memcpy(sorted_.get(), from, static_cast<std::size_t>(S) * sizeof(Ranked));
}

// Normal scores of the split chains' draws given in ascending order (each
// with its place in the split chains): tied draws share their average rank.
void DrawDiagnostics::rank_split(const Ranked *order, double *z) {
    const std::int64_t n = split_draws_;
    const double denominator = static_cast<double>(n) - 2.0 * kBlom + 1.0;
    std::int64_t a = 0;
    while (a < n) {
        std::int64_t b = a + 1;
        while (b < n && order[b].value == order[a].value) ++b;
        // Ranks a + 1 .. b share (a + 1 + b) / 2.
        const std::int64_t twice = a + 1 + b;
        const double score =
            twice % 2 == 0 ? rank_score_[twice / 2 - 1]
                           : inverse_normal_cdf((static_cast<double>(twice) / 2.0 - kBlom) /
                                                denominator);
        for (std::int64_t k = a; k < b; ++k) z[order[k].index] = score;
        a = b;
    }
    host::poll_interrupt(n);
}

// The effective size of split chains (chain-major, half_ draws each) by
// Geyer's initial monotone sequence, at most S log10 S for S draws; NaN for
// fewer than 3 draws a chain or constant draws.
double DrawDiagnostics::effective_size(const double *split) {
    const int M = 2 * chains_;
    const std::int64_t N = half_;
    if (N < 3 || is_constant(split, split_draws_)) return kNaN;
    const double n = static_cast<double>(N);
    for (int c = 0; c < M; ++c) {
        const double *x = split + c * N;
        double *y = centred_.get() + c * N;
        const double mean = mean_of(x, N);
        chain_mean_[c] = mean;
        for (std::int64_t i = 0; i < N; ++i) y[i] = x[i] - mean;
    }
    // The chains' mean autocovariance at lags t and t + 1 (denominator N).
    double pair[2];
    bool transformed = false;
    std::int64_t direct_lags = 0;
    for (std::int64_t m = 1; m < 2 * N; m <<= 1) direct_lags += kDirectLagsPerBit;
    auto autocovariances = [&](std::int64_t t) {
        double across[2] = {0.0, 0.0};
        if (t >= direct_lags && !transformed) transformed = transform_autocovariances();
        if (transformed) {
            for (int c = 0; c < M; ++c) {
                across[0] += lag_sums_[c * N + t] / n;
                across[1] += lag_sums_[c * N + t + 1] / n;
            }
            pair[0] = across[0] / M;
            pair[1] = across[1] / M;
            return;
        }
        for (int c = 0; c < M; ++c) {
            const double *y = centred_.get() + c * N;
            // Two partial sums a lag (terms of even and of odd i), added at
            // the end: independent chains of additions that the processor
            // overlaps.
            double even[2] = {0.0, 0.0}, odd[2] = {0.0, 0.0};
            const std::int64_t terms = N - t - 1;  // those of both lags
            std::int64_t i = 0;
            for (; i + 1 < terms; i += 2) {
                even[0] += y[i] * y[i + t];
                odd[0] += y[i] * y[i + t + 1];
                even[1] += y[i + 1] * y[i + 1 + t];
                odd[1] += y[i + 1] * y[i + t + 2];
            }
            for (; i < terms; ++i) {
                even[0] += y[i] * y[i + t];
                odd[0] += y[i] * y[i + t + 1];
            }
            even[0] += y[N - 1 - t] * y[N - 1];
            const double even_sum = even[0] + even[1], odd_sum = odd[0] + odd[1];
            across[0] += even_sum / n;
            across[1] += odd_sum / n;
        }
        pair[0] = across[0] / M;
        pair[1] = across[1] / M;
        host::poll_interrupt(2 * M * N);
    };
    autocovariances(0);
    const double mean_var = pair[0] * n / (n - 1.0);
    double var_plus = mean_var * (n - 1.0) / n;
    if (M > 1) var_plus += variance_of(chain_mean_.get(), M);

    double *rho = rho_.get();
    std::int64_t t = 0;
    double rho_even = 1.0;
    rho[0] = rho_even;
    double rho_odd = 1.0 - (mean_var - pair[1]) / var_plus;
    rho[1] = rho_odd;
    while (t < N - 5 && !std::isnan(rho_even + rho_odd) && rho_even + rho_odd > 0.0) {
        t += 2;
        autocovariances(t);
        rho_even = 1.0 - (mean_var - pair[0]) / var_plus;
        rho_odd = 1.0 - (mean_var - pair[1]) / var_plus;
        // A pair whose sum is negative ends the sequence and is kept as 0.
        const bool keep = rho_even + rho_odd >= 0.0;
        rho[t] = keep ? rho_even : 0.0;
        rho[t + 1] = keep ? rho_odd : 0.0;
    }
    const std::int64_t max_t = t;
    // The last even lag counts when it is positive, whether or not its pair
    // ended the sequence.
    if (rho_even > 0.0) rho[max_t] = rho_even;
    // Monotone: no pair sum above the one before it.
    for (t = 2; t <= max_t - 2; t += 2) {
        if (rho[t] + rho[t + 1] > rho[t - 2] + rho[t - 1]) {
            rho[t] = (rho[t - 2] + rho[t - 1]) / 2.0;
            rho[t + 1] = rho[t];
        }
    }
    // -1 + 2 sum(rho[0 .. max_t - 1]) + rho[max_t]; a sequence that stops at
    // once (max_t = 0, chains of 3 to 6 draws) counts rho[0] in the sum, as
    // posterior's figures do.
    double sum = 0.0;
    const std::int64_t last = max_t > 0 ? max_t : 1;
    for (std::int64_t k = 0; k < last; ++k) sum += rho[k];
    const double S = static_cast<double>(M) * n;
    const double tau = std::max(-1.0 + 2.0 * sum + rho[max_t], 1.0 / std::log10(S));
    return S / tau;
}

// Split R-hat of split chains: NaN for constant draws or a single draw a
// chain.
double DrawDiagnostics::split_rhat(const double *split) const {
    const int M = 2 * chains_;
    const std::int64_t N = half_;
    if (N < 2 || is_constant(split, split_draws_)) return kNaN;
    double var_sum = 0.0;
    for (int c = 0; c < M; ++c) {
        const double *x = split + c * N;
        chain_mean_[c] = mean_of(x, N);
        var_sum += variance_of(x, N);
    }
    const double n = static_cast<double>(N);
    const double var_between = n * variance_of(chain_mean_.get(), M);
    const double var_within = var_sum / M;
    return std::sqrt((var_between / var_within + n - 1.0) / n);
}

// The effective size of the indicator of draws at or below threshold.
double DrawDiagnostics::indicator_size(double threshold) {
    double *I = indicator_.get();
    const double *x = split_.get();
    std::int64_t below = 0;
    for (std::int64_t i = 0; i < split_draws_; ++i) {
        const bool in = x[i] <= threshold;
        I[i] = in ? 1.0 : 0.0;
        below += in;
    }
    if (below == 0 || below == split_draws_) return kNaN;
    return effective_size(I);
}

// Half the distance between the pooled draws at the ends of a one-sd
// interval of the Beta(size p + 1, size (1 - p) + 1) coverage of the p
// quantile.
double DrawDiagnostics::quantile_mcse(double prob, double size) const {
    if (std::isnan(size)) return kNaN;
    const double a = size * prob + 1.0, b = size * (1.0 - prob) + 1.0;
    const double lower = host::beta_quantile(kLowerOneSd, a, b);
    const double upper = host::beta_quantile(kUpperOneSd, a, b);
    if (std::isnan(lower) || std::isnan(upper)) return kNaN;
    const double S = static_cast<double>(draws_);
    const std::int64_t first = std::max<std::int64_t>(static_cast<std::int64_t>(std::floor(lower * S)), 1);
    const std::int64_t second =
        std::min<std::int64_t>(static_cast<std::int64_t>(std::ceil(upper * S)), draws_);
    return (sorted_[second - 1].value - sorted_[first - 1].value) / 2.0;
}

bool DrawDiagnostics::diagnose(const double *const *draws, const double *probs, int quantiles,
                               double *row, NonFiniteDraw *where) {
    const std::int64_t n = iterations_;
    const std::int64_t S = draws_;
    // Refused first: a draw that is not a finite number.
    double size = 0.0;
    for (int k = 0; k < chains_; ++k)
        for (std::int64_t i = 0; i < n; ++i) {
            const double x = draws[k][i];
            if (!std::isfinite(x)) {
                where->chain = k;
                where->iteration = i;
                where->value = x;
                return false;
            }
            size = std::max(size, std::fabs(x));
        }
    // The draws over a power of two near their largest magnitude: sums of
    // squares and autocovariances then neither overflow nor lose digits to
    // underflow near the ends of the double range, and the constant test is
    // relative. Powers of two change no digit of any figure.
    int exponent = 1;
    if (size > 0.0) std::frexp(size, &exponent);
    const double scale = std::ldexp(1.0, exponent - 1);
    double *unit = unit_.get();
    for (int k = 0; k < chains_; ++k)
        for (std::int64_t i = 0; i < n; ++i) unit[k * n + i] = draws[k][i] / scale;

    double *out = row;
    double *quantile_out = row + 2;
    double *mcse_out = row + 2 + quantiles;
    double *tail_out = row + 3 + 2 * quantiles;

    bool moves = false;
    for (std::int64_t i = 1; i < S && !moves; ++i) moves = unit[i] != unit[0];
    if (!moves) {
        // A quantity that does not move: no Monte Carlo error, and no R-hat
        // or effective size.
        out[0] = unit[0] * scale;
        out[1] = 0.0;
        for (int q = 0; q < quantiles; ++q) {
            quantile_out[q] = unit[0] * scale;
            mcse_out[q + 1] = 0.0;
        }
        mcse_out[0] = 0.0;
        tail_out[0] = tail_out[1] = tail_out[2] = kNaN;
        return true;
    }

    // Each draw goes into the sort with its place in the split chains (-1
    // for a middle draw they leave out): ties share their figures, so their
    // order among themselves matters to none.
    for (std::int64_t i = 0; i < S; ++i) {
        const std::int64_t place = place_[i];
        sorted_[i] = Ranked{unit[i], place};
        if (place >= 0) split_[place] = unit[i];
    }
    sort_pooled();
    // The sorted values, in place of the unit draws (no longer needed).
    double *ascending = unit;
    for (std::int64_t i = 0; i < S; ++i) ascending[i] = sorted_[i].value;

    const double spread = std::sqrt(variance_of(ascending, S));
    // The pooled mean with one correcting pass over its residuals.
    double pooled_mean = mean_of(ascending, S), residual = 0.0;
    for (std::int64_t i = 0; i < S; ++i) residual += ascending[i] - pooled_mean;
    pooled_mean += residual / static_cast<double>(S);
    out[0] = pooled_mean * scale;
    out[1] = spread * scale;
    for (int q = 0; q < quantiles; ++q)
        quantile_out[q] = sorted_quantile(ascending, S, probs[q]) * scale;

    std::int64_t kept = 0;
    for (std::int64_t j = 0; j < S; ++j)
        if (sorted_[j].index >= 0) kept_[kept++] = sorted_[j];

    double rhat = kNaN, bulk = kNaN;
    if (split_draws_ > 0) {
        rank_split(kept_.get(), bulk_z_.get());
        // Distances from the pooled median, ascending: those below it read
        // downwards and those at or above it upwards, merged.
        const double median = sorted_quantile(ascending, S, 0.5);
        std::int64_t up = 0;
        while (up < split_draws_ && kept_[up].value < median) ++up;
        std::int64_t down = up - 1;
        for (std::int64_t j = 0; j < split_draws_; ++j) {
            const bool take_down =
                down >= 0 && (up >= split_draws_ ||
                              median - kept_[down].value <= kept_[up].value - median);
            if (take_down) {
                folded_[j] = Ranked{median - kept_[down].value, kept_[down].index};
                --down;
            } else {
                folded_[j] = Ranked{kept_[up].value - median, kept_[up].index};
                ++up;
            }
        }
        rank_split(folded_.get(), tail_z_.get());
        const double rhat_bulk = split_rhat(bulk_z_.get());
        const double rhat_tail = split_rhat(tail_z_.get());
        rhat = std::isnan(rhat_bulk) || std::isnan(rhat_tail) ? kNaN : std::max(rhat_bulk, rhat_tail);
        bulk = effective_size(bulk_z_.get());
    }

    const double mean_size = split_draws_ > 0 ? effective_size(split_.get()) : kNaN;
    mcse_out[0] = spread / std::sqrt(mean_size) * scale;
    for (int q = 0; q < quantiles; ++q) {
        const double threshold = sorted_quantile(ascending, S, probs[q]);
        const double quantile_size = split_draws_ > 0 ? indicator_size(threshold) : kNaN;
        mcse_out[q + 1] = quantile_mcse(probs[q], quantile_size) * scale;
    }
    double tail = kNaN;
    if (split_draws_ > 0) {
        const double low = indicator_size(sorted_quantile(ascending, S, kTailProbs[0]));
        const double high = indicator_size(sorted_quantile(ascending, S, kTailProbs[1]));
        tail = std::isnan(low) || std::isnan(high) ? kNaN : std::min(low, high);
    }
    tail_out[0] = rhat;
    tail_out[1] = bulk;
    tail_out[2] = tail;
    return true;
}

}  // namespace pemrix
