# broom.mixed's tidiers: tidy(), glance() and augment() in the shapes
# broom.mixed gives for lme4 and brms fits, registered on the generics
# package's generics (which broom and broom.mixed re-export).
#
# For the sampler every number is a summary of the draws, as for brms: the
# estimate is the posterior mean (median with robust = TRUE), std.error the
# posterior standard deviation (MAD), conf.low and conf.high the
# equal-tailed (or highest-density) credible interval; random-effect
# parameters are summarised on the scale asked for, draw by draw, so the
# estimate of an SD is the posterior mean of the SD, not the square root of
# the mean variance. The names are lme4's: sd__(Intercept),
# cor__(Intercept).Days, sd__Observation (the residual), or with
# scales = "vcov" var__ and cov__. For the conditional iteration the
# estimates are its averages and it has no standard errors or intervals.

tidy_effects <- c("fixed", "ran_pars", "ran_vals")

# The tidier's rows by part: effect, group, level, term, and the names of
# their variables among the draws (names).
tidy_rows <- function(x, effects, scales) {
  rows <- list()
  if ("fixed" %in% effects && length(x$fixed_names))
    rows$fixed <- list(effect = "fixed", group = NA_character_, level = NA_character_,
                       term = x$fixed_names, names = x$fixed_names)
  if ("ran_pars" %in% effects) {
    pars <- ran_par_names(x, scales)
    rows$ran_pars <- c(list(effect = "ran_pars", level = NA_character_), pars)
  }
  if ("ran_vals" %in% effects) {
    vals <- ran_val_names(x)
    rows$ran_vals <- c(list(effect = "ran_vals"), vals)
  }
  rows
}

# The random-effect parameters in lme4's order: per term (as VarCorr lists
# them) each coefficient's SD followed by its correlations with the later
# ones, then the residual's; with scales = "vcov" variances and covariances.
ran_par_names <- function(x, scales) {
  group <- term <- names <- character()
  vcov <- scales == "vcov"
  for (k in display_order(x)) {
    name <- x$terms[[k]]$name
    e <- x$terms[[k]]$effects
    q <- length(e)
    for (i in seq_len(q)) {
      group <- c(group, name)
      term <- c(term, paste0(if (vcov) "var__" else "sd__", e[i]))
      names <- c(names, if (vcov) component_names(name, e)[triangle_index(i, i)] else
        sprintf("%s sd(%s)", name, e[i]))
      for (j in seq_len(q)[-seq_len(i)]) {
        group <- c(group, name)
        term <- c(term, sprintf("%s%s.%s", if (vcov) "cov__" else "cor__", e[i], e[j]))
        names <- c(names, if (vcov) component_names(name, e)[triangle_index(i, j)] else
          sprintf("%s cor(%s, %s)", name, e[i], e[j]))
      }
    }
  }
  # A binomial or Poisson response has no residual row.
  if (!has_residual_variance(x)) return(list(group = group, term = term, names = names))
  list(group = c(group, "Residual"),
       term = c(term, if (vcov) "var__Observation" else "sd__Observation"),
       names = c(names, if (vcov) "sigma2" else "sigma"))
}

# The position of entry (i, j), i <= j, in the upper triangle's order.
triangle_index <- function(i, j) j * (j - 1L) / 2L + i

# Every level's effects in lme4's order (factor, coefficient, level).
ran_val_names <- function(x) {
  group <- level <- term <- names <- character()
  for (k in display_order(x)) {
    factor <- x$terms[[k]]$factor
    labels <- as.character(x$terms[[k]]$labels)
    for (e in x$terms[[k]]$effects) {
      group <- c(group, rep(factor, length(labels)))
      level <- c(level, labels)
      term <- c(term, rep(e, length(labels)))
      names <- c(names, sprintf("r_%s[%s,%s]", x$terms[[k]]$name, labels, e))
    }
  }
  list(group = group, level = level, term = term, names = names)
}

