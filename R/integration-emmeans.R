# emmeans' support for MCMC fits: the reference grid's design from the
# fixed part's terms (with the fit's contrasts and factor levels), the
# coefficients' posterior means and covariance, and their draws
# (post.beta), from which emmeans summarises every estimate by its
# posterior (highest posterior density intervals, as for brms and MCMCglmm
# fits). Registered when emmeans is loaded.

recover_data.pemrix_fit <- function(object, ...) {
  frame <- model.frame.pemrix_fit(object)
  terms <- stats::delete.response(terms.pemrix_fit(object))
  emmeans::recover_data(object$call, terms, na.action = object$na_action, frame = frame,
                        ...)
}

emm_basis.pemrix_fit <- function(object, trms, xlev, grid, ...) {
  if (!inherits(object, "pemrix_bayes")) no_uncertainty("emmeans")
  frame <- stats::model.frame(trms, grid, na.action = stats::na.pass, xlev = xlev)
  X <- stats::model.matrix(trms, frame, contrasts.arg = object$model$fixed$contrasts)
  missing <- setdiff(colnames(X), object$fixed_names)
  if (length(missing))
    fail("the reference grid has the columns ", quote_values(missing), ", which are not ",
         "fixed coefficients of the fit.")
  X <- X[, object$fixed_names, drop = FALSE]
  draws <- pooled_draws(object$path)[, object$fixed_names, drop = FALSE]
  list(X = X, bhat = colMeans(draws), nbasis = estimability::all.estble,
       V = stats::cov(draws), dffun = function(k, dfargs) Inf, dfargs = list(),
       misc = list(), post.beta = draws)
}
