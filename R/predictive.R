# Draws of the sampler's posterior predictive quantities, for the fit's own
# rows or new ones: the linear predictor (posterior_linpred), the mean of the
# response (posterior_epred), replicated responses (posterior_predict), the
# pointwise log-likelihood (log_lik, for loo), predictive errors, Bayesian
# R-squared, and, at the estimates, simulate(); draws from the prior
# (prior_predict). Every function gives a matrix of draws x rows, one row per
# posterior draw used, a column per row of the data (or of `newdata`).
#
# Posterior draws are used whole: draw s takes the fixed coefficients, sigma2,
# the covariances and every level's effects of the same sweep. A level that
# the fit has not seen (allow.new.levels = TRUE) takes, in draw s, effects
# drawn as `sample_new_levels` says, with brms's meanings:
#   "gaussian"     from N(0, D_s), the term's covariance in draw s (default);
#   "uncertainty"  those of a level of the fit chosen at random in each draw;
#   "old_levels"   those of one level of the fit chosen at random, in every draw.
# Everything random is drawn from R's generator (with `seed`, from that seed,
# the caller's generator left as it was), in one fixed order, so the same
# seed gives the same bits.

# ---- The response's law -------------------------------------------------------

# The response's law: the fit's family table (family.R): the inverse link,
# each row's log-likelihood and a draw of each row's response, given the
# rows' means, binomial trials and residual standard deviations. The
# Gaussian's, y ~ N(mu, sigma2 / w) with w the precision weight, for a fit
# that carries none.
gaussian_law <- list(
  family = "gaussian", link = "identity", has_sigma2 = TRUE,
  linkinv = function(eta) eta,
  log_likelihood = function(y, mu, trials = NULL, sigma)
    stats::dnorm(y, mu, sigma, log = TRUE),
  random = function(mu, trials = NULL, sigma) stats::rnorm(length(mu), mu, sigma))

response_law <- function(object) object$family %||% gaussian_law

# The residual standard deviation of every draw and row, sqrt(sigma2_s / w_i)
# (draws x rows), or NULL for a family without sigma2.
response_sigma <- function(law, sigma2, weights) {
  if (!isTRUE(law$has_sigma2)) return(NULL)
  sqrt(outer(sigma2, 1 / weights))
}

# The log-likelihood of the rows' responses `y` in every draw: draws x rows,
# as `mu` and `sigma` are.
pointwise_log_lik <- function(law, y, mu, trials, sigma) {
  S <- nrow(mu)
  matrix(law$log_likelihood(rep(y, each = S), as.vector(mu),
                            if (!is.null(trials)) rep(trials, each = S), as.vector(sigma)),
         S)
}

# A response drawn for every draw and row, the draws of a row one after
# another, row after row; a row with a missing value takes no draw and is NA.
response_draws <- function(law, mu, trials, sigma) {
  S <- nrow(mu)
  complete <- which(!is.na(colSums(mu)))
  values <- matrix(NA_real_, S, ncol(mu))
  if (!length(complete)) return(values)
  values[, complete] <- law$random(
    as.vector(mu[, complete]), if (!is.null(trials)) rep(trials[complete], each = S),
    if (!is.null(sigma)) as.vector(sigma[, complete]))
  values
}

# The binomial trials of the rows (NULL for one trial a row, and for the
# other families): the fit's own, or those of `newdata`'s response, which
# new rows of a fit with trials must have (cbind(successes, failures)).
row_trials <- function(object, newdata, n = NULL) {
  if (!identical(object$family$family, "binomial")) return(NULL)
  if (is.null(newdata)) return(object$design$trials)
  response <- newdata_response(object, newdata, n %||% nrow(newdata),
                               needed = !is.null(object$design$trials))
  response$trials
}

# ---- Which draws ------------------------------------------------------------------

