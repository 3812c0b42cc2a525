# The only place that calls the library's entries for fits. Every entry takes
# and returns named lists; `contract` is the one table of their names on this
# side (the library holds the other, returned by .Call("pemrix_contract"),
# and a test checks that the two are identical).

contract <- list(
  gibbs_start = c("response", "fixed", "terms", "prior", "start", "control", "rows"),
  response = c("family", "link", "y", "trials", "weights", "offset"),
  fixed = c("intercept", "columns"),
  term = c("name", "levels", "codes", "intercept", "columns"),
  prior = c("beta_mean", "beta_cov", "sigma2", "terms"),
  sigma2_inverse_gamma = c("kind", "shape", "scale"),
  sigma2_half_t = c("kind", "df", "scale"),
  term_inverse_wishart = c("kind", "scale", "df"),
  term_huang_wand = c("kind", "df", "scales"),
  start = c("beta", "sigma2", "covariances"),
  control = c("n_kept", "n_burnin", "thin", "keep_effects", "blocking",
              "hold_variances", "threads"),
  podm0_start = c("response", "fixed", "group_covariates", "position_covariates",
                 "group_of", "position_of", "levels", "sweeps", "directory"),
  started = c("handle", "status"),
  status = c("code", "message", "sweep"),
  run = c("done", "status"),
  run_chains = c("done", "status", "seeds"),
  result = c("sweeps", "beta", "sigma2", "covariances", "auxiliary",
             "sigma2_auxiliary", "effects", "acceptance", "status", "console"),
  effects = c("mean", "covariance", "draws"),
  console = c("lines", "first"),
  podm0_result = c("beta", "sigma2", "group_cov", "position_cov", "group_means",
                   "position_means", "averages", "final", "sweeps", "console"),
  podm0_final = c("beta", "sigma2", "group_cov", "position_cov", "group_effects",
                  "position_effects"),
  diagnostics = c("table", "status")
)

# A named list with exactly the names of one kind of the table, in its order.
contract_list <- function(.table, ...) {
  values <- list(...)
  expected <- contract[[.table]]
  if (!identical(names(values), expected))
    stop("internal: a `", .table, "` list must have the names ",
         paste(expected, collapse = ", "), call. = FALSE)
  values
}

# ---- The sampler's start list ------------------------------------------------

# A list of columns as the contract takes them: a first column of ones is the
# intercept flag, the others are passed.
intercept_and_columns <- function(columns) {
  columns <- unname(columns)
  intercept <- length(columns) > 0L && all_ones(columns[[1L]])
  list(intercept = intercept, columns = if (intercept) columns[-1L] else columns)
}

gibbs_start_list <- function(design, prior, start, control) {
  fixed <- intercept_and_columns(design$fixed)
  terms <- lapply(design$terms, function(term) {
    columns <- intercept_and_columns(term$columns)
    contract_list("term", name = term$name, levels = length(term$levels),
                  codes = as.integer(term$codes), intercept = columns$intercept,
                  columns = columns$columns)
  })
  sigma2 <- if (!is.null(prior$sigma2)) switch(prior$sigma2$kind,
    inverse_gamma = contract_list("sigma2_inverse_gamma", kind = "inverse_gamma",
                                  shape = as.double(prior$sigma2$shape),
                                  scale = as.double(prior$sigma2$scale)),
    half_t = contract_list("sigma2_half_t", kind = "half_t", df = as.double(prior$sigma2$df),
                           scale = as.double(prior$sigma2$scale)))
  term_priors <- lapply(unname(prior$terms), function(part) switch(part$kind,
    inverse_wishart = contract_list("term_inverse_wishart", kind = "inverse_wishart",
                                    scale = as.double(part$scale), df = as.double(part$df)),
    huang_wand = contract_list("term_huang_wand", kind = "huang_wand",
                               df = as.double(part$df), scales = as.double(part$scales))))
  contract_list(
    "gibbs_start",
    response = contract_list("response", family = design$family$family,
                             link = design$family$link, y = design$y, trials = design$trials,
                             weights = design$weights, offset = design$offset),
    fixed = contract_list("fixed", intercept = fixed$intercept, columns = fixed$columns),
    terms = terms,
    prior = contract_list("prior", beta_mean = as.double(prior$beta_mean),
                          beta_cov = as.double(prior$beta_cov), sigma2 = sigma2,
                          terms = term_priors),
    start = contract_list("start", beta = as.double(start$beta),
                          sigma2 = if (!is.null(start$sigma2)) as.double(start$sigma2),
                          covariances = lapply(start$covariances, as.double)),
    control = contract_list("control", n_kept = control$n_kept, n_burnin = control$n_burnin,
                            thin = control$thin, keep_effects = control$keep_effects,
                            blocking = control$blocking, hold_variances = FALSE,
                            threads = as.integer(control$threads %||% 1L)),
    rows = design$rows)
}

