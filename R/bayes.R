# The full Bayesian sampler of the crossed model (method "bayes"): any
# layout (unbalanced, missing or replicated cells, levels with one row), any
# numbers of fixed and random covariates, the random covariates per row; every
# conditional drawn, so the path is a posterior sample.

# Checks what the sampler cannot take and gives the arguments of its .Call
# entry that are the same for every chain.
bayes_layout <- function(d, squares) {
  m <- length(d$group$levels)
  J <- length(d$position$levels)
  for (kind in list(list(m, d$group$name, "group"), list(J, d$position$name, "position")))
    if (kind[[1L]] < 2L)
      fail("the ", kind[[3L]], " factor '", kind[[2L]], "' has a single level, so the ",
           "variance of its effects cannot be estimated; a random-effect factor ",
           "needs at least two levels.")
  for (kind in c("group", "position")) {
    columns <- d[[paste0(kind, "_covariates")]]
    if (!length(columns))
      fail("the ", kind, " factor has no random coefficient; give it at least one ",
           "(a random intercept is `(1 | ", d[[kind]]$name, ")`).")
    zero <- names(columns)[vapply(columns, function(x) all(x == 0), logical(1L))]
    if (length(zero))
      fail("the ", kind, " covariate ", quote_values(zero), " is zero in every row, ",
           "so its effects do not enter the model and its variance cannot be ",
           "estimated; drop it from the term.")
  }
  p <- length(d$fixed)
  if (p > 0L && squares$rank < p) {
    dropped <- names(d$fixed)[squares$pivot[seq.int(squares$rank + 1L, p)]]
    fail("the fixed covariates are collinear: ", quote_values(dropped),
         ngettext(length(dropped), " is a linear combination", " are linear combinations"),
         " of the others; drop ", ngettext(length(dropped), "it", "them"), ".")
  }
  list(arguments = list(d$y, unname(d$fixed), unname(d$group_covariates),
                        unname(d$position_covariates), d$group$code, d$position$code,
                        c(m, J)))
}

# Starting values of chain k, spread over the chains so that R-hat can see
# chains that have not met: the least-squares coefficients moved by
# 0, +2, -2, +4, -4, ... of their standard errors, and the variances at
# their prior scale times 1, 2, 1/2, 4, 1/4, ...
bayes_start <- function(k, d, prior, squares) {
  p <- length(d$fixed)
  step <- c(0, 2, -2, 4, -4)[(k - 1L) %% 5L + 1L]
  factor <- c(1, 2, 0.5, 4, 0.25)[(k - 1L) %% 5L + 1L]
  beta <- if (p) {
    estimate <- squares$coefficients
    estimate[!is.finite(estimate)] <- 0
    errors <- sqrt(pmax(diag(solve(squares$XtX)) * squares$residual, 0))
    as.double(estimate + step * errors)
  } else double()
  scale_of <- function(scale, df) diag(diag(scale) / max(df - nrow(scale) - 1, 1),
                                       nrow(scale))
  list(beta = beta, sigma2 = factor * squares$residual,
       group_cov = factor * scale_of(prior$group_scale, prior$group_df),
       position_cov = factor * scale_of(prior$position_scale, prior$position_df))
}

# The path of one chain, named, and the effects' posterior means.
bayes_path <- function(result, d, n_burnin) {
  values <- cbind(result$beta, result$sigma2, result$group_cov, result$position_cov)
  colnames(values) <- parameter_names(d)
  coda::mcmc(values, start = n_burnin + 1L)
}
