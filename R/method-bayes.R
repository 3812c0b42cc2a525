# The full Bayesian sampler (method "bayes"): any number of random terms,
# crossed, nested or on the same factor, any layout (unbalanced, missing or
# replicated cells, levels with one row), covariates per row, precision
# weights and an offset; every conditional drawn, so the path is a posterior
# sample. Its results are of class c("pemrix_bayes", "pemrix_fit").

# Refuses what the sampler cannot fit.
bayes_layout <- function(d, squares) {
  check_terms_fittable(d)
  p <- length(d$fixed)
  if (p > 0L && squares$rank < p) {
    dropped <- names(d$fixed)[squares$pivot[seq.int(squares$rank + 1L, p)]]
    fail("the fixed covariates are collinear: ", quote_values(dropped),
         ngettext(length(dropped), " is a linear combination", " are linear combinations"),
         " of the others; drop ", ngettext(length(dropped), "it", "them"), ".")
  }
  invisible()
}

# The order in which the sampler takes the rows, the same whatever order the
# data came in: by the terms' levels, then the values, so that a shuffled
# data frame is the same fit to the bit. The design keeps its vectors as
# they are, with the order as `rows` (NULL when they are in it already):
# the library reads them in that order, and every sum of the priors and the
# starting values runs in it (in_order()).
canonical_rows <- function(d) {
  keys <- c(lapply(d$terms, `[[`, "codes"), list(d$y), unname(d$fixed),
            unlist(lapply(d$terms, function(term) unname(term$columns)), recursive = FALSE),
            if (!is.null(d$weights)) list(d$weights), if (!is.null(d$offset)) list(d$offset),
            if (!is.null(d$trials)) list(d$trials))
  order <- do.call(base::order, c(keys, list(method = "radix")))
  d$rows <- if (is.unsorted(order)) order
  d
}

# The parts of a design (of "y", "offset", "weights", "trials", "fixed",
# "terms") in the order of its rows, for a computation whose sums run over
# them; copies that last as long as the computation.
in_order <- function(d, parts = c("y", "offset", "weights", "trials", "fixed", "terms")) {
  order <- d$rows
  if (is.null(order)) return(d)
  for (part in intersect(parts, c("y", "offset", "weights", "trials")))
    if (!is.null(d[[part]])) d[[part]] <- d[[part]][order]
  if ("fixed" %in% parts) d$fixed <- lapply(d$fixed, `[`, order)
  if ("terms" %in% parts)
    d$terms <- lapply(d$terms, function(term) {
      term$codes <- term$codes[order]
      term$columns <- lapply(term$columns, `[`, order)
      term
    })
  d$rows <- NULL
  d
}

# Starting values of chain k, spread over the chains so that R-hat can see
# chains that have not met: the least-squares coefficients moved by
# 0, +2, -2, +4, -4, ... of their standard errors, and the variances at
# their prior scale times 1, 2, 1/2, 4, 1/4, ...
bayes_start <- function(k, d, prior, squares) {
  if (!d$family$has_sigma2) return(family_start(k, d, prior))
  p <- length(d$fixed)
  step <- c(0, 2, -2, 4, -4)[(k - 1L) %% 5L + 1L]
  factor <- c(1, 2, 0.5, 4, 0.25)[(k - 1L) %% 5L + 1L]
  residual <- squares$residual
  if (!is.finite(residual) || residual <= 0) {
    ordered <- in_order(d, c("y", "offset"))
    r <- if (is.null(ordered$offset)) ordered$y else ordered$y - ordered$offset
    residual <- mean(r^2)
    if (!is.finite(residual) || residual <= 0) residual <- 1
  }
  beta <- if (p) {
    estimate <- squares$coefficients
    estimate[!is.finite(estimate)] <- 0
    errors <- sqrt(pmax(diag(scaled_inverse(squares$XtX)) * residual, 0))
    as.double(estimate + step * errors)
  } else double()
  covariances <- Map(function(term, part) {
    q <- length(term$columns)
    scale <- if (part$kind == "inverse_wishart")
      diag(part$scale) / max(part$df - q - 1, 1) else
      0.1 * residual / vapply(term$columns, function(x)
        mean(if (is.null(d$rows)) x^2 else x[d$rows]^2), numeric(1L))
    factor * diag(scale, q)
  }, d$terms, prior$terms)
  list(beta = beta, sigma2 = factor * residual, covariances = unname(covariances))
}

