# diagnostics-vs-posterior.R - the seconds a quantity's diagnostics table
# takes (mean, sd, quantiles, their Monte Carlo errors, split R-hat, bulk
# and tail effective sizes), the library's one pass per quantity against the
# same table from posterior's functions called one by one, at 10^3, 10^4
# and 10^5 draws (pooled over 1 to 4 chains), in one run; and the largest
# relative difference between the two tables.
#
#   R_LIBS=_build/rlib taskset -c 6 Rscript bench/diagnostics-vs-posterior.R
suppressMessages(library(Pemrix))

probs <- c(0.025, 0.5, 0.975)

# The table from posterior's functions, one quantity at a time, on the draws
# over a power of two near their size.
posterior_table <- function(columns) {
  t(vapply(columns, function(draws) {
    scale <- 2^floor(log2(max(abs(draws))))
    unit <- draws / scale
    pooled <- as.vector(unit)
    suppressWarnings(c(mean(pooled) * scale, stats::sd(pooled) * scale,
      stats::quantile(pooled, probs, names = FALSE) * scale,
      posterior::mcse_mean(unit) * scale,
      unname(posterior::mcse_quantile(unit, probs)) * scale,
      posterior::rhat(unit), posterior::ess_bulk(unit), posterior::ess_tail(unit)))
  }, numeric(12)))
}

# The seconds per call, from enough calls to take about a second.
seconds_per_call <- function(f) {
  calls <- 1L
  repeat {
    elapsed <- system.time(for (k in seq_len(calls)) f())[["elapsed"]]
    if (elapsed >= 0.5 || calls >= 1024L) return(elapsed / calls)
    calls <- calls * 4L
  }
}

quantities <- 8L
cat(sprintf("R %s, Pemrix %s, posterior %s; %d quantities, AR(1) draws with phi 0.6\n",
            getRversion(), packageVersion("Pemrix"), packageVersion("posterior"), quantities))
# posterior's functions and the library, once each before the timings.
invisible(posterior_table(list(matrix(rnorm(200), ncol = 2))))
invisible(Pemrix:::draw_diagnostics(coda::mcmc(matrix(rnorm(200), ncol = 2))))
rows <- list()
for (draws in c(1e3, 1e4, 1e5)) for (chains in 1:4) {
  set.seed(draws + chains)
  n <- draws %/% chains
  path <- coda::mcmc.list(lapply(seq_len(chains), function(k) coda::mcmc(vapply(
    seq_len(quantities), function(j) as.vector(stats::filter(rnorm(n), 0.6, "recursive")),
    numeric(n)))))
  columns <- lapply(seq_len(quantities), function(j)
    do.call(cbind, lapply(path, function(chain) unname(chain[, j]))))
  native <- seconds_per_call(function() Pemrix:::draw_diagnostics(path)) / quantities
  reference <- seconds_per_call(function() posterior_table(columns)) / quantities
  ours <- unname(Pemrix:::draw_diagnostics(path))
  theirs <- posterior_table(columns)
  known <- !is.na(theirs) & theirs != 0
  rows[[length(rows) + 1L]] <- data.frame(
    draws = draws, chains = chains, "posterior ms" = 1e3 * reference,
    "Pemrix ms" = 1e3 * native, ratio = reference / native,
    "largest rel. diff" = max(abs(ours[, -1][known[, -1]] - theirs[, -1][known[, -1]]) /
                              abs(theirs[, -1][known[, -1]])), check.names = FALSE)
}
print(signif(do.call(rbind, rows), 3), row.names = FALSE)
