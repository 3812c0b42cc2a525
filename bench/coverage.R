# Coverage of the intervals the package reports, on data simulated with known
# parameters: 100 data sets of m = 30 groups x J = 10 positions from
#   y = 1 + 0.5 x + b_g + c_j + e,  b_g ~ N(0, 0.6), c_j ~ N(0, 0.4),
#   e ~ N(0, 1), x ~ N(0, 1) per row,
# each fitted by the full Bayesian sampler (95 % credible intervals from
# confint()), by the conditional iteration (the 2.5 % - 97.5 % range of its
# path, which is not an interval and is shown for comparison), and, when
# lme4 is installed, by lme4's REML fit with Wald intervals. Prints the
# share of data sets whose interval holds the true value, with its binomial
# standard error.
#
#   Rscript bench/coverage.R [data sets]      # default 100
suppressPackageStartupMessages(library(Pemrix))
arguments <- commandArgs(trailingOnly = TRUE)
sets <- if (length(arguments)) as.integer(arguments[1]) else 100L
truth <- c("(Intercept)" = 1, x = 0.5, sigma2 = 1, "g (Intercept)" = 0.6,
           "j (Intercept)" = 0.4)
simulate <- function(seed, m = 30, J = 10) {
  set.seed(seed)
  d <- expand.grid(j = seq_len(J), g = seq_len(m))
  d$x <- rnorm(nrow(d))
  b <- rnorm(m, sd = sqrt(truth[["g (Intercept)"]]))
  c <- rnorm(J, sd = sqrt(truth[["j (Intercept)"]]))
  d$y <- truth[["(Intercept)"]] + truth[["x"]] * d$x + b[d$g] + c[d$j] +
    rnorm(nrow(d), sd = sqrt(truth[["sigma2"]]))
  d
}
covered <- list(bayes = NULL, podm0 = NULL, lme4 = NULL)
started <- proc.time()[["elapsed"]]
for (s in seq_len(sets)) {
  d <- simulate(1000 + s)
  fit <- suppressWarnings(pemrix_fit(y ~ x + (1 | g) + (1 | j), data = d, method = "bayes",
                                     n_kept = 2000, n_burnin = 500, seed = s,
                                     progress = FALSE))
  intervals <- confint(fit, parm = names(truth))
  covered$bayes <- rbind(covered$bayes, intervals[, 1] <= truth & truth <= intervals[, 2])
  old <- suppressWarnings(pemrix_fit(y ~ x + (1 | g) + (1 | j), data = d, method = "podm0",
                                     n_kept = 2000, n_burnin = 500, seed = s,
                                     progress = FALSE))
  path <- as.matrix(old$path)[, names(truth)]
  ranges <- apply(path, 2, quantile, c(0.025, 0.975))
  covered$podm0 <- rbind(covered$podm0, ranges[1, ] <= truth & truth <= ranges[2, ])
  if (requireNamespace("lme4", quietly = TRUE)) {
    reml <- lme4::lmer(y ~ x + (1 | g) + (1 | j), data = d)
    wald <- suppressMessages(stats::confint(reml, method = "Wald"))[c("(Intercept)", "x"), ]
    covered$lme4 <- rbind(covered$lme4, wald[, 1] <= truth[1:2] & truth[1:2] <= wald[, 2])
  }
}
report <- function(name, hits) {
  if (is.null(hits)) return(invisible())
  rate <- colMeans(hits)
  cat(sprintf("%-28s %s\n", name, paste(sprintf("%s %.2f (%.2f)", colnames(hits), rate,
                                                   sqrt(rate * (1 - rate) / nrow(hits))),
                                           collapse = ", ")))
}
cat(sprintf("Coverage of the true values over %d data sets (binomial s.e.), %.0f s:\n",
            sets, proc.time()[["elapsed"]] - started))
report("bayes: 95 % credible", covered$bayes)
report("podm0: 95 % path range", covered$podm0)
report("lme4: 95 % Wald", covered$lme4)
