# The conditional iteration of the library's fitting routine (method
# "podm0"): its layout rules, the arguments of its .Call entry, and its
# results.
#
# The routine reads, for a balanced layout of m groups x J positions, up to
# four fixed covariates per row, five covariates per group and seven per
# position (unused slots are zero). Each sweep sets beta to its conditional
# mean, draws every effect, and sets D_b, D_c and sigma2 to conditional
# modes and means; so the path is an iteration's, not a posterior sample.

podm0_slots <- c(fixed = 4L, group = 5L, position = 7L)

# Positions of the upper triangle (k <= l) of a q x q block within the
# routine's triangle of `slots` entries, column by column.
upper_entries <- function(q) {
  unlist(lapply(seq_len(q), function(l) l * (l - 1L) / 2L + seq_len(l)))
}

# Names of the variance components of one factor: the variance of each
# effect, "plate (Intercept)", and the covariance of two, "plate
# cov((Intercept), x)", in the order of upper_entries().
component_names <- function(factor_name, effects) {
  unlist(lapply(seq_along(effects), function(l) vapply(seq_len(l), function(k)
    if (k == l) paste(factor_name, effects[l]) else
      sprintf("%s cov(%s, %s)", factor_name, effects[k], effects[l]),
    character(1L))))
}

# The value of every per-level covariate at each level, and the first row
# where a covariate differs from its level's value.
level_values <- function(columns, code, levels, label, what, argument) {
  first <- match(seq_len(levels$count), code)
  lapply(names(columns), function(name) {
    column <- columns[[name]]
    reference <- column[first]
    r <- .Call("pemrix_first_mismatch", column, code, first, PACKAGE = "Pemrix")
    if (r > 0L)
      fail(label, " '", name, "' ", sprintf(what, quote_values(levels$labels[code[r]])),
           " (", exact_value(reference[code[r]]), " in row ", first[code[r]], " and ",
           exact_value(column[r]), " in row ", r, "); the conditional iteration ",
           "(method = \"podm0\") reads one value per ", levels$unit, " (`",
           argument, "`).")
    reference
  })
}

# Checks the design against the routine's layout and gives the arguments of
# its .Call entry (without the counts and the directory).
podm0_layout <- function(d) {
  counts <- c(fixed = length(d$fixed), group = length(d$group_covariates),
              position = length(d$position_covariates))
  for (kind in names(podm0_slots)) {
    if (counts[[kind]] > podm0_slots[[kind]])
      fail("at most ", podm0_slots[[kind]], " ", kind, " covariates fit the ",
           "conditional iteration (method = \"podm0\"), but ", counts[[kind]],
           " were given (", quote_values(names(switch(kind, fixed = d$fixed,
             group = d$group_covariates, position = d$position_covariates)), 8L),
           ").")
  }
  m <- length(d$group$levels)
  J <- length(d$position$levels)
  g <- d$group$code
  p <- d$position$code
  # Balance: every group has every position exactly once.
  counts <- tabulate((g - 1L) * J + p, nbins = m * J)
  if (any(counts > 1L)) {
    cell <- which(counts > 1L)[1L]
    rows <- which(g == (cell - 1L) %/% J + 1L & p == (cell - 1L) %% J + 1L)
    r <- rows[2L]
    first <- rows[1L]
    fail("the layout is not balanced: group ", quote_values(d$group$levels[g[r]]),
         " has more than one row at position ", quote_values(d$position$levels[p[r]]),
         " (rows ", first, " and ", r, "); the conditional iteration ",
         "(method = \"podm0\") needs exactly one row in every cell.")
  }
  if (d$n != m * J) {
    per_group <- tabulate(g, nbins = m)
    short <- which(per_group < J)[1L]
    absent <- setdiff(seq_len(J), p[g == short])
    fail("the layout is not balanced: group ", quote_values(d$group$levels[short]),
         " has no row at ", ngettext(length(absent), "position ", "positions "),
         quote_values(d$position$levels[absent]), "; the conditional iteration ",
         "(method = \"podm0\") needs exactly one row in every cell (", m,
         " groups x ", J, " positions would be ", m * J, " rows, not ", d$n, ").")
  }
  group_values <- level_values(
    d$group_covariates, g, list(count = m, labels = d$group$levels, unit = "group"),
    "Group covariate", "varies within group %s", "group_covariates")
  position_values <- level_values(
    d$position_covariates, p,
    list(count = J, labels = d$position$levels, unit = "position"),
    "Position covariate", "varies across groups at position %s",
    "position_covariates")
  list(arguments = list(d$y, unname(d$fixed), group_values, position_values, g, p,
                        c(m, J)),
       levels = c(m, J))
}

# The path of one chain: the used slots, named.
podm0_path <- function(result, d, n_burnin) {
  p <- length(d$fixed)
  q_b <- length(d$group_covariates)
  q_c <- length(d$position_covariates)
  values <- cbind(result$beta[, seq_len(p), drop = FALSE], result$sigma2,
                  result$group_cov[, upper_entries(q_b), drop = FALSE],
                  result$position_cov[, upper_entries(q_c), drop = FALSE])
  colnames(values) <- parameter_names(d)
  coda::mcmc(values, start = n_burnin + 1L)
}

parameter_names <- function(d) {
  c(names(d$fixed), "sigma2",
    component_names(d$group$name, names(d$group_covariates)),
    component_names(d$position$name, names(d$position_covariates)))
}

# The estimates of one chain: the routine's own averages for beta and
# sigma2 (sums over the recorded sweeps divided by n_kept), the path's means
# for the variance components; the effects' means.
podm0_chain_estimates <- function(result, path, d) {
  p <- length(d$fixed)
  estimates <- colMeans(path)
  estimates[seq_len(p)] <- result$averages[seq_len(p)]
  estimates[["sigma2"]] <- result$averages[[5L]]
  list(estimates = estimates,
       group = result$group_means[, seq_along(d$group_covariates), drop = FALSE],
       position = result$position_means[, seq_along(d$position_covariates),
                                        drop = FALSE])
}
