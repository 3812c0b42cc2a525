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

estimate_null <- function(z, gamma = 0.1) {
  z <- check_sample(z)
  gamma <- check_number(gamma, "gamma", positive = TRUE)
  # NA (as opposed to NaN) in an output means the routine could not run.
  out <- .C("pemrix_estimate_null", z, length(z), gamma, mean = NA_real_,
            sd = NA_real_, NAOK = TRUE, PACKAGE = "Pemrix")
  if (is.na(out$mean) && !is.nan(out$mean))
    fail("the null could not be estimated; see the report above.")
  if (is.nan(out$sd))
    warning("the empirical characteristic function does not decay like a ",
            "normal one at the chosen frequency, so the null standard ",
            "deviation is not a number; try another `gamma`.", call. = FALSE)
  list(mean = out$mean, sd = out$sd)
}

nonnull_proportion <- function(z, mean = 0, sd = 1) {
  z <- check_sample(z)
  mean <- check_number(mean, "mean")
  sd <- check_number(sd, "sd", positive = TRUE)
  .C("pemrix_nonnull_proportion", z, length(z), mean, sd,
     proportion = NA_real_, NAOK = TRUE, PACKAGE = "Pemrix")$proportion
}
