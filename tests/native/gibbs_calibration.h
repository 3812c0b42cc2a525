// gibbs_calibration.h - simulation-based calibration of the Gibbs engine
// (Talts, Betancourt, Simpson, Vehtari and Gelman 2018): parameters drawn
// from the priors and data from the model by R's own rnorm, rgamma and
// rWishart, a chain run on the data, and the rank of each true value among
// thinned draws of the chain, which is uniform on 0..L when every
// conditional is right. A wrong conditional shows as a U, a hump or a slope
// in the ranks' histogram. The designs, the simulation and the ranks are
// here once, for the lean test and for the study in bench/.
#ifndef PEMRIX_TEST_GIBBS_CALIBRATION_H
#define PEMRIX_TEST_GIBBS_CALIBRATION_H

#include <functional>
#include <string>
#include <vector>

#include "boundary.h"
#include "gibbs/recorder.h"
#include "gibbs/sampler.h"
#include "gibbs_fixture.h"
#include "harness.h"

namespace gibbs_calibration {

namespace gb = pemrix::gibbs;
using gibbs_fixture::Model;

struct Design {
    const char *name;
    std::function<Model()> model;  // the layout, covariates and priors
    gb::Blocking blocking = gb::Blocking::collapsed;
};

// One term with a correlated random slope (10 levels, 40 rows).
inline Model correlated_slope() {
    Model m = gibbs_fixture::crossed({11}, 40, 101);
    gibbs_fixture::fill_from_r(m, 102, 1, {1});
    gibbs_fixture::default_priors(m);
    m.terms[0].scale = {1.0, 0.3, 0.3, 0.5};
    m.terms[0].df = 4.0;
    return m;
}

// Three crossed factors of 6, 5 and 4 levels with 40 rows in their 120
// cells (most cells empty), intercepts.
inline Model three_crossed() {
    Model m = gibbs_fixture::crossed({7, 6, 5}, 40, 111);
    gibbs_fixture::fill_from_r(m, 112, 0, {0, 0, 0});
    gibbs_fixture::default_priors(m);
    return m;
}

// Five schools of three classes, 45 rows, a covariate, intercepts.
inline Model schools_and_classes() {
    Model m = gibbs_fixture::nested(5, 3, 45, 121);
    gibbs_fixture::fill_from_r(m, 122, 1, {0, 0});
    gibbs_fixture::default_priors(m);
    return m;
}

// The correlated slope under a Huang-Wand prior (nu = 2, A = 1.5, 1) and
// sigma under a half-t prior (nu = 3, A = 2).
inline Model huang_wand_half_t() {
    Model m = correlated_slope();
    m.terms[0].huang_wand = true;
    m.terms[0].df = 2.0;
    m.terms[0].scales = {1.5, 1.0};
    m.sigma2.kind = gb::Sigma2Kind::half_t;
    m.sigma2.df = 3.0;
    m.sigma2.scale = 2.0;
    return m;
}

// The families' layout: two crossed factors of 11 and 8 levels (the last
// of each without rows) with 160 rows thrown into their 70 cells, a
// covariate, a fixed intercept and slope. Priors proper on the link scale,
// beta ~ N(mu0, diag(0.25, 0.25)), each D ~ IW(Psi, q + 3) with mean
// Psi / 2.
inline Model families_layout(gb::Family family, gb::Link link, int seed, const std::vector<int> &slopes) {
    Model m = gibbs_fixture::crossed({11, 8}, 160, seed);
    gibbs_fixture::fill_from_r(m, seed + 1, 1, slopes);
    gibbs_fixture::default_priors(m);
    m.family = family;
    m.link = link;
    m.beta_mean = {-0.2, 0.5};
    m.beta_cov = {0.25, 0.0, 0.0, 0.25};
    for (auto &t : m.terms) {
        const int q = t.dim();
        t.df = q + 3.0;
        t.scale = gibbs_fixture::identity(q, 1.0);
        if (q > 1) t.scale[3] = 0.5;
    }
    return m;
}

inline Model crossed_binary() {
    return families_layout(gb::Family::binomial, gb::Link::logit, 131, {0, 0});
}

// Binomial with 1 to 8 trials a row.
inline Model crossed_binomial() {
    Model m = families_layout(gb::Family::binomial, gb::Link::logit, 141, {0, 0});
    harness::use_r_generator(143);
    m.trials = harness::r_doubles("as.double(sample(8, " + std::to_string(m.rows()) + ", replace = TRUE))");
    return m;
}

inline Model crossed_probit() {
    return families_layout(gb::Family::binomial, gb::Link::probit, 151, {0, 0});
}

// Counts with a random slope on the covariate in the first factor and an
// offset (log exposures).
inline Model crossed_poisson_slope() {
    Model m = families_layout(gb::Family::poisson, gb::Link::log, 161, {1, 0});
    m.beta_mean = {1.0, 0.3};
    harness::use_r_generator(163);
    m.offset = harness::r_doubles("log(runif(" + std::to_string(m.rows()) + ", 0.5, 2))");
    return m;
}

inline std::vector<Design> family_designs() {
    return {{"crossed binary, logit", crossed_binary},
            {"crossed binomial of 1 to 8 trials, logit", crossed_binomial},
            {"crossed binary, probit", crossed_probit},
            {"crossed Poisson with a random slope and an offset", crossed_poisson_slope}};
}

// Plain blocking, whose sweeps end with the translation of the intercepts:
// the crossed gaussian and binary designs again.
inline std::vector<Design> plain_designs() {
    return {{"three crossed terms with missing cells, plain", three_crossed, gb::Blocking::plain},
            {"crossed binary, logit, plain", crossed_binary, gb::Blocking::plain}};
}

inline std::vector<Design> designs() {
    return {{"one term with a correlated slope", correlated_slope},
            {"three crossed terms with missing cells", three_crossed},
            {"two nested terms", schools_and_classes},
            {"Huang-Wand and half-t priors", huang_wand_half_t}};
}

// R's simulation of one replication: sim$y, and sim$truth = beta, sigma2
// (and its auxiliary a under the half-t prior), then per term the upper
// triangle of D column by column (and its a_j under a Huang-Wand prior):
// the engine's order of the same quantities.
inline void define_simulation(const Model &m) {
    using gibbs_fixture::r_vector;
    gibbs_fixture::send_to_r(m);
    std::string priors = "terms <- list(";
    for (std::size_t k = 0; k < m.terms.size(); ++k) {
        const auto &t = m.terms[k];
        const int q = t.dim();
        priors += (k ? ", " : "") + std::string("list(hw = ") + (t.huang_wand ? "TRUE" : "FALSE") +
                  ", Psi = matrix(" + r_vector(t.scale) + ", " + std::to_string(q) + "), nu = " +
                  r_vector(std::vector<double>{t.df}) + ", A = " + r_vector(t.scales) + ")";
    }
    harness::r_run(priors + ")");
    const char *family = m.family == gb::Family::gaussian ? "gaussian"
                         : m.family == gb::Family::poisson ? "poisson"
                         : m.link == gb::Link::logit       ? "logit"
                                                           : "probit";
    harness::r_run(std::string("family <- '") + family + "'; n_i <- " +
                   (m.trials.empty() ? std::string("1") : r_vector(m.trials)) + "; offset <- " +
                   (m.offset.empty() ? std::string("0") : r_vector(m.offset)));
    harness::r_run("mu0 <- " + r_vector(m.beta_mean) + "; S0 <- matrix(" + r_vector(m.beta_cov) +
                   ", ncol(X)); half_t <- " +
                   (m.sigma2.kind == gb::Sigma2Kind::half_t ? "TRUE" : "FALSE") + "; a0 <- " +
                   r_vector(std::vector<double>{m.sigma2.shape}) + "; s0 <- " +
                   r_vector(std::vector<double>{m.sigma2.scale}) + "; nu_s <- " +
                   r_vector(std::vector<double>{m.sigma2.df}));
    harness::r_run(R"(
rinvwishart <- function(nu, Psi) solve(rWishart(1, nu, solve(Psi))[, , 1])
sbc_draw <- function(seed) {
  RNGkind("default", "default", "default"); set.seed(seed)
  p <- ncol(X); N <- length(y)
  beta <- if (p > 0) mu0 + drop(t(chol(S0)) %*% rnorm(p)) else numeric(0)
  truth <- beta
  if (family != "gaussian") {
    # No residual variance.
  } else if (half_t) {
    a <- (1 / s0^2) / rgamma(1, 0.5)
    s2 <- (nu_s / a) / rgamma(1, nu_s / 2)
    truth <- c(truth, s2, a)
  } else {
    s2 <- s0 / rgamma(1, a0)
    truth <- c(truth, s2)
  }
  eta <- if (p > 0) drop(X %*% beta) else rep(0, N)
  for (k in seq_len(K)) {
    tk <- terms[[k]]; Zk <- get(paste0("Z", k)); gk <- get(paste0("g", k)); mk <- get(paste0("m", k))
    q <- ncol(Zk)
    if (tk$hw) {
      a <- (1 / tk$A^2) / rgamma(q, 0.5)
      D <- rinvwishart(tk$nu + q - 1, 2 * tk$nu * diag(1 / a, q))
      truth <- c(truth, D[upper.tri(D, TRUE)], a)
    } else {
      D <- rinvwishart(tk$nu, tk$Psi)
      truth <- c(truth, D[upper.tri(D, TRUE)])
    }
    b <- t(chol(D)) %*% matrix(rnorm(mk * q), q)
    eta <- eta + rowSums(Zk * t(b[, gk, drop = FALSE]))
  }
  eta <- eta + offset
  y <- switch(family, gaussian = eta + rnorm(N, 0, sqrt(s2)),
              logit = rbinom(N, n_i, plogis(eta)), probit = rbinom(N, n_i, pnorm(eta)),
              poisson = rpois(N, exp(eta)))
  list(y = as.double(y), truth = truth)
}
)");
}

// The engine's draws in the order of sim$truth.
inline std::vector<double> parameters(const gb::Sampler &s) {
    std::vector<double> v(s.beta(), s.beta() + s.fixed());
    if (s.has_sigma2()) v.push_back(s.sigma2());
    if (s.has_sigma2_auxiliary()) v.push_back(s.sigma2_auxiliary());
    for (int k = 0; k < s.term_count(); ++k) {
        const gb::TermBlock &t = s.term(k);
        const int q = t.dim();
        for (int j = 0; j < q; ++j)
            for (int i = 0; i <= j; ++i) v.push_back(t.covariance()[j * q + i]);
        if (t.huang_wand()) v.insert(v.end(), t.auxiliary(), t.auxiliary() + q);
    }
    return v;
}

// The names of the quantities, in the same order.
inline std::vector<std::string> names(const gb::Sampler &s) {
    std::vector<std::string> out;
    for (int a = 0; a < s.fixed(); ++a) out.push_back("beta" + std::to_string(a + 1));
    if (s.has_sigma2()) out.push_back("sigma2");
    if (s.has_sigma2_auxiliary()) out.push_back("sigma2 a");
    for (int k = 0; k < s.term_count(); ++k) {
        const gb::TermBlock &t = s.term(k);
        const std::string term = t.name();
        for (int j = 0; j < t.dim(); ++j)
            for (int i = 0; i <= j; ++i)
                out.push_back(term + " D" + std::to_string(i + 1) + std::to_string(j + 1));
        if (t.huang_wand())
            for (int j = 0; j < t.dim(); ++j) out.push_back(term + " a" + std::to_string(j + 1));
    }
    return out;
}

struct Settings {
    int replications = 100;
    // Draws ranked (L): a true value's rank takes the L + 1 values 0..L, so
    // L + 1 must be a multiple of the bins for every bin to expect the same
    // count (with L = 100 the first bin holds 11 ranks of 101, and gathers
    // a tenth more than the others from a sampler that is right).
    int kept = 99;
    int thin = 10;
    int warmup = 200;
    int bins = 5;
    int first_seed = 5000;
};

struct Result {
    std::vector<std::string> names;
    std::vector<std::vector<long>> counts;  // per quantity, per bin
    bool ok = true;
    std::string failure;
};

// The chain of each replication starts at the true beta, sigma2 and D_k
// (the effects at 0 and the auxiliary variables at their conditional
// modes); after the warm-up its draws no longer remember the start.
inline Result calibrate(const Design &design, const Settings &settings) {
    Model m = design.model();
    define_simulation(m);
    Result result;
    for (int r = 0; r < settings.replications; ++r) {
        harness::r_run("sim <- sbc_draw(" + std::to_string(settings.first_seed + r) + ")");
        m.y = harness::r_doubles("sim$y");
        const std::vector<double> truth = harness::r_doubles("sim$truth");
        // The start from the truth: beta, sigma2, each D_k.
        std::size_t at = 0;
        m.start_beta.assign(truth.begin(), truth.begin() + m.p());
        at += static_cast<std::size_t>(m.p());
        if (m.family == gb::Family::gaussian) {
            m.start_sigma2 = truth[at++];
            if (m.sigma2.kind == gb::Sigma2Kind::half_t) ++at;
        }
        for (auto &t : m.terms) {
            const int q = t.dim();
            t.start_cov.assign(static_cast<std::size_t>(q) * q, 0.0);
            for (int j = 0; j < q; ++j)
                for (int i = 0; i <= j; ++i)
                    t.start_cov[static_cast<std::size_t>(j) * q + i] =
                        t.start_cov[static_cast<std::size_t>(i) * q + j] = truth[at++];
            if (t.huang_wand) at += static_cast<std::size_t>(q);
        }
        harness::use_r_generator(900 + r);
        const gibbs_fixture::Input input(m);
        gb::Control control;
        control.blocking = design.blocking;
        gb::Sampler sampler(input.design, input.priors, input.start, control);
        if (!sampler.ok()) {
            result.ok = false;
            result.failure = sampler.status().message;
            return result;
        }
        if ((settings.kept + 1) % settings.bins != 0) {
            result.ok = false;
            result.failure = "the ranks' " + std::to_string(settings.kept + 1) +
                             " values do not fill " + std::to_string(settings.bins) +
                             " bins equally";
            return result;
        }
        if (result.names.empty()) {
            result.names = names(sampler);
            result.counts.assign(result.names.size(), std::vector<long>(settings.bins, 0));
        }
        if (truth.size() != result.names.size()) {
            result.ok = false;
            result.failure = "the simulation's truth and the draws differ in length";
            return result;
        }
        std::vector<int> below(truth.size(), 0);
        {
            pemrix::host::testing::CallScope scope;
            for (int t = 0; t < settings.warmup; ++t) sampler.sweep();
            for (int t = 1; t <= settings.kept * settings.thin; ++t) {
                sampler.sweep();
                if (t % settings.thin != 0) continue;
                const std::vector<double> v = parameters(sampler);
                for (std::size_t k = 0; k < v.size(); ++k) below[k] += v[k] < truth[k];
            }
        }
        if (!sampler.ok()) {
            result.ok = false;
            result.failure = sampler.status().message;
            return result;
        }
        for (std::size_t k = 0; k < truth.size(); ++k)
            ++result.counts[k][static_cast<std::size_t>(below[k] * settings.bins / (settings.kept + 1))];
    }
    return result;
}

}  // namespace gibbs_calibration

#endif
