// bench_main.cpp - runs the benchmarks on an embedded R (the library's
// random source is R's generator), with R's console output discarded.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>

#define R_NO_REMAP
#define R_INTERFACE_PTRS 1
#define CSTACK_DEFNS 1
#include <R.h>
#include <Rembedded.h>
#include <Rinterface.h>

namespace {
void discard_console(const char *, int, int) {}
}  // namespace

int main(int argc, char **argv) {
    if (std::getenv("R_HOME") == nullptr) setenv("R_HOME", PEMRIX_R_HOME, 1);
    char arg0[] = "R", arg1[] = "--vanilla", arg2[] = "--silent", arg3[] = "--no-echo";
    char *r_argv[] = {arg0, arg1, arg2, arg3};
    Rf_initEmbeddedR(4, r_argv);
    R_CStackLimit = static_cast<uintptr_t>(-1);
    R_Outputfile = nullptr;
    R_Consolefile = nullptr;
    ptr_R_WriteConsole = nullptr;
    ptr_R_WriteConsoleEx = discard_console;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    Rf_endEmbeddedR(0);
    return 0;
}
