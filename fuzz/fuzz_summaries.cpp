// Vector summaries and index sorting on any lengths up to a bound and any
// values. Every vector is a block of exactly max(n, 0) elements behind a
// handle one element before it, so AddressSanitizer catches any read or
// write outside 1..n; the index vector must come out a permutation of 1..n.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "fuzz_host.h"
#include "pemrix.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzz::start_host();
    return 0;
}

namespace {

const int kMaxLength = 512;

// A block of exactly length elements (a zero-length block is a real, empty
// allocation: AddressSanitizer reports any access to it).
template <typename T>
struct Exact {
    explicit Exact(int length) : block(static_cast<T *>(std::malloc(sizeof(T) * length))) {}
    ~Exact() { std::free(block); }
    T *handle() const { return block - 1; }
    T *block;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    fuzz::Input in(data, size);
    int n = in.take_int();
    if (n > kMaxLength) n %= kMaxLength + 1;
    const int length = n > 0 ? n : 0;
    Exact<double> xs(length), ys(length), ranks_d(length);
    Exact<int> is(length), idx(length), ranks(length), seen(length);
    double *x = xs.handle(), *y = ys.handle(), *rd = ranks_d.handle();
    int *iv = is.handle(), *ix = idx.handle(), *ri = ranks.handle(), *sn = seen.handle();
    for (int i = 1; i <= length; ++i) {
        x[i] = in.take_double();
        y[i] = in.take_double();
        iv[i] = in.take_int();
        rd[i] = i;
        ri[i] = i;
        sn[i] = 0;
    }
    volatile double sink = 0.0;
    int lo = 0, hi = 0;
    sink += dmaximum(x, n) + maxvector(x, n) + minvector(x, n) + dmaxclass(x, n);
    sink += static_cast<double>(imaximum(iv, n)) + iminimum(iv, n) + imaxclass(iv, n) +
            iminmax(iv, n, &lo, &hi);
    sink += sample_variance(x, n) + standard_deviation(x, n) + correlation(x, y, n);
    sink += logsum(in.take_double(), in.take_double());
    sink += matrix_trace(nullptr, n > 0 ? 0 : n);
    sink += vector_matrix_vector(x, nullptr, y, 0, n);
    indexx(n, x, ix);
    for (int i = 1; i <= length; ++i) {
        if (ix[i] < 1 || ix[i] > length || sn[ix[i]]++ != 0) std::abort();
    }
    for (int i = 2; i <= length; ++i) {
        // Non-decreasing wherever both keys are numbers.
        if (x[ix[i]] < x[ix[i - 1]] && !(x[ix[i]] != x[ix[i]])) {
            bool nan_between = false;
            for (int k = 1; k <= length; ++k) nan_between |= (x[k] != x[k]);
            if (!nan_between) std::abort();
        }
    }
    indexx_convert_double(n, ix, rd, y);
    indexx_integer(n, iv, ix);
    for (int i = 2; i <= length; ++i) {
        if (iv[ix[i]] < iv[ix[i - 1]]) std::abort();
    }
    indexx_convert_integer(n, ix, ri, sn);
    binary_trans(in.take_int(), n, iv);
    (void)sink;
    fuzz::expect_all_released();
    return 0;
}
