// team.cpp - a chain's team of threads (see team.h). Between the jobs of a
// sweep, which follow one another within microseconds, helpers spin for a
// short while before they sleep, so that a job starts without a wake-up
// from the kernel; a team left idle longer sleeps and costs nothing.
#include "team.h"

#include <chrono>
#include <exception>
#include <stdexcept>

#include "boundary.h"

namespace pemrix {
namespace host {

namespace {

std::atomic<int> helpers_running{0};

// How long a thread spins for the next job, or for the helpers to finish
// one, before it sleeps.
constexpr std::chrono::microseconds kSpin{50};
// How often R's thread looks for a user's interrupt while it waits.
constexpr std::chrono::milliseconds kInterruptEvery{10};

inline void relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#else
    std::this_thread::yield();
#endif
}

// Spins until done() or kSpin has passed; whether done() became true.
template <typename Done>
bool spin_until(Done done) {
    const auto until = std::chrono::steady_clock::now() + kSpin;
    for (int k = 0;; ++k) {
        if (done()) return true;
        relax();
        if ((k & 63) == 63 && std::chrono::steady_clock::now() >= until) return done();
    }
}

}  // namespace

Team::Team(int threads, std::atomic<bool> &abandon) : abandon_(abandon) {
    const int wanted = threads < 1 ? 0
                       : threads > worker_threads::kMaxThreads ? worker_threads::kMaxThreads - 1
                                                               : threads - 1;
    for (; started_ < wanted; ++started_) {
        try {
            helpers_[started_] = std::thread(&Team::help, this, started_ + 1);
        } catch (const std::exception &) {
            break;
        }
        helpers_running.fetch_add(1, std::memory_order_relaxed);
    }
}

Team::~Team() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        generation_.fetch_add(1, std::memory_order_release);
    }
    wake_.notify_all();
    for (int k = 0; k < started_; ++k) {
        helpers_[k].join();
        helpers_running.fetch_sub(1, std::memory_order_relaxed);
    }
}

bool Team::work(int slot) {
    try {
        for (;;) {
            if (abandon_.load(std::memory_order_relaxed)) return false;
            const long index = next_.fetch_add(1, std::memory_order_relaxed);
            if (index >= count_) return true;
            call_(body_, index, slot);
        }
    } catch (const Abandoned &) {
        return false;
    }
}

void Team::help(int slot) {
    const WorkerScope scope(abandon_);
    unsigned seen = 0;
    for (;;) {
        if (!spin_until([&] { return generation_.load(std::memory_order_acquire) != seen; })) {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [&] { return generation_.load(std::memory_order_acquire) != seen; });
        }
        seen = generation_.load(std::memory_order_acquire);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (stopping_) return;
        }
        try {
            work(slot);
        } catch (...) {
            // A task may throw nothing but Abandoned; anything else ends
            // the work of every thread.
            abandon_.store(true, std::memory_order_relaxed);
        }
        if (unfinished_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            std::lock_guard<std::mutex> lock(mutex_);
            done_.notify_one();
        }
    }
}

void Team::wait_for_helpers() {
    const auto finished = [&] { return unfinished_.load(std::memory_order_acquire) == 0; };
    if (spin_until(finished)) return;
    const bool r_thread = !on_worker_thread();
    auto last_look = std::chrono::steady_clock::now();
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            if (done_.wait_for(lock, std::chrono::milliseconds(2), finished)) return;
        }
        const auto now = std::chrono::steady_clock::now();
        if (r_thread && now - last_look >= kInterruptEvery) {
            last_look = now;
            check_interrupt();
        }
    }
}

void Team::run_job(long count, Call call, void *body) {
    call_ = call;
    body_ = body;
    count_ = count;
    next_.store(0, std::memory_order_relaxed);
    unfinished_.store(started_, std::memory_order_relaxed);
    if (started_ > 0) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            generation_.fetch_add(1, std::memory_order_release);
        }
        wake_.notify_all();
    }
    std::exception_ptr failure;
    try {
        work(0);
        if (started_ > 0) wait_for_helpers();
    } catch (...) {
        failure = std::current_exception();
        abandon_.store(true, std::memory_order_relaxed);
        // The helpers leave their tasks at their next look at the flag.
        while (unfinished_.load(std::memory_order_acquire) != 0) {
            std::unique_lock<std::mutex> lock(mutex_);
            done_.wait_for(lock, std::chrono::milliseconds(1),
                           [&] { return unfinished_.load(std::memory_order_acquire) == 0; });
        }
    }
    if (failure) std::rethrow_exception(failure);
    if (abandon_.load(std::memory_order_relaxed)) abandoned();
}

void Team::abandoned() const {
    if (on_worker_thread()) throw Abandoned();
    throw std::runtime_error("a helper thread failed");
}

namespace testing {
int team_helpers_running() { return helpers_running.load(std::memory_order_relaxed); }
}  // namespace testing

}  // namespace host
}  // namespace pemrix
