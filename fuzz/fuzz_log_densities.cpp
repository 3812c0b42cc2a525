// Log densities, univariate and multivariate, on any values: no crash, no
// hang, no sanitizer report. Every matrix row and vector is a block of
// exactly n elements behind a handle one element before it (the row table
// too), so any access outside 1..n is caught; Dlogwishart must leave both its
// matrices and DLOGGAUSS its two vectors as they were.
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

// A vector over 1..n read from the input.
struct Exact {
    Exact(fuzz::Input &in, int n) : n(n), block(static_cast<double *>(std::malloc(sizeof(double) * n))) {
        for (int i = 0; i < n; ++i) block[i] = in.take_double();
    }
    ~Exact() { std::free(block); }
    double *handle() const { return block - 1; }
    bool same_as(const Exact &other) const {
        return std::memcmp(block, other.block, sizeof(double) * n) == 0;
    }
    int n;
    double *block;
};

// An n x n matrix over 1..n read from the input.
struct Square {
    Square(fuzz::Input &in, int n) : n(n) {
        table = static_cast<double **>(std::malloc(sizeof(double *) * n));
        for (int i = 0; i < n; ++i) {
            table[i] = static_cast<double *>(std::malloc(sizeof(double) * n)) - 1;
            for (int j = 1; j <= n; ++j) table[i][j] = in.take_double();
        }
    }
    ~Square() {
        for (int i = 0; i < n; ++i) std::free(table[i] + 1);
        std::free(table);
    }
    double **rows() const { return table - 1; }
    bool same_as(const Square &other) const {
        for (int i = 0; i < n; ++i)
            if (std::memcmp(table[i] + 1, other.table[i] + 1, sizeof(double) * n) != 0) return false;
        return true;
    }
    int n;
    double **table;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    fuzz::Input in(data, size);
    const double x = in.take_double(), a = in.take_double(), b = in.take_double();
    const int k = in.take_int();
    volatile double sink = 0.0;
    // logpum(n) sums n logarithms: bounded by its argument, kept small here.
    sink += loggamma(x) + logpum(k % 100000) + dloggamma(x, a, b) + dloggauss(x, a, b);
    sink += dlogstudent(x, k) + dlogGnormal(x, a, b, in.take_double());
    const int n = in.take_bounded(kMaxDimension);
    fuzz::Input copy = in;
    Square w(in, n), s(in, n);
    Square w_before(copy, n), s_before(copy, n);
    sink += Dlogwishart(w.rows(), a, s.rows(), n);
    if (!w.same_as(w_before) || !s.same_as(s_before)) std::abort();
    copy = in;
    Exact mu(in, n), v(in, n);
    Exact mu_before(copy, n), v_before(copy, n);
    sink += DLOGGAUSS(v.handle(), mu.handle(), s.rows(), n);
    if (!mu.same_as(mu_before) || !v.same_as(v_before)) std::abort();
    (void)sink;
    fuzz::expect_all_released();
    return 0;
}
