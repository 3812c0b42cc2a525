// The .Call entry of the Gibbs engine: every refusal of pemrix_gibbs_start
// as a status that names the element by its path and shows its value; the
// lists it returns named by the contract's table; a chain run in pieces
// with its moments against its own draws; a numeric failure and an
// interrupt in a running chain as its status, with what was recorded kept;
// and every block of the start refused in turn.
#include <gtest/gtest.h>

#define R_NO_REMAP
#include <cmath>
#include <string>
#include <vector>

#include <Rinternals.h>

#include "allocation.h"
#include "boundary.h"
#include "contract.h"
#include "harness.h"
#include "host_random.h"
#include "r_entry_points.h"

namespace {

namespace ht = pemrix::host::testing;

// `fit_list()` in R: a valid named list for K = 2 crossed terms (the second
// with a random slope) on 30 rows, the response, priors, start and control
// as the contract has them. `edit(function(s) ...)` makes the refusals.
void define_fit_list() {
    // Because fit_list() resets the generator kind and the seed, repeated calls return the same 30
    // rows, and edit() hands its function a fresh list, so one refusal's change never reaches the
    // next. `weights = NULL` inside list() keeps a named element holding NULL, while
    // `s$prior$sigma2 <- NULL` in as_binary and as_counts deletes the element; the entry treats an
    // absent sigma2 as the proper form for those families. The codes g and h pair each of 6
    // subjects with each of 5 items once, which gives the 30 rows. The control asks for 5 + 20 * 2
    // = 45 sweeps.
    harness::r_run(R"(
fit_list <- function() {
  RNGkind("default", "default", "default"); set.seed(3)
  n <- 30L; g <- rep(1:6, 5); h <- rep(1:5, each = 6); x <- rnorm(n)
  y <- 1 + 0.5 * x + rnorm(6)[g] + rnorm(5)[h] + rnorm(n)
  list(response = list(family = "gaussian", link = "identity", y = y, weights = NULL,
                       offset = NULL),
       fixed = list(intercept = TRUE, columns = list(x)),
       terms = list(list(name = "Subject", levels = 6L, codes = g, intercept = TRUE,
                         columns = list()),
                    list(name = "Item", levels = 5L, codes = h, intercept = TRUE,
                         columns = list(x))),
       prior = list(beta_mean = c(0, 0), beta_cov = diag(c(100, 100)),
                    sigma2 = list(kind = "inverse_gamma", shape = 1, scale = 1),
                    terms = list(list(kind = "inverse_wishart", scale = matrix(1), df = 2),
                                 list(kind = "huang_wand", df = 2, scales = c(1, 1)))),
       start = list(beta = c(0, 0), sigma2 = 1, covariances = list(matrix(0.5), diag(2))),
       control = list(n_kept = 20L, n_burnin = 5, thin = 2L, keep_effects = TRUE,
                      blocking = "collapsed", hold_variances = FALSE, threads = 1L))
}
edit <- function(f) { s <- fit_list(); f(s) }
as_binary <- function(s) {
  s$response$family <- "binomial"; s$response$link <- "logit"
  s$response$y <- as.double(s$response$y > 1)
  s$prior$sigma2 <- NULL; s$start$sigma2 <- NULL
  s
}
as_counts <- function(s) {
  s$response$family <- "poisson"; s$response$link <- "log"
  s$response$y <- as.double(rpois(length(s$response$y), 3))
  s$prior$sigma2 <- NULL; s$start$sigma2 <- NULL
  s
}
)");
}

// Evaluates one R expression by binding it to `.value` in the global environment. That binding is
// what keeps the result reachable on return, and the next r_value call replaces it, so a caller
// that needs the value for longer must PROTECT it.
SEXP r_value(const std::string &code) {
    harness::r_run(".value <- " + code);
    return Rf_findVar(Rf_install(".value"), R_GlobalEnv);
}

// Reads by position: element 0 of a started list is the handle, element 1 the status, and the
// status begins with its code and then its message. A change of order in the contract would
// therefore break these two helpers as well as the test of the names. The characters are copied
// into a std::string, so the result does not depend on the R object afterwards.
std::string status_code(SEXP started) {
    return CHAR(STRING_ELT(VECTOR_ELT(VECTOR_ELT(started, 1), 0), 0));
}
std::string status_message(SEXP started) {
    return CHAR(STRING_ELT(VECTOR_ELT(VECTOR_ELT(started, 1), 1), 0));
}

// One row of a refusal table. The edit is spliced between `edit(function(s) { ` and ` })`, and its
// last expression becomes the list under test, so a row that assigns must end in `; s`, while one
// such as `unname(s)` is already the value.
struct Refusal {
    const char *edit;  // R code: the body of function(s) that returns the list
    const char *message;
};

// Each refusal: status invalid_input with its whole message, a NULL
// handle, nothing drawn, nothing held.
TEST(GibbsEntry, EveryRefusalIsAStatusNamingThePathAndTheValue) {
    define_fit_list();
    // Messages are compared whole, so a change of wording in the entry needs the same change here.
    // Paths count from 1 as R does. The bad values mostly sit just past a limit: code 6 at row 17
    // of a term with 5 levels, or 4 successes of 3 trials. The matrix (1, 2; 2, 1) is symmetric
    // with determinant 1 - 4 = -3, so it passes the symmetry check and reaches the one for
    // positive definiteness; the start matrix of ones has determinant 0 and is refused there too.
    // NA and NaN are shown differently, as `NA` and `nan`.
    const Refusal refusals[] = {
        {"1", "the fit's list must be a named list; it is a double vector of length 1"},
        {"s$extra <- 1; s", "the fit's list has an element `extra` that it does not take (it takes "
                            "response, fixed, terms, prior, start, control, rows)"},
        {"s$control <- NULL; s", "the fit's list lacks its element `control`"},
        {"unname(s)", "the fit's list must be a named list; its elements have no names"},
        {"c(s, list(fixed = s$fixed))", "the fit's list names `fixed` twice"},
        {"s$response$family <- 'gamma'; s",
         "`response$family` must be \"gaussian\", \"binomial\" or \"poisson\", the families the "
         "sampler fits; it is \"gamma\""},
        {"s$response$link <- 'log'; s",
         "`response$link` must be \"identity\" for the gaussian family; it is \"log\""},
        {"s$response$family <- 'binomial'; s",
         "`response$link` must be \"logit\" or \"probit\" for the binomial family; it is "
         "\"identity\""},
        {"s <- as_binary(s); s$response$y[4] <- 2; s",
         "`response$y` must not exceed one trial (`trials` is NULL); element 4 is 2 of 1"},
        {"s <- as_binary(s); s$response$y[5] <- 0.5; s",
         "`response$y` must be whole numbers of successes; element 5 is 0.5"},
        {"s <- as_binary(s); s$response$trials <- rep(3, 30); s$response$y[6] <- 4; s",
         "`response$y` must not exceed `response$trials`; element 6 is 4 of 3"},
        {"s <- as_binary(s); s$response$trials <- c(rep(3, 29), 0); s",
         "`response$trials` must be whole numbers of trials from 1 to 2^53; element 30 is 0"},
        {"s <- as_binary(s); s$response$weights <- rep(2, 30); s",
         "`response$weights` must be NULL for the binomial family: precision weights belong to "
         "the gaussian family (a binomial response has `trials`)"},
        {"s <- as_binary(s); s$prior$sigma2 <- list(kind = 'inverse_gamma', shape = 1, scale = 1); s",
         "`prior$sigma2` must be absent for the binomial family, which has no residual variance"},
        {"s <- as_binary(s); s$start$sigma2 <- 1; s",
         "`start$sigma2` must be absent for the binomial family, which has no residual variance"},
        {"s <- as_counts(s); s$response$y[8] <- -1; s",
         "`response$y` must be whole counts from 0 to 2^53; element 8 is -1"},
        {"s <- as_counts(s); s$response$y[9] <- 2.5; s",
         "`response$y` must be whole counts from 0 to 2^53; element 9 is 2.5"},
        {"s <- as_counts(s); s$response$link <- 'identity'; s",
         "`response$link` must be \"log\" for the poisson family; it is \"identity\""},
        {"s <- as_counts(s); s$response$trials <- rep(1, 30); s",
         "`response$trials` must be NULL for the poisson family"},
        {"s$prior$sigma2 <- NULL; s", "`prior$sigma2` is required for the gaussian family"},
        {"s$start$sigma2 <- NULL; s", "`start$sigma2` is required for the gaussian family"},
        {"s$response$y <- as.character(s$response$y); s",
         "`response$y` must be a double vector of at least one value; it is a character vector "
         "of length 30"},
        {"s$response$y[7] <- NA; s", "`response$y` must be 30 finite doubles; element 7 is NA"},
        {"s$response$trials <- rep(1, 30); s", "`response$trials` must be NULL for the gaussian family"},
        {"s$response$weights <- c(rep(1, 29), -1); s",
         "`response$weights` must be 30 positive finite doubles; element 30 is -1"},
        {"s$response$weights <- rep(1, 29); s",
         "`response$weights` must be 30 doubles; it is a double vector of length 29"},
        {"s$response$offset <- c(Inf, rep(0, 29)); s",
         "`response$offset` must be 30 finite doubles; element 1 is inf"},
        {"s$fixed$intercept <- NA; s", "`fixed$intercept` must be TRUE or FALSE; it is NA"},
        {"s$fixed$columns <- list(1:30); s",
         "`fixed$columns[[1]]` must be 30 doubles; it is an integer vector of length 30"},
        {"s$terms <- list(); s", "`terms` must hold at least one term; it is empty"},
        {"s$terms[[2]]$codes[17] <- 6L; s",
         "`terms[[2]]$codes` must be 30 integers in 1..5; element 17 is 6"},
        {"s$terms[[1]]$codes <- as.double(s$terms[[1]]$codes); s",
         "`terms[[1]]$codes` must be 30 integers in 1..6; it is a double vector of length 30"},
        {"s$terms[[1]]$levels <- 0L; s", "`terms[[1]]$levels` must be one whole number in 1..2147483647; it is 0"},
        {"s$terms[[1]]$levels <- 2.5; s", "`terms[[1]]$levels` must be one whole number in 1..2147483647; it is 2.5"},
        {"s$terms[[2]]$name <- NA_character_; s", "`terms[[2]]$name` must be one string; it is a character vector of length 1"},
        {"s$terms[[1]]$intercept <- FALSE; s",
         "`terms[[1]]` must have at least one coefficient: its `intercept` is FALSE and its "
         "`columns` are empty"},
        {"s$terms[[2]]$columns[[1]][3] <- NaN; s",
         "`terms[[2]]$columns[[1]]` must be 30 finite doubles; element 3 is nan"},
        {"s$prior$beta_mean <- 0; s", "`prior$beta_mean` must be 2 doubles; it is a double vector of length 1"},
        {"s$prior$beta_cov <- matrix(c(1, 2, 2, 1), 2); s",
         "`prior$beta_cov` must be a positive-definite 2 x 2 matrix; it is not positive definite"},
        {"s$prior$beta_cov <- matrix(c(1, 0.5, 0, 1), 2); s",
         "`prior$beta_cov` must be a symmetric 2 x 2 matrix; it is not symmetric"},
        {"s$prior$sigma2 <- list(kind = 'uniform'); s",
         "`prior$sigma2$kind` must be \"inverse_gamma\" or \"half_t\"; it is \"uniform\""},
        {"s$prior$sigma2 <- list(shape = 1, scale = 1); s",
         "`prior$sigma2` must be a named list with an element `kind`; it is a list of length 2"},
        {"s$prior$sigma2$shape <- 0; s", "`prior$sigma2$shape` must be positive; it is 0"},
        {"s$prior$sigma2 <- list(kind = 'half_t', df = 3, scale = 1, shape = 2); s",
         "`prior$sigma2` has an element `shape` that it does not take (it takes kind, df, scale)"},
        {"s$prior$terms <- s$prior$terms[1]; s",
         "`prior$terms` must be a list of length 2; it is a list of length 1"},
        {"s$prior$terms[[1]]$df <- 0; s",
         "`prior$terms[[1]]$df` must exceed 0 for a term of 1 coefficient; it is 0"},
        {"s$prior$terms[[2]]$scales <- c(1, -2); s",
         "`prior$terms[[2]]$scales` must be 2 positive scales whose inverse squares are finite; "
         "element 2 is -2"},
        {"s$prior$terms[[2]] <- list(kind = 'lkj', df = 2); s",
         "`prior$terms[[2]]$kind` must be \"inverse_wishart\" or \"huang_wand\"; it is \"lkj\""},
        {"s$start$sigma2 <- -1; s", "`start$sigma2` must be positive; it is -1"},
        {"s$start$covariances[[2]] <- matrix(1, 2, 2); s",
         "`start$covariances[[2]]` must be a positive-definite 2 x 2 matrix; it is not positive "
         "definite"},
        {"s$start$covariances[[1]] <- diag(2); s",
         "`start$covariances[[1]]` must be a 1 x 1 matrix (1 double); it is a double vector of "
         "length 4"},
        {"s$control$n_kept <- 0L; s", "`control$n_kept` must be one whole number in 1..2147483647; it is 0"},
        {"s$control$thin <- NA_integer_; s", "`control$thin` must be one whole number in 1..2147483647; it is NA"},
        {"s$control$blocking <- 'alternating'; s",
         "`control$blocking` must be \"collapsed\" or \"plain\"; it is \"alternating\""},
        {"s$control$threads <- 0L; s", "`control$threads` must be one whole number in 1..1024; it is 0"},
    };
    // Taken once before the loop, so blocks that were already held do not count, and a block left
    // behind by one refusal shows first under that refusal's own edit.
    const long outstanding = pemrix::testing::blocks_outstanding();
    for (const Refusal &r : refusals) {
        SEXP fit = PROTECT(r_value(std::string("edit(function(s) { ") + r.edit + " })"));
        // A fresh script before each start puts the cursor at 0; the check on live_cursor() below
        // then fails if the start draws even one value before it refuses.
        harness::use_script({0.3, 0.6, 0.2});
        SEXP started = R_NilValue;
        // The start must return normally: a refusal travels in the returned list, not as an R
        // error, which would make run_from_r return false. The PROTECT made inside the lambda
        // stays in force after it and is one of the two that the UNPROTECT(2) at the end of the
        // loop body takes off.
        ASSERT_TRUE(harness::run_from_r([&] { started = PROTECT(pemrix_gibbs_start(fit)); }))
            << r.edit;
        EXPECT_EQ(status_code(started), "invalid_input") << r.edit;
        EXPECT_EQ(status_message(started), r.message) << r.edit;
        // With a NULL handle there is no engine for the caller to release, which is why no
        // pemrix_fit_release follows and the block count must already be back at its baseline.
        EXPECT_EQ(VECTOR_ELT(started, 0), R_NilValue) << r.edit;
        EXPECT_EQ(harness::live_cursor(), 0) << r.edit;
        EXPECT_EQ(pemrix::testing::blocks_outstanding(), outstanding) << r.edit;
        EXPECT_EQ(harness::console(), "") << r.edit;
        UNPROTECT(2);
    }
}

// Found by the fuzz target: an element that is not a vector at all (an
// environment, a function, a symbol) where a number or a list belongs is
// refused like any other, not by R's error about its length.
TEST(GibbsEntry, ElementsThatAreNotVectorsAreRefusedByPath) {
    define_fit_list();
    // These messages give the kind alone, without the `of length` part that vectors get, because
    // asking such an object for its length is what has to be avoided. In R, `sum` is a function
    // and `quote(x)` a symbol; the symbol has no wording of its own and falls under `an object of
    // another kind`.
    const Refusal refusals[] = {
        {"s$control$n_kept <- new.env(); s",
         "`control$n_kept` must be one whole number in 1..2147483647; it is an environment"},
        {"s$prior$sigma2$shape <- sum; s",
         "`prior$sigma2$shape` must be one finite number; it is a function"},
        {"s$fixed$intercept <- quote(x); s",
         "`fixed$intercept` must be TRUE or FALSE; it is an object of another kind"},
        {"s$terms[[1]]$name <- new.env(); s", "`terms[[1]]$name` must be one string; it is an environment"},
        {"s$terms <- sum; s", "`terms` must be a list; it is a function"},
    };
    const long outstanding = pemrix::testing::blocks_outstanding();
    for (const Refusal &r : refusals) {
        SEXP fit = PROTECT(r_value(std::string("edit(function(s) { ") + r.edit + " })"));
        SEXP started = R_NilValue;
        ASSERT_TRUE(harness::run_from_r([&] { started = PROTECT(pemrix_gibbs_start(fit)); }))
            << r.edit;
        // Comparing the whole message also tells a refusal apart from R's own error text, and the
        // path in it shows that the check was made at the element itself.
        EXPECT_EQ(status_message(started), r.message) << r.edit;
        EXPECT_EQ(pemrix::testing::blocks_outstanding(), outstanding) << r.edit;
        UNPROTECT(2);
    }
    // And the next call is a call of its own, as ever.
    ASSERT_TRUE(harness::run_from_r([&] { pemrix_contract(); }));
}

// The names of every list the entries return are the contract's, in its
// order, and pemrix_contract hands its table to R.
TEST(GibbsEntry, ReturnedListsAreNamedByTheContract) {
    define_fit_list();
    harness::use_r_generator(11);
    // Joins the names of an R expression's value with spaces, so that one string comparison covers
    // their number, spelling and order. The argument is R code, which lets a check reach into
    // nested lists such as `result$effects[[2]]`.
    auto names = [](const std::string &code) {
        harness::r_run(".names <- paste(names(" + code + "), collapse = ' ')");
        return std::string(CHAR(STRING_ELT(Rf_findVar(Rf_install(".names"), R_GlobalEnv), 0)));
    };
    // Builds the same space-joined form from the contract's table: the separator goes before every
    // name but the first, so names a and b give `a b` with no space at either end.
    auto table = [](const pemrix::contract::ListKind &kind) {
        std::string all;
        for (int k = 0; k < kind.count; ++k) all += (k ? " " : "") + std::string(kind.name(k));
        return all;
    };
    namespace c = pemrix::contract;
    SEXP fit = PROTECT(r_value("fit_list()"));
    // This slot protects only the placeholder NULL. The list that the start returns is kept
    // reachable by the global binding `started` made in the lambda, and its handle must live until
    // the release at the end of the test.
    SEXP started = PROTECT(r_value("NULL"));
    ASSERT_TRUE(harness::run_from_r([&] {
        started = pemrix_gibbs_start(fit);
        Rf_defineVar(Rf_install("started"), started, R_GlobalEnv);
        // More sweeps than the 45 the control asks for, so a single run takes the chain to its end
        // before the result is read.
        SEXP sweeps = PROTECT(Rf_ScalarReal(100.0));
        Rf_defineVar(Rf_install("run"), pemrix_fit_run(VECTOR_ELT(started, 0), sweeps), R_GlobalEnv);
        Rf_defineVar(Rf_install("result"), pemrix_fit_result(VECTOR_ELT(started, 0)), R_GlobalEnv);
        Rf_defineVar(Rf_install("contract"), pemrix_contract(), R_GlobalEnv);
        UNPROTECT(1);
    }));
    EXPECT_EQ(names("started"), table(c::kStarted));
    EXPECT_EQ(names("started$status"), table(c::kStatus));
    EXPECT_EQ(names("run"), table(c::kRun));
    EXPECT_EQ(names("result"), table(c::kResult));
    EXPECT_EQ(names("result$effects[[2]]"), table(c::kEffects));
    EXPECT_EQ(names("result$console"), table(c::kConsole));
    // `setNames(nm = x)` returns x named by its own values, which lets the names helper read the
    // strings of each table that pemrix_contract handed to R. The lookup goes by the kind's own
    // name, so a list missing on the R side shows up here.
    for (const c::ListKind *kind : c::kAllKinds)
        EXPECT_EQ(names("setNames(nm = contract[['" + std::string(kind->kind) + "']])"),
                  table(*kind))
            << kind->kind;
    // The loop above visits only the kinds known to C++; equal lengths also rule out an additional
    // list on the R side.
    EXPECT_EQ(harness::r_int("length(contract)"), static_cast<int>(sizeof c::kAllKinds / sizeof c::kAllKinds[0]));
    harness::run_from_r([&] { pemrix_fit_release(VECTOR_ELT(started, 0)); });
    UNPROTECT(2);
}

// A chain run in pieces of three sweeps: its status ok, its shapes, the
// natively computed moments of the effects equal (to rounding) the mean and
// covariance R computes from the kept draws, the triangle order that of
// R's upper.tri column by column, the Huang-Wand term's auxiliary draws
// there and the inverse-Wishart term's absent.
TEST(GibbsEntry, ResultsOfAChainInPiecesHoldTheDrawsAndTheirMoments) {
    define_fit_list();
    harness::use_r_generator(12);
    SEXP fit = PROTECT(r_value("fit_list()"));
    ASSERT_TRUE(harness::run_from_r([&] {
        SEXP started = PROTECT(pemrix_gibbs_start(fit));
        // Twenty pieces of 3 sweeps ask for 60, but the chain ends at 5 + 20 * 2 = 45, which the
        // fifteenth piece reaches. The last five calls therefore run a finished chain and must
        // still report it as done and ok.
        SEXP piece = PROTECT(Rf_ScalarReal(3.0));
        SEXP run = R_NilValue;
        for (int k = 0; k < 20; ++k) run = pemrix_fit_run(VECTOR_ELT(started, 0), piece);
        Rf_defineVar(Rf_install("run"), run, R_GlobalEnv);
        Rf_defineVar(Rf_install("result"), pemrix_fit_result(VECTOR_ELT(started, 0)), R_GlobalEnv);
        pemrix_fit_release(VECTOR_ELT(started, 0));
        UNPROTECT(2);
    }));
    // `done` counts from the start of the chain and not within the piece: a count per piece could
    // not exceed 3 here.
    EXPECT_EQ(harness::r_double("run$done"), 45.0);
    EXPECT_EQ(harness::r_int("identical(result$status$code, 'ok')"), 1);
    // The pair holds the sweeps run and the sweeps recorded. R's identical() is strict about type,
    // so these must be doubles while the dimensions checked below must be integers.
    EXPECT_EQ(harness::r_int("identical(result$sweeps, c(45, 20))"), 1);
    EXPECT_EQ(harness::r_int("identical(dim(result$beta), c(20L, 2L))"), 1);
    EXPECT_EQ(harness::r_int("length(result$sigma2) == 20 && length(result$sigma2_auxiliary) == 0"), 1);
    // A 2 x 2 covariance is stored as its upper triangle, 2 * 3 / 2 = 3 columns, one row for each
    // kept draw.
    EXPECT_EQ(harness::r_int("identical(dim(result$covariances[[2]]), c(20L, 3L))"), 1);
    // A term without auxiliary draws still gives a matrix, with 20 rows and no columns, so code
    // that indexes by row or term needs no special case.
    EXPECT_EQ(harness::r_int("identical(dim(result$auxiliary[[1]]), c(20L, 0L))"), 1);
    EXPECT_EQ(harness::r_int("identical(dim(result$auxiliary[[2]]), c(20L, 2L)) && all(result$auxiliary[[2]] > 0)"), 1);
    // Ten columns are 5 levels times 2 coefficients, the intercept and the slope.
    EXPECT_EQ(harness::r_int("identical(dim(result$effects[[2]]$draws), c(20L, 10L))"), 1);
    // The moments against the draws: level l's coefficients are columns
    // (l - 1) q + 1:q of the draws.
    harness::r_run(R"(
worst <- 0
for (k in 1:2) {
  e <- result$effects[[k]]; q <- ncol(e$mean)
  for (l in seq_len(nrow(e$mean))) {
    d <- e$draws[, (l - 1) * q + seq_len(q), drop = FALSE]
    v <- cov(d)
    worst <- max(worst, abs(colMeans(d) - e$mean[l, ]) / (1e-300 + abs(colMeans(d))),
                 abs(v[upper.tri(v, TRUE)] - e$covariance[l, ]) / (1e-300 + abs(v[upper.tri(v, TRUE)])))
  }
}
)");
    // The largest relative difference over both terms and their levels; the 1e-300 keeps the
    // division defined when R's value is 0. For level 3 of the second term the draws are columns 5
    // and 6. R's cov() divides by n - 1 = 19, so the native covariance must do so too: a divisor
    // of 20 would be 5 % off, far above the 1e-12 left for rounding. A NaN in either moment
    // carries through max() and fails the comparison as well.
    EXPECT_LT(harness::r_double("worst"), 1e-12);
    EXPECT_EQ(harness::console(), "");
    UNPROTECT(1);
}

// A response whose squares overflow: the chain stops at sweep 1, fit_run
// returns the sweeps done and the engine's status, a later run draws
// nothing, and the result holds what was recorded (nothing) and the status.
TEST(GibbsEntry, ANumericFailureInARunningChainIsItsStatus) {
    define_fit_list();
    harness::use_r_generator(13);
    // Values near 1e160 are finite doubles, so the start accepts them, but their squares near
    // 1e320 exceed the largest double, about 1.8e308. The failure thus appears only once a sweep
    // forms the residual sum of squares.
    SEXP fit = PROTECT(r_value("edit(function(s) { s$response$y <- s$response$y * 1e160; s })"));
    ASSERT_TRUE(harness::run_from_r([&] {
        SEXP started = PROTECT(pemrix_gibbs_start(fit));
        SEXP piece = PROTECT(Rf_ScalarReal(10.0));
        Rf_defineVar(Rf_install("run1"), pemrix_fit_run(VECTOR_ELT(started, 0), piece), R_GlobalEnv);
        Rf_defineVar(Rf_install("run2"), pemrix_fit_run(VECTOR_ELT(started, 0), piece), R_GlobalEnv);
        Rf_defineVar(Rf_install("result"), pemrix_fit_result(VECTOR_ELT(started, 0)), R_GlobalEnv);
        pemrix_fit_release(VECTOR_ELT(started, 0));
        UNPROTECT(2);
    }));
    // This text is pasted between single quotes in R code below, so it must not contain an
    // apostrophe.
    const char *message =
        "the residual variance drawn at sweep 1 is not a positive finite number (the residual "
        "sum of squares is inf)";
    // The two runs and the result must carry the same status: the second run repeats the first
    // failure and does not replace it with one of its own or with ok.
    for (const char *run : {"run1", "run2", "result"}) {
        const std::string r = run;
        EXPECT_EQ(harness::r_int("identical(" + r + "$status$code, 'not_finite')"), 1) << run;
        EXPECT_EQ(harness::r_int("identical(" + r + "$status$message, '" + message + "')"), 1) << run;
        // The status names the sweep that failed, counted from 1, while `done` counts completed
        // sweeps; a failure in the first sweep therefore gives 1 here and 0 below.
        EXPECT_EQ(harness::r_double(r + "$status$sweep"), 1.0) << run;
    }
    EXPECT_EQ(harness::r_double("run1$done"), 0.0);
    EXPECT_EQ(harness::r_double("run2$done"), 0.0);
    // With nothing recorded, beta must still be a matrix, one of zero rows: for a NULL, nrow()
    // would give no number to compare.
    EXPECT_EQ(harness::r_int("identical(result$sweeps, c(0, 0)) && nrow(result$beta) == 0"), 1);
    EXPECT_EQ(harness::console(), "");
    UNPROTECT(1);
}

// An interrupt in the middle of a sweep: R sees it; then fit_run says so
// in its status (and runs nothing), and fit_result returns the sweeps
// recorded before it with the same status.
TEST(GibbsEntry, AnInterruptedChainKeepsWhatItRecorded) {
    define_fit_list();
    harness::use_r_generator(14);
    SEXP fit = PROTECT(r_value("fit_list()"));
    SEXP started = PROTECT(r_value("NULL"));
    ASSERT_TRUE(harness::run_from_r([&] { started = pemrix_gibbs_start(fit); }));
    // The earlier PROTECT covers the NULL that the variable held at the time, not the list
    // assigned since, so the new value needs its own.
    PROTECT(started);
    SEXP handle = VECTOR_ELT(started, 0);
    // Nine sweeps pass the burn-in of 5 and end on a recorded sweep, so the next piece begins with
    // sweep 10 and there are two draws whose survival can be checked.
    SEXP first = PROTECT(Rf_ScalarReal(9.0));
    ASSERT_TRUE(harness::run_from_r([&] { pemrix_fit_run(handle, first); }));
    // The piece's host calls: its argument read, the look for an interrupt
    // that came between pieces, then the first look within its sweep.
    ht::set_interrupt_budget(1);
    // The number depends on the order of host calls inside pemrix_fit_run. If another call were
    // added ahead of the look within the sweep, the third would fall earlier, and the test would
    // no longer interrupt a sweep under way; the count has to change with it.
    ht::fail_host_call_at(3, ht::Failure::interrupt);
    // The interrupt leaves through R, so this call returns no list. What happened can be learned
    // only from a later call on the same handle, which is why the engine has to remember it.
    EXPECT_FALSE(harness::run_from_r([&] { pemrix_fit_run(handle, first); }));
    // The injected failure and the budget are both put back before the handle is used again;
    // otherwise the calls that read the status could be interrupted themselves.
    ht::fail_host_call_at(0, ht::Failure::interrupt);
    ht::set_interrupt_budget(0);
    ASSERT_TRUE(harness::run_from_r([&] {
        Rf_defineVar(Rf_install("run"), pemrix_fit_run(handle, first), R_GlobalEnv);
        Rf_defineVar(Rf_install("result"), pemrix_fit_result(handle), R_GlobalEnv);
    }));
    EXPECT_EQ(harness::r_int("identical(run$status$code, 'interrupted')"), 1);
    // Nine completed sweeps, although the tenth had begun: the sweep that was cut off is named in
    // the status as 10 and is not counted as done.
    EXPECT_EQ(harness::r_double("run$done"), 9.0);
    EXPECT_EQ(harness::r_double("run$status$sweep"), 10.0);
    EXPECT_EQ(harness::r_int("identical(result$status, run$status)"), 1);
    // Sweeps 7 and 9 were recorded (burn-in 5, thinning 2).
    EXPECT_EQ(harness::r_int("identical(result$sweeps, c(9, 2)) && nrow(result$beta) == 2"), 1);
    ASSERT_TRUE(harness::run_from_r([&] { pemrix_fit_release(handle); }));
    // The console text is read and dropped here, not compared with an empty string as in the tests
    // without an interrupt.
    harness::console();
    UNPROTECT(3);
}

// Every block the start obtains refused in turn: a storage status (and
// its message), a NULL handle, nothing drawn, nothing held.
TEST(GibbsEntry, EveryBlockOfTheStartFailsAsAStatus) {
    define_fit_list();
    SEXP fit = PROTECT(r_value("fit_list()"));
    // Taken before the counting run, so a block that a full start and its release failed to give
    // back would also show, at k = 1.
    const long outstanding = pemrix::testing::blocks_outstanding();
    harness::use_script(std::vector<double>(400, 0.3125));
    // Position 0 refuses nothing, so this start succeeds and serves to count its allocations. It
    // must be released inside the lambda, since a successful start owns storage through its
    // handle.
    pemrix::testing::fail_allocation_at(0);
    ASSERT_TRUE(harness::run_from_r([&] {
        SEXP started = PROTECT(pemrix_gibbs_start(fit));
        pemrix_fit_release(VECTOR_ELT(started, 0));
        UNPROTECT(1);
    }));
    const long blocks = pemrix::testing::allocations_counted();
    // Guards the loop below: if the counter stopped seeing the engine's allocations, the loop
    // would run few times or not at all and the test would pass without testing anything.
    ASSERT_GT(blocks, 40);
    harness::console();
    // Positions count from 1, so the bound is inclusive and the last block is refused too. The
    // script is the same as in the counting run, which keeps each start on the same path up to
    // block k.
    for (long k = 1; k <= blocks; ++k) {
        harness::use_script(std::vector<double>(400, 0.3125));
        pemrix::testing::fail_allocation_at(k);
        SEXP started = R_NilValue;
        ASSERT_TRUE(harness::run_from_r([&] { started = PROTECT(pemrix_gibbs_start(fit)); }))
            << "block " << k;
        // Switched off before the checks, so that nothing requested after the start can be refused
        // in its place.
        pemrix::testing::fail_allocation_at(0);
        EXPECT_EQ(status_code(started), "storage") << "block " << k;
        // Only the common phrase is required, which leaves the rest of the message free to differ
        // from block to block; the full text is printed when the phrase is missing.
        EXPECT_NE(status_message(started).find("could not obtain the storage"), std::string::npos)
            << "block " << k << ": " << status_message(started);
        EXPECT_EQ(VECTOR_ELT(started, 0), R_NilValue) << "block " << k;
        EXPECT_EQ(harness::live_cursor(), 0) << "block " << k;
        EXPECT_EQ(harness::console(), "") << "block " << k;
        // A start refused at block k may already hold up to k - 1 others, for instance 40 when the
        // 41st is refused, and has to give them back itself, because the NULL handle leaves the
        // caller nothing to release.
        EXPECT_EQ(pemrix::testing::blocks_outstanding(), outstanding) << "block " << k;
        UNPROTECT(1);
    }
    UNPROTECT(1);
}

}  // namespace
