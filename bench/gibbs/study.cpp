// study.cpp - the Gibbs engine's calibration and its mixing on nested
// designs, on an embedded R that simulates the data (R's own rnorm, rgamma,
// rWishart) and measures effective sample sizes (coda's effectiveSize).
//
//   pemrix_gibbs_study sbc [replications [first seed [thinning [design]]]]
//       simulation-based calibration of the test's designs, or of the one
//       numbered (1-based) (default 1000 replications, each true value
//       ranked among 99 draws every 10th sweep after 200, in 10 bins of
//       10 of the 100 possible ranks)
//   pemrix_gibbs_study nested [sweeps]
//       plain against collapsed blocking on two-level nested layouts:
//       effective draws per second of every parameter (default 4000 sweeps
//       after 500)
//   pemrix_gibbs_study poisson [sweeps]
//       the Poisson response's augmentations (arrival times and mixtures;
//       the negative-binomial route at shapes 10, 100, 1000) on crossed
//       count layouts: acceptance and effective draws per second of every
//       parameter (default 2000 sweeps after 300)
//
// Output: one line per result, fields separated by blanks, for the README.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "boundary.h"
#include "embedded_r.h"
#include "gibbs/sampler.h"
#include "gibbs_calibration.h"
#include "gibbs_fixture.h"
#include "harness.h"
#include "sample_statistics.h"

