// The crossed sampler: its draws against the exact Gaussian posterior of
// (beta, b, c) when the variances are held, reproducibility from a seed,
// equivariance under a change of the response's units, every refusal with
// its whole console text, and allocation failure at every block.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "allocation_sequence.h"
#include "arrays_impl.h"
#include "boundary.h"
#include "crossed_sampler.h"
#include "crossed_sampler_fixture.h"
#include "harness.h"
#include "host_random.h"

namespace {

namespace cs = pemrix::crossed_sampler;
namespace hr = pemrix::host_random;
using crossed_fixture::Data;
using crossed_fixture::identity;

// (beta, b, c) of the current state, in that order.
std::vector<double> location(const cs::Sampler &s, const Data &d) {
    std::vector<double> theta(s.beta(), s.beta() + d.p);
    theta.insert(theta.end(), s.group_effects(), s.group_effects() + d.m * d.qb);
    theta.insert(theta.end(), s.position_effects(), s.position_effects() + d.J * d.qc);
    return theta;
}

// The exact posterior of (beta, b, c) given D_b, D_c and sigma2, by a dense
// solve of the mixed-model equations in R: mean `mu` and covariance `V`.
void exact_posterior_in_r(const std::vector<double> &Db, const std::vector<double> &Dc,
                          double s2, const Data &d) {
    using crossed_fixture::r_vector;
    crossed_fixture::send_to_r(d);
    harness::r_run("qb <- ncol(W); qc <- ncol(Z); p <- ncol(X); N <- length(y);"
                   "Db <- matrix(" + r_vector(Db) + ", qb); Dc <- matrix(" + r_vector(Dc) +
                   ", qc); s2 <- " + r_vector(std::vector<double>{s2}) +
                   "; mu0 <- " + r_vector(d.beta_mean) + "; S0 <- matrix(" +
                   r_vector(d.beta_cov) + ", p, p)");
    harness::r_run(
        "Wb <- matrix(0, N, m * qb); Zb <- matrix(0, N, J * qc);"
        "for (i in 1:N) { Wb[i, (g[i] - 1) * qb + 1:qb] <- W[i, ];"
        "                 Zb[i, (j[i] - 1) * qc + 1:qc] <- Z[i, ] };"
        "A <- cbind(X, Wb, Zb); dim <- ncol(A); Pp <- matrix(0, dim, dim);"
        "if (p > 0) Pp[1:p, 1:p] <- solve(S0);"
        "for (l in 1:m) { k <- p + (l - 1) * qb + 1:qb; Pp[k, k] <- solve(Db) };"
        "for (l in 1:J) { k <- p + m * qb + (l - 1) * qc + 1:qc; Pp[k, k] <- solve(Dc) };"
        "V <- solve(Pp + crossprod(A) / s2);"
        "prior_part <- c(if (p > 0) solve(S0, mu0), rep(0, dim - p));"
        "mu <- drop(V %*% (prior_part + crossprod(A, y) / s2))");
}

// The standard error of the mean of a series from the variance of its
// batch means.
double batch_standard_error(const std::vector<double> &series, int batches) {
    const std::size_t length = series.size() / batches;
    std::vector<double> means(batches, 0.0);
    double grand = 0.0;
    for (int b = 0; b < batches; ++b) {
        for (std::size_t k = 0; k < length; ++k) means[b] += series[b * length + k];
        means[b] /= static_cast<double>(length);
        grand += means[b];
    }
    grand /= batches;
    double spread = 0.0;
    for (double m : means) spread += (m - grand) * (m - grand);
    return std::sqrt(spread / (batches - 1) / batches);
}

struct ConjugateCase {
    const char *name;
    int p, qb, qc;
    double sigma2, group_var, position_var;
    cs::Blocking blocking;
    double group_correlation = 0.3;
};

// With D_b, D_c and sigma2 held, the chain's stationary law is the exact
// Gaussian posterior. Over 20 000 sweeps each posterior mean must lie within
// 5 and each entry of the posterior covariance (the mean of (theta_a -
// mu_a)(theta_b - mu_b), up to 3741 entries) within 5.5 standard errors of
// the exact value, the standard errors from 50 batch means. A conditional
// whose noise is 5 % too wide shows as 8 to 12 standard errors. In the
// near-zero residual variance case (effect variances 10^9 times sigma2) the
// collapsed precision of beta keeps about seven digits and the block stays
// collapsed.
TEST(CrossedSamplerConjugate, DrawsMatchTheExactPosteriorMeanAndCovariance) {
    const ConjugateCase cases[] = {
        {"plain", 2, 2, 2, 0.7, 1.3, 0.4, cs::Blocking::plain},
        {"collapsed", 2, 2, 2, 0.7, 1.3, 0.4, cs::Blocking::collapsed},
        {"alternating", 2, 2, 2, 0.7, 1.3, 0.4, cs::Blocking::alternating},
        {"no fixed effects", 0, 1, 1, 0.5, 2.0, 1.0, cs::Blocking::collapsed},
        {"intercepts only", 1, 1, 1, 0.5, 2.0, 1.0, cs::Blocking::collapsed},
        {"twenty fixed, six random", 20, 6, 6, 0.9, 0.8, 0.6, cs::Blocking::collapsed},
        {"near-zero group variance", 2, 2, 1, 0.7, 1e-9, 0.4, cs::Blocking::collapsed},
        {"near-zero residual variance", 2, 1, 1, 1e-7, 100.0, 50.0, cs::Blocking::collapsed},
        {"near-singular group covariance", 2, 2, 1, 0.7, 1.3, 0.4, cs::Blocking::collapsed,
         0.99999},
    };
    const int sweeps = 20000, batches = 50;
    for (const ConjugateCase &c : cases) {
        Data d;
        d.p = c.p;
        d.qb = c.qb;
        d.qc = c.qc;
        crossed_fixture::messy_cells(d);
        if (c.p == 20) {
            // Enough rows to carry twenty fixed effects: the messy layout
            // four times over.
            const std::vector<int> g = d.g, j = d.j;
            for (int r = 1; r < 4; ++r) {
                d.g.insert(d.g.end(), g.begin(), g.end());
                d.j.insert(d.j.end(), j.begin(), j.end());
            }
        }
        d.y.resize(d.g.size());
        crossed_fixture::fill_from_r(d, 5);
        crossed_fixture::default_priors(d);
        std::vector<double> Db = identity(c.qb, c.group_var), Dc = identity(c.qc, c.position_var);
        if (c.qb >= 2)
            Db[1] = Db[static_cast<std::size_t>(c.qb)] = c.group_correlation * c.group_var;
        exact_posterior_in_r(Db, Dc, c.sigma2, d);
        const std::vector<double> mu = harness::r_doubles("mu");
        const std::vector<double> V = harness::r_doubles("V");
        const std::size_t dim = mu.size();

        harness::use_r_generator(20260101);
        cs::Options options;
        options.blocking = c.blocking;
        options.hold_variances = true;
        cs::Sampler sampler(d.design(), d.priors(), options);
        ASSERT_TRUE(sampler.ok()) << c.name << harness::console();
        const std::vector<double> start(static_cast<std::size_t>(c.p), 0.0);
        sampler.set_start(start.data(), c.sigma2, Db.data(), Dc.data());
        std::vector<std::vector<double>> draws(dim, std::vector<double>(sweeps));
        {
            pemrix::host::testing::CallScope scope;
            for (int t = 0; t < 200; ++t) sampler.sweep();
            for (int t = 0; t < sweeps; ++t) {
                sampler.sweep();
                const std::vector<double> theta = location(sampler, d);
                for (std::size_t a = 0; a < dim; ++a) draws[a][t] = theta[a];
            }
        }
        ASSERT_TRUE(sampler.ok()) << c.name;
        double worst_mean = 0.0, worst_cov = 0.0;
        std::vector<double> product(sweeps);
        for (std::size_t a = 0; a < dim; ++a) {
            double mean = 0.0;
            for (double v : draws[a]) mean += v;
            mean /= sweeps;
            worst_mean = std::max(worst_mean, std::fabs(mean - mu[a]) /
                                                  batch_standard_error(draws[a], batches));
            for (std::size_t b = a; b < dim; ++b) {
                double sum = 0.0;
                for (int t = 0; t < sweeps; ++t) {
                    product[t] = (draws[a][t] - mu[a]) * (draws[b][t] - mu[b]);
                    sum += product[t];
                }
                const double z = std::fabs(sum / sweeps - V[a * dim + b]) /
                                 batch_standard_error(product, batches);
                worst_cov = std::max(worst_cov, z);
            }
        }
        EXPECT_LT(worst_mean, 5.0) << c.name;
        EXPECT_LT(worst_cov, 5.5) << c.name;
        EXPECT_EQ(harness::console(), "") << c.name;
    }
}

// A residual variance 10^16 times below the effect variances: the collapsed
// precision of beta would keep too few digits, so the group block draws beta
// given the effects instead. Every draw stays finite, and the fitted values,
// which the posterior pins to the least-squares fit within a few residual
// standard deviations (1e-7), match R's lm().
TEST(CrossedSamplerConjugate, ExtremeVarianceRatioFallsBackAndStaysFinite) {
    Data d = crossed_fixture::messy(2, 1, 1);
    crossed_fixture::send_to_r(d);
    const std::vector<double> least_squares =
        harness::r_doubles("unname(fitted(lm(y ~ 0 + X + factor(g) + factor(j))))");
    harness::use_r_generator(5);
    cs::Options options;
    options.hold_variances = true;
    cs::Sampler sampler(d.design(), d.priors(), options);
    const std::vector<double> beta = {0.0, 0.0}, Db = {100.0}, Dc = {100.0};
    sampler.set_start(beta.data(), 1e-14, Db.data(), Dc.data());
    double worst = 0.0;
    for (int t = 0; t < 500; ++t) {
        sampler.sweep();
        for (int i = 0; i < d.rows(); ++i) {
            const double fit = d.x[0][i] * sampler.beta()[0] + d.x[1][i] * sampler.beta()[1] +
                               sampler.group_effects()[d.g[i] - 1] +
                               sampler.position_effects()[d.j[i] - 1];
            if (t >= 100) worst = std::max(worst, std::fabs(least_squares[i] - fit));
            ASSERT_TRUE(std::isfinite(fit)) << "sweep " << t;
        }
    }
    EXPECT_TRUE(sampler.ok());
    EXPECT_LT(worst, 1e-6);
    EXPECT_EQ(harness::console(), "");
}

// Everything a chain reports after some sweeps, as bytes.
std::string state_bytes(const cs::Sampler &s, const Data &d) {
    std::string bytes;
    auto add = [&](const double *v, int n) {
        bytes.append(reinterpret_cast<const char *>(v),
                     sizeof(double) * static_cast<std::size_t>(n));
    };
    add(s.beta(), d.p);
    const double s2 = s.sigma2();
    add(&s2, 1);
    add(s.group_cov(), d.qb * d.qb);
    add(s.position_cov(), d.qc * d.qc);
    add(s.group_effects(), d.m * d.qb);
    add(s.position_effects(), d.J * d.qc);
    return bytes;
}

std::string run_chain(Data &d, int seed, cs::Blocking blocking, int sweeps, bool literal = false) {
    harness::clear_caches();
    harness::use_r_generator(seed);
    hr::testing::set_literal_brackets(literal);
    cs::Options options;
    options.blocking = blocking;
    cs::Sampler sampler(d.design(), d.priors(), options);
    for (int t = 0; t < sweeps; ++t) sampler.sweep();
    hr::testing::set_literal_brackets(false);
    EXPECT_TRUE(sampler.ok()) << harness::console();
    return state_bytes(sampler, d);
}

// The same seed gives the same bits, whether R's state is loaded and saved
// around every uniform or only where it can be seen; another seed gives
// other bits. R's saved seed afterwards is the same in both disciplines.
TEST(CrossedSamplerReproducibility, SameSeedSameBitsOtherSeedOtherBits) {
    for (cs::Blocking blocking :
         {cs::Blocking::plain, cs::Blocking::collapsed, cs::Blocking::alternating}) {
        Data d = crossed_fixture::messy(2, 2, 1);
        const std::string first = run_chain(d, 7, blocking, 40);
        const std::vector<double> saved_first = harness::r_doubles(".Random.seed");
        const std::string again = run_chain(d, 7, blocking, 40, true);
        const std::vector<double> saved_again = harness::r_doubles(".Random.seed");
        const std::string other = run_chain(d, 8, blocking, 40);
        EXPECT_EQ(first, again);
        EXPECT_EQ(saved_first, saved_again);
        EXPECT_NE(first, other);
    }
}

// The kernels compiled for small orders (up to 4 fixed covariates, one or
// two per factor) give the bits of the same code run with int bounds, for
// every blocking.
TEST(CrossedSamplerReproducibility, CompiledKernelsGiveTheBitsOfTheGenericOnes) {
    struct Orders {
        int p, qb, qc;
    };
    const Orders orders[] = {{0, 1, 1}, {1, 1, 1}, {2, 2, 1}, {3, 1, 2}, {4, 2, 2}, {3, 2, 2}};
    for (const Orders &o : orders) {
        for (cs::Blocking blocking :
             {cs::Blocking::plain, cs::Blocking::collapsed, cs::Blocking::alternating}) {
            Data d = crossed_fixture::messy(o.p, o.qb, o.qc);
            const std::string compiled = run_chain(d, 21, blocking, 15);
            cs::testing::set_generic_kernels(true);
            const std::string generic = run_chain(d, 21, blocking, 15);
            cs::testing::set_generic_kernels(false);
            EXPECT_EQ(compiled, generic) << o.p << " " << o.qb << " " << o.qc;
        }
    }
}

// With y, the prior mean and every prior scale in units 1000 times smaller
// (y * 1000, mu0 * 1000, Sigma0, Psi_b, Psi_c and s0 * 10^6) the same seed
// gives location draws 1000 times and variance draws 10^6 times those of the
// original, up to rounding: the relative differences stay below 1e-9 after
// 30 sweeps of the full sampler.
TEST(CrossedSamplerEquivariance, ResponseInOtherUnitsScalesEveryDraw) {
    const double k = 1000.0;
    Data d = crossed_fixture::messy(2, 2, 2);
    Data scaled = d;
    for (double &v : scaled.y) v *= k;
    for (double &v : scaled.beta_mean) v *= k;
    for (double &v : scaled.beta_cov) v *= k * k;
    for (double &v : scaled.group_scale) v *= k * k;
    for (double &v : scaled.position_scale) v *= k * k;
    scaled.scale *= k * k;
    auto run = [](Data &data) {
        harness::clear_caches();
        harness::use_r_generator(3);
        cs::Sampler sampler(data.design(), data.priors(), cs::Options());
        for (int t = 0; t < 30; ++t) sampler.sweep();
        EXPECT_TRUE(sampler.ok());
        std::vector<double> v = location(sampler, data);
        v.push_back(sampler.sigma2());
        v.insert(v.end(), sampler.group_cov(), sampler.group_cov() + data.qb * data.qb);
        v.insert(v.end(), sampler.position_cov(), sampler.position_cov() + data.qc * data.qc);
        return v;
    };
    const std::vector<double> original = run(d), other = run(scaled);
    const std::size_t locations = static_cast<std::size_t>(d.p + d.m * d.qb + d.J * d.qc);
    ASSERT_EQ(original.size(), other.size());
    for (std::size_t a = 0; a < original.size(); ++a) {
        const double factor = a < locations ? k : k * k;
        EXPECT_NEAR(other[a] / factor, original[a], 1e-9 * std::fabs(original[a]) + 1e-300)
            << "entry " << a;
    }
}

std::string report(const std::string &message) { return allocation_sequence::report(message); }

struct Refusal {
    const char *name;
    void (*spoil)(Data &, cs::Design &, cs::Priors &);
    const char *message;
};

// Every refusal: the whole console text, ok() false, no uniform drawn, and
// nothing held once the sampler is gone.
TEST(CrossedSamplerRefusals, ReportsEachBadDesignOrPriorAndDrawsNothing) {
    static const double kNaN = std::nan("");
    static const double kIndefinite[] = {1.0, 2.0, 2.0, 1.0};
    static const double kAsymmetric[] = {1.0, 0.5, 0.2, 1.0};
    const Refusal refusals[] = {
        {"no rows", [](Data &, cs::Design &s, cs::Priors &) { s.rows = 0; },
         "sampler: the design must have at least one row (it has 0)"},
        {"no groups", [](Data &, cs::Design &s, cs::Priors &) { s.groups = 0; },
         "sampler: each factor must have at least one level (the design has 0 groups and 5 "
         "positions)"},
        {"no position covariate", [](Data &, cs::Design &s, cs::Priors &) { s.position_dim = 0; },
         "sampler: the design needs p >= 0 fixed and at least one group and one position "
         "covariate (it has 2, 2 and 0)"},
        {"too large", [](Data &, cs::Design &s, cs::Priors &) { s.groups = 1 << 30; },
         "sampler: the design is too large for the sampler's storage"},
        {"too large to multiply",
         [](Data &, cs::Design &s, cs::Priors &) {
             s.groups = s.group_dim = s.positions = s.position_dim = INT_MAX;
         },
         "sampler: the design is too large for the sampler's storage"},
        {"no response", [](Data &, cs::Design &s, cs::Priors &) { s.response = nullptr; },
         "sampler: the design lacks one of its arrays"},
        {"group code too high", [](Data &d, cs::Design &, cs::Priors &) { d.g[3] = 6; },
         "sampler: row 4 has group 6, outside 1..5"},
        {"position code zero", [](Data &d, cs::Design &, cs::Priors &) { d.j[16] = 0; },
         "sampler: row 17 has position 0, outside 1..5"},
        {"response not finite", [](Data &d, cs::Design &, cs::Priors &) { d.y[2] = kNaN; },
         "sampler: the response of row 3 is not finite"},
        {"fixed covariate infinite",
         [](Data &d, cs::Design &, cs::Priors &) { d.x[1][5] = HUGE_VAL; },
         "sampler: fixed covariate 2 of row 6 is not finite"},
        {"position covariate not finite",
         [](Data &d, cs::Design &, cs::Priors &) { d.z[0][0] = kNaN; },
         "sampler: position covariate 1 of row 1 is not finite"},
        {"prior mean not finite",
         [](Data &d, cs::Design &, cs::Priors &) { d.beta_mean[1] = kNaN; },
         "sampler: the prior mean of beta is not finite"},
        {"prior covariance indefinite",
         [](Data &, cs::Design &, cs::Priors &pr) { pr.beta_cov = kIndefinite; },
         "sampler: the prior covariance of beta is not positive definite"},
        {"prior covariance asymmetric",
         [](Data &, cs::Design &, cs::Priors &pr) { pr.beta_cov = kAsymmetric; },
         "sampler: the prior covariance of beta is not a finite symmetric matrix"},
        {"group scale indefinite",
         [](Data &, cs::Design &, cs::Priors &pr) { pr.group_scale = kIndefinite; },
         "sampler: the prior scale of the group covariance is not positive definite"},
        {"position scale not finite",
         [](Data &d, cs::Design &, cs::Priors &) { d.position_scale[0] = kNaN; },
         "sampler: the prior scale of the position covariance is not a finite symmetric matrix"},
        {"improper group prior",
         [](Data &, cs::Design &, cs::Priors &pr) { pr.group_df = 1.0; },
         "sampler: the prior degrees of freedom of the group covariance must exceed 1 (they are "
         "1)"},
        {"improper position prior",
         [](Data &, cs::Design &, cs::Priors &pr) { pr.position_df = -0.5; },
         "sampler: the prior degrees of freedom of the position covariance must exceed 1 (they "
         "are -0.5)"},
        {"no sigma2 shape", [](Data &, cs::Design &, cs::Priors &pr) { pr.sigma2_shape = 0.0; },
         "sampler: the prior shape and scale of sigma2 must be positive and finite (they are 0 "
         "and 1.5)"},
        {"negative sigma2 scale",
         [](Data &, cs::Design &, cs::Priors &pr) { pr.sigma2_scale = -1.0; },
         "sampler: the prior shape and scale of sigma2 must be positive and finite (they are 2 "
         "and -1)"},
    };
    for (const Refusal &r : refusals) {
        Data d = crossed_fixture::messy(2, 2, 2);
        harness::console();
        cs::Design design = d.design();
        cs::Priors priors = d.priors();
        r.spoil(d, design, priors);
        harness::use_script({0.3, 0.6, 0.2});
        const long outstanding = pemrix::testing::blocks_outstanding();
        {
            cs::Sampler sampler(design, priors, cs::Options());
            EXPECT_FALSE(sampler.ok()) << r.name;
            sampler.sweep();
        }
        EXPECT_EQ(harness::console(), report(r.message)) << r.name;
        EXPECT_EQ(harness::live_cursor(), 0) << r.name;
        EXPECT_EQ(pemrix::testing::blocks_outstanding(), outstanding) << r.name;
    }
}

struct BadStart {
    const char *name;
    std::vector<double> beta;
    double sigma2;
    std::vector<double> group_cov, position_cov;
    const char *message;
};

TEST(CrossedSamplerRefusals, ReportsEachBadStartAndDrawsNothing) {
    const double nan = std::nan("");
    const BadStart starts[] = {
        {"beta not finite", {0.0, nan}, 1.0, identity(2, 1), identity(1, 1),
         "sampler: the starting beta is not finite"},
        {"sigma2 zero", {0.0, 0.0}, 0.0, identity(2, 1), identity(1, 1),
         "sampler: the starting sigma2 must be positive and finite (it is 0)"},
        {"group covariance singular", {0.0, 0.0}, 1.0, {1, 1, 1, 1}, identity(1, 1),
         "sampler: the starting group covariance is not positive definite"},
        {"position covariance negative", {0.0, 0.0}, 1.0, identity(2, 1), {-1.0},
         "sampler: the starting position covariance is not positive definite"},
    };
    for (const BadStart &s : starts) {
        Data d = crossed_fixture::messy(2, 2, 1);
        harness::console();
        harness::use_script({0.3, 0.6, 0.2});
        cs::Sampler sampler(d.design(), d.priors(), cs::Options());
        ASSERT_TRUE(sampler.ok());
        sampler.set_start(s.beta.data(), s.sigma2, s.group_cov.data(), s.position_cov.data());
        EXPECT_FALSE(sampler.ok()) << s.name;
        sampler.sweep();
        EXPECT_EQ(harness::console(), report(s.message)) << s.name;
        EXPECT_EQ(harness::live_cursor(), 0) << s.name;
    }
}

// A response so large that its squares overflow: the first sweep reports
// that sigma2 cannot be drawn and stops the chain; later sweeps draw nothing.
TEST(CrossedSamplerRefusals, OverflowInASweepStopsTheChainWithAReport) {
    Data d = crossed_fixture::messy(2, 1, 1);
    for (double &v : d.y) v *= 1e160;
    harness::use_r_generator(4);
    cs::Sampler sampler(d.design(), d.priors(), cs::Options());
    ASSERT_TRUE(sampler.ok());
    sampler.sweep();
    EXPECT_FALSE(sampler.ok());
    EXPECT_EQ(harness::console(),
              report("sampler: the residual variance left the positive numbers; the chain stops"));
    const std::vector<double> seed = harness::r_doubles(".Random.seed");
    const double sigma2 = sampler.sigma2();
    sampler.sweep();
    EXPECT_EQ(harness::r_doubles(".Random.seed"), seed);
    EXPECT_EQ(sampler.sigma2(), sigma2);
    EXPECT_EQ(harness::console(), "");
}

// The blocks of the sampler of a design with q_b group and q_c position
// covariates, in the order they are obtained.
allocation_sequence::Sequence sampler_blocks(int qb, int qc) {
    allocation_sequence::Sequence s;
    for (int q : {qb, qc}) {
        s.dvector().ivector().ivector();  // rows, other factor's level, level starts
        for (int k = 0; k < 7; ++k) s.dvector();  // cross products, statistics, factors
        s.dvector().dvector().dvector().dvector();  // effects, D, its factor, Psi
        s.dmatrix(q).dmatrix(q);  // the inverse-Wishart scale and draw
    }
    for (int k = 0; k < 11; ++k) s.dvector();  // beta and its working storage
    const int q = qb > qc ? qb : qc;
    s.dmatrix(q).dmatrix(q).inversion();  // R_inverse_wishart's own storage
    s.dmatrix(q).dmatrix(q).dvector().dvector();  // and that of its Wishart draw
    return s;
}

// Allocation failure at every block: the report of that block alone, ok()
// false, nothing drawn, everything released. A working sampler obtains
// nothing in its sweeps.
TEST(CrossedSamplerAllocation, FailureAtEveryBlockIsReportedAndLeavesNothing) {
    Data d = crossed_fixture::messy(2, 3, 2);
    const std::vector<std::string> blocks = sampler_blocks(3, 2).messages;
    harness::use_r_generator(1);
    const long outstanding = pemrix::testing::blocks_outstanding();
    pemrix::testing::fail_allocation_at(0);
    {
        cs::Sampler sampler(d.design(), d.priors(), cs::Options());
        ASSERT_TRUE(sampler.ok());
        EXPECT_EQ(pemrix::testing::allocations_counted(), static_cast<long>(blocks.size()));
        pemrix::testing::fail_allocation_at(0);
        for (int t = 0; t < 5; ++t) sampler.sweep();
        EXPECT_EQ(pemrix::testing::allocations_counted(), 0);
        EXPECT_TRUE(sampler.ok());
    }
    EXPECT_EQ(pemrix::testing::blocks_outstanding(), outstanding);
    harness::console();
    for (std::size_t k = 1; k <= blocks.size(); ++k) {
        harness::use_script({0.3, 0.6, 0.2});
        pemrix::testing::fail_allocation_at(static_cast<long>(k));
        {
            cs::Sampler sampler(d.design(), d.priors(), cs::Options());
            pemrix::testing::fail_allocation_at(0);
            EXPECT_FALSE(sampler.ok()) << "block " << k;
            sampler.sweep();
        }
        EXPECT_EQ(harness::console(), report(blocks[k - 1])) << "block " << k;
        EXPECT_EQ(harness::live_cursor(), 0) << "block " << k;
        EXPECT_EQ(pemrix::testing::blocks_outstanding(), outstanding) << "block " << k;
    }
}

}  // namespace
