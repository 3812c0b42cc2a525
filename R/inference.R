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
    fail("`z` has ", sprintf(ngettext(length(bad), "%d missing or non-finite value",
                                      "%d missing or non-finite values"), length(bad)),
         " (at ", quote_rows(bad), "); remove them first.")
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

# Values so far from the sample's bulk (over 1000 median absolute
# deviations from its median) that they, not the bulk, steer the
# characteristic function's slopes; the warning that names them.
far_values <- function(z) {
  spread <- stats::mad(z)
  if (!is.finite(spread) || spread == 0) return(character())
  far <- which(abs(z - stats::median(z)) > 1000 * spread)
  if (!length(far)) return(character())
  worst <- far[which.max(abs(z[far] - stats::median(z)))]
  paste0(sprintf(ngettext(length(far), "%d value lies", "%d values lie"), length(far)),
         " far outside the bulk of the sample (", exact_value(z[worst]), " at ",
           worst, ", against a median of ", format(signif(stats::median(z), 4L)),
           " and a median absolute deviation of ", format(signif(spread, 4L)),
           "); the estimates follow ", ngettext(length(far), "it", "them"),
           " rather than the null: remove such values or look at them first.")
}

estimate_null <- function(z, gamma = 0.1, threads = getOption("Pemrix.threads")) {
  z <- check_sample(z)
  gamma <- check_number(gamma, "gamma", positive = TRUE)
  threads <- call_threads(threads, if (missing(threads)) option_name else "threads")
  # NA (as opposed to NaN) in an output means the routine could not run.
  out <- with_threads(threads, .C("pemrix_estimate_null_grid", z, length(z), gamma,
                                  mean = NA_real_, sd = NA_real_, point = NA_integer_,
                                  reached = NA_integer_, NAOK = TRUE, PACKAGE = "Pemrix"))
  if (is.na(out$mean) && !is.nan(out$mean))
    fail("the null could not be estimated; see the report above.")
  if (identical(out$reached, 0L))
    warning("no frequency of the grid (t = 0.005 to 5) brings the modulus of the ",
            "empirical characteristic function down to n^-gamma = ",
            format(signif(length(z)^-gamma, 3L)), " (gamma = ", format(gamma), ", n = ",
            length(z), "), so the estimates are read at the grid's end, t = 5, where ",
            "they mean nothing; a smaller gamma (0.1 to 0.5) reaches the threshold.",
            call. = FALSE)
  far <- far_values(z)
  if (length(far)) warning(far, call. = FALSE)
  # A standard deviation that is not a number, with no cause named above.
  if (is.nan(out$sd) && !length(far) && !identical(out$reached, 0L))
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
  proportion <- with_threads(threads, .C("pemrix_nonnull_proportion", z, length(z), mean,
                                         sd, proportion = NA_real_, NAOK = TRUE,
                                         PACKAGE = "Pemrix"))$proportion
  if (is.finite(proportion) && (proportion < 0 || proportion > 1)) {
    why <- if (all(z == z[1L]))
      "every value of the sample is the same, so its characteristic function is a point's, not that of a mixture with the null"
    else if (abs(stats::median(z) - mean) > 10 * max(sd, stats::mad(z)))
      sprintf(paste("the null N(%s, %s^2) lies far from the sample (median %s), so",
                    "the formula's comparison with it is out of its range"),
              format(signif(mean, 4L)), format(signif(sd, 4L)),
              format(signif(stats::median(z), 4L)))
    else
      "the sample's characteristic function does not fall off like the null's at the frequencies used, as for a small sample or a null that does not fit its bulk"
    warning("the estimate ", format(signif(proportion, 4L)), " lies outside [0, 1], ",
            "so it is not a proportion: ", why, ".", call. = FALSE)
  }
  proportion
}
