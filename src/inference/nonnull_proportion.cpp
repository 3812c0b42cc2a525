// nonnull_proportion.cpp - the proportion of non-null effects in a large
// sample of test statistics, given the null mean and standard deviation.
//
// The standardised sample's empirical cosine means, reweighted by
// exp((t xi)^2 / 2) and averaged over xi in [0, 1] with the triangular weight
// 1 - xi, equal 1 for a pure standard-normal sample; the estimate is the
// largest shortfall from 1 over the frequencies t = 0, 0.1, .., ~sqrt(log n).
//
// Each cosine mean depends only on the product t xi (and the sample), and the
// products of the grid repeat (t_2j xi_50 = t_j, for example): every distinct
// product is evaluated once, by the same sum over i in increasing i, so the
// reuse changes no bit of the result. The distinct products, in groups, are
// the blocks of the worker threads: each product's sum is taken by one thread
// over i = 1..n in increasing i and written to the product's own slot, and
// the frequencies are then combined on the calling thread in increasing j, so
// the number of threads changes no bit either.
#include <algorithm>
#include <cmath>
#include <limits>

#include "boundary.h"
#include "arrays_impl.h"
#include "pemrix.h"
#include "worker_threads.h"

namespace pemrix {

namespace {

constexpr int kWeightPoints = 100;   // xi_k = k / 100, k = 0..100
constexpr double kFrequencyStep = 0.1;
constexpr long kSampleBlock = 1024;  // 8 KiB of standardised values
// A block of the worker threads is a group of products that share each pass
// over the sample. One thread takes them all in one block, so that the sample
// is passed over once; several threads deal out groups small enough for
// about 16 per thread, so that they all finish close together. A block
// checks in between pieces of the sample of about 2^20 cosines (some 20 ms
// here), so that the calling thread looks for an interrupt that often and
// workers of an abandoned call stop as soon.
constexpr int kGroupsPerThread = 16;
constexpr double kPieceCosines = 1048576.0;

int products_per_group(int distinct, int threads) {
    if (threads <= 1) return distinct > 0 ? distinct : 1;
    const int groups = kGroupsPerThread * threads;
    return distinct > groups ? (distinct + groups - 1) / groups : 1;
}

// The sample values of one piece for a group of `group` products: a whole
// number of cache blocks.
long piece_length(int group) {
    const double blocks = std::floor(kPieceCosines / group / kSampleBlock);
    return blocks >= 1.0 ? static_cast<long>(blocks) * kSampleBlock : kSampleBlock;
}

// sum + cos(product z[start]) + .. + cos(product z[end]), in that order.
double add_cosines(double sum, double product, const double *z, long start, long end) {
    for (long i = start; i <= end; ++i) sum += std::cos(product * z[i]);
    return sum;
}

int frequency_count(int n) {
    // log n >= 0 for n >= 1, and sqrt(log n) / 0.1 stays below 47 for every
    // int n, so the conversion is exact.
    return static_cast<int>(std::floor(std::sqrt(std::log(static_cast<double>(n))) / kFrequencyStep));
}

double estimate_proportion(const double *x, int n, double mean, double sd) {
    if (n <= 0) return 0.0;
    const int top = frequency_count(n);
    const int product_slots = top * (kWeightPoints - 1);

    DoubleVector z(1, n);
    DoubleVector xi(0, kWeightPoints), factor(0, kWeightPoints), weight(0, kWeightPoints),
        cosine_mean(0, kWeightPoints);
    DoubleVector frequency(0, top);
    DoubleVector products(1, product_slots), product_cosine_mean(1, product_slots);
    if (!z.ok() || !xi.ok() || !factor.ok() || !weight.ok() || !cosine_mean.ok() ||
        !frequency.ok() || !products.ok() || !product_cosine_mean.ok()) {
        return std::numeric_limits<double>::quiet_NaN();
    }

    // A value that is not finite after standardising makes every cosine mean
    // not a number (cos(0 * inf) and cos(t * inf) are), so every e_j is not a
    // number and the estimate stays 0.
    double largest_z = 0.0;
    for (long i = 1; i <= n; ++i) {
        z[i] = (x[i] - mean) / sd;
        if (!std::isfinite(z[i])) return 0.0;
        largest_z = std::max(largest_z, std::fabs(z[i]));
    }

    for (int k = 0; k <= kWeightPoints; ++k) xi[k] = static_cast<double>(k) / kWeightPoints;
    for (int j = 0; j <= top; ++j) frequency[j] = j * kFrequencyStep;
    // sum_k w_k, the same at every frequency.
    double weight_sum = 0.0;
    for (int k = 0; k <= kWeightPoints; ++k) weight_sum += 1.0 - std::fabs(xi[k]);

    // Frequencies j >= 1 whose products t * z_i all stay finite. Beyond them
    // cos(t * z_i) is not a number for the largest |z_i|, which makes the
    // xi = 1 cosine mean and so e_j not a number; as t grows with j, they
    // form a prefix 1..finite_top.
    int finite_top = 0;
    while (finite_top < top && std::isfinite(frequency[finite_top + 1] * largest_z)) ++finite_top;

    // The distinct products t_j xi_k, j = 1..finite_top, k = 1..99 (all
    // positive), and the cosine mean of each. k = 0 gives the product 0,
    // whose cosine mean is exactly 1 (every z_i is finite); k = 100 has
    // weight 0 (see below).
    int distinct = 0;
    for (int j = 1; j <= finite_top; ++j) {
        for (int k = 1; k < kWeightPoints; ++k) products[++distinct] = frequency[j] * xi[k];
    }
    double *const first = products.get() + 1;
    std::sort(first, first + distinct);
    distinct = static_cast<int>(std::unique(first, first + distinct) - first);

    // Each group of products visits the sample in blocks that stay in the
    // first-level cache, and within a block every product's sum takes its
    // terms in increasing i, so each sum is the one over i = 1..n in
    // increasing i.
    double *const sums = product_cosine_mean.get();
    const double *const standardised = z.get();
    const double *const distinct_products = products.get();
    const int threads =
        worker_threads::threads_for(distinct, static_cast<double>(n) * distinct);
    const int group = products_per_group(distinct, threads);
    const long piece = piece_length(group);
    auto product_group = [=](long block, worker_threads::Checkpoint &checkpoint) {
        const int group_first = static_cast<int>(block) * group + 1;
        const int group_last = std::min(distinct, group_first + group - 1);
        for (int m = group_first; m <= group_last; ++m) sums[m] = 0.0;
        for (long piece_start = 1; piece_start <= n; piece_start += piece) {
            if (piece_start > 1 && !checkpoint.keep_going()) return;
            const long piece_end = std::min(static_cast<long>(n), piece_start + piece - 1);
            for (long start = piece_start; start <= piece_end; start += kSampleBlock) {
                const long end = std::min(piece_end, start + kSampleBlock - 1);
                for (int m = group_first; m <= group_last; ++m) {
                    sums[m] = add_cosines(sums[m], distinct_products[m], standardised, start, end);
                }
            }
        }
    };
    worker_threads::Schedule schedule((distinct + group - 1) / group);
    worker_threads::run_blocks(schedule, threads, product_group);
    const double count = static_cast<double>(n);
    for (int m = 1; m <= distinct; ++m) sums[m] /= count;

    // t = 0 gives f_k = c_k = 1 and so e_0 = 1 - W / W = 0 exactly: it never
    // raises the estimate above its start 0 and is not evaluated.
    double best = 0.0;
    for (int j = 1; j <= finite_top; ++j) {
        const double t = frequency[j];
        for (int k = 0; k <= kWeightPoints; ++k) {
            const double tx = t * xi[k];
            factor[k] = std::exp(tx * tx * 0.5);
            weight[k] = 1.0 - std::fabs(xi[k]);
        }
        cosine_mean[0] = 1.0;
        for (int k = 1; k < kWeightPoints; ++k) {
            const double *slot = std::lower_bound(first, first + distinct, t * xi[k]);
            cosine_mean[k] = product_cosine_mean[static_cast<int>(slot - first) + 1];
        }
        // The k = 100 term is w_100 f_100 c_100 = 0 * f * c with f and c
        // finite, so +0 or -0; a sum that starts at +0 is never -0 under
        // rounding to nearest, and adding a zero to it changes no bit.
        double weighted = 0.0;
        for (int k = 0; k < kWeightPoints; ++k) weighted += weight[k] * factor[k] * cosine_mean[k];
        const double e = 1.0 - weighted / weight_sum;
        if (e > best) best = e;
    }
    return best;
}

}  // namespace

}  // namespace pemrix

// EpsEst_fdr: the proportion of non-null effects in x[1..n] for the null
// N(mean, sd^2): the largest of 0 and
//   e(t) = 1 - sum_k w_k exp((t xi_k)^2 / 2) c_k(t) / sum_k w_k,
// over t = 0, 0.1, .., K/10 with K = floor(sqrt(log n) / 0.1). Returns 0 for
// n <= 0 (reading nothing), not a number when its storage cannot be had.
extern "C" double EpsEst_fdr(const double *x, int n, double mean, double sd) {
    return pemrix::host::guarded([&]() -> double {
        return pemrix::estimate_proportion(x, n, mean, sd);
    });
}
