# The model behind a fit, in lme4's shapes: its formula, terms, model frame,
# fixed and random design matrices, weights and residual degrees of freedom,
# and the sampler's posterior mean log-likelihood and deviance. A fit from
# columns answers with the formula in lme4's notation that fits the same
# model, and the frame of its columns under that formula's names.

# The formula of a fit from columns: its response, fixed covariates and
# terms written as lme4 writes them (a column of ones is the intercept).
column_formula <- function(x) {
  quoted <- function(name) if (make.names(name) == name) name else sprintf("`%s`", name)
  part <- function(names) {
    intercept <- "(Intercept)" %in% names
    others <- vapply(setdiff(names, "(Intercept)"), quoted, character(1L))
    paste(c(if (intercept) "1" else "0", others), collapse = " + ")
  }
  bars <- vapply(x$terms, function(term)
    sprintf("(%s | %s)", part(term$effects), quoted(term$factor)), character(1L))
  text <- sprintf("%s ~ %s + %s", quoted(x$response_label %||% "y"), part(x$fixed_names),
                  paste(bars, collapse = " + "))
  stats::as.formula(text, env = globalenv())
}

fit_formula <- function(x) if (is.null(x$formula)) column_formula(x) else x$formula

formula.pemrix_fit <- function(x, fixed.only = FALSE, random.only = FALSE, ...) {
  no_other_arguments(...)
  fixed.only <- check_flag(fixed.only, "fixed.only")
  random.only <- check_flag(random.only, "random.only")
  if (fixed.only && random.only) fail("`fixed.only` and `random.only` cannot both be TRUE.")
  formula <- fit_formula(x)
  if (fixed.only) return(reformulas::nobars(formula))
  if (random.only) {
    bars <- lapply(reformulas::findbars(formula), function(bar) call("(", bar))
    rhs <- Reduce(function(a, b) call("+", a, b), bars)
    return(stats::as.formula(call("~", formula[[2L]], rhs), env = environment(formula)))
  }
  formula
}

# The frame of a fit from columns: the response, the covariates and the
# grouping factors, named as column_formula() names them.
column_frame <- function(x) {
  d <- x$design
  columns <- list(d$y)
  names(columns) <- x$response_label %||% "y"
  add <- function(values, name) {
    if (name != "(Intercept)" && !name %in% names(columns)) columns[[name]] <<- values
  }
  for (name in names(d$fixed)) add(d$fixed[[name]], name)
  for (k in seq_along(d$terms))
    for (name in names(d$terms[[k]]$columns)) add(d$terms[[k]]$columns[[name]], name)
  for (k in seq_along(x$terms)) {
    term <- x$terms[[k]]
    if (!term$factor %in% names(columns))
      columns[[term$factor]] <- factor(as.character(term$labels)[d$terms[[k]]$codes],
                                       levels = as.character(term$labels))
  }
  if (!is.null(d$weights)) columns[["(weights)"]] <- d$weights
  if (!is.null(d$offset)) columns[["(offset)"]] <- d$offset
  frame <- as.data.frame(columns, check.names = FALSE, stringsAsFactors = FALSE)
  attr(frame, "terms") <- stats::terms(reformulas::subbars(column_formula(x)))
  frame
}

# The model frame: every variable of the model on the rows fitted (after
# `subset` and `na.action`), with "(weights)" and "(offset)" as
# model.frame() names them; fixed.only = TRUE keeps the fixed part's.
model.frame.pemrix_fit <- function(formula, fixed.only = FALSE, ...) {
  no_other_arguments(...)
  x <- formula
  fixed.only <- check_flag(fixed.only, "fixed.only")
  frame <- x$model$frame %||% column_frame(x)
  if (!fixed.only) return(frame)
  terms <- terms.pemrix_fit(x)
  variables <- vapply(as.list(attr(terms, "variables"))[-1L], deparse1, character(1L))
  kept <- names(frame)[names(frame) %in% c(variables, "(weights)", "(offset)")]
  fixed <- frame[kept]
  attr(fixed, "terms") <- terms
  fixed
}

# The terms of the fixed part (with the response and the frame's predvars),
# of the random part (random.only = TRUE), or of the whole model.
terms.pemrix_fit <- function(x, fixed.only = TRUE, random.only = FALSE, ...) {
  no_other_arguments(...)
  fixed.only <- check_flag(fixed.only, "fixed.only")
  random.only <- check_flag(random.only, "random.only")
  if (fixed.only && random.only)
    fail("`fixed.only` and `random.only` cannot both be TRUE.")
  frame <- x$model$frame %||% column_frame(x)
  frame_terms <- attr(frame, "terms")
  if (!fixed.only && !random.only) return(frame_terms)
  part <- if (fixed.only) formula.pemrix_fit(x, fixed.only = TRUE) else
    reformulas::subbars(formula.pemrix_fit(x, random.only = TRUE))
  terms <- part_terms(part, frame_terms)
  attr(terms, "dataClasses") <- attr(frame_terms, "dataClasses")[
    intersect(names(attr(frame_terms, "dataClasses")),
              vapply(as.list(attr(terms, "variables"))[-1L], deparse1, character(1L)))]
  terms
}

