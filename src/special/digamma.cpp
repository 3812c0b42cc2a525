// digamma.cpp - the digamma function psi(x) = d/dx ln Gamma(x), coarse.
//
// The series psi(x) = -gamma - 1/x + sum_{k >= 1} (1/k - 1/(x + k)), summed
// until a term falls to 3e-7. The neglected tail makes the value low by
// about sqrt(3e-7 x) for moderate x (5e-4 at x = 1, 5e-3 at x = 100);
// negative non-integers go through the reflection formula.
#include <cmath>
#include <limits>

#include "boundary.h"
#include "pemrix.h"

namespace pemrix {

namespace {

constexpr double kEulerGamma = 0.5772156649;  // to ten decimals, as the series uses it
constexpr double kStopTerm = 3e-7;
constexpr double kPi = 3.141592653589793;

// The truncated series. For x > 0 the terms x / (k (k + x)) fall
// monotonically and are below 1/k, so the loop ends by k = 3,333,334 at the
// latest, whatever x; x = 0 (first term 0) and not-a-number stop at once.
double truncated_series(double x) {
    double s = -1.0 / x - kEulerGamma;
    for (int k = 1;; ++k) {
        const double term = 1.0 / k - 1.0 / (x + k);
        s = s + term;
        if (term <= kStopTerm || std::isnan(term)) break;
    }
    return s;
}

// Special values in the order: not-a-number, +inf, negative integers and
// -inf (poles, no limit); then negative non-integers by reflection,
// psi(x) = psi(1 - x) - pi cot(pi x), with cot(pi x) taken at the offset r of
// x from its nearest integer (exact in double), so it keeps full precision
// for large |x|.
double digamma(double x) {
    if (std::isnan(x)) return x;
    if (x == std::numeric_limits<double>::infinity()) return x;
    if (x < 0.0) {
        const double r = x - std::nearbyint(x);
        if (r == 0.0 || !std::isfinite(r)) return std::numeric_limits<double>::quiet_NaN();
        return truncated_series(1.0 - x) - kPi * (std::cos(kPi * r) / std::sin(kPi * r));
    }
    return truncated_series(x);
}

}  // namespace

}  // namespace pemrix

// diGamma: psi(x) by the series truncated at a term of 3e-7 (low by about
// sqrt(3e-7 x)); psi(0) = -inf, +inf at +inf; for x < 0 the reflection
// formula, not-a-number at the negative integers.
extern "C" double diGamma(double x) {
    return pemrix::host::guarded([&]() -> double {
        return pemrix::digamma(x);
    });
}

// derivative_gamma: the same value as diGamma(x).
extern "C" double derivative_gamma(double x) {
    return pemrix::host::guarded([&]() -> double {
        return pemrix::digamma(x);
    });
}
