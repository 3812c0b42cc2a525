// boundary.h - the one path by which the library crosses into R.
//
// R reports an error, an interrupt or any other non-local exit by a longjmp,
// which would skip the destructors of the C++ frames it crosses: held storage
// would stay held, files open and the random source's bookkeeping wrong for
// every later call. So every call into R that can raise a condition is a host
// call: it runs under R_UnwindProtect, and when R unwinds through it the jump
// stops at the host call, which throws Unwind. The C++ frames then unwind in
// the ordinary way, and the exported routine's guard, the outermost library
// frame, hands the condition back to R, which carries on exactly as it would
// have.
//
// Every exported routine runs its body through guarded(). Guards nest: a
// library routine called by another is not the outermost one, and its guard
// only passes an Unwind on.
#ifndef PEMRIX_BOUNDARY_H
#define PEMRIX_BOUNDARY_H

#include <atomic>
#include <cstdint>
#include <type_traits>
#include <utility>

namespace pemrix {
namespace host {

// Thrown from a host call through which R unwinds. R keeps the condition; the
// outermost guard continues it.
struct Unwind {};

// An R error that an entry point raises (a refused argument, say): thrown,
// so that everything is released, and raised by the outermost guard.
class Refusal {
  public:
    explicit Refusal(const char *message);
    const char *message() const { return message_; }

  private:
    char message_[1024];
};

// Thrown on a thread that is not R's when the work it takes part in has
// been abandoned (R's thread saw an interrupt, or another thread failed):
// the thread leaves its task by the ordinary unwinding of its frames.
struct Abandoned {};

// Marks the calling thread, for the scope's life, as one that works for R's
// thread without being it: it may never call R, and its interrupt checks
// look at `abandon` instead, throwing Abandoned once it is set.
class WorkerScope {
  public:
    explicit WorkerScope(const std::atomic<bool> &abandon);
    ~WorkerScope();
    WorkerScope(const WorkerScope &) = delete;
    WorkerScope &operator=(const WorkerScope &) = delete;

  private:
    const std::atomic<bool> *outer_;
};

// Whether the calling thread is a worker (inside a WorkerScope).
bool on_worker_thread();

// Throws a Refusal with the formatted message.
[[noreturn]] void refuse(const char *format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

namespace detail {
// Runs fn(data) under R's unwinding protection; throws Unwind when R unwinds
// through it.
void protect(void (*fn)(void *), void *data);
// Hands the pending condition back to R. Never returns.
[[noreturn]] void continue_unwind();
// Raises the R error of a refusal, or of an exception that is not R's own
// (never returns).
[[noreturn]] void raise_error();

// One exported routine's call. The outermost one opens and closes the
// per-call bookkeeping of the random source.
class Entry {
  public:
    Entry();
    ~Entry();
    Entry(const Entry &) = delete;
    Entry &operator=(const Entry &) = delete;
    bool outermost() const { return outermost_; }
    // A normal return: the save of R's generator state that the call still
    // owes is made (itself a host call, which may throw Unwind).
    void finish();
    // An unwind or another exception: the owed save is made if R lets it be,
    // and the bookkeeping starts afresh for the next call.
    void abandon();

  private:
    bool outermost_;
};

enum class Outcome { done, unwind, error };

template <typename Fn>
Outcome run_guarded(Fn &fn) {
    Entry entry;
    try {
        fn();
        entry.finish();
        return Outcome::done;
    } catch (const Unwind &) {
        if (!entry.outermost()) throw;
        entry.abandon();
        return Outcome::unwind;
    } catch (...) {
        if (!entry.outermost()) throw;
        entry.abandon();
        return Outcome::error;
    }
}
}  // namespace detail

// Runs fn() as a host call. fn must only call R (it must not throw).
template <typename Fn>
void call(Fn &&fn) {
    using Callable = typename std::remove_reference<Fn>::type;
    detail::protect([](void *data) { (*static_cast<Callable *>(data))(); },
                    const_cast<void *>(static_cast<const void *>(&fn)));
}

// The body of an exported routine. Returns its result; when R unwinds through
// one of its host calls, releases everything the body holds (by its
// destructors) and then continues R's condition, so the routine does not
// return.
template <typename Body>
auto guarded(Body &&body) -> decltype(body()) {
    using Result = decltype(body());
    detail::Outcome outcome;
    if constexpr (std::is_void<Result>::value) {
        auto run = [&] { body(); };
        outcome = detail::run_guarded(run);
        if (outcome == detail::Outcome::done) return;
    } else {
        Result result{};
        auto run = [&] { result = body(); };
        outcome = detail::run_guarded(run);
        if (outcome == detail::Outcome::done) return result;
    }
    if (outcome == detail::Outcome::unwind) detail::continue_unwind();
    detail::raise_error();
}

// Checks for a user interrupt; throws Unwind when there is one. The random
// source is brought in step with R first, since R code may run inside.
void check_interrupt();

// Counts work done since the last check and checks for an interrupt once a
// budget of work is spent: about 2^22 units, where a unit is one row of a
// sweep's pass or one term of a long sum (a few nanoseconds), so a check
// falls every few tens of milliseconds and costs nothing measurable. On a
// worker thread the check looks at the worker's abandon flag (and throws
// Abandoned when it is set), with a budget of its own.
void poll_interrupt(std::int64_t units);

namespace testing {
// Makes the k-th host call from now on (k >= 1) raise an R error or an
// interrupt instead of doing its work; k <= 0 turns the injection off.
enum class Failure { error, interrupt };
void fail_host_call_at(long k, Failure failure);
// Host calls since the last fail_host_call_at.
long host_calls_counted();
// A host call that raises an interrupt, as a user's Ctrl-C would: throws
// Unwind.
void interrupt_now();
// Sets the interrupt budget (units between checks); 0 restores the default.
void set_interrupt_budget(std::int64_t units);

// A call of the library opened by a test around internal steps, as an
// exported routine's guard opens one; its end makes the owed save.
class CallScope {
  public:
    CallScope() = default;
    ~CallScope() {
        try {
            entry_.finish();
        } catch (const Unwind &) {
            entry_.abandon();
        }
    }
    CallScope(const CallScope &) = delete;
    CallScope &operator=(const CallScope &) = delete;

  private:
    detail::Entry entry_;
};
}  // namespace testing

}  // namespace host
}  // namespace pemrix

#endif
