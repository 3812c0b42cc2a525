# The draws of a fit as one table of named variables, per chain: the path
# (the fixed coefficients, sigma2 and each term's variances and covariances,
# named as summary() names them), the quantities derived from it draw by
# draw (sigma, each term's standard deviations and correlations), and, when
# the fit kept them, the draws of every level's effects. as_draws() and its
# variants give them to posterior, as.mcmc() to coda, as.array() and
# as.matrix() as arrays; each selects variables with `variable` and `regex`.
#
# Names:
#   (Intercept), x, ...                 fixed coefficients
#   sigma2, sigma                       residual variance and standard deviation
#   plate (Intercept)                   a term's variance
#   Subject cov((Intercept), Days)      a term's covariance
#   Subject sd((Intercept))             a term's standard deviation
#   Subject cor((Intercept), Days)      a term's correlation
#   r_plate[a,(Intercept)]              the effect of level a of plate
# A name without brackets also selects the variables indexed by it
# ("r_plate" selects every plate effect), as posterior's subset_draws does.

# The path's chains as a list of matrices (draws x quantities).
path_chains <- function(x) {
  chains <- if (coda::is.mcmc.list(x$path)) x$path else coda::mcmc.list(x$path)
  lapply(chains, as.matrix)
}

# The variables of a fit in groups, each with its names and a function that
# gives them for chain c (a matrix of draws x names): what the selection
# needs to know without building any draws it does not select.
draw_groups <- function(x) {
  chains <- path_chains(x)
  per_chain <- nrow(chains[[1L]])
  groups <- list(list(names = colnames(chains[[1L]]), values = function(c) chains[[c]]))
  if (has_residual_variance(x))
    groups[[2L]] <- list(names = "sigma", values = function(c)
      matrix(sqrt(chains[[c]][, "sigma2"]), ncol = 1L, dimnames = list(NULL, "sigma")))
  for (term in x$terms) {
    groups[[length(groups) + 1L]] <- scale_group(term, chains)
  }
  for (term in x$terms) {
    draws <- x$effects[[term$name]]$draws
    if (is.null(draws)) next
    groups[[length(groups) + 1L]] <- effect_group(term, draws, per_chain)
  }
  groups
}

# A term's standard deviations and correlations, draw by draw, from its
# variances and covariances in the path.
scale_group <- function(term, chains) {
  effects <- term$effects
  q <- length(effects)
  entries <- unname(triangle_entries(q))
  columns <- component_names(term$name, effects)
  variances <- columns[entries[, 1L] == entries[, 2L]]
  pairs <- entries[entries[, 1L] != entries[, 2L], , drop = FALSE]
  names <- c(sprintf("%s sd(%s)", term$name, effects),
             sprintf("%s cor(%s, %s)", term$name, effects[pairs[, 1L]], effects[pairs[, 2L]]))
  list(names = names, values = function(c) {
    path <- chains[[c]]
    sd <- sqrt(pmax(path[, variances, drop = FALSE], 0))
    covariances <- path[, columns[entries[, 1L] != entries[, 2L]], drop = FALSE]
    correlations <- covariances / (sd[, pairs[, 1L], drop = FALSE] *
                                     sd[, pairs[, 2L], drop = FALSE])
    values <- cbind(sd, correlations)
    colnames(values) <- names
    values
  })
}

# The draws of a term's effects (pooled over the chains, draws x levels x q),
# coefficient by coefficient, level by level within it.
effect_group <- function(term, draws, per_chain) {
  labels <- dimnames(draws)[[2L]]
  names <- sprintf("r_%s[%s,%s]", term$name, rep(labels, length(term$effects)),
                   rep(term$effects, each = length(labels)))
  list(names = names, values = function(c) {
    rows <- (c - 1L) * per_chain + seq_len(per_chain)
    values <- matrix(draws[rows, , , drop = FALSE], nrow = per_chain)
    colnames(values) <- names
    values
  })
}

# The names that `variable` selects among `names`: exact names, a name
# without brackets with the variables it indexes, or with regex = TRUE
# regular expressions; in the order of `variable`.
selected_variables <- function(names, variable, regex) {
  regex <- check_flag(regex, "regex")
  if (is.null(variable)) return(names)
  if (!is.character(variable) || !length(variable) || anyNA(variable))
    fail("`variable` must be NULL (every variable) or a character vector of names",
         if (regex) " or regular expressions", ", not ", shown_value(variable), ".")
  matches <- lapply(variable, function(v) {
    if (regex) return(names[grepl(v, names, perl = TRUE)])
    names[names == v | startsWith(names, paste0(v, "["))]
  })
  none <- variable[lengths(matches) == 0L]
  if (length(none))
    fail(if (regex) "no variable matches " else "no variable is named ", quote_values(none),
         "; the fit's variables include ", quote_values(setdiff(names, grep("^r_", names,
                                                                          value = TRUE)), 10L),
         if (any(startsWith(names, "r_"))) " and the effects r_<term>[<level>,<coefficient>]",
         ".")
  unique(unlist(matches))
}

