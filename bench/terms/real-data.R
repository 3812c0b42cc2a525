# real-data.R - the sampler beside lme4 (REML) and MCMCglmm on data sets
# that ship with lme4, with MCMCglmm given the sampler's own priors (the
# preset "conjugate" of pemrix_prior, inverse-Wishart and inverse-gamma priors
# set from the data, in fit$prior, which MCMCglmm takes as they are):
#   sleepstudy   Reaction ~ Days + (Days | Subject)          one term, a correlated slope
#   InstEval     y ~ service + (1 | s) + (1 | d) + (1 | dept) three crossed factors, 73 421 rows
#   Pastes       strength ~ 1 + (1 | batch/cask)             nested casks in batches
#
#   R_LIBS=_build/rlib Rscript bench/terms/real-data.R [DATA ...]
#
# For every parameter: the posterior mean and standard deviation of both
# samplers, lme4's estimate, and each sampler's effective draws per second
# (the whole call's time). Needs the Pemrix package, lme4 and MCMCglmm, which
# serve this script only.
here <- dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)))
source(file.path(here, "peers.R"))
suppressMessages({
  library(Pemrix)
  library(lme4)
})

sets <- list(
  sleepstudy = list(formula = Reaction ~ Days + (Days | Subject), data = lme4::sleepstudy,
                    kept = 20000, peer = 20000),
  InstEval = list(formula = y ~ service + (1 | s) + (1 | d) + (1 | dept),
                  data = lme4::InstEval, kept = 4000, peer = 1000),
  Pastes = list(formula = strength ~ 1 + (1 | batch/cask), data = lme4::Pastes,
                kept = 20000, peer = 20000))

args <- commandArgs(trailingOnly = TRUE)
chosen <- if (length(args)) args else names(sets)
cat(sprintf("R %s, Pemrix %s, lme4 %s, MCMCglmm %s\n", getRversion(), packageVersion("Pemrix"),
            packageVersion("lme4"), packageVersion("MCMCglmm")))
for (name in chosen) {
  set <- sets[[name]]
  seconds <- system.time(fit <- suppressWarnings(pemrix_fit(
    set$formula, set$data, n_kept = set$kept, n_burnin = 1000, seed = 1,
    prior = pemrix_prior("conjugate"), keep_effects = FALSE,
    progress = FALSE)))[["elapsed"]]
  ours <- ess_per_second(pemrix_draws(fit), seconds)
  lme4_seconds <- system.time(reference <- lmer(set$formula, data = set$data))[["elapsed"]]
  vc <- as.data.frame(VarCorr(reference))
  model <- c(set, list(terms = lapply(fit$terms, function(term)
    list(name = term$name, factor = term$factor, columns = term$effects))))
  peer <- run_mcmcglmm(model, fit$prior, set$peer, max(500, set$peer %/% 10))
  # lme4's estimates by the names of the path.
  lme4_values <- c(fixef(reference), sigma2 = sigma(reference)^2)
  component <- ifelse(is.na(vc$var2), paste(vc$grp, vc$var1),
                      sprintf("%s cov(%s, %s)", vc$grp, vc$var1, vc$var2))
  lme4_values[component[vc$grp != "Residual"]] <- vc$vcov[vc$grp != "Residual"]
  cat(sprintf("\n%s (%d rows): Pemrix %.1f s, MCMCglmm %.1f s, lme4 %.1f s\n", name,
              nrow(set$data), ours$seconds, peer$seconds, lme4_seconds))
  table <- data.frame(Pemrix = ours$mean, sd = ours$sd, MCMCglmm = peer$mean, "sd " = peer$sd,
                      lme4 = lme4_values[names(ours$mean)],
                      "ESS/s Pemrix" = ours$rate, "ESS/s MCMCglmm" = peer$rate,
                      ratio = ours$rate / peer$rate, check.names = FALSE)
  print(signif(table, 4))
  flush(stdout())
}
