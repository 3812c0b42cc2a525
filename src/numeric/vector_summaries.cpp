// vector_summaries.cpp - extremes and the position of the maximum, sample
// variance, standard deviation and correlation, a binary expansion and
// log(e^a + e^b), on vectors over 1..n.
//
// Extremes scan i = 1..n once and replace the running value only on a strict
// improvement, so the first of equal extremes wins and a not-a-number element
// never replaces the running value. Sums start at 0 and run in increasing
// index order. Nothing is read outside x[1..n]; an empty vector reads nothing
// (double results are then NaN, int results 0).
#include <cmath>
#include <limits>

#include "boundary.h"
#include "pemrix.h"

namespace pemrix {

namespace {

const double kNotANumber = std::numeric_limits<double>::quiet_NaN();

// The running value starts at x[1]; x[i] replaces it when better(x[i], it).
template <typename T, typename Better>
T extreme_value(const T *x, int n, Better better) {
    T running = x[1];
    for (int i = 2; i <= n; ++i) {
        if (better(x[i], running)) running = x[i];
    }
    return running;
}

// The index of the first largest element; 1 for n <= 1 (nothing read for
// n <= 0).
template <typename T>
int index_of_maximum(const T *x, int n) {
    if (n <= 1) return 1;
    T running = x[1];
    int at = 1;
    for (int i = 2; i <= n; ++i) {
        if (x[i] > running) {
            running = x[i];
            at = i;
        }
    }
    return at;
}

bool larger(double a, double b) { return a > b; }
bool smaller(double a, double b) { return a < b; }
bool larger_int(int a, int b) { return a > b; }
bool smaller_int(int a, int b) { return a < b; }

double largest(const double *x, int n) {
    return n <= 0 ? kNotANumber : extreme_value(x, n, larger);
}

// n - 1 as a double, exact for every int n (and free of int overflow).
double less_one(int n) { return static_cast<double>(n) - 1.0; }

double variance(const double *x, int n) {
    if (n <= 0) return kNotANumber;
    double sum = 0.0, sum_squares = 0.0;
    for (int i = 1; i <= n; ++i) {
        sum += x[i];
        sum_squares += x[i] * x[i];
    }
    const double mean = sum / n;
    return (sum_squares - mean * (n * mean)) / less_one(n);
}

double deviation(const double *x, int n) {
    if (n <= 0) return kNotANumber;
    double sum = 0.0, sum_squares = 0.0;
    for (int i = 1; i <= n; ++i) {
        sum += x[i];
        sum_squares += x[i] * x[i];
    }
    return std::sqrt((sum_squares - sum * sum / n) / less_one(n));
}

// The sample correlation coefficient: the centred cross-product sum and both
// variances are divided by n - 1. A vector whose variance (from the one-pass
// sums) is not positive gives 0.
double sample_correlation(const double *x, const double *y, int n) {
    if (n <= 0) return kNotANumber;
    double sum_x = 0.0, sum_y = 0.0, sum_xx = 0.0, sum_yy = 0.0;
    for (int i = 1; i <= n; ++i) {
        sum_x += x[i];
        sum_y += y[i];
        sum_xx += x[i] * x[i];
        sum_yy += y[i] * y[i];
    }
    const double mean_x = sum_x / n;
    const double mean_y = sum_y / n;
    const double var_x = (sum_xx - (n * mean_x) * mean_x) / less_one(n);
    const double var_y = (sum_yy - (n * mean_y) * mean_y) / less_one(n);
    if (var_x <= 0.0 || var_y <= 0.0) return 0.0;
    double cross = 0.0;
    for (int i = 1; i <= n; ++i) cross += (x[i] - mean_x) * (y[i] - mean_y);
    return (cross / less_one(n)) / std::sqrt(var_x * var_y);
}

// bits[1..n] = the n lowest binary digits of value, most significant first
// (bits[n] is the lowest bit); all 0 for value <= 0.
void binary_digits(int value, int n, int *bits) {
    for (int i = 1; i <= n; ++i) bits[i] = 0;
    for (int position = n; value > 0 && position >= 1; --position) {
        bits[position] = value & 1;
        value >>= 1;
    }
}

// log(e^a + e^b) with the larger argument factored out, so no exponential
// overflows. Equal infinite arguments give that infinity (the factored form
// would compute inf - inf).
double log_sum_exp(double a, double b) {
    if (a == b && std::isinf(a)) return a;
    if (a > b) return a + std::log(std::exp(b - a) + 1.0);
    return b + std::log(std::exp(a - b) + 1.0);
}

}  // namespace

}  // namespace pemrix

