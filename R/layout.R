# Turning the user's data into the 17 columns of the fitting routine.
#
# The routine reads, for every row, the response (column 1), four fixed
# covariates (2-5), five group covariates (6-10, taken from each group's last
# row) and seven position covariates (11-17, taken from the first group's
# rows), with the rows ordered group by group and position by position. The
# helpers below check everything the routine itself cannot, in R, before any
# native call, and fill unused covariate slots with zeros.

slot_counts <- c(fixed = 4L, group = 5L, position = 7L)

fail <- function(...) stop(paste0(...), call. = FALSE)

# A short, quoted listing of at most `limit` values.
quote_values <- function(x, limit = 5L) {
  shown <- paste0("'", utils::head(as.character(x), limit), "'", collapse = ", ")
  if (length(x) > limit) paste0(shown, ", ...") else shown
}

quote_rows <- function(rows, limit = 5L) {
  shown <- paste(utils::head(rows, limit), collapse = ", ")
  if (length(rows) > limit) paste0(shown, ", ...") else shown
}

check_count <- function(value, name, minimum) {
  kind <- if (minimum > 0) "a positive" else "a non-negative"
  ok <- is.numeric(value) && length(value) == 1L && !is.na(value) &&
    is.finite(value) && value == round(value) && value >= minimum &&
    value <= .Machine$integer.max
  if (!ok) {
    shown <- if (is.numeric(value) && length(value) == 1L) format(value)
             else paste0("a ", class(value)[1L], " of length ", length(value))
    fail("`", name, "` must be ", kind, " whole number, not ", shown, ".")
  }
  as.integer(value)
}

check_seed <- function(seed) {
  if (is.null(seed)) {
    # No seed given: one from the clock and the process id, so that the
    # caller's own generator is not touched. It is kept in the result.
    now <- as.numeric(Sys.time())
    fraction <- floor((now %% 1e5) * 1e4) %% .Machine$integer.max
    return(bitwXor(as.integer(fraction), as.integer(Sys.getpid())))
  }
  ok <- is.numeric(seed) && length(seed) == 1L && is.finite(seed) &&
    seed == round(seed) && abs(seed) <= .Machine$integer.max
  if (!ok) fail("`seed` must be a single whole number (or NULL for a fresh one).")
  as.integer(seed)
}

check_flag <- function(value, name) {
  if (!is.logical(value) || length(value) != 1L || is.na(value))
    fail("`", name, "` must be TRUE or FALSE.")
  value
}

check_directory <- function(directory) {
  if (is.null(directory)) return(NULL)
  if (!is.character(directory) || length(directory) != 1L ||
      is.na(directory) || !nzchar(directory))
    fail("`directory` must be a single directory name (or NULL for ",
         "temporary directories).")
  normalizePath(directory, winslash = "/", mustWork = FALSE)
}

# Looks an argument up: with `data`, character values name its columns;
# otherwise the value itself is used. Returns a data frame of columns (for
# covariates) or a vector (for the response and the identifiers).
columns_of <- function(value, data, argument) {
  if (is.null(data) || !is.character(value)) return(value)
  absent <- setdiff(value, names(data))
  if (length(absent) > 0L)
    fail("`", argument, "` names ", quote_values(absent),
         if (length(absent) == 1L) ", which is not a column" else
           ", which are not columns",
         " of `data`; its columns are ", quote_values(names(data), 10L), ".")
  data[, value, drop = FALSE]
}

single_column <- function(value, data, argument, label) {
  if (!is.null(data) && is.character(value) && length(value) != 1L)
    fail("`", argument, "` must name one column of `data`.")
  value <- columns_of(value, data, argument)
  if (is.data.frame(value) || is.matrix(value)) {
    if (NCOL(value) != 1L)
      fail("`", argument, "` must be a single column, not ", NCOL(value), ".")
    value <- if (is.data.frame(value)) value[[1L]] else value[, 1L]
  }
  value
}

