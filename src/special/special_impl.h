// special_impl.h - special-function internals shared across the library.
#ifndef PEMRIX_SPECIAL_IMPL_H
#define PEMRIX_SPECIAL_IMPL_H

namespace pemrix {

// ln Gamma(xx) by the six-term series of gammln; every routine of the library
// that needs ln Gamma evaluates it through this one function.
double log_gamma_series(double xx);

}  // namespace pemrix

#endif
