# Effective sizes: the multi-chain estimator of Stan and the posterior
# package, computed once per fit.

test_that("effective sizes are those of posterior's basic estimator", {
  skip_if_not_installed("posterior")
  set.seed(5)
  chain <- function(phi, n)
    if (phi == 0) stats::rnorm(n) else as.numeric(stats::arima.sim(list(ar = phi), n))
  cases <- list(list("independent draws", 0, 2000, 2), list("phi 0.5", 0.5, 5000, 1),
                list("phi 0.9, two chains", 0.9, 5000, 2),
                list("phi 0.99, four chains", 0.99, 20000, 4))
  for (case in cases) {
    draws <- vapply(seq_len(case[[4]]), function(k) chain(case[[2]], case[[3]]),
                    numeric(case[[3]]))
    expect_equal(Pemrix:::effective_size(draws), posterior::ess_basic(draws),
                 tolerance = 0.03, info = case[[1]])
  }
  # Chains that disagree: far fewer effective draws than the draws.
  apart <- cbind(rnorm(1000), rnorm(1000) + 3)
  expect_lt(Pemrix:::effective_size(apart), 10)
})

test_that("draws that do not move, or are not finite, have no effective size", {
  expect_identical(Pemrix:::effective_size(matrix(2, 100, 2)), NA_real_)
  expect_identical(Pemrix:::effective_size(matrix(c(1, Inf, rnorm(98)), 100)), NA_real_)
  # A scale of 1e-300 is the scale of 1.
  x <- matrix(as.numeric(stats::arima.sim(list(ar = 0.7), 3000)), 1000)
  expect_equal(Pemrix:::effective_size(x * 1e-300), Pemrix:::effective_size(x))
})

test_that("a fit keeps its effective sizes, and summary() shows them", {
  fit <- quietly_short(pemrix_fit(y ~ x1 + (1 | plot) + (1 | week), data = crossed_frame(),
                                  n_kept = 200, n_burnin = 20, seed = 2, progress = FALSE))
  expect_identical(names(fit$effective_sizes), colnames(as.matrix(fit$path)))
  expect_identical(summary(fit)$statistics[, "Eff. size"], fit$effective_sizes)
})
