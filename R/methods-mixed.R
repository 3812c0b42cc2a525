# The generics of mixed models on fits, in lme4's shapes: fixef, ranef (a
# data frame per grouping factor with the posterior covariances of its
# levels' effects as attribute "postVar"), VarCorr (a covariance matrix per
# term with "stddev" and "correlation" attributes, and "sc"), coef, fitted,
# residuals, sigma, nobs, vcov and confint. Terms are listed in lme4's order:
# by decreasing number of levels.

fixef.pemrix_fit <- function(object, ...) {
  no_other_arguments(...)
  object$estimates[object$fixed_names]
}

# The covariance matrix of a term at the estimates (posterior means of its
# variances and covariances for the sampler, averages for the iteration).
term_covariance <- function(x, term) {
  values <- x$estimates[component_names(term$name, term$effects)]
  triangle_matrix(unname(values), length(term$effects), term$effects)
}

VarCorr.pemrix_fit <- function(x, sigma = 1, ...) {
  no_other_arguments(...)
  if (!identical(sigma, 1) && !identical(sigma, 1L))
    fail("`sigma` must be 1: the fit's variance components are on the data's scale.")
  terms <- x$terms[display_order(x)]
  components <- lapply(terms, function(term) {
    D <- term_covariance(x, term)
    sd <- sqrt(pmax(diag(D), 0))
    correlation <- D / outer(sd, sd)
    correlation[!is.finite(correlation)] <- 0
    diag(correlation) <- 1
    structure(D, stddev = stats::setNames(sd, term$effects), correlation = correlation)
  })
  names(components) <- names(terms)
  # A family without a residual variance has no residual row (lme4's useSc).
  residual <- has_residual_variance(x)
  structure(components, sc = if (residual) sqrt(x$estimates[["sigma2"]]) else NA_real_,
            useSc = residual, class = "VarCorr.pemrix_fit")
}

has_residual_variance <- function(fit) is.null(fit$family) || fit$family$has_sigma2

# lme4's table: per term its variances, then its covariances ((1,2), (1,3),
# (2,3), ...), then the residual's.
as.data.frame.VarCorr.pemrix_fit <- function(x, row.names = NULL, optional = FALSE,
                                             ...) {
  no_other_arguments(...)
  rows <- lapply(names(x), function(name) {
    D <- unclass(x)[[name]]
    sd <- attr(D, "stddev")
    effects <- rownames(D)
    pairs <- which(lower.tri(D), arr.ind = TRUE)
    first <- pairs[, "col"]
    second <- pairs[, "row"]
    data.frame(grp = name, var1 = c(effects, effects[first]),
               var2 = c(rep(NA, length(effects)), effects[second]),
               vcov = c(diag(D), D[cbind(first, second)]),
               sdcor = c(sd, attr(D, "correlation")[cbind(first, second)]),
               stringsAsFactors = FALSE)
  })
  sc <- attr(x, "sc")
  if (isTRUE(attr(x, "useSc")))
    rows[[length(rows) + 1L]] <- data.frame(grp = "Residual", var1 = NA, var2 = NA,
                                            vcov = sc^2, sdcor = sc,
                                            stringsAsFactors = FALSE)
  table <- do.call(rbind, rows)
  rownames(table) <- row.names
  table
}

