# Simulation-based calibration (Talts et al. 2018) of the default prior's
# kinds through pemrix_fit(): Huang-Wand priors on a term with a correlated
# random slope (q = 2) and on a random intercept (q = 1), a half-t prior on
# sigma, at fixed scales. Each replication draws the parameters from the
# prior (every standard deviation as A |t_nu|, the slope term's covariance
# from the Huang-Wand mixture by rWishart), data from the model on a 12 x 6
# crossed layout with a row covariate, fits them, and ranks every true value
# among 99 draws (every 20th of 1980 sweeps after 500; 100 possible ranks,
# 10 to a bin). Pearson's
# chi-square of the ranks in 10 bins (9 degrees of freedom: 21.67 is the
# 0.01 point, 27.88 the 0.001 point).
#
#   Rscript bench/coverage-sbc.R [replications [processes]]    # 400, 6
suppressPackageStartupMessages({
  library(Pemrix)
  library(parallel)
})
arguments <- commandArgs(trailingOnly = TRUE)
replications <- if (length(arguments)) as.integer(arguments[1]) else 400L
processes <- if (length(arguments) > 1) as.integer(arguments[2]) else 6L

A_slope <- c(1, 0.5)
A_item <- 0.7
A_sigma <- 1
beta_sd <- 2
prior <- pemrix_prior(beta_mean = 0, beta_cov = beta_sd^2,
                      sigma2 = prior_half_t(df = 3, scale = A_sigma),
                      terms = list(g = prior_huang_wand(df = 2, scales = A_slope),
                                   j = prior_huang_wand(df = 2, scales = A_item)))

replicate_ranks <- function(r) {
  set.seed(30000 + r)
  nu <- 2
  a <- 1 / rgamma(2, shape = 1 / 2, rate = 1 / A_slope^2)
  Psi <- diag(2 * nu / a)
  D_g <- solve(rWishart(1, nu + 2 - 1, solve(Psi))[, , 1])
  D_j <- (A_item * rt(1, df = nu))^2
  sigma2 <- (A_sigma * rt(1, df = 3))^2
  beta <- rnorm(2, sd = beta_sd)
  d <- expand.grid(j = 1:6, g = 1:12)
  d$x <- rnorm(nrow(d))
  b <- matrix(rnorm(24), 12) %*% chol(D_g)
  d$y <- beta[1] + beta[2] * d$x + b[d$g, 1] + b[d$g, 2] * d$x +
    rnorm(6, sd = sqrt(D_j))[d$j] + rnorm(nrow(d), sd = sqrt(sigma2))
  truth <- c("(Intercept)" = beta[1], x = beta[2], sigma2 = sigma2,
             "g (Intercept)" = D_g[1, 1], "g cov((Intercept), x)" = D_g[1, 2],
             "g x" = D_g[2, 2], "j (Intercept)" = D_j)
  fit <- suppressWarnings(pemrix_fit(y ~ x + (1 + x | g) + (1 | j), data = d, prior = prior,
                                     n_kept = 99, thin = 20, n_burnin = 500, seed = r,
                                     progress = FALSE))
  draws <- as.matrix(fit$path)[, names(truth)]
  colSums(sweep(draws, 2, truth, `<`))
}

started <- proc.time()[["elapsed"]]
ranks <- do.call(rbind, mclapply(seq_len(replications), replicate_ranks, mc.cores = processes))
bins <- 10
cat(sprintf("%d replications in %.0f s; ranks among 99 draws in %d bins\n", replications,
            proc.time()[["elapsed"]] - started, bins))
cat("| quantity | chi-square (9 df) | p | counts |\n|---|---|---|---|\n")
for (name in colnames(ranks)) {
  counts <- tabulate(pmin(ranks[, name] %/% (100 / bins), bins - 1) + 1, bins)
  expected <- replications / bins
  statistic <- sum((counts - expected)^2 / expected)
  cat(sprintf("| %s | %.2f | %.3f | %s |\n", name, statistic,
              pchisq(statistic, bins - 1, lower.tail = FALSE), paste(counts, collapse = " ")))
}
