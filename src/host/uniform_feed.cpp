// uniform_feed.cpp - a chain's ring of uniforms and R's thread's side of a
// served run (see uniform_feed.h).
#include "uniform_feed.h"

#include <chrono>

#include "boundary.h"
#include "host_random.h"

namespace pemrix {
namespace host {

void UniformFeed::attach(FeedServer *server, const std::atomic<bool> *abandon) {
    direct_.store(false, std::memory_order_relaxed);
    server_ = server;
    abandon_ = abandon;
}

void UniformFeed::detach() {
    published_taken_.store(taken_, std::memory_order_release);
    server_ = nullptr;
    abandon_ = nullptr;
}

void UniformFeed::slots(std::size_t n, Run runs[2]) {
    const std::size_t first = static_cast<std::size_t>(put_.load(std::memory_order_relaxed)) & (kCapacity - 1);
    const std::size_t before_end = kCapacity - first;
    runs[0] = {ring_.get() + first, n < before_end ? n : before_end};
    runs[1] = {ring_.get(), n - runs[0].count};
}

void UniformFeed::put(std::size_t n) {
    direct_.store(false, std::memory_order_relaxed);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        put_.fetch_add(n, std::memory_order_release);
    }
    filled_.notify_one();
}

double UniformFeed::refill() {
    published_taken_.store(taken_, std::memory_order_release);
    known_ = put_.load(std::memory_order_acquire);
    if (taken_ == known_) {
        if (server_ == nullptr) {
            // The chain runs on R's thread: the uniform is drawn at once,
            // and so are the next ones while nothing is put.
            direct_.store(true, std::memory_order_relaxed);
            return host_random::bracketed_uniform();
        }
        server_->notify();
        std::unique_lock<std::mutex> lock(mutex_);
        filled_.wait(lock, [&] {
            return put_.load(std::memory_order_acquire) != taken_ ||
                   abandon_->load(std::memory_order_relaxed);
        });
        known_ = put_.load(std::memory_order_acquire);
        if (taken_ == known_) throw Abandoned();
    } else if (server_ != nullptr && room() >= kCapacity / 2) {
        // Half the ring is free: R's thread fills it while the chain goes
        // on with what is left.
        server_->notify();
    }
    return ring_[static_cast<std::size_t>(taken_++) & (kCapacity - 1)];
}

void FeedServer::notify() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        pending_ = true;
    }
    wanted_.notify_one();
}

void FeedServer::wait(int milliseconds) {
    std::unique_lock<std::mutex> lock(mutex_);
    wanted_.wait_for(lock, std::chrono::milliseconds(milliseconds), [&] { return pending_; });
    pending_ = false;
}

void FeedServer::wake(UniformFeed &feed) {
    { std::lock_guard<std::mutex> lock(feed.mutex_); }
    feed.filled_.notify_all();
}

}  // namespace host
}  // namespace pemrix
