# Diagnostics of a fit's draws as the posterior package computes them
# (Vehtari, Gelman, Simpson, Carpenter and Buerkner 2021, Bayesian Analysis):
# per quantity of the path, the mean, standard deviation and quantiles of the
# chains pooled, the Monte Carlo standard errors of the mean and of the
# quantiles, the rank-normalised split R-hat (for one chain too: its halves
# are compared) and the bulk and tail effective sizes. draw_diagnostics()
# computes them once per fit; summary(), print() and the fit's warnings read
# that table.

# The quantiles that summaries report.
diagnostic_probs <- c(0.025, 0.5, 0.975)

# The draws of each quantity of a path (coda mcmc or mcmc.list) as a matrix
# of iterations x chains.
chain_columns <- function(path) {
  chains <- if (coda::is.mcmc.list(path)) path else coda::mcmc.list(path)
  matrices <- lapply(chains, as.matrix)
  names <- coda::varnames(chains)
  stats::setNames(lapply(seq_along(names), function(j)
    do.call(cbind, lapply(matrices, function(m) unname(m[, j])))), names)
}

# A power of two near the size of x: the draws are divided by it before
# posterior's sums of squares and autocovariances, which overflow or lose
# digits to underflow for values near the ends of the double range. Powers
# of two change no digit, so every figure is that of the draws themselves.
binary_scale <- function(x) {
  size <- max(abs(x))
  if (!is.finite(size) || size == 0) return(1)
  2^floor(log2(size))
}

# One row per quantity of the path: mean, sd, q2.5, q50, q97.5, mcse_mean,
# mcse_q2.5, mcse_q50, mcse_q97.5, rhat, ess_bulk, ess_tail (posterior's
# names; the quantiles those of `probs`). A quantity that does not move has
# Monte Carlo errors 0 and no R-hat or effective size (NA).
draw_diagnostics <- function(path, probs = diagnostic_probs) {
  columns <- chain_columns(path)
  labels <- as.character(100 * probs)
  names <- c("mean", "sd", paste0("q", labels), "mcse_mean", paste0("mcse_q", labels),
             "rhat", "ess_bulk", "ess_tail")
  rows <- lapply(columns, function(draws) {
    scale <- binary_scale(draws)
    unit <- draws / scale
    pooled <- as.vector(unit)
    spread <- stats::sd(pooled)
    quantiles <- stats::quantile(pooled, probs, names = FALSE)
    if (!is.finite(spread) || spread == 0)
      return(c(pooled[1L] * scale, 0, quantiles * scale, 0, rep(0, length(probs)),
               NA, NA, NA))
    quietly_capped(c(mean(pooled) * scale, spread * scale, quantiles * scale,
                     posterior::mcse_mean(unit) * scale,
                     unname(posterior::mcse_quantile(unit, probs)) * scale,
                     posterior::rhat(unit), posterior::ess_bulk(unit),
                     posterior::ess_tail(unit)))
  })
  table <- matrix(unlist(rows, use.names = FALSE), nrow = length(rows), byrow = TRUE,
                  dimnames = list(names(columns), names))
  # The means are the fit's estimates: the pooled draws' column means.
  table[, "mean"] <- colMeans(pooled_draws(path))
  table
}

# posterior caps an effective size at S log10(S) for S draws (a chain that
# is antithetic would give more) and says so in a warning; the capped value
# is the one reported, and the warning, which names no quantity, is not
# passed on.
quietly_capped <- function(code) {
  withCallingHandlers(code, warning = function(w) {
    if (grepl("ESS has been capped", conditionMessage(w), fixed = TRUE))
      invokeRestart("muffleWarning")
  })
}

# The table of a fit: computed when the fit was made, or now for a fit that
# does not carry one.
fit_diagnostics <- function(fit) fit$diagnostics %||% draw_diagnostics(fit$path)

# ---- Warnings -----------------------------------------------------------------

# The thresholds of the warnings, as rstan and brms set them: an effective
# size below 100 per chain (bulk or tail) leaves the Monte Carlo error of a
# mean or an interval's end large beside its posterior spread, and an R-hat
# above 1.05 says the chains (or the halves of one) have not settled on one
# distribution. (Vehtari et al. ask for R-hat below 1.01 once the effective
# sizes reach 400; at 100 per chain a healthy chain's R-hat passes 1.01 by
# chance alone.)
ess_per_chain_minimum <- 100
rhat_maximum <- 1.05

warn_diagnostics <- function(fit) {
  table <- fit_diagnostics(fit)
  moving <- table[, "sd"] > 0
  minimum <- ess_per_chain_minimum * fit$chains
  low <- which(moving & (table[, "ess_bulk"] < minimum | table[, "ess_tail"] < minimum))
  if (length(low))
    warn(sprintf("bulk or tail effective sizes below %d (%d per chain) for ", minimum,
                 ess_per_chain_minimum),
         paste(sprintf("%s (bulk %.0f, tail %.0f)", rownames(table)[low],
                       table[low, "ess_bulk"], table[low, "ess_tail"]), collapse = ", "),
         ": their means and quantiles carry a large Monte Carlo error; run more ",
         "sweeps (`n_kept`) or more chains.", class = "ess")
  high <- which(moving & table[, "rhat"] > rhat_maximum)
  if (length(high))
    warn(sprintf("R-hat above %s for ", format(rhat_maximum)),
         paste(sprintf("%s (%.3f)", rownames(table)[high], table[high, "rhat"]),
               collapse = ", "),
         if (fit$chains > 1L) ": the chains have not reached one distribution"
         else ": the two halves of the chain have not reached one distribution",
         "; run more burn-in sweeps (`n_burnin`) and more sweeps, and look at the ",
         "trace plots (plot(fit)).", class = "convergence")
  invisible()
}
