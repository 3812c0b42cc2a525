// r_distributions.cpp - R's distribution functions behind host calls.
#include "r_distributions.h"

#include <Rmath.h>

#include "boundary.h"

namespace pemrix {
namespace host {

double beta_quantile(double p, double a, double b) {
    double q = 0.0;
    call([&] { q = ::Rf_qbeta(p, a, b, 1, 0); });
    return q;
}

}  // namespace host
}  // namespace pemrix
