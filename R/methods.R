# Methods for fits: printing and summaries, the generics of mixed models
# (fixef, ranef, VarCorr, coef, fitted, residuals, sigma, nobs, predict),
# plots, and conversions to coda and posterior objects.

method_label <- function(method)
  switch(method, podm0 = "the conditional iteration (method \"podm0\")",
         bayes = "the full Bayesian sampler (method \"bayes\")", method)

describe_model <- function(x) {
  if (!is.null(x$formula))
    return(paste(deparse(x$formula, width.cutoff = 500L), collapse = " "))
  list_names <- function(names) if (length(names)) paste(names, collapse = ", ") else "none"
  sprintf("response, fixed: %s; %s: %s; %s: %s", list_names(x$covariates$fixed),
          x$factor_names[["group"]], list_names(x$covariates$group),
          x$factor_names[["position"]], list_names(x$covariates$position))
}

describe_fit <- function(x) {
  cat(sprintf("Pemrix fit by %s\n", method_label(x$method)))
  cat("  ", describe_model(x), "\n", sep = "")
  cat(sprintf("  %d %s x %d %s (%d rows)%s\n", x$dims[["groups"]],
              x$factor_names[["group"]], x$dims[["positions"]],
              x$factor_names[["position"]], x$dims[["rows"]],
              if (isTRUE(x$center)) ", fitted centred and scaled" else ""))
  cat(sprintf("  %d %s of %d recorded sweeps after %d burn-in sweeps%s, seed %d\n",
              x$chains, if (x$chains == 1L) "chain" else "chains",
              x$n_kept, x$n_burnin,
              if (isTRUE(x$thin > 1L)) sprintf(", every %d-th kept", x$thin) else "",
              x$seed))
}

podm0_note <- paste(
  "The conditional iteration sets beta and the covariances to conditional",
  "means and modes in every sweep and draws only the effects: its averages",
  "are point estimates with known biases (see ?pemrix_fit), and the spread",
  "of its path is not posterior uncertainty; use method = \"bayes\" for",
  "intervals.")

print.pemrix_fit <- function(x, digits = max(3L, getOption("digits") - 3L), ...) {
  describe_fit(x)
  table <- statistics(x)
  fixed <- x$covariates$fixed
  columns <- if (x$method == "podm0") c("Estimate", "MC s.e.") else
    c("Mean", "SD", "2.5%", "97.5%")
  if (length(fixed)) {
    cat("\nFixed effects", if (x$method == "bayes")
      " (posterior means, standard deviations and 95% credible intervals)", ":\n",
      sep = "")
    print(table[fixed, columns, drop = FALSE], digits = digits)
  }
  cat("\nVariance components", if (x$method == "bayes")
        " (posterior means; Std.Dev. and Corr derived from them)",
      ":\n", sep = "")
  print(VarCorr(x), digits = digits)
  if (x$method == "podm0") cat("", strwrap(podm0_note), sep = "\n")
  if (x$method == "bayes")
    cat("\nsummary() gives the intervals of every quantity, effective sizes and R-hat.\n")
  invisible(x)
}

# The estimates, their Monte Carlo standard errors and effective sizes, and
# the Gelman-Rubin R-hat for several chains.
statistics <- function(x) {
  path <- x$path
  chains <- if (coda::is.mcmc.list(path)) path else coda::mcmc.list(path)
  pooled <- pooled_draws(chains)
  sizes <- effective_sizes(chains)
  spread <- apply(pooled, 2L, stats::sd)
  error <- ifelse(spread > 0, spread / sqrt(sizes), 0)
  table <- if (x$method == "podm0")
    cbind(Estimate = x$estimates[colnames(pooled)], "MC s.e." = error,
          "Eff. size" = sizes) else {
      quantiles <- t(apply(pooled, 2L, stats::quantile, probs = c(0.025, 0.5, 0.975),
                           names = FALSE))
      colnames(quantiles) <- c("2.5%", "50%", "97.5%")
      cbind(Mean = x$estimates[colnames(pooled)], SD = spread, quantiles,
            "MC s.e." = error, "Eff. size" = sizes)
    }
  if (length(chains) > 1L) {
    psrf <- tryCatch(suppressWarnings(coda::gelman.diag(
      chains, autoburnin = FALSE, multivariate = FALSE)$psrf[, 1L]),
      error = function(e) rep(NA_real_, ncol(pooled)))
    table <- cbind(table, "R-hat" = psrf)
  }
  rownames(table) <- colnames(pooled)
  table
}

