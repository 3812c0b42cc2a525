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

# One row per quantity of the path: mean, sd, q2.5, q50, q97.5, mcse_mean,
# mcse_q2.5, mcse_q50, mcse_q97.5, rhat, ess_bulk, ess_tail (posterior's
# names and figures; the quantiles those of `probs`), computed by the
# library in one pass per quantity. The draws are divided by a power of two
# near their largest magnitude first, so that draws near the ends of the
# double range neither overflow nor lose digits; powers of two change no
# digit, so every figure is that of the draws themselves. A quantity that
# does not move has Monte Carlo errors 0 and no R-hat or effective size
# (NA); an effective size is at most S log10(S) for S draws (a chain that is
# antithetic would give more).
draw_diagnostics <- function(path, probs = diagnostic_probs) {
  chains <- if (coda::is.mcmc.list(path)) path else coda::mcmc.list(path)
  draws <- lapply(chains, function(chain) {
    chain <- as.matrix(chain)
    storage.mode(chain) <- "double"
    chain
  })
  labels <- as.character(100 * probs)
  names <- c("mean", "sd", paste0("q", labels), "mcse_mean", paste0("mcse_q", labels),
             "rhat", "ess_bulk", "ess_tail")
  quantities <- coda::varnames(chains)
  table <- diagnostics_table(draws, quantities %||% sprintf("quantity %d", seq_len(coda::nvar(chains))),
                             as.double(probs))
  dimnames(table) <- list(quantities, names)
  # The means are the fit's estimates: the pooled draws' column means.
  table[, "mean"] <- colMeans(pooled_draws(path))
  table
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
