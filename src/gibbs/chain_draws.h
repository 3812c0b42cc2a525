// chain_draws.h - where one chain takes its random numbers: the uniforms
// of its stream of R's generator, in order, through its feed (drawn one by
// one in their brackets while the chain runs on R's thread, drawn ahead by
// R's thread while it runs on a thread of its own), and standard normals by
// the polar method of the library's gasdev on those uniforms, with a cache
// of the chain's own (empty when the chain starts), so that the chain's
// draws are the same bits wherever and beside whatever it runs. A source in
// the sense of draw_source.h, for the samplers of any shape.
#ifndef PEMRIX_GIBBS_CHAIN_DRAWS_H
#define PEMRIX_GIBBS_CHAIN_DRAWS_H

#include <cstddef>

#include "team.h"
#include "uniform_feed.h"

namespace pemrix {
namespace gibbs {

class ChainDraws {
  public:
    ChainDraws() = default;
    ChainDraws(const ChainDraws &) = delete;
    ChainDraws &operator=(const ChainDraws &) = delete;

    bool obtain() { return feed_.obtain(); }

    double uniform() { return feed_.next(); }
    // Redrawn until 0 < u < 1.
    double open_uniform() {
        double u;
        do {
            u = feed_.next();
        } while (!(u > 0.0 && u < 1.0));
        return u;
    }
    double normal();
    // The next n normals, the ones n calls of normal() would give, into
    // out: the uniforms are taken in order on the calling thread, and their
    // pairs turned into deviates by the team's threads.
    void normals(double *out, std::size_t n, host::Team &team);

    host::UniformFeed &feed() { return feed_; }

  private:
    host::UniformFeed feed_;
    bool cached_ = false;
    double cache_ = 0.0;
};

}  // namespace gibbs
}  // namespace pemrix

#endif
