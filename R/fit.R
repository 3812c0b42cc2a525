# pemrix_fit: the crossed random-effects fit from a data frame or from
# vectors and matrices, in one or several reproducible chains.

pemrix_fit <- function(data = NULL, y, fixed = NULL, group_covariates = NULL,
                       position_covariates = NULL, group, position,
                       n_kept = 1000, n_burnin = 200, chains = 1, seed = NULL,
                       directory = NULL, progress = interactive()) {
  call <- match.call()
  n_kept <- check_count(n_kept, "n_kept", minimum = 1)
  n_burnin <- check_count(n_burnin, "n_burnin", minimum = 0)
  chains <- check_count(chains, "chains", minimum = 1)
  if (as.double(n_kept) + n_burnin > .Machine$integer.max)
    fail("`n_kept` + `n_burnin` must not exceed ", .Machine$integer.max, ".")
  seed <- check_seed(seed)
  directory <- check_directory(directory)
  progress <- check_flag(progress, "progress")

  # Names for covariates given as bare vectors: the expression, when it is a
  # plain variable name.
  symbol_name <- function(expression)
    if (is.name(expression)) as.character(expression) else NULL
  where <- if (is.null(data)) "" else " (a column name of `data`)"
  if (missing(y)) fail("`y` is missing: give the response", where, ".")
  if (missing(group))
    fail("`group` is missing: give the group of every row", where, ".")
  if (missing(position))
    fail("`position` is missing: give the position of every row", where, ".")
  layout <- build_layout(
    data, y, fixed, group_covariates, position_covariates, group, position,
    names = list(fixed = symbol_name(substitute(fixed)),
                 group = symbol_name(substitute(group_covariates)),
                 position = symbol_name(substitute(position_covariates))))

  streams <- chain_streams(seed, chains)
  tasks <- lapply(seq_len(chains), function(k) list(
    index = k, rows = layout$rows, n_groups = layout$n_groups,
    n_positions = layout$n_positions, n_rows = layout$n_rows,
    n_kept = n_kept, n_burnin = n_burnin, stream = streams[[k]],
    directory = if (is.null(directory)) NULL else if (chains == 1L) directory
                else file.path(directory, paste0("chain", k)),
    remove = is.null(directory)))

  snapshot <- rng_snapshot()
  on.exit(rng_restore(snapshot), add = TRUE)
  results <- run_chains(tasks, progress)

  for (k in seq_along(results))
    if (length(results[[k]]$console))
      warning("chain ", k, ": the fitting routine reported:\n",
              paste(results[[k]]$console, collapse = "\n"), call. = FALSE)

  # Only the slots the user filled: the fixed covariates and sigma2.
  used <- c(seq_along(layout$covariates$fixed), 5L)
  parameter_names <- c(layout$covariates$fixed, "sigma2")
  paths <- lapply(results, function(result) {
    values <- result$path[, used, drop = FALSE]
    colnames(values) <- parameter_names
    coda::mcmc(values, start = n_burnin + 1L)
  })
  averages <- do.call(rbind, lapply(results, function(result)
    result$averages[used]))
  dimnames(averages) <- list(paste("chain", seq_len(chains)), parameter_names)

  structure(list(
    path = if (chains == 1L) paths[[1L]] else coda::mcmc.list(paths),
    averages = averages,
    call = call,
    seed = seed,
    chains = chains,
    n_kept = n_kept,
    n_burnin = n_burnin,
    dims = c(groups = layout$n_groups, positions = layout$n_positions,
             rows = layout$n_rows),
    groups = layout$groups,
    positions = layout$positions,
    covariates = layout$covariates,
    directory = directory),
    class = "pemrix_fit")
}
