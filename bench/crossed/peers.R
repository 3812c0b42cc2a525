# Effective draws per second of MCMCglmm and JAGS, and the time of lme4's
# REML fit, on the layouts of bench/crossed/layouts.R with the same priors
# as the native study (pemrix_crossed_study mixing). Comparison only: none
# of these packages is a dependency of Pemrix.
#
#   Rscript bench/crossed/peers.R TOOL ITERATIONS LAYOUT...
#
# TOOL is MCMCglmm, jags (with JAGS's glm module, its fastest samplers for
# these models), jags-base (without it) or lme4, or MCMCglmm-timing or
# jags-timing, which
# run ITERATIONS iterations without burn-in or adaptation and print only the
# seconds per iteration (for layouts where a full run takes hours: with at
# most about one effective draw per iteration, which neither peer exceeds on
# the other layouts, the inverse bounds its effective draws per second).
# Otherwise prints, like the native study, one line
# per layout: layout N tool iterations seconds seconds_per_iteration
# min_ess_per_s | ess_per_s by parameter (beta, sigma2, the upper triangles
# of D_b and D_c), then the posterior means and standard deviations.
# Seconds count the kept iterations only (for MCMCglmm, whose burn-in cannot
# be timed apart, the run's time times kept / total).
args <- commandArgs(trailingOnly = TRUE)
tool <- sub("-timing$", "", args[1])
timing <- grepl("-timing$", args[1])
iterations <- as.integer(args[2])
layouts <- args[-(1:2)]
here <- dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)))
source(file.path(here, "layouts.R"))
suppressMessages(library(coda))

report <- function(d, draws, seconds, iterations) {
  if (timing) {
    cat(sprintf("%s %d %s-timing %d seconds %.3f per_iteration %.4g\n", d$name, length(d$y),
                tool, iterations, seconds, seconds / iterations))
    return(invisible())
  }
  colnames(draws) <- crossed_parameter_names(d)
  ess <- effectiveSize(mcmc(draws))
  rate <- ess / seconds
  cat(sprintf("%s %d %s %d %.3f %.4g %.4g |%s\n", d$name, length(d$y), tool, iterations,
              seconds, seconds / iterations, min(rate),
              paste(sprintf(" %.4g", rate), collapse = "")))
  cat(sprintf("#   mean %s\n#   sd   %s\n#   ess  %s\n",
              paste(sprintf("%.6g", colMeans(draws)), collapse = " "),
              paste(sprintf("%.6g", apply(draws, 2, sd)), collapse = " "),
              paste(sprintf("%.6g", ess), collapse = " ")))
  flush(stdout())
}

frame <- function(d) {
  data.frame(y = d$y, x1 = d$x1, x2 = d$x2, g = factor(d$g, levels = seq_len(d$m)),
             j = factor(d$j, levels = seq_len(d$J)))
}

run_mcmcglmm <- function(d) {
  suppressMessages(library(MCMCglmm))
  # MCMCglmm's (V, nu) is the inverse-Wishart law with scale nu V and nu
  # degrees of freedom; its residual (V, nu) is IG(nu / 2, nu V / 2).
  prior <- list(B = list(mu = d$mu0, V = d$S0),
                R = list(V = d$s0 / d$a0, nu = 2 * d$a0),
                G = list(G1 = list(V = d$Psib / d$nub, nu = d$nub),
                         G2 = list(V = d$Psic / d$nuc, nu = d$nuc)))
  burnin <- if (timing) 0 else max(200, iterations %/% 10)
  if (d$cov) {
    fixed <- y ~ x1 + x2; random <- ~ us(1 + x1):g + us(1 + x1):j
  } else {
    fixed <- y ~ x1; random <- ~ g + j
  }
  set.seed(1)
  time <- system.time(fit <- MCMCglmm(fixed, random = random, data = frame(d), prior = prior,
                                      nitt = iterations + burnin, burnin = burnin, thin = 1,
                                      verbose = FALSE, pr = FALSE))[["elapsed"]]
  vcv <- as.matrix(fit$VCV)
  if (d$cov) {
    # us() columns: (1,1), (x1,1), (1,x1), (x1,x1) per factor.
    draws <- cbind(as.matrix(fit$Sol), vcv[, "units"], vcv[, c(1, 3, 4)], vcv[, c(5, 7, 8)])
  } else {
    draws <- cbind(as.matrix(fit$Sol), vcv[, "units"], vcv[, "g"], vcv[, "j"])
  }
  report(d, draws, time * iterations / (iterations + burnin), iterations)
}

