# The conditional iteration of the library's fitting routine (method
# "podm0"): its layout rules, the arguments of its .Call entry, and its
# results, of class c("pemrix_podm0", "pemrix_fit").
#
# The routine fits two crossed terms, the groups' and the positions', on a
# balanced layout of m groups x J positions: up to four fixed covariates per
# row, five covariates per group and seven per position (unused slots are
# zero). Each sweep sets beta to its conditional mean, draws every effect,
# and sets D_b, D_c and sigma2 to conditional modes and means; so the path is
# an iteration's, not a posterior sample.

podm0_slots <- c(fixed = 4L, group = 5L, position = 7L)

podm0_rule <- paste0(
  "the conditional iteration (method = \"podm0\") fits exactly two crossed ",
  "random-effect terms, the groups' and the positions', on a balanced layout ",
  "without weights or offsets; the sampler (method = \"bayes\") fits any structure")

# The value of every per-level covariate at each level, and the first row
# where a covariate differs from its level's value.
level_values <- function(columns, code, levels, label, what, argument) {
  first <- match(seq_len(levels$count), code)
  lapply(names(columns), function(name) {
    column <- columns[[name]]
    reference <- column[first]
    r <- first_mismatch(column, code, first)
    if (r > 0L)
      fail(label, " '", name, "' ", sprintf(what, quote_values(levels$labels[code[r]])),
           " (", exact_value(reference[code[r]]), " in row ", first[code[r]], " and ",
           exact_value(column[r]), " in row ", r, "); the conditional iteration ",
           "(method = \"podm0\") reads one value per ", levels$unit, " (`",
           argument, "`).")
    reference
  })
}

# Refuses any structure but the routine's.
check_podm0_structure <- function(d) {
  K <- length(d$terms)
  if (K != 2L)
    fail(podm0_rule, ". The model has ",
         sprintf(ngettext(K, "%d random-effect term", "%d random-effect terms"), K),
         if (K) paste0(" (", quote_values(vapply(d$terms, `[[`, "", "name"), 10L), ")"), ".")
  if (!is.null(d$weights) || !is.null(d$offset))
    fail(podm0_rule, ". The model has ",
         paste(c(if (!is.null(d$weights)) "weights", if (!is.null(d$offset)) "an offset"),
               collapse = " and "), ".")
  group <- d$terms[[1L]]
  position <- d$terms[[2L]]
  if (identical(group$factor, position$factor) || identical(group$codes, position$codes))
    fail(podm0_rule, ". Its two terms ",
         if (identical(group$factor, position$factor)) paste0("are both on '", group$factor, "'")
         else paste0("group the rows identically ('", group$factor, "' and '",
                     position$factor, "')"),
         "; the groups and the positions must be two different factors.")
}

