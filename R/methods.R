# Methods for fits: printing, summaries with convergence diagnostics, plots
# of the recorded path, and the averages as coefficients.

describe_fit <- function(x) {
  covariates <- x$covariates
  count <- function(names, what)
    paste(length(names), what, if (length(names) == 1L) "covariate" else "covariates")
  cat(sprintf("Pemrix fit: %d groups x %d positions (%d rows)\n",
              x$dims[["groups"]], x$dims[["positions"]], x$dims[["rows"]]))
  cat(sprintf("  %s, %s, %s\n", count(covariates$fixed, "fixed"),
              count(covariates$group, "group"),
              count(covariates$position, "position")))
  cat(sprintf("  %d %s of %d recorded sweeps after %d burn-in sweeps, seed %d\n",
              x$chains, if (x$chains == 1L) "chain" else "chains",
              x$n_kept, x$n_burnin, x$seed))
}

print.pemrix_fit <- function(x, digits = max(3L, getOption("digits") - 3L),
                             ...) {
  describe_fit(x)
  cat("\nAverages over the recorded sweeps:\n")
  print(x$averages, digits = digits, ...)
  invisible(x)
}

coef.pemrix_fit <- function(object, ...) {
  averages <- colMeans(object$averages)
  averages[names(averages) != "sigma2"]
}

# Statistic that may not be computable for a short or constant path.
or_na <- function(expression, n) {
  tryCatch(suppressWarnings(expression), error = function(e) rep(NA_real_, n))
}

summary.pemrix_fit <- function(object, probs = c(0.025, 0.25, 0.5, 0.75, 0.975),
                               ...) {
  path <- object$path
  chains <- if (coda::is.mcmc.list(path)) path else coda::mcmc.list(path)
  pooled <- do.call(rbind, lapply(chains, as.matrix))
  n <- ncol(pooled)
  quantiles <- t(apply(pooled, 2L, stats::quantile, probs = probs,
                       names = FALSE))
  colnames(quantiles) <- paste0(signif(100 * probs, 3L), "%")
  statistics <- cbind(Mean = colMeans(pooled),
                      SD = apply(pooled, 2L, stats::sd),
                      quantiles,
                      "Eff. size" = or_na(coda::effectiveSize(chains), n))
  if (length(chains) > 1L) {
    psrf <- or_na(coda::gelman.diag(chains, autoburnin = FALSE,
                                    multivariate = FALSE)$psrf, 2L * n)
    psrf <- matrix(psrf, nrow = n)
    statistics <- cbind(statistics, "R-hat" = psrf[, 1L],
                        "R-hat upper" = psrf[, 2L])
  }
  rownames(statistics) <- colnames(pooled)
  structure(list(fit = object, statistics = statistics, probs = probs),
            class = "summary.pemrix_fit")
}

print.summary.pemrix_fit <- function(x, digits = max(3L, getOption("digits") - 3L),
                                     ...) {
  describe_fit(x$fit)
  cat("\nRecorded path", if (x$fit$chains > 1L) " (chains pooled)", ":\n",
      sep = "")
  print(x$statistics, digits = digits, ...)
  if (x$fit$chains > 1L)
    cat("\nR-hat: Gelman-Rubin potential scale reduction factor ",
        "(values near 1 indicate that the chains agree).\n", sep = "")
  invisible(x)
}

plot.pemrix_fit <- function(x, parameters = NULL, trace = TRUE, density = TRUE,
                            ...) {
  path <- x$path
  if (!is.null(parameters)) {
    names <- coda::varnames(path)
    unknown <- setdiff(parameters, names)
    if (length(unknown))
      fail("unknown parameter ", quote_values(unknown), "; the path holds ",
           quote_values(names, 10L), ".")
    path <- path[, parameters, drop = FALSE]
  }
  graphics::plot(path, trace = trace, density = density, ...)
  invisible(x)
}

as.mcmc.pemrix_fit <- function(x, ...) x$path
