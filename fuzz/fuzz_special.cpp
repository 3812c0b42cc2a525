// Special and distribution functions on any doubles (NaN, infinities,
// subnormals, signed zeros) and any ints: no crash, no hang, no sanitizer
// report.
#include <cstddef>
#include <cstdint>

#include "fuzz_host.h"
#include "pemrix.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzz::start_host();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    fuzz::Input in(data, size);
    const double a = in.take_double();
    const double x = in.take_double();
    const int n = in.take_int();
    double out = 0.0, gln = 0.0;
    int tail = 0;
    volatile double sink = 0.0;
    sink += gammln(a);
    sink += gammp(a, x);
    sink += gammq(a, x);
    sink += gammpln(a, x, &tail);
    gser(&out, a, x, &gln);
    gserln(&out, a, x, &gln);
    gcf(&out, a, x, &gln);
    gcfln(&out, a, x, &gln);
    sink += out + gln;
    sink += gauss_cdf(x);
    sink += gauss_cdf_ln(x);
    sink += inverse_normal_cdf(a);
    sink += inverse_normal_cdf_log(x);
    sink += inverse_t_cdf(a, n);
    sink += diGamma(x);
    sink += derivative_gamma(a);
    (void)sink;
    fuzz::expect_all_released();
    return 0;
}
