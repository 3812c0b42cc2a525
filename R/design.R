# The design of a fit, from either interface: the response (the successes
# or counts of a binomial or Poisson family, with the binomial trials), its
# family, the fixed columns, and a list of random terms, each
#   {name, factor, codes, levels, labels, columns}
# (its name as printed, the label of its grouping factor, each row's level,
# the levels' values and labels, its covariates as named columns), with the
# precision weights and the offset (NULL when absent). Checked here, in R,
# before any native call, with messages that name the argument or the term
# and show the values.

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

# The sorted distinct values of an identifier that is not a factor, and their
# labels: strings bytewise (as UTF-8, independently of the locale), numbers
# numerically, classed values (dates, times) in their own order; labels that
# print alike are given the digits that tell them apart.
identifier_levels <- function(x) {
  if (is.character(x)) {
    values <- sort(unique(enc2utf8(x)), method = "radix")
    return(list(values = values, labels = values))
  }
  values <- if (is.object(x)) sort(unique(x)) else sort(unique(x), method = "radix")
  labels <- as.character(values)
  if (anyDuplicated(labels) && is.numeric(values))
    labels <- vapply(unclass(values), exact_value, character(1L))
  list(values = values, labels = labels)
}

# A grouping factor's levels and each row's code. Factors keep their level
# order (unused levels dropped); other identifiers are sorted as
# identifier_levels() sorts them.
identifier <- function(value, argument, label, n) {
  if (inherits(value, "POSIXlt")) value <- as.POSIXct(value)
  if (is.null(value) || !is.atomic(value) || is.complex(value) || is.raw(value) ||
      is.matrix(value))
    fail("`", argument, "` must be a vector or factor of ", label, "s",
         if (!is.null(value)) paste0(", not ", class(value)[1L]), ".")
  if (length(value) != n)
    fail("`", argument, "` has ", length(value), " values but `y` has ", n,
         "; every row needs its ", label, ".")
  # A factor may carry NA as a level of its own (addNA): that is missing too.
  if (anyNA(value) || is.factor(value) && anyNA(levels(value))) {
    missing <- is.na(value)
    if (is.factor(value)) missing <- missing | is.na(levels(value))[as.integer(value)]
    fail("missing ", label, " in ", rows_phrase(which(missing)), " (`", argument,
         "`); every row needs its ", label, ".")
  }
  if (is.factor(value)) {
    value <- droplevels(value)
    return(list(codes = as.integer(value), levels = levels(value), labels = levels(value),
                continuous = FALSE))
  }
  if (is.double(value) && !is.object(value) && !all(is.finite(value)))
    fail("`", argument, "` holds non-finite values; identifiers must be finite.")
  levels <- identifier_levels(value)
  codes <- match(if (is.character(value)) enc2utf8(value) else value, levels$values)
  list(codes = codes, levels = levels$values, labels = levels$labels,
       continuous = is.double(value) && !is.object(value) &&
         any(levels$values != round(levels$values)))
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

check_response <- function(y, label) {
  if (inherits(y, "AsIs")) y <- unclass(y)
  if (is.matrix(y) && ncol(y) != 1L)
    fail("the response `", label, "` has ", ncol(y), " columns; the gaussian family ",
         "takes one numeric response (cbind(successes, failures) is for ",
         "family = binomial()).")
  if (is.matrix(y)) y <- y[, 1L]
  if (!is.numeric(y) || is.object(y) || is.logical(y))
    fail("the response `", label, "` must be numeric, not ", class(y)[1L],
         if (is.logical(y) || is.factor(y)) " (for a binary response use family = binomial())",
         ".")
  bad <- if (is.finite(sum(y))) integer() else which(!is.finite(y))
  if (length(bad) > 0L) fail("the response has ", bad_values_phrase(bad))
  if (length(y) < 2L) fail("the fit needs at least two rows; `y` has ", length(y), ".")
  # Names would be copied with every copy of the response, and read as
  # strings; the fit keeps the response unnamed.
  as.double(unname(y))
}

check_unique_names <- function(names, what) {
  repeated <- unique(names[duplicated(names)])
  if (length(repeated))
    fail("the ", what, " have the name ", quote_values(repeated),
         " more than once; give every covariate its own name.")
}

# The design from the pieces of either interface (see formula_pieces() and
# column_pieces()): every piece checked, the terms named as lme4 names them.
new_design <- function(pieces, family = family_table("gaussian", "identity")) {
  weights <- pieces$weights
  trials <- NULL
  if (family$has_sigma2) {
    y <- check_response(pieces$response, pieces$response_label)
  } else {
    response <- family_response(family, pieces$response, weights, pieces$response_label)
    y <- response$y
    trials <- response$trials
    weights <- NULL
  }
  n <- length(y)
  if (n < 2L) fail("the fit needs at least two rows; `y` has ", n, ".")
  fixed <- check_columns(pieces$fixed, "Fixed covariate", n, "fixed")
  check_unique_names(names(fixed), "fixed covariates")
  labels <- vapply(pieces$terms, `[[`, character(1L), "label")
  factors <- lapply(seq_along(pieces$terms), function(k) {
    term <- pieces$terms[[k]]
    identifier(term$values, term$factor_argument %||% term$label,
               term$unit %||% sprintf("level of '%s'", term$label), n)
  })
  order <- lme4_order(vapply(factors, function(f) length(f$levels), 1L))
  names <- term_names(labels, order)
  terms <- Map(function(term, name, factor) {
    what <- term$what %||% sprintf("covariates of the term '%s'", name)
    columns <- check_columns(term$columns, term$covariate_label %||%
                               sprintf("Covariate of the term '%s'", name), n,
                             term$argument %||% name)
    check_unique_names(names(columns), what)
    list(name = name, factor = term$label, codes = factor$codes, levels = factor$levels,
         labels = factor$labels, columns = columns, continuous = factor$continuous,
         variables = term$variables, unit = term$unit %||% "level")
  }, pieces$terms, names, factors)
  names(terms) <- NULL
  list(y = y, n = n, family = family, trials = trials, fixed = fixed, terms = terms,
       display_order = order, weights = check_weights(weights, n),
       offset = check_offset(pieces$offset, n),
       response_label = pieces$response_label, response_variables = pieces$response_variables,
       formula = pieces$formula, model = pieces$model, na_action = pieces$na_action)
}

`%||%` <- function(a, b) if (is.null(a)) b else a

# Whether every value is zero, without a vector of the data's length.
all_zero <- function(x) min(x) == 0 && max(x) == 0

# Whether a column is a column of ones.
all_ones <- function(x) min(x) == 1 && max(x) == 1

# The levels of a design's terms: m_1, ..., m_K.
term_levels <- function(design) vapply(design$terms, function(term) length(term$levels), 1L)

# The numbers of random coefficients: q_1, ..., q_K.
term_dims <- function(design) vapply(design$terms, function(term) length(term$columns), 1L)