print.VarCorr.pemrix_fit <- function(x, digits = max(3L, getOption("digits") - 3L),
                                     ...) {
  no_other_arguments(...)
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

# The grouping factors in lme4's order, each with its terms.
factor_terms <- function(x) {
  terms <- x$terms[display_order(x)]
  factors <- unique(vapply(terms, `[[`, character(1L), "factor"))
  lapply(stats::setNames(factors, factors), function(f)
    Filter(function(term) identical(term$factor, f), terms))
}

# The posterior covariances of a term's levels as a q x q x levels array.
level_covariances <- function(covariance, q) {
  entries <- triangle_entries(q)
  array <- array(0, c(q, q, nrow(covariance)))
  for (e in seq_len(nrow(entries))) {
    array[entries[e, 1L], entries[e, 2L], ] <- covariance[, e]
    array[entries[e, 2L], entries[e, 1L], ] <- covariance[, e]
  }
  array
}

ranef_of <- function(object, condVar) {
  lapply(factor_terms(object), function(terms) {
    means <- do.call(cbind, lapply(terms, function(term) object$effects[[term$name]]$mean))
    colnames(means) <- make.unique(colnames(means))
    effects <- as.data.frame(means, check.names = FALSE)
    if (condVar) {
      variances <- lapply(terms, function(term)
        level_covariances(object$effects[[term$name]]$covariance, length(term$effects)))
      names(variances) <- vapply(terms, `[[`, character(1L), "name")
      attr(effects, "postVar") <- if (length(variances) == 1L) variances[[1L]] else variances
    }
    effects
  })
}

# The posterior means of every level's effects, with their posterior
# covariances (condVar = TRUE).
ranef.pemrix_bayes <- function(object, condVar = TRUE, ...) {
  no_other_arguments(...)
  structure(ranef_of(object, check_flag(condVar, "condVar")), class = "ranef.pemrix_fit")
}

# The iteration's averages of the effects; it has no posterior covariance.
ranef.pemrix_podm0 <- function(object, condVar = FALSE, ...) {
  no_other_arguments(...)
  if (check_flag(condVar, "condVar"))
    fail("`condVar = TRUE` needs a posterior sample, and the conditional iteration ",
         "(method = \"podm0\") gives point estimates only; refit with method = \"bayes\".")
  structure(ranef_of(object, FALSE), class = "ranef.pemrix_fit")
}

print.ranef.pemrix_fit <- function(x, ...) {
  print(lapply(unclass(x), function(effects) {
    attr(effects, "postVar") <- NULL
    effects
  }), ...)
  invisible(x)
}

# lme4's long table: grpvar, term, grp, condval and condsd (the posterior
# standard deviation; NA without posterior covariances).
as.data.frame.ranef.pemrix_fit <- function(x, row.names = NULL, optional = FALSE, ...) {
  no_other_arguments(...)
  tables <- lapply(names(x), function(factor) {
    effects <- x[[factor]]
    variances <- attr(effects, "postVar")
    if (is.array(variances)) variances <- list(variances)
    sds <- if (!is.null(variances))
      do.call(cbind, lapply(variances, function(a)
        matrix(sqrt(pmax(apply(a, 3L, diag), 0)), nrow = dim(a)[3L], byrow = TRUE)))
    levels <- rownames(effects)
    data.frame(grpvar = factor, term = factor(rep(names(effects), each = length(levels)),
                                              levels = names(effects)),
               grp = factor(rep(levels, ncol(effects)), levels = levels),
               condval = unlist(effects, use.names = FALSE),
               condsd = if (is.null(sds)) NA_real_ else as.vector(sds),
               stringsAsFactors = FALSE)
  })
  table <- do.call(rbind, tables)
  rownames(table) <- row.names
  table
}

# Per level of each grouping factor: the fixed effects plus that factor's
# effects, for the terms they share, as in lme4.
coef.pemrix_fit <- function(object, ...) {
  no_other_arguments(...)
  fixed <- fixef(object)
  lapply(ranef_of(object, FALSE), function(effects) {
    names <- union(names(fixed), colnames(effects))
    table <- matrix(0, nrow(effects), length(names),
                    dimnames = list(rownames(effects), names))
    table[, names(fixed)] <- rep(fixed, each = nrow(effects))
    table[, colnames(effects)] <- table[, colnames(effects), drop = FALSE] +
      as.matrix(effects)
    as.data.frame(table, check.names = FALSE)
  })
}

# Per row of the data, in its order (rows na.exclude left out are NA): the
# mean at the estimates (type "response": the inverse link of the linear
# predictor at the posterior means, a proportion for a binomial response),
# or the linear predictor itself (type "link").
fitted.pemrix_fit <- function(object, type = c("response", "link"), ...) {
  no_other_arguments(...)
  type <- check_choice(type[1L], "type", c("response", "link"))
  value <- if (type == "link") object$linear_predictor %||% object$fitted else object$fitted
  stats::naresid(object$na_action, value)
}

# Residuals as residuals.glm() gives them: "response" the response (a
# proportion for a binomial one) less the fitted mean, "pearson" that over
# the standard deviation the family gives the mean, "deviance" the signed
# root of each row's deviance, "working" the response residual over
# dmu/deta. Gaussian: "deviance" and "working" are the response residuals,
# "pearson" scaled by sqrt(weight) / sigma.
residuals.pemrix_fit <- function(object, type = c("response", "pearson", "working",
                                                  "deviance"), ...) {
  no_other_arguments(...)
  type <- check_choice(type[1L], "type", c("response", "pearson", "working", "deviance"))
  r <- observed_mean(object$design) - object$fitted
  family <- object$family
  if (!has_residual_variance(object)) {
    mu <- object$fitted
    trials <- object$design$trials
    r <- switch(type,
      response = r,
      pearson = r / sqrt(family$variance(mu) / (trials %||% 1)),
      deviance = family$deviance_residuals(object$design$y, mu, trials),
      working = r / stats::make.link(family$link)$mu.eta(object$linear_predictor))
  } else if (type == "pearson") {
    if (!is.null(object$design$weights)) r <- r * sqrt(object$design$weights)
    r <- r / sigma(object)
  }
  stats::naresid(object$na_action, r)
}

sigma.pemrix_fit <- function(object, ...) {
  no_other_arguments(...)
  if (!has_residual_variance(object))
    fail("the ", object$family$family, " family has no residual variance: the variance ",
         "of its response is set by its mean (",
         if (object$family$family == "poisson") "mu" else "mu (1 - mu) / trials",
         "), so sigma() has nothing to give; VarCorr() gives the random effects' ",
         "variances.")
  sqrt(object$estimates[["sigma2"]])
}

nobs.pemrix_fit <- function(object, ...) {
  no_other_arguments(...)
  object$design$n
}

no_uncertainty <- function(what) {
  fail(what, " needs a posterior sample, and the conditional iteration ",
       "(method = \"podm0\") gives point estimates only: the spread of its ",
       "path is not posterior uncertainty. Refit with method = \"bayes\".")
}

# The posterior covariance of the fixed coefficients, from the draws.
vcov.pemrix_bayes <- function(object, ...) {
  no_other_arguments(...)
  stats::cov(pooled_draws(object$path)[, object$fixed_names, drop = FALSE])
}

vcov.pemrix_podm0 <- function(object, ...) no_uncertainty("vcov()")

# Equal-tailed credible intervals from the quantiles of the draws: of every
# fixed coefficient and variance component, or of the quantities named in
# `parm` (by their names in the path, the labels summary() prints, or
# "Residual" for sigma2). Rows are named as the path names them.
confint.pemrix_bayes <- function(object, parm, level = 0.95, method = "quantile", ...) {
  no_other_arguments(...)
  level <- check_level(level)
  check_choice(method, "method", "quantile")
  draws <- pooled_draws(object$path)
  parm <- if (missing(parm)) c(object$fixed_names, variance_quantities(object)$names) else
    quantity_names(object, parm)
  probs <- c((1 - level) / 2, (1 + level) / 2)
  intervals <- t(apply(draws[, parm, drop = FALSE], 2L, stats::quantile, probs = probs,
                       names = FALSE))
  colnames(intervals) <- paste0(format(100 * probs, trim = TRUE), " %")
  intervals
}

confint.pemrix_podm0 <- function(object, parm, level = 0.95, ...) no_uncertainty("confint()")
