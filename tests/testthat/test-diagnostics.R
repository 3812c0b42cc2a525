# The diagnostics of a fit's draws: posterior's figures on the same draws,
# at any scale, for one chain and several, computed once per fit and read by
# summary(); the warnings they give, and the fits they leave alone.

posterior_figures <- function(chains) {
  probs <- c(0.025, 0.5, 0.975)
  c(mean = mean(chains), sd = sd(as.vector(chains)),
    stats::setNames(quantile(as.vector(chains), probs, names = FALSE),
                    c("q2.5", "q50", "q97.5")),
    mcse_mean = posterior::mcse_mean(chains),
    stats::setNames(posterior::mcse_quantile(chains, probs),
                    c("mcse_q2.5", "mcse_q50", "mcse_q97.5")),
    rhat = posterior::rhat(chains), ess_bulk = posterior::ess_bulk(chains),
    ess_tail = posterior::ess_tail(chains))
}

test_that("summary's R-hat, effective sizes and Monte Carlo errors are posterior's", {
  d <- crossed_frame()
  for (chains in 1:2) {
    fit <- lean_fit(y ~ x1 + (1 + x2 | plot) + (1 | week), d, n_kept = 300, chains = chains)
    statistics <- summary(fit)$statistics
    for (name in colnames(as.matrix(fit$path))) {
      draws <- if (chains == 1L) matrix(fit$path[, name]) else
        cbind(fit$path[[1]][, name], fit$path[[2]][, name])
      expected <- posterior_figures(draws)
      expect_equal(fit$diagnostics[name, ], expected, info = name)
      expect_equal(unname(statistics[name, c("R-hat", "ESS bulk", "ESS tail", "MCSE mean")]),
                   unname(expected[c("rhat", "ess_bulk", "ess_tail", "mcse_mean")]),
                   info = name)
    }
    # The means are the fit's estimates, to the bit.
    expect_identical(fit$diagnostics[, "mean"], fit$estimates)
  }
})

# A path of one quantity `x` from a matrix of iterations x chains.
one_quantity_path <- function(draws)
  coda::mcmc.list(lapply(seq_len(ncol(draws)), function(k) coda::mcmc(cbind(x = draws[, k]))))

test_that("the table is posterior's on awkward draws, to 1e-10 relative", {
  set.seed(11)
  ar <- function(n, phi) as.vector(stats::filter(rnorm(n), phi, "recursive"))
  antithetic <- rnorm(1000) * rep(c(1, -1), 500)
  cases <- list(
    "one chain, odd length" = matrix(rnorm(1001)),
    "two chains, even length, autocorrelated" = matrix(ar(2000, 0.7), ncol = 2),
    "four chains, Cauchy tails" = matrix(rt(4 * 333, 1), ncol = 4),
    "Poisson draws (ties)" = matrix(as.double(rpois(4 * 250, 2)), ncol = 4),
    "rare events: a tail indicator constant" = matrix(as.double(rbinom(600, 1, 0.02)), ncol = 2),
    "antithetic chain (capped effective size)" = matrix(antithetic),
    "one chain stuck at one value" = cbind(rep(1, 500), rnorm(500)),
    "slow mixing (lags in the hundreds)" = matrix(ar(20000, 0.995), ncol = 2),
    "two chains of four draws" = matrix(rnorm(8), ncol = 2))
  for (name in names(cases)) {
    draws <- cases[[name]]
    table <- Pemrix:::draw_diagnostics(one_quantity_path(draws))
    expected <- suppressWarnings(posterior_figures(draws))
    got <- table[1, ]
    expect_identical(is.na(got), is.na(expected), info = name)
    known <- !is.na(expected)
    expect_lt(max(abs(got[known] - expected[known]) / pmax(abs(expected[known]), 1e-300)),
              1e-10, label = name)
  }
})

test_that("draws that are not finite numbers are refused with the quantity and place", {
  cases <- list(list(NaN, "NA or NaN"), list(NA, "NA or NaN"), list(Inf, "Inf"),
                list(-Inf, "-Inf"))
  for (case in cases) {
    draws <- matrix(rnorm(40), ncol = 2)
    draws[7, 2] <- case[[1]]
    expect_error(Pemrix:::draw_diagnostics(one_quantity_path(draws)),
                 sprintf("the draws of `x` hold %s (chain 2, iteration 7): diagnostics need finite draws",
                         case[[2]]), fixed = TRUE, class = "pemrix_error_input")
  }
})

test_that("the diagnostics do not depend on the draws' scale, near the ends of the range", {
  set.seed(3)
  draws <- cbind(a = cumsum(rnorm(400)) / 10 + rnorm(400), b = rgamma(400, 0.5), c = 2)
  path <- coda::mcmc.list(coda::mcmc(draws[1:200, ]), coda::mcmc(draws[201:400, ]))
  plain <- Pemrix:::draw_diagnostics(path)
  for (power in c(-1000, 1000)) {
    scaled <- Pemrix:::draw_diagnostics(coda::mcmc.list(lapply(path, function(chain)
      coda::mcmc(chain * 2^power))))
    location <- c("mean", "sd", "q2.5", "q50", "q97.5", "mcse_mean", "mcse_q2.5",
                  "mcse_q50", "mcse_q97.5")
    expect_identical(scaled[, location], plain[, location] * 2^power)
    expect_identical(scaled[, c("rhat", "ess_bulk", "ess_tail")],
                     plain[, c("rhat", "ess_bulk", "ess_tail")])
  }
  # A quantity that does not move has no R-hat or effective size and no
  # Monte Carlo error.
  expect_identical(unname(plain["c", ]), c(2, 0, 2, 2, 2, 0, 0, 0, 0, NA, NA, NA))
})

test_that("a healthy fit of a heavy-tailed variance does not warn", {
  # Six samples: the sample variance's posterior has a long right tail
  # (its 97.5 % quantile about four times its median), where the classic
  # potential scale reduction factor gives false alarms.
  data(penicillin, package = "Pemrix", envir = environment())
  for (seed in 1:3) {
    fit <- expect_silent(pemrix_fit(diameter ~ 1 + (1 | plate) + (1 | sample),
                                    data = penicillin, seed = seed, progress = FALSE))
    tail <- fit$diagnostics["sample (Intercept)", ]
    expect_gt(tail[["q97.5"]] / tail[["q50"]], 3)
  }
})
