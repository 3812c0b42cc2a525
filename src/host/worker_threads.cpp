// worker_threads.cpp - the schedule and the pool of worker threads of the
// large-scale inference routines, and the entry points that set and read the
// number of threads they may use.
//
// A pool lives for one call: its workers start after the call has obtained
// its storage and are joined before the call returns or its exception moves
// on, so no thread outlives the call that started it.
#include "worker_threads.h"

#include <chrono>
#include <exception>

#include "boundary.h"
#include "pemrix.h"

namespace pemrix {

namespace worker_threads {

namespace {

std::atomic<int> thread_count{1};

// A worker repays its start (some tens of microseconds to create and join)
// when it gets at least this much work: 2^16 sample values times
// evaluations, about a millisecond of sines and cosines.
constexpr double kMinimumWorkPerThread = 65536.0;

bool any_work_starts_workers = false;  // testing: start_workers_for_any_work
long interrupt_at = 0;                 // testing: the between_blocks call that throws
long hook_calls = 0;                   // between_blocks calls since interrupt_at was set
std::atomic<long> pieces_done{0};
std::atomic<int> running{0};

// The calling thread looks for a user's interrupt when this long has passed
// since it last looked (a look costs about a microsecond; a block, from
// microseconds to tens of milliseconds).
constexpr std::chrono::milliseconds kCheckEvery{20};
std::chrono::steady_clock::time_point last_check;

int clamp_threads(int count) {
    if (count < 1) return 1;
    return count > kMaxThreads ? kMaxThreads : count;
}

}  // namespace

int requested() { return thread_count.load(std::memory_order_relaxed); }

int threads_for(long blocks, double work) {
    double threads = requested();
    if (threads > blocks) threads = static_cast<double>(blocks);
    if (!any_work_starts_workers && threads > work / kMinimumWorkPerThread) {
        threads = work / kMinimumWorkPerThread;
    }
    return threads < 1.0 ? 1 : static_cast<int>(threads);
}

void between_blocks() {
    if (interrupt_at > 0 && ++hook_calls == interrupt_at) {
        interrupt_at = 0;
        host::testing::interrupt_now();
    }
    const auto now = std::chrono::steady_clock::now();
    if (now - last_check < kCheckEvery) return;
    last_check = now;
    host::check_interrupt();
}

long Schedule::claim() {
    if (abandoned()) return -1;
    const long block = next_.fetch_add(1, std::memory_order_relaxed);
    return block < end_.load(std::memory_order_acquire) ? block : -1;
}

void Schedule::finish_after(long last) {
    long end = end_.load(std::memory_order_relaxed);
    while (last + 1 < end &&
           !end_.compare_exchange_weak(end, last + 1, std::memory_order_release,
                                       std::memory_order_relaxed)) {
    }
}

bool Checkpoint::keep_going() {
    pieces_done.fetch_add(1, std::memory_order_relaxed);
    if (calling_thread_) between_blocks();
    return !schedule_.abandoned();
}

Pool::Pool(Schedule &schedule, BlockTask task, int threads) : schedule_(schedule), task_(task) {
    last_check = std::chrono::steady_clock::now();
    const int workers = clamp_threads(threads) - 1;
    // A worker that cannot be started (the system's thread limit, no memory
    // for its stack) leaves its share to the threads that run.
    for (; started_ < workers; ++started_) {
        try {
            workers_[started_] = std::thread(work, &schedule_, task_);
        } catch (const std::exception &) {
            break;
        }
        running.fetch_add(1, std::memory_order_relaxed);
    }
}

Pool::~Pool() {
    if (!finished_) schedule_.abandon();
    for (int k = 0; k < started_; ++k) {
        workers_[k].join();
        running.fetch_sub(1, std::memory_order_relaxed);
    }
}

void Pool::run_here() {
    Checkpoint checkpoint(schedule_, true);
    for (long block; (block = schedule_.claim()) >= 0;) {
        task_.run(task_.context, block, checkpoint);
        // A finished block counts as a piece; an abandoned call claims no other.
        checkpoint.keep_going();
    }
    finished_ = true;
}

void Pool::work(Schedule *schedule, BlockTask task) {
    Checkpoint checkpoint(*schedule, false);
    for (long block; (block = schedule->claim()) >= 0;) {
        task.run(task.context, block, checkpoint);
        if (!schedule->abandoned()) pieces_done.fetch_add(1, std::memory_order_relaxed);
    }
}

}  // namespace worker_threads

namespace testing {

void interrupt_at_block(long k) {
    worker_threads::interrupt_at = k > 0 ? k : 0;
    worker_threads::hook_calls = 0;
    worker_threads::pieces_done.store(0, std::memory_order_relaxed);
}

void start_workers_for_any_work(bool on) { worker_threads::any_work_starts_workers = on; }

int workers_running() { return worker_threads::running.load(std::memory_order_relaxed); }

long pieces_run() { return worker_threads::pieces_done.load(std::memory_order_relaxed); }

}  // namespace testing

}  // namespace pemrix

// pemrix_set_threads: the number of threads that EstNull_fdr and EpsEst_fdr
// may use from now on, clamped to 1..256 (callable through .C).
extern "C" void pemrix_set_threads(const int *count) {
    return pemrix::host::guarded([&] {
        pemrix::worker_threads::thread_count.store(pemrix::worker_threads::clamp_threads(*count),
                                                   std::memory_order_relaxed);
    });
}

// pemrix_get_threads: the number of threads they may use (callable through
// .C).
extern "C" void pemrix_get_threads(int *count) {
    return pemrix::host::guarded([&] {
        *count = pemrix::worker_threads::requested();
    });
}
