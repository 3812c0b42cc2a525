# The default priors' posterior by pemrix_fit() and by JAGS on the same data
# and the same priors (the values of fit$prior, in the data's units): the
# data sets of lme4 Penicillin (two crossed intercepts), Pastes (nested) and
# sleepstudy (a correlated random slope). JAGS is given the priors as they
# are defined: sigma ~ half-t(nu, A) and, for a term of one coefficient, its
# standard deviation ~ half-t(nu, A), both as dt(0, 1/A^2, nu) T(0, ); for a
# term of q > 1 the Huang-Wand mixture, 1/a_j ~ dgamma(1/2, 1/A_j^2) and
# D^-1 ~ dwish(2 nu diag(1/a), nu + q - 1); beta ~ dmnorm(m, S^-1). Per
# quantity: each tool's 2.5 %, 50 % and 97.5 % quantiles and the largest
# difference of the three in units of Pemrix's interval width, with the
# Monte Carlo errors of both (posterior's mcse_quantile).
#
#   Rscript bench/coverage-peers.R [draws]        # 40000 each (2 chains)
here <- dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)))
source(file.path(here, "terms", "peers.R"))
suppressMessages({
  library(Pemrix)
  library(rjags)
})
arguments <- commandArgs(trailingOnly = TRUE)
draws <- if (length(arguments)) as.integer(arguments[1]) else 40000L

sets <- list(
  Penicillin = list(formula = diameter ~ 1 + (1 | plate) + (1 | sample), data = lme4::Penicillin),
  Pastes = list(formula = strength ~ 1 + (1 | batch/cask), data = lme4::Pastes),
  sleepstudy = list(formula = Reaction ~ Days + (Days | Subject), data = lme4::sleepstudy))

jags_default_text <- function(terms) {
  mean <- "inprod(X[i, ], beta)"
  lines <- character()
  for (k in seq_along(terms)) {
    q <- length(terms[[k]]$columns)
    mean <- c(mean, if (q == 1L) sprintf("W%d[i, 1] * b%d[f%d[i]]", k, k, k) else
      sprintf("inprod(W%d[i, ], b%d[f%d[i], ])", k, k, k))
    lines <- c(lines, if (q == 1L) c(
      sprintf("for (l in 1:m%d) { b%d[l] ~ dnorm(0, 1 / (s%d * s%d)) }", k, k, k, k),
      sprintf("s%d ~ dt(0, 1 / (A%d * A%d), nu%d) T(0, ); D%d <- s%d * s%d",
              k, k, k, k, k, k, k))
    else c(
      sprintf("for (l in 1:m%d) { b%d[l, 1:%d] ~ dmnorm(zero%d, P%d) }", k, k, q, k, k),
      sprintf("for (j in 1:%d) { inverse_a%d[j] ~ dgamma(0.5, 1 / (A%d[j] * A%d[j])) }",
              q, k, k, k),
      sprintf("for (j in 1:%d) { for (h in 1:%d) { R%d[j, h] <- equals(j, h) * 2 * nu%d * inverse_a%d[j] } }",
              q, q, k, k, k),
      sprintf("P%d ~ dwish(R%d, nu%d + %d); D%d <- inverse(P%d)", k, k, k, q - 1L, k, k)))
  }
  paste(c("model {", "for (i in 1:N) {",
          sprintf("y[i] ~ dnorm(%s, 1 / (sigma * sigma))", paste(mean, collapse = " + ")), "}",
          lines, "beta ~ dmnorm(mu0, P0)",
          "sigma ~ dt(0, 1 / (A0 * A0), nu0) T(0, ); sigma2 <- sigma * sigma", "}"),
        collapse = "\n")
}

