// inference_glue.cpp - .C entry points for the large-scale inference tools.
//
// R's .C hands every argument over as a pointer to the first element of a
// vector; the library's estimators take index-range vectors over 1..n. These
// entry points shift the sample handle by one and pass the scalars by value.
// They compute nothing themselves.
#include "pemrix.h"

// The null mean and standard deviation of EstNull_fdr for z[0..n-1].
extern "C" void pemrix_estimate_null(const double *z, const int *n,
                                     const double *gamma, double *mean,
                                     double *sd) {
    EstNull_fdr(z - 1, *n, *gamma, mean, sd);
}

// The proportion of non-null effects of EpsEst_fdr for z[0..n-1].
extern "C" void pemrix_nonnull_proportion(const double *z, const int *n,
                                          const double *mean, const double *sd,
                                          double *proportion) {
    *proportion = EpsEst_fdr(z - 1, *n, *mean, *sd);
}
