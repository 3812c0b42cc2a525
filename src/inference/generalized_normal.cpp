// generalized_normal.cpp - the generalized normal (exponential-power)
// distribution: its log density and a random-walk Metropolis sampler.
//
// The density is beta / (2 sigma Gamma(1/beta)) exp(-(|x - mu| / sigma)^beta);
// beta = 2 is a normal distribution with variance sigma^2 / 2, beta = 1 a
// Laplace distribution. ln Gamma comes from the library's six-term series
// (accurate to about 1e-10).
#include <cmath>
#include <cstdint>

#include "boundary.h"
#include "host_random.h"
#include "pemrix.h"
#include "special_impl.h"

namespace pemrix {

namespace {

// Within this distance of the centre the power term (d / sigma)^beta is taken
// as 0 (the logarithm of d = 0 would be -inf).
constexpr double kCentreCutoff = 1e-10;

// Burn-in iterations of the sampler, never written out.
constexpr long kBurnIn = 50;

// The log density with its normalising constant evaluated once: the constant
// depends only on sigma and beta, so every evaluation gives the bits of a
// full evaluation.
class LogDensity {
  public:
    LogDensity(double mu, double sigma, double beta)
        : mu_(mu), sigma_(sigma), beta_(beta),
          log_normaliser_(std::log(beta) - std::log(2.0 * sigma) - log_gamma_series(1.0 / beta)) {}

    double operator()(double x) const {
        const double distance = std::fabs(x - mu_);
        if (distance < kCentreCutoff) return log_normaliser_;
        return log_normaliser_ - std::exp(beta_ * std::log(distance / sigma_));
    }

  private:
    double mu_, sigma_, beta_;
    double log_normaliser_;
};

// The chain starts at mu + sigma / 2 and proposes current + sigma g, g a
// standard normal deviate from the shared cache. A proposal that does not
// raise the density is accepted when exp(diff) > u, u > 0 drawn in its own
// load/save bracket, so no uniform is handed out twice. A diff that is not a
// number is never accepted.
void sample_chain(double mu, double sigma, double beta, int count, double *out) {
    const LogDensity log_density(mu, sigma, beta);
    const long iterations = static_cast<long>(count) + kBurnIn;
    double current = mu + 0.5 * sigma;
    double current_log_density = log_density(current);
    for (long i = 1; i <= iterations; ++i) {
        // A state costs a normal deviate, a log density and often a uniform:
        // some tens of nanoseconds.
        host::poll_interrupt(16);
        const double g = host_random::standard_normal();
        const double proposal = g * sigma + current;
        const double proposal_log_density = log_density(proposal);
        const double diff = proposal_log_density - current_log_density;
        bool accept = diff > 0.0;
        if (!accept) accept = std::exp(diff) > host_random::bracketed_positive_uniform();
        if (accept) {
            current = proposal;
            current_log_density = proposal_log_density;
        }
        if (i > kBurnIn) out[i - kBurnIn] = current;
    }
}

}  // namespace

}  // namespace pemrix

// dlogGnormal: log of the generalized normal density with location mu, scale
// sigma and shape beta at x; |x - mu| < 1e-10 counts as the centre. Accurate
// to the log-gamma series (about 1e-10); sigma <= 0 or beta <= 0 give
// not-a-number or infinite values.
extern "C" double dlogGnormal(double x, double mu, double sigma, double beta) {
    return pemrix::host::guarded([&]() -> double {
        return pemrix::LogDensity(mu, sigma, beta)(x);
    });
}

// MCMCGnormal: out[1..count] receives the states after iterations 51..count+50
// of a random-walk Metropolis chain with N(0, sigma^2) steps targeting the
// generalized normal (mu, sigma, beta); count + 50 iterations run (none when
// that is <= 0), and count <= 0 writes nothing. Always returns 0.
extern "C" double MCMCGnormal(double mu, double sigma, double beta, int count, double *out) {
    return pemrix::host::guarded([&]() -> double {
        pemrix::sample_chain(mu, sigma, beta, count, out);
        return 0.0;
    });
}
