// bench_main.cpp - the benchmarks' main: starts an embedded R once (for the
// routines that draw on R's generator or print on its console), sends its
// console to a sink, then runs every registered benchmark.
#include <benchmark/benchmark.h>

#include "embedded_r.h"

namespace {

// Console text of the benchmarked routines is not wanted.
void discard_console(const char *, int, int) {}

}  // namespace

int main(int argc, char **argv) {
    ::benchmark::Initialize(&argc, argv);
    if (::benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    embedded_r::start(discard_console);
    ::benchmark::RunSpecifiedBenchmarks();
    ::benchmark::Shutdown();
    embedded_r::stop();
    return 0;
}
