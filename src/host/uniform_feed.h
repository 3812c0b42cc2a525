// uniform_feed.h - one chain's uniforms of R's generator, for a chain that
// runs on a thread that is not R's: a ring that R's thread fills from the
// chain's stream, ahead of the chain, and from which the chain takes them in
// order. The chain sees the uniforms its stream would have given it drawn
// one by one; the stream runs ahead by what the ring holds, which the ring
// keeps for the chain's next piece. On R's thread, with the ring empty, a
// uniform is drawn in its own bracket, as every uniform of a chain is when
// the chain runs on R's thread.
//
// One thread takes (the chain's), one fills (R's); the counts of uniforms
// put in and taken out are the only state they share.
#ifndef PEMRIX_HOST_UNIFORM_FEED_H
#define PEMRIX_HOST_UNIFORM_FEED_H

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "host_random.h"
#include "numeric/owned_block.h"

namespace pemrix {
namespace host {

class FeedServer;

class UniformFeed {
  public:
    // 2^17 uniforms: R's thread fills a ring once it is half empty, in
    // batches of some hundred microseconds of drawing.
    static constexpr std::size_t kCapacity = std::size_t(1) << 17;

    UniformFeed() = default;
    UniformFeed(const UniformFeed &) = delete;
    UniformFeed &operator=(const UniformFeed &) = delete;

    // Obtains the ring; false when it cannot be had.
    bool obtain() { return ring_.obtain(kCapacity); }

    // The chain's next uniform.
    double next() {
        if (taken_ != known_) return ring_[static_cast<std::size_t>(taken_++) & (kCapacity - 1)];
        if (direct_.load(std::memory_order_relaxed)) return host_random::bracketed_uniform();
        return refill();
    }

    // Served runs: while attached, a thread that finds the ring empty waits
    // for R's thread (through `server`), or throws Abandoned once `abandon`
    // is set.
    void attach(FeedServer *server, const std::atomic<bool> *abandon);
    void detach();

    // R's thread: how many uniforms the ring has room for, and whether it
    // is at most half full; put(n) adds n uniforms drawn into slots().
    std::size_t room() const {
        return kCapacity - static_cast<std::size_t>(put_.load(std::memory_order_relaxed) -
                                                    published_taken_.load(std::memory_order_acquire));
    }
    bool wants() const { return room() >= kCapacity / 2; }
    // The slots, in order, where the next `n` uniforms go (at most two runs:
    // the ring wraps).
    struct Run {
        double *at;
        std::size_t count;
    };
    void slots(std::size_t n, Run runs[2]);
    void put(std::size_t n);

    // Uniforms held and not yet taken.
    std::size_t held() const {
        return static_cast<std::size_t>(put_.load(std::memory_order_acquire) - taken_);
    }

  private:
    double refill();

    OwnedBlock<double> ring_;
    // The chain's side: uniforms taken, and put as it last looked.
    std::uint64_t taken_ = 0, known_ = 0;
    std::atomic<std::uint64_t> published_taken_{0};
    std::atomic<std::uint64_t> put_{0};

    // The ring was found empty with no server: the chain runs on R's
    // thread and draws each uniform at once, until a put or an attach.
    std::atomic<bool> direct_{false};

    FeedServer *server_ = nullptr;
    const std::atomic<bool> *abandon_ = nullptr;
    std::mutex mutex_;
    std::condition_variable filled_;
    friend class FeedServer;
};

// R's thread's side of a served run: woken when a chain's ring runs low or a
// chain finishes.
class FeedServer {
  public:
    // A taker's ring is low, or a chain is done.
    void notify();
    // Waits up to `milliseconds` for a notify.
    void wait(int milliseconds);
    // Tells a waiting taker that its ring was filled or the run abandoned.
    static void wake(UniformFeed &feed);

  private:
    std::mutex mutex_;
    std::condition_variable wanted_;
    bool pending_ = false;
};

}  // namespace host
}  // namespace pemrix

#endif
