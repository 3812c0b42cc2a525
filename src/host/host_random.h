// host_random.h - the library's one route to R's uniform generator, and the
// two caches of normal deviates.
//
// Two disciplines draw a uniform:
//   bracketed: as if GetRNGstate, unif_rand, PutRNGstate around the one draw;
//   bare:      unif_rand alone, the caller having loaded the state.
// Within the call of a library routine nothing but the library touches R's
// generator, so a run of consecutive bracketed draws is indistinguishable,
// wherever anything outside can look, from one load before the run and one
// save after it. The module therefore loads only when the live state may
// differ from the saved one, saves before a bare draw that follows bracketed
// ones, before any host call inside which R code may run (a console line, an
// interrupt check), and when the outermost library routine ends, whether it
// returns or R unwinds through it. The uniforms drawn, their order, the saved
// seed whenever R can look at it and the loaded state are those of a literal
// load-draw-save for every bracketed uniform.
//
// The bookkeeping belongs to one call of an exported routine: the routine's
// guard (boundary.h) opens it and closes it, so nothing of it outlives the
// call, however the call ends.
#ifndef PEMRIX_HOST_RANDOM_H
#define PEMRIX_HOST_RANDOM_H

#include <cstddef>

namespace pemrix {
namespace host_random {

// The per-call bookkeeping, opened and closed by the outermost guard.
void begin_call();
// The call returns: the owed save is made (a host call).
void end_call();
// R unwinds through the call: the owed save is made if R lets it be made
// (an error inside it is swallowed, since R is already carrying one), and
// the bookkeeping is cleared.
void abandon_call();
// The bookkeeping of the call in progress, set aside while a host call runs
// (R code inside it may call the library again, which opens and closes a
// call of its own) and put back when the host call ends, however it ends.
struct CallState {
    bool call_open, in_step, save_owed;
};
CallState set_aside();
void put_back(const CallState &state);

// Before a host call inside which R code may run: the owed save is made and
// the next bracketed draw loads again, so R sees the state of the per-draw
// discipline and may even change it.
void synchronize();

// One uniform in its own load/save bracket.
double bracketed_uniform();
// One uniform in its own bracket, redrawn inside that bracket until 0 < u < 1.
double bracketed_open_uniform();
// One uniform in its own bracket, redrawn inside that bracket until u > 0.
double bracketed_positive_uniform();
// One bare uniform.
double bare_uniform();
// One bare uniform, redrawn until 0 < u < 1.
double bare_open_uniform();

// The routine's own GetRNGstate and PutRNGstate (the fitting routine's
// outer pair).
void load_state();
void save_state();
// PutRNGstate of the live state for a routine that R is unwinding through:
// made if R lets it be, and never throwing.
void save_state_while_unwinding();

// A standard normal deviate by the polar method, through the shared cache:
// a cached deviate is handed out first; otherwise a fresh pair of bracketed
// uniforms gives two deviates, the one from the second uniform is returned
// and the one from the first is cached. Pairs with s >= 1 or s = 0 are
// discarded.
double standard_normal();
// The same procedure on bare uniforms, with the private cache of Rgasdev.
double private_standard_normal();

// Empties the shared deviate cache (for callers that need every run to start
// from the state of a freshly loaded library).
void clear_shared_cache();

// n uniforms into out in one load/save bracket of R's state: the uniforms,
// and the saved seed after them, of n bracketed draws.
void fill_uniforms(double *out, std::size_t n);
// The same from a stream kept apart from R's state: `seed` (R's
// .Random.seed of `length` ints) is loaded, the n uniforms drawn, and the
// stream's state after them written back to seed. R's .Random.seed holds
// the stream's state afterwards; restore_seed puts the caller's back.
void fill_uniforms_from_stream(int *seed, int length, double *out, std::size_t n);

// R's .Random.seed as it was when the object was made, put back by
// restore(), for a caller that draws from streams of its own in between.
class SavedSeed {
  public:
    SavedSeed();
    ~SavedSeed();
    SavedSeed(const SavedSeed &) = delete;
    SavedSeed &operator=(const SavedSeed &) = delete;
    void restore();

  private:
    void *seed_ = nullptr;  // R's vector (preserved), or null when there was none
};

namespace testing {
// Literal mode performs every load and save of the per-draw bracket as
// written; the default, economical mode performs only those that can be
// observed. Both give the same uniforms and saved seeds.
void set_literal_brackets(bool literal);
bool shared_cache_full();
bool private_cache_full();
void clear_private_cache();
// Counts of the host operations made since the last reset.
struct Counts {
    long loads;
    long saves;
    long uniforms;
};
Counts counts();
void reset_counts();
}  // namespace testing

}  // namespace host_random
}  // namespace pemrix

#endif
