// log_gamma.cpp - ln Gamma(x) by a six-term Lanczos-type series.
//
// SYNOPSIS   double gammln(double xx)
// DESCRIPTION
//   ln Gamma(xx) for xx > 0 as
//     -(t - (x + 0.5) ln t) + ln(2.50662827465 * (1 + sum_j c_j / (xx + j - 1)))
//   with x = xx - 1 and t = x + 5.5. The series is accurate to about 1e-10
//   everywhere on xx > 0; it is used unchanged wherever the library needs
//   ln Gamma, so gammln(1) and gammln(2) are tiny negative numbers, not 0.
//   A not-a-number argument gives not-a-number and +inf gives +inf (the
//   series itself would form inf - inf there).
#include <cmath>

#include "boundary.h"
#include "pemrix.h"
#include "special_impl.h"

namespace pemrix {

double log_gamma_series(double xx) {
    if (xx == HUGE_VAL) return xx;
    static const double coefficients[6] = {76.18009173,   -86.50532033,    24.01409822,
                                           -1.231739516, 0.00120858003, -5.36382e-06};
    double x = xx - 1.0;
    double tmp = x + 5.5;
    tmp = tmp - (x + 0.5) * std::log(tmp);
    double ser = 1.0;
    for (int j = 0; j < 6; ++j) {
        x = x + 1.0;
        ser = ser + coefficients[j] / x;
    }
    return -tmp + std::log(2.50662827465 * ser);
}

}  // namespace pemrix

extern "C" double gammln(double xx) {
    return pemrix::host::guarded([&]() -> double {
        return pemrix::log_gamma_series(xx);
    });
}
