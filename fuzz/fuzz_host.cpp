// fuzz_host.cpp - starts the embedded R for a fuzz target.
#include "fuzz_host.h"

#include <cstdint>
#include <cstdlib>
#include <string>

#include <unistd.h>

#define R_NO_REMAP
#define R_INTERFACE_PTRS 1
#define CSTACK_DEFNS 1
#include <R.h>
#include <Rembedded.h>
#include <Rinterface.h>
#include <Rinternals.h>
#include <R_ext/Parse.h>

namespace fuzz {

namespace {

void discard_console(const char *, int, int) {}

void run(const char *code) {
    ParseStatus status;
    SEXP text = PROTECT(Rf_mkString(code));
    SEXP parsed = PROTECT(R_ParseVector(text, -1, &status, R_NilValue));
    for (R_xlen_t i = 0; status == PARSE_OK && i < Rf_xlength(parsed); ++i) {
        int error = 0;
        R_tryEval(VECTOR_ELT(parsed, i), R_GlobalEnv, &error);
    }
    UNPROTECT(2);
}

}  // namespace

void start_host() {
    static bool started = false;
    if (started) return;
    started = true;
    if (std::getenv("R_HOME") == nullptr) setenv("R_HOME", PEMRIX_R_HOME, 1);
    char arg0[] = "R", arg1[] = "--vanilla", arg2[] = "--silent", arg3[] = "--no-echo";
    char *argv[] = {arg0, arg1, arg2, arg3};
    Rf_initEmbeddedR(4, argv);
    R_CStackLimit = static_cast<uintptr_t>(-1);
    R_Outputfile = nullptr;
    R_Consolefile = nullptr;
    ptr_R_WriteConsole = nullptr;
    ptr_R_WriteConsoleEx = discard_console;
    run("set.seed(1)");
    char pattern[] = "/tmp/pemrix-fuzz-XXXXXX";
    if (mkdtemp(pattern) != nullptr && chdir(pattern) == 0) return;
    std::abort();
}

}  // namespace fuzz
