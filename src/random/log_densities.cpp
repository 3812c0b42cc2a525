// log_densities.cpp - ln Gamma, ln n!, and the log densities of the gamma,
// normal and Student t distributions.
//
// ln Gamma is the library's six-term series (about 1e-10). The normal density
// uses 6.2831853 for 2 pi, which puts its value 5.7e-10 above the exact one;
// the t density is its kernel only. No argument is checked.
#include <cmath>

#include "boundary.h"
#include "pemrix.h"
#include "special_impl.h"

// ln Gamma(x), the same value as gammln(x).
extern "C" double loggamma(double x) {
    return pemrix::host::guarded([&]() -> double {
        return pemrix::log_gamma_series(x);
    });
}

// ln n! as log 1 + log 2 + ... + log n, summed upwards; 0 for n <= 0.
extern "C" double logpum(int n) {
    return pemrix::host::guarded([&]() -> double {
        double sum = 0.0;
        for (long long i = 1; i <= n; ++i) sum += std::log(static_cast<double>(i));
        return sum;
    });
}

// The Gamma(a, b) log density (shape a, rate b) at x, as
// log(b) - b x + (a - 1) log(b x) - ln Gamma(a).
extern "C" double dloggamma(double x, double a, double b) {
    return pemrix::host::guarded([&]() -> double {
        return std::log(b) - b * x + (a - 1.0) * std::log(b * x) - pemrix::log_gamma_series(a);
    });
}

// The N(m, v) log density (v the variance) at x, with 6.2831853 for 2 pi.
extern "C" double dloggauss(double x, double m, double v) {
    return pemrix::host::guarded([&]() -> double {
        const double d = x - m;
        return -0.5 * std::log(6.2831853 * v) - 0.5 * (d * d) / v;
    });
}

// The kernel -(nu + 1)/2 log(1 + x^2/nu) of the t density with nu degrees of
// freedom; the normalising constant is left out.
extern "C" double dlogstudent(double x, int nu) {
    return pemrix::host::guarded([&]() -> double {
        // nu + 1 in a wider integer, so that the largest int has a successor.
        const double nu_plus_one = static_cast<double>(static_cast<long long>(nu) + 1);
        return -0.5 * nu_plus_one * std::log(1.0 + x * x / static_cast<double>(nu));
    });
}
