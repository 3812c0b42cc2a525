// The fitting routine's argument checking: any seven argument values, on a
// data buffer of exactly the size the data-length argument claims (up to a
// cap; beyond it the buffer is empty, so any read is caught). Calls that
// pass the checks are kept small so that each finishes quickly.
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

const int kMaxDoubles = 17 * 48;

bool acceptable(int m, int J, int N, int length) {
    const long long cells = static_cast<long long>(m) * J;
    return m >= 1 && J >= 1 && cells == N && N >= 2 && static_cast<long long>(length) >= 17LL * N;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    fuzz::Input in(data, size);
    const int shape = in.take_bounded(3);
    int m = in.take_int(), J = in.take_int(), N = in.take_int(), length = in.take_int();
    int K = in.take_int(), B = in.take_int();
    // Shapes 1-3 steer towards layouts near the boundary of acceptance:
    // small groups and positions, N = m * J, and lengths around 17 * N.
    if (shape >= 1) {
        m %= 9;
        J %= 9;
    }
    if (shape >= 2) N = m * J + (shape == 3 ? N % 2 : 0);
    if (shape >= 2) length = 17 * N + length % 3;
    if (acceptable(m, J, N, length)) {
        if (length > kMaxDoubles) return 0;  // a large fit: not the point here
        K %= 4;
        B %= 4;
    }
    const int doubles = length > 0 && length <= kMaxDoubles ? length : 0;
    double *rows = static_cast<double *>(std::malloc(sizeof(double) * doubles + 1));
    for (int i = 0; i < doubles; ++i) rows[i] = in.take_double();
    podm0(&m, &J, rows, &length, &N, &K, &B);
    std::free(rows);
    return 0;
}
