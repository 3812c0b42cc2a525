// checks.cpp - the library's checks of finite, symmetric and positive
// definite values and of counts (see checks.h).
#include "numeric/checks.h"

#include <climits>
#include <cmath>
#include <cstdint>

#include "numeric/dense_kernels.h"

namespace pemrix {
namespace checks {

bool all_finite(const double *x, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        if (!std::isfinite(x[i])) return false;
    return true;
}

bool all_ones(const double *x, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        if (x[i] != 1.0) return false;
    return true;
}

bool symmetric(const double *a, int n) {
    if (!all_finite(a, static_cast<std::size_t>(n) * static_cast<std::size_t>(n))) return false;
    for (int i = 0; i < n; ++i) {
        for (int j = i + 1; j < n; ++j) {
            const double scale = std::sqrt(std::fabs(a[i * n + i] * a[j * n + j]));
            if (std::fabs(a[i * n + j] - a[j * n + i]) > kSymmetryTolerance * scale) return false;
        }
    }
    return true;
}

bool positive_definite(const double *a, int n, double *work) {
    return dense::cholesky(a, n, work);
}

bool fits_in_int(std::initializer_list<long long> factors) {
    long long product = 1;
    for (long long f : factors) {
        if (f < 0 || f > INT_MAX) return false;
        if (f != 0 && product > INT_MAX / f) return false;
        product *= f;
    }
    return true;
}

bool fits_in_bytes(std::initializer_list<long long> factors, std::size_t element) {
    long long product = static_cast<long long>(element);
    for (long long f : factors) {
        if (f < 0) return false;
        if (f != 0 && product > PTRDIFF_MAX / f) return false;
        product *= f;
    }
    return true;
}

}  // namespace checks
}  // namespace pemrix
