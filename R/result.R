# The result of a fit: an object of class c("pemrix_bayes", "pemrix_fit") or
# c("pemrix_podm0", "pemrix_fit"), a list with
#   method, call, seed, chains, n_kept, n_burnin, thin, center, directory
#   formula, model        what was fitted, and what new rows need
#   fixed_names           the fixed coefficients' names
#   terms                 per random term, in the formula's order: name,
#                         factor, levels, labels, effects (the names of its
#                         coefficients)
#   display_order         lme4's order of the terms (VarCorr, ranef)
#   path                  coda mcmc (mcmc.list for several chains): the fixed
#                         coefficients, sigma2, each term's triangle
#   diagnostics           per quantity of the path: mean, sd, quantiles, Monte
#                         Carlo errors, R-hat and effective sizes
#                         (draw_diagnostics())
#   estimates, chain_estimates
#   effects               per term (named): mean (levels x q), covariance
#                         (levels x q(q+1)/2, the triangle; the sampler's
#                         posterior covariance of each level's effects) or
#                         NULL, draws (draws x levels x q) or NULL
#   prior                 the priors in use, in the data's units (sampler)
#   family                the response's family table (family.R)
#   acceptance            a Poisson fit's Metropolis-Hastings acceptance
#                         shares, chains x steps
#   design                the design in the data's row order
#   fitted, na_action     the mean of each row at the estimates, in the
#                         data's row order: the inverse link of the linear
#                         predictor at the posterior means of the
#                         coefficients and effects (a proportion for a
#                         binomial response); the residuals are the
#                         response on its mean's scale less them
#   linear_predictor      that linear predictor (link scale), for a family
#                         whose link is not the identity; NULL otherwise

new_fit <- function(class, d, settings, path, estimates, chain_estimates, effects,
                    extra = list()) {
  bad <- names(estimates)[!is.finite(estimates)]
  means <- unlist(lapply(effects, `[[`, "mean"))
  if (length(bad) || any(!is.finite(means)))
    fail("the fit's results are not finite (", quote_values(c(bad, "effects")[1L]),
         "): the data's scale is beyond what the fit can carry; rescale the data ",
         "or use center = TRUE.", class = "numeric")
  eta <- linear_predictor(d, estimates, effects)
  family <- d$family %||% family_table("gaussian", "identity")
  fitted <- if (family$link == "identity") eta else family$linkinv(eta)
  terms <- lapply(d$terms, function(term)
    list(name = term$name, factor = term$factor, levels = term$levels,
         labels = term$labels, effects = names(term$columns)))
  names(terms) <- vapply(terms, `[[`, character(1L), "name")
  fit <- c(settings, list(
    formula = d$formula, model = d$model, response_label = d$response_label,
    fixed_names = names(d$fixed), terms = terms, display_order = d$display_order,
    path = path, diagnostics = draw_diagnostics(path), estimates = estimates,
    chain_estimates = chain_estimates, effects = effects), extra, list(
    family = family,
    design = d[c("y", "n", "family", "trials", "fixed", "terms", "weights", "offset")],
    fitted = fitted, linear_predictor = if (family$link != "identity") eta,
    na_action = d$na_action))
  fit <- structure(fit, class = c(class, "pemrix_fit"))
  warn_diagnostics(fit)
  fit
}

# The response on the scale of its mean: the proportion of successes of a
# binomial response, the response itself otherwise.
observed_mean <- function(d) if (is.null(d$trials)) d$y else d$y / d$trials

# offset + x'beta + sum_k w_k'b_k for every row of a design; `codes` the
# rows' level of every term (NA for a level without an effect, which counts
# as 0), `population` the fixed part alone.
linear_predictor <- function(d, estimates, effects, codes = lapply(d$terms, `[[`, "codes"),
                             population = FALSE, fixed_part = NULL) {
  value <- fixed_part
  if (is.null(value)) {
    value <- if (is.null(d$offset)) numeric(d$n) else d$offset
    for (name in names(d$fixed)) value <- value + d$fixed[[name]] * estimates[[name]]
  }
  if (population) return(value)
  for (k in seq_along(d$terms)) {
    mean <- effects[[k]]$mean
    for (j in seq_along(d$terms[[k]]$columns)) {
      effect <- unname(mean[codes[[k]], j])
      effect[is.na(effect)] <- 0
      value <- value + d$terms[[k]]$columns[[j]] * effect
    }
  }
  value
}

# Posterior draws of every chain, pooled: a matrix of draws x quantities.
pooled_draws <- function(path) {
  chains <- if (coda::is.mcmc.list(path)) path else coda::mcmc.list(path)
  do.call(rbind, lapply(chains, as.matrix))
}

# The library's reports (anything it printed), once per chain: how many lines
# and the first of them.
report_console <- function(results) {
  for (k in seq_along(results)) {
    console <- results[[k]]$console
    if (!is.null(console) && console$lines > 0)
      warn(sprintf(ngettext(console$lines,
                            "chain %d: the fitting routine reported %d line:\n%s",
                            "chain %d: the fitting routine reported %d lines; the first:\n%s"),
                   k, as.integer(console$lines), paste(console$first, collapse = "\n")),
           class = "console")
  }
}