# ---- Sessions ---------------------------------------------------------------------

# How a session of each kind starts, by the name a task gives: a handle, or
# an error with the library's reason.
session_starts <- list(
  gibbs = function(start_list) {
    collect_garbage(length(start_list$response$y))
    started <- .Call("pemrix_gibbs_start", start_list, PACKAGE = "Pemrix")
    check_status(started$status)
    started$handle
  },
  podm0 = function(start_list) .Call("pemrix_podm0_start", start_list, PACKAGE = "Pemrix"))

session_start <- function(task) session_starts[[task$kind]](task$start_list)

# Runs up to `sweeps` more sweeps; the sweeps done so far.
session_run <- function(handle, sweeps) {
  run <- .Call("pemrix_fit_run", handle, sweeps, PACKAGE = "Pemrix")
  check_status(run$status)
  run$done
}

session_result <- function(handle) .Call("pemrix_fit_result", handle, PACKAGE = "Pemrix")

# Another chain of the sampler's session `handle`, on its rows, from `start`.
session_add_chain <- function(handle, start) {
  started <- .Call("pemrix_gibbs_add_chain", handle, start, PACKAGE = "Pemrix")
  check_status(started$status)
  started$handle
}

# Runs up to `sweeps` more sweeps of every chain, each from its stream
# (`seeds`, their .Random.seed), `threads` threads in all: list(done,
# status, seeds), the first failed chain's status its error.
session_run_chains <- function(handles, sweeps, seeds, threads) {
  run <- .Call("pemrix_fit_run_chains", handles, sweeps, seeds, threads, PACKAGE = "Pemrix")
  for (k in seq_along(run$status))
    if (!identical(run$status[[k]]$code, "ok")) {
      status <- run$status[[k]]
      status$message <- sprintf("chain %d: %s", k, status$message)
      check_status(status)
    }
  run
}

session_release <- function(handle) {
  invisible(.Call("pemrix_fit_release", handle, PACKAGE = "Pemrix"))
}

# A status other than "ok" is the chain's failure: the library's reason as
# the message (it names the term and the sweep), the status itself as the
# condition's `status`.
check_status <- function(status) {
  if (identical(status$code, "ok")) return(invisible())
  class <- if (status$code %in% c("invalid_input", "too_large", "storage")) "input"
           else "numeric"
  fail(status$message, class = class, fields = list(status = status))
}

clear_deviate_cache <- function() {
  invisible(.C("pemrix_clear_deviate_cache", PACKAGE = "Pemrix"))
}

# The diagnostics table of the chains' draws (each an iterations x
# quantities matrix), a row per quantity; an error naming the quantity whose
# draws are not all finite.
diagnostics_table <- function(draws, quantities, probs) {
  result <- .Call("pemrix_draw_diagnostics", draws, quantities, probs, PACKAGE = "Pemrix")
  check_status(result$status)
  result$table
}

# The first row (1-based) whose value differs from that of its level's first
# row, or 0.
first_mismatch <- function(column, code, first) {
  .Call("pemrix_first_mismatch", column, code, first, PACKAGE = "Pemrix")
}