# The fixed design X (with its "assign" and "contrasts" attributes for a fit
# from a formula), or the random design Z as lme4 lays it out (a sparse
# matrix: the terms in lme4's order, each level's coefficients side by side).
model.matrix.pemrix_fit <- function(object, type = c("fixed", "random"), ...) {
  no_other_arguments(...)
  type <- check_choice(type[1L], "type", c("fixed", "random"))
  if (type == "random") return(random_design(object))
  d <- object$design
  X <- matrix(unlist(d$fixed, use.names = FALSE), d$n, length(d$fixed),
              dimnames = list(as.character(seq_len(d$n)), names(d$fixed)))
  model <- object$model
  if (!is.null(model$frame) && !is.null(model$fixed$terms)) {
    built <- stats::model.matrix(model$fixed$terms, model$frame,
                                 contrasts.arg = model$fixed$contrasts)
    attr(X, "assign") <- attr(built, "assign")
    if (!is.null(attr(built, "contrasts"))) attr(X, "contrasts") <- attr(built, "contrasts")
    rownames(X) <- rownames(built)
  }
  X
}

random_design <- function(object) {
  if (!requireNamespace("Matrix", quietly = TRUE))
    fail("model.matrix(type = \"random\") gives a sparse matrix of the Matrix package; ",
         "install it with install.packages(\"Matrix\").")
  d <- object$design
  offset <- 0L
  rows <- list()
  columns <- list()
  values <- list()
  labels <- list()
  for (k in display_order(object)) {
    term <- object$terms[[k]]
    q <- length(term$effects)
    m <- length(term$levels)
    codes <- d$terms[[k]]$codes
    for (j in seq_len(q)) {
      rows[[length(rows) + 1L]] <- seq_len(d$n)
      columns[[length(columns) + 1L]] <- offset + (codes - 1L) * q + j
      values[[length(values) + 1L]] <- d$terms[[k]]$columns[[j]]
    }
    labels[[length(labels) + 1L]] <- rep(as.character(term$labels), each = q)
    offset <- offset + m * q
  }
  Matrix::sparseMatrix(i = unlist(rows), j = unlist(columns), x = unlist(values),
                       dims = c(d$n, offset),
                       dimnames = list(as.character(seq_len(d$n)), unlist(labels)))
}

# lme4's count: the rows less the number of parameters (fixed coefficients,
# every term's variances and covariances, and sigma). It counts parameters;
# a Bayesian fit has no residual degrees of freedom of its own.
df.residual.pemrix_fit <- function(object, ...) {
  no_other_arguments(...)
  object$design$n - parameter_count(object)
}

parameter_count <- function(object) {
  length(object$fixed_names) + 1L +
    sum(vapply(object$terms, function(term) triangle_size(length(term$effects)), 1L))
}

# The precision weights (1 for a fit without), per row of the data as
# fitted() gives them; "working" weights are the same for this model.
weights.pemrix_fit <- function(object, type = c("prior", "working"), ...) {
  no_other_arguments(...)
  check_choice(type[1L], "type", c("prior", "working"))
  w <- object$design$weights %||% rep(1, object$design$n)
  stats::napredict(object$na_action, w)
}

# The posterior mean, over the draws, of the log-likelihood of the data given
# each draw's parameters and effects: sum_i log p(y_i | beta, b, sigma2). It
# is not lme4's (the maximum of the likelihood with the effects integrated
# out), so it carries no degrees of freedom and AIC() and BIC() give NA; loo()
# and waic() compare models.
logLik.pemrix_fit <- function(object, ...) {
  no_other_arguments(...)
  structure(mean(total_log_lik(object, "logLik()")), nobs = object$design$n, df = NA_real_,
            class = "logLik")
}

# The posterior mean deviance: -2 times logLik(), the "mean deviance" of the
# deviance information criterion (Spiegelhalter et al. 2002). lme4's
# deviance() is -2 times its maximised likelihood instead.
deviance.pemrix_fit <- function(object, ...) {
  no_other_arguments(...)
  -2 * mean(total_log_lik(object, "deviance()"))
}

# The log-likelihood of the fit's rows in every draw, summed over the rows
# in blocks, so that no draws x rows table of the whole data is held.
total_log_lik <- function(object, what) {
  included <- rep(TRUE, length(object$terms))
  check_predictive(object, included, what)
  rows <- own_rows(object)
  ids <- chosen_draws(object)
  parameters <- parameter_draws(object, ids)
  law <- response_law(object)
  weights <- row_weights(object, NULL, rows$n)
  total <- numeric(length(ids))
  block <- max(1L, floor(2^22 / length(ids)))
  for (piece in seq_len(ceiling(rows$n / block))) {
    at <- ((piece - 1L) * block + 1L):min(rows$n, piece * block)
    eta <- linear_predictor_draws(object, rows, included, ids, parameters, NULL, columns = at)
    sigma <- response_sigma(law, parameters$sigma2, weights[at])
    total <- total + rowSums(pointwise_log_lik(law, object$design$y[at], law$linkinv(eta),
                                               row_trials(object, NULL)[at], sigma))
  }
  total
}

# anova() of lme4 and lm compares maximised likelihoods (or sums of squares),
# which a posterior sample does not give; it refuses and names the comparison
# that does.
anova.pemrix_fit <- function(object, ...) {
  fail("anova() compares fits by their maximised likelihoods, which a posterior ",
       "sample does not give; compare fits by their expected log predictive ",
       "densities with loo::loo_compare(loo::loo(fit_1), loo::loo(fit_2)).")
}

# lme4's ngrps(): the number of levels of each grouping factor, a factor that
# several terms share counted once.
ngrps.pemrix_fit <- function(object, ...) {
  no_other_arguments(...)
  factors <- vapply(object$terms, `[[`, character(1L), "factor")
  levels <- vapply(object$terms, function(term) length(term$levels), integer(1L))
  keep <- !duplicated(factors)
  stats::setNames(levels[keep], factors[keep])
}
