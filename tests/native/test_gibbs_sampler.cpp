// The Gibbs engine: its draws against the exact Gaussian posterior of
// (beta, b_1, ..., b_K) when the variances are held, for one, two and three
// terms, nested terms, two terms on one factor, weights and an offset;
// reproducibility from a seed; the compiled kernels against the generic
// ones; equivariance under a change of the response's units; every refusal
// as a status; a numeric failure in a running chain as a status that names
// what failed; and allocation failure at every block.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "boundary.h"
#include "gibbs/orders.h"
#include "gibbs/sampler.h"
#include "gibbs_fixture.h"
#include "harness.h"
#include "host_random.h"
#include "sample_statistics.h"

namespace {

namespace gb = pemrix::gibbs;
namespace hr = pemrix::host_random;
using gibbs_fixture::Input;
using gibbs_fixture::Model;

using sample_statistics::batch_standard_error;

// The models of the exact-posterior cases.
Model one_correlated_slope() {
    Model m = gibbs_fixture::crossed({12}, 70, 31);
    gibbs_fixture::fill_from_r(m, 32, 1, {1});
    gibbs_fixture::default_priors(m);
    m.terms[0].start_cov = {1.3, 0.6, 0.6, 0.5};
    return m;
}

Model two_crossed(int fixed, int q1, int q2) {
    Model m = gibbs_fixture::crossed({6, 5}, 30, 41);
    gibbs_fixture::fill_from_r(m, 42, fixed, {q1 - 1, q2 - 1});
    gibbs_fixture::default_priors(m);
    m.start_sigma2 = 0.7;
    return m;
}

Model three_crossed() {
    Model m = gibbs_fixture::crossed({7, 5, 4}, 40, 51);
    gibbs_fixture::fill_from_r(m, 52, 2, {1, 0, 1});
    gibbs_fixture::default_priors(m);
    return m;
}

Model schools_and_classes() {
    Model m = gibbs_fixture::nested(4, 3, 45, 61);
    gibbs_fixture::fill_from_r(m, 62, 1, {0, 0});
    gibbs_fixture::default_priors(m);
    m.terms[0].start_cov = {0.9};
    m.terms[1].start_cov = {0.3};
    return m;
}

// (1 | g) + (0 + x | g): two terms on the same codes.
Model one_factor_two_terms() {
    Model m = gibbs_fixture::crossed({9}, 50, 71);
    gibbs_fixture::fill_from_r(m, 72, 1, {1});
    m.terms.push_back(m.terms[0]);
    m.terms[0].columns.clear();
    m.terms[1].name = "factor1.1";
    m.terms[1].intercept = false;
    gibbs_fixture::default_priors(m);
    return m;
}

Model weighted_with_offset() {
    Model m = two_crossed(1, 2, 1);
    harness::use_r_generator(81);
    m.weights = harness::r_doubles("runif(" + std::to_string(m.rows()) + ", 0.2, 3)");
    m.offset = harness::r_doubles("rnorm(" + std::to_string(m.rows()) + ", 0, 2)");
    return m;
}

// Four terms, the second in the first's order (a slope on its codes), so
// that one pass carries the residual within an order and the others from
// one order to another.
Model four_terms_one_order_twice() {
    Model m = gibbs_fixture::crossed({7, 6, 5}, 40, 131);
    gibbs_fixture::fill_from_r(m, 132, 1, {1, 0, 0});
    m.terms.insert(m.terms.begin() + 1, m.terms[0]);
    m.terms[0].columns.clear();
    m.terms[1].name = "factor1.1";
    m.terms[1].intercept = false;
    gibbs_fixture::default_priors(m);
    return m;
}

struct ConjugateCase {
    const char *name;
    std::function<Model()> model;
    gb::Blocking blocking;
    bool carried = false;  // the passes carry the partial residual
};

// With every D_k and sigma2 held, the chain's stationary law is the exact
// Gaussian posterior of (beta, b_1, ..., b_K), from one dense solve of the
// mixed-model equations in R. Over 20 000 sweeps each posterior mean must
// lie within 5 and each entry of the posterior covariance (the mean of
// (theta_a - mu_a)(theta_b - mu_b), up to about 2000 entries) within 5.5
// standard errors of the exact value, the standard errors from 50 batch
// means (a normal deviate exceeds 5.5 with probability 4e-8 per entry). A
// conditional whose noise is 5 % too wide shows as 8 to 12 standard
// errors; a level sum over the wrong rows or a weight left out, as dozens.
TEST(GibbsConjugate, DrawsMatchTheExactPosteriorMeanAndCovariance) {
    const ConjugateCase cases[] = {
        {"one term, correlated slope, collapsed", one_correlated_slope, gb::Blocking::collapsed},
        {"one term, correlated slope, plain", one_correlated_slope, gb::Blocking::plain},
        {"two crossed, slopes, collapsed", [] { return two_crossed(2, 2, 2); }, gb::Blocking::collapsed},
        {"two crossed, slopes, plain", [] { return two_crossed(2, 2, 2); }, gb::Blocking::plain},
        {"two crossed, no fixed effects", [] {
             Model m = two_crossed(0, 1, 1);
             m.intercept = false;
             gibbs_fixture::default_priors(m);
             return m;
         }, gb::Blocking::collapsed},
        {"three crossed with missing cells, collapsed", three_crossed, gb::Blocking::collapsed},
        {"three crossed with missing cells, plain", three_crossed, gb::Blocking::plain},
        {"three crossed, carried residual, collapsed", three_crossed, gb::Blocking::collapsed, true},
        {"three crossed, carried residual, plain", three_crossed, gb::Blocking::plain, true},
        {"four terms, one order twice, carried residual", four_terms_one_order_twice,
         gb::Blocking::collapsed, true},
        {"nested, collapsed", schools_and_classes, gb::Blocking::collapsed},
        {"nested, plain", schools_and_classes, gb::Blocking::plain},
        {"one factor in two terms", one_factor_two_terms, gb::Blocking::collapsed},
        {"weights and an offset", weighted_with_offset, gb::Blocking::collapsed},
        {"near-zero variance of a term", [] {
             Model m = two_crossed(2, 2, 1);
             m.terms[0].start_cov = {1e-9, 0.0, 0.0, 1e-9};
             return m;
         }, gb::Blocking::collapsed},
        {"near-singular covariance of a term", [] {
             Model m = two_crossed(2, 2, 1);
             m.terms[0].start_cov = gibbs_fixture::correlated(2, 1.3, 0.99999);
             return m;
         }, gb::Blocking::collapsed},
        {"near-zero residual variance", [] {
             Model m = two_crossed(2, 1, 1);
             m.start_sigma2 = 1e-7;
             m.terms[0].start_cov = {100.0};
             m.terms[1].start_cov = {50.0};
             return m;
         }, gb::Blocking::collapsed},
    };
    const int sweeps = 20000, batches = 50;
    for (const ConjugateCase &c : cases) {
        const Model m = c.model();
        gibbs_fixture::exact_posterior_in_r(m);
        const std::vector<double> mu = harness::r_doubles("mu");
        const std::vector<double> V = harness::r_doubles("V");
        const std::size_t dim = mu.size();
        ASSERT_EQ(dim, static_cast<std::size_t>(m.locations())) << c.name;

        harness::use_r_generator(20260101);
        gb::Control control;
        control.blocking = c.blocking;
        control.hold_variances = true;
        const Input input(m);
        gb::testing::set_carried_terms(c.carried ? 3 : gb::kCarriedTerms);
        gb::Sampler sampler(input.design, input.priors, input.start, control);
        gb::testing::set_carried_terms(gb::kCarriedTerms);
        ASSERT_TRUE(sampler.ok()) << c.name << ": " << sampler.status().message;
        std::vector<std::vector<double>> draws(dim, std::vector<double>(sweeps));
        {
            pemrix::host::testing::CallScope scope;
            for (int t = 0; t < 200; ++t) sampler.sweep();
            for (int t = 0; t < sweeps; ++t) {
                sampler.sweep();
                const std::vector<double> theta = gibbs_fixture::locations(sampler);
                for (std::size_t a = 0; a < dim; ++a) draws[a][t] = theta[a];
            }
        }
        ASSERT_TRUE(sampler.ok()) << c.name << ": " << sampler.status().message;
        double worst_mean = 0.0, worst_cov = 0.0;
        std::vector<double> product(sweeps);
        for (std::size_t a = 0; a < dim; ++a) {
            double mean = 0.0;
            for (double v : draws[a]) mean += v;
            mean /= sweeps;
            // (A comparison that fails keeps a NaN, so that it fails the test.)
            const double z_mean = std::fabs(mean - mu[a]) / batch_standard_error(draws[a], batches);
            if (!(z_mean <= worst_mean)) worst_mean = z_mean;
            for (std::size_t b = a; b < dim; ++b) {
                double sum = 0.0;
                for (int t = 0; t < sweeps; ++t) {
                    product[t] = (draws[a][t] - mu[a]) * (draws[b][t] - mu[b]);
                    sum += product[t];
                }
                const double z = std::fabs(sum / sweeps - V[a * dim + b]) /
                                 batch_standard_error(product, batches);
                if (!(z <= worst_cov)) worst_cov = z;
            }
        }
        EXPECT_LT(worst_mean, 5.0) << c.name;
        EXPECT_LT(worst_cov, 5.5) << c.name;
        EXPECT_EQ(harness::console(), "") << c.name;
    }
}

// A residual variance 10^16 times below the effect variances: the collapsed
// precision of beta would keep too few digits, so each block draws beta
// given the effects instead. Every draw stays finite, and the fitted values,
// which the posterior pins to the least-squares fit within a few residual
// standard deviations (1e-7), match R's lm().
TEST(GibbsConjugate, ExtremeVarianceRatioFallsBackAndStaysFinite) {
    Model m = two_crossed(2, 1, 1);
    gibbs_fixture::send_to_r(m);
    const std::vector<double> least_squares = harness::r_doubles(
        "unname(fitted(lm(y ~ 0 + X + factor(g1, 1:m1) + factor(g2, 1:m2))))");
    m.start_sigma2 = 1e-14;
    m.terms[0].start_cov = {100.0};
    m.terms[1].start_cov = {100.0};
    harness::use_r_generator(5);
    gb::Control control;
    control.hold_variances = true;
    const Input input(m);
    gb::Sampler sampler(input.design, input.priors, input.start, control);
    double worst = 0.0;
    for (int t = 0; t < 500; ++t) {
        sampler.sweep();
        for (int i = 0; i < m.rows(); ++i) {
            double fit = sampler.beta()[0] + sampler.term(0).effects()[m.terms[0].codes[i] - 1] +
                         sampler.term(1).effects()[m.terms[1].codes[i] - 1];
            for (std::size_t c = 0; c < m.fixed.size(); ++c) fit += m.fixed[c][i] * sampler.beta()[c + 1];
            if (t >= 100) worst = std::max(worst, std::fabs(least_squares[i] - fit));
            ASSERT_TRUE(std::isfinite(fit)) << "sweep " << t;
        }
    }
    EXPECT_TRUE(sampler.ok());
    EXPECT_LT(worst, 1e-6);
    EXPECT_EQ(harness::console(), "");
}

// Everything a chain holds after some sweeps, as bytes.
std::string state_bytes(const gb::Sampler &s) {
    std::string bytes;
    auto add = [&](const double *v, int n) {
        bytes.append(reinterpret_cast<const char *>(v), sizeof(double) * static_cast<std::size_t>(n));
    };
    add(s.beta(), s.fixed());
    const double scalars[] = {s.sigma2(), s.sigma2_auxiliary()};
    add(scalars, 2);
    for (int k = 0; k < s.term_count(); ++k) {
        const gb::TermBlock &t = s.term(k);
        add(t.covariance(), t.dim() * t.dim());
        if (t.huang_wand()) add(t.auxiliary(), t.dim());
        add(t.effects(), t.levels() * t.dim());
    }
    return bytes;
}

std::string run_chain(const Model &m, int seed, gb::Blocking blocking, int sweeps,
                      bool literal = false) {
    harness::clear_caches();
    harness::use_r_generator(seed);
    hr::testing::set_literal_brackets(literal);
    gb::Control control;
    control.blocking = blocking;
    const Input input(m);
    gb::Sampler sampler(input.design, input.priors, input.start, control);
    for (int t = 0; t < sweeps; ++t) sampler.sweep();
    hr::testing::set_literal_brackets(false);
    EXPECT_TRUE(sampler.ok()) << sampler.status().message;
    return state_bytes(sampler);
}

// Three crossed terms under Huang-Wand priors and a half-t prior on sigma.
Model three_crossed_half_t() {
    Model m = three_crossed();
    for (auto &t : m.terms) t.huang_wand = true;
    m.sigma2.kind = gb::Sigma2Kind::half_t;
    m.sigma2.df = 3.0;
    m.sigma2.scale = 2.0;
    return m;
}

// The same seed gives the same bits, whether R's state is loaded and saved
// around every uniform or only where it can be seen; another seed gives
// other bits. R's saved seed afterwards is the same in both disciplines.
TEST(GibbsReproducibility, SameSeedSameBitsOtherSeedOtherBits) {
    const Model models[] = {three_crossed(), three_crossed_half_t(), weighted_with_offset()};
    for (const Model &m : models) {
        for (gb::Blocking blocking : {gb::Blocking::plain, gb::Blocking::collapsed}) {
            const std::string first = run_chain(m, 7, blocking, 40);
            const std::vector<double> saved_first = harness::r_doubles(".Random.seed");
            const std::string again = run_chain(m, 7, blocking, 40, true);
            const std::vector<double> saved_again = harness::r_doubles(".Random.seed");
            const std::string other = run_chain(m, 8, blocking, 40);
            EXPECT_EQ(first, again);
            EXPECT_EQ(saved_first, saved_again);
            EXPECT_NE(first, other);
        }
    }
}

// The kernels compiled for small orders (up to 4 fixed covariates, one or
// two per term, one other term) give the bits of the same code run with
// int bounds, for every blocking, with and without intercepts.
TEST(GibbsReproducibility, CompiledKernelsGiveTheBitsOfTheGenericOnes) {
    struct Orders {
        int fixed, q1, q2;
        bool three, intercepts;
    };
    const Orders orders[] = {{0, 1, 1, false, true}, {1, 1, 1, false, true}, {2, 2, 1, false, true},
                             {3, 1, 2, false, true}, {4, 2, 2, false, true}, {3, 3, 2, false, true},
                             {2, 2, 2, false, false}, {2, 2, 1, true, true}};
    for (const Orders &o : orders) {
        Model m = o.three ? three_crossed() : two_crossed(o.fixed, o.q1, o.q2);
        if (!o.intercepts) {
            // Every intercept passed as a column of ones instead.
            m.intercept = false;
            const std::vector<double> ones(static_cast<std::size_t>(m.rows()), 1.0);
            m.fixed.insert(m.fixed.begin(), ones);
            for (auto &t : m.terms) {
                t.intercept = false;
                t.columns.insert(t.columns.begin(), ones);
            }
        }
        for (gb::Blocking blocking : {gb::Blocking::plain, gb::Blocking::collapsed}) {
            const std::string compiled = run_chain(m, 21, blocking, 15);
            gb::testing::set_generic_kernels(true);
            const std::string generic = run_chain(m, 21, blocking, 15);
            gb::testing::set_generic_kernels(false);
            EXPECT_EQ(compiled, generic) << o.fixed << " " << o.q1 << " " << o.q2;
        }
    }
}

// Passes that carry the partial residual from pass to pass (here from 3
// terms on) give the chain of passes that form it afresh, up to the
// rounding of those sums (a wrong carried
// residual, even one off by a part in a thousand of a term's fit, moves
// the draws far more).
TEST(GibbsReproducibility, CarriedResidualsGiveTheChainOfFreshOnesToRounding) {
    struct Case {
        const char *name;
        Model (*model)();
        gb::Blocking blocking;
    };
    const Case cases[] = {
        {"three crossed, collapsed", three_crossed, gb::Blocking::collapsed},
        {"three crossed, plain", three_crossed, gb::Blocking::plain},
        {"four terms, one order twice, collapsed", four_terms_one_order_twice, gb::Blocking::collapsed},
        {"three crossed, Huang-Wand, half-t", three_crossed_half_t, gb::Blocking::collapsed},
    };
    auto values = [](const std::string &bytes) {
        std::vector<double> v(bytes.size() / sizeof(double));
        std::memcpy(v.data(), bytes.data(), bytes.size());
        return v;
    };
    for (const Case &c : cases) {
        const Model m = c.model();
        const std::vector<double> fresh = values(run_chain(m, 23, c.blocking, 30));
        gb::testing::set_carried_terms(3);
        const std::vector<double> carried = values(run_chain(m, 23, c.blocking, 30));
        gb::testing::set_carried_terms(gb::kCarriedTerms);
        ASSERT_EQ(carried.size(), fresh.size()) << c.name;
        double worst = 0.0;
        for (std::size_t i = 0; i < fresh.size(); ++i)
            worst = std::max(worst, std::fabs(carried[i] - fresh[i]) / (1.0 + std::fabs(fresh[i])));
        // Rounding of sums of a few terms, carried through 30 sweeps.
        EXPECT_LT(worst, 1e-10) << c.name;
    }
}

// Passing an intercept as a flag or as a column of ones, and the weights
// as all 1 or not at all, gives the same bits.
TEST(GibbsReproducibility, OnesAsFlagsOrColumnsAndUnitWeightsGiveTheSameBits) {
    const Model flags = three_crossed_half_t();
    Model columns = flags;
    const std::vector<double> ones(static_cast<std::size_t>(flags.rows()), 1.0);
    columns.intercept = false;
    columns.fixed.insert(columns.fixed.begin(), ones);
    for (auto &t : columns.terms) {
        t.intercept = false;
        t.columns.insert(t.columns.begin(), ones);
    }
    Model weighted = flags;
    weighted.weights = ones;
    const std::string reference = run_chain(flags, 9, gb::Blocking::collapsed, 25);
    EXPECT_EQ(run_chain(columns, 9, gb::Blocking::collapsed, 25), reference);
    EXPECT_EQ(run_chain(weighted, 9, gb::Blocking::collapsed, 25), reference);
}

// With y, the offset, the prior mean and every prior scale in units 1000
// times smaller (y, offset, mu0 and the half-t and Huang-Wand scales times
// 1000, Sigma0, Psi_k and s0 times 10^6), the same seed gives location
// draws 1000 times, variance draws 10^6 times and auxiliary draws (in the
// units of 1/A^2) 10^-6 times those of the original, up to rounding: the
// relative differences stay below 1e-9 after 30 sweeps.
TEST(GibbsEquivariance, ResponseInOtherUnitsScalesEveryDraw) {
    const double k = 1000.0;
    Model inverse_wishart = weighted_with_offset();
    Model huang_wand = three_crossed_half_t();
    huang_wand.terms[1].huang_wand = false;  // one term under each prior
    for (const Model *original : {&inverse_wishart, &huang_wand}) {
        Model scaled = *original;
        for (double &v : scaled.y) v *= k;
        for (double &v : scaled.offset) v *= k;
        for (double &v : scaled.beta_mean) v *= k;
        for (double &v : scaled.start_beta) v *= k;
        for (double &v : scaled.beta_cov) v *= k * k;
        scaled.start_sigma2 *= k * k;
        if (scaled.sigma2.kind == gb::Sigma2Kind::half_t) scaled.sigma2.scale *= k;
        else scaled.sigma2.scale *= k * k;
        for (auto &t : scaled.terms) {
            for (double &v : t.scale) v *= k * k;
            for (double &v : t.scales) v *= k;
            for (double &v : t.start_cov) v *= k * k;
        }
        auto run = [](const Model &m) {
            harness::clear_caches();
            harness::use_r_generator(3);
            const Input input(m);
            gb::Sampler sampler(input.design, input.priors, input.start, gb::Control());
            for (int t = 0; t < 30; ++t) sampler.sweep();
            EXPECT_TRUE(sampler.ok()) << sampler.status().message;
            // Each draw with the power of k its units carry.
            std::vector<std::pair<double, double>> draws;
            for (double v : gibbs_fixture::locations(sampler)) draws.emplace_back(v, 1.0);
            draws.emplace_back(sampler.sigma2(), 2.0);
            if (sampler.has_sigma2_auxiliary()) draws.emplace_back(sampler.sigma2_auxiliary(), -2.0);
            for (int j = 0; j < sampler.term_count(); ++j) {
                const gb::TermBlock &t = sampler.term(j);
                for (int e = 0; e < t.dim() * t.dim(); ++e) draws.emplace_back(t.covariance()[e], 2.0);
                if (t.huang_wand())
                    for (int e = 0; e < t.dim(); ++e) draws.emplace_back(t.auxiliary()[e], -2.0);
            }
            return draws;
        };
        const auto a = run(*original), b = run(scaled);
        ASSERT_EQ(a.size(), b.size());
        for (std::size_t i = 0; i < a.size(); ++i)
            EXPECT_NEAR(b[i].first / std::pow(k, a[i].second), a[i].first,
                        1e-9 * std::fabs(a[i].first) + 1e-300)
                << i;
    }
}

// The row store's one writer of the working response (where a latent
// response of another family enters) reaches the row in every term's
// order: after it, each level of each term sums the values written to its
// rows, and the first order reads them back.
TEST(GibbsRowStore, TheResponseWriterReachesEveryOrder) {
    Model m = three_crossed();
    m.terms.push_back(m.terms[0]);  // a term on the first one's codes shares its order
    m.terms.back().name = "factor1.1";
    gibbs_fixture::default_priors(m);
    const Input input(m);
    gb::RowStore store;
    std::atomic<bool> abandon{false};
    pemrix::host::Team team(1, abandon);
    ASSERT_TRUE(store.build(input.design, team).ok());
    EXPECT_EQ(store.order_count(), 3);
    const int n = m.rows();
    for (int i = 0; i < n; ++i) store.set_response(static_cast<std::size_t>(i), 1000.0 + i);
    for (int i = 0; i < n; ++i) EXPECT_EQ(store.response(static_cast<std::size_t>(i)), 1000.0 + i);
    for (int k = 0; k < store.term_count(); ++k) {
        const gb::TermRows &t = store.term(k);
        for (int l = 0; l < t.levels; ++l) {
            double expected = 0.0, stored = 0.0;
            for (int i = 0; i < n; ++i)
                if (m.terms[static_cast<std::size_t>(k)].codes[static_cast<std::size_t>(i)] == l + 1)
                    expected += 1000.0 + i;
            for (int r = t.start[l]; r < t.start[l + 1]; ++r)
                stored += store.response_at(t.order, static_cast<std::size_t>(r));
            EXPECT_EQ(stored, expected) << "term " << k << ", level " << l;
        }
    }
}

struct Refusal {
    const char *name;
    std::function<void(Model &, Input &)> spoil;
    const char *message;
};

// Every refusal: an invalid_input status with its message, nothing drawn,
// nothing printed, nothing held once the sampler is gone, and no sweep.
TEST(GibbsRefusals, EachBadDesignPriorOrStartIsAStatusAndDrawsNothing) {
    static const double kNaN = std::nan("");
    static const double kIndefinite[] = {1.0, 2.0, 2.0, 1.0};
    static const double kAsymmetric[] = {1.0, 0.5, 0.2, 1.0};
    static const double kNegative[] = {-1.0};
    const Refusal refusals[] = {
        {"no rows", [](Model &, Input &in) { in.design.rows = 0; },
         "the design needs at least one row (it has 0)"},
        {"no terms", [](Model &, Input &in) { in.design.term_count = 0; },
         "the design needs at least one random term (it has 0)"},
        {"no levels", [](Model &, Input &in) { const_cast<gb::TermDesign *>(in.design.terms)[1].levels = 0; },
         "term 'factor2' needs at least one level (it has 0)"},
        {"no coefficient",
         [](Model &, Input &in) {
             auto &t = const_cast<gb::TermDesign *>(in.design.terms)[1];
             t.intercept = false;
             t.column_count = 0;
         },
         "term 'factor2' needs at least one coefficient (it has 0)"},
        {"code too high", [](Model &m, Input &) { m.terms[2].codes[3] = 5; },
         "row 4 of term 'factor3' has level 5, outside 1..4"},
        {"code zero", [](Model &m, Input &) { m.terms[0].codes[0] = 0; },
         "row 1 of term 'factor1' has level 0, outside 1..7"},
        {"response not finite", [](Model &m, Input &) { m.y[2] = kNaN; },
         "the response of row 3 is not finite (it is nan)"},
        {"weight zero", [](Model &m, Input &) { m.weights[5] = 0.0; },
         "the weight of row 6 must be positive and finite (it is 0)"},
        {"offset infinite", [](Model &m, Input &) { m.offset[1] = HUGE_VAL; },
         "the offset of row 2 is not finite (it is inf)"},
        {"fixed covariate infinite", [](Model &m, Input &) { m.fixed[1][5] = -HUGE_VAL; },
         "fixed column 2 of row 6 is not finite (it is -inf)"},
        {"term covariate not finite", [](Model &m, Input &) { m.terms[0].columns[0][7] = kNaN; },
         "column 1 of term 'factor1' is not finite in row 8 (it is nan)"},
        {"prior mean not finite", [](Model &m, Input &) { m.beta_mean[1] = kNaN; },
         "the prior mean of beta is not finite"},
        {"prior covariance indefinite",
         [](Model &m, Input &) {
             m.beta_cov[0] = m.beta_cov[4] = 1.0;
             m.beta_cov[1] = m.beta_cov[3] = 2.0;
         },
         "the prior covariance of beta is not positive definite"},
        {"prior covariance asymmetric",
         [](Model &m, Input &) {
             m.beta_cov[1] = 0.5;
             m.beta_cov[3] = 0.2;
         },
         "the prior covariance of beta is not a finite symmetric matrix"},
        {"inverse-gamma shape zero", [](Model &m, Input &in) { m.sigma2.shape = 0.0; in.priors.sigma2 = m.sigma2; },
         "the inverse-gamma prior of sigma2 needs a positive finite shape and scale (they are 0 and 1.5)"},
        {"half-t scale negative",
         [](Model &m, Input &in) {
             m.sigma2.kind = gb::Sigma2Kind::half_t;
             m.sigma2.df = 3.0;
             m.sigma2.scale = -1.0;
             in.priors.sigma2 = m.sigma2;
         },
         "the half-t prior of sigma needs positive finite degrees of freedom and scale (they are 3 and -1)"},
        {"term scale indefinite",
         [](Model &, Input &in) { const_cast<gb::TermPrior *>(in.priors.terms)[0].scale = kIndefinite; },
         "the prior scale of term 'factor1' is not positive definite"},
        {"term scale asymmetric",
         [](Model &, Input &in) { const_cast<gb::TermPrior *>(in.priors.terms)[0].scale = kAsymmetric; },
         "the prior scale of term 'factor1' is not a finite symmetric matrix"},
        {"improper inverse-Wishart",
         [](Model &, Input &in) { const_cast<gb::TermPrior *>(in.priors.terms)[2].df = 1.0; },
         "the prior degrees of freedom of term 'factor3' must exceed 1 (they are 1)"},
        {"Huang-Wand scale negative",
         [](Model &, Input &in) {
             auto &prior = const_cast<gb::TermPrior *>(in.priors.terms)[1];
             prior.kind = gb::CovarianceKind::huang_wand;
             prior.scales = kNegative;
         },
         "the Huang-Wand prior of term 'factor2' needs positive finite scales whose inverse "
         "squares are finite (scale 1 is -1)"},
        {"starting beta not finite", [](Model &m, Input &) { m.start_beta[0] = kNaN; },
         "the starting beta is not finite"},
        {"starting sigma2 zero", [](Model &, Input &in) { in.start.sigma2 = 0.0; },
         "the starting sigma2 must be positive and finite (it is 0)"},
        {"starting covariance singular",
         [](Model &m, Input &) {
             for (double &v : m.terms[0].start_cov) v = 1.0;
         },
         "the starting covariance of term 'factor1' is not positive definite"},
        {"starting covariance negative", [](Model &m, Input &) { m.terms[1].start_cov[0] = -1.0; },
         "the starting covariance of term 'factor2' is not positive definite"},
    };
    for (const Refusal &r : refusals) {
        Model m = three_crossed();
        m.weights.assign(static_cast<std::size_t>(m.rows()), 1.0);
        m.offset.assign(static_cast<std::size_t>(m.rows()), 0.5);
        Input input(m);
        r.spoil(m, input);
        harness::use_script({0.3, 0.6, 0.2});
        const long outstanding = pemrix::testing::blocks_outstanding();
        {
            gb::Sampler sampler(input.design, input.priors, input.start, gb::Control());
            EXPECT_EQ(sampler.status().code, gb::StatusCode::invalid_input) << r.name;
            EXPECT_STREQ(sampler.status().message, r.message) << r.name;
            EXPECT_EQ(sampler.status().sweep, 0.0) << r.name;
            sampler.sweep();
            EXPECT_EQ(sampler.sweeps_done(), 0) << r.name;
        }
        EXPECT_EQ(harness::console(), "") << r.name;
        EXPECT_EQ(harness::live_cursor(), 0) << r.name;
        EXPECT_EQ(pemrix::testing::blocks_outstanding(), outstanding) << r.name;
    }
}

// A response so large that its squares overflow: the first sweep stops the
// chain with a not_finite status (the residual variance), and later sweeps
// draw nothing.
TEST(GibbsFailures, OverflowInASweepStopsTheChainWithAStatus) {
    Model m = three_crossed();
    for (double &v : m.y) v *= 1e160;
    harness::use_r_generator(4);
    const Input input(m);
    gb::Sampler sampler(input.design, input.priors, input.start, gb::Control());
    ASSERT_TRUE(sampler.ok());
    sampler.sweep();
    EXPECT_EQ(sampler.status().code, gb::StatusCode::not_finite);
    EXPECT_STREQ(sampler.status().message,
                 "the residual variance drawn at sweep 1 is not a positive finite number (the "
                 "residual sum of squares is inf)");
    EXPECT_EQ(sampler.status().sweep, 1.0);
    const std::vector<double> seed = harness::r_doubles(".Random.seed");
    const double sigma2 = sampler.sigma2();
    sampler.sweep();
    EXPECT_EQ(harness::r_doubles(".Random.seed"), seed);
    EXPECT_EQ(sampler.sigma2(), sigma2);
    EXPECT_EQ(sampler.sweeps_done(), 1);
    EXPECT_EQ(harness::console(), "");
}

// Effects so large that their outer products overflow (the response at
// 1e155 with precision weights of 1e-300 keeps the residual sum finite): a
// term's covariance draw fails, and the status names the term and the sweep.
TEST(GibbsFailures, AFailedCovarianceDrawNamesItsTerm) {
    Model m = two_crossed(1, 1, 1);
    for (double &v : m.y) v *= 1e155;
    m.weights.assign(static_cast<std::size_t>(m.rows()), 1e-300);
    m.terms[0].start_cov = {1e308};
    harness::use_r_generator(4);
    const Input input(m);
    gb::Sampler sampler(input.design, input.priors, input.start, gb::Control());
    ASSERT_TRUE(sampler.ok()) << sampler.status().message;
    for (int t = 0; t < 5 && sampler.ok(); ++t) sampler.sweep();
    EXPECT_EQ(sampler.status().code, gb::StatusCode::not_positive_definite);
    EXPECT_STREQ(sampler.status().message,
                 "the covariance of term 'factor1' cannot be drawn at sweep 1: its conditional "
                 "scale (the prior's plus the effects' outer products) is not a finite "
                 "positive-definite matrix");
    EXPECT_EQ(harness::console(), "");
}

// Covariates so large that their cross products overflow: a conditional
// precision that is not a number stops the chain at the first sweep with
// a status naming the term (and its level) or the fixed effects.
TEST(GibbsFailures, AConditionalPrecisionThatIsNotPositiveDefiniteNamesWhatItBelongsTo) {
    struct Case {
        const char *name;
        std::function<void(Model &)> spoil;
        gb::Blocking blocking;
        const char *message;
    };
    const Case cases[] = {
        {"a term's slope",
         [](Model &m) { for (double &v : m.terms[0].columns[0]) v *= 1e200; },
         gb::Blocking::collapsed,
         "the conditional precision of the effects of term 'factor1' is not positive definite "
         "at sweep 1 (level 1)"},
        {"a fixed covariate",
         [](Model &m) {
             m.fixed[1] = m.fixed[0];
             for (double &v : m.fixed[1]) v *= 1e200;
             m.start_beta[2] = 0.0;  // (so that the residuals stay finite)
         },
         gb::Blocking::plain,
         "the conditional precision of the fixed effects is not positive definite at sweep 1"},
    };
    for (const Case &c : cases) {
        Model m = two_crossed(2, 2, 1);
        c.spoil(m);
        harness::use_r_generator(6);
        gb::Control control;
        control.blocking = c.blocking;
        const Input input(m);
        gb::Sampler sampler(input.design, input.priors, input.start, control);
        ASSERT_TRUE(sampler.ok()) << c.name << ": " << sampler.status().message;
        sampler.sweep();
        EXPECT_EQ(sampler.status().code, gb::StatusCode::not_positive_definite) << c.name;
        EXPECT_STREQ(sampler.status().message, c.message) << c.name;
        EXPECT_EQ(sampler.status().sweep, 1.0) << c.name;
        EXPECT_EQ(harness::console(), "") << c.name;
    }
}

// One level of 2^18 rows: with an interrupt budget of 2^15 units (a row of
// the pass counts its record's values and its response, 2 here), a sweep
// looks for an interrupt after each 2^14 rows of the level, 16 times, and an
// interrupt seen there ends the sweep (R unwinds through it), not the level.
TEST(GibbsFailures, AUserInterruptIsSeenWithinALevelOfManyRows) {
    namespace ht = pemrix::host::testing;
    Model m = gibbs_fixture::crossed({2}, 1 << 18, 91);
    for (int &c : m.terms[0].codes) c = 1;
    gibbs_fixture::fill_from_r(m, 92, 1, {0});
    gibbs_fixture::default_priors(m);
    const Input input(m);
    harness::use_r_generator(93);
    gb::Sampler sampler(input.design, input.priors, input.start, gb::Control());
    ASSERT_TRUE(sampler.ok());
    ht::set_interrupt_budget(1 << 15);
    ht::fail_host_call_at(0, ht::Failure::interrupt);
    ASSERT_TRUE(harness::run_from_r([&] { pemrix::host::guarded([&] { sampler.sweep(); }); }));
    EXPECT_GE(ht::host_calls_counted(), 16);
    ht::fail_host_call_at(3, ht::Failure::interrupt);
    EXPECT_FALSE(
        harness::run_from_r([&] { pemrix::host::guarded([&] { sampler.sweep(); }); }));
    ht::fail_host_call_at(0, ht::Failure::interrupt);
    ht::set_interrupt_budget(0);
    harness::console();
}

// Allocation failure at every block of the engine: a storage status, nothing
// drawn, everything released. A working sampler obtains nothing in its
// sweeps.
TEST(GibbsAllocation, FailureAtEveryBlockIsAStatusAndLeavesNothing) {
    for (const Model &m : {three_crossed_half_t(), weighted_with_offset(), one_factor_two_terms()}) {
        const Input input(m);
        harness::use_r_generator(1);
        const long outstanding = pemrix::testing::blocks_outstanding();
        pemrix::testing::fail_allocation_at(0);
        long blocks = 0;
        {
            gb::Sampler sampler(input.design, input.priors, input.start, gb::Control());
            ASSERT_TRUE(sampler.ok());
            blocks = pemrix::testing::allocations_counted();
            pemrix::testing::fail_allocation_at(0);
            for (int t = 0; t < 5; ++t) sampler.sweep();
            EXPECT_EQ(pemrix::testing::allocations_counted(), 0);
            EXPECT_TRUE(sampler.ok());
        }
        EXPECT_EQ(pemrix::testing::blocks_outstanding(), outstanding);
        ASSERT_GT(blocks, 30);
        harness::console();
        for (long k = 1; k <= blocks; ++k) {
            harness::use_script({0.3, 0.6, 0.2});
            pemrix::testing::fail_allocation_at(k);
            {
                gb::Sampler sampler(input.design, input.priors, input.start, gb::Control());
                pemrix::testing::fail_allocation_at(0);
                EXPECT_EQ(sampler.status().code, gb::StatusCode::storage) << "block " << k;
                EXPECT_NE(std::strstr(sampler.status().message, "could not obtain the storage"),
                          nullptr)
                    << "block " << k << ": " << sampler.status().message;
                sampler.sweep();
            }
            // The index-range blocks of the covariance draws report on the
            // console (which the session collects); the others print nothing.
            const std::string console = harness::console();
            EXPECT_TRUE(console.empty() || console.find("allocation failure") != std::string::npos)
                << "block " << k;
            EXPECT_EQ(harness::live_cursor(), 0) << "block " << k;
            EXPECT_EQ(pemrix::testing::blocks_outstanding(), outstanding) << "block " << k;
        }
    }
}

}  // namespace