summary.pemrix_fit <- function(object, ...) {
  structure(list(fit = object, statistics = statistics(object)),
            class = "summary.pemrix_fit")
}

print.summary.pemrix_fit <- function(x, digits = max(3L, getOption("digits") - 3L),
                                     ...) {
  describe_fit(x$fit)
  if (x$fit$method == "podm0") {
    cat("\nEstimates (averages over the recorded sweeps", if (x$fit$chains > 1L)
      ", chains pooled", "):\n", sep = "")
  } else {
    cat("\nPosterior", if (x$fit$chains > 1L) " (chains pooled)",
        ": means, standard deviations and quantiles of the draws:\n", sep = "")
  }
  print(x$statistics, digits = digits, ...)
  cat("\nMC s.e.: the Monte Carlo standard error of each mean (the draws' ",
      "standard deviation over the square root of the effective size).\n", sep = "")
  if (x$fit$chains > 1L)
    cat("R-hat: Gelman-Rubin potential scale reduction factor (values near 1 ",
        "indicate that the chains agree).\n", sep = "")
  if (x$fit$method == "podm0") cat("", strwrap(podm0_note), sep = "\n")
  invisible(x)
}

fixef.pemrix_fit <- function(object, ...) object$estimates[object$covariates$fixed]

ranef.pemrix_fit <- function(object, ...) {
  effects <- lapply(object$effects, function(effects)
    as.data.frame(effects, check.names = FALSE))
  # The sampler's posterior standard deviations of the effects ride along.
  if (!is.null(object$effect_sds))
    for (name in names(effects))
      attr(effects[[name]], "sd") <- as.data.frame(object$effect_sds[[name]],
                                                   check.names = FALSE)
  effects
}

# The covariance of the effects of each factor at its estimate, and the
# residual variance.
covariance_of <- function(x, factor_name, effects) {
  q <- length(effects)
  D <- matrix(0, q, q, dimnames = list(effects, effects))
  names <- component_names(factor_name, effects)
  entries <- which(upper.tri(D, diag = TRUE), arr.ind = TRUE)
  entries <- entries[order(entries[, "col"], entries[, "row"]), , drop = FALSE]
  for (e in seq_len(nrow(entries))) {
    value <- x$estimates[[names[e]]]
    D[entries[e, 1L], entries[e, 2L]] <- value
    D[entries[e, 2L], entries[e, 1L]] <- value
  }
  D
}

VarCorr.pemrix_fit <- function(x, sigma = 1, ...) {
  factors <- list(covariance_of(x, x$factor_names[["group"]], x$covariates$group),
                  covariance_of(x, x$factor_names[["position"]], x$covariates$position))
  names(factors) <- unname(x$factor_names)
  structure(factors, residual = x$estimates[["sigma2"]],
            class = "VarCorr.pemrix_fit")
}

as.data.frame.VarCorr.pemrix_fit <- function(x, row.names = NULL, optional = FALSE,
                                             ...) {
  rows <- list()
  for (factor_name in names(x)) {
    D <- unclass(x)[[factor_name]]
    effects <- rownames(D)
    for (l in seq_along(effects)) for (k in seq_len(l))
      rows[[length(rows) + 1L]] <- data.frame(
        grp = factor_name, var1 = effects[k], var2 = if (k == l) NA else effects[l],
        vcov = D[k, l], sdcor = if (k == l) sqrt(D[k, k]) else
          D[k, l] / sqrt(D[k, k] * D[l, l]), stringsAsFactors = FALSE)
  }
  rows[[length(rows) + 1L]] <- data.frame(grp = "Residual", var1 = NA, var2 = NA,
                                          vcov = attr(x, "residual"),
                                          sdcor = sqrt(attr(x, "residual")),
                                          stringsAsFactors = FALSE)
  do.call(rbind, rows)
}