# The threads of each chain: the threads shared among the chains that run at
# once, and at most one per 2^18 rows (the option Pemrix.rows_per_thread),
# since a thread's share of a smaller fit costs more in the team's
# hand-overs of every pass than it saves (a fit of 144 rows ran 50 times
# slower on 4 threads than on one). A chain's draws are the same bits on any
# number of threads.
chain_threads <- function(threads, chains, rows) {
  per_thread <- getOption("Pemrix.rows_per_thread", 2^18)
  as.integer(max(1, min(threads %/% chains, floor(rows / per_thread))))
}

# The tasks of the chains and how their results become the fit.
plan_bayes <- function(d, prior, settings) {
  if (!is.null(settings$directory))
    fail("`directory` keeps the files of the conditional iteration (method = ",
         "\"podm0\"); the sampler keeps everything in memory.")
  keep_effects <- settings$keep_effects
  if (is.null(keep_effects))
    keep_effects <- as.double(settings$n_kept) * settings$chains *
      sum(term_levels(d) * term_dims(d)) <= 1e7
  check_sampler_request(d, settings, keep_effects)
  # The design the sampler works on: the rows in their canonical order, and
  # centred and scaled with center = TRUE; `d` stays in the data's order.
  working <- canonical_rows(d)
  map <- NULL
  if (settings$center) {
    # Centring makes copies of the columns: in the rows' order.
    centred <- center_design(in_order(working))
    working <- centred$design
    map <- centred$map
  }
  check_overflow(working)
  squares <- least_squares(working)
  bayes_layout(working, squares)
  warn_level_constant_slopes(d)
  values <- if (is.null(map)) resolve_prior(prior, working, squares) else
    centred_prior(prior, d, working, map, squares)
  # The blocking is the library's default, the one it measured best.
  # The threads are shared among the chains that run at once; a binomial or
  # Poisson chain writes its own rows, so its chains run one after another,
  # each on as many threads as one chain takes.
  own_rows <- !d$family$has_sigma2
  control <- list(n_kept = settings$n_kept, n_burnin = settings$n_burnin,
                  thin = settings$thin, keep_effects = keep_effects, blocking = NULL,
                  threads = chain_threads(settings$threads %||% 1L,
                                          if (own_rows) 1L else settings$chains, d$n))
  tasks <- lapply(seq_len(settings$chains), function(k) list(
    kind = "gibbs", own_rows = own_rows,
    start_list = gibbs_start_list(working, values, bayes_start(k, working, values, squares),
                                  control),
    total = as.double(settings$n_burnin) + as.double(settings$n_kept) * settings$thin))
  list(tasks = tasks, assemble = function(results) {
    in_units <- if (is.null(map)) values else values_back(values, map)
    assemble_bayes(results, d, working, map, c(settings, list(prior = in_units)))
  })
}

# The recorded draws of one chain, a named matrix of sweeps x quantities.
bayes_values <- function(result, d) {
  values <- do.call(cbind, c(list(result$beta, if (d$family$has_sigma2) result$sigma2),
                             result$covariances))
  colnames(values) <- parameter_names(d)
  values
}

