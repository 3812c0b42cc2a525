# peers.R - the same model and priors as a Pemrix fit, given to MCMCglmm and
# to JAGS, and the effective draws per second of every parameter (coda's
# effectiveSize over the kept draws, divided by the seconds of the whole
# call). Sourced by the scripts of this folder; the peers are installed for
# comparison only, none is a dependency of Pemrix.
#
# A model here is list(formula, data, terms) with terms a list of
# list(name, factor, columns) as Pemrix names them; its priors are those of
# the Pemrix fit, `fit$prior` (values in the data's units): beta ~ N(m, S),
# D_k ~ IW(Psi_k, nu_k), sigma2 ~ IG(a, s). MCMCglmm's prior (V, nu) of a
# covariance is IW(nu V, nu) and its residual's (V, nu) is IG(nu/2, nu V/2);
# JAGS's dwish(R, k) is the Wishart law of the precision with mean k R^-1,
# so D ~ IW(Psi, nu) is D^-1 ~ dwish(Psi, nu), and for one coefficient
# D^-1 ~ dgamma(nu/2, Psi/2).
suppressMessages(library(coda))

# The draws of a Pemrix fit's path (beta, sigma2, each term's triangle), in
# its order; as.mcmc() adds the standard deviations and any kept effects,
# which the peers' draws do not have.
pemrix_draws <- function(fit)
  as.matrix(coda::as.mcmc(fit))[, coda::varnames(fit$path), drop = FALSE]

ess_per_second <- function(draws, seconds) {
  ess <- coda::effectiveSize(coda::mcmc(draws))
  list(ess = ess, rate = ess / seconds, mean = colMeans(draws), sd = apply(draws, 2, sd),
       seconds = seconds)
}

# The random part of MCMCglmm's call: us(1 + x):g for a term with a slope,
# g for an intercept alone; idh() would be an uncorrelated term.
mcmcglmm_random <- function(terms) {
  parts <- vapply(terms, function(term) {
    columns <- setdiff(term$columns, "(Intercept)")
    if (!length(columns)) return(term$factor)
    sprintf("us(%s):%s", paste(c(if ("(Intercept)" %in% term$columns) "1" else "-1",
                                 columns), collapse = " + "), term$factor)
  }, character(1L))
  stats::as.formula(paste("~", paste(parts, collapse = " + ")))
}

run_mcmcglmm <- function(model, prior, iterations, burnin) {
  suppressMessages(library(MCMCglmm))
  G <- lapply(prior$terms, function(part) list(V = part$scale / part$df, nu = part$df))
  names(G) <- paste0("G", seq_along(G))
  mcmc_prior <- list(B = list(mu = prior$beta_mean, V = prior$beta_cov),
                     R = list(V = prior$sigma2$scale / prior$sigma2$shape,
                              nu = 2 * prior$sigma2$shape),
                     G = G)
  fixed <- reformulas::nobars(model$formula)
  set.seed(1)
  seconds <- system.time(fit <- MCMCglmm(fixed, random = mcmcglmm_random(model$terms),
                                         data = model$data, prior = mcmc_prior,
                                         nitt = iterations + burnin, burnin = burnin,
                                         thin = 1, verbose = FALSE, pr = FALSE))[["elapsed"]]
  vcv <- as.matrix(fit$VCV)
  # MCMCglmm's columns: each term's full q x q matrix column by column, then
  # "units"; the triangle (1,1), (1,2), (2,2), ... of each.
  at <- 0
  covariances <- list()
  for (term in model$terms) {
    q <- length(term$columns)
    full <- vcv[, at + seq_len(q * q), drop = FALSE]
    entries <- cbind(sequence(seq_len(q)), rep(seq_len(q), seq_len(q)))
    covariances[[length(covariances) + 1L]] <-
      full[, (entries[, 2] - 1L) * q + entries[, 1], drop = FALSE]
    at <- at + q * q
  }
  draws <- do.call(cbind, c(list(as.matrix(fit$Sol), vcv[, "units"]), covariances))
  ess_per_second(draws, seconds)
}

