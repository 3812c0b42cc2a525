// The generalized normal: its log density against R's closed form, the
// centre cut-off and the symmetry; the Metropolis chain's exact draws from
// scripted uniforms, its burn-in and output, and its target moments.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "harness.h"
#include "host_random.h"
#include "pemrix.h"

namespace hr = pemrix::host_random;

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

using harness::same_bits;

std::string r_number(double v) {
    std::ostringstream s;
    s.precision(17);
    s << v;
    return s.str();
}

TEST(GeneralizedNormalDensity, AgreesWithTheClosedFormInR) {
    // The series for ln Gamma is good to about 1e-10 absolute; the power term
    // exp(beta log(d / sigma)) to a few ulps of its size.
    struct Case {
        double x, mu, sigma, beta;
    } cases[] = {
        {0.0, 0.0, 1.0, 2.0},  {1.3, 0.2, 0.7, 2.0},  {-3.0, 1.0, 2.0, 1.0}, {0.5, 0.0, 1.0, 0.5},
        {10.0, -2.0, 3.0, 4.0}, {0.01, 0.0, 5.0, 8.0}, {-7.5, 0.0, 0.25, 1.5}, {2.0, 2.5, 1.0, 0.3},
    };
    for (const Case &c : cases) {
        const double expected = harness::r_double(
            "b <- " + r_number(c.beta) + "; s <- " + r_number(c.sigma) + "; log(b) - log(2 * s) - lgamma(1 / b) - (abs(" +
            r_number(c.x) + " - " + r_number(c.mu) + ") / s)^b");
        const double got = dlogGnormal(c.x, c.mu, c.sigma, c.beta);
        EXPECT_NEAR(got, expected, 1e-9 * std::fmax(1.0, std::fabs(expected)))
            << c.x << " " << c.mu << " " << c.sigma << " " << c.beta;
    }
    // The centre of the beta = 2, sigma = 1 case: the normal density with
    // variance 1/2, log 2 - log 2 - gammln(0.5) = -0.5 log(pi).
    EXPECT_EQ(dlogGnormal(0.0, 0.0, 1.0, 2.0), -gammln(0.5));
    EXPECT_NEAR(dlogGnormal(0.0, 0.0, 1.0, 2.0), -0.5 * std::log(M_PI), 1e-9);
    EXPECT_EQ(harness::console(), "");
}

TEST(GeneralizedNormalDensity, PowerTermStartsAtDistance1e10) {
    // With sigma = 1e-10 the power term would be visible at any distance:
    // (d / sigma)^2 is 0.25 at d = 5e-11 and 1 at d = 1e-10.
    const double sigma = 1e-10, beta = 2.0;
    const double centre = dlogGnormal(0.0, 0.0, sigma, beta);
    struct Case {
        const char *name;
        double x, mu;
        double expected;
    } cases[] = {
        {"d = 5e-11 is the centre", 5e-11, 0.0, centre},
        {"d = -5e-11 is the centre", -5e-11, 0.0, centre},
        {"just below 1e-10 is the centre", std::nextafter(1e-10, 0.0), 0.0, centre},
        {"d = 5e-11 off a non-zero centre", 3.0 + 5e-11, 3.0, dlogGnormal(3.0, 3.0, sigma, beta)},
        {"d = 1e-10 has the power term", 1e-10, 0.0, centre - 1.0},
        {"d = -1e-10 has the power term", -1e-10, 0.0, centre - 1.0},
    };
    for (const Case &c : cases) {
        EXPECT_TRUE(same_bits(dlogGnormal(c.x, c.mu, sigma, beta), c.expected)) << c.name;
    }
    EXPECT_TRUE(same_bits(centre, std::log(2.0) - std::log(2e-10) - gammln(0.5)));
}

TEST(GeneralizedNormalDensity, IsSymmetricAboutTheLocation) {
    for (double d : {1e-10, 3e-7, 0.3, 1.0, 2.5, 40.0, 1e6}) {
        for (double sigma : {0.2, 1.0, 7.0}) {
            for (double beta : {0.5, 1.0, 2.0, 3.7}) {
                EXPECT_TRUE(same_bits(dlogGnormal(d, 0.0, sigma, beta), dlogGnormal(-d, 0.0, sigma, beta)))
                    << d << " " << sigma << " " << beta;
            }
        }
    }
}

