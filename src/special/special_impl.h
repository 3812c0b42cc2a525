// special_impl.h - special-function internals shared across the library.
#ifndef PEMRIX_SPECIAL_IMPL_H
#define PEMRIX_SPECIAL_IMPL_H

namespace pemrix {

// ln Gamma(xx) by the six-term series of gammln; every routine of the library
// that needs ln Gamma evaluates it through this one function.
double log_gamma_series(double xx);

// The value of the series at 1/2, ln Gamma(1/2) as the library uses it
// (0.5723649429133815, not ln sqrt(pi)); a test checks that it has the same
// bits as log_gamma_series(0.5).
constexpr double kLogGammaHalf = 0x1.250d048e6138p-1;

// The steps of the four incomplete-gamma workers after ln Gamma(a) = gln is
// known. Each returns true when it wrote its result through the last argument
// and false when its iteration limit ran out (after the error report, leaving
// the result untouched).
//   lower_series:      P(a, x) by the series, 100 passes, tolerance 3e-7;
//                      x <= 0 gives 0 (with a report for x < 0).
//   lower_series_log:  ln P(a, x) by the series, 500 passes, tolerance 1e-9;
//                      x <= 0 gives -inf (with a report for x < 0).
//   upper_fraction:    Q(a, x) by the continued fraction, 100 passes, 3e-7.
//   upper_fraction_log: ln Q(a, x) by the continued fraction, 500 passes, 1e-9.
bool lower_series(double a, double x, double gln, double *p);
bool lower_series_log(double a, double x, double gln, double *log_p);
bool upper_fraction(double a, double x, double gln, double *q);
bool upper_fraction_log(double a, double x, double gln, double *log_q);

}  // namespace pemrix

#endif