# The covariates of one kind as a numeric matrix with column names, checked.
covariate_matrix <- function(value, data, argument, kind, label, prefix, n,
                             default_name) {
  if (is.null(value)) return(matrix(0, n, 0L))
  value <- columns_of(value, data, argument)
  if (is.data.frame(value)) {
    for (name in names(value)) {
      column <- value[[name]]
      if (!(is.numeric(column) || is.logical(column)) || is.object(column))
        fail(label, " '", name, "' is not numeric (it is ",
             class(column)[1L], "); code it as numeric columns first, for ",
             "example with model.matrix().")
    }
    names <- names(value)
    value <- matrix(as.double(unlist(value, use.names = FALSE)),
                    nrow = nrow(value), dimnames = list(NULL, names))
  } else {
    if (!(is.numeric(value) || is.logical(value)) || is.object(value))
      fail("`", argument, "` must be numeric (a vector, matrix or data ",
           "frame of numbers), not ", class(value)[1L], ".")
    if (!is.matrix(value)) {
      value <- matrix(as.double(value), ncol = 1L)
      if (!is.null(default_name)) colnames(value) <- default_name
    } else {
      storage.mode(value) <- "double"
    }
  }
  names <- colnames(value)
  if (is.null(names)) names <- rep("", ncol(value))
  blank <- is.na(names) | !nzchar(names)
  names[blank] <- paste0(prefix, seq_len(ncol(value)))[blank]
  colnames(value) <- names
  if (ncol(value) > slot_counts[[kind]])
    fail("at most ", slot_counts[[kind]], " ", tolower(label), "s fit the ",
         "model, but ", ncol(value), " were given (", quote_values(names, 8L),
         "); drop some of them.")
  if (nrow(value) != n)
    fail("`", argument, "` has ", nrow(value), " rows but `y` has ", n,
         " values; every covariate needs one value per row.")
  for (k in seq_len(ncol(value))) {
    bad <- which(!is.finite(value[, k]))
    if (length(bad) > 0L)
      fail(label, " '", names[k], "' has ", length(bad),
           " missing or non-finite value", if (length(bad) > 1L) "s",
           " (row", if (length(bad) > 1L) "s", " ", quote_rows(bad),
           "); remove or impute those rows first.")
  }
  value
}

identifier <- function(value, data, argument, label, n) {
  value <- single_column(value, data, argument, label)
  if (!is.atomic(value) || is.null(value))
    fail("`", argument, "` must be a vector of ", label, "s.")
  if (length(value) != n)
    fail("`", argument, "` has ", length(value), " values but `y` has ", n,
         "; every row needs its ", label, ".")
  bad <- which(is.na(value))
  if (length(bad) > 0L)
    fail("the ", label, " is missing in ", length(bad), " row",
         if (length(bad) > 1L) "s", " (row", if (length(bad) > 1L) "s", " ",
         quote_rows(bad), "); every row needs its ", label, ".")
  # Factors keep their level order; other identifiers are sorted, numbers
  # numerically and strings bytewise, so that the order does not depend on
  # the locale.
  if (is.factor(value)) {
    value <- droplevels(value)
    return(list(code = as.integer(value), levels = levels(value)))
  }
  levels <- sort(unique(value), method = "radix")
  list(code = match(value, levels), levels = levels)
}