TEST(GeneralizedNormalDensity, ParametersOutOfRangeGiveNonFiniteValuesSilently) {
    struct Case {
        double x, mu, sigma, beta;
    } cases[] = {
        {1.0, 0.0, 0.0, 2.0}, {0.0, 0.0, 0.0, 2.0}, {1.0, 0.0, -1.0, 2.0},
        {1.0, 0.0, 1.0, 0.0}, {1.0, 0.0, 1.0, -2.0}, {kNaN, 0.0, 1.0, 2.0},
    };
    for (const Case &c : cases) {
        EXPECT_FALSE(std::isfinite(dlogGnormal(c.x, c.mu, c.sigma, c.beta)))
            << c.x << " " << c.mu << " " << c.sigma << " " << c.beta;
    }
    EXPECT_EQ(harness::console(), "");
}

// The chain as the sampler must run it, on a stream of uniforms: a polar pair
// of uniforms when the cache is empty, one uniform for each acceptance test,
// every uniform used once in stream order. With replay = true it runs the
// acceptance uniforms bare instead: each is then drawn again as the next
// bracketed uniform.
struct Chain {
    std::vector<double> states;  // after iterations 1, 2, ...
    int live = 0, saved = 0;      // uniforms drawn and saved cursor
    bool cache_full = false;
};

Chain simulate(const std::vector<double> &script, double mu, double sigma, double beta, long iterations,
               bool replay = false, bool cache_full = false, double cache = 0.0) {
    Chain chain;
    int live = 0, saved = 0;
    auto uniform = [&](bool bracketed) {
        if (bracketed) live = saved;
        EXPECT_LT(live, static_cast<int>(script.size())) << "the script is too short";
        const double u = script.at(static_cast<std::size_t>(live++));
        if (bracketed) saved = live;
        return u;
    };
    double current = mu + 0.5 * sigma;
    double current_ld = dlogGnormal(current, mu, sigma, beta);
    for (long i = 1; i <= iterations; ++i) {
        double g;
        if (cache_full) {
            g = cache;
            cache_full = false;
        } else {
            double x, y, s;
            do {
                x = 2.0 * uniform(true) - 1.0;
                y = 2.0 * uniform(true) - 1.0;
                s = x * x + y * y;
            } while (s >= 1.0 || s == 0.0);
            const double f = std::sqrt(-2.0 * std::log(s) / s);
            cache = x * f;
            cache_full = true;
            g = y * f;
        }
        const double proposal = g * sigma + current;
        const double proposal_ld = dlogGnormal(proposal, mu, sigma, beta);
        const double diff = proposal_ld - current_ld;
        bool accept = diff > 0.0;
        if (!accept) accept = std::exp(diff) > uniform(!replay);
        if (accept) {
            current = proposal;
            current_ld = proposal_ld;
        }
        chain.states.push_back(current);
    }
    chain.live = live;
    chain.saved = saved;
    chain.cache_full = cache_full;
    return chain;
}

std::vector<double> test_script(unsigned seed, int length) {
    std::vector<double> script;
    unsigned state = seed;
    for (int k = 0; k < length; ++k) {
        state = state * 1664525u + 1013904223u;
        script.push_back(((state >> 8) % 9999 + 1) / 10000.0);
    }
    return script;
}

TEST(GeneralizedNormalSampler, DrawsEveryUniformOnceInItsOwnBracket) {
    // out[k] is the state after iteration 50 + k; the saved cursor ends at
    // the live one, so no acceptance uniform is handed out again as the
    // first uniform of a later polar pair.
    struct Case {
        double mu, sigma, beta;
        int count;
        unsigned seed;
    } cases[] = {
        {0.0, 1.0, 2.0, 6, 1u}, {1.0, 1.5, 1.0, 10, 2u}, {-2.0, 0.4, 4.0, 3, 3u}, {0.5, 3.0, 0.7, 1, 4u},
    };
    for (const Case &c : cases) {
        const std::vector<double> script = test_script(c.seed, 600);
        const Chain expected = simulate(script, c.mu, c.sigma, c.beta, c.count + 50);
        const Chain replayed = simulate(script, c.mu, c.sigma, c.beta, c.count + 50, true);
        // The script tells the two disciplines apart.
        ASSERT_NE(expected.states, replayed.states) << c.seed;
        for (bool literal : {false, true}) {
            hr::testing::set_literal_brackets(literal);
            harness::clear_caches();
            harness::use_script(script);
            harness::Vector out(c.count);
            EXPECT_EQ(MCMCGnormal(c.mu, c.sigma, c.beta, c.count, out.v), 0.0);
            for (int k = 1; k <= c.count; ++k) {
                EXPECT_TRUE(same_bits(out.v[k], expected.states[49 + k]))
                    << "seed " << c.seed << " out[" << k << "] " << out.v[k] << " vs " << expected.states[49 + k];
            }
            EXPECT_EQ(harness::live_cursor(), expected.live) << c.seed << " " << literal;
            EXPECT_EQ(harness::saved_cursor(), expected.live) << c.seed << " " << literal;
            EXPECT_EQ(hr::testing::shared_cache_full(), expected.cache_full) << c.seed;
        }
    }
    EXPECT_EQ(harness::console(), "");
}

