# Checks of scalar arguments, each with a message that names the argument and
# shows the value given.

# A short description of a value for a message: the number, or its class and
# length.
shown_value <- function(value) {
  if (is.numeric(value) && length(value) == 1L) format(value)
  else paste0("a ", class(value)[1L], " of length ", length(value))
}

check_count <- function(value, name, minimum) {
  kind <- if (minimum > 0) "a positive" else "a non-negative"
  ok <- is.numeric(value) && length(value) == 1L && !is.na(value) &&
    is.finite(value) && value == round(value) && value >= minimum &&
    value <= .Machine$integer.max
  if (!ok) fail("`", name, "` must be ", kind, " whole number, not ", shown_value(value), ".")
  as.integer(value)
}

check_seed <- function(seed) {
  if (is.null(seed)) {
    # No seed given: one drawn from R's generator, so that set.seed() before
    # the call makes the fit reproducible and two fits in a row differ. It is
    # kept in the result, and refitting with it gives the same draws.
    return(sample.int(.Machine$integer.max, 1L))
  }
  ok <- is.numeric(seed) && length(seed) == 1L && is.finite(seed) &&
    seed == round(seed) && abs(seed) <= .Machine$integer.max
  if (!ok) fail("`seed` must be a single whole number (or NULL to draw one from R's generator).")
  as.integer(seed)
}

check_flag <- function(value, name) {
  if (!is.logical(value) || length(value) != 1L || is.na(value))
    fail("`", name, "` must be TRUE or FALSE, not ", shown_value(value), ".")
  value
}

# The probability of an interval: one number strictly between 0 and 1.
check_level <- function(level) {
  if (!is.numeric(level) || length(level) != 1L || is.na(level) ||
      !(level > 0 && level < 1))
    fail("`level` must be a single number strictly between 0 and 1, not ",
         shown_value(level), ".")
  as.double(level)
}

# One of the strings of `choices`.
check_choice <- function(value, name, choices) {
  if (!is.character(value) || length(value) != 1L || is.na(value) ||
      !value %in% choices)
    fail("`", name, "` must be one of ", quote_values(choices, 10L), ", not ",
         if (is.character(value) && length(value) == 1L) sprintf("\"%s\"", value)
         else shown_value(value), ".")
  value
}

# Methods take only the arguments they document: anything else in `...` is
# refused rather than ignored.
no_other_arguments <- function(...) {
  if (...length() == 0L) return(invisible())
  given <- names(list(...))
  if (is.null(given)) given <- rep("", ...length())
  shown <- ifelse(nzchar(given), paste0("`", given, "`"),
                  sprintf("an unnamed argument (position %d)", seq_along(given)))
  fail(sprintf(ngettext(length(shown), "unused argument %s: ", "unused arguments %s: "),
               paste(shown, collapse = ", ")),
       "this method does not take ", ngettext(length(shown), "it", "them"), ".")
}