# Checks the design against the routine's layout and gives the arguments of
# its .Call entry (without the counts and the directory).
podm0_layout <- function(d) {
  group <- d$terms[[1L]]
  position <- d$terms[[2L]]
  counts <- c(fixed = length(d$fixed), group = length(group$columns),
              position = length(position$columns))
  columns <- list(fixed = d$fixed, group = group$columns, position = position$columns)
  for (kind in names(podm0_slots)) {
    if (counts[[kind]] > podm0_slots[[kind]])
      fail("at most ", podm0_slots[[kind]], " ", kind, " covariates fit the ",
           "conditional iteration (method = \"podm0\"), but ", counts[[kind]],
           " were given (", quote_values(names(columns[[kind]]), 8L), ").")
  }
  m <- length(group$levels)
  J <- length(position$levels)
  cells <- as.double(m) * J
  if (cells > .Machine$integer.max)
    fail("the layout is not balanced: ", m, " groups x ", J, " positions make ",
         format(cells, big.mark = ",", scientific = FALSE), " cells, more than ",
         "the routine can count, and the data have ", d$n, " rows; the conditional iteration ",
         "(method = \"podm0\") needs exactly one row in every cell.")
  g <- group$codes
  p <- position$codes
  # Balance: every group has every position exactly once.
  per_cell <- tabulate((g - 1L) * J + p, nbins = m * J)
  if (any(per_cell > 1L)) {
    cell <- which(per_cell > 1L)[1L]
    rows <- which(g == (cell - 1L) %/% J + 1L & p == (cell - 1L) %% J + 1L)
    fail("the layout is not balanced: group ", quote_values(group$labels[g[rows[2L]]]),
         " has more than one row at position ", quote_values(position$labels[p[rows[2L]]]),
         " (rows ", rows[1L], " and ", rows[2L], "); the conditional iteration ",
         "(method = \"podm0\") needs exactly one row in every cell.")
  }
  if (d$n != m * J) {
    per_group <- tabulate(g, nbins = m)
    short <- which(per_group < J)[1L]
    absent <- setdiff(seq_len(J), p[g == short])
    fail("the layout is not balanced: group ", quote_values(group$labels[short]),
         " has no row at ", ngettext(length(absent), "position ", "positions "),
         quote_values(position$labels[absent]), "; the conditional iteration ",
         "(method = \"podm0\") needs exactly one row in every cell (", m,
         " groups x ", J, " positions would be ", m * J, " rows, not ", d$n, ").")
  }
  group_values <- level_values(
    group$columns, g, list(count = m, labels = group$labels, unit = "group"),
    "Group covariate", "varies within group %s", "group_covariates")
  position_values <- level_values(
    position$columns, p, list(count = J, labels = position$labels, unit = "position"),
    "Position covariate", "varies across groups at position %s", "position_covariates")
  list(response = d$y, fixed = unname(d$fixed), group_covariates = group_values,
       position_covariates = position_values, group_of = g, position_of = p,
       levels = c(m, J))
}

# Responses or covariates whose scale lets the conditional iteration's fixed
# priors dominate are warned about.
check_scale <- function(d, center) {
  if (center) return(invisible())
  variance <- stats::var(d$y)
  pulled <- character()
  p <- length(d$fixed)
  if (p > 0L) {
    normal <- normal_equations(d)
    estimate <- tryCatch(scaled_solve(normal$XtX, normal$Xty),
                         error = function(e) rep(NA, p))
    large <- which(is.finite(estimate) & abs(estimate) > 10)
    if (length(large))
      pulled <- sprintf("%s (%s)", names(d$fixed)[large],
                        format(signif(estimate[large], 3L)))
  }
  if (length(pulled))
    warn("the least-squares estimates of ", paste(pulled, collapse = ", "),
         " are large against the fixed N(0, 100 I) prior of beta in the ",
         "conditional iteration, which pulls them towards 0; rescale the data ",
         "or use center = TRUE.", class = "prior")
  if (is.finite(variance) && variance < 0.01)
    warn("the response varies little (variance ", exact_value(signif(variance, 3L)),
         ") against the fixed priors of the variances in the conditional ",
         "iteration (inverse-gamma with scale 0.05, inverse-Wishart with ",
         "scale 0.01 I), which then dominate; rescale the response or use ",
         "center = TRUE.", class = "prior")
}

warn_zero_covariates <- function(d) {
  for (term in d$terms) {
    if (!length(term$columns) || all(vapply(term$columns, all_zero, logical(1L))))
      warn("every covariate of the term '", term$name, "' is zero in every row (or ",
           "it has none), so its effects do not enter the model: its variance and ",
           "effects are those of the priors alone.", class = "identifiability")
  }
}

