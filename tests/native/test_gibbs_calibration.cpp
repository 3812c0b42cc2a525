// Simulation-based calibration of the Gibbs engine, the lean version (the
// study in bench/gibbs runs the same designs with more replications): one
// term with a correlated random slope, three crossed terms with missing
// cells, two nested terms, Huang-Wand and half-t priors with their
// auxiliary variables, and binary, binomial and Poisson responses on
// crossed factors; plain blocking on two of them.
#include <gtest/gtest.h>

#include <string>

#include "gibbs_calibration.h"
#include "harness.h"
#include "sample_statistics.h"

namespace {

// 100 replications, each true value ranked among 99 draws (every 10th of
// 990 sweeps after 200; 100 possible ranks), in 5 bins of 20 expected
// counts. Pearson's
// statistic on 4 degrees of freedom exceeds 18.47 with probability 0.001.
// A sampler that draws sigma2 with the shape a0 + 3N/4 instead of a0 + N/2
// gives more than 100 for sigma2; one that draws D with nu + 2m degrees of
// freedom instead of nu + m, more than 100 for every variance; one that
// draws a Huang-Wand a_j with the shape (nu + q + 1)/2, a slope in its
// ranks.
// The binomial and Poisson families on two crossed factors (the Poisson
// with a random slope), with the same settings and bounds: a Polya-Gamma
// draw of one trial where there are several, or a Metropolis-Hastings
// correction left out, gives more than 100 for the intercept. Plain
// blocking on the three crossed terms and the binary design, with the same
// bounds.
TEST(GibbsCalibration, RanksOfTheTrueValuesAreUniform) {
    const gibbs_calibration::Settings settings;
    std::vector<gibbs_calibration::Design> designs = gibbs_calibration::designs();
    for (const auto &design : gibbs_calibration::family_designs()) designs.push_back(design);
    for (const auto &design : gibbs_calibration::plain_designs()) designs.push_back(design);
    for (const gibbs_calibration::Design &design : designs) {
        const gibbs_calibration::Result result = gibbs_calibration::calibrate(design, settings);
        ASSERT_TRUE(result.ok) << design.name << ": " << result.failure;
        for (std::size_t k = 0; k < result.names.size(); ++k) {
            const std::vector<long> &c = result.counts[k];
            std::string counts;
            for (long n : c) counts += " " + std::to_string(n);
            EXPECT_LT(sample_statistics::chi_square_uniform(c), 18.47)
                << design.name << ", " << result.names[k] << ":" << counts;
        }
    }
    EXPECT_EQ(harness::console(), "");
}

}  // namespace
