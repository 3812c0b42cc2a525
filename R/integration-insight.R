# What the insight package reads of a model, so that performance's icc(),
# r2() and their relatives take a fit: its formula in insight's parts, its
# data, its kind (a Bayesian linear mixed model), its parameters and draws,
# and its variance components. Registered when insight (or performance) is
# loaded.
#
# get_variance() gives the components of Nakagawa, Johnson and Schielzeth
# (2017), each the posterior mean of its value in every draw: the variance
# of the fixed part of the linear predictor over the rows, the random
# effects' variance (for a term with slopes, Johnson's (2014) mean over the
# rows of z' D z), sigma2 as the residual and distribution-specific
# variance, and the terms' intercept and slope variances and intercept-slope
# correlations. icc() and r2() take their ratios of these posterior means.

find_formula.pemrix_fit <- function(x, verbose = TRUE, ...) {
  formula <- fit_formula(x)
  bars <- reformulas::findbars(formula)
  random <- lapply(bars, function(bar)
    stats::as.formula(call("~", bar), env = environment(formula)))
  structure(list(conditional = reformulas::nobars(formula),
                 random = if (length(random) == 1L) random[[1L]] else random),
            class = c("insight_formula", "list"))
}

# insight's description of a Gaussian linear model, from insight itself (so
# that it has the fields of the installed version), marked mixed and
# Bayesian, with the fit's counts.
model_info.pemrix_fit <- function(x, verbose = TRUE, ...) {
  # A glm of the fit's family on three rows stands in for what insight reads
  # from a model's family and link.
  family <- x$family %||% family_table("gaussian", "identity")
  stand_in <- switch(family$family,
    gaussian = stats::glm(y ~ 1, family = stats::gaussian(), data = data.frame(y = c(0, 1, 3))),
    binomial = stats::glm(y ~ 1, family = stats::binomial(family$link),
                          data = data.frame(y = c(0, 1, 1))),
    poisson = stats::glm(y ~ 1, family = stats::poisson(), data = data.frame(y = c(0, 1, 3))))
  info <- insight::model_info(stand_in, verbose = FALSE)
  info$is_mixed <- TRUE
  info$is_bayesian <- TRUE
  info$n_obs <- x$design$n
  groups <- vapply(x$terms, function(term) length(term$levels), 1L)
  names(groups) <- vapply(x$terms, `[[`, character(1L), "factor")
  info$n_grouplevels <- groups[!duplicated(names(groups))]
  info
}

get_data.pemrix_fit <- function(x, ...) {
  frame <- model.frame.pemrix_fit(x)
  attr(frame, "terms") <- NULL
  frame[!names(frame) %in% c("(weights)", "(offset)")]
}

find_algorithm.pemrix_fit <- function(x, ...) {
  list(algorithm = if (inherits(x, "pemrix_bayes")) "Gibbs" else "conditional iteration",
       chains = x$chains, iterations = x$n_kept, warmup = x$n_burnin, thin = x$thin)
}

link_inverse.pemrix_fit <- function(x, ...) response_law(x)$linkinv
link_function.pemrix_fit <- function(x, ...) stats::make.link(response_law(x)$link)$linkfun

# The parameters by component: the fixed coefficients, the effects (when
# kept), and sigma and the terms' standard deviations and correlations.
find_parameters.pemrix_fit <- function(x, effects = "all", flatten = FALSE, ...) {
  names <- unlist(lapply(draw_groups(x), `[[`, "names"))
  parts <- list(conditional = x$fixed_names,
                random = grep("^r_", names, value = TRUE),
                sigma = "sigma",
                variance = setdiff(names, c(x$fixed_names, grep("^r_", names, value = TRUE),
                                            "sigma")))
  effects <- check_choice(effects, "effects", c("all", "fixed", "random"))
  parts <- switch(effects, all = parts, fixed = parts[c("conditional", "sigma", "variance")],
                  random = parts["random"])
  parts <- parts[lengths(parts) > 0L]
  if (isTRUE(flatten)) unique(unlist(parts, use.names = FALSE)) else parts
}

