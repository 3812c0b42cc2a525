# The empirical null and the proportion of non-null effects of a large sample
# of test statistics, through the library's characteristic-function
# estimators.

check_sample <- function(z) {
  if (!is.numeric(z))
    fail("`z` must be a numeric vector of test statistics, not ",
         class(z)[1L], ".")
  z <- as.double(z)
  if (length(z) == 0L) fail("`z` is empty; it needs at least one value.")
  if (length(z) > .Machine$integer.max)
    fail("`z` has more values than the estimators can take.")
  bad <- which(!is.finite(z))
  if (length(bad))
    fail("`z` has ", length(bad), " missing or non-finite value",
         if (length(bad) > 1L) "s", " (at ", quote_rows(bad), "); remove ",
         "them first.")
  z
}

check_number <- function(value, name, positive = FALSE) {
  ok <- is.numeric(value) && length(value) == 1L && is.finite(value) &&
    (!positive || value > 0)
  if (!ok)
    fail("`", name, "` must be a single finite", if (positive) " positive",
         " number.")
  as.double(value)
}

# The number of threads a call uses: `threads` when given (NULL for the
# default), else the option Pemrix.threads, else the cores R reports (one
# when it cannot tell); never more than OMP_THREAD_LIMIT, 2 while R CMD check
# runs, or the library's 256. `name` is how the message names a bad value.
call_threads <- function(threads, name) {
  threads <- if (is.null(threads)) detected_cores() else check_count(threads, name, 1)
  as.integer(min(threads, thread_limit()))
}

detected_cores <- function() {
  cores <- parallel::detectCores()
  if (is.na(cores) || cores < 1) 1L else as.integer(cores)
}

thread_limit <- function() {
  limit <- 256
  omp <- Sys.getenv("OMP_THREAD_LIMIT", "")
  # A limit that is not a positive whole number is no limit, as for OpenMP
  # runtimes that ignore an invalid value.
  if (grepl("^[[:space:]]*[0-9]+[[:space:]]*$", omp) && as.numeric(omp) >= 1)
    limit <- min(limit, as.numeric(omp))
  if (under_check()) limit <- min(limit, 2)
  limit
}

# Whether R CMD check is running: CRAN's _R_CHECK_LIMIT_CORES_ (set by
# --as-cran; "false" lifts it), or the package name that R CMD check sets for
# the examples and tests it runs.
under_check <- function() {
  limit_cores <- tolower(Sys.getenv("_R_CHECK_LIMIT_CORES_", ""))
  if (nzchar(limit_cores)) return(limit_cores != "false")
  nzchar(Sys.getenv("_R_CHECK_PACKAGE_NAME_", ""))
}

# Evaluates `call` (a .C call, passed unevaluated) with the library set to
# `threads` threads, and sets back the count it had before.
with_threads <- function(threads, call) {
  previous <- .C("pemrix_get_threads", count = 0L, PACKAGE = "Pemrix")$count
  on.exit(.C("pemrix_set_threads", previous, PACKAGE = "Pemrix"))
  .C("pemrix_set_threads", threads, PACKAGE = "Pemrix")
  call
}

option_name <- 'getOption("Pemrix.threads")'

estimate_null <- function(z, gamma = 0.1, threads = getOption("Pemrix.threads")) {
  z <- check_sample(z)
  gamma <- check_number(gamma, "gamma", positive = TRUE)
  threads <- call_threads(threads, if (missing(threads)) option_name else "threads")
  # NA (as opposed to NaN) in an output means the routine could not run.
  out <- with_threads(threads, .C("pemrix_estimate_null", z, length(z), gamma,
                                  mean = NA_real_, sd = NA_real_, NAOK = TRUE,
                                  PACKAGE = "Pemrix"))
  if (is.na(out$mean) && !is.nan(out$mean))
    fail("the null could not be estimated; see the report above.")
  if (is.nan(out$sd))
    warning("the empirical characteristic function does not decay like a ",
            "normal one at the chosen frequency, so the null standard ",
            "deviation is not a number; try another `gamma`.", call. = FALSE)
  list(mean = out$mean, sd = out$sd)
}

nonnull_proportion <- function(z, mean = 0, sd = 1,
                               threads = getOption("Pemrix.threads")) {
  z <- check_sample(z)
  mean <- check_number(mean, "mean")
  sd <- check_number(sd, "sd", positive = TRUE)
  threads <- call_threads(threads, if (missing(threads)) option_name else "threads")
  with_threads(threads, .C("pemrix_nonnull_proportion", z, length(z), mean, sd,
                           proportion = NA_real_, NAOK = TRUE,
                           PACKAGE = "Pemrix"))$proportion
}
