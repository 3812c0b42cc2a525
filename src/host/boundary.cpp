// boundary.cpp - host calls under R's unwinding protection, the guard of
// every exported routine, and the checks for a user interrupt.
//
// A host call runs its work through R_UnwindProtect with a continuation token
// kept for the life of the library. When R unwinds through the work (an
// error, an interrupt, a jump to a restart), R stops at the protection, calls
// jump_back, which longjmps to the host call's own frame, a frame that holds
// nothing to destroy, and the host call throws Unwind. The token then holds
// R's jump; R_ContinueUnwind resumes it once the outermost guard has let the
// C++ frames unwind.
#define R_NO_REMAP
#include "boundary.h"

#include <Rinternals.h>
#include <R_ext/Utils.h>

#include <csetjmp>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <exception>
#include <stdexcept>

#include "host_random.h"

// R's own record of a pending interrupt and the routine that acts on it,
// exported by libR for front ends and devices; only the tests' injected
// interrupt uses them.
extern "C" {
extern int R_interrupts_pending;
void Rf_onintr(void);
}

namespace pemrix {
namespace host {

namespace {

const std::int64_t kDefaultInterruptBudget = std::int64_t(1) << 22;

int depth = 0;              // guards open on the R thread
SEXP token = nullptr;       // R's continuation, preserved for the library's life
std::int64_t budget = kDefaultInterruptBudget;
std::int64_t spent = 0;     // work since the last interrupt check
char error_message[1024];   // the R error the outermost guard raises

// A worker's abandon flag (null on R's thread) and its own budget. A worker
// looks at its flag more often than R's thread looks for an interrupt: the
// look is one load, and a worker that goes on after an interrupt keeps R's
// thread waiting for it.
thread_local const std::atomic<bool> *worker_abandon = nullptr;
thread_local std::int64_t worker_spent = 0;
const std::int64_t kWorkerBudget = std::int64_t(1) << 16;

long fail_at = 0;
long calls_counted = 0;
testing::Failure failure_kind = testing::Failure::error;

struct Payload {
    void (*fn)(void *);
    void *data;
};

SEXP run_payload(void *data) {
    Payload *payload = static_cast<Payload *>(data);
    payload->fn(payload->data);
    return R_NilValue;
}

void jump_back(void *jump, Rboolean jumping) {
    if (jumping) std::longjmp(*static_cast<std::jmp_buf *>(jump), 1);
}

void make_token(void *) {
    SEXP made = PROTECT(R_MakeUnwindCont());
    R_PreserveObject(made);
    UNPROTECT(1);
    token = made;
}

// What an injected failure does in place of the host call's work.
void injected_failure(void *) {
    if (failure_kind == testing::Failure::interrupt) {
        R_interrupts_pending = 1;
        Rf_onintr();
    }
    Rf_error("%s", "injected host failure");
}

// Thrown when R cannot even give the continuation token (out of memory).
struct HostUnavailable : std::exception {
    const char *what() const noexcept override {
        return "R could not provide the protection of a call";
    }
};

}  // namespace

namespace detail {

void protect(void (*fn)(void *), void *data) {
    // Only R's thread may call R; a worker that got here is a fault of the
    // library, not of its input: it must not reach R's evaluator, and its
    // team ends its work with a failure that R's thread reports.
    if (worker_abandon != nullptr) throw std::logic_error("a worker thread called R");
    if (token == nullptr) {
        R_ToplevelExec(make_token, nullptr);
        if (token == nullptr) throw HostUnavailable();
    }
    ++calls_counted;
    Payload payload{fail_at > 0 && calls_counted == fail_at ? injected_failure : fn, data};
    // R code that runs inside the call (a condition handler, an event
    // handler, a console connection) may call the library again; it finds
    // no call open, as from R's prompt, and the call in progress gets its
    // bookkeeping back afterwards.
    const int saved_depth = depth;
    const host_random::CallState saved_state = host_random::set_aside();
    depth = 0;
    std::jmp_buf jump;
    if (setjmp(jump) != 0) {
        depth = saved_depth;
        host_random::put_back(saved_state);
        throw Unwind();
    }
    R_UnwindProtect(run_payload, &payload, jump_back, &jump, token);
    depth = saved_depth;
    host_random::put_back(saved_state);
}

void continue_unwind() { R_ContinueUnwind(token); }

void raise_error() { Rf_error("%s", error_message); }

Entry::Entry() : outermost_(depth == 0) {
    ++depth;
    if (outermost_) {
        spent = 0;
        host_random::begin_call();
    }
}

Entry::~Entry() { --depth; }

void Entry::finish() {
    if (outermost_) host_random::end_call();
}

void Entry::abandon() {
    if (!outermost_) return;
    host_random::abandon_call();
    std::exception_ptr current = std::current_exception();
    std::strcpy(error_message, "the Pemrix library could not complete the call");
    if (!current) return;
    try {
        std::rethrow_exception(current);
    } catch (const Refusal &refusal) {
        std::snprintf(error_message, sizeof error_message, "%s", refusal.message());
    } catch (const std::exception &e) {
        std::snprintf(error_message, sizeof error_message,
                      "the Pemrix library could not complete the call: %s", e.what());
    } catch (...) {
    }
}

}  // namespace detail

Refusal::Refusal(const char *message) {
    std::snprintf(message_, sizeof message_, "%s", message);
}

void refuse(const char *format, ...) {
    char message[1024];
    std::va_list args;
    va_start(args, format);
    std::vsnprintf(message, sizeof message, format, args);
    va_end(args);
    throw Refusal(message);
}

void check_interrupt() {
    host_random::synchronize();
    call([] { R_CheckUserInterrupt(); });
}

WorkerScope::WorkerScope(const std::atomic<bool> &abandon) : outer_(worker_abandon) {
    worker_abandon = &abandon;
    worker_spent = 0;
}

WorkerScope::~WorkerScope() { worker_abandon = outer_; }

bool on_worker_thread() { return worker_abandon != nullptr; }

void poll_interrupt(std::int64_t units) {
    if (worker_abandon != nullptr) {
        worker_spent += units;
        if (worker_spent < kWorkerBudget) return;
        worker_spent = 0;
        if (worker_abandon->load(std::memory_order_relaxed)) throw Abandoned();
        return;
    }
    spent += units;
    if (spent < budget) return;
    spent = 0;
    check_interrupt();
}

namespace testing {
void fail_host_call_at(long k, Failure failure) {
    fail_at = k > 0 ? k : 0;
    failure_kind = failure;
    calls_counted = 0;
}
long host_calls_counted() { return calls_counted; }
void interrupt_now() {
    const testing::Failure kind = failure_kind;
    failure_kind = testing::Failure::interrupt;
    try {
        detail::protect(injected_failure, nullptr);
    } catch (...) {
        failure_kind = kind;
        throw;
    }
    failure_kind = kind;
}
void set_interrupt_budget(std::int64_t units) {
    budget = units > 0 ? units : kDefaultInterruptBudget;
    spent = 0;
}
}  // namespace testing

}  // namespace host
}  // namespace pemrix