print.VarCorr.pemrix_fit <- function(x, digits = max(3L, getOption("digits") - 3L),
                                     ...) {
  table <- as.data.frame(x)
  variances <- table[is.na(table$var2), ]
  shown <- data.frame(Groups = ifelse(duplicated(variances$grp), "", variances$grp),
                      Name = ifelse(is.na(variances$var1), "", variances$var1),
                      Variance = format(variances$vcov, digits = digits),
                      Std.Dev. = format(variances$sdcor, digits = digits),
                      check.names = FALSE, stringsAsFactors = FALSE)
  correlations <- table[!is.na(table$var2), ]
  if (nrow(correlations))
    shown$Corr <- vapply(seq_len(nrow(variances)), function(r) {
      here <- correlations[correlations$grp == variances$grp[r] &
                             correlations$var2 == variances$var1[r], ]
      if (nrow(here)) paste(format(here$sdcor, digits = 2L), collapse = " ") else ""
    }, character(1L))
  print(shown, row.names = FALSE, right = FALSE)
  invisible(x)
}

# Per level of each factor: the fixed effects plus that factor's effects,
# for the terms they share.
coef.pemrix_fit <- function(object, ...) {
  fixed <- fixef(object)
  lapply(object$effects, function(effects) {
    names <- union(names(fixed), colnames(effects))
    table <- matrix(0, nrow(effects), length(names),
                    dimnames = list(rownames(effects), names))
    table[, names(fixed)] <- rep(fixed, each = nrow(effects))
    table[, colnames(effects)] <- table[, colnames(effects), drop = FALSE] + effects
    as.data.frame(table, check.names = FALSE)
  })
}

fitted.pemrix_fit <- function(object, ...) object$fitted

residuals.pemrix_fit <- function(object, ...) object$residuals

sigma.pemrix_fit <- function(object, ...) sqrt(object$estimates[["sigma2"]])

nobs.pemrix_fit <- function(object, ...) object$dims[["rows"]]

no_uncertainty <- function(object, what) {
  if (object$method == "podm0")
    fail(what, " needs a posterior sample, and the conditional iteration ",
         "(method = \"podm0\") gives point estimates only: the spread of its ",
         "path is not posterior uncertainty. Refit with method = \"bayes\".")
}

# The posterior covariance of the fixed coefficients, from the draws.
vcov.pemrix_fit <- function(object, ...) {
  no_uncertainty(object, "vcov()")
  draws <- pooled_draws(object$path)[, object$covariates$fixed, drop = FALSE]
  stats::cov(draws)
}

# Equal-tailed credible intervals from the quantiles of the draws: of the
# fixed coefficients, or of any quantity of the path named in `parm`.
confint.pemrix_fit <- function(object, parm, level = 0.95, ...) {
  no_uncertainty(object, "confint()")
  if (!is.numeric(level) || length(level) != 1L || !(level > 0 && level < 1))
    fail("`level` must be a single number between 0 and 1.")
  draws <- pooled_draws(object$path)
  if (missing(parm)) parm <- object$covariates$fixed
  unknown <- setdiff(parm, colnames(draws))
  if (length(unknown))
    fail("unknown quantity ", quote_values(unknown), "; the path holds ",
         quote_values(colnames(draws), 10L), ".")
  probs <- c((1 - level) / 2, (1 + level) / 2)
  intervals <- t(apply(draws[, parm, drop = FALSE], 2L, stats::quantile, probs = probs,
                       names = FALSE))
  colnames(intervals) <- paste0(format(100 * probs, trim = TRUE), " %")
  intervals
}

