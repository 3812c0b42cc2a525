// The fitting routine's argument checking: any seven argument values, on a
// data buffer of exactly the size the data-length argument claims (up to a
// cap; beyond it the buffer is empty, so any read is caught). Calls that
// pass the checks are kept small (N <= 48 rows, at most 6 sweeps) so that
// each finishes quickly; each starts from the same seed and an empty deviate
// cache, and its files are removed afterwards.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include <unistd.h>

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
    // small groups and positions, N = m * J (or one more), and lengths
    // around 17 * N.
    if (shape >= 1) {
        m %= 9;
        J %= 9;
    }
    if (shape >= 2) N = m * J + (shape == 3 ? N % 2 : 0);
    if (shape >= 2) length = 17 * N + length % 3;
    const bool accepted = acceptable(m, J, N, length);
    if (accepted) {
        if (length > kMaxDoubles) return 0;  // a large fit: not the point here
        K %= 4;
        B %= 4;
        fuzz::reseed();
        pemrix_clear_deviate_cache();
    }
    const int doubles = length > 0 && length <= kMaxDoubles ? length : 0;
    double *rows = static_cast<double *>(std::malloc(sizeof(double) * doubles));
    for (int i = 0; i < doubles; ++i) rows[i] = in.take_double();
    fuzz::WorkingDirectory directory;
    podm0(&m, &J, rows, &length, &N, &K, &B);
    std::free(rows);
    // A refused call must not have touched a file; an accepted one wrote two.
    const bool wrote = access("aa00.path", F_OK) == 0 || access("aa00.out", F_OK) == 0;
    if (wrote != accepted) std::abort();
    unlink("aa00.path");
    unlink("aa00.out");
    fuzz::expect_all_released();
    return 0;
}
