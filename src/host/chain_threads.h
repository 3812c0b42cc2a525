// chain_threads.h - chains run on threads of their own while R's thread
// serves them: it draws each chain's uniforms from the chain's stream into
// the chain's feed, stream by stream, and looks for a user's interrupt every
// few milliseconds. Each chain's thread leads a team of its own for the
// chain's jobs. An interrupt abandons every chain (each leaves its work at
// its next look at the abandon flag), every thread is joined, and the
// interrupt goes on to R; a chain's own failure is the chain's business
// (its run function records it) and does not stop the others.
#ifndef PEMRIX_HOST_CHAIN_THREADS_H
#define PEMRIX_HOST_CHAIN_THREADS_H

#include "team.h"
#include "uniform_feed.h"

namespace pemrix {
namespace host {

struct ServedChain {
    UniformFeed *feed;
    // The chain's stream (R's .Random.seed, `seed_length` ints), updated as
    // it is drawn; null for R's own state (one chain).
    int *seed;
    int seed_length;
    // Runs the chain's piece on the calling thread (a worker), with the
    // team that shares its jobs. An Abandoned thrown from it means the
    // piece was left unfinished.
    void (*run)(void *context, Team &team);
    void *context;
    // Whether the piece ran to its end.
    bool finished;
};

// Runs the chains' pieces, at most `concurrent` of them at once, each with
// a team of `threads_each` threads. Throws the host's Unwind after an
// interrupt, once every thread is joined.
void run_served(ServedChain *chains, int count, int concurrent, int threads_each);

namespace testing {
// Chains' leading threads started and not yet joined.
int chain_threads_running();
}  // namespace testing

}  // namespace host
}  // namespace pemrix

#endif