# The pooled posterior draws used: all, `draw_ids` (positions among the
# pooled draws, chain 1's first), or `ndraws` of them evenly spaced, so that
# the choice takes no random number.
chosen_draws <- function(object, ndraws = NULL, draw_ids = NULL) {
  total <- as.integer(object$chains) * nrow(path_chains(object)[[1L]])
  if (!is.null(draw_ids)) {
    if (!is.null(ndraws)) fail("give either `ndraws` or `draw_ids`, not both.")
    ok <- is.numeric(draw_ids) && length(draw_ids) > 0L && !anyNA(draw_ids) &&
      all(draw_ids == round(draw_ids)) && all(draw_ids >= 1 & draw_ids <= total)
    if (!ok)
      fail("`draw_ids` must be positions among the fit's ", total, " draws (whole ",
           "numbers from 1 to ", total, "), not ", shown_value(draw_ids), ".")
    return(as.integer(draw_ids))
  }
  if (is.null(ndraws)) return(seq_len(total))
  ndraws <- check_count(ndraws, "ndraws", minimum = 1)
  if (ndraws > total)
    fail("`ndraws` is ", ndraws, " but the fit has ", total, " draws.")
  as.integer(round(seq(1, total, length.out = ndraws)))
}

# The parameters of the chosen draws: fixed coefficients (draws x p), sigma2,
# and per term the covariance triangles (draws x q(q+1)/2).
parameter_draws <- function(object, ids) {
  pooled <- pooled_draws(object$path)[ids, , drop = FALSE]
  list(fixed = pooled[, object$fixed_names, drop = FALSE],
       sigma2 = if ("sigma2" %in% colnames(pooled)) pooled[, "sigma2"],
       covariances = lapply(object$terms, function(term)
         pooled[, component_names(term$name, term$effects), drop = FALSE]))
}

# ---- Effects of new levels ----------------------------------------------------------

sample_new_levels_choices <- c("gaussian", "uncertainty", "old_levels")

# The effects of the new levels of each included term in each chosen draw
# (an array draws x new levels x q), or NULL for a term without new levels.
new_level_effects <- function(object, rows, included, ids, parameters, how) {
  lapply(seq_along(object$terms), function(k) {
    count <- length(rows$new_labels[[k]])
    if (!included[k] || !count) return(NULL)
    term <- object$terms[[k]]
    q <- length(term$effects)
    S <- length(ids)
    if (how == "gaussian") {
      normals <- array(stats::rnorm(S * count * q), c(q, count, S))
      effects <- array(0, c(S, count, q))
      for (s in seq_len(S)) {
        D <- triangle_matrix(parameters$covariances[[k]][s, ], q)
        factor <- chol_or_zero(D)
        effects[s, , ] <- t(crossprod(factor, matrix(normals[, , s], q)))
      }
      return(effects)
    }
    draws <- object$effects[[k]]$draws
    levels <- length(term$levels)
    chosen <- if (how == "uncertainty")
      matrix(sample.int(levels, S * count, replace = TRUE), S, count) else
      matrix(sample.int(levels, count, replace = TRUE), S, count, byrow = TRUE)
    effects <- array(0, c(S, count, q))
    for (j in seq_len(q))
      effects[, , j] <- matrix(draws[cbind(rep(ids, count), as.vector(chosen), j)], S)
    effects
  })
}

# The upper Cholesky factor of a covariance draw; a covariance at the edge of
# positive definiteness (a variance of 0) is factored on its positive part.
chol_or_zero <- function(D) {
  factor <- tryCatch(chol(D), error = function(e) NULL)
  if (!is.null(factor)) return(factor)
  values <- eigen(D, symmetric = TRUE)
  t(values$vectors %*% diag(sqrt(pmax(values$values, 0)), nrow(D)))
}

# ---- The linear predictor ----------------------------------------------------------

# The rows to predict: the fit's own, or new ones built as the fit built its
# own (methods-predict.R).
predictive_rows <- function(object, newdata, included, allow.new.levels) {
  if (is.null(newdata)) return(own_rows(object))
  new_rows(object, newdata, included, allow.new.levels)
}

# The linear predictor of `rows` in the chosen draws: draws x rows, NA for a
# row with a missing value; `new_effects` from new_level_effects().
linear_predictor_draws <- function(object, rows, included, ids, parameters, new_effects,
                                   columns = seq_len(rows$n)) {
  S <- length(ids)
  values <- matrix(if (is.null(rows$offset)) 0 else rows$offset[columns], S,
                   length(columns), byrow = TRUE)
  for (name in object$fixed_names)
    values <- values + outer(parameters$fixed[, name], rows$fixed[[name]][columns])
  for (k in which(included)) {
    codes <- rows$codes[[k]][columns]
    seen <- which(!is.na(codes))
    new <- rows$new_codes[[k]][columns]
    fresh <- if (is.null(new)) integer() else which(!is.na(new))
    draws <- object$effects[[k]]$draws
    for (j in seq_along(object$terms[[k]]$effects)) {
      effect <- matrix(0, S, length(columns))
      if (length(seen))
        effect[, seen] <- draws[cbind(rep(ids, length(seen)), rep(codes[seen], each = S), j)]
      if (length(fresh))
        effect[, fresh] <- new_effects[[k]][cbind(rep(seq_len(S), length(fresh)),
                                                  rep(new[fresh], each = S), j)]
      values <- values + sweep(effect, 2L, rows$terms[[k]]$columns[[j]][columns], `*`)
    }
  }
  values[, !rows$complete[columns]] <- NA_real_
  values
}

