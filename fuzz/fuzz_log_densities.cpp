// Log densities, univariate and multivariate, on any values: no crash, no
// hang, no sanitizer report; Dlogwishart leaves its arguments untouched.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fuzz_host.h"
#include "pemrix.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzz::start_host();
    return 0;
}

namespace {

const int kMaxDimension = 6;

// An n x n matrix over 1..n read from the input.
struct Square {
    Square(fuzz::Input &in, int n) : n(n) {
        rows = static_cast<double **>(std::malloc(sizeof(double *) * (n + 1)));
        for (int i = 1; i <= n; ++i) {
            rows[i] = static_cast<double *>(std::malloc(sizeof(double) * n)) - 1;
            for (int j = 1; j <= n; ++j) rows[i][j] = in.take_double();
        }
    }
    ~Square() {
        for (int i = 1; i <= n; ++i) std::free(rows[i] + 1);
        std::free(rows);
    }
    bool same_as(const Square &other) const {
        for (int i = 1; i <= n; ++i)
            if (std::memcmp(rows[i] + 1, other.rows[i] + 1, sizeof(double) * n) != 0) return false;
        return true;
    }
    int n;
    double **rows;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    fuzz::Input in(data, size);
    const double x = in.take_double(), a = in.take_double(), b = in.take_double();
    const int k = in.take_int();
    volatile double sink = 0.0;
    sink += loggamma(x) + logpum(k % 100000) + dloggamma(x, a, b) + dloggauss(x, a, b);
    sink += dlogstudent(x, k) + dlogGnormal(x, a, b, in.take_double());
    const int n = in.take_bounded(kMaxDimension);
    fuzz::Input copy = in;
    Square w(in, n), s(in, n);
    Square w_before(copy, n), s_before(copy, n);
    sink += Dlogwishart(w.rows, a, s.rows, n);
    if (!w.same_as(w_before) || !s.same_as(s_before)) std::abort();
    double *mu = static_cast<double *>(std::malloc(sizeof(double) * (n + 1)));
    double *v = static_cast<double *>(std::malloc(sizeof(double) * (n + 1)));
    for (int i = 1; i <= n; ++i) {
        mu[i] = in.take_double();
        v[i] = in.take_double();
    }
    sink += DLOGGAUSS(v, mu, s.rows, n);
    std::free(mu);
    std::free(v);
    (void)sink;
    fuzz::expect_all_released();
    return 0;
}