jags_text <- function(model) {
  lines <- character()
  mean <- "inprod(X[i, ], beta)"
  for (k in seq_along(model$terms)) {
    q <- length(model$terms[[k]]$columns)
    mean <- c(mean, if (q == 1L) sprintf("W%d[i, 1] * b%d[f%d[i]]", k, k, k) else
      sprintf("inprod(W%d[i, ], b%d[f%d[i], ])", k, k, k))
    lines <- c(lines, if (q == 1L) c(
      sprintf("for (l in 1:m%d) { b%d[l] ~ dnorm(0, p%d) }", k, k, k),
      sprintf("p%d ~ dgamma(nu%d / 2, Psi%d / 2); D%d <- 1 / p%d", k, k, k, k, k))
      else c(
      sprintf("for (l in 1:m%d) { b%d[l, 1:%d] ~ dmnorm(zero%d, P%d) }", k, k, q, k, k),
      sprintf("P%d ~ dwish(Psi%d, nu%d); D%d <- inverse(P%d)", k, k, k, k, k)))
  }
  paste(c("model {", "for (i in 1:N) {",
          sprintf("y[i] ~ dnorm(%s, tau)", paste(mean, collapse = " + ")), "}", lines,
          "beta ~ dmnorm(mu0, P0)", "tau ~ dgamma(a0, s0); sigma2 <- 1 / tau", "}"),
        collapse = "\n")
}

run_jags <- function(model, prior, iterations, burnin, design) {
  suppressMessages(library(rjags))
  load.module("glm", quiet = TRUE)
  data <- list(N = length(design$y), y = design$y, X = design$X, mu0 = prior$beta_mean,
               P0 = solve(prior$beta_cov), a0 = prior$sigma2$shape, s0 = prior$sigma2$scale)
  for (k in seq_along(model$terms)) {
    part <- prior$terms[[k]]
    q <- nrow(part$scale)
    data[[sprintf("W%d", k)]] <- design$W[[k]]
    data[[sprintf("f%d", k)]] <- design$codes[[k]]
    data[[sprintf("m%d", k)]] <- max(design$codes[[k]])
    data[[sprintf("nu%d", k)]] <- part$df
    data[[sprintf("Psi%d", k)]] <- if (q == 1L) part$scale[1, 1] else part$scale
    if (q > 1L) data[[sprintf("zero%d", k)]] <- rep(0, q)
  }
  set.seed(1)
  seconds <- system.time({
    jags <- jags.model(textConnection(jags_text(model)), data = data, n.chains = 1,
                       inits = list(.RNG.name = "base::Mersenne-Twister", .RNG.seed = 1),
                       n.adapt = 100, quiet = TRUE)
    update(jags, burnin, progress.bar = "none")
    samples <- coda.samples(jags, c("beta", "sigma2", sprintf("D%d", seq_along(model$terms))),
                            n.iter = iterations, progress.bar = "none")
  })[["elapsed"]]
  s <- as.matrix(samples[[1]])
  covariances <- lapply(seq_along(model$terms), function(k) {
    q <- nrow(prior$terms[[k]]$scale)
    if (q == 1L) return(s[, sprintf("D%d", k), drop = FALSE])
    entries <- cbind(sequence(seq_len(q)), rep(seq_len(q), seq_len(q)))
    s[, sprintf("D%d[%d,%d]", k, entries[, 1], entries[, 2]), drop = FALSE]
  })
  draws <- do.call(cbind, c(list(s[, grep("^beta", colnames(s)), drop = FALSE],
                                 s[, "sigma2"]), covariances))
  ess_per_second(draws, seconds)
}

# The numeric design JAGS takes, from the model's formula.
jags_design <- function(model) {
  frame <- stats::model.frame(reformulas::subbars(model$formula), model$data)
  X <- stats::model.matrix(reformulas::nobars(model$formula), frame)
  bars <- reformulas::findbars(model$formula)
  list(y = stats::model.response(frame), X = X,
       W = lapply(bars, function(bar) stats::model.matrix(stats::as.formula(call("~", bar[[2]])), frame)),
       codes = lapply(bars, function(bar) as.integer(factor(eval(bar[[3]], frame)))))
}

# One line per tool: the least effective draws per second over the
# parameters, and the ratio of Pemrix's to the peer's, parameter by parameter.
compare <- function(name, results) {
  ours <- results$pemrix
  cat(sprintf("%-22s %-9s %9.1f s  min ESS/s %9.1f\n", name, "Pemrix", ours$seconds,
              min(ours$rate)))
  for (tool in setdiff(names(results), "pemrix")) {
    peer <- results[[tool]]
    ratio <- ours$rate / peer$rate
    z <- (ours$mean - peer$mean) / sqrt(ours$sd^2 / ours$ess + peer$sd^2 / peer$ess)
    cat(sprintf("%-22s %-9s %9.1f s  min ESS/s %9.1f  ratio min %6.1f (%s)  max |z| %.2f (%s)\n",
                name, tool, peer$seconds, min(peer$rate), min(ratio),
                names(ours$rate)[which.min(ratio)], max(abs(z)),
                names(ours$rate)[which.max(abs(z))]))
  }
  flush(stdout())
}