TEST(GeneralizedNormalSampler, OutputIsTheUnthinnedChainAfterIteration50) {
    // The chain does not depend on count: out[1] for count 1 and out[1..4]
    // for count 4 are the states after iterations 51..54.
    const std::vector<double> script = test_script(9u, 600);
    const Chain expected = simulate(script, 0.2, 0.8, 2.0, 54);
    harness::Vector one(1), four(4);
    harness::use_script(script);
    MCMCGnormal(0.2, 0.8, 2.0, 1, one.v);
    harness::clear_caches();
    harness::use_script(script);
    MCMCGnormal(0.2, 0.8, 2.0, 4, four.v);
    EXPECT_TRUE(same_bits(one.v[1], four.v[1]));
    EXPECT_TRUE(same_bits(four.v[1], expected.states[50]));
    for (int k = 1; k <= 4; ++k) EXPECT_TRUE(same_bits(four.v[k], expected.states[49 + k])) << k;
}

TEST(GeneralizedNormalSampler, UsesADeviateLeftInTheSharedCacheFirst) {
    const std::vector<double> script = test_script(5u, 600);
    harness::use_script(script);
    gasdev();  // uniforms 0 and 1; their first deviate stays in the cache
    ASSERT_TRUE(hr::testing::shared_cache_full());
    const double x = 2.0 * script[0] - 1.0, y = 2.0 * script[1] - 1.0, s = x * x + y * y;
    ASSERT_LT(s, 1.0);
    const double cached = x * std::sqrt(-2.0 * std::log(s) / s);
    const std::vector<double> rest(script.begin() + 2, script.end());
    const Chain expected = simulate(rest, 0.0, 1.0, 1.5, 53, false, true, cached);
    harness::Vector out(3);
    MCMCGnormal(0.0, 1.0, 1.5, 3, out.v);
    for (int k = 1; k <= 3; ++k) EXPECT_TRUE(same_bits(out.v[k], expected.states[49 + k])) << k;
    EXPECT_EQ(harness::live_cursor(), 2 + expected.live);
    EXPECT_EQ(harness::saved_cursor(), 2 + expected.live);
}

TEST(GeneralizedNormalSampler, CountsOfZeroAndBelowWriteNothing) {
    // count + 50 iterations run (none when that is <= 0); out is not touched.
    struct Case {
        int count;
        long iterations;
    } cases[] = {{0, 50}, {-10, 40}, {-49, 1}, {-50, 0}, {-51, 0}, {std::numeric_limits<int>::min(), 0}};
    const std::vector<double> script = test_script(7u, 600);
    for (const Case &c : cases) {
        harness::clear_caches();
        harness::use_script(script);
        harness::set_saved_cursor(0);
        hr::testing::reset_counts();
        harness::Vector sentinel(1, -123.0);
        EXPECT_EQ(MCMCGnormal(0.0, 1.0, 2.0, c.count, sentinel.v), 0.0) << c.count;
        EXPECT_EQ(sentinel.v[1], -123.0) << c.count;
        const Chain expected = simulate(script, 0.0, 1.0, 2.0, c.iterations);
        EXPECT_EQ(harness::live_cursor(), expected.live) << c.count;
        EXPECT_EQ(harness::saved_cursor(), expected.live) << c.count;
        if (c.iterations == 0) {
            EXPECT_EQ(hr::testing::counts().uniforms, 0) << c.count;
            EXPECT_EQ(hr::testing::counts().loads, 0) << c.count;
            EXPECT_EQ(hr::testing::counts().saves, 0) << c.count;
        } else {
            EXPECT_GT(expected.live, 0) << c.count;
        }
    }
}