// The largest x[i], i = 1..n; NaN for n <= 0. A NaN x[1] is returned as it is;
// a later NaN is passed over.
extern "C" double dmaximum(const double *x, int n) {
    return pemrix::host::guarded([&]() -> double {
        return pemrix::largest(x, n);
    });
}

// The same as dmaximum.
extern "C" double maxvector(const double *x, int n) {
    return pemrix::host::guarded([&]() -> double {
        return pemrix::largest(x, n);
    });
}

// The smallest x[i], i = 1..n; NaN for n <= 0, NaN handled as in dmaximum.
extern "C" double minvector(const double *x, int n) {
    return pemrix::host::guarded([&]() -> double {
        return n <= 0 ? pemrix::kNotANumber : pemrix::extreme_value(x, n, pemrix::smaller);
    });
}

// The index of the first largest x[i]; 1 for n <= 1.
extern "C" int dmaxclass(const double *x, int n) {
    return pemrix::host::guarded([&]() -> int {
        return pemrix::index_of_maximum(x, n);
    });
}

// The largest x[i], i = 1..n; 0 for n <= 0.
extern "C" int imaximum(const int *x, int n) {
    return pemrix::host::guarded([&]() -> int {
        return n <= 0 ? 0 : pemrix::extreme_value(x, n, pemrix::larger_int);
    });
}

// The smallest x[i], i = 1..n; 0 for n <= 0.
extern "C" int iminimum(const int *x, int n) {
    return pemrix::host::guarded([&]() -> int {
        return n <= 0 ? 0 : pemrix::extreme_value(x, n, pemrix::smaller_int);
    });
}

// The index of the first largest x[i]; 1 for n <= 1.
extern "C" int imaxclass(const int *x, int n) {
    return pemrix::host::guarded([&]() -> int {
        return pemrix::index_of_maximum(x, n);
    });
}

// *min_out and *max_out receive the smallest and the largest x[i]; both keep
// the running values during the scan. For n <= 0 neither is written. Returns 0.
extern "C" int iminmax(const int *x, int n, int *min_out, int *max_out) {
    return pemrix::host::guarded([&]() -> int {
        if (n <= 0) return 0;
        *min_out = x[1];
        *max_out = x[1];
        for (int i = 2; i <= n; ++i) {
            if (x[i] < *min_out) {
                *min_out = x[i];
            } else if (x[i] > *max_out) {
                *max_out = x[i];
            }
        }
        return 0;
    });
}

// (sum x^2 - m (n m)) / (n - 1) with m = (sum x) / n, from one pass; NaN
// for n <= 1.
extern "C" double sample_variance(const double *x, int n) {
    return pemrix::host::guarded([&]() -> double {
        return pemrix::variance(x, n);
    });
}

// sqrt((sum x^2 - (sum x)^2 / n) / (n - 1)), from one pass; NaN for n <= 1.
extern "C" double standard_deviation(const double *x, int n) {
    return pemrix::host::guarded([&]() -> double {
        return pemrix::deviation(x, n);
    });
}

// The sample correlation coefficient of x and y (R's cor): one pass for the
// means and variances, a second for the centred cross products; 0 when
// either vector has no positive variance, NaN for n <= 1.
extern "C" double correlation(const double *x, const double *y, int n) {
    return pemrix::host::guarded([&]() -> double {
        return pemrix::sample_correlation(x, y, n);
    });
}

// Writes the n lowest binary digits of value into bits[1..n], most
// significant first; nothing outside bits[1..n] is touched. Returns 0.
extern "C" int binary_trans(int value, int n, int *bits) {
    return pemrix::host::guarded([&]() -> int {
        pemrix::binary_digits(value, n, bits);
        return 0;
    });
}

// log(e^a + e^b) without overflow: the larger argument is factored out.
extern "C" double logsum(double a, double b) {
    return pemrix::host::guarded([&]() -> double {
        return pemrix::log_sum_exp(a, b);
    });
}
