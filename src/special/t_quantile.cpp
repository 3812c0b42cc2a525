// t_quantile.cpp - two-tailed quantiles of Student's t distribution: the
// t >= 0 with Pr(|T| > t) = P for n degrees of freedom.
//
// Hill's algorithm (ACM Algorithm 396): the exact cot(P pi / 2) for n = 1;
// for n >= 2 an expansion about the normal quantile of P/2, or a direct
// formula in the far tail of small n. About 1e-7 relative in the body for
// n >= 3; a few 1e-6 in the far tails of small n; 4e-4 at n = 2.
#include <cmath>
#include <limits>

#include "boundary.h"
#include "console.h"
#include "pemrix.h"

namespace pemrix {

namespace {

constexpr double kHalfPi = 1.5707963267948966;
constexpr double kInf = std::numeric_limits<double>::infinity();

// Special values in the order: not-a-number P, then the two argument checks
// of the routine (n first), each printing its message and giving 0.
double t_quantile(double P, int n) {
    if (std::isnan(P)) return P;
    if (n < 1) {
        console_print("tquantile(%f, %d): error: second argument must be >= 1 !", P, n);
        return 0.0;
    }
    if (P > 1.0 || P <= 0.0) {
        console_print("tquantile(%f, %d): error: first argument must be in (0.0, 1.0] !", P, n);
        return 0.0;
    }
    if (n == 1) {
        const double h = P * kHalfPi;
        return std::cos(h) / std::sin(h);
    }
    // n is taken as a double throughout, so n + 6 and the like cannot
    // overflow an int.
    const double dn = static_cast<double>(n);
    const double a = 1.0 / (dn - 0.5);
    const double b = 48.0 / (a * a);
    double c = ((20700.0 * a / b - 98.0) * a - 16.0) * a + 96.36;
    const double d = ((94.5 / (b + c) - 3.0) / b + 1.0) * std::sqrt(a * kHalfPi) * dn;
    double y = std::pow(d * P, 2.0 / dn);
    if (y > 0.05 + a) {
        // Expansion about the normal quantile x of P/2.
        const double x = inverse_normal_cdf(0.5 * P);
        // P/2 underflows to 0 only for the smallest subnormal P; its quantile
        // -inf would make the expansion inf/inf, so the limit is given.
        if (x == -kInf) return kInf;
        y = x * x;
        if (n < 5) c = c + 0.3 * (dn - 4.5) * (x + 0.6);
        c = (((0.05 * d * x - 5.0) * x - 7.0) * x - 2.0) * x + b + c;
        y = (((((0.4 * y + 6.3) * y + 36.0) * y + 94.5) / c - y - 3.0) / b + 1.0) * x;
        y = a * (y * y);
        if (y > 0.002) {
            y = std::exp(y) - 1.0;
        } else {
            y = 0.5 * (y * y) + y;
        }
    } else {
        // Far tail of small n.
        y = ((1.0 / (((dn + 6.0) / (dn * y) - 0.089 * d - 0.822) * (dn + 2.0) * 3.0) +
              0.5 / (dn + 4.0)) *
                 y -
             1.0) *
                (dn + 1.0) / (dn + 2.0) +
            1.0 / y;
    }
    return std::sqrt(dn * y);
}

}  // namespace

}  // namespace pemrix

// inverse_t_cdf: the two-tailed t quantile for 0 < P <= 1 and n >= 1 by
// Hill's algorithm; prints "tquantile(P, n): error: ..." (no newline) and
// returns 0 for n < 1 (checked first) or P outside (0, 1]; not-a-number P
// gives not-a-number.
extern "C" double inverse_t_cdf(double P, int n) {
    return pemrix::host::guarded([&]() -> double {
        return pemrix::t_quantile(P, n);
    });
}
