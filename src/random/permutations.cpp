// permutations.cpp - uniformly random permutations of 1..n and random
// directions on the unit sphere.
//
// The permutations are sequential selection without replacement from an
// ordered pool, one bare uniform per position (redrawn when it would fall off
// the pool). The direction is n standard normals scaled to unit length.
#include <cmath>

#include "arrays_impl.h"
#include "boundary.h"
#include "host_random.h"
#include "pemrix.h"

namespace pemrix {

namespace {

// Fills out[1..n] with a permutation of 1..n; position j takes the k-th of
// the m = n - j + 1 values left, k = round_down(u m) + 1 for a bare uniform
// u, redrawn while k falls outside 1..m. Nothing is drawn or written when the
// pool cannot be obtained.
template <typename RoundDown>
void sample_permutation(int *out, int n, RoundDown round_down) {
    IntVector pool(1, n);
    if (!pool.ok()) return;
    for (int i = 1; i <= n; ++i) pool[i] = i;
    for (int j = 1; j <= n; ++j) {
        const int left = n - j + 1;
        const double m = static_cast<double>(left);
        double k;
        do {
            k = round_down(host_random::bare_uniform() * m) + 1.0;
        } while (k < 1.0 || k > m);
        const int chosen = static_cast<int>(k);
        out[j] = pool[chosen];
        for (int i = chosen; i < left; ++i) pool[i] = pool[i + 1];
    }
}

double floor_of(double x) { return std::floor(x); }
// The integer part; the same as the floor for x >= 0, which u m always is.
double integer_part_of(double x) { return std::trunc(x); }

}  // namespace

}  // namespace pemrix

namespace hr = pemrix::host_random;

// A unit vector in v[1..n], uniformly distributed on the sphere: n standard
// normals from the shared deviate cache (each uniform in its own bracket)
// divided by their Euclidean length. Returns 0; n <= 0 draws nothing.
extern "C" int uniform_direction(double *v, int n) {
    return pemrix::host::guarded([&]() -> int {
        if (n <= 0) return 0;
        double squares = 0.0;
        for (int i = 1; i <= n; ++i) {
            v[i] = hr::standard_normal();
            squares += v[i] * v[i];
        }
        const double length = std::sqrt(squares);
        for (int i = 1; i <= n; ++i) v[i] = v[i] / length;
        return 0;
    });
}

// A uniformly random permutation of 1..n in out[1..n], k formed with floor,
// on bare uniforms (the caller loads and saves R's state). Returns 0; n <= 0,
// or a pool that cannot be obtained, draws and writes nothing.
extern "C" int permut_sample(int *out, int n) {
    return pemrix::host::guarded([&]() -> int {
        if (n <= 0) return 0;
        pemrix::sample_permutation(out, n, pemrix::floor_of);
        return 0;
    });
}

// The permutation of permut_sample, k formed with the integer part of u m;
// the same permutation from the same uniforms.
extern "C" int random_order(int *out, int n) {
    return pemrix::host::guarded([&]() -> int {
        if (n <= 0) return 0;
        pemrix::sample_permutation(out, n, pemrix::integer_part_of);
        return 0;
    });
}
