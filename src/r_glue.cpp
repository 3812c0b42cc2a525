// r_glue.cpp - small entry points for R code that drives the library through
// .C: the R interface, tests and scripts.
//
// R's .C hands every argument over as a pointer to the first element of a
// vector; the library's routines take index-range vectors over 1..n. These
// entry points shift the handle by one and pass scalars by value. They
// compute nothing themselves.
#include "boundary.h"
#include "host_random.h"
#include "pemrix.h"

// Empties the shared cache of normal deviates, so that the next standard
// normal request starts a fresh polar pair (a fit then starts from the state
// of a freshly loaded library).
extern "C" void pemrix_clear_deviate_cache(void) {
    return pemrix::host::guarded([&] {
        pemrix::host_random::clear_shared_cache();
    });
}

// The null mean and standard deviation of EstNull_fdr for z[0..n-1].
extern "C" void pemrix_estimate_null(const double *z, const int *n, const double *gamma,
                                     double *mean, double *sd) {
    return pemrix::host::guarded([&] {
        EstNull_fdr(z - 1, *n, *gamma, mean, sd);
    });
}

// The proportion of non-null effects of EpsEst_fdr for z[0..n-1].
extern "C" void pemrix_nonnull_proportion(const double *z, const int *n, const double *mean,
                                          const double *sd, double *proportion) {
    return pemrix::host::guarded([&] {
        *proportion = EpsEst_fdr(z - 1, *n, *mean, *sd);
    });
}
