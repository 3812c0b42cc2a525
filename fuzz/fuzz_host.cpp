// fuzz_host.cpp - starts the embedded R for a fuzz target.
#include "fuzz_host.h"

#include "arrays_impl.h"

#include <cstdint>
#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include "embedded_r.h"

#define R_NO_REMAP
#define R_INTERFACE_PTRS 1
#define CSTACK_DEFNS 1
#include <R.h>
#include <Rembedded.h>
#include <Rinterface.h>
#include <Rinternals.h>

namespace fuzz {

namespace {

void discard_console(const char *, int, int) {}

SEXP seed_call = nullptr;

}  // namespace

void reseed() {
    int error = 0;
    R_tryEval(seed_call, R_GlobalEnv, &error);
    if (error != 0) std::abort();
}

void expect_all_released() {
    if (pemrix::testing::blocks_outstanding() != 0) std::abort();
}

void start_host() {
    static bool started = false;
    if (started) return;
    started = true;
    // Base R alone: a smaller heap makes R's garbage collections, which some
    // targets run for every input, several times cheaper.
    setenv("R_DEFAULT_PACKAGES", "NULL", 0);
    embedded_r::start(discard_console);
    seed_call = Rf_lang2(Rf_install("set.seed"), Rf_ScalarInteger(1));
    R_PreserveObject(seed_call);
    reseed();
}

std::string &work_directory() {
    static std::string directory;
    return directory;
}

// The directory is empty between calls (the fit target removes its files).
void remove_work_directory() { rmdir(work_directory().c_str()); }

WorkingDirectory::WorkingDirectory() {
    std::string &directory = work_directory();
    if (directory.empty()) {
        char pattern[] = "/tmp/pemrix-fuzz-XXXXXX";
        if (mkdtemp(pattern) == nullptr) std::abort();
        directory = pattern;
        std::atexit(remove_work_directory);
    }
    previous_ = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (previous_ < 0 || chdir(directory.c_str()) != 0) std::abort();
}

WorkingDirectory::~WorkingDirectory() {
    if (fchdir(previous_) != 0) std::abort();
    close(previous_);
}

}  // namespace fuzz