# The tasks of the chains and how their results become the fit.
plan_podm0 <- function(d, prior, settings) {
  if (!is.null(prior))
    fail("the conditional iteration (method = \"podm0\") has fixed priors; ",
         "`prior` is for method = \"bayes\".")
  if (settings$thin != 1L) fail("`thin` is for method = \"bayes\".")
  if (!is.null(settings$keep_effects))
    fail("`keep_effects` is for method = \"bayes\"; the conditional iteration ",
         "keeps the effects' means.")
  check_podm0_structure(d)
  check_podm0_request(d, settings)
  warn_zero_covariates(d)
  working <- d
  map <- NULL
  if (settings$center) {
    centred <- center_design(working)
    working <- centred$design
    map <- centred$map
  }
  check_overflow(working)
  check_scale(working, settings$center)
  layout <- podm0_layout(working)
  directories <- prepare_directories(settings$directory, settings$chains, settings$overwrite)
  tasks <- lapply(seq_len(settings$chains), function(k) list(
    kind = "podm0",
    start_list = do.call(contract_list, c(list("podm0_start"), layout,
                                    list(sweeps = c(settings$n_kept, settings$n_burnin),
                                         directory = directories$paths[[k]]))),
    total = as.double(settings$n_kept) + settings$n_burnin))
  list(tasks = tasks, release = function() release_directories(directories),
       interrupted = function() interrupted_message(directories),
       assemble = function(results) {
         settings$directory <- directories$root
         assemble_podm0(results, d, working, map, settings)
       })
}

# The path of one chain: the used slots, named.
podm0_path <- function(result, d, n_burnin) {
  q <- term_dims(d)
  values <- cbind(result$beta[, seq_along(d$fixed), drop = FALSE], result$sigma2,
                  result$group_cov[, seq_len(triangle_size(q[1L])), drop = FALSE],
                  result$position_cov[, seq_len(triangle_size(q[2L])), drop = FALSE])
  colnames(values) <- parameter_names(d)
  coda::mcmc(values, start = n_burnin + 1L)
}

# The estimates of one chain: the routine's own averages for beta and
# sigma2 (sums over the recorded sweeps divided by n_kept), the path's means
# for the variance components; the effects' means.
podm0_chain_estimates <- function(result, path, d) {
  p <- length(d$fixed)
  q <- term_dims(d)
  estimates <- colMeans(path)
  estimates[seq_len(p)] <- result$averages[seq_len(p)]
  estimates[["sigma2"]] <- result$averages[[5L]]
  list(estimates = estimates,
       effects = list(result$group_means[, seq_len(q[1L]), drop = FALSE],
                      result$position_means[, seq_len(q[2L]), drop = FALSE]))
}

assemble_podm0 <- function(results, d, working, map, settings) {
  report_console(results)
  paths <- lapply(results, podm0_path, d = working, n_burnin = settings$n_burnin)
  chains <- Map(podm0_chain_estimates, results, paths, list(working))
  if (!is.null(map)) {
    paths <- lapply(paths, function(path)
      coda::mcmc(uncenter_values(path, map, d), start = stats::start(path)))
    chains <- lapply(chains, function(chain) list(
      estimates = stats::setNames(drop(uncenter_values(t(chain$estimates), map, d)),
                                  names(chain$estimates)),
      effects = Map(function(effects, k) uncenter_effects(effects, map$scale, map$terms[[k]]$A),
                    chain$effects, seq_along(chain$effects))))
  }
  estimates <- do.call(rbind, lapply(chains, `[[`, "estimates"))
  rownames(estimates) <- paste("chain", seq_along(chains))
  pooled <- colMeans(estimates)
  effects <- lapply(seq_along(d$terms), function(k) {
    mean <- Reduce(`+`, lapply(chains, function(chain) chain$effects[[k]])) / length(chains)
    dimnames(mean) <- list(as.character(d$terms[[k]]$labels), names(d$terms[[k]]$columns))
    list(mean = mean, covariance = NULL, draws = NULL)
  })
  names(effects) <- vapply(d$terms, `[[`, character(1L), "name")
  path <- if (length(paths) == 1L) paths[[1L]] else coda::mcmc.list(paths)
  new_fit("pemrix_podm0", d, settings, path, pooled, estimates, effects)
}
