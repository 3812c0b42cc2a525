// chain_draws.cpp - a chain's normals by the polar method (see
// chain_draws.h). A pair (x, y) uniform in the square is kept when it lies
// inside the unit circle and off its centre; f = sqrt(-2 log(s) / s), s =
// x^2 + y^2, turns it into the deviates y f (handed out first) and x f
// (handed out next, from the cache when it is the last of a call).
#include "gibbs/chain_draws.h"

#include <cmath>
#include <cstdint>

#include "boundary.h"

namespace pemrix {
namespace gibbs {

namespace {

// The pairs one task of the team turns into deviates.
constexpr std::size_t kPairsPerTask = std::size_t(1) << 13;

struct Pair {
    double x, y, s;
};

template <typename Draws>
inline Pair accepted_pair(Draws &draws) {
    Pair p;
    int attempts = 0;
    do {
        // A generator whose pairs fall outside the circle again and again
        // (a user's, say) does not keep the chain from an interrupt.
        if (++attempts % 256 == 0) host::poll_interrupt(std::int64_t(1) << 12);
        const double u1 = draws.uniform();
        const double u2 = draws.uniform();
        p.x = 2.0 * u1 - 1.0;
        p.y = 2.0 * u2 - 1.0;
        p.s = p.x * p.x + p.y * p.y;
    } while (p.s >= 1.0 || p.s == 0.0);
    return p;
}

inline double polar_factor(double s) { return std::sqrt(-2.0 * std::log(s) / s); }

}  // namespace

double ChainDraws::normal() {
    if (cached_) {
        cached_ = false;
        return cache_;
    }
    const Pair p = accepted_pair(*this);
    const double f = polar_factor(p.s);
    cache_ = p.x * f;
    cached_ = true;
    return p.y * f;
}

void ChainDraws::normals(double *out, std::size_t n, host::Team &team) {
    std::size_t k = 0;
    if (n > 0 && cached_) {
        out[k++] = cache_;
        cached_ = false;
    }
    // Every whole pair goes to two slots as (x, y); the deviates come from
    // them afterwards.
    const std::size_t first_pair = k;
    for (; k + 1 < n; k += 2) {
        if (((k - first_pair) & 0x1fff) == 0) host::poll_interrupt(std::int64_t(1) << 16);
        const Pair p = accepted_pair(*this);
        out[k] = p.x;
        out[k + 1] = p.y;
    }
    const std::size_t pairs = (k - first_pair) / 2;
    if (k < n) {
        // The last slot takes the first deviate of a pair; its second is
        // cached.
        const Pair p = accepted_pair(*this);
        const double f = polar_factor(p.s);
        out[k] = p.y * f;
        cache_ = p.x * f;
        cached_ = true;
    }
    double *const pair_slots = out + first_pair;
    const long tasks = static_cast<long>((pairs + kPairsPerTask - 1) / kPairsPerTask);
    team.run(tasks, [&](long task, int) {
        const std::size_t begin = static_cast<std::size_t>(task) * kPairsPerTask;
        const std::size_t end = begin + kPairsPerTask < pairs ? begin + kPairsPerTask : pairs;
        for (std::size_t j = begin; j < end; ++j) {
            double *slot = pair_slots + 2 * j;
            const double x = slot[0], y = slot[1];
            const double f = polar_factor(x * x + y * y);
            slot[0] = y * f;
            slot[1] = x * f;
        }
    });
}

}  // namespace gibbs
}  // namespace pemrix