run_jags_default <- function(set, fit, draws) {
  load.module("glm", quiet = TRUE)
  terms <- lapply(fit$terms, function(term)
    list(name = term$name, factor = term$factor, columns = term$effects))
  prior <- fit$prior
  design <- jags_design(set)
  data <- list(N = length(design$y), y = design$y, X = design$X, mu0 = prior$beta_mean,
               P0 = solve(prior$beta_cov), A0 = prior$sigma2$scale, nu0 = prior$sigma2$df)
  for (k in seq_along(terms)) {
    part <- prior$terms[[k]]
    q <- length(part$scales)
    data[[sprintf("W%d", k)]] <- design$W[[k]]
    data[[sprintf("f%d", k)]] <- design$codes[[k]]
    data[[sprintf("m%d", k)]] <- max(design$codes[[k]])
    data[[sprintf("nu%d", k)]] <- part$df
    data[[sprintf("A%d", k)]] <- part$scales
    if (q > 1L) data[[sprintf("zero%d", k)]] <- rep(0, q)
  }
  jags <- jags.model(textConnection(jags_default_text(terms)), data = data, n.chains = 2,
                     inits = list(list(.RNG.name = "base::Mersenne-Twister", .RNG.seed = 1),
                                  list(.RNG.name = "base::Mersenne-Twister", .RNG.seed = 2)),
                     n.adapt = 500, quiet = TRUE)
  update(jags, 2000, progress.bar = "none")
  samples <- coda.samples(jags, c("beta", "sigma2", sprintf("D%d", seq_along(terms))),
                          n.iter = draws / 2, progress.bar = "none")
  lapply(samples, function(chain) {
    s <- as.matrix(chain)
    covariances <- lapply(seq_along(terms), function(k) {
      q <- length(prior$terms[[k]]$scales)
      if (q == 1L) return(s[, sprintf("D%d", k), drop = FALSE])
      entries <- cbind(sequence(seq_len(q)), rep(seq_len(q), seq_len(q)))
      s[, sprintf("D%d[%d,%d]", k, entries[, 1], entries[, 2]), drop = FALSE]
    })
    out <- do.call(cbind, c(list(s[, grep("^beta", colnames(s)), drop = FALSE], s[, "sigma2"]),
                            covariances))
    colnames(out) <- coda::varnames(fit$path)
    out
  })
}

probs <- c(0.025, 0.5, 0.975)
figures <- function(chains, name) {
  m <- do.call(cbind, lapply(chains, function(chain) chain[, name]))
  list(q = quantile(as.vector(m), probs, names = FALSE),
       mcse = unname(posterior::mcse_quantile(m, probs)))
}

cat(sprintf("R %s, Pemrix %s, JAGS %s; %d draws each\n", getRversion(),
            packageVersion("Pemrix"), rjags::jags.version(), draws))
for (name in names(sets)) {
  set <- sets[[name]]
  fit <- suppressWarnings(pemrix_fit(set$formula, set$data, n_kept = draws / 2, n_burnin = 2000,
                                     chains = 2, seed = 1, keep_effects = FALSE,
                                     progress = FALSE))
  ours <- lapply(seq_len(2), function(k) as.matrix(fit$path[[k]]))
  peer <- run_jags_default(set, fit, draws)
  cat(sprintf("\n%s: priors %s\n", name, paste(prior_summary(fit)$prior, collapse = "; ")))
  cat("| quantity | Pemrix 2.5 / 50 / 97.5 % | JAGS 2.5 / 50 / 97.5 % | max |difference| / width | in MC s.e. |\n")
  cat("|---|---|---|---|---|\n")
  for (quantity in coda::varnames(fit$path)) {
    a <- figures(ours, quantity)
    b <- figures(peer, quantity)
    width <- a$q[3] - a$q[1]
    difference <- abs(a$q - b$q)
    worst <- which.max(difference / sqrt(a$mcse^2 + b$mcse^2))
    cat(sprintf("| %s | %s | %s | %.3f | %.1f |\n", quantity,
                paste(signif(a$q, 4), collapse = " / "), paste(signif(b$q, 4), collapse = " / "),
                max(difference) / width,
                difference[worst] / sqrt(a$mcse[worst]^2 + b$mcse[worst]^2)))
  }
  flush(stdout())
}