tidy.pemrix_bayes <- function(x, effects = c("fixed", "ran_pars"), scales = NULL,
                              conf.int = TRUE, conf.level = 0.95,
                              conf.method = c("quantile", "HPDinterval"), robust = FALSE,
                              exponentiate = FALSE, ...) {
  no_other_arguments(...)
  effects <- check_effects(effects)
  scales <- check_scales(scales, effects)
  conf.int <- check_flag(conf.int, "conf.int")
  level <- check_level(conf.level)
  conf.method <- check_choice(conf.method[1L], "conf.method", c("quantile", "HPDinterval"))
  robust <- check_flag(robust, "robust")
  exponentiate <- check_flag(exponentiate, "exponentiate")
  rows <- tidy_rows(x, effects, scales)
  tables <- lapply(rows, function(part) {
    values <- part_draws(x, part)
    if (exponentiate && part$effect == "fixed") values <- exp(values)
    table <- data.frame(effect = part$effect, group = part$group, level = part$level,
                        term = part$term, stringsAsFactors = FALSE)
    table$estimate <- if (robust) apply(values, 2L, stats::median) else colMeans(values)
    table$std.error <- apply(values, 2L, if (robust) stats::mad else stats::sd)
    if (conf.int) {
      bounds <- credible_bounds(values, level, conf.method)
      table$conf.low <- bounds[, 1L]
      table$conf.high <- bounds[, 2L]
    }
    table
  })
  tidy_table(tables, effects)
}

# The draws of a part's quantities; the effects' draws when the fit kept
# them (refused otherwise, with what to do).
part_draws <- function(x, part) {
  if (part$effect == "ran_vals" && is.null(unlist(lapply(x$effects, `[[`, "draws"))))
    fail("tidy(effects = \"ran_vals\") summarises the draws of the effects, which this ",
         "fit did not keep; refit with keep_effects = TRUE, or use ranef(), which gives ",
         "their posterior means and covariances.")
  as.matrix.pemrix_fit(x, variable = part$names)[, part$names, drop = FALSE]
}

credible_bounds <- function(values, level, method) {
  if (method == "HPDinterval")
    return(unname(coda::HPDinterval(coda::mcmc(values), prob = level)))
  probs <- c((1 - level) / 2, (1 + level) / 2)
  t(apply(values, 2L, stats::quantile, probs = probs, names = FALSE))
}

# The iteration's averages: coefficients, lme4's SDs and correlations (or
# variances and covariances) of its variance components, computed from the
# averaged variances and covariances, and the effects' means.
tidy.pemrix_podm0 <- function(x, effects = c("fixed", "ran_pars"), scales = NULL,
                              conf.int = FALSE, conf.level = 0.95, ...) {
  no_other_arguments(...)
  effects <- check_effects(effects)
  scales <- check_scales(scales, effects)
  if (check_flag(conf.int, "conf.int")) no_uncertainty("tidy(conf.int = TRUE)")
  check_level(conf.level)
  rows <- tidy_rows(x, effects, scales)
  tables <- lapply(rows, function(part) {
    table <- data.frame(effect = part$effect, group = part$group, level = part$level,
                        term = part$term, stringsAsFactors = FALSE)
    table$estimate <- values_at_estimates(x, part$names)
    table$std.error <- NA_real_
    table
  })
  tidy_table(tables, effects)
}

# The variables of the draws at the fit's estimates: the path's quantities
# as estimated, SDs and correlations derived from the estimated variances
# and covariances, the effects at their means.
values_at_estimates <- function(x, names) {
  estimates <- list(matrix(x$estimates, 1L, dimnames = list(NULL, names(x$estimates))))
  values <- c(x$estimates, if (has_residual_variance(x)) c(sigma = sqrt(x$estimates[["sigma2"]])))
  for (term in x$terms) {
    derived <- scale_group(term, estimates)
    values <- c(values, stats::setNames(as.vector(derived$values(1L)), derived$names))
    means <- x$effects[[term$name]]$mean
    values <- c(values, stats::setNames(as.vector(means), sprintf(
      "r_%s[%s,%s]", term$name, rep(rownames(means), ncol(means)),
      rep(colnames(means), each = nrow(means)))))
  }
  unname(values[names])
}

check_effects <- function(effects) {
  if (!is.character(effects) || !length(effects) || anyNA(effects) ||
      !all(effects %in% tidy_effects))
    fail("`effects` must hold some of ", quote_values(tidy_effects), ", not ",
         if (is.character(effects)) quote_values(effects) else shown_value(effects), ".")
  unique(effects)
}