# Checks every input and returns the routine's data rows together with what
# the result needs to name things.
build_layout <- function(data, y, fixed, group_covariates, position_covariates,
                         group, position, names) {
  if (!is.null(data) && !is.data.frame(data))
    fail("`data` must be a data frame (or NULL when the inputs are vectors ",
         "and matrices), not ", class(data)[1L], ".")
  y <- single_column(y, data, "y", "response")
  if (!(is.numeric(y) || is.logical(y)) || is.object(y))
    fail("the response `y` must be numeric, not ", class(y)[1L], ".")
  y <- as.double(y)
  n <- length(y)
  bad <- which(!is.finite(y))
  if (length(bad) > 0L)
    fail("the response has ", length(bad), " missing or non-finite value",
         if (length(bad) > 1L) "s", " (row", if (length(bad) > 1L) "s", " ",
         quote_rows(bad), "); remove or impute those rows first.")
  if (n < 2L) fail("the fit needs at least two rows; `y` has ", n, ".")
  if (n > floor(.Machine$integer.max / 17))
    fail("the layout has ", n, " rows, more than the fitting routine can ",
         "take (", floor(.Machine$integer.max / 17), ").")

  X <- covariate_matrix(fixed, data, "fixed", "fixed", "Fixed covariate", "x",
                        n, names[["fixed"]])
  W <- covariate_matrix(group_covariates, data, "group_covariates", "group",
                        "Group covariate", "w", n, names[["group"]])
  Z <- covariate_matrix(position_covariates, data, "position_covariates",
                        "position", "Position covariate", "z", n,
                        names[["position"]])
  g <- identifier(group, data, "group", "group", n)
  p <- identifier(position, data, "position", "position", n)
  m <- length(g$levels)
  J <- length(p$levels)

  # Balance: every group has every position exactly once.
  cell <- (g$code - 1) * J + p$code
  repeated <- which(duplicated(cell))
  if (length(repeated) > 0L) {
    r <- repeated[1L]
    first <- match(cell[r], cell)
    fail("the layout is not balanced: group '", g$levels[g$code[r]],
         "' has more than one row at position '", p$levels[p$code[r]],
         "' (rows ", first, " and ", r, "); every group needs exactly one ",
         "row at every position.")
  }
  if (n != m * J) {
    per_group <- tabulate(g$code, nbins = m)
    short <- which(per_group < J)[1L]
    absent <- setdiff(seq_len(J), p$code[g$code == short])
    fail("the layout is not balanced: group '", g$levels[short],
         "' has no row at position", if (length(absent) > 1L) "s", " ",
         quote_values(p$levels[absent]), "; every group needs exactly one ",
         "row at every position (", m, " groups x ", J, " positions would ",
         "be ", m * J, " rows, not ", n, ").")
  }

  # Group covariates are one value per group, position covariates one value
  # per position; compared exactly, since the routine reads one row of each.
  for (k in seq_len(ncol(W))) {
    reference <- W[match(seq_len(m), g$code), k]
    r <- which(W[, k] != reference[g$code])[1L]
    if (!is.na(r))
      fail("Group covariate '", colnames(W)[k], "' varies within group '",
           g$levels[g$code[r]], "' (", format(reference[g$code[r]]), " and ",
           format(W[r, k]), "); a group covariate must take one value in ",
           "each group.")
  }
  for (k in seq_len(ncol(Z))) {
    reference <- Z[match(seq_len(J), p$code), k]
    r <- which(Z[, k] != reference[p$code])[1L]
    if (!is.na(r))
      fail("Position covariate '", colnames(Z)[k], "' varies across groups ",
           "at position '", p$levels[p$code[r]], "' (",
           format(reference[p$code[r]]), " and ", format(Z[r, k]), "); a ",
           "position covariate must take the same value in every group.")
  }

  order <- order(g$code, p$code)
  rows <- matrix(0, n, 17L)
  rows[, 1L] <- y[order]
  rows[, 1L + seq_len(ncol(X))] <- X[order, , drop = FALSE]
  rows[, 5L + seq_len(ncol(W))] <- W[order, , drop = FALSE]
  rows[, 10L + seq_len(ncol(Z))] <- Z[order, , drop = FALSE]

  list(rows = as.double(t(rows)), n_groups = m, n_positions = J, n_rows = n,
       groups = g$levels, positions = p$levels,
       covariates = list(fixed = colnames(X), group = colnames(W),
                         position = colnames(Z)))
}
