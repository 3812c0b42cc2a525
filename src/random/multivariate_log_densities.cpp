// multivariate_log_densities.cpp - complete log densities of the
// multivariate normal and Wishart distributions, with determinants and
// inverses from the LU inversion and ln Gamma from the six-term series. The
// constants ln(6.2831853) and ln(3.14159265) put the normal 5.7e-10 per
// dimension, the Wishart 2.9e-10 n (n - 1), above the exact value.
#include <cmath>

#include "arrays_impl.h"
#include "boundary.h"
#include "lu_decomposition_impl.h"
#include "pemrix.h"
#include "special_impl.h"

namespace pemrix {

namespace {

const double kLog2Pi = 1.837877065266679;      // ln(6.2831853)
const double kLog2 = 0.6931471805599453;       // ln 2
const double kLogPi = 1.1447298847067335;      // ln(3.14159265)
// The least nu - i + 1 that enters a ln Gamma term of the Wishart density.
const double kLeastDegrees = 0.0001;

void copy_into(double **source, double **destination, int n) {
    for (int i = 1; i <= n; ++i)
        for (int j = 1; j <= n; ++j) destination[i][j] = source[i][j];
}

}  // namespace

}  // namespace pemrix

// ln N(x; mu, sigma) for n-vectors x and mu. sigma is left holding its LU
// factors. 0 for n <= 0; not a number, with nothing touched, when working
// storage cannot be obtained.
extern "C" double DLOGGAUSS(const double *x, const double *mu, double **sigma, int n) {
    return pemrix::host::guarded([&]() -> double {
        if (n <= 0) return 0.0;
        pemrix::DoubleMatrix precision(1, n, 1, n);
        if (!precision.ok()) return NAN;
        pemrix::DoubleVector deviation(1, n);
        if (!deviation.ok()) return NAN;
        pemrix::DoubleVector scaled(1, n);
        if (!scaled.ok()) return NAN;
        const pemrix::InverseStorage inversion(n);
        if (!inversion.ok()) return NAN;
        for (int i = 1; i <= n; ++i) deviation[i] = x[i] - mu[i];
        const double log_det = pemrix::invert_with(inversion, sigma, precision.get(), n);
        for (int i = 1; i <= n; ++i) {
            double sum = 0.0;
            for (int j = 1; j <= n; ++j) sum += precision[i][j] * deviation[j];
            scaled[i] = sum;
        }
        double quadratic = 0.0;
        for (int i = 1; i <= n; ++i) quadratic += deviation[i] * scaled[i];
        return -0.5 * quadratic - 0.5 * log_det - 0.5 * n * pemrix::kLog2Pi;
    });
}

// ln Wishart(W; nu, S) for n x n matrices:
//   (nu - n - 1)/2 ln|W| - tr(S^-1 W)/2 - nu n/2 ln 2 - nu/2 ln|S|
//   - n(n - 1)/4 ln pi - sum_i ln Gamma(max(nu - i + 1, 0.0001) / 2).
// W and S are only read. 0 for n <= 0; not a number when working storage
// cannot be obtained.
extern "C" double Dlogwishart(double **W, double nu, double **S, int n) {
    return pemrix::host::guarded([&]() -> double {
        if (n <= 0) return 0.0;
        pemrix::DoubleMatrix work(1, n, 1, n);
        if (!work.ok()) return NAN;
        pemrix::DoubleMatrix inverse(1, n, 1, n);
        if (!inverse.ok()) return NAN;
        const pemrix::InverseStorage inversion(n);
        if (!inversion.ok()) return NAN;
        pemrix::copy_into(W, work.get(), n);
        const double log_det_w = pemrix::invert_with(inversion, work.get(), inverse.get(), n);
        pemrix::copy_into(S, work.get(), n);
        const double log_det_s = pemrix::invert_with(inversion, work.get(), inverse.get(), n);
        for (int i = 1; i <= n; ++i) {
            for (int j = 1; j <= n; ++j) {
                double sum = 0.0;
                for (int k = 1; k <= n; ++k) sum += inverse[i][k] * W[k][j];
                work[i][j] = sum;
            }
        }
        double trace = 0.0;
        for (int i = 1; i <= n; ++i) trace += work[i][i];
        double result = -0.5 * trace + 0.5 * (nu - n - 1) * log_det_w - 0.5 * nu * log_det_s -
                        0.5 * nu * n * pemrix::kLog2 - 0.25 * n * (n - 1) * pemrix::kLogPi;
        for (int i = 1; i <= n; ++i) {
            double h = nu - i + 1;
            if (h < pemrix::kLeastDegrees) h = pemrix::kLeastDegrees;
            result = result - pemrix::log_gamma_series(h / 2);
        }
        return result;
    });
}