jags_model <- function(d) {
  if (d$cov) {
    "model {
      for (i in 1:N) {
        mu[i] <- inprod(X[i, ], beta) + inprod(W[i, ], b[g[i], ]) + inprod(Z[i, ], cc[j[i], ])
        y[i] ~ dnorm(mu[i], tau)
      }
      for (l in 1:m) { b[l, 1:2] ~ dmnorm(zero2, Pb) }
      for (l in 1:J) { cc[l, 1:2] ~ dmnorm(zero2, Pc) }
      Pb ~ dwish(Psib, nub); Pc ~ dwish(Psic, nuc)
      Db <- inverse(Pb); Dc <- inverse(Pc)
      beta ~ dmnorm(mu0, P0)
      tau ~ dgamma(a0, s0); sigma2 <- 1 / tau
    }"
  } else {
    "model {
      for (i in 1:N) {
        y[i] ~ dnorm(inprod(X[i, ], beta) + b[g[i]] + cc[j[i]], tau)
      }
      for (l in 1:m) { b[l] ~ dnorm(0, pb) }
      for (l in 1:J) { cc[l] ~ dnorm(0, pc) }
      pb ~ dgamma(nub / 2, Psib / 2); pc ~ dgamma(nuc / 2, Psic / 2)
      Db <- 1 / pb; Dc <- 1 / pc
      beta ~ dmnorm(mu0, P0)
      tau ~ dgamma(a0, s0); sigma2 <- 1 / tau
    }"
  }
}

run_jags <- function(d) {
  suppressMessages(library(rjags))
  if (tool == "jags") load.module("glm", quiet = TRUE)
  # JAGS's dwish(R, k) is the Wishart law of mean k R^-1 for the precision:
  # D ~ IW(Psi, nu) is D^-1 ~ dwish(Psi, nu).
  data <- list(N = length(d$y), m = d$m, J = d$J, y = d$y, X = d$X, g = d$g, j = d$j,
               mu0 = d$mu0, P0 = solve(d$S0), a0 = d$a0, s0 = d$s0, nub = d$nub, nuc = d$nuc)
  if (d$cov) {
    data <- c(data, list(W = d$W, Z = d$Z, zero2 = c(0, 0), Psib = d$Psib, Psic = d$Psic))
  } else {
    data <- c(data, list(Psib = d$Psib[1, 1], Psic = d$Psic[1, 1]))
  }
  set.seed(1)
  model <- jags.model(textConnection(jags_model(d)), data = data, n.chains = 1,
                      inits = list(.RNG.name = "base::Mersenne-Twister", .RNG.seed = 1),
                      n.adapt = if (timing) 0 else 200, quiet = TRUE)
  if (!timing) update(model, max(200, iterations %/% 10), progress.bar = "none")
  time <- system.time(samples <- coda.samples(model, c("beta", "sigma2", "Db", "Dc"),
                                              n.iter = iterations, progress.bar = "none"))[["elapsed"]]
  s <- as.matrix(samples[[1]])
  beta <- s[, grep("^beta", colnames(s)), drop = FALSE]
  if (d$cov) {
    draws <- cbind(beta, s[, "sigma2"], s[, c("Db[1,1]", "Db[1,2]", "Db[2,2]")],
                   s[, c("Dc[1,1]", "Dc[1,2]", "Dc[2,2]")])
  } else {
    draws <- cbind(beta, s[, "sigma2"], s[, "Db"], s[, "Dc"])
  }
  report(d, draws, time, iterations)
}

run_lme4 <- function(d) {
  suppressMessages(library(lme4))
  formula <- if (d$cov) y ~ x1 + x2 + (1 + x1 | g) + (1 + x1 | j) else y ~ x1 + (1 | g) + (1 | j)
  time <- system.time(fit <- lmer(formula, data = frame(d), REML = TRUE))[["elapsed"]]
  vc <- as.data.frame(VarCorr(fit))
  cat(sprintf("%s %d lme4 REML seconds %.3f | fixef %s | vcov %s\n", d$name, length(d$y), time,
              paste(sprintf("%.4g", fixef(fit)), collapse = " "),
              paste(sprintf("%.4g", vc$vcov), collapse = " ")))
  flush(stdout())
}

for (name in layouts) {
  d <- crossed_layout(name)
  switch(tool, MCMCglmm = run_mcmcglmm(d), jags = , "jags-base" = run_jags(d), lme4 = run_lme4(d),
         stop("unknown tool ", tool))
}
