# ess-vs-mcmcglmm.R - effective draws per second of every parameter, from
# R, of pemrix_fit() against MCMCglmm given the same model and the same
# priors (the preset "conjugate" of pemrix_prior, inverse-Wishart and
# inverse-gamma, which MCMCglmm can take: fit$prior; bench/terms/peers.R maps
# them), on three layouts:
#   penicillin  lme4's Penicillin, diameter ~ 1 + (1 | plate) + (1 | sample),
#               24 x 6 cells of one row
#   40x12       y ~ x + (1 + x | g) + (1 + x | h), 40 x 12 cells with 30 % of
#               them empty and 1 to 3 rows in the others
#   200x20      y ~ x + (1 | g) + (1 | h), 200 x 20 cells of one row
# Each sampler's rate is coda's effectiveSize of its kept draws over the
# seconds of its whole call (setup and summaries included); the ratio is
# Pemrix's over MCMCglmm's, parameter by parameter, and its smallest is the
# figure. Needs the Pemrix package, lme4 and MCMCglmm.
#
#   R_LIBS=_build/rlib Rscript bench/scale/ess-vs-mcmcglmm.R [LAYOUT ...]
here <- dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)))
source(file.path(here, "..", "terms", "peers.R"))
suppressMessages(library(Pemrix))

simulated <- function(m, J, slopes, missing, seed) {
  set.seed(seed)
  cells <- expand.grid(g = seq_len(m), h = seq_len(J))
  if (missing > 0) cells <- cells[stats::runif(nrow(cells)) > missing, ]
  copies <- if (missing > 0) sample(1:3, nrow(cells), TRUE) else rep(1L, nrow(cells))
  d <- cells[rep(seq_len(nrow(cells)), copies), ]
  d$x <- rnorm(nrow(d))
  b <- matrix(rnorm(2 * m, sd = c(1, 0.5)), m, byrow = TRUE)
  c <- matrix(rnorm(2 * J, sd = c(0.7, 0.3)), J, byrow = TRUE)
  d$y <- 1 + 0.5 * d$x + b[d$g, 1] + c[d$h, 1] +
    if (slopes) b[d$g, 2] * d$x + c[d$h, 2] * d$x else 0
  d$y <- d$y + rnorm(nrow(d))
  d$g <- factor(d$g)
  d$h <- factor(d$h)
  d
}

layouts <- list(
  penicillin = list(formula = diameter ~ 1 + (1 | plate) + (1 | sample),
                    data = function() lme4::Penicillin, kept = 100000, peer = 20000),
  "40x12" = list(formula = y ~ x + (1 + x | g) + (1 + x | h),
                 data = function() simulated(40, 12, TRUE, 0.3, 3), kept = 50000, peer = 10000),
  "200x20" = list(formula = y ~ x + (1 | g) + (1 | h),
                  data = function() simulated(200, 20, FALSE, 0, 4), kept = 20000, peer = 5000))

args <- commandArgs(trailingOnly = TRUE)
chosen <- if (length(args)) args else names(layouts)
cat(sprintf("R %s, Pemrix %s, MCMCglmm %s\n", getRversion(), packageVersion("Pemrix"),
            packageVersion("MCMCglmm")))
for (name in chosen) {
  set <- layouts[[name]]
  data <- set$data()
  # The library and the packages loaded before the timed call.
  invisible(suppressWarnings(pemrix_fit(set$formula, data, n_kept = 10, n_burnin = 0,
                                        seed = 1, prior = pemrix_prior("conjugate"),
                                        progress = FALSE)))
  seconds <- system.time(fit <- suppressWarnings(pemrix_fit(
    set$formula, data, n_kept = set$kept, n_burnin = 1000, seed = 1,
    prior = pemrix_prior("conjugate"), keep_effects = FALSE, progress = FALSE,
    threads = 1)))[["elapsed"]]
  ours <- ess_per_second(pemrix_draws(fit), seconds)
  model <- list(formula = set$formula, data = data, terms = lapply(fit$terms, function(term)
    list(name = term$name, factor = term$factor, columns = term$effects)))
  peer <- run_mcmcglmm(model, fit$prior, set$peer, max(500, set$peer %/% 10))
  # Both in the path's order: beta, sigma2, each term's triangle.
  ratio <- ours$rate / unname(peer$rate)
  cat(sprintf("\n%s (%d rows): Pemrix %d draws in %.2f s, MCMCglmm %d in %.2f s; smallest ratio %.1f\n",
              name, nrow(data), set$kept, ours$seconds, set$peer, peer$seconds, min(ratio)))
  print(signif(data.frame("ESS/s Pemrix" = ours$rate, "ESS/s MCMCglmm" = unname(peer$rate),
                          ratio = ratio, "mean Pemrix" = ours$mean,
                          "mean MCMCglmm" = unname(peer$mean), check.names = FALSE), 4))
  flush(stdout())
}