# The effects of one term over the chains: the posterior means (levels x q),
# covariances (levels x triangle) and the draws when kept (draws x levels x
# q), mapped back by the term's A with center = TRUE. The library gives each
# chain's means and covariances (divided by the draws less one); the chains
# are pooled as one sample of all their draws.
bayes_effects <- function(results, k, term, map) {
  q <- length(term$columns)
  entries <- triangle_entries(q)
  per_chain <- lapply(results, function(result) result$effects[[k]])
  counts <- vapply(results, function(result) result$sweeps[[2L]], numeric(1L))
  total <- sum(counts)
  mean <- Reduce(`+`, Map(`*`, lapply(per_chain, `[[`, "mean"), counts)) / total
  product <- function(m)
    m[, entries[, "row"], drop = FALSE] * m[, entries[, "column"], drop = FALSE]
  squares <- Reduce(`+`, Map(function(e, n) (n - 1) * e$covariance + n * product(e$mean - mean),
                             per_chain, counts))
  covariance <- squares / (total - 1)
  draws <- NULL
  kept <- lapply(per_chain, `[[`, "draws")
  if (all(vapply(kept, length, integer(1L)) > 0L)) {
    # The library's draws hold each level's q effects side by side.
    all <- if (length(kept) == 1L) kept[[1L]] else do.call(rbind, kept)
    draws <- if (q == 1L) array(all, c(nrow(all), nrow(mean), 1L)) else
      aperm(array(all, c(nrow(all), q, nrow(mean))), c(1L, 3L, 2L))
  }
  if (!is.null(map)) {
    A <- map$terms[[k]]$A
    mean <- uncenter_effects(mean, map$scale, A)
    covariance <- map$scale^2 * (covariance %*% t(triangle_map(A)))
    if (!is.null(draws)) {
      flat <- matrix(draws, ncol = q)
      draws[] <- uncenter_effects(flat, map$scale, A)
    }
  }
  labels <- as.character(term$labels)
  dimnames(mean) <- list(labels, names(term$columns))
  dimnames(covariance) <- list(labels, component_names("", names(term$columns)))
  colnames(covariance) <- trimws(colnames(covariance))
  if (!is.null(draws)) dimnames(draws) <- list(NULL, labels, names(term$columns))
  list(mean = mean, covariance = covariance, draws = draws)
}

assemble_bayes <- function(results, d, working, map, settings) {
  paths <- lapply(results, bayes_values, d = working)
  if (!is.null(map)) paths <- lapply(paths, uncenter_values, map = map, d = d)
  paths <- lapply(paths, coda::mcmc, start = settings$n_burnin + settings$thin,
                  thin = settings$thin)
  path <- if (length(paths) == 1L) paths[[1L]] else coda::mcmc.list(paths)
  estimates <- colMeans(pooled_draws(path))
  chain_estimates <- do.call(rbind, lapply(paths, colMeans))
  rownames(chain_estimates) <- paste("chain", seq_along(paths))
  effects <- lapply(seq_along(d$terms), function(k) bayes_effects(results, k, d$terms[[k]], map))
  names(effects) <- vapply(d$terms, `[[`, character(1L), "name")
  report_console(results)
  acceptance <- metropolis_acceptance(results, d)
  new_fit("pemrix_bayes", d, settings, path, estimates, chain_estimates, effects,
          extra = if (!is.null(acceptance)) list(acceptance = acceptance))
}

# The share of the Metropolis-Hastings proposals each chain kept (a Poisson
# response's correction of its approximate augmentation): a matrix of chains
# by steps (beta's own step under plain blocking, then each term's block),
# NULL for the exact families. A share below one half is warned about: the
# chain then moves in fewer steps than it sweeps.
metropolis_acceptance <- function(results, d) {
  if (d$family$family != "poisson") return(NULL)
  shares <- do.call(rbind, lapply(results, function(result) result$acceptance))
  steps <- c("(fixed effects)", vapply(d$terms, `[[`, character(1L), "name"))
  dimnames(shares) <- list(paste("chain", seq_len(nrow(shares))), steps)
  shares <- shares[, colSums(is.na(shares)) < nrow(shares), drop = FALSE]
  low <- which(apply(shares, 2L, min) < 0.5)
  if (length(low))
    warn("the Metropolis-Hastings step that makes the Poisson sampler exact kept only ",
         paste(sprintf("%.0f %% of the proposals of %s", 100 * apply(shares, 2L, min)[low],
                       colnames(shares)[low]), collapse = ", "),
         " (in its worst chain); those draws move slowly: run more sweeps (`n_kept`, ",
         "`thin`) and check the effective sizes.", class = "acceptance")
  shares
}

# Sums of squares that overflow cannot be fitted.
check_overflow <- function(d) {
  columns <- c(list(y = d$y), d$fixed,
               unlist(lapply(d$terms, `[[`, "columns"), recursive = FALSE))
  overflowing <- names(columns)[!vapply(columns, function(x)
    is.finite(sum(x * x)), logical(1L))]
  if (length(overflowing))
    fail("the data cannot be fitted at this scale: the sums of squares of ",
         quote_values(ifelse(overflowing == "y", "the response", unique(overflowing))),
         " overflow (values up to ",
         exact_value(max(abs(unlist(columns[overflowing])))),
         "); rescale them (or try center = TRUE).")
}
