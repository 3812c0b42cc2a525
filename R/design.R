# The design of a fit, from the column interface or from a formula: the
# response, the fixed, group and position covariates as named lists of
# columns (one value per row), and each row's group and position. Checked
# here, in R, before any native call, with messages that name the argument
# and show the values.

fail <- function(...) stop(paste0(...), call. = FALSE)

# A short, quoted listing of at most `limit` values; numbers with the digits
# that tell them apart.
quote_values <- function(x, limit = 5L) {
  x <- utils::head(x, limit + 1L)
  labels <- if (is.numeric(x)) vapply(x, exact_value, character(1L)) else as.character(x)
  shown <- paste0("'", utils::head(labels, limit), "'", collapse = ", ")
  if (length(x) > limit) paste0(shown, ", ...") else shown
}

quote_rows <- function(rows, limit = 5L) {
  shown <- paste(utils::head(rows, limit), collapse = ", ")
  if (length(rows) > limit) paste0(shown, ", ...") else shown
}

# A number with enough digits to tell it from any other double.
exact_value <- function(x) {
  if (!is.numeric(x)) return(as.character(x))
  for (digits in 15:17) {
    shown <- sprintf("%.*g", digits, x)
    if (isTRUE(as.double(shown) == x)) return(shown)
  }
  shown
}

