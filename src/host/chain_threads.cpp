// chain_threads.cpp - chains on threads of their own, served by R's thread
// (see chain_threads.h).
#include "chain_threads.h"

#include <chrono>
#include <exception>
#include <stdexcept>
#include <thread>

#include "boundary.h"
#include "host_random.h"

namespace pemrix {
namespace host {

namespace {

std::atomic<int> leads_running{0};

// R's thread draws at most this many uniforms for a chain between two
// looks at the others and at the interrupt clock (a few hundred
// microseconds of R's generator).
constexpr std::size_t kBatch = std::size_t(1) << 14;
constexpr std::chrono::milliseconds kInterruptEvery{10};

struct Run {
    ServedChain *chains;
    int count;
    int threads_each;
    std::atomic<bool> abandon{false};
    std::atomic<int> next{0};
    std::atomic<int> leading{0};
    FeedServer server;
};

void lead(Run *run) {
    const WorkerScope scope(run->abandon);
    for (;;) {
        const int c = run->next.fetch_add(1, std::memory_order_relaxed);
        if (c >= run->count || run->abandon.load(std::memory_order_relaxed)) break;
        ServedChain &chain = run->chains[c];
        chain.feed->attach(&run->server, &run->abandon);
        try {
            Team team(run->threads_each, run->abandon);
            chain.run(chain.context, team);
            chain.finished = true;
        } catch (const Abandoned &) {
        } catch (...) {
            run->abandon.store(true, std::memory_order_relaxed);
        }
        chain.feed->detach();
    }
    run->leading.fetch_sub(1, std::memory_order_acq_rel);
    run->server.notify();
}

// One round of R's thread: each chain still to run whose ring is half empty
// gets a batch. Whether any was filled.
bool fill_round(Run &run) {
    bool filled = false;
    for (int c = 0; c < run.count; ++c) {
        ServedChain &chain = run.chains[c];
        if (chain.finished || !chain.feed->wants()) continue;
        std::size_t n = chain.feed->room();
        if (n > kBatch) n = kBatch;
        UniformFeed::Run runs[2];
        chain.feed->slots(n, runs);
        for (const UniformFeed::Run &part : runs) {
            if (part.count == 0) continue;
            if (chain.seed != nullptr)
                host_random::fill_uniforms_from_stream(chain.seed, chain.seed_length, part.at,
                                                       part.count);
            else
                host_random::fill_uniforms(part.at, part.count);
        }
        chain.feed->put(n);
        filled = true;
    }
    return filled;
}

void stop(Run &run, std::thread *threads, int started) {
    run.abandon.store(true, std::memory_order_relaxed);
    for (int c = 0; c < run.count; ++c) FeedServer::wake(*run.chains[c].feed);
    for (int k = 0; k < started; ++k) {
        threads[k].join();
        leads_running.fetch_sub(1, std::memory_order_relaxed);
    }
}

}  // namespace

void run_served(ServedChain *chains, int count, int concurrent, int threads_each) {
    Run run;
    run.chains = chains;
    run.count = count;
    run.threads_each = threads_each;
    for (int c = 0; c < count; ++c) chains[c].finished = false;
    if (concurrent > count) concurrent = count;
    if (concurrent < 1) concurrent = 1;
    std::thread threads[worker_threads::kMaxThreads];
    if (concurrent > worker_threads::kMaxThreads) concurrent = worker_threads::kMaxThreads;
    int started = 0;
    // R's thread fills the rings before any chain starts, so that a chain
    // seldom waits for its first uniforms.
    fill_round(run);
    for (; started < concurrent; ++started) {
        run.leading.fetch_add(1, std::memory_order_relaxed);
        try {
            threads[started] = std::thread(lead, &run);
        } catch (const std::exception &) {
            run.leading.fetch_sub(1, std::memory_order_relaxed);
            break;
        }
        leads_running.fetch_add(1, std::memory_order_relaxed);
    }
    if (started == 0) throw std::runtime_error("the system gave no thread for the chains");
    try {
        auto last_look = std::chrono::steady_clock::now();
        while (run.leading.load(std::memory_order_acquire) > 0) {
            const bool filled = fill_round(run);
            const auto now = std::chrono::steady_clock::now();
            if (now - last_look >= kInterruptEvery) {
                last_look = now;
                check_interrupt();
            }
            if (!filled) run.server.wait(2);
        }
    } catch (...) {
        stop(run, threads, started);
        throw;
    }
    for (int k = 0; k < started; ++k) {
        threads[k].join();
        leads_running.fetch_sub(1, std::memory_order_relaxed);
    }
    if (run.abandon.load(std::memory_order_relaxed)) throw std::runtime_error("a chain's thread failed");
}

namespace testing {
int chain_threads_running() { return leads_running.load(std::memory_order_relaxed); }
}  // namespace testing

}  // namespace host
}  // namespace pemrix