# The selected draws as an array of draws x chains x variables.
draws_array_of <- function(x, variable = NULL, regex = FALSE) {
  groups <- draw_groups(x)
  all_names <- unlist(lapply(groups, `[[`, "names"))
  names <- selected_variables(all_names, variable, regex)
  chains <- x$chains
  per_chain <- nrow(path_chains(x)[[1L]])
  values <- array(NA_real_, c(per_chain, chains, length(names)),
                  dimnames = list(NULL, NULL, names))
  for (group in groups) {
    wanted <- intersect(names, group$names)
    if (!length(wanted)) next
    for (c in seq_len(chains))
      values[, c, wanted] <- group$values(c)[, wanted, drop = FALSE]
  }
  values
}

# Warm-up draws are not kept; the argument is taken so that calls written
# for brms fits are answered rather than refused.
check_warmup <- function(inc_warmup) {
  if (!identical(check_flag(inc_warmup, "inc_warmup"), FALSE))
    fail("`inc_warmup = TRUE`: the fit keeps no burn-in sweeps (n_burnin of them ",
         "were run and dropped); refit with n_burnin = 0 and more n_kept to see them.")
}

as_draws.pemrix_fit <- function(x, variable = NULL, regex = FALSE, inc_warmup = FALSE, ...) {
  as_draws_array.pemrix_fit(x, variable, regex, inc_warmup, ...)
}

as_draws_array.pemrix_fit <- function(x, variable = NULL, regex = FALSE,
                                      inc_warmup = FALSE, ...) {
  no_other_arguments(...)
  check_warmup(inc_warmup)
  need_posterior()
  values <- draws_array_of(x, variable, regex)
  dimnames(values) <- list(iteration = NULL, chain = NULL, variable = dimnames(values)[[3L]])
  posterior::as_draws_array(values)
}

as_draws_df.pemrix_fit <- function(x, variable = NULL, regex = FALSE, inc_warmup = FALSE,
                                   ...) {
  posterior::as_draws_df(as_draws_array.pemrix_fit(x, variable, regex, inc_warmup, ...))
}
as_draws_matrix.pemrix_fit <- function(x, variable = NULL, regex = FALSE,
                                       inc_warmup = FALSE, ...) {
  posterior::as_draws_matrix(as_draws_array.pemrix_fit(x, variable, regex, inc_warmup, ...))
}
as_draws_list.pemrix_fit <- function(x, variable = NULL, regex = FALSE, inc_warmup = FALSE,
                                     ...) {
  posterior::as_draws_list(as_draws_array.pemrix_fit(x, variable, regex, inc_warmup, ...))
}
as_draws_rvars.pemrix_fit <- function(x, variable = NULL, regex = FALSE,
                                      inc_warmup = FALSE, ...) {
  posterior::as_draws_rvars(as_draws_array.pemrix_fit(x, variable, regex, inc_warmup, ...))
}

need_posterior <- function() {
  if (!requireNamespace("posterior", quietly = TRUE))
    fail("the posterior package is needed for draws objects; install it with ",
         "install.packages(\"posterior\").")
}

# coda's objects: an mcmc object for one chain, an mcmc.list for several,
# with the sweeps' numbers of the path.
as.mcmc.pemrix_fit <- function(x, variable = NULL, regex = FALSE, ...) {
  no_other_arguments(...)
  values <- draws_array_of(x, variable, regex)
  path <- if (coda::is.mcmc.list(x$path)) x$path[[1L]] else x$path
  chains <- lapply(seq_len(dim(values)[2L]), function(c)
    coda::mcmc(matrix(values[, c, ], nrow = dim(values)[1L],
                      dimnames = list(NULL, dimnames(values)[[3L]])),
               start = stats::start(path), thin = coda::thin(path)))
  if (length(chains) == 1L) chains[[1L]] else coda::mcmc.list(chains)
}

# The draws x chains x variables array bayesplot's mcmc_*() functions read,
# and the matrix of the chains' draws stacked (chain 1's first).
as.array.pemrix_fit <- function(x, variable = NULL, regex = FALSE, ...) {
  no_other_arguments(...)
  values <- draws_array_of(x, variable, regex)
  dimnames(values) <- list(iterations = NULL,
                           chains = paste0("chain:", seq_len(dim(values)[2L])),
                           parameters = dimnames(values)[[3L]])
  values
}

as.matrix.pemrix_fit <- function(x, variable = NULL, regex = FALSE, ...) {
  no_other_arguments(...)
  values <- draws_array_of(x, variable, regex)
  matrix(values, ncol = dim(values)[3L], dimnames = list(NULL, dimnames(values)[[3L]]))
}