# The scale of the random-effect parameters: one value, or as broom.mixed
# takes it for lme4, one per element of `effects` (NA for those without
# scales).
check_scales <- function(scales, effects) {
  if (is.null(scales)) return("sdcor")
  if (length(scales) == length(effects) && length(effects) > 1L) {
    if (!is.character(scales) && !all(is.na(scales)) ||
        any(!is.na(scales[effects != "ran_pars"])))
      fail("`scales` gives a scale for each of `effects`: NA for ",
           quote_values(setdiff(effects, "ran_pars")), ", \"sdcor\" or \"vcov\" for ",
           "'ran_pars'.")
    scales <- scales[effects == "ran_pars"]
    if (!length(scales)) return("sdcor")
  }
  check_choice(scales, "scales", c("sdcor", "vcov"))
}

# The parts in broom.mixed's order (fixed, ran_pars, ran_vals), as a tibble
# when tibble is installed; the level column only when ran_vals are asked.
tidy_table <- function(tables, effects) {
  table <- do.call(rbind, tables[intersect(tidy_effects, names(tables))])
  if (is.null(table))
    table <- data.frame(effect = character(), group = character(), level = character(),
                        term = character(), estimate = numeric(), std.error = numeric())
  if (!"ran_vals" %in% effects) table$level <- NULL
  if (identical(effects, "fixed")) table$group <- NULL
  rownames(table) <- NULL
  as_tibble_if_installed(table)
}

as_tibble_if_installed <- function(table) {
  if (requireNamespace("tibble", quietly = TRUE)) tibble::as_tibble(table) else table
}

# One row: the algorithm, the posterior sample size (every chain's draws),
# the number of rows and sigma; with looic = TRUE the leave-one-out
# estimates of loo().
glance.pemrix_bayes <- function(x, looic = FALSE, ...) {
  no_other_arguments(...)
  table <- data.frame(algorithm = "Gibbs", pss = length_draws(x), nobs = x$design$n,
                      sigma = unname(sigma(x)))
  if (check_flag(looic, "looic")) {
    estimates <- loo_of(x)$estimates
    table$looic <- estimates["looic", "Estimate"]
    table$elpd_loo <- estimates["elpd_loo", "Estimate"]
    table$p_loo <- estimates["p_loo", "Estimate"]
  }
  as_tibble_if_installed(table)
}

glance.pemrix_podm0 <- function(x, ...) {
  no_other_arguments(...)
  as_tibble_if_installed(data.frame(algorithm = "conditional iteration",
                                    sweeps = length_draws(x), nobs = x$design$n,
                                    sigma = unname(sigma(x))))
}

# The data with the fitted values (the posterior means of the linear
# predictor), their posterior standard deviations (se.fit) and the
# residuals; for `newdata`, its rows with their predictions.
augment.pemrix_fit <- function(x, data = NULL, newdata = NULL, se.fit = TRUE,
                               re.form = NULL, allow.new.levels = FALSE, ...) {
  no_other_arguments(...)
  se.fit <- check_flag(se.fit, "se.fit") && inherits(x, "pemrix_bayes")
  if (!is.null(newdata)) {
    table <- newdata
    table$.fitted <- predict(x, newdata = newdata, re.form = re.form,
                             allow.new.levels = allow.new.levels)
    if (se.fit) table$.se.fit <- prediction_sd(x, newdata, re.form, allow.new.levels)
    return(as_tibble_if_installed(table))
  }
  if (!is.null(re.form) || !identical(allow.new.levels, FALSE))
    fail("`re.form` and `allow.new.levels` are for `newdata`; the fit's own rows are ",
         "augmented with every term.")
  table <- data %||% model.frame.pemrix_fit(x)
  attr(table, "terms") <- NULL
  n <- x$design$n
  padded <- length(fitted(x))
  if (!is.data.frame(table) || !nrow(table) %in% c(n, padded))
    fail("`data` must be a data frame with the fit's ", n, " rows",
         if (padded != n) sprintf(" (or the %d of the data before na.exclude)", padded), ".")
  own <- function(values) if (nrow(table) == n) values else stats::naresid(x$na_action, values)
  table$.fitted <- own(x$fitted)
  if (se.fit) table$.se.fit <- own(prediction_sd(x, NULL, NULL, FALSE))
  table$.resid <- own(x$design$y - x$fitted)
  table$.fixed <- own(point_prediction(x, own_rows(x), rep(FALSE, length(x$terms))))
  as_tibble_if_installed(table)
}

# The posterior standard deviation of the linear predictor of each row.
prediction_sd <- function(x, newdata, re.form, allow.new.levels) {
  eta <- posterior_linpred.pemrix_fit(x, newdata = newdata, re.form = re.form,
                                      allow.new.levels = allow.new.levels)
  apply(eta, 2L, stats::sd)
}
