// normal_quantile.cpp - the standard normal quantile function, from a
// probability p or from its logarithm lp = ln p.
//
// Acklam's rational approximation (relative error about 1.15e-9) on a lower
// tail, a central region and an upper tail, then one Halley step on
// Phi(x) - p with the C library's erfc, which brings the result to about
// 1e-15 relative wherever p itself carries that precision.
#include <cmath>
#include <limits>

#include "boundary.h"
#include "pemrix.h"

namespace pemrix {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

constexpr double a1 = -39.69683028665376, a2 = 220.9460984245205, a3 = -275.9285104469687,
                 a4 = 138.357751867269, a5 = -30.66479806614716, a6 = 2.506628277459239;
constexpr double b1 = -54.47609879822406, b2 = 161.5858368580409, b3 = -155.6989798598866,
                 b4 = 66.80131188771972, b5 = -13.28068155288572;
constexpr double c1 = -0.007784894002430293, c2 = -0.3223964580411365, c3 = -2.400758277161838,
                 c4 = -2.549732539343734, c5 = 4.374664141464968, c6 = 2.938163982698783;
constexpr double d1 = 0.007784695709041462, d2 = 0.3224671290700398, d3 = 2.445134137142996,
                 d4 = 3.754408661907416;

// Region break points: two stored constants for p, and their logarithms
// rounded to the digits shown for lp.
constexpr double kLowerBreak = 0.02425;
constexpr double kUpperBreak = 0.97575;
constexpr double kLogLowerBreak = -3.719339;
constexpr double kLogUpperBreak = -0.02454887;

constexpr double kSqrt2 = 1.4142135623730951;
constexpr double kSqrt2Pi = 2.5066282746310002;

// Central approximation R_c(q) for q = p - 1/2.
double central(double q) {
    const double r = q * q;
    return q * (((((a1 * r + a2) * r + a3) * r + a4) * r + a5) * r + a6) /
           (((((b1 * r + b2) * r + b3) * r + b4) * r + b5) * r + 1.0);
}

// Tail approximation R_t(s) for s = sqrt(-2 ln p), negative for s > 0. The
// degree-5 numerator overflows from s of about 1.9e62 on (reached only
// through inverse_normal_cdf_log, for lp below about -1.7e124); there the
// same rational function is evaluated in powers of 1/s.
double tail(double s) {
    const double numerator = ((((c1 * s + c2) * s + c3) * s + c4) * s + c5) * s + c6;
    const double denominator = (((d1 * s + d2) * s + d3) * s + d4) * s + 1.0;
    if (std::isfinite(numerator) && std::isfinite(denominator)) return numerator / denominator;
    const double r = 1.0 / s;
    return s * (((((c6 * r + c5) * r + c4) * r + c3) * r + c2) * r + c1) /
           ((((r + d4) * r + d3) * r + d2) * r + d1);
}

// One Halley step on Phi(x) - p. Below x of about -37.68 (p below about
// 5.9e-311) exp(x^2 / 2) overflows while the residual is 0 or nearly so; the
// step is then left out and the approximation returned as it is.
double refine(double x, double p) {
    const double e = 0.5 * std::erfc(-x / kSqrt2) - p;
    const double u = e * kSqrt2Pi * std::exp(x * x / 2.0);
    if (!std::isfinite(u)) return x;
    return x - u / (1.0 + x * u / 2.0);
}

// Special values in the order: not-a-number, outside [0, 1], the two ends.
double quantile(double p) {
    if (std::isnan(p)) return p;
    if (p < 0.0 || p > 1.0) return kNaN;
    if (p == 0.0) return -kInf;
    if (p == 1.0) return kInf;
    double x;
    if (p < kLowerBreak) {
        x = tail(std::sqrt(-2.0 * std::log(p)));
    } else if (p <= kUpperBreak) {
        x = central(p - 0.5);
    } else {
        x = -tail(std::sqrt(-2.0 * std::log(1.0 - p)));
    }
    return refine(x, p);
}

// Special values in the order: not-a-number, lp > 0, the two ends.
double quantile_from_log(double lp) {
    if (std::isnan(lp)) return lp;
    if (lp > 0.0) return kNaN;
    if (lp == 0.0) return kInf;
    if (lp == -kInf) return -kInf;
    double x;
    if (lp < kLogLowerBreak) {
        // -2 lp overflows below lp of about -9e307; sqrt(2) sqrt(-lp) then.
        const double twice = -2.0 * lp;
        x = tail(twice == kInf ? kSqrt2 * std::sqrt(-lp) : std::sqrt(twice));
    } else if (lp <= kLogUpperBreak) {
        x = central(std::exp(lp) - 0.5);
    } else {
        // ln(1 - p) = lp + ln(e^-lp - 1). For -lp below about 1.1e-16,
        // e^-lp rounds to 1 and this would be ln 0; there 1 - p = -lp to
        // double precision.
        const double excess = std::exp(-lp) - 1.0;
        const double log_complement = excess == 0.0 ? std::log(-lp) : lp + std::log(excess);
        x = -tail(std::sqrt(-2.0 * log_complement));
    }
    return refine(x, std::exp(lp));
}

}  // namespace

}  // namespace pemrix

// inverse_normal_cdf: x with Phi(x) = p, to about 1e-15 relative, by Acklam's
// approximation and one Halley step; -inf at p = 0, +inf at p = 1,
// not-a-number outside [0, 1]. Below p of about 5.9e-311 the approximation
// (relative error about 1e-9) is returned unrefined.
extern "C" double inverse_normal_cdf(double p) {
    return pemrix::host::guarded([&]() -> double {
        return pemrix::quantile(p);
    });
}

// inverse_normal_cdf_log: x with ln Phi(x) = lp; the lower-tail approximation
// works on lp itself, so lp far below the double range of p is fine. +inf
// at lp = 0, -inf at lp = -inf, not-a-number for lp > 0; unrefined below lp
// of about -714.
extern "C" double inverse_normal_cdf_log(double lp) {
    return pemrix::host::guarded([&]() -> double {
        return pemrix::quantile_from_log(lp);
    });
}
