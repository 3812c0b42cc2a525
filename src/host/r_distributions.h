// r_distributions.h - R's own distribution functions where the library has
// none of its own and its results must be R's to the last digit.
#ifndef PEMRIX_HOST_R_DISTRIBUTIONS_H
#define PEMRIX_HOST_R_DISTRIBUTIONS_H

namespace pemrix {
namespace host {

// The p quantile of the Beta(a, b) distribution, R's qbeta(p, a, b), as a
// host call (R may raise a warning from inside it, which options(warn = 2)
// turns into an error).
double beta_quantile(double p, double a, double b);

}  // namespace host
}  // namespace pemrix

#endif
