// Simulation-based calibration of the crossed sampler on a tiny messy
// layout: parameters drawn from the priors and data from the model by R's
// own rnorm, rWishart and rgamma; the rank of each true value among thinned
// draws of the chain must be uniform.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crossed_sampler.h"
#include "crossed_sampler_fixture.h"
#include "boundary.h"
#include "harness.h"
#include "host_random.h"
#include "sample_statistics.h"

namespace {

namespace cs = pemrix::crossed_sampler;
namespace hr = pemrix::host_random;
using crossed_fixture::Data;

// One replication in R: sim$truth = (beta, sigma2, the upper triangle of
// D_b, that of D_c, column by column), sim$y the data drawn with them.
const char kSimulate[] = R"(
sbc_draw <- function(seed) {
  set.seed(seed)
  N <- nrow(X); p <- ncol(X); qb <- ncol(W); qc <- ncol(Z)
  beta <- mu0 + drop(t(chol(S0)) %*% rnorm(p))
  Db <- solve(rWishart(1, nub, solve(Psib))[, , 1])
  Dc <- solve(rWishart(1, nuc, solve(Psic))[, , 1])
  s2 <- s0 / rgamma(1, a0)
  b <- t(chol(Db)) %*% matrix(rnorm(m * qb), qb)
  cc <- t(chol(Dc)) %*% matrix(rnorm(J * qc), qc)
  y <- drop(X %*% beta) + rowSums(W * t(b[, g, drop = FALSE])) +
       rowSums(Z * t(cc[, j, drop = FALSE])) + rnorm(N, 0, sqrt(s2))
  list(y = y, truth = c(beta, s2, Db[upper.tri(Db, TRUE)], Dc[upper.tri(Dc, TRUE)]))
}
)";

std::vector<double> parameters(const cs::Sampler &s, const Data &d) {
    std::vector<double> v(s.beta(), s.beta() + d.p);
    v.push_back(s.sigma2());
    for (int b = 0; b < d.qb; ++b)
        for (int a = 0; a <= b; ++a) v.push_back(s.group_cov()[b * d.qb + a]);
    for (int b = 0; b < d.qc; ++b)
        for (int a = 0; a <= b; ++a) v.push_back(s.position_cov()[b * d.qc + a]);
    return v;
}

// 100 replications, ranks among 100 draws (every 10th of 1000 sweeps after
// 200), in 5 bins of 20 expected counts. Pearson's statistic on 4 degrees
// of freedom exceeds 18.47 with probability 0.001; a sampler that draws
// sigma2 with the shape a0 + 3N/4 instead of a0 + N/2 gives 180 for sigma2,
// one that draws D with nu + 2m degrees of freedom instead of nu + m gives
// more than 190 for every variance.
TEST(CrossedSamplerCalibration, RanksOfTheTrueValuesAreUniform) {
    using crossed_fixture::r_vector;
    Data d = crossed_fixture::messy(2, 2, 1, 17);
    crossed_fixture::send_to_r(d);
    harness::r_run(std::string(kSimulate));
    harness::r_run("mu0 <- " + r_vector(d.beta_mean) + "; S0 <- matrix(" + r_vector(d.beta_cov) +
                   ", 2); Psib <- matrix(" + r_vector(d.group_scale) + ", 2); Psic <- matrix(" +
                   r_vector(d.position_scale) + ", 1); nub <- " + std::to_string(d.group_df) +
                   "; nuc <- " + std::to_string(d.position_df) + "; a0 <- " +
                   std::to_string(d.shape) + "; s0 <- " + std::to_string(d.scale));
    const int replications = 100, bins = 5, kept = 100, thin = 10, warmup = 200;
    const char *names[] = {"beta1", "beta2", "sigma2", "Db11", "Db12", "Db22", "Dc"};
    std::vector<std::vector<long>> counts(7, std::vector<long>(bins, 0));
    for (int r = 0; r < replications; ++r) {
        harness::r_run("sim <- sbc_draw(" + std::to_string(5000 + r) + ")");
        d.y = harness::r_doubles("sim$y");
        const std::vector<double> truth = harness::r_doubles("sim$truth");
        ASSERT_EQ(truth.size(), 7u);
        harness::use_r_generator(900 + r);
        cs::Sampler sampler(d.design(), d.priors(), cs::Options());
        ASSERT_TRUE(sampler.ok()) << harness::console();
        std::vector<int> below(7, 0);
        {
            pemrix::host::testing::CallScope scope;
            for (int t = 0; t < warmup; ++t) sampler.sweep();
            for (int t = 1; t <= kept * thin; ++t) {
                sampler.sweep();
                if (t % thin != 0) continue;
                const std::vector<double> v = parameters(sampler, d);
                for (int k = 0; k < 7; ++k) below[k] += v[k] < truth[k];
            }
        }
        ASSERT_TRUE(sampler.ok());
        for (int k = 0; k < 7; ++k) ++counts[k][below[k] * bins / (kept + 1)];
    }
    for (int k = 0; k < 7; ++k) {
        const double statistic = sample_statistics::chi_square_uniform(counts[k]);
        EXPECT_LT(statistic, 18.47) << names[k] << ": " << counts[k][0] << " " << counts[k][1]
                                    << " " << counts[k][2] << " " << counts[k][3] << " "
                                    << counts[k][4];
    }
    EXPECT_EQ(harness::console(), "");
}

}  // namespace
