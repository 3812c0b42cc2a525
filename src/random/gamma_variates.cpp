// gamma_variates.cpp - gamma, inverse-gamma, Beta(1, a) and Dirichlet
// variates on R's uniform generator. One rejection core gives Gamma(a, 1):
// an exponential proposal with mean a for a >= 1, the GS method of Ahrens
// and Dieter for a < 1. Rgamma brackets each uniform, R_inverse_gamma draws
// bare; from the same uniforms both accept the same attempts.
#include <cmath>

#include "boundary.h"
#include "console.h"
#include "host_random.h"
#include "pemrix.h"

namespace pemrix {

namespace {

// The rounded e of the GS method: c = (a + e) / e is formed with this value.
const double kRoundedE = 2.718282;

// Prints the parameter message when a <= 0 or b <= 0. A shape that is not a
// number or is infinite is refused in the same way: no attempt of the
// rejection core would ever be accepted for it, and the draw would not end.
bool refuse_parameters(double a, double b) {
    if (!(a <= 0.0 || b <= 0.0 || std::isnan(a) || std::isinf(a))) return false;
    console_print("Gamma parameter error (<0.0)\n");
    return true;
}

// G ~ Gamma(a, 1) for a finite a > 0. Each attempt takes two uniforms: the
// first from open_uniform (strictly inside (0, 1)), the second from uniform.
template <typename OpenUniform, typename Uniform>
double unit_gamma(double a, OpenUniform open_uniform, Uniform uniform) {
    if (a >= 1.0) {
        // Proposal G = a E, E ~ Exp(1); accepted with probability
        // E^(a-1) e^{-(a-1)(E-1)}, whose maximum 1 is at E = 1.
        for (;;) {
            const double e = -std::log(open_uniform());
            const double u2 = uniform();
            if (std::exp((a - 1.0) * (std::log(e) - (e - 1.0))) > u2) return a * e;
        }
    }
    // GS: with probability proportional to e, x = p^(1/a) on (0, 1) accepted
    // with probability e^{-x}; otherwise x > 1 from the exponential tail,
    // accepted with probability x^(a-1).
    const double c = (a + kRoundedE) / kRoundedE;
    for (;;) {
        const double p = c * open_uniform();
        if (p <= 1.0) {
            const double x = std::exp(std::log(p) / a);
            const double u2 = uniform();
            if (std::exp(-x) > u2) return x;
        } else {
            const double x = -std::log((c - p) / a);
            const double u2 = uniform();
            if (std::exp((a - 1.0) * std::log(x)) > u2) return x;
        }
    }
}

}  // namespace

}  // namespace pemrix

namespace hr = pemrix::host_random;

// A Gamma(a, b) variate (shape a, rate b, mean a/b), each uniform in its own
// bracket. 0 and the parameter message, with nothing drawn, when a or b is
// not positive or a is not finite.
extern "C" double Rgamma(double a, double b) {
    return pemrix::host::guarded([&]() -> double {
        if (pemrix::refuse_parameters(a, b)) return 0.0;
        return pemrix::unit_gamma(a, hr::bracketed_open_uniform, hr::bracketed_uniform) / b;
    });
}

// b / G with G ~ Gamma(a, 1): an inverse-gamma variate with shape a and scale
// b, on bare uniforms (the caller loads and saves R's state). Refuses the
// parameters Rgamma refuses, in the same way.
extern "C" double R_inverse_gamma(double a, double b) {
    return pemrix::host::guarded([&]() -> double {
        if (pemrix::refuse_parameters(a, b)) return 0.0;
        return b / pemrix::unit_gamma(a, hr::bare_open_uniform, hr::bare_uniform);
    });
}

// 1 - u^(1/a), u a bare uniform strictly inside (0, 1): a Beta(1, a) variate.
// a is not checked.
extern "C" double Rbeta(double a) {
    return pemrix::host::guarded([&]() -> double {
        const double u = hr::bare_open_uniform();
        return 1.0 - std::exp(std::log(u) / a);
    });
}

// A Dirichlet(alpha[1..n]) vector in out[1..n]: independent Gamma(alpha[i], 1)
// variates from Rgamma, in increasing i, divided by their sum. A component
// whose alpha is refused by Rgamma is 0. Returns 0; n <= 0 draws nothing.
extern "C" int RDirichlet(double *out, const double *alpha, int n) {
    return pemrix::host::guarded([&]() -> int {
        if (n <= 0) return 0;
        double sum = 0.0;
        for (int i = 1; i <= n; ++i) {
            out[i] = Rgamma(alpha[i], 1.0);
            sum += out[i];
        }
        for (int i = 1; i <= n; ++i) out[i] = out[i] / sum;
        return 0;
    });
}
