// Wishart and inverse-Wishart draws on working storage obtained in advance
// give the bits of Rwishart and R_inverse_wishart, draw for draw, with the
// same writes to the scale matrix, and leave R's generator where they do.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "boundary.h"
#include "harness.h"
#include "host_random.h"
#include "pemrix.h"
#include "wishart_impl.h"

namespace {

namespace hr = pemrix::host_random;

std::string bytes(const harness::Matrix &a) {
    std::string s;
    for (int i = 1; i <= a.rows; ++i)
        s.append(reinterpret_cast<const char *>(a.m[i] + 1), sizeof(double) * a.cols);
    return s;
}

// A symmetric positive-definite scale of order n, made in R.
std::vector<double> scale_from_r(int n) {
    return harness::r_doubles("set.seed(" + std::to_string(40 + n) + "); A <- matrix(rnorm(" +
                              std::to_string(n * n) + "), " + std::to_string(n) +
                              "); crossprod(A) + diag(" + std::to_string(n) + ")");
}

TEST(WishartStorage, DrawsTheBitsOfTheLibraryRoutines) {
    for (int n : {1, 2, 3, 6}) {
        // Storage of a larger order serves a smaller draw.
        const pemrix::WishartStorage wishart(n + 1);
        const pemrix::InverseWishartStorage inverse(n + 1);
        ASSERT_TRUE(wishart.ok() && inverse.ok());
        const std::vector<double> s = scale_from_r(n);
        const double nu = n + 2.5;
        for (int inverse_draw = 0; inverse_draw < 2; ++inverse_draw) {
            std::string results[2], scales[2];
            std::vector<double> seeds[2];
            for (int with_storage = 0; with_storage < 2; ++with_storage) {
                harness::clear_caches();
                harness::use_r_generator(9 + n);
                harness::Matrix W(n, n), S(n, n, s);
                {
                    pemrix::host::testing::CallScope scope;
                    if (inverse_draw && with_storage) {
                        pemrix::inverse_wishart_with(inverse, W.m, nu, S.m, n);
                    } else if (inverse_draw) {
                        R_inverse_wishart(W.m, nu, S.m, n);
                    } else if (with_storage) {
                        pemrix::wishart_with(wishart, W.m, nu, S.m, n);
                    } else {
                        Rwishart(W.m, nu, S.m, n);
                    }
                }
                results[with_storage] = bytes(W);
                scales[with_storage] = bytes(S);
                seeds[with_storage] = harness::r_doubles(".Random.seed");
            }
            EXPECT_EQ(results[0], results[1]) << "order " << n << " inverse " << inverse_draw;
            EXPECT_EQ(scales[0], scales[1]) << "order " << n << " inverse " << inverse_draw;
            EXPECT_EQ(seeds[0], seeds[1]) << "order " << n << " inverse " << inverse_draw;
        }
    }
    EXPECT_EQ(harness::console(), "");
}

}  // namespace
