// normal_cdf.cpp - the standard normal distribution function and its
// logarithm, from the incomplete gamma function with a = 1/2:
//   Phi(z) = (1 + sign(z) P(1/2, z^2/2)) / 2 = Q(1/2, z^2/2) / 2 for z < 0.
// The series serves |z| < sqrt(3), the continued fraction the rest, both with
// ln Gamma(1/2) taken from the library's log-gamma series. gauss_cdf is
// accurate to about 1e-6 relative in the body; gauss_cdf_ln to about 1e-8
// relative, and stays finite far into the lower tail.
#include <cmath>
#include <limits>

#include "boundary.h"
#include "pemrix.h"
#include "special_impl.h"

namespace pemrix {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kLn2 = 0.6931471805599453;

// Below t = 1.5 (|z| < sqrt 3) the series, from there on the continued
// fraction, as the incomplete gamma front ends choose for a = 1/2.
constexpr double kSeriesEnd = 1.5;

// From t = 2^60 on, ln Q(1/2, t) by the continued fraction is exactly -t in
// double: its other terms, ln g + ln t / 2 (about -ln t / 2, at most 355 in
// magnitude) and ln Gamma(1/2), stay below half an ulp of t (128 at 2^60);
// and Q itself is exactly 0. Beyond t of about 1.3e154 the fraction's first
// pass (x * x) overflows, so there the value -t is taken directly.
constexpr double kFractionLimitTail = 0x1p60;

// ln Q(1/2, t) for t >= 1.5 by the continued fraction, or -t where that is
// its exact value.
double log_upper_half(double t) {
    if (t >= kFractionLimitTail) return -t;
    double log_q = std::numeric_limits<double>::quiet_NaN();
    upper_fraction_log(0.5, t, kLogGammaHalf, &log_q);
    return log_q;
}

double normal_cdf(double z) {
    if (std::isnan(z)) return z;
    if (z == kInf) return 1.0;
    if (z == -kInf) return 0.0;
    const double t = (z * 0.5) * z;
    double p = std::numeric_limits<double>::quiet_NaN();
    if (t < kSeriesEnd) {
        lower_series(0.5, t, kLogGammaHalf, &p);
    } else if (t >= kFractionLimitTail) {
        p = 1.0;  // 1 - Q with Q exactly 0, as the fraction gives it
    } else {
        double q = std::numeric_limits<double>::quiet_NaN();
        upper_fraction(0.5, t, kLogGammaHalf, &q);
        p = 1.0 - q;
    }
    return z > 0.0 ? 0.5 + 0.5 * p : 0.5 - 0.5 * p;
}

double normal_cdf_log(double z) {
    if (std::isnan(z)) return z;
    if (z == kInf) return 0.0;
    if (z == -kInf) return -kInf;
    const double t = (z * 0.5) * z;
    if (t < kSeriesEnd) {
        // ln P(1/2, 0) = -inf, so z = 0 gives ln(1/2).
        double log_p = std::numeric_limits<double>::quiet_NaN();
        lower_series_log(0.5, t, kLogGammaHalf, &log_p);
        if (z > 0.0) return std::log(1.0 + std::exp(log_p)) - kLn2;
        return std::log(1.0 - std::exp(log_p)) - kLn2;
    }
    const double v = log_upper_half(t) - kLn2;  // ln(Q/2) = ln Phi(-|z|)
    if (z < 0.0) return v;
    // ln(1 - Q/2) = v + ln(e^-v - 1). Above z of about 37.6 e^-v overflows;
    // there -e^v, the first term of ln(1 - e^v), is the value to the last bit.
    const double inverse = std::exp(-v);
    if (inverse == kInf) return -std::exp(v);
    return v + std::log(inverse - 1.0);
}

}  // namespace

}  // namespace pemrix

// gauss_cdf: Phi(z) through P(1/2, z^2/2) by the incomplete gamma series or
// continued fraction (tolerance 3e-7); the lower tail is formed as
// 1/2 - P/2 and reaches 0 near z = -8.3. Phi(+inf) = 1, Phi(-inf) = 0.
extern "C" double gauss_cdf(double z) {
    return pemrix::host::guarded([&]() -> double {
        return pemrix::normal_cdf(z);
    });
}

// gauss_cdf_ln: ln Phi(z) in log scale (tolerance 1e-9): for z <= -sqrt 3 it
// is ln(Q(1/2, z^2/2) / 2) without forming Q, finite for every finite z whose
// square does not overflow.
extern "C" double gauss_cdf_ln(double z) {
    return pemrix::host::guarded([&]() -> double {
        return pemrix::normal_cdf_log(z);
    });
}