# Refuses what the draws cannot give: a fit without a posterior sample, or
# without the draws of the effects the prediction includes.
check_predictive <- function(object, included, what) {
  if (!inherits(object, "pemrix_bayes")) no_uncertainty(what)
  for (k in which(included)) {
    if (is.null(object$effects[[k]]$draws))
      fail(what, " with the effects of '", object$terms[[k]]$name, "' needs the ",
           "draws of the effects, which this fit did not keep; refit with ",
           "keep_effects = TRUE, or use re.form = NA (the fixed part alone).")
  }
}

# Everything a predictive function needs: the rows, the draws and the
# linear predictor, with the new levels' effects drawn. Runs under `seed`.
predictive_draws <- function(object, newdata, re.form, allow.new.levels, sample_new_levels,
                             ndraws, draw_ids, what) {
  included <- included_terms(object, re.form)
  check_predictive(object, included, what)
  allow.new.levels <- check_flag(allow.new.levels, "allow.new.levels")
  how <- check_choice(sample_new_levels, "sample_new_levels", sample_new_levels_choices)
  rows <- predictive_rows(object, newdata, included, allow.new.levels)
  ids <- chosen_draws(object, ndraws, draw_ids)
  parameters <- parameter_draws(object, ids)
  new_effects <- new_level_effects(object, rows, included, ids, parameters, how)
  list(rows = rows, ids = ids, parameters = parameters,
       eta = linear_predictor_draws(object, rows, included, ids, parameters, new_effects))
}

# Evaluates `code` with R's generator set from `seed` (the caller's
# generator put back afterwards) or, for seed = NULL, as it is.
with_seed <- function(seed, code) {
  if (is.null(seed)) return(code)
  seed <- check_seed(seed)
  snapshot <- rng_snapshot()
  on.exit(rng_restore(snapshot))
  set.seed(seed)
  code
}

# Draws x rows, named as rstantools' functions name them.
draws_matrix <- function(values) {
  dimnames(values) <- NULL
  values
}

# The precision weights of the rows: the fit's own for its rows, 1 for new
# rows.
row_weights <- function(object, newdata, n) {
  if (is.null(newdata) && !is.null(object$design$weights)) object$design$weights else
    rep(1, n)
}

# ---- The rstantools generics ------------------------------------------------------

posterior_linpred.pemrix_fit <- function(object, transform = FALSE, newdata = NULL,
                                         re.form = NULL, allow.new.levels = FALSE,
                                         sample_new_levels = "gaussian", ndraws = NULL,
                                         draw_ids = NULL, seed = NULL, ...) {
  no_brms_arguments(...)
  transform <- check_flag(transform, "transform")
  with_seed(seed, {
    drawn <- predictive_draws(object, newdata, re.form, allow.new.levels, sample_new_levels,
                              ndraws, draw_ids, "posterior_linpred()")
    eta <- drawn$eta
    if (transform) eta <- response_law(object)$linkinv(eta)
    draws_matrix(eta)
  })
}

posterior_epred.pemrix_fit <- function(object, newdata = NULL, re.form = NULL,
                                       allow.new.levels = FALSE,
                                       sample_new_levels = "gaussian", ndraws = NULL,
                                       draw_ids = NULL, seed = NULL, ...) {
  no_brms_arguments(...)
  with_seed(seed, {
    drawn <- predictive_draws(object, newdata, re.form, allow.new.levels, sample_new_levels,
                              ndraws, draw_ids, "posterior_epred()")
    # The mean of the response as posterior_predict() draws it: a binomial
    # row's expected successes.
    mu <- response_law(object)$linkinv(drawn$eta)
    trials <- row_trials(object, newdata, ncol(mu))
    if (!is.null(trials)) mu <- sweep(mu, 2L, trials, `*`)
    draws_matrix(mu)
  })
}

