# The formula interface: lme4's notation for two crossed random-effect terms,
#   y ~ fixed terms + (terms | group factor) + (terms | position factor),
# turned into the design the fits take: the response, the fixed, group and
# position covariates as named columns, and the two factors.

# Splits the right-hand side into the fixed part and the bar terms, in the
# order written. Bar terms may appear anywhere in a sum; a bar term inside
# anything else is refused.
split_bars <- function(rhs) {
  bars <- list()
  strip <- function(e) {
    if (is.call(e) && identical(e[[1L]], as.name("("))) {
      inner <- e[[2L]]
      if (is.call(inner) && identical(inner[[1L]], as.name("|"))) {
        bars[[length(bars) + 1L]] <<- inner
        return(NULL)
      }
      if (is.call(inner) && identical(inner[[1L]], as.name("||")))
        fail("`||` (uncorrelated random effects) is not available; write the ",
             "term with `|`.")
    }
    if (is.call(e) && length(e) == 3L &&
        (identical(e[[1L]], as.name("+")) || identical(e[[1L]], as.name("-")))) {
      left <- strip(e[[2L]])
      right <- if (identical(e[[1L]], as.name("+"))) strip(e[[3L]]) else e[[3L]]
      if (is.null(left)) return(if (identical(e[[1L]], as.name("+"))) right else
        call("-", 1, right))
      if (is.null(right)) return(left)
      return(call(as.character(e[[1L]]), left, right))
    }
    if (is.call(e) && any(vapply(as.list(e)[-1L], contains_bar, logical(1L))))
      fail("a random-effect term `( ... | ... )` must be added to the rest of ",
           "the formula with `+`, not used inside `", deparse(e[[1L]]), "`.")
    e
  }
  fixed <- strip(rhs)
  list(fixed = if (is.null(fixed)) 1 else fixed, bars = bars)
}

contains_bar <- function(e) {
  if (!is.call(e)) return(FALSE)
  if (identical(e[[1L]], as.name("|"))) return(TRUE)
  any(vapply(as.list(e)[-1L], contains_bar, logical(1L)))
}

# The names of a matrix's columns, "(Intercept)" and all, as model.matrix
# gives them.
term_matrix <- function(formula, frame, what) {
  terms <- stats::terms(formula, data = frame)
  matrix <- tryCatch(
    stats::model.matrix(terms, frame),
    error = function(e) fail("the ", what, " terms cannot be expanded: ",
                             conditionMessage(e)))
  list(matrix = matrix, terms = terms,
       contrasts = attr(matrix, "contrasts"),
       xlevels = stats::.getXlevels(terms, frame))
}

# The design of a formula fit: the same pieces as the column interface gives
# (see design_from_columns), plus what predict() needs to build new rows.
design_from_formula <- function(formula, data) {
  if (length(formula) != 3L)
    fail("the formula needs a response on its left: `y ~ ... + (1 | group) + ",
         "(1 | position)`.")
  if (is.null(data)) fail("a formula fit needs `data`, the data frame it names.")
  if (!is.data.frame(data))
    fail("`data` must be a data frame, not ", class(data)[1L], ".")
  check_column_names(data)
  parts <- split_bars(formula[[3L]])
  if (length(parts$bars) != 2L)
    fail(sprintf(ngettext(length(parts$bars),
                          "the formula has %d random-effect term `( ... | ... )`; ",
                          "the formula has %d random-effect terms `( ... | ... )`; "),
                 length(parts$bars)),
         "the model needs exactly two: the first for the groups, the second ",
         "for the positions, as in `y ~ 1 + (1 | group) + (1 | position)`.")
  environment <- environment(formula)
  fixed_formula <- stats::as.formula(call("~", formula[[2L]], parts$fixed),
                                     env = environment)
  random <- lapply(parts$bars, function(bar) list(
    formula = stats::as.formula(call("~", bar[[2L]]), env = environment),
    factor = bar[[3L]], label = paste(deparse(bar[[3L]], width.cutoff = 500L),
                                      collapse = "")))
  # Every variable the formula uses, in one frame; missing values are
  # reported by the checks of the design, row by row.
  variables <- unique(c(all.vars(fixed_formula), unlist(lapply(random, function(r)
    c(all.vars(r$formula), all.vars(r$factor))))))
  absent <- variables[!variables %in% names(data) &
                      !vapply(variables, exists, logical(1L), envir = environment)]
  if (length(absent))
    fail("the formula uses ", quote_values(absent),
         if (length(absent) == 1L) ", which is not a column" else
           ", which are not columns", " of `data`.")
  frame <- stats::model.frame(
    stats::as.formula(paste("~", paste(c("1", sprintf("`%s`", variables)),
                                       collapse = " + ")), env = environment),
    data = data, na.action = stats::na.pass, drop.unused.levels = TRUE)
  response <- eval(formula[[2L]], data, environment)
  fixed <- term_matrix(fixed_formula[-2L], frame, "fixed")
  group <- term_matrix(random[[1L]]$formula, frame, "group")
  position <- term_matrix(random[[2L]]$formula, frame, "position")
  group_id <- eval(random[[1L]]$factor, data, environment)
  position_id <- eval(random[[2L]]$factor, data, environment)
  list(response = response,
       fixed = matrix_columns(fixed$matrix),
       group_covariates = matrix_columns(group$matrix),
       position_covariates = matrix_columns(position$matrix),
       group = group_id, position = position_id,
       factor_names = c(group = random[[1L]]$label,
                        position = random[[2L]]$label),
       formula = formula,
       model = list(fixed = fixed[c("terms", "contrasts", "xlevels")],
                    group = group[c("terms", "contrasts", "xlevels")],
                    position = position[c("terms", "contrasts", "xlevels")],
                    group_factor = random[[1L]]$factor,
                    position_factor = random[[2L]]$factor,
                    environment = environment))
}

# A matrix as a named list of its columns (the form every design takes).
matrix_columns <- function(m) {
  columns <- lapply(seq_len(ncol(m)), function(k) as.double(m[, k]))
  names(columns) <- colnames(m)
  columns
}
