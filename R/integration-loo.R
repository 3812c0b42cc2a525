# loo's leave-one-out cross-validation and WAIC from the pointwise
# log-likelihood (log_lik(): each row's log density given each draw's
# parameters and effects), with the relative efficiencies of the draws from
# their chains. Registered when loo is loaded.

loo_of <- function(x, save_psis = FALSE, cores = 1) {
  if (!requireNamespace("loo", quietly = TRUE))
    fail("loo() needs the loo package; install it with install.packages(\"loo\").")
  ll <- log_lik.pemrix_fit(x)
  chain_id <- rep(seq_len(x$chains), each = nrow(ll) / x$chains)
  # The relative efficiency does not depend on each column's scale: the
  # likelihoods are taken relative to their largest value, so none underflows.
  ratios <- exp(sweep(ll, 2L, apply(ll, 2L, max)))
  r_eff <- loo::relative_eff(ratios, chain_id = chain_id, cores = cores)
  loo::loo(ll, r_eff = r_eff, save_psis = save_psis, cores = cores)
}

loo.pemrix_fit <- function(x, save_psis = FALSE, cores = 1, ...) {
  no_other_arguments(...)
  loo_of(x, check_flag(save_psis, "save_psis"), check_count(cores, "cores", minimum = 1))
}

waic.pemrix_fit <- function(x, ...) {
  no_other_arguments(...)
  if (!requireNamespace("loo", quietly = TRUE))
    fail("waic() needs the loo package; install it with install.packages(\"loo\").")
  loo::waic(log_lik.pemrix_fit(x))
}