# "1 row", "3 rows", with the rows listed.
rows_phrase <- function(rows) {
  sprintf(ngettext(length(rows), "%d row (row %s)", "%d rows (rows %s)"),
          length(rows), quote_rows(rows))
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

# Column names that cannot be told apart are refused, whatever uses them.
check_column_names <- function(data) {
  names <- names(data)
  blank <- which(is.na(names) | !nzchar(names))
  if (length(blank))
    fail(sprintf(ngettext(length(blank), "column %s of `data` has no name",
                          "columns %s of `data` have no name"), quote_rows(blank)),
         "; name every column.")
  repeated <- unique(names[duplicated(names)])
  if (length(repeated))
    fail("ambiguous column ", quote_values(repeated), ": `data` has more than ",
         "one column of that name; rename them.")
}

# Looks an argument up: with `data`, character values name its columns;
# otherwise the value itself is used.
columns_of <- function(value, data, argument) {
  if (is.null(data) || !is.character(value)) return(value)
  if (anyNA(value) || !all(nzchar(value)))
    fail("`", argument, "` must name columns of `data`; it holds an empty or ",
         "missing name.")
  absent <- setdiff(value, names(data))
  if (length(absent) > 0L)
    fail("`", argument, "` names ", quote_values(absent),
         if (length(absent) == 1L) ", which is not a column" else
           ", which are not columns",
         " of `data`; its columns are ", quote_values(names(data), 10L), ".")
  as.list(data)[value]
}

single_column <- function(value, data, argument) {
  if (!is.null(data) && is.character(value) && length(value) != 1L)
    fail("`", argument, "` must name one column of `data`.")
  value <- columns_of(value, data, argument)
  if (is.list(value) && !is.data.frame(value) && length(value) == 1L)
    value <- value[[1L]]
  if (is.data.frame(value) || is.matrix(value)) {
    if (NCOL(value) != 1L)
      fail("`", argument, "` must be a single column, not ", NCOL(value), ".")
    value <- if (is.data.frame(value)) value[[1L]] else value[, 1L]
  }
  value
}

# Covariates of one kind as a named list of columns. A column of ones is
# "(Intercept)".
covariate_columns <- function(value, data, argument, prefix, default_name) {
  if (is.null(value)) return(list())
  value <- columns_of(value, data, argument)
  if (is.data.frame(value)) value <- as.list(value)
  if (is.list(value)) {
    if (!length(value)) return(list())
    names <- names(value)
    if (is.null(names)) names <- rep("", length(value))
  } else {
    if (!is.atomic(value) || is.object(value) && !is.matrix(value))
      fail("`", argument, "` must be numeric (a vector, matrix or data frame ",
           "of numbers), not ", class(value)[1L], ".")
    if (is.matrix(value)) {
      names <- colnames(value)
      if (is.null(names)) names <- rep("", ncol(value))
      value <- lapply(seq_len(ncol(value)), function(k) value[, k])
    } else {
      names <- if (is.null(default_name)) "" else default_name
      value <- list(value)
    }
  }
  blank <- is.na(names) | !nzchar(names)
  names[blank] <- paste0(prefix, seq_along(value))[blank]
  names(value) <- names
  value
}

# The pieces of a design from the column interface.
design_from_columns <- function(data, y, fixed, group_covariates,
                                position_covariates, group, position,
                                names, missing_covariates) {
  if (!is.null(data)) {
    if (!is.data.frame(data))
      fail("`data` must be a data frame (or NULL when the inputs are vectors ",
           "and matrices), not ", class(data)[1L], ".")
    check_column_names(data)
  }
  response <- single_column(y, data, "y")
  n <- length(response)
  ones <- list(`(Intercept)` = rep(1, n))
  covariates <- function(value, argument, prefix, name, missing)
    if (missing) ones else covariate_columns(value, data, argument, prefix, name)
  group_name <- if (!is.null(data) && is.character(group)) group else
    names[["group_factor"]] %||% "group"
  position_name <- if (!is.null(data) && is.character(position)) position else
    names[["position_factor"]] %||% "position"
  list(response = response,
       fixed = covariates(fixed, "fixed", "x", names[["fixed"]],
                          missing_covariates[["fixed"]]),
       group_covariates = covariates(group_covariates, "group_covariates", "w",
                                     names[["group"]], missing_covariates[["group"]]),
       position_covariates = covariates(position_covariates, "position_covariates",
                                        "z", names[["position"]],
                                        missing_covariates[["position"]]),
       group = single_column(group, data, "group"),
       position = single_column(position, data, "position"),
       factor_names = c(group = group_name, position = position_name),
       formula = NULL, model = NULL)
}

`%||%` <- function(a, b) if (is.null(a)) b else a

# A factor's levels and each row's code. Factors keep their level order
# (unused levels dropped); other identifiers are sorted, numbers numerically
# and strings bytewise, so that the order does not depend on the locale.
identifier <- function(value, argument, label, n) {
  if (is.null(value) || !is.atomic(value) || is.complex(value) || is.raw(value) ||
      is.matrix(value))
    fail("`", argument, "` must be a vector or factor of ", label, "s",
         if (!is.null(value)) paste0(", not ", class(value)[1L]), ".")
  if (length(value) != n)
    fail("`", argument, "` has ", length(value), " values but `y` has ", n,
         "; every row needs its ", label, ".")
  # A factor may carry NA as a level of its own (addNA): that is missing too.
  bad <- integer()
  if (anyNA(value) || is.factor(value) && anyNA(levels(value))) {
    missing <- is.na(value)
    if (is.factor(value)) missing <- missing | is.na(levels(value))[as.integer(value)]
    bad <- which(missing)
  }
  if (length(bad) > 0L)
    fail("missing ", label, " in ", rows_phrase(bad), " (`", argument,
         "`); every row needs its ", label, ".")
  if (is.factor(value)) {
    value <- droplevels(value)
    return(list(code = as.integer(value), levels = levels(value)))
  }
  if (is.double(value) && !is.finite(sum(value)) && any(!is.finite(value)))
    fail("`", argument, "` holds non-finite values; identifiers must be finite.")
  levels <- sort(unique(value), method = "radix")
  list(code = match(value, levels), levels = levels)
}

check_columns <- function(columns, label, n, argument) {
  for (name in names(columns)) {
    column <- columns[[name]]
    if (!(is.numeric(column) || is.logical(column)) ||
        is.object(column) && !inherits(column, "AsIs") ||
        is.matrix(column) && ncol(column) != 1L)
      fail(label, " '", name, "' is not numeric (it is ", class(column)[1L],
           "); code it as numeric columns first, for example with ",
           "model.matrix(), or use the formula interface.")
    if (length(column) != n)
      fail("`", argument, "` has ", length(column), " rows but `y` has ", n,
           " values; every covariate needs one value per row.")
    # A finite sum has no missing or infinite term; only then is every
    # value looked at.
    bad <- if (is.finite(sum(column))) integer() else which(!is.finite(column))
    if (length(bad) > 0L) fail(label, " '", name, "' has ", bad_values_phrase(bad))
  }
  lapply(columns, as.double)
}

# "3 missing or non-finite values (rows 2, 5, 9); remove ..." for the rows bad.
bad_values_phrase <- function(bad) {
  paste0(sprintf(ngettext(length(bad), "%d missing or non-finite value",
                          "%d missing or non-finite values"), length(bad)),
         " (", if (length(bad) == 1L) "row " else "rows ", quote_rows(bad),
         "); remove or impute those rows first.")
}

# Checks every piece and gives the design the methods take: doubles, codes
# and names.
check_design <- function(design) {
  y <- design$response
  if (inherits(y, "AsIs")) y <- unclass(y)
  if (!is.numeric(y) || is.object(y) || is.logical(y))
    fail("the response `y` must be numeric, not ", class(y)[1L],
         if (is.logical(y)) " (code it as numbers if 0/1 is meant)", ".")
  n <- length(y)
  bad <- if (is.finite(sum(y))) integer() else which(!is.finite(y))
  if (length(bad) > 0L) fail("the response has ", bad_values_phrase(bad))
  if (n < 2L) fail("the fit needs at least two rows; `y` has ", n, ".")
  fixed <- check_columns(design$fixed, "Fixed covariate", n, "fixed")
  group_covariates <- check_columns(design$group_covariates, "Group covariate", n,
                                    "group_covariates")
  position_covariates <- check_columns(design$position_covariates,
                                       "Position covariate", n,
                                       "position_covariates")
  group <- identifier(design$group, "group", "group", n)
  position <- identifier(design$position, "position", "position", n)
  names <- list(fixed = names(fixed), group = names(group_covariates),
                position = names(position_covariates))
  for (kind in names(names)) {
    repeated <- unique(names[[kind]][duplicated(names[[kind]])])
    if (length(repeated))
      fail("the ", kind, " covariates have the name ", quote_values(repeated),
           " more than once; give every covariate its own name.")
  }
  list(y = as.double(y), n = n, fixed = fixed,
       group_covariates = group_covariates,
       position_covariates = position_covariates,
       group = c(group, name = design$factor_names[["group"]]),
       position = c(position, name = design$factor_names[["position"]]),
       formula = design$formula, model = design$model)
}
