// gibbs_session.h - a chain of the Gibbs engine held between .Call calls:
// the engine, its recorder, and the R matrices that receive the kept draws
// (held by the handle). Every thin-th sweep after the burn-in is recorded.
// A numeric failure stops the chain and is the session's status; the
// sweeps recorded before it, and before an interrupt, are kept.
#ifndef PEMRIX_R_API_GIBBS_SESSION_H
#define PEMRIX_R_API_GIBBS_SESSION_H

#include <cstdint>

#include "gibbs/recorder.h"
#include "gibbs/sampler.h"
#include "team.h"
#include "numeric/owned_block.h"
#include "session.h"

namespace pemrix {
namespace r_api {

struct ChainCounts {
    long long kept = 1, burnin = 0, thin = 1;
    bool keep_effects = false;
};

class GibbsSession : public Session {
  public:
    GibbsSession(const gibbs::Design &design, const gibbs::Priors &priors,
                 const gibbs::Start &start, const gibbs::Control &control,
                 const ChainCounts &counts);
    // Another chain of `like`'s model and counts, on its rows, from its own
    // start.
    GibbsSession(const GibbsSession &like, const gibbs::Start &start);

    // Obtains the recorder's storage and the R matrices of the kept draws
    // (kept by the returned list, which the handle holds); the status tells
    // whether they could be had. The list is R's NULL on failure.
    gibbs::Status obtain_records(SEXP *blocks);

    // Runs up to count further sweeps: on R's thread when the chain has one
    // thread, else on a thread of its own with its team, R's thread drawing
    // its uniforms.
    std::int64_t run(std::int64_t count) override;
    // The sweeps of a piece on the calling thread, with the team.
    void run_piece(host::Team &team);
    // The sweeps the next piece is to run (set by run, or by the runner of
    // several chains).
    void plan_piece(std::int64_t count);
    std::int64_t total() const override {
        return static_cast<std::int64_t>(counts_.burnin) +
               static_cast<std::int64_t>(counts_.kept) * counts_.thin;
    }
    gibbs::Status status() const override { return sampler_.status(); }
    bool keeps_results_when_interrupted() const override { return true; }
    // The results in the contract's shape.
    SEXP result() override;

    const gibbs::Sampler &sampler() const { return sampler_; }
    gibbs::Sampler &sampler() { return sampler_; }
    const gibbs::Recorder &recorder() const { return recorder_; }
    const ChainCounts &counts() const { return counts_; }
    std::int64_t done() const override { return done_; }
    SEXP blocks() const { return blocks_; }

    // The parts of blocks().
    enum Block { kBeta, kSigma2, kSigma2Auxiliary, kCovariances, kAuxiliary, kEffectDraws, kBlocks };

  protected:
    // The status a result reports: the engine's, or that of an interrupt.
    gibbs::Status reported_status() const;

  private:
    gibbs::Sampler sampler_;
    gibbs::Recorder recorder_;
    ChainCounts counts_;
    gibbs::DrawSinks sinks_;
    OwnedBlock<double *> covariance_sinks_, auxiliary_sinks_, effect_sinks_;
    SEXP blocks_ = R_NilValue;
    std::int64_t done_ = 0;
    std::int64_t piece_end_ = 0;
};

}  // namespace r_api
}  // namespace pemrix

#endif
