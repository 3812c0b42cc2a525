// embedded_r.cpp - one start-up of an embedded R for every native program.
#include "embedded_r.h"

#include <cstdint>
#include <cstdlib>

#define R_NO_REMAP
// Rinterface.h declares the ptr_R_ console hooks only with this defined, and R_CStackLimit only
// with CSTACK_DEFNS.
#define R_INTERFACE_PTRS 1
#define CSTACK_DEFNS 1
#include <R.h>
#include <Rembedded.h>
#include <Rinterface.h>

namespace embedded_r {

void start(void (*console)(const char *text, int length, int kind)) {
    static bool started = false;
    // A later call changes nothing, so the first console callback stays in place.
    if (started) return;
    started = true;
    if (std::getenv("R_HOME") == nullptr) setenv("R_HOME", PEMRIX_R_HOME, 1);
    char arg0[] = "R", arg1[] = "--vanilla", arg2[] = "--silent", arg3[] = "--no-echo";
    char *argv[] = {arg0, arg1, arg2, arg3};
    Rf_initEmbeddedR(4, argv);
    // Must follow Rf_initEmbeddedR, which sets its own limit; the largest value disables the
    // check.
    R_CStackLimit = static_cast<uintptr_t>(-1);
    R_Outputfile = nullptr;
    R_Consolefile = nullptr;
    // R uses the Ex hook, which also receives the output kind, only while this one is null.
    ptr_R_WriteConsole = nullptr;
    ptr_R_WriteConsoleEx = console;
}

void stop() { Rf_endEmbeddedR(0); }

}  // namespace embedded_r