namespace {

namespace gb = pemrix::gibbs;
using gibbs_fixture::Model;

int run_sbc(int replications, int first_seed, int thin, int only) {
    gibbs_calibration::Settings settings;
    settings.replications = replications;
    settings.first_seed = first_seed;
    settings.thin = thin;
    settings.bins = 10;
    std::printf("design quantity chi_square p_value counts\n");
    int failures = 0;
    auto designs = gibbs_calibration::designs();
    for (const auto &design : gibbs_calibration::family_designs()) designs.push_back(design);
    for (const auto &design : gibbs_calibration::plain_designs()) designs.push_back(design);
    for (std::size_t d = 0; d < designs.size(); ++d) {
        if (only > 0 && static_cast<int>(d + 1) != only) continue;
        const auto &design = designs[d];
        const auto result = gibbs_calibration::calibrate(design, settings);
        if (!result.ok) {
            std::printf("%s: %s\n", design.name, result.failure.c_str());
            return 1;
        }
        for (std::size_t k = 0; k < result.names.size(); ++k) {
            const double statistic = sample_statistics::chi_square_uniform(result.counts[k]);
            const double p = harness::r_double("pchisq(" + std::to_string(statistic) + ", " +
                                               std::to_string(settings.bins - 1) +
                                               ", lower.tail = FALSE)");
            std::string counts;
            for (long n : result.counts[k]) counts += " " + std::to_string(n);
            std::printf("\"%s\" \"%s\" %.2f %.4f%s\n", design.name, result.names[k].c_str(),
                        statistic, p, counts.c_str());
            failures += p < 0.001;
        }
    }
    std::printf("quantities with p < 0.001: %d\n", failures);
    return 0;
}

// A nested layout simulated by R: `outer` schools of `inner` classes of
// `pupils` rows each, a covariate, school and class intercepts with the
// given variances, residual variance 1.
Model nested_layout(int outer, int inner, int pupils, double school_var, double class_var,
                    int seed) {
    Model m;
    const int n = outer * inner * pupils;
    harness::use_r_generator(seed);
    harness::r_run("n <- " + std::to_string(n) +
                   "; cls <- rep(seq_len(" + std::to_string(outer * inner) + "), each = " +
                   std::to_string(pupils) + "); sch <- (cls - 1) %/% " + std::to_string(inner) +
                   " + 1; x <- rnorm(n); y <- 1 + 0.5 * x + rnorm(" + std::to_string(outer) +
                   ", 0, sqrt(" + std::to_string(school_var) + "))[sch] + rnorm(" +
                   std::to_string(outer * inner) + ", 0, sqrt(" + std::to_string(class_var) +
                   "))[cls] + rnorm(n)");
    gibbs_fixture::Term school, klass;
    school.name = "school";
    school.levels = outer;
    klass.name = "school:class";
    klass.levels = outer * inner;
    for (double v : harness::r_doubles("sch")) school.codes.push_back(static_cast<int>(v));
    for (double v : harness::r_doubles("cls")) klass.codes.push_back(static_cast<int>(v));
    m.terms = {school, klass};
    m.fixed = {harness::r_doubles("x")};
    m.y = harness::r_doubles("y");
    m.beta_mean = {0.0, 0.0};
    m.beta_cov = {100.0, 0.0, 0.0, 100.0};
    for (auto &t : m.terms) {
        t.scale = {1.0};
        t.df = 1.0;
        t.start_cov = {1.0};
    }
    m.sigma2.kind = gb::Sigma2Kind::inverse_gamma;
    m.sigma2.shape = 0.5;
    m.sigma2.scale = 0.5;
    m.start_beta = {0.0, 0.0};
    m.start_sigma2 = 1.0;
    return m;
}

// The effective sample size of each column of the draws (coda).
std::vector<double> effective_sizes(const std::vector<std::vector<double>> &draws) {
    std::string code = "coda::effectiveSize(cbind(";
    for (std::size_t k = 0; k < draws.size(); ++k)
        code += (k ? ", " : "") + gibbs_fixture::r_vector(draws[k]);
    return harness::r_doubles(code + "))");
}

int run_nested(int sweeps) {
    struct Layout {
        const char *name;
        int outer, inner, pupils;
        double school_var, class_var;
    };
    const Layout layouts[] = {
        {"100x5x10", 100, 5, 10, 1.0, 0.3},
        {"100x5x10-dominant-class", 100, 5, 10, 0.05, 2.0},
        {"100x5x10-tiny-class", 100, 5, 10, 1.0, 0.01},
        {"20x20x5", 20, 20, 5, 1.0, 0.5},
        {"1000x10x5", 1000, 10, 5, 1.0, 0.3},
    };
    const int warmup = 500;
    const char *quantities[] = {"beta1", "beta2", "sigma2", "school", "class"};
    std::printf("layout blocking seconds min_ess_per_second");
    for (const char *q : quantities) std::printf(" ess_%s", q);
    std::printf("\n");
    for (const Layout &l : layouts) {
        const Model m = nested_layout(l.outer, l.inner, l.pupils, l.school_var, l.class_var, 7);
        for (gb::Blocking blocking : {gb::Blocking::plain, gb::Blocking::collapsed}) {
            harness::use_r_generator(11);
            gb::Control control;
            control.blocking = blocking;
            const gibbs_fixture::Input input(m);
            gb::Sampler sampler(input.design, input.priors, input.start, control);
            if (!sampler.ok()) {
                std::printf("%s: %s\n", l.name, sampler.status().message);
                return 1;
            }
            std::vector<std::vector<double>> draws(5, std::vector<double>(static_cast<std::size_t>(sweeps)));
            double seconds = 0.0;
            {
                pemrix::host::testing::CallScope scope;
                for (int t = 0; t < warmup; ++t) sampler.sweep();
                const auto started = std::chrono::steady_clock::now();
                for (int t = 0; t < sweeps; ++t) {
                    sampler.sweep();
                    draws[0][t] = sampler.beta()[0];
                    draws[1][t] = sampler.beta()[1];
                    draws[2][t] = sampler.sigma2();
                    draws[3][t] = sampler.term(0).covariance()[0];
                    draws[4][t] = sampler.term(1).covariance()[0];
                }
                seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
            }
            const std::vector<double> ess = effective_sizes(draws);
            const double least = *std::min_element(ess.begin(), ess.end());
            std::printf("%s %s %.3f %.0f", l.name, blocking == gb::Blocking::plain ? "plain" : "collapsed",
                        seconds, least / seconds);
            for (double e : ess) std::printf(" %.0f", e);
            std::printf("\n");
            std::fflush(stdout);
        }
    }
    return 0;
}

// A crossed count layout simulated by R: m x J cells with a share of them
// empty, a covariate, intercepts with the given variances, the counts'
// level exp(level).
Model crossed_counts(int m, int J, double empty, double level, double var_a, double var_b,
                     int seed) {
    Model model;
    harness::use_r_generator(seed);
    harness::r_run("g <- rep(seq_len(" + std::to_string(m) + "), " + std::to_string(J) +
                   "); h <- rep(seq_len(" + std::to_string(J) + "), each = " + std::to_string(m) +
                   "); keep <- runif(length(g)) >= " + std::to_string(empty) +
                   "; g <- g[keep]; h <- h[keep]; x <- rnorm(length(g)); y <- as.double(rpois("
                   "length(g), exp(" + std::to_string(level) + " + 0.3 * x + rnorm(" +
                   std::to_string(m) + ", 0, sqrt(" + std::to_string(var_a) + "))[g] + rnorm(" +
                   std::to_string(J) + ", 0, sqrt(" + std::to_string(var_b) + "))[h])))");
    gibbs_fixture::Term a, b;
    a.name = "a";
    a.levels = m;
    b.name = "b";
    b.levels = J;
    for (double v : harness::r_doubles("g")) a.codes.push_back(static_cast<int>(v));
    for (double v : harness::r_doubles("h")) b.codes.push_back(static_cast<int>(v));
    model.family = gb::Family::poisson;
    model.link = gb::Link::log;
    model.terms = {a, b};
    model.fixed = {harness::r_doubles("x")};
    model.y = harness::r_doubles("y");
    model.beta_mean = {level, 0.0};
    model.beta_cov = {6.25, 0.0, 0.0, 6.25};
    for (auto &t : model.terms) {
        t.huang_wand = true;
        t.df = 2.0;
        t.scales = {1.0};
        t.start_cov = {0.25};
    }
    model.start_beta = {level, 0.0};
    return model;
}

// The Poisson sampler's two augmentations on crossed count layouts: the
// latent arrival times with normal mixtures, and the negative-binomial
// route for several shapes r; each corrected by its Metropolis-Hastings
// step. Seconds, acceptance, effective sizes and the least effective draws
// per second of beta, D_1 and D_2.
int run_poisson(int sweeps) {
    struct Layout {
        const char *name;
        int m, J;
        double empty, level, var_a, var_b;
    };
    const Layout layouts[] = {
        {"100x20-mean-3", 100, 20, 0.3, 1.0, 0.5, 0.25},
        {"500x50-mean-20", 500, 50, 0.3, 3.0, 0.5, 0.25},
        {"2000x100-mean-1", 2000, 100, 0.5, 0.0, 0.5, 0.25},
    };
    struct Route {
        const char *name;
        gb::PoissonRoute route;
        double shape;
    };
    const Route routes[] = {
        {"arrival-times", gb::PoissonRoute::arrival_times, 0.0},
        {"negative-binomial-r10", gb::PoissonRoute::negative_binomial, 10.0},
        {"negative-binomial-r100", gb::PoissonRoute::negative_binomial, 100.0},
        {"negative-binomial-r1000", gb::PoissonRoute::negative_binomial, 1000.0},
    };
    const int warmup = 300;
    std::printf("layout rows route seconds acceptance_a acceptance_b min_ess_per_second "
                "ess_beta1 ess_beta2 ess_D1 ess_D2\n");
    for (const Layout &l : layouts) {
        const Model m = crossed_counts(l.m, l.J, l.empty, l.level, l.var_a, l.var_b, 17);
        for (const Route &r : routes) {
            harness::use_r_generator(19);
            gb::Control control;
            control.poisson_route = r.route;
            control.negative_binomial_shape = r.shape;
            const gibbs_fixture::Input input(m);
            gb::Sampler sampler(input.design, input.priors, input.start, control);
            if (!sampler.ok()) {
                std::printf("%s: %s\n", l.name, sampler.status().message);
                return 1;
            }
            std::vector<std::vector<double>> draws(4, std::vector<double>(static_cast<std::size_t>(sweeps)));
            double seconds = 0.0;
            {
                pemrix::host::testing::CallScope scope;
                for (int t = 0; t < warmup; ++t) sampler.sweep();
                const auto started = std::chrono::steady_clock::now();
                for (int t = 0; t < sweeps; ++t) {
                    sampler.sweep();
                    draws[0][t] = sampler.beta()[0];
                    draws[1][t] = sampler.beta()[1];
                    draws[2][t] = sampler.term(0).covariance()[0];
                    draws[3][t] = sampler.term(1).covariance()[0];
                }
                seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
            }
            if (!sampler.ok()) {
                std::printf("%s %s: %s\n", l.name, r.name, sampler.status().message);
                continue;
            }
            const std::vector<double> ess = effective_sizes(draws);
            const double least = *std::min_element(ess.begin(), ess.end());
            std::printf("%s %d %s %.3f %.4f %.4f %.1f", l.name, m.rows(), r.name, seconds,
                        static_cast<double>(sampler.acceptances(0)) / sampler.proposals(0),
                        static_cast<double>(sampler.acceptances(1)) / sampler.proposals(1),
                        least / seconds);
            for (double e : ess) std::printf(" %.0f", e);
            std::printf("\n");
            std::fflush(stdout);
        }
    }
    return 0;
}

void print_console(const char *text, int length, int) { std::fwrite(text, 1, length, stdout); }

}  // namespace

int main(int argc, char **argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode != "sbc" && mode != "nested" && mode != "poisson") {
        std::fprintf(stderr,
                     "usage: %s sbc [replications [first seed]] | nested [sweeps] | poisson [sweeps]\n",
                     argv[0]);
        return 2;
    }
    embedded_r::start(harness::capture_console_entry);
    (void)print_console;
    int status = 0;
    if (mode == "sbc")
        status = run_sbc(argc > 2 ? std::atoi(argv[2]) : 1000, argc > 3 ? std::atoi(argv[3]) : 5000,
                         argc > 4 ? std::atoi(argv[4]) : 10, argc > 5 ? std::atoi(argv[5]) : 0);
    else if (mode == "nested")
        status = run_nested(argc > 2 ? std::atoi(argv[2]) : 4000);
    else
        status = run_poisson(argc > 2 ? std::atoi(argv[2]) : 2000);
    embedded_r::stop();
    return status;
}