posterior_predict.pemrix_fit <- function(object, newdata = NULL, re.form = NULL,
                                         allow.new.levels = FALSE,
                                         sample_new_levels = "gaussian", ndraws = NULL,
                                         draw_ids = NULL, seed = NULL, ...) {
  no_brms_arguments(...)
  with_seed(seed, {
    drawn <- predictive_draws(object, newdata, re.form, allow.new.levels, sample_new_levels,
                              ndraws, draw_ids, "posterior_predict()")
    law <- response_law(object)
    mu <- law$linkinv(drawn$eta)
    sigma <- response_sigma(law, drawn$parameters$sigma2, row_weights(object, newdata, ncol(mu)))
    draws_matrix(response_draws(law, mu, row_trials(object, newdata, ncol(mu)), sigma))
  })
}

# The response of the rows, as the design holds it (a binomial response's
# successes): the fit's own, or that of `newdata` (whose response variable
# it must have).
row_response <- function(object, newdata, rows) {
  if (is.null(newdata)) return(object$design$y)
  if (!is.null(object$family) && !object$family$has_sigma2)
    return(newdata_response(object, newdata, rows$n)$y)
  if (is.null(object$formula))
    fail("log_lik() with `newdata` needs a fit from a formula, whose response it ",
         "evaluates on the new rows.")
  y <- tryCatch(eval(object$formula[[2L]], newdata, environment(object$formula)),
                error = function(e) fail("`newdata` cannot give the response `",
                                         object$response_label, "`: ", conditionMessage(e)))
  if (!is.numeric(y) || length(y) != rows$n)
    fail("the response `", object$response_label, "` on `newdata` is not one number per ",
         "row.")
  as.double(y)
}

# The pointwise log-likelihood: in draw s, the log density of each row's
# response given that draw's parameters and effects (conditional on the
# effects, as brms's and rstanarm's log_lik are for these models).
log_lik.pemrix_fit <- function(object, newdata = NULL, re.form = NULL,
                               allow.new.levels = FALSE, sample_new_levels = "gaussian",
                               ndraws = NULL, draw_ids = NULL, seed = NULL, ...) {
  no_brms_arguments(...)
  with_seed(seed, {
    drawn <- predictive_draws(object, newdata, re.form, allow.new.levels, sample_new_levels,
                              ndraws, draw_ids, "log_lik()")
    law <- response_law(object)
    y <- row_response(object, newdata, drawn$rows)
    mu <- law$linkinv(drawn$eta)
    sigma <- response_sigma(law, drawn$parameters$sigma2, row_weights(object, newdata, ncol(mu)))
    draws_matrix(pointwise_log_lik(law, y, mu, row_trials(object, newdata, ncol(mu)), sigma))
  })
}

# y - y_rep, draw by draw.
predictive_error.pemrix_fit <- function(object, newdata = NULL, re.form = NULL,
                                        allow.new.levels = FALSE,
                                        sample_new_levels = "gaussian", ndraws = NULL,
                                        draw_ids = NULL, seed = NULL, ...) {
  replicated <- posterior_predict.pemrix_fit(object, newdata, re.form, allow.new.levels,
                                             sample_new_levels, ndraws, draw_ids, seed, ...)
  rows <- if (is.null(newdata)) own_rows(object) else
    new_rows(object, newdata, included_terms(object, re.form), allow.new.levels)
  y <- row_response(object, newdata, rows)
  draws_matrix(sweep(-replicated, 2L, y, `+`))
}

# Bayesian R-squared (Gelman, Goodrich, Gabry and Vehtari 2019), draw by
# draw: var(mu_s) / (var(mu_s) + sigma2_s mean(1/w)), mu_s the fitted means
# of the fit's rows in draw s (all terms, or re.form = NA for the fixed part
# alone: the marginal R-squared), var the variance over the rows; for a
# binomial or Poisson response the residual part is the mean over the rows
# of the family's variance at mu_s (mu (1 - mu) / n of a proportion, mu of
# a count).
bayes_R2.pemrix_fit <- function(object, re.form = NULL, ndraws = NULL, draw_ids = NULL,
                                ...) {
  no_brms_arguments(...)
  drawn <- predictive_draws(object, NULL, re.form, FALSE, "gaussian", ndraws, draw_ids,
                            "bayes_R2()")
  mu <- response_law(object)$linkinv(drawn$eta)
  explained <- apply(mu, 1L, stats::var)
  law <- response_law(object)
  residual <- if (isTRUE(law$has_sigma2)) {
    drawn$parameters$sigma2 * mean(1 / row_weights(object, NULL, ncol(mu)))
  } else {
    v <- law$variance(mu)
    trials <- row_trials(object, NULL)
    if (!is.null(trials)) v <- sweep(v, 2L, trials, `/`)
    rowMeans(v)
  }
  unname(explained / (explained + residual))
}

