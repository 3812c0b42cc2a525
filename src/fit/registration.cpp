// registration.cpp - the library's registration with R.
//
// No routine tables are registered; R finds podm0 and the other routines by
// looking up their exported names.
#include <R_ext/Rdynload.h>

#include "pemrix.h"

extern "C" void R_init_tollerby(DllInfo *dll) {
    R_registerRoutines(dll, nullptr, nullptr, nullptr, nullptr);
    R_useDynamicSymbols(dll, TRUE);
}
