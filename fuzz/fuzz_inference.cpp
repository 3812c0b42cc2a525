// The empirical-null tools on any samples, any exponent and any null
// parameters: no crash, no hang, no sanitizer report, and nothing outside
// x[1..n] read.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "fuzz_host.h"
#include "pemrix.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzz::start_host();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    fuzz::Input in(data, size);
    const double gamma = in.take_double(), mean = in.take_double(), sd = in.take_double();
    int n = in.take_int();
    if (n > 64) n %= 65;
    const int length = n > 0 ? n : 0;
    double *block = static_cast<double *>(std::malloc(sizeof(double) * length));
    double *x = block - 1;
    for (int i = 1; i <= length; ++i) x[i] = in.take_double();
    double null_mean = 0.0, null_sd = 0.0;
    EstNull_fdr(x, n, gamma, &null_mean, &null_sd);
    volatile double sink = EpsEst_fdr(x, n, mean, sd);
    if (sink < 0.0) std::abort();
    std::free(block);
    fuzz::expect_all_released();
    return 0;
}
