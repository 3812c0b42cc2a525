// glue.cpp - small entry points for R code that drives the library through
// .C, such as tests and scripts that need a fit to start from the state of a
// freshly loaded library.
#include "host_random.h"
#include "pemrix.h"

// Empties the shared cache of normal deviates, so that the next standard
// normal request starts a fresh polar pair.
extern "C" void pemrix_clear_deviate_cache(void) { pemrix::host_random::clear_shared_cache(); }
