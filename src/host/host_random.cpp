// host_random.cpp - R's uniform generator behind the two draw disciplines,
// and the shared and private caches of normal deviates.
//
// State kept between host operations (economical mode):
//   in_step:   the live generator state equals the saved seed of the
//              per-draw discipline, so a load would change nothing;
//   save_owed: that saved seed is ahead of what R holds, because saves of
//              bracketed draws were deferred.
// save_owed implies in_step. Both are cleared when the outermost call ends,
// however it ends, and before any host call inside which R code may run,
// since R code may change the seed.
#define R_NO_REMAP
#include "host_random.h"

#include <R_ext/Random.h>
#include <Rinternals.h>

#include <cmath>

#include "boundary.h"
#include "r_objects.h"

namespace pemrix {
namespace host_random {

namespace {

struct DeviateCache {
    int full = 0;
    double value = 0.0;
};

DeviateCache shared_cache;
DeviateCache private_cache;

bool literal_brackets = false;
bool call_open = false;
bool in_step = false;
bool save_owed = false;

testing::Counts op_counts = {0, 0, 0};

// GetRNGstate raises an R error for a malformed .Random.seed, PutRNGstate
// when R cannot allocate the seed: both are host calls.
void host_load() {
    ++op_counts.loads;
    host::call([] { GetRNGstate(); });
}

void host_save() {
    ++op_counts.saves;
    host::call([] { PutRNGstate(); });
}

void save_without_jumping(void *) { PutRNGstate(); }

// PutRNGstate while R unwinds: made if R lets it be, an error inside it
// swallowed (R is already carrying one).
void save_while_unwinding() {
    ++op_counts.saves;
    R_ToplevelExec(save_without_jumping, nullptr);
}

double host_uniform() {
    ++op_counts.uniforms;
    return unif_rand();
}

bool economical() { return !literal_brackets && call_open; }

// The load half of a bracket.
void open_bracket() {
    if (!economical()) {
        host_load();
        return;
    }
    if (!in_step) {
        host_load();
        in_step = true;
    }
}

// The save half of a bracket.
void close_bracket() {
    if (!economical()) {
        host_save();
        return;
    }
    save_owed = true;
}

// Before a bare draw the saved seed must be what the per-draw discipline
// saved, because the next bracketed draw loads it again.
void before_bare_draw() {
    if (!economical()) return;
    if (save_owed) {
        host_save();
        save_owed = false;
    }
    in_step = false;
}

template <typename Accept>
double bracketed_until(Accept accept) {
    open_bracket();
    double u;
    do {
        u = host_uniform();
    } while (!accept(u));
    close_bracket();
    return u;
}

template <typename Accept>
double bare_until(Accept accept) {
    before_bare_draw();
    double u;
    do {
        u = host_uniform();
    } while (!accept(u));
    return u;
}

bool any(double) { return true; }
bool inside_unit_interval(double u) { return u > 0.0 && u < 1.0; }
bool positive(double u) { return u > 0.0; }

// The polar method: a pair (x, y) uniform in the square is kept when it lies
// inside the unit circle and off its centre (s = 0 would give 0 * inf);
// f = sqrt(-2 log(s) / s) turns it into two independent standard normals.
template <typename Draw>
double polar_deviate(DeviateCache &cache, Draw draw) {
    if (cache.full) {
        cache.full = 0;
        return cache.value;
    }
    double x, y, s;
    do {
        const double u1 = draw();
        const double u2 = draw();
        x = 2.0 * u1 - 1.0;
        y = 2.0 * u2 - 1.0;
        s = x * x + y * y;
    } while (s >= 1.0 || s == 0.0);
    const double f = std::sqrt(-2.0 * std::log(s) / s);
    cache.value = x * f;
    cache.full = 1;
    return y * f;
}

}  // namespace

CallState set_aside() {
    const CallState state{call_open, in_step, save_owed};
    call_open = in_step = save_owed = false;
    return state;
}

void put_back(const CallState &state) {
    call_open = state.call_open;
    in_step = state.in_step;
    save_owed = state.save_owed;
}

void begin_call() {
    call_open = true;
    in_step = false;
    save_owed = false;
}

void end_call() {
    if (save_owed) host_save();
    save_owed = false;
    in_step = false;
    call_open = false;
}

void abandon_call() {
    if (save_owed) save_while_unwinding();
    save_owed = false;
    in_step = false;
    call_open = false;
}

void synchronize() {
    if (save_owed) {
        host_save();
        save_owed = false;
    }
    in_step = false;
}

double bracketed_uniform() {
    // The common case, a run of bracketed draws within one call: the load
    // would change nothing and the save is owed already.
    if (in_step && economical()) {
        const double u = host_uniform();
        save_owed = true;
        return u;
    }
    return bracketed_until(any);
}
double bracketed_open_uniform() { return bracketed_until(inside_unit_interval); }
double bracketed_positive_uniform() { return bracketed_until(positive); }
double bare_uniform() { return bare_until(any); }
double bare_open_uniform() { return bare_until(inside_unit_interval); }

void load_state() { open_bracket(); }

void save_state_while_unwinding() {
    save_while_unwinding();
    save_owed = false;
    in_step = false;
}

void save_state() {
    if (!economical()) {
        host_save();
        return;
    }
    // The live state becomes the saved seed: owed to R until the outermost
    // return or the next bare draw.
    in_step = true;
    save_owed = true;
}

double standard_normal() { return polar_deviate(shared_cache, bracketed_uniform); }

double private_standard_normal() { return polar_deviate(private_cache, bare_uniform); }

void clear_shared_cache() { shared_cache = DeviateCache(); }

void fill_uniforms(double *out, std::size_t n) {
    // The save that bracketed draws owe goes first, so that the load below
    // reads what the per-draw discipline would have saved.
    synchronize();
    host_load();
    for (std::size_t k = 0; k < n; ++k) out[k] = host_uniform();
    host_save();
    in_step = false;
}

void fill_uniforms_from_stream(int *seed, int length, double *out, std::size_t n) {
    synchronize();
    SEXP stream = PROTECT(host::new_integers(length));
    for (int k = 0; k < length; ++k) INTEGER(stream)[k] = seed[k];
    ++op_counts.loads;
    ++op_counts.saves;
    host::call([&] {
        Rf_defineVar(R_SeedsSymbol, stream, R_GlobalEnv);
        GetRNGstate();
        for (std::size_t k = 0; k < n; ++k) out[k] = unif_rand();
        PutRNGstate();
        SEXP after = Rf_findVarInFrame(R_GlobalEnv, R_SeedsSymbol);
        if (TYPEOF(after) == INTSXP && XLENGTH(after) == length)
            for (int k = 0; k < length; ++k) seed[k] = INTEGER(after)[k];
    });
    op_counts.uniforms += static_cast<long>(n);
    UNPROTECT(1);
    in_step = false;
}

SavedSeed::SavedSeed() {
    host::call([&] {
        SEXP seed = Rf_findVarInFrame(R_GlobalEnv, R_SeedsSymbol);
        if (seed == R_UnboundValue) return;
        R_PreserveObject(seed);
        seed_ = seed;
    });
}

SavedSeed::~SavedSeed() {
    if (seed_ != nullptr) R_ReleaseObject(static_cast<SEXP>(seed_));
}

void SavedSeed::restore() {
    synchronize();
    host::call([&] {
        if (seed_ != nullptr) Rf_defineVar(R_SeedsSymbol, static_cast<SEXP>(seed_), R_GlobalEnv);
        else if (Rf_findVarInFrame(R_GlobalEnv, R_SeedsSymbol) != R_UnboundValue)
            R_removeVarFromFrame(R_SeedsSymbol, R_GlobalEnv);
    });
    in_step = false;
}

namespace testing {
void set_literal_brackets(bool literal) { literal_brackets = literal; }
bool shared_cache_full() { return shared_cache.full != 0; }
bool private_cache_full() { return private_cache.full != 0; }
void clear_private_cache() { private_cache = DeviateCache(); }
Counts counts() { return op_counts; }
void reset_counts() { op_counts = Counts{0, 0, 0}; }
}  // namespace testing

}  // namespace host_random
}  // namespace pemrix
