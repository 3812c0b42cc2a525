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
// ones, and saves at the return of the outermost library routine (the close
// of its Scope). The uniforms drawn, their order, the saved seed when the
// outermost routine returns and the loaded state are those of a literal
// load-draw-save for every bracketed uniform.
#ifndef PEMRIX_HOST_RANDOM_H
#define PEMRIX_HOST_RANDOM_H

namespace pemrix {
namespace host_random {

// Opened by every exported routine that draws; the outermost close hands a
// pending save to R. Scopes nest.
class Scope {
  public:
    Scope();
    ~Scope();
    Scope(const Scope &) = delete;
    Scope &operator=(const Scope &) = delete;
};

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
// One bare uniform, redrawn until u > 0.
double bare_positive_uniform();

// The routine's own GetRNGstate and PutRNGstate (the fitting routine's
// outer pair).
void load_state();
void save_state();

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
