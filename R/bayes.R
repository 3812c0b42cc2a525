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
    zero <- names(columns)[vapply(columns, all_zero, logical(1L))]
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

# The design with its rows in one order whatever order the data came in: by
# group, position and then their values, so that a shuffled data frame is the
# same fit to the bit (the priors' and the starting values' sums included).
canonical_rows <- function(d) {
  order <- do.call(base::order, c(list(d$group$code, d$position$code, d$y),
                                  unname(d$fixed), unname(d$group_covariates),
                                  unname(d$position_covariates), list(method = "radix")))
  if (!is.unsorted(order)) return(d)
  d$y <- d$y[order]
  for (kind in c("fixed", "group_covariates", "position_covariates"))
    d[[kind]] <- lapply(d[[kind]], `[`, order)
  d$group$code <- d$group$code[order]
  d$position$code <- d$position$code[order]
  d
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

# The recorded draws of one chain, a named matrix of sweeps x quantities.
bayes_values <- function(result, d) {
  values <- cbind(result$beta, result$sigma2, result$group_cov, result$position_cov)
  colnames(values) <- parameter_names(d)
  values
}

# Posterior draws of every chain, pooled: a matrix of draws x quantities.
pooled_draws <- function(path) {
  chains <- if (coda::is.mcmc.list(path)) path else coda::mcmc.list(path)
  do.call(rbind, lapply(chains, as.matrix))
}

# Effects: the posterior means (levels x q), standard deviations, and the
# draws when they were kept (draws x levels x q), mapped back by A with
# center = TRUE.
bayes_effects <- function(results, which, levels, names, map_scale, A) {
  q <- length(names)
  means <- Reduce(`+`, lapply(results, `[[`, paste0(which, "_means"))) / length(results)
  second <- Reduce(`+`, lapply(results, `[[`, paste0(which, "_second"))) / length(results)
  sds <- matrix(0, nrow(means), q)
  for (u in seq_len(nrow(means))) {
    moment <- matrix(second[u, ], q, q)
    covariance <- moment - tcrossprod(means[u, ])
    if (!is.null(A)) covariance <- map_scale^2 * A %*% covariance %*% t(A)
    sds[u, ] <- sqrt(pmax(diag(covariance), 0))
  }
  if (!is.null(A)) means <- uncenter_effects(means, map_scale, A)
  dimnames(means) <- dimnames(sds) <- list(as.character(levels), names)
  draws <- NULL
  kept <- lapply(results, `[[`, paste0(which, "_draws"))
  if (all(vapply(kept, length, integer(1L)) > 0L)) {
    all <- do.call(rbind, kept)
    draws <- aperm(array(all, c(nrow(all), q, nrow(means))), c(1L, 3L, 2L))
    if (!is.null(A))
      for (u in seq_len(nrow(means)))
        draws[, u, ] <- uncenter_effects(matrix(draws[, u, ], ncol = q), map_scale, A)
    dimnames(draws) <- list(NULL, as.character(levels), names)
  }
  list(means = means, sds = sds, draws = draws)
}

assemble_bayes <- function(results, d, fitted_design, map, settings) {
  paths <- lapply(results, bayes_values, d = fitted_design)
  if (!is.null(map)) paths <- lapply(paths, uncenter_values, map = map, d = d)
  paths <- lapply(paths, coda::mcmc, start = settings$n_burnin + settings$thin,
                  thin = settings$thin)
  path <- if (length(paths) == 1L) paths[[1L]] else coda::mcmc.list(paths)
  estimates <- colMeans(pooled_draws(path))
  chain_estimates <- do.call(rbind, lapply(paths, colMeans))
  rownames(chain_estimates) <- paste("chain", seq_along(paths))
  groups <- bayes_effects(results, "group", d$group$levels, names(d$group_covariates),
                          map$scale, map$group$A)
  positions <- bayes_effects(results, "position", d$position$levels,
                             names(d$position_covariates), map$scale, map$position$A)
  effects <- stats::setNames(list(groups$means, positions$means),
                             c(d$group$name, d$position$name))
  fit_object(d, settings, path, estimates, chain_estimates, effects, extra = list(
    effect_sds = stats::setNames(list(groups$sds, positions$sds), names(effects)),
    effect_draws = if (!is.null(groups$draws) && !is.null(positions$draws))
      stats::setNames(list(groups$draws, positions$draws), names(effects))))
}