TEST(GeneralizedNormalSampler, NonFiniteLogDensitiesLeaveTheChainWhereItStarts) {
    // sigma = 0: every state and proposal is mu with log density +inf, and
    // inf - inf is never accepted. An invalid beta or a negative sigma makes
    // the starting log density not a number. The chain still draws and ends.
    struct Case {
        const char *name;
        double mu, sigma, beta;
        double state;
    } cases[] = {
        {"sigma = 0", 1.5, 0.0, 2.0, 1.5},
        {"beta = 0", 1.0, 2.0, 0.0, 2.0},
        {"beta < 0", 1.0, 2.0, -1.0, 2.0},
        {"sigma < 0", 1.0, -2.0, 2.0, 0.0},
        {"mu not a number", kNaN, 1.0, 2.0, kNaN},
    };
    harness::use_r_generator(3);
    for (const Case &c : cases) {
        harness::Vector out(200);
        MCMCGnormal(c.mu, c.sigma, c.beta, 200, out.v);
        for (int k = 1; k <= 200; ++k) {
            if (std::isnan(c.state)) {
                ASSERT_TRUE(std::isnan(out.v[k])) << c.name << " " << k;
            } else {
                ASSERT_EQ(out.v[k], c.state) << c.name << " " << k;
            }
        }
    }
    EXPECT_EQ(harness::console(), "");
}

TEST(GeneralizedNormalSampler, EconomicalAndLiteralBracketsLeaveRTheSameSeed) {
    std::vector<double> outs[2], seeds[2];
    for (int mode = 0; mode < 2; ++mode) {
        hr::testing::set_literal_brackets(mode == 1);
        harness::clear_caches();
        harness::use_r_generator(77);
        harness::Vector out(500);
        MCMCGnormal(0.3, 1.1, 1.2, 500, out.v);
        outs[mode].assign(out.v + 1, out.v + 501);
        seeds[mode] = harness::r_doubles(".Random.seed");
    }
    EXPECT_EQ(outs[0], outs[1]);
    EXPECT_EQ(seeds[0], seeds[1]);
}

TEST(GeneralizedNormalSampler, ChainHasTheTargetMeanAndVariance) {
    // mu = 1, sigma = 1.5, 4 * 10^5 states per shape, R's generator. The
    // standard errors come from 200 batch means of 2000 consecutive states,
    // which absorb the chain's autocorrelation; 4.5 standard errors is the
    // tolerance. For beta = 1 the mean's standard error is about 0.015, so the
    // bias of about -0.23 that replayed acceptance uniforms cause is caught
    // many times over.
    const double mu = 1.0, sigma = 1.5;
    const int count = 400000, batches = 200, batch = count / batches;
    struct Case {
        double beta;
        int seed;
    } cases[] = {{1.0, 101}, {2.0, 102}, {4.0, 103}};
    for (const Case &c : cases) {
        const double variance = harness::r_double("b <- " + r_number(c.beta) + "; " + r_number(sigma) +
                                                  "^2 * gamma(3 / b) / gamma(1 / b)");
        harness::use_r_generator(c.seed);
        harness::Vector out(count);
        MCMCGnormal(mu, sigma, c.beta, count, out.v);
        std::vector<double> means(batches, 0.0), squares(batches, 0.0);
        for (int b = 0; b < batches; ++b) {
            for (int k = 1; k <= batch; ++k) {
                const double d = out.v[b * batch + k] - mu;
                means[b] += d;
                squares[b] += d * d;
            }
            means[b] /= batch;
            squares[b] /= batch;
        }
        auto mean_and_error = [&](const std::vector<double> &v, double &m, double &se) {
            m = 0.0;
            for (double x : v) m += x;
            m /= batches;
            double ss = 0.0;
            for (double x : v) ss += (x - m) * (x - m);
            se = std::sqrt(ss / (batches - 1) / batches);
        };
        double shift, shift_se, spread, spread_se;
        mean_and_error(means, shift, shift_se);
        mean_and_error(squares, spread, spread_se);
        EXPECT_LT(std::fabs(shift), 4.5 * shift_se) << "beta " << c.beta << " mean " << mu + shift;
        EXPECT_LT(std::fabs(spread - variance), 4.5 * spread_se)
            << "beta " << c.beta << " variance " << spread << " vs " << variance;
        EXPECT_LT(shift_se, 0.02) << "beta " << c.beta;
    }
}

}  // namespace
