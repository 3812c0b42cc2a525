// worker_threads.h - the worker threads that share one call's blocks of work
// (grid points, frequency products) among the cores.
//
// The calling thread obtains all the storage first; then the workers start,
// and every thread, the calling one among them, claims blocks from one
// schedule in increasing order and writes each block's results into that
// block's own slots. A block is computed by one thread, by the same
// arithmetic whichever thread it is, so the results are the same bits
// whatever the number of threads and whoever ran which block. Workers only compute: they never call
// R (no console, no generator, no allocation through R or obtain_block).
//
// The calling thread calls between_blocks() after each of its blocks, and a
// long block calls it between its pieces through its checkpoint. An
// exception from there leaves run_blocks() through the pool's destructor,
// which abandons the schedule (workers leave their block at its next
// checkpoint and claim no other) and joins every worker before the caller's
// storage is released.
#ifndef PEMRIX_WORKER_THREADS_H
#define PEMRIX_WORKER_THREADS_H

#include <atomic>
#include <thread>

namespace pemrix {

namespace worker_threads {

// At most this many threads serve one call, the calling thread included.
constexpr int kMaxThreads = 256;

// The number of threads a call may use, as last set by pemrix_set_threads;
// 1 until it is set.
int requested();

// How many threads a call with `blocks` blocks and `work` units of work
// (sample values times the blocks' evaluations) should use: the number
// requested, no more than there are blocks, and no more than keeps every
// thread busy long enough to repay its start.
int threads_for(long blocks, double work);

// The calling thread's hook between two of its blocks, or two pieces of a
// long block: every 20 ms or so it checks for a user's interrupt, which
// leaves as the host's exception.
void between_blocks();

// Hands out the blocks 0..count-1 in increasing order to whichever thread
// asks next.
class Schedule {
  public:
    explicit Schedule(long count) : next_(0), end_(count), abandoned_(false) {}
    Schedule(const Schedule &) = delete;
    Schedule &operator=(const Schedule &) = delete;

    // The next block, or -1 when none is left or the call is abandoned.
    long claim();
    // Hands out no block after `last`; a block already claimed still runs.
    // Every block up to the smallest such `last` is handed out.
    void finish_after(long last);
    // Hands out no further block, and tells running blocks to stop.
    void abandon() { abandoned_.store(true, std::memory_order_release); }
    bool abandoned() const { return abandoned_.load(std::memory_order_acquire); }

  private:
    std::atomic<long> next_;
    std::atomic<long> end_;
    std::atomic<bool> abandoned_;
};

// What a block's computation calls between the pieces of a long block. On
// the calling thread it runs between_blocks() (which may throw); on every
// thread it says whether to go on: false once the call is abandoned, when
// the block may be left unfinished, its results unused.
class Checkpoint {
  public:
    Checkpoint(const Schedule &schedule, bool calling_thread)
        : schedule_(schedule), calling_thread_(calling_thread) {}
    bool keep_going();

  private:
    const Schedule &schedule_;
    bool calling_thread_;
};

// A block's computation, called with the block's number and its checkpoint.
struct BlockTask {
    void (*run)(void *context, long block, Checkpoint &checkpoint);
    void *context;

    template <typename Body>
    static BlockTask of(Body &body) {
        return {[](void *context, long block, Checkpoint &checkpoint) {
                    (*static_cast<Body *>(context))(block, checkpoint);
                },
                &body};
    }
};

// `threads - 1` workers (as many as can be started) and the calling thread,
// all claiming from one schedule. The destructor joins every worker; when the
// calling thread's share did not run to its end (an exception left it), it
// abandons the schedule first.
class Pool {
  public:
    Pool(Schedule &schedule, BlockTask task, int threads);
    ~Pool();
    Pool(const Pool &) = delete;
    Pool &operator=(const Pool &) = delete;

    // The calling thread's share: claims and runs blocks, calling
    // between_blocks() after each, until no block is left.
    void run_here();

  private:
    static void work(Schedule *schedule, BlockTask task);

    Schedule &schedule_;
    BlockTask task_;
    bool finished_ = false;
    int started_ = 0;
    std::thread workers_[kMaxThreads - 1];
};

// Runs body(block, checkpoint) for every block that `schedule` hands out, on
// `threads` threads (the calling thread among them), and returns when every
// claimed block is done.
template <typename Body>
void run_blocks(Schedule &schedule, int threads, Body &body) {
    Pool pool(schedule, BlockTask::of(body), threads);
    pool.run_here();
}

}  // namespace worker_threads

namespace testing {

// Makes the k-th call of between_blocks() from now on raise an interrupt
// through the host (k >= 1); k <= 0 turns the injection off. Counting
// restarts with every call.
void interrupt_at_block(long k);
// With `on`, calls start as many workers as their threads and blocks allow,
// however little work they have, so that small samples run on several
// threads too.
void start_workers_for_any_work(bool on);
// Workers started and not yet joined.
int workers_running();
// Pieces of work finished by all threads since the last interrupt_at_block:
// every checkpoint passed and every block finished counts one. The calling
// thread runs between_blocks() once per piece it finishes.
long pieces_run();

}  // namespace testing

}  // namespace pemrix

#endif