# Arguments of brms's functions whose names differ here are refused with the
# name to use.
no_brms_arguments <- function(...) {
  given <- names(list(...))
  renamed <- c(re_formula = "re.form", allow_new_levels = "allow.new.levels",
               nsamples = "ndraws", resp = NA, summary = NA)
  known <- intersect(given, names(renamed))
  for (name in known) {
    if (!is.na(renamed[[name]]))
      fail("unused argument `", name, "`: this method names it `", renamed[[name]],
           "` (as lme4 does).")
  }
  no_other_arguments(...)
}

# ---- simulate() ---------------------------------------------------------------------

# lme4's simulate(): responses drawn from the model at the fit's estimates
# (the posterior means of the coefficients, variances and covariances), with
# every level's effects drawn afresh from N(0, D) (re.form = NA, lme4's
# default) or held at their posterior means (re.form = NULL); seed as
# stats::simulate takes it.
simulate.pemrix_fit <- function(object, nsim = 1, seed = NULL, re.form = NA,
                                newdata = NULL, allow.new.levels = FALSE, ...) {
  no_other_arguments(...)
  nsim <- check_count(nsim, "nsim", minimum = 1)
  if (!exists(".Random.seed", envir = globalenv(), inherits = FALSE)) stats::runif(1)
  if (is.null(seed)) {
    state <- get(".Random.seed", envir = globalenv())
  } else {
    seed <- check_seed(seed)
    snapshot <- rng_snapshot()
    on.exit(rng_restore(snapshot))
    set.seed(seed)
    state <- structure(seed, kind = as.list(RNGkind()))
  }
  conditional <- included_terms(object, re.form)
  allow.new.levels <- check_flag(allow.new.levels, "allow.new.levels")
  every <- rep(TRUE, length(object$terms))
  rows <- predictive_rows(object, newdata, every, allow.new.levels || any(!conditional))
  weights <- row_weights(object, newdata, rows$n)
  fixed <- point_prediction(object, rows, rep(FALSE, length(object$terms)))
  simulated <- vapply(seq_len(nsim), function(i) {
    value <- fixed
    for (k in seq_along(object$terms)) {
      term <- object$terms[[k]]
      q <- length(term$effects)
      D <- term_covariance(object, term)
      levels <- length(term$levels) + length(rows$new_labels[[k]])
      drawn <- matrix(stats::rnorm(levels * q), levels) %*% chol_or_zero(D)
      effects <- if (conditional[k]) rbind(object$effects[[k]]$mean,
                                           drawn[-seq_len(length(term$levels)), , drop = FALSE])
                 else drawn
      codes <- rows$codes[[k]]
      fresh <- !is.na(rows$new_codes[[k]] %||% rep(NA, rows$n))
      codes[fresh] <- length(term$levels) + rows$new_codes[[k]][fresh]
      for (j in seq_len(q))
        value <- value + rows$terms[[k]]$columns[[j]] * effects[codes, j]
    }
    law <- response_law(object)
    sigma <- if (isTRUE(law$has_sigma2)) sqrt(object$estimates[["sigma2"]] / weights)
    law$random(law$linkinv(value), row_trials(object, newdata), sigma)
  }, numeric(rows$n))
  simulated <- matrix(simulated, rows$n)
  simulated[!rows$complete, ] <- NA_real_
  result <- as.data.frame(simulated)
  names(result) <- paste0("sim_", seq_len(nsim))
  if (is.null(newdata) && !is.null(object$na_action))
    result <- result[stats::naresid(object$na_action, seq_len(rows$n)), , drop = FALSE]
  rownames(result) <- NULL
  attr(result, "seed") <- state
  result
}

# ---- Prior predictive draws -----------------------------------------------------------

