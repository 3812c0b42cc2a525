// team.h - the threads that share one chain's work: the thread that leads
// the chain (R's thread, or a thread of the chain's own) and helpers that
// wait between jobs. A job is a count of tasks; every thread of the team
// claims tasks in increasing order and runs each with its slot number (0
// for the leading thread, 1.. for the helpers), so that a task may use
// scratch of its slot. A task must compute by the same arithmetic whoever
// runs it, writing only its own results: then a job gives the same bits on
// any number of threads. Helpers never call R.
//
// Helpers live as long as the team, which lives for one call of the
// library: the destructor joins them, so no thread outlives the call that
// made it. A helper that cannot be started leaves its share to the others.
#ifndef PEMRIX_HOST_TEAM_H
#define PEMRIX_HOST_TEAM_H

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "boundary.h"
#include "worker_threads.h"

namespace pemrix {
namespace host {

class Team {
  public:
    // A team of `threads` threads, the calling one among them. `abandon`
    // tells every member to leave its task (helpers work in a WorkerScope
    // of it); whoever abandons the work sets it.
    Team(int threads, std::atomic<bool> &abandon);
    ~Team();
    Team(const Team &) = delete;
    Team &operator=(const Team &) = delete;

    int size() const { return 1 + started_; }

    // Runs task(index, slot) for index = 0..count-1 on the team's threads
    // and returns when every task is done. On R's thread the wait looks for
    // a user's interrupt every few milliseconds; an interrupt (thrown as
    // the host's Unwind) or an exception of the calling thread's own task
    // sets the abandon flag, waits for the helpers to leave their tasks and
    // moves on. On a worker thread, a job abandoned anywhere throws
    // Abandoned once the helpers are out of it.
    template <typename Task>
    void run(long count, Task &&task) {
        if (started_ == 0) return run_alone(count, task);
        using Body = typename std::remove_reference<Task>::type;
        run_job(count, [](void *body, long index, int slot) { (*static_cast<Body *>(body))(index, slot); },
                const_cast<void *>(static_cast<const void *>(&task)));
    }

  private:
    using Call = void (*)(void *body, long index, int slot);

    // A team of one runs the tasks in order on the calling thread, and
    // ends as run_job ends a job: an Abandoned leaves the job, another
    // exception sets the abandon flag and goes on, and a job left abandoned
    // throws (abandoned()). Without the job's publication, counter and
    // indirect call, a small job costs little more than its task.
    template <typename Task>
    void run_alone(long count, Task &task) {
        try {
            for (long index = 0; index < count; ++index) {
                if (abandon_.load(std::memory_order_relaxed)) break;
                task(index, 0);
            }
        } catch (const Abandoned &) {
        } catch (...) {
            abandon_.store(true, std::memory_order_relaxed);
            throw;
        }
        if (abandon_.load(std::memory_order_relaxed)) abandoned();
    }
    [[noreturn]] void abandoned() const;

    void run_job(long count, Call call, void *body);
    void help(int slot);
    // Claims and runs the job's tasks until none is left; false when an
    // Abandoned left a task.
    bool work(int slot);
    void wait_for_helpers();

    std::atomic<bool> &abandon_;
    int started_ = 0;
    std::thread helpers_[worker_threads::kMaxThreads - 1];

    // The job in progress, published by generation_.
    Call call_ = nullptr;
    void *body_ = nullptr;
    long count_ = 0;
    std::atomic<long> next_{0};
    std::atomic<int> unfinished_{0};  // helpers still in the job
    std::atomic<unsigned> generation_{0};
    bool stopping_ = false;

    std::mutex mutex_;
    std::condition_variable wake_;  // helpers wait here between jobs
    std::condition_variable done_;  // the leading thread waits here for helpers
};

namespace testing {
// Helpers of every team started and not yet joined.
int team_helpers_running();
}  // namespace testing

}  // namespace host
}  // namespace pemrix

#endif
