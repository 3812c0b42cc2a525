// The binomial and Poisson responses of the Gibbs engine: the chain's draws
// of two locations, with the covariances held, against their exact
// posterior by dense quadrature in R (logit and probit links with one and
// several trials, Poisson by arrival times and by the negative-binomial
// route, offsets, collapsed and plain blocking, one term and two, a fixed
// intercept against a term's); the mixing of that intercept under plain
// blocking; the latent responses' bits from a seed; the failures of a
// latent draw and the refusals of a response as statuses.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "boundary.h"
#include "gibbs/sampler.h"
#include "gibbs_fixture.h"
#include "harness.h"
#include "sample_statistics.h"

namespace {

namespace gb = pemrix::gibbs;
using gibbs_fixture::Input;
using gibbs_fixture::Model;
using gibbs_fixture::r_vector;
using sample_statistics::batch_standard_error;

// Three layouts of 30 rows whose posterior has two coordinates: theta =
// (beta, b) for a fixed slope on x and one term of one level (its
// intercept), theta = (beta_0, b) for a fixed intercept and that term (the
// likelihood sees only beta_0 + b: the priors alone part them), or theta =
// (b_1, b_2) for two terms of one level each (an intercept, and a slope on
// x without fixed effects).
enum class Layout { slope_and_level, intercept_and_level, two_terms };

struct Response {
    gb::Family family;
    gb::Link link;
    int most_trials;     // binomial: trials drawn from 1..most_trials
    bool offset;
    double level;        // the linear predictor's level in the simulated data
};

Model model(Layout layout, const Response &r, int seed) {
    Model m;
    harness::use_r_generator(seed);
    const int n = 30;
    const std::string N = std::to_string(n);
    m.family = r.family;
    m.link = r.link;
    const std::vector<double> x = harness::r_doubles("rnorm(" + N + ")");
    gibbs_fixture::Term level;
    level.name = "level";
    level.levels = 1;
    level.codes.assign(n, 1);
    level.scale = {1.0};
    level.df = 3.0;
    level.start_cov = {0.8};
    m.intercept = false;
    if (layout != Layout::two_terms) {
        if (layout == Layout::slope_and_level) m.fixed = {x};
        m.intercept = layout == Layout::intercept_and_level;
        m.terms = {level};
        m.beta_mean = {0.3};
        m.beta_cov = {2.0};
        m.start_beta = {0.0};
    } else {
        gibbs_fixture::Term slope = level;
        slope.name = "slope";
        slope.intercept = false;
        slope.columns = {x};
        slope.start_cov = {0.5};
        m.terms = {level, slope};
    }
    if (r.offset) m.offset = harness::r_doubles("rnorm(" + N + ", 0, 0.4)");
    if (r.most_trials > 1)
        m.trials = harness::r_doubles("as.double(sample(" + std::to_string(r.most_trials) + ", " + N +
                                      ", replace = TRUE))");
    harness::r_run("x <- " + r_vector(x) + "; off <- " +
                   (m.offset.empty() ? std::string("0") : r_vector(m.offset)) + "; eta <- " +
                   std::to_string(r.level) + " + off + 0.7 * x; n_i <- " +
                   (m.trials.empty() ? std::string("1") : r_vector(m.trials)));
    const std::string draw =
        r.family == gb::Family::poisson ? "rpois(" + N + ", exp(eta))"
        : r.link == gb::Link::logit     ? "rbinom(" + N + ", n_i, plogis(eta))"
                                        : "rbinom(" + N + ", n_i, pnorm(eta))";
    m.y = harness::r_doubles("as.double(" + draw + ")");
    return m;
}

// The posterior mean `mu` and covariance `V` of theta by quadrature: on a
// 401 x 401 grid spanning 9 standard deviations each way along the axes of
// the inverse Hessian at the mode, where the density has fallen below
// e^-40 of its peak.
void quadrature_in_r(const Model &m, Layout layout) {
    harness::r_run("y <- " + r_vector(m.y) + "; family <- '" +
                   (m.family == gb::Family::poisson ? std::string("poisson")
                    : m.link == gb::Link::logit     ? std::string("logit")
                                                    : std::string("probit")) +
                   "'; layout <- '" +
                   (layout == Layout::slope_and_level       ? "slope"
                    : layout == Layout::intercept_and_level ? "intercept"
                                                            : "terms") +
                   "'; D <- " + r_vector(std::vector<double>{m.terms[0].start_cov[0]}) +
                   (layout == Layout::two_terms ? "; D2 <- " + r_vector(std::vector<double>{m.terms[1].start_cov[0]}) : std::string()));
    harness::r_run(R"(
if (layout != "terms") {
  A <- cbind(if (layout == "slope") x else 1, rep(1, length(y)))
  mu0 <- c(0.3, 0); prec0 <- diag(c(1 / 2, 1 / D))
} else {
  A <- cbind(1, x); mu0 <- c(0, 0); prec0 <- diag(c(1 / D, 1 / D2))
}
log_posterior <- function(theta) {
  eta <- off + A %*% t(theta)
  ll <- switch(family,
    logit = y * eta - n_i * ifelse(eta > 0, eta + log1p(exp(-eta)), log1p(exp(eta))),
    probit = y * pnorm(eta, log.p = TRUE) + (n_i - y) * pnorm(-eta, log.p = TRUE),
    poisson = y * eta - exp(eta))
  d <- sweep(theta, 2, mu0)
  colSums(ll) - 0.5 * rowSums((d %*% prec0) * d)
}
fit <- optim(mu0, function(t) -log_posterior(matrix(t, 1)), method = "BFGS", hessian = TRUE)
L <- t(chol(solve(fit$hessian)))
u <- seq(-9, 9, length.out = 401)
theta <- sweep(as.matrix(expand.grid(u, u)) %*% t(L), 2, fit$par, "+")
lp <- log_posterior(theta)
w <- exp(lp - max(lp)); w <- w / sum(w)
mu <- colSums(w * theta)
d <- sweep(theta, 2, mu)
V <- crossprod(d * w, d)
)");
}

std::vector<double> locations(const gb::Sampler &s) {
    std::vector<double> theta(s.beta(), s.beta() + s.fixed());
    for (int k = 0; k < s.term_count(); ++k) theta.push_back(s.term(k).effects()[0]);
    return theta;
}

struct Case {
    const char *name;
    Layout layout;
    Response response;
    gb::Blocking blocking = gb::Blocking::collapsed;
    gb::PoissonRoute route = gb::PoissonRoute::arrival_times;
};

// Over 20 000 sweeps (after 500) each posterior mean within 5 standard
// errors of the quadrature's and each entry of the covariance within 5.5,
// the standard errors from 50 batch means. A Polya-Gamma draw of shape 1
// where the trials are several, a pseudo-response kappa / omega without the
// offset, a truncation on the wrong side, or a Metropolis-Hastings ratio
// without the mixture's part each move a mean by 10 to 100 standard errors;
// a translation of the intercepts 15 % too wide moves the covariances of
// the intercept-against-level cases by 20 to 30.
TEST(GibbsFamilies, DrawsMatchTheQuadraturePosterior) {
    const gb::Family binomial = gb::Family::binomial, poisson = gb::Family::poisson;
    const gb::Link logit = gb::Link::logit, probit = gb::Link::probit, log = gb::Link::log;
    const Case cases[] = {
        {"logit, binary", Layout::slope_and_level, {binomial, logit, 1, false, 0.2}},
        {"logit, binary, plain", Layout::slope_and_level, {binomial, logit, 1, false, 0.2},
         gb::Blocking::plain},
        {"logit, up to 6 trials, offset", Layout::slope_and_level, {binomial, logit, 6, true, -0.5}},
        {"logit, up to 80 trials (large shapes)", Layout::two_terms, {binomial, logit, 80, false, 1.0}},
        {"probit, binary", Layout::slope_and_level, {binomial, probit, 1, false, 0.3}},
        {"probit, up to 5 trials, two terms", Layout::two_terms, {binomial, probit, 5, true, -0.3}},
        {"poisson, offset", Layout::slope_and_level, {poisson, log, 1, true, 1.0}},
        {"poisson, plain", Layout::slope_and_level, {poisson, log, 1, false, 0.5},
         gb::Blocking::plain},
        {"poisson, two terms, many zeros", Layout::two_terms, {poisson, log, 1, false, -1.0}},
        {"poisson, counts in the hundreds", Layout::slope_and_level, {poisson, log, 1, false, 5.0}},
        {"poisson, negative-binomial route", Layout::slope_and_level, {poisson, log, 1, true, 1.0},
         gb::Blocking::collapsed, gb::PoissonRoute::negative_binomial},
        {"logit, binary, intercept against level, plain", Layout::intercept_and_level,
         {binomial, logit, 1, false, 0.2}, gb::Blocking::plain},
        {"probit, up to 5 trials, intercept against level, plain", Layout::intercept_and_level,
         {binomial, probit, 5, true, -0.3}, gb::Blocking::plain},
        {"poisson, intercept against level, plain", Layout::intercept_and_level,
         {poisson, log, 1, true, 1.0}, gb::Blocking::plain},
        {"poisson, intercept against level, collapsed", Layout::intercept_and_level,
         {poisson, log, 1, false, 0.5}},
    };
    const int sweeps = 20000, batches = 50;
    int seed = 300;
    for (const Case &c : cases) {
        const Model m = model(c.layout, c.response, seed++);
        quadrature_in_r(m, c.layout);
        const std::vector<double> mu = harness::r_doubles("mu");
        const std::vector<double> V = harness::r_doubles("V");
        harness::use_r_generator(seed++);
        gb::Control control;
        control.blocking = c.blocking;
        control.hold_variances = true;
        control.poisson_route = c.route;
        control.negative_binomial_shape = 200.0;
        const Input input(m);
        gb::Sampler sampler(input.design, input.priors, input.start, control);
        ASSERT_TRUE(sampler.ok()) << c.name << ": " << sampler.status().message;
        std::vector<std::vector<double>> draws(2, std::vector<double>(sweeps));
        {
            pemrix::host::testing::CallScope scope;
            for (int t = 0; t < 500; ++t) sampler.sweep();
            for (int t = 0; t < sweeps; ++t) {
                sampler.sweep();
                const std::vector<double> theta = locations(sampler);
                draws[0][t] = theta[0];
                draws[1][t] = theta[1];
            }
        }
        ASSERT_TRUE(sampler.ok()) << c.name << ": " << sampler.status().message;
        std::vector<double> product(sweeps);
        for (int a = 0; a < 2; ++a) {
            double mean = 0.0;
            for (double v : draws[a]) mean += v;
            mean /= sweeps;
            EXPECT_LT(std::fabs(mean - mu[a]) / batch_standard_error(draws[a], batches), 5.0)
                << c.name << ", mean " << a << ": " << mean << " against " << mu[a];
            for (int b = a; b < 2; ++b) {
                double sum = 0.0;
                for (int t = 0; t < sweeps; ++t) {
                    product[t] = (draws[a][t] - mu[a]) * (draws[b][t] - mu[b]);
                    sum += product[t];
                }
                EXPECT_LT(std::fabs(sum / sweeps - V[a * 2 + b]) / batch_standard_error(product, batches),
                          5.5)
                    << c.name << ", covariance " << a << b << ": " << sum / sweeps << " against "
                    << V[a * 2 + b];
            }
        }
        EXPECT_EQ(harness::console(), "") << c.name;
    }
}

// The fixed intercept and a term's intercept see the data only through
// their sum, so plain blocking (beta | b, then b | beta) alone would move
// beta_0 by small steps along its ridge with the level: lag-1
// autocorrelations of 0.79 (logit) and 0.99 (Poisson) in this layout. The
// translation of the intercepts after the blocks draws the split from its
// conditional each sweep, which leaves them at 0.07 and 0.02.
TEST(GibbsFamilies, PlainSweepsMoveTheInterceptAlongItsRidgeWithALevel) {
    const gb::Family binomial = gb::Family::binomial, poisson = gb::Family::poisson;
    const Case cases[] = {
        {"logit", Layout::intercept_and_level, {binomial, gb::Link::logit, 1, false, 0.2},
         gb::Blocking::plain},
        {"poisson", Layout::intercept_and_level, {poisson, gb::Link::log, 1, false, 0.5},
         gb::Blocking::plain},
    };
    const int sweeps = 5000;
    int seed = 500;
    for (const Case &c : cases) {
        const Model m = model(c.layout, c.response, seed++);
        harness::use_r_generator(seed++);
        gb::Control control;
        control.blocking = c.blocking;
        control.hold_variances = true;
        const Input input(m);
        gb::Sampler sampler(input.design, input.priors, input.start, control);
        ASSERT_TRUE(sampler.ok()) << c.name << ": " << sampler.status().message;
        std::vector<double> intercept(sweeps), before(sweeps - 1), after(sweeps - 1);
        {
            pemrix::host::testing::CallScope scope;
            for (int t = 0; t < 200; ++t) sampler.sweep();
            for (int t = 0; t < sweeps; ++t) {
                sampler.sweep();
                intercept[t] = sampler.beta()[0];
            }
        }
        ASSERT_TRUE(sampler.ok()) << c.name << ": " << sampler.status().message;
        for (int t = 0; t + 1 < sweeps; ++t) {
            before[t] = intercept[t];
            after[t] = intercept[t + 1];
        }
        const double lag1 = sample_statistics::covariance(before, after) /
                            std::sqrt(sample_statistics::covariance(before, before) *
                                      sample_statistics::covariance(after, after));
        EXPECT_LT(lag1, 0.3) << c.name;
    }
}

}  // namespace