# The posterior draws of the fixed coefficients (a data frame, a column per
# coefficient), as insight gives them for Bayesian models.
get_parameters.pemrix_fit <- function(x, effects = "fixed", ...) {
  names <- find_parameters.pemrix_fit(x, effects = effects, flatten = TRUE)
  as.data.frame(as.matrix.pemrix_fit(x, variable = names), check.names = FALSE)
}

get_variance.pemrix_fit <- function(x, component = "all", verbose = TRUE, ...) {
  components <- c("all", "fixed", "random", "residual", "distribution", "dispersion",
                  "intercept", "slope", "rho01")
  component <- check_choice(component, "component", components)
  values <- variance_components(x)
  if (component == "all") return(values)
  name <- switch(component, rho01 = "cor.slope_intercept", paste0("var.", component))
  values[name]
}

variance_components <- function(x) {
  if (!inherits(x, "pemrix_bayes")) no_uncertainty("get_variance()")
  draws <- pooled_draws(x$path)
  d <- x$design
  fixed <- if (length(x$fixed_names)) {
    X <- matrix(unlist(d$fixed, use.names = FALSE), d$n)
    mean(apply(tcrossprod(draws[, x$fixed_names, drop = FALSE], X), 1L, stats::var))
  } else 0
  random <- 0
  intercepts <- slopes <- correlations <- numeric()
  for (k in seq_along(x$terms)) {
    term <- x$terms[[k]]
    D <- term_covariance(x, term)
    Z <- matrix(unlist(d$terms[[k]]$columns, use.names = FALSE), d$n)
    # The mean over the rows of z' D z, from the posterior mean of D (the
    # expression is linear in D).
    random <- random + mean(rowSums((Z %*% D) * Z))
    group <- term$name
    if ("(Intercept)" %in% term$effects) {
      intercepts[group] <- D["(Intercept)", "(Intercept)"]
      for (effect in setdiff(term$effects, "(Intercept)")) {
        slopes[paste(group, effect, sep = ".")] <- D[effect, effect]
        if (length(term$effects) == 2L) {
          values <- draws[, component_names(group, term$effects), drop = FALSE]
          correlations[group] <- mean(values[, 2L] / sqrt(values[, 1L] * values[, 3L]))
        }
      }
    } else {
      for (effect in term$effects) slopes[paste(group, effect, sep = ".")] <- D[effect, effect]
    }
  }
  # A binomial or Poisson response's residual is its link's distribution-
  # specific variance (Nakagawa, Johnson and Schielzeth 2017): pi^2 / 3 for
  # the logit, 1 for the probit, log(1 + 1 / lambda) for the log link with
  # lambda the mean of the fitted counts.
  residual <- if (has_residual_variance(x)) mean(draws[, "sigma2"]) else
    switch(x$family$link, logit = pi^2 / 3, probit = 1, log = log1p(1 / mean(x$fitted)))
  values <- list(var.fixed = fixed, var.random = random, var.residual = residual,
                 var.distribution = residual, var.dispersion = 0)
  if (length(intercepts)) values$var.intercept <- intercepts
  if (length(slopes)) values$var.slope <- slopes
  if (length(correlations)) values$cor.slope_intercept <- correlations
  values
}

# ---- performance ------------------------------------------------------------------

# The posterior draws of the Bayesian R-squared (bayes_R2()), conditional on
# every term and marginal (the fixed part alone), as performance's
# r2_posterior() gives them; r2() and r2_bayes() summarise them.
r2_posterior.pemrix_fit <- function(model, verbose = TRUE, ...) {
  no_other_arguments(...)
  list(R2_Bayes = stats::setNames(bayes_R2.pemrix_fit(model), rep("Conditional R2",
                                                               length_draws(model))),
       R2_Bayes_marginal = stats::setNames(bayes_R2.pemrix_fit(model, re.form = NA),
                                           rep("Marginal R2", length_draws(model))))
}

length_draws <- function(x) as.integer(x$chains) * nrow(path_chains(x)[[1L]])

r2.pemrix_fit <- function(model, ...) performance::r2_bayes(model, ...)
