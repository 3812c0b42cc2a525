// empirical_null.cpp - the empirical null distribution of a large sample of
// test statistics, from its empirical characteristic function.
//
// The function is evaluated on the grid t_j = j / 200, j = 1..1000, walking up
// until its modulus has fallen to n^(-gamma); no later point enters the
// result. The grid points are the blocks of the worker threads: each point's
// sums are taken by one thread over i = 1..n in increasing i, the threads
// claim points in increasing j, and once a point qualifies no later one is
// handed out. Every point up to the first that qualifies is then computed,
// whatever the number of threads, and the choice is made from them alone.
#include <algorithm>
#include <cmath>

#include "boundary.h"
#include "arrays_impl.h"
#include "pemrix.h"
#include "worker_threads.h"

namespace pemrix {

namespace {

// The frequency grid: t_j = j / 200 for j = 1..1000, so t_200 = 1.0 and
// t_1000 = 5.0 exactly.
constexpr int kGridPoints = 1000;
constexpr int kGridDivisor = 200;

// The five statistics at one frequency.
struct CharacteristicPoint {
    double cosine_mean;  // C: mean of cos(t x_i)
    double sine_mean;    // S: mean of sin(t x_i)
    double cosine_slope; // D = -(mean of x_i sin(t x_i)), the derivative of C
    double sine_slope;   // E = mean of x_i cos(t x_i), the derivative of S
    double modulus;      // R = sqrt(C^2 + S^2)
};

// The sample values of one piece of a grid point: some 10-20 ms of sines and
// cosines, between which the point checks in with its thread's checkpoint.
constexpr long kPieceValues = 524288;

// Every mean is a sum over i = 1..n in increasing i divided by n; one sine
// and one cosine per sample value serve all four sums. The sums are carried
// across the pieces unchanged, so a point's bits do not depend on where it
// checks in. Nothing is read when n <= 0 (the means are then 0/0, or -0 when
// n < 0). Returns false, the point unfinished, when the call is abandoned.
bool characteristic_point(const double *x, int n, double t, worker_threads::Checkpoint &checkpoint,
                          CharacteristicPoint *out) {
    double sum_cos = 0.0, sum_sin = 0.0, sum_x_sin = 0.0, sum_x_cos = 0.0;
    for (long piece_start = 1; piece_start <= n; piece_start += kPieceValues) {
        if (piece_start > 1 && !checkpoint.keep_going()) return false;
        const long piece_end = std::min(static_cast<long>(n), piece_start + kPieceValues - 1);
        for (long i = piece_start; i <= piece_end; ++i) {
            const double value = x[i];
            const double angle = t * value;
            const double c = std::cos(angle);
            const double s = std::sin(angle);
            sum_cos += c;
            sum_sin += s;
            sum_x_sin += value * s;
            sum_x_cos += value * c;
        }
    }
    const double count = static_cast<double>(n);
    CharacteristicPoint &p = *out;
    p.cosine_mean = sum_cos / count;
    p.sine_mean = sum_sin / count;
    p.cosine_slope = -(sum_x_sin / count);
    p.sine_slope = sum_x_cos / count;
    p.modulus = std::sqrt(p.cosine_mean * p.cosine_mean + p.sine_mean * p.sine_mean);
    return true;
}

int estimate_null(const double *x, int n, double gamma, double *mean_out, double *sd_out,
                  int *point_out, int *reached_out) {
    DoubleVector cosine_mean(1, kGridPoints), sine_mean(1, kGridPoints),
        cosine_slope(1, kGridPoints), sine_slope(1, kGridPoints), modulus(1, kGridPoints);
    if (!cosine_mean.ok() || !sine_mean.ok() || !cosine_slope.ok() || !sine_slope.ok() ||
        !modulus.ok()) {
        return 0;
    }
    const double threshold = std::exp(-gamma * std::log(static_cast<double>(n)));
    const auto qualifies = [threshold](double r) { return r <= threshold || std::isnan(r); };

    worker_threads::Schedule schedule(kGridPoints);
    auto grid_point = [&](long block, worker_threads::Checkpoint &checkpoint) {
        const int j = static_cast<int>(block) + 1;
        CharacteristicPoint p;
        if (!characteristic_point(x, n, static_cast<double>(j) / kGridDivisor, checkpoint, &p)) {
            return;
        }
        cosine_mean[j] = p.cosine_mean;
        sine_mean[j] = p.sine_mean;
        cosine_slope[j] = p.cosine_slope;
        sine_slope[j] = p.sine_slope;
        modulus[j] = p.modulus;
        if (qualifies(p.modulus)) schedule.finish_after(block);
    };
    const double sample = n > 0 ? static_cast<double>(n) : 0.0;
    worker_threads::run_blocks(schedule, worker_threads::threads_for(kGridPoints, sample * kGridPoints),
                               grid_point);

    // The first grid point whose modulus is at most the threshold, or is not
    // a number; the last point when none is.
    int chosen = kGridPoints;
    bool reached = false;
    for (int j = 1; j <= kGridPoints; ++j) {
        if (qualifies(modulus[j])) {
            chosen = j;
            reached = true;
            break;
        }
    }
    if (point_out != nullptr) *point_out = chosen;
    if (reached_out != nullptr) *reached_out = reached ? 1 : 0;

    // For a N(mu, sigma^2) sample, -(C D + S E) / R^2 = sigma^2 t and
    // (C E - S D) / R^2 = mu.
    const double t = static_cast<double>(chosen) / kGridDivisor;
    const double c = cosine_mean[chosen], s = sine_mean[chosen];
    const double d = cosine_slope[chosen], e = sine_slope[chosen];
    const double r = modulus[chosen];
    *sd_out = std::sqrt(-(c * d + s * e) / (t * (r * r)));
    *mean_out = (c * e - s * d) / (r * r);
    return 0;
}

}  // namespace

}  // namespace pemrix

// pemrix_estimate_null_grid: EstNull_fdr on z[0..n-1] (called through .C),
// which also tells the grid point whose frequency it used (point / 200) and
// whether that point's modulus met the threshold (reached 1) or the grid
// ended first (reached 0, the estimate then read at t = 5).
extern "C" void pemrix_estimate_null_grid(const double *z, const int *n, const double *gamma,
                                          double *mean, double *sd, int *point, int *reached) {
    pemrix::host::guarded([&] {
        pemrix::estimate_null(z - 1, *n, *gamma, mean, sd, point, reached);
    });
}

// EstNull_fdr: the null mean and standard deviation of x[1..n], read off the
// empirical characteristic function at the first grid frequency where its
// modulus is at most n^(-gamma) (t = 5 if none). Exact to the rounding of the
// sums; n <= 0 gives not-a-number outputs. Always returns 0.
extern "C" int EstNull_fdr(const double *x, int n, double gamma, double *mean_out,
                           double *sd_out) {
    return pemrix::host::guarded([&]() -> int {
        return pemrix::estimate_null(x, n, gamma, mean_out, sd_out, nullptr, nullptr);
    });
}