# Responses drawn from the prior predictive distribution: in each draw the
# coefficients, sigma2 and every term's covariance from the priors the fit
# used (in the data's units), every level's effects from N(0, D), then the
# response of each row.
prior_predict <- function(object, ndraws = 1000, newdata = NULL, re.form = NULL,
                          allow.new.levels = FALSE, seed = NULL) {
  if (!inherits(object, "pemrix_bayes"))
    fail("prior_predict() needs a fit by the sampler (method = \"bayes\"), whose priors ",
         "it draws from; the conditional iteration's priors are fixed settings of its ",
         "updates.")
  ndraws <- check_count(ndraws, "ndraws", minimum = 1)
  included <- included_terms(object, re.form)
  allow.new.levels <- check_flag(allow.new.levels, "allow.new.levels")
  rows <- predictive_rows(object, newdata, included, allow.new.levels)
  prior <- object$prior
  with_seed(seed, {
    parameters <- prior_parameter_draws(object, prior, ndraws)
    eta <- matrix(if (is.null(rows$offset)) 0 else rows$offset, ndraws, rows$n, byrow = TRUE)
    for (name in object$fixed_names)
      eta <- eta + outer(parameters$fixed[, name], rows$fixed[[name]])
    for (k in which(included)) {
      term <- object$terms[[k]]
      q <- length(term$effects)
      levels <- length(term$levels) + length(rows$new_labels[[k]])
      codes <- rows$codes[[k]]
      fresh <- !is.na(rows$new_codes[[k]] %||% rep(NA, rows$n))
      codes[fresh] <- length(term$levels) + rows$new_codes[[k]][fresh]
      normals <- array(stats::rnorm(ndraws * levels * q), c(q, levels, ndraws))
      for (s in seq_len(ndraws)) {
        D <- triangle_matrix(parameters$covariances[[k]][s, ], q)
        effects <- crossprod(matrix(normals[, , s], q), chol_or_zero(D))
        for (j in seq_len(q))
          eta[s, ] <- eta[s, ] + rows$terms[[k]]$columns[[j]] * effects[codes, j]
      }
    }
    eta[, !rows$complete] <- NA_real_
    law <- response_law(object)
    sigma <- response_sigma(law, parameters$sigma2, row_weights(object, newdata, rows$n))
    draws_matrix(response_draws(law, law$linkinv(eta), row_trials(object, newdata), sigma))
  })
}

# Draws of the parameters from the priors: beta ~ N(mean, cov); sigma2 from
# its inverse-gamma (1 / Gamma(shape, rate = scale)) or as the square of a
# half-t(df, scale) sigma; each D from its inverse-Wishart (the inverse of a
# Wishart(df, scale^-1) draw) or Huang-Wand mixture (a_j ~ IG(1/2, 1/A_j^2),
# then D ~ IW(2 df diag(1/a), df + q - 1)).
prior_parameter_draws <- function(object, prior, ndraws) {
  p <- length(object$fixed_names)
  fixed <- matrix(0, ndraws, p, dimnames = list(NULL, object$fixed_names))
  if (p) {
    factor <- chol(prior$beta_cov)
    fixed <- sweep(matrix(stats::rnorm(ndraws * p), ndraws) %*% factor, 2L, prior$beta_mean,
                   `+`)
    colnames(fixed) <- object$fixed_names
  }
  sigma2 <- if (is.null(prior$sigma2)) NULL else if (prior$sigma2$kind == "inverse_gamma")
    1 / stats::rgamma(ndraws, shape = prior$sigma2$shape, rate = prior$sigma2$scale) else
    (prior$sigma2$scale * stats::rt(ndraws, prior$sigma2$df))^2
  covariances <- lapply(seq_along(object$terms), function(k) {
    part <- prior$terms[[k]]
    q <- length(object$terms[[k]]$effects)
    matrix(vapply(seq_len(ndraws), function(s) {
      if (part$kind == "inverse_wishart") {
        D <- inverse_wishart_draw(part$scale, part$df)
      } else {
        a <- 1 / stats::rgamma(q, shape = 0.5, rate = 1 / part$scales^2)
        D <- inverse_wishart_draw(diag(2 * part$df / a, q), part$df + q - 1)
      }
      matrix_triangle(D)
    }, numeric(triangle_size(q))), nrow = ndraws, byrow = TRUE)
  })
  list(fixed = fixed, sigma2 = sigma2, covariances = covariances)
}

inverse_wishart_draw <- function(scale, df) {
  precision <- stats::rWishart(1L, df, chol2inv(chol(scale)))[, , 1L]
  chol2inv(chol(precision))
}
