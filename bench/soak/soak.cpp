// soak.cpp - a long run of the library in one R process: consecutive small
// fits of podm0 through R's .C (on the Pemrix.so that R loads with
// dyn.load, in a temporary working directory), then many calls of every
// routine that obtains working storage. Resident memory (VmRSS) and the
// number of open file descriptors are sampled before, half-way through and
// after each phase (after a full garbage collection of R), with the number
// of library blocks not yet released; the program prints them and fails when
// memory grew by more than the allowance below, a descriptor stayed open or
// a block was not released.
//
//   pemrix_soak [fits [calls]]     (defaults 10000 and 1000000)
#include <dirent.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "embedded_r.h"

#define R_NO_REMAP
#define R_INTERFACE_PTRS 1
#define CSTACK_DEFNS 1
#include <R.h>
#include <Rembedded.h>
#include <Rinterface.h>
#include <Rinternals.h>
#include <R_ext/Parse.h>

#include "arrays_impl.h"
#include "pemrix.h"

namespace {

// Growth of resident memory from the first sample that still counts as
// flat. Even after a collection and a trim, R's heap moves by a couple of
// megabytes from sample to sample, up and down; a leak of 400 bytes per fit,
// or of 4 bytes per round of the routines, would pass this.
const long kAllowedGrowthKb = 4096;

void discard_console(const char *, int, int) {}

long resident_kb() {
    std::FILE *status = std::fopen("/proc/self/status", "r");
    if (status == nullptr) return -1;
    char line[256];
    long kb = -1;
    while (std::fgets(line, sizeof line, status) != nullptr) {
        if (std::strncmp(line, "VmRSS:", 6) == 0) kb = std::strtol(line + 6, nullptr, 10);
    }
    std::fclose(status);
    return kb;
}

int open_descriptors() {
    DIR *dir = opendir("/proc/self/fd");
    if (dir == nullptr) return -1;
    int count = 0;
    while (dirent *entry = readdir(dir)) {
        if (entry->d_name[0] != '.') ++count;
    }
    closedir(dir);
    return count - 1;  // the descriptor of the listing itself
}

struct Sample {
    const char *when;
    long done;
    long rss_kb;
    int fds;
    long blocks;  // library blocks not yet released (direct calls only)
};

// A sample after a full garbage collection and with the C library's free
// memory handed back to the system, so that what R has allocated and dropped
// (each save of the random state is a fresh R vector, each .C call copies its
// arguments) does not count as growth.
Sample take_sample(const char *when, long done) {
    R_gc();
    malloc_trim(0);
    return {when, done, resident_kb(), open_descriptors(),
            pemrix::testing::blocks_outstanding()};
}

// Evaluates R code; the program stops on an R error.
SEXP evaluate(const std::string &code) {
    ParseStatus status;
    SEXP text = PROTECT(Rf_mkString(code.c_str()));
    SEXP parsed = PROTECT(R_ParseVector(text, -1, &status, R_NilValue));
    if (status != PARSE_OK) {
        std::fprintf(stderr, "cannot parse: %s\n", code.c_str());
        std::exit(2);
    }
    SEXP value = R_NilValue;
    for (R_xlen_t i = 0; i < Rf_xlength(parsed); ++i) {
        int error = 0;
        value = R_tryEval(VECTOR_ELT(parsed, i), R_GlobalEnv, &error);
        if (error != 0) {
            std::fprintf(stderr, "R error in: %s\n", code.c_str());
            std::exit(2);
        }
    }
    UNPROTECT(2);
    return value;
}

// Runs step(i) for i = 0..count-1, sampling at the start, the middle and
// the end; returns whether memory and descriptors stayed flat.
template <typename Step>
bool soak(const char *phase, long count, Step step) {
    // A tenth of the run first, in which R's heap grows to the size it keeps
    // for this work; growth is measured from the sample after it.
    const Sample before = take_sample("before", 0);
    const long warm_up = count / 10;
    for (long i = 0; i < warm_up; ++i) step(i);
    std::vector<Sample> samples;
    samples.push_back(take_sample("start", 0));
    for (long i = 0; i < count; ++i) {
        if (i == count / 2) samples.push_back(take_sample("middle", i));
        step(i);
    }
    samples.push_back(take_sample("end", count));
    bool flat = true;
    std::printf("%s\n", phase);
    std::printf("  before a warm-up of %ld: VmRSS %7ld kB, open descriptors %d, blocks held %ld\n",
                warm_up, before.rss_kb, before.fds, before.blocks);
    for (const Sample &s : samples) {
        std::printf("  %-6s after %8ld: VmRSS %7ld kB, open descriptors %d, blocks held %ld\n",
                    s.when, s.done, s.rss_kb, s.fds, s.blocks);
        if (s.rss_kb - samples.front().rss_kb > kAllowedGrowthKb) flat = false;
        if (s.fds != samples.front().fds || s.blocks != 0) flat = false;
    }
    std::printf("  %s\n", flat ? "flat" : "GREW");
    std::fflush(stdout);
    return flat;
}

// Square n x n matrices over 1..n, allocated once for the whole soak.
struct Square {
    explicit Square(int n) : n(n) {
        rows = static_cast<double **>(std::malloc(sizeof(double *) * n)) - 1;
        for (int i = 1; i <= n; ++i) rows[i] = static_cast<double *>(std::malloc(sizeof(double) * n)) - 1;
    }
    // A symmetric positive-definite matrix: diagonal d, off-diagonal o.
    void fill(double d, double o) {
        for (int i = 1; i <= n; ++i)
            for (int j = 1; j <= n; ++j) rows[i][j] = i == j ? d : o;
    }
    int n;
    double **rows;
};

}  // namespace