predict.pemrix_fit <- function(object, newdata = NULL, re.form = NULL,
                               interval = c("none", "credible"), level = 0.95, ...) {
  interval <- match.arg(interval)
  population <- (length(re.form) == 1L && is.na(re.form)) ||
    (inherits(re.form, "formula") && identical(re.form[[length(re.form)]], 0))
  if (!is.null(re.form) && !population)
    fail("`re.form` must be NULL (both factors' effects) or NA (the fixed part alone).")
  if (interval == "none") {
    if (is.null(newdata)) return(if (population) object$fitted_fixed else object$fitted)
    d <- new_rows(object, newdata)
    return(linear_predictor(d, object$estimates, object$effects, d$group_code,
                            d$position_code, population = population))
  }
  no_uncertainty(object, "predict(interval = \"credible\")")
  if (is.null(newdata))
    fail("credible intervals of predictions need `newdata` (the fit's own rows, ",
         "if those are meant).")
  if (!population && is.null(object$effect_draws))
    fail("credible intervals with the effects need the effects' draws, which this ",
         "fit did not keep; refit with keep_effects = TRUE, or use re.form = NA.")
  d <- new_rows(object, newdata)
  draws <- pooled_draws(object$path)
  values <- matrix(0, nrow(draws), length(d$group_code))
  for (name in names(d$fixed))
    values <- values + outer(draws[, name], d$fixed[[name]])
  if (!population) {
    add_effects <- function(values, draws, code, covariates) {
      for (k in seq_along(covariates)) {
        effect <- matrix(draws[, code, k], nrow = nrow(values))
        values <- values + sweep(effect, 2L, covariates[[k]], `*`)
      }
      values
    }
    values <- add_effects(values, object$effect_draws[[1L]], d$group_code,
                          d$group_covariates)
    values <- add_effects(values, object$effect_draws[[2L]], d$position_code,
                          d$position_covariates)
  }
  probs <- c((1 - level) / 2, (1 + level) / 2)
  bounds <- apply(values, 2L, stats::quantile, probs = probs, names = FALSE)
  cbind(fit = colMeans(values), lwr = bounds[1L, ], upr = bounds[2L, ])
}

# The covariates and levels of new rows, built as the fit built its own.
new_rows <- function(object, newdata) {
  if (!is.data.frame(newdata)) fail("`newdata` must be a data frame.")
  model <- object$model
  if (is.null(model))
    fail("predict() with `newdata` needs a fit from a formula, or from columns ",
         "of `data` named in the call.")
  columns <- function(part) {
    terms <- stats::delete.response(part$terms)
    frame <- stats::model.frame(terms, newdata, na.action = stats::na.pass,
                                xlev = part$xlevels)
    matrix_columns(stats::model.matrix(terms, frame, contrasts.arg = part$contrasts))
  }
  level_code <- function(expression, levels, label) {
    values <- eval(expression, newdata, model$environment)
    code <- match(as.character(values), as.character(levels))
    unknown <- unique(values[is.na(code)])
    if (length(unknown))
      fail("`newdata` has ", label, " levels the fit has not seen (",
           quote_values(unknown), "); predict them with re.form = NA, the fixed ",
           "part alone.")
    code
  }
  d <- list(fixed = columns(model$fixed), group_covariates = columns(model$group),
            position_covariates = columns(model$position))
  d$group_code <- level_code(model$group_factor, object$groups,
                             object$factor_names[["group"]])
  d$position_code <- level_code(model$position_factor, object$positions,
                                object$factor_names[["position"]])
  d
}

plot.pemrix_fit <- function(x, parameters = NULL, trace = TRUE, density = TRUE, ...) {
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

draws_of <- function(x) {
  if (!requireNamespace("posterior", quietly = TRUE))
    fail("the posterior package is needed for draws objects; install it.")
  path <- x$path
  posterior::as_draws_array(if (coda::is.mcmc.list(path)) path else coda::mcmc.list(path))
}

as_draws.pemrix_fit <- function(x, ...) draws_of(x)
as_draws_array.pemrix_fit <- function(x, ...) draws_of(x)
as_draws_df.pemrix_fit <- function(x, ...) posterior::as_draws_df(draws_of(x))
as_draws_matrix.pemrix_fit <- function(x, ...) posterior::as_draws_matrix(draws_of(x))
