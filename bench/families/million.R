# A crossed binary model at 10^6 rows: the time pemrix takes to 1000
# effective draws of every parameter, beside the time of lme4's Laplace fit
# (glmer, nAGQ = 1) of the same model on the same data. Comparison only.
#
#   Rscript bench/families/million.R TOOL [LINK [SWEEPS [THREADS]]]
#
# TOOL is pemrix or glmer. The layout: 2000 subjects by 1000 items with half
# the cells empty (10^6 rows), a covariate, subject and item intercepts
# (logit -0.3 + 0.8 x + a_s + b_i, sd(a) = 1, sd(b) = 0.7; the probit
# layout the same predictor over 1.7). pemrix runs one chain of SWEEPS kept
# sweeps (default 6000) after 300 on THREADS threads (default 1) and
# reports its time, the effective sizes, the time to 1000 effective draws
# of the slowest parameter (its kept sweeps' time times 1000 over the least
# effective size) and the whole call's time to them (setup and burn-in
# included, the sweeps' time taken as even).
args <- commandArgs(trailingOnly = TRUE)
tool <- args[1]
link <- if (length(args) > 1L) args[2] else "logit"
sweeps <- if (length(args) > 2L) as.integer(args[3]) else 6000L
threads <- if (length(args) > 3L) as.integer(args[4]) else 1L

million_layout <- function(link) {
  set.seed(1e6)
  m <- 2000; J <- 1000
  cells <- sample(m * J, 1e6)
  d <- data.frame(s = (cells - 1) %/% J + 1, i = (cells - 1) %% J + 1)
  d$x <- rnorm(nrow(d))
  eta <- -0.3 + 0.8 * d$x + rnorm(m, 0, 1)[d$s] + rnorm(J, 0, 0.7)[d$i]
  d$y <- if (link == "logit") rbinom(nrow(d), 1, plogis(eta)) else
    rbinom(nrow(d), 1, pnorm(eta / 1.7))
  d$s <- factor(d$s); d$i <- factor(d$i)
  d
}

d <- million_layout(link)
if (tool == "glmer") {
  suppressMessages(library(lme4))
  time <- system.time(fit <- glmer(y ~ x + (1 | s) + (1 | i), data = d,
                                   family = binomial(link), nAGQ = 1))[["elapsed"]]
  cat(sprintf("million %d glmer %s seconds %.1f\n", nrow(d), link, time))
  print(summary(fit)$coefficients)
  print(VarCorr(fit))
} else {
  suppressMessages(library(Pemrix))
  A <- if (link == "logit") pi / sqrt(3) else 1
  prior <- pemrix_prior(beta_mean = 0, beta_cov = diag(2.5^2, 2),
                        terms = list(s = prior_huang_wand(2, A), i = prior_huang_wand(2, A)))
  burnin <- 300L
  time <- system.time(fit <- suppressWarnings(pemrix_fit(
    y ~ x + (1 | s) + (1 | i), data = d, family = binomial(link), prior = prior,
    n_kept = sweeps, n_burnin = burnin, chains = 1, seed = 1, keep_effects = FALSE,
    progress = FALSE, threads = threads)))[["elapsed"]]
  draws <- as.matrix(fit$path)
  ess <- coda::effectiveSize(coda::mcmc(draws))
  kept <- time * sweeps / (sweeps + burnin)
  needed <- sweeps * 1000 / min(ess)
  cat(sprintf(paste("million %d pemrix %s threads %d sweeps %d seconds %.1f kept_seconds %.1f",
                    "least_ess %.0f seconds_to_1000 %.1f call_to_1000 %.1f\n"),
              nrow(d), link, threads, sweeps, time, kept, min(ess), kept * 1000 / min(ess),
              time * (needed + burnin) / (sweeps + burnin)))
  print(rbind(mean = colMeans(draws), ess = ess))
}