int main(int argc, char **argv) {
    const long fits = argc > 1 ? std::atol(argv[1]) : 10000;
    const long calls = argc > 2 ? std::atol(argv[2]) : 1000000;
    embedded_r::start(discard_console);

    // A 2 x 3 layout, every column in play; 3 burn-in and 5 recorded sweeps.
    evaluate(std::string("dyn.load('") + PEMRIX_LIBRARY + "')");
    evaluate(
        "soak_dir <- tempfile('pemrix-soak-'); dir.create(soak_dir); setwd(soak_dir);"
        "set.seed(1);"
        "k <- seq_len(17 * 6); rows <- ((k * 0.6180339887498949) %% 1) * 4 - 2;"
        "rows[17 * (0:5) + 1] <- rows[17 * (0:5) + 1] + 10");
    SEXP fit = PROTECT(evaluate(
        "quote(invisible(.C('podm0', 2L, 3L, rows, 102L, 6L, 5L, 3L, PACKAGE = 'Pemrix')))"));
    SEXP remove = PROTECT(evaluate("quote(invisible(file.remove('aa00.out')))"));
    auto run_fit = [&](long i) {
        int error = 0;
        R_tryEval(fit, R_GlobalEnv, &error);
        if (error != 0) std::exit(2);
        // aa00.out gains a line per fit; keep it from growing the page cache
        // picture.
        if (i % 1000 == 999) R_tryEval(remove, R_GlobalEnv, &error);
    };
    run_fit(0);  // warm-up: R's first .C call and first file opens
    bool flat = soak("podm0 through .C (m = 2, J = 3, K = 5, B = 3)", fits, run_fit);

    // The routines that obtain working storage, on small valid inputs.
    const int n = 4;
    Square a(n), y(n), s(n), w(n);
    double *v = static_cast<double *>(std::malloc(sizeof(double) * n)) - 1;
    double *mu = static_cast<double *>(std::malloc(sizeof(double) * n)) - 1;
    int *permutation = static_cast<int *>(std::malloc(sizeof(int) * n)) - 1;
    const int sample = 16;
    double *x = static_cast<double *>(std::malloc(sizeof(double) * sample)) - 1;
    for (int i = 1; i <= sample; ++i) x[i] = std::sin(1.3 * i) * 2.0;
    for (int i = 1; i <= n; ++i) mu[i] = 0.1 * i;
    auto run_routines = [&](long) {
        double parity, mean, sd;
        free_dvector(dvector(1, n), 1);
        free_ivector(ivector(1, n), 1);
        free_vector(vector(1, n), 1);
        free_dmatrix(dmatrix(1, n, 1, n), 1, n, 1);
        free_imatrix(imatrix(1, n, 1, n), 1, n, 1);
        float **fm = matrix(1, n, 1, n);
        free_submatrix(submatrix(fm, 1, n, 1, n, 1, 1), 1);
        free_matrix(fm, 1, n, 1);
        float block[16];
        free_convert_matrix(convert_matrix(block, 1, 4, 1, 4), 1);
        a.fill(2.0, 0.5);
        ludcmp(a.rows, n, permutation, &parity);
        a.fill(2.0, 0.5);
        matrix_logdet(a.rows, n);
        a.fill(2.0, 0.5);
        matrix_inverse(a.rows, y.rows, n);
        a.fill(2.0, 0.5);
        matrix_inverse_diag(a.rows, y.rows, v, n);
        a.fill(2.0, 0.5);
        choldc(a.rows, n, y.rows);
        a.fill(2.0, 0.5);
        RMultiNorm(v, mu, a.rows, n);
        s.fill(1.0, 0.2);
        Rwishart(w.rows, n + 2.0, s.rows, n);
        s.fill(1.0, 0.2);
        R_inverse_wishart(w.rows, n + 2.0, s.rows, n);
        permut_sample(permutation, n);
        random_order(permutation, n);
        s.fill(1.0, 0.2);
        DLOGGAUSS(v, mu, s.rows, n);
        w.fill(2.0, 0.3);
        Dlogwishart(w.rows, n + 2.0, s.rows, n);
        // A threshold above 1 stops the walk at the first grid point.
        EstNull_fdr(x, sample, -1.0, &mean, &sd);
        EpsEst_fdr(x, 3, 0.0, 1.0);
    };
    evaluate("set.seed(2)");
    run_routines(0);
    flat = soak("allocating routines, each called once per round", calls, run_routines) && flat;

    evaluate("setwd(tempdir()); unlink(soak_dir, recursive = TRUE)");
    UNPROTECT(2);
    embedded_r::stop();
    return flat ? 0 : 1;
}
