// The Gibbs engine on threads, through its .Call entries: a chain gives the
// same bits on 1, 2, 3 and 8 threads and for every piece size; chains run as
// threads of one process on one copy of the rows give the bits of the same
// chains run one after another, each on its own stream; an interrupt of
// threaded chains ends the call within a tenth of a second with every
// thread joined and, once the handles go, every block released.
#include <gtest/gtest.h>

#define R_NO_REMAP
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <Rinternals.h>

#include "allocation.h"
#include "chain_threads.h"
#include "gibbs/row_store.h"
#include "harness.h"
#include "r_entry_points.h"
#include "team.h"
#include "worker_threads.h"

extern "C" {
extern int R_interrupts_pending;
}

namespace {

// `threaded_fit(threads, ...)` in R: two crossed factors with missing cells,
// 5000 levels of the second (two ranges of levels) and 40 000 rows (three
// ranges of rows of the first), a random slope on the first, weights, a
// Huang-Wand prior on one term and a half-t on sigma, so that every kind of
// sum runs over several ranges.
void define_threaded_fit() {
    harness::r_run(R"(
threaded_fit <- function(threads, n = 40000L, kept = 6L, burnin = 2, slow = FALSE) {
  RNGkind("default", "default", "default"); set.seed(7)
  g <- sample.int(300L, n, TRUE); h <- sample.int(5000L, n, TRUE)
  if (slow) { g <- sample.int(2L, n, TRUE); h <- sample.int(n %/% 4L, n, TRUE) }
  x <- rnorm(n)
  y <- 1 + 0.5 * x + rnorm(300)[pmin(g, 300L)] + rnorm(max(h))[h] + rnorm(n)
  list(response = list(family = "gaussian", link = "identity", y = y,
                       weights = runif(n, 0.5, 2), offset = NULL),
       fixed = list(intercept = TRUE, columns = list(x)),
       terms = list(list(name = "g", levels = max(g), codes = g, intercept = TRUE,
                         columns = list(x)),
                    list(name = "h", levels = max(h), codes = h, intercept = TRUE,
                         columns = list())),
       prior = list(beta_mean = c(0, 0), beta_cov = diag(c(100, 100)),
                    sigma2 = list(kind = "half_t", df = 3, scale = 2),
                    terms = list(list(kind = "huang_wand", df = 2, scales = c(1, 1)),
                                 list(kind = "inverse_wishart", scale = matrix(1), df = 2))),
       start = list(beta = c(0, 0), sigma2 = 1, covariances = list(diag(2), matrix(0.5))),
       control = list(n_kept = kept, n_burnin = burnin, thin = 1L, keep_effects = !slow,
                      blocking = "collapsed", hold_variances = FALSE, threads = threads))
}
# The same layout with a binomial (logit: trials up to 4; probit: one
# trial) or a Poisson response, an offset for the counts; no residual
# variance.
family_fit <- function(family, link, threads, n = 40000L, kept = 4L, blocking = "collapsed") {
  entry <- threaded_fit(threads, n, kept)
  entry$control$blocking <- blocking
  g <- entry$terms[[1]]$codes; h <- entry$terms[[2]]$codes; x <- entry$fixed$columns[[1]]
  set.seed(8)
  eta <- -0.3 + 0.5 * x + rnorm(300, 0, 0.5)[g] + rnorm(5000, 0, 0.5)[h]
  trials <- if (link == "logit") as.double(sample.int(4L, n, TRUE))
  offset <- if (family == "poisson") runif(n, -0.2, 0.2)
  y <- switch(link, logit = rbinom(n, trials, plogis(eta)), probit = rbinom(n, 1, pnorm(eta)),
              log = rpois(n, exp(eta + offset)))
  entry$response <- list(family = family, link = link, y = as.double(y), trials = trials,
                        weights = NULL, offset = offset)
  entry$prior$sigma2 <- NULL
  entry$start$sigma2 <- NULL
  entry
}
# Four terms, so that the passes after the first carry the partial
# residual from order to order: the two factors above, then a slope on x
# with h's codes (a term in the order of the term before it) and a third
# factor of 20 000 levels (a range of rows reads the carried residual all
# over the previous order); gaussian, or Poisson (a rejected draw puts the
# saved effects back between two passes).
many_terms_fit <- function(family, threads, n = 40000L, kept = 4L) {
  entry <- if (family == "poisson") family_fit("poisson", "log", threads, n, kept)
          else threaded_fit(threads, n, kept)
  h <- entry$terms[[2]]$codes; x <- entry$fixed$columns[[1]]
  set.seed(9)
  u <- sample.int(20000L, n, TRUE)
  entry$response$y <- if (family == "poisson") entry$response$y + rpois(n, exp(rnorm(20000, 0, 0.3)[u]))
                     else entry$response$y + 0.4 * x * rnorm(5000)[h] + rnorm(20000)[u]
  entry$terms[[3]] <- list(name = "h_x", levels = max(h), codes = h, intercept = FALSE,
                          columns = list(x))
  entry$terms[[4]] <- list(name = "u", levels = max(u), codes = u, intercept = TRUE,
                          columns = list())
  entry$prior$terms[3:4] <- list(list(kind = "inverse_wishart", scale = matrix(0.5), df = 3),
                                list(kind = "inverse_wishart", scale = matrix(1), df = 2))
  entry$start$covariances[3:4] <- list(matrix(0.2), matrix(0.7))
  entry
}
chain_start <- function(k) list(beta = c(0.1 * k, 0), sigma2 = 1 + k,
                                covariances = list(diag(2) / k, matrix(0.5 * k)))
streams <- function(count) {
  set.seed(20, kind = "L'Ecuyer-CMRG")
  s <- list(.Random.seed)
  for (k in seq_len(count - 1L)) s[[k + 1L]] <- parallel::nextRNGStream(s[[k]])
  s
}
)");
}

SEXP r_value(const std::string &code) {
    harness::r_run(".value <- " + code);
    return Rf_findVar(Rf_install(".value"), R_GlobalEnv);
}

void define(const char *name, SEXP value) { Rf_defineVar(Rf_install(name), value, R_GlobalEnv); }

// One chain from `fit` run in pieces of `piece` sweeps on the library's
// entries; its result is defined as `name` in R.
void run_one_chain(const std::string &fit, double piece, const char *name) {
    harness::r_run("set.seed(11)");
    SEXP entry = PROTECT(r_value(fit));
    ASSERT_TRUE(harness::run_from_r([&] {
        SEXP started = PROTECT(pemrix_gibbs_start(entry));
        SEXP handle = VECTOR_ELT(started, 0);
        ASSERT_NE(handle, R_NilValue) << CHAR(STRING_ELT(VECTOR_ELT(VECTOR_ELT(started, 1), 1), 0));
        SEXP sweeps = PROTECT(Rf_ScalarReal(piece));
        for (int k = 0; k < 20; ++k) pemrix_fit_run(handle, sweeps);
        define(name, pemrix_fit_result(handle));
        pemrix_fit_release(handle);
        UNPROTECT(2);
    }));
    UNPROTECT(1);
}

// Whether two results hold the same bits (the console list aside).
bool same_results(const char *a, const char *b) {
    return harness::r_int(std::string("identical(") + a + "[-10], " + b + "[-10]) && identical(" +
                          a + "$status$code, 'ok')") == 1;
}

TEST(GibbsThreads, EveryThreadCountAndPieceSizeGivesTheBitsOfOneThread) {
    define_threaded_fit();
    run_one_chain("threaded_fit(1L)", 1e6, "one");
    struct Case {
        int threads;
        double piece;
    };
    const Case cases[] = {{1, 1}, {1, 3}, {2, 1e6}, {3, 1}, {3, 2}, {8, 1e6}, {8, 5}};
    for (const Case &c : cases) {
        run_one_chain("threaded_fit(" + std::to_string(c.threads) + "L)", c.piece, "other");
        EXPECT_TRUE(same_results("one", "other")) << c.threads << " threads, pieces of " << c.piece;
        EXPECT_EQ(pemrix::host::testing::team_helpers_running(), 0);
    }
    EXPECT_EQ(harness::r_int("all(one$sweeps == c(8, 6))"), 1);
    EXPECT_EQ(harness::console(), "");
}

// Four terms whose passes carry the partial residual between the terms'
// orders (from 3 terms on here); the kept residuals of a pass are read by the next one at
// positions that other threads wrote: the same bits on any number of
// threads and in any pieces, for a gaussian and a Poisson response.
TEST(GibbsThreads, FourTermsCarryingTheirResidualGiveTheBitsOfOneThread) {
    define_threaded_fit();
    pemrix::gibbs::testing::set_carried_terms(3);
    for (const char *family : {"gaussian", "poisson"}) {
        const std::string fit = std::string("many_terms_fit('") + family + "', ";
        run_one_chain(fit + "1L)", 1e6, "one");
        struct Case {
            int threads;
            double piece;
        };
        for (const Case &c : {Case{2, 1}, Case{3, 2}, Case{8, 1e6}}) {
            run_one_chain(fit + std::to_string(c.threads) + "L)", c.piece, "other");
            EXPECT_TRUE(same_results("one", "other"))
                << family << ", " << c.threads << " threads, pieces of " << c.piece;
        }
        EXPECT_EQ(harness::r_int("length(one$sweeps) == 2 && all(one$sweeps == c(6, 4))"), 1) << family;
    }
    pemrix::gibbs::testing::set_carried_terms(pemrix::gibbs::kCarriedTerms);
    EXPECT_EQ(harness::console(), "");
}

// The latent responses of the other families are drawn on the chain's
// stream and the Poisson step's ratio summed over ranges: the same bits on
// any number of threads, in any pieces.
TEST(GibbsThreads, EveryFamilyGivesTheBitsOfOneThreadOnAnyThreadCount) {
    define_threaded_fit();
    const char *families[][2] = {{"binomial", "logit"}, {"binomial", "probit"}, {"poisson", "log"}};
    for (const auto &f : families) {
        const std::string fit = std::string("family_fit('") + f[0] + "', '" + f[1] + "', ";
        run_one_chain(fit + "1L)", 1e6, "one");
        for (int threads : {3, 8}) {
            run_one_chain(fit + std::to_string(threads) + "L)", 2, "other");
            EXPECT_TRUE(same_results("one", "other")) << f[1] << ", " << threads << " threads";
        }
        EXPECT_EQ(harness::r_int("length(one$sigma2) == 0 && all(one$sweeps == c(6, 4))"), 1) << f[1];
    }
    EXPECT_EQ(harness::r_int("all(is.finite(one$acceptance[-1]) & one$acceptance[-1] > 0.5)"), 1);
    // Plain blocking, whose sweeps end with the translations of the
    // intercepts (the first term's beside its slope).
    for (const auto &f : families) {
        const std::string fit =
            std::string("family_fit('") + f[0] + "', '" + f[1] + "', blocking = 'plain', threads = ";
        run_one_chain(fit + "1L)", 1e6, "one");
        for (int threads : {3, 8}) {
            run_one_chain(fit + std::to_string(threads) + "L)", 2, "other");
            EXPECT_TRUE(same_results("one", "other")) << f[1] << ", plain, " << threads << " threads";
        }
    }
    EXPECT_EQ(harness::console(), "");
}

// Three chains, each from its own start and stream: one after another
// (each started alone, on R's thread), against the three as threads of one
// run on one copy of the rows (the later ones added to the first), in
// pieces, with 1 and 2 threads per chain and 2 or 6 threads in all.
TEST(GibbsThreads, ChainsAsThreadsGiveTheBitsOfChainsOneAfterAnother) {
    define_threaded_fit();
    harness::r_run("alone <- list(); s <- streams(3)");
    for (int k = 1; k <= 3; ++k) {
        harness::r_run(".Random.seed <- s[[" + std::to_string(k) + "]]");
        SEXP entry = PROTECT(r_value("{ f <- threaded_fit(1L); f$start <- chain_start(" +
                                    std::to_string(k) + "); f }"));
        harness::r_run(".Random.seed <- s[[" + std::to_string(k) + "]]");
        ASSERT_TRUE(harness::run_from_r([&] {
            SEXP started = PROTECT(pemrix_gibbs_start(entry));
            SEXP sweeps = PROTECT(Rf_ScalarReal(1e6));
            pemrix_fit_run(VECTOR_ELT(started, 0), sweeps);
            define("result", pemrix_fit_result(VECTOR_ELT(started, 0)));
            pemrix_fit_release(VECTOR_ELT(started, 0));
            UNPROTECT(2);
        }));
        harness::r_run("alone[[" + std::to_string(k) + "]] <- result");
        UNPROTECT(1);
    }
    struct Case {
        int threads_each, threads;
        double piece;
    };
    for (const Case &c : {Case{1, 6, 3}, Case{2, 6, 1e6}, Case{2, 2, 2}}) {
        harness::r_run("set.seed(99)");  // R's own stream is not the chains'
        harness::r_run("before <- .Random.seed");
        SEXP entry = PROTECT(r_value("{ f <- threaded_fit(" + std::to_string(c.threads_each) +
                                    "L); f$start <- chain_start(1); f }"));
        SEXP starts = PROTECT(r_value("list(chain_start(2), chain_start(3))"));
        SEXP seeds = PROTECT(r_value("streams(3)"));
        harness::r_run(".Random.seed <- before");
        ASSERT_TRUE(harness::run_from_r([&] {
            SEXP first = PROTECT(pemrix_gibbs_start(entry));
            SEXP handles = PROTECT(Rf_allocVector(VECSXP, 3));
            SET_VECTOR_ELT(handles, 0, VECTOR_ELT(first, 0));
            for (int k = 1; k < 3; ++k)
                SET_VECTOR_ELT(handles, k,
                               VECTOR_ELT(pemrix_gibbs_add_chain(VECTOR_ELT(first, 0), VECTOR_ELT(starts, k - 1)), 0));
            SEXP sweeps = PROTECT(Rf_ScalarReal(c.piece));
            SEXP threads = PROTECT(Rf_ScalarInteger(c.threads));
            SEXP state = seeds;
            for (int k = 0; k < 10; ++k) {
                SEXP run = pemrix_fit_run_chains(handles, sweeps, state, threads);
                state = VECTOR_ELT(run, 2);
                define("state", state);
            }
            SEXP results = PROTECT(Rf_allocVector(VECSXP, 3));
            for (int k = 0; k < 3; ++k) {
                SET_VECTOR_ELT(results, k, pemrix_fit_result(VECTOR_ELT(handles, k)));
                pemrix_fit_release(VECTOR_ELT(handles, k));
            }
            define("together", results);
            UNPROTECT(5);
        }));
        for (int k = 1; k <= 3; ++k) {
            const std::string a = "alone[[" + std::to_string(k) + "]]";
            const std::string b = "together[[" + std::to_string(k) + "]]";
            EXPECT_TRUE(same_results(a.c_str(), b.c_str()))
                << "chain " << k << ", " << c.threads_each << " threads each, " << c.threads
                << " in all, pieces of " << c.piece;
        }
        EXPECT_EQ(harness::r_int("identical(.Random.seed, before)"), 1);
        EXPECT_EQ(pemrix::host::testing::chain_threads_running(), 0);
        UNPROTECT(3);
    }
    EXPECT_EQ(harness::console(), "");
}

// A Ctrl-C (R's flag of a pending interrupt, set as its signal handler sets
// it) while chains run on threads: the call ends within 0.1 s, no thread of
// the library is left, and releasing the handles releases every block.
TEST(GibbsThreads, AnInterruptOfThreadedChainsEndsWithinATenthAndHoldsNothing) {
    define_threaded_fit();
    struct Case {
        const char *name;
        int chains, threads_each, threads;
    };
    const Case cases[] = {{"one chain on 4 threads", 1, 4, 4},
                          {"three chains as threads, 2 each", 3, 2, 6}};
    for (const Case &c : cases) {
        const long outstanding = pemrix::testing::blocks_outstanding();
        SEXP entry = PROTECT(r_value("threaded_fit(" + std::to_string(c.threads_each) +
                                    "L, n = 400000L, kept = 1000000L, slow = TRUE)"));
        SEXP starts = PROTECT(r_value("list(chain_start(2), chain_start(3))"));
        SEXP seeds = PROTECT(r_value("streams(3)"));
        SEXP handles = PROTECT(Rf_allocVector(VECSXP, c.chains));
        ASSERT_TRUE(harness::run_from_r([&] {
            SEXP first = pemrix_gibbs_start(entry);
            SET_VECTOR_ELT(handles, 0, VECTOR_ELT(first, 0));
            for (int k = 1; k < c.chains; ++k)
                SET_VECTOR_ELT(handles, k,
                               VECTOR_ELT(pemrix_gibbs_add_chain(VECTOR_ELT(first, 0), VECTOR_ELT(starts, k - 1)), 0));
        }));
        std::chrono::steady_clock::time_point pressed;
        std::thread user([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(400));
            pressed = std::chrono::steady_clock::now();
            R_interrupts_pending = 1;
        });
        const bool returned = harness::run_from_r([&] {
            SEXP sweeps = PROTECT(Rf_ScalarReal(1e9));
            if (c.chains == 1) {
                pemrix_fit_run(VECTOR_ELT(handles, 0), sweeps);
            } else {
                SEXP threads = PROTECT(Rf_ScalarInteger(c.threads));
                SEXP chain_seeds = PROTECT(Rf_allocVector(VECSXP, c.chains));
                for (int k = 0; k < c.chains; ++k) SET_VECTOR_ELT(chain_seeds, k, VECTOR_ELT(seeds, k));
                pemrix_fit_run_chains(handles, sweeps, chain_seeds, threads);
                UNPROTECT(2);
            }
            UNPROTECT(1);
        });
        const auto ended = std::chrono::steady_clock::now();
        user.join();
        EXPECT_FALSE(returned) << c.name;
        EXPECT_LT(std::chrono::duration<double>(ended - pressed).count(), 0.1) << c.name;
        EXPECT_EQ(pemrix::host::testing::team_helpers_running(), 0) << c.name;
        EXPECT_EQ(pemrix::host::testing::chain_threads_running(), 0) << c.name;
        ASSERT_TRUE(harness::run_from_r([&] {
            for (int k = 0; k < c.chains; ++k) pemrix_fit_release(VECTOR_ELT(handles, k));
        }));
        EXPECT_EQ(pemrix::testing::blocks_outstanding(), outstanding) << c.name;
        harness::console();
        UNPROTECT(4);
    }
}

}  // namespace
