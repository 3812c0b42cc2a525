# The formula interface: lme4's notation, read by the reformulas package, and
# a model frame of every variable the formula uses, as lm() and lmer() build
# theirs.
#
#   y ~ fixed terms + (terms | factor) + (terms || factor) + (1 | a/b) + ...
#
# Any number of random-effect terms; `||` (uncorrelated effects) and `/`
# (nesting) are expanded by reformulas into independent terms, `a:b` is the
# interaction of two factors. Functions of variables (log(x), I(x^2),
# poly(x, 2), splines::ns(x, 3), scale(x), offset(...)) are evaluated in the
# frame, whose terms keep their `predvars` (the coefficients of poly(), the
# centre and scale of scale(), the knots of ns()), so that new rows are built
# with the fit's own coefficients. `subset`, `weights` (precision weights),
# `offset` and `na.action` act as in lm().

# ---- The pieces of the formula ---------------------------------------------

# The random-effect terms of a formula, `||` and `/` expanded, in the order
# reformulas gives them; refused when a term is anything but a summand.
formula_bars <- function(formula) {
  rhs <- formula[[length(formula)]]
  check_bars_are_summands(rhs)
  bars <- reformulas::findbars(formula)
  if (is.null(bars)) bars <- list()
  bars
}

check_bars_are_summands <- function(rhs) {
  is_bar <- function(e) is.call(e) && (identical(e[[1L]], as.name("|")) ||
                                         identical(e[[1L]], as.name("||")))
  has_bar <- function(e) is.call(e) && (is_bar(e) || any(vapply(as.list(e)[-1L], has_bar, TRUE)))
  inside <- function(e) {
    if (!is.call(e) || is_bar(e)) return(invisible())
    head <- e[[1L]]
    summand <- identical(head, as.name("+")) || identical(head, as.name("(")) ||
      (identical(head, as.name("-")) && length(e) == 3L)
    if (!summand) {
      if (has_bar(e))
        fail("a random-effect term `(... | ...)` must be added to the rest of the ",
             "formula with `+`, not used inside `", deparse_one(head), "`.")
      return(invisible())
    }
    # The right-hand side of a `-` is removed from the formula, never a term.
    for (k in seq_along(e)[-1L]) {
      if (identical(head, as.name("-")) && k == 3L) {
        if (has_bar(e[[k]]))
          fail("a random-effect term `(... | ...)` cannot be subtracted from the formula.")
      } else inside(e[[k]])
    }
    invisible()
  }
  inside(rhs)
}

# ---- Extra arguments (subset, weights, offset) -------------------------------

# An argument given as an expression evaluated among the columns of `data`
# (as lm() evaluates `weights` and `subset`), or as the name of a column.
data_argument <- function(expression, data, environment, name) {
  if (is.null(expression)) return(NULL)
  value <- tryCatch(eval(expression, if (is.null(data)) NULL else as.list(data), environment),
                    error = function(e) fail(name, " cannot be evaluated: ",
                                             conditionMessage(e)))
  if (is.character(value) && length(value) == 1L && !is.null(data)) {
    if (!value %in% names(data))
      fail(name, " names ", quote_values(value), ", which is not a column of `data`.")
    value <- data[[value]]
  }
  value
}

check_weights <- function(weights, n) {
  if (is.null(weights)) return(NULL)
  if (!is.numeric(weights) || is.object(weights) && !inherits(weights, "AsIs"))
    fail("`weights` must be numeric, not ", class(weights)[1L], ".")
  if (length(weights) != n)
    fail("`weights` has ", length(weights), " values but the fit has ", n, " rows.")
  weights <- as.double(weights)
  bad <- which(!is.finite(weights))
  if (length(bad)) fail("`weights` has ", bad_values_phrase(bad))
  bad <- which(weights <= 0)
  if (length(bad))
    fail("`weights` must be positive (precision weights: the residual variance ",
         "of row i is sigma2 / weights[i]), but ", rows_phrase(bad), " ",
         ngettext(length(bad), "has", "have"), " a weight of ",
         quote_values(weights[bad]), "; leave such rows out with `subset`.")
  weights
}

check_offset <- function(offset, n) {
  if (is.null(offset)) return(NULL)
  if (!is.numeric(offset) || is.object(offset) && !inherits(offset, "AsIs") ||
      is.matrix(offset) && ncol(offset) != 1L)
    fail("the offset must be a numeric vector, not ", class(offset)[1L], ".")
  if (length(offset) != n)
    fail("the offset has ", length(offset), " values but the fit has ", n, " rows.")
  offset <- as.double(offset)
  bad <- if (is.finite(sum(offset))) integer() else which(!is.finite(offset))
  if (length(bad)) fail("the offset has ", bad_values_phrase(bad))
  offset
}

# ---- The model frame -----------------------------------------------------------

resolve_na_action <- function(na.action) {
  if (is.null(na.action)) return(stats::na.omit)
  if (is.character(na.action) && length(na.action) == 1L)
    return(tryCatch(match.fun(na.action), error = function(e)
      fail("`na.action` names ", quote_values(na.action), ", which is not a function.")))
  if (!is.function(na.action))
    fail("`na.action` must be a function such as na.omit, na.exclude or na.fail, ",
         "or its name.")
  na.action
}

# Says which rows the na.action left out.
report_dropped_rows <- function(frame) {
  dropped <- attr(frame, "na.action")
  if (!length(dropped) || !inherits(dropped, c("omit", "exclude"))) return(invisible())
  rows <- unname(as.integer(dropped))
  inform(sprintf(ngettext(
    length(rows),
    "%d row with a missing value in a variable of the model was left out (row %s).",
    "%d rows with missing values in variables of the model were left out (rows %s)."),
    length(rows), quote_rows(rows)), class = "rows_dropped")
}

# The model frame of a formula: every variable of the fixed and random parts
# (the bars read as sums), with `subset`, `weights`, `offset` and `na.action`
# applied as model.frame() applies them, unused factor levels dropped.
formula_frame <- function(formula, data, subset, weights, offset, na.action) {
  environment <- environment(formula)
  frame_formula <- reformulas::subbars(formula)
  environment(frame_formula) <- environment
  variables <- all.vars(frame_formula)
  absent <- variables[!variables %in% names(data) &
                      !vapply(variables, exists, logical(1L), envir = environment)]
  if (length(absent))
    fail("the formula uses ", quote_values(absent),
         if (length(absent) == 1L) ", which is not a column" else
           ", which are not columns", " of `data`.")
  # The frame is built with its missing values kept, and the na.action is
  # applied only when a variable has one: na.omit() copies every column of a
  # frame even when it removes no row.
  na_action <- resolve_na_action(na.action)
  arguments <- list(formula = frame_formula, data = data, subset = subset,
                    weights = weights, offset = offset, na.action = stats::na.pass,
                    drop.unused.levels = TRUE)
  frame <- tryCatch(do.call(stats::model.frame, arguments[!vapply(arguments, is.null, TRUE)]),
                    error = function(e)
                      fail("the model frame of the formula cannot be built: ",
                           conditionMessage(e)))
  if (any(vapply(frame, function(x) is.atomic(x) && anyNA(x), TRUE))) {
    frame <- tryCatch(na_action(frame), error = function(e)
      fail("the model frame of the formula cannot be built: ", conditionMessage(e)))
  }
  if (!nrow(frame)) fail("no row is left to fit once the rows with missing values ",
                         "(and those `subset` leaves out) are dropped.")
  report_dropped_rows(frame)
  frame
}

# The terms of one part of the model (a formula over variables of the frame)
# with the frame's `predvars` for its variables, so that model.frame() on new
# rows evaluates poly(), scale(), ns() with the fit's coefficients.
part_terms <- function(formula, frame_terms) {
  terms <- stats::terms(formula)
  frame_variables <- attr(frame_terms, "variables")
  frame_predvars <- attr(frame_terms, "predvars")
  if (is.null(frame_predvars)) frame_predvars <- frame_variables
  labels <- vapply(as.list(frame_variables)[-1L], deparse1, character(1L))
  own <- as.list(attr(terms, "variables"))[-1L]
  at <- match(vapply(own, deparse1, character(1L)), labels)
  predvars <- own
  predvars[!is.na(at)] <- as.list(frame_predvars)[-1L][at[!is.na(at)]]
  attr(terms, "predvars") <- as.call(c(list(as.name("list")), predvars))
  terms
}

# The columns of a part's model matrix, and what new rows need to build them
# again: the terms with predvars, the contrasts and the factors' levels.
part_matrix <- function(formula, frame, what) {
  terms <- part_terms(formula, attr(frame, "terms"))
  matrix <- tryCatch(stats::model.matrix(terms, frame), error = function(e)
    fail("the ", what, " cannot be expanded: ", conditionMessage(e)))
  list(columns = matrix_columns(matrix),
       model = list(terms = terms, contrasts = attr(matrix, "contrasts"),
                    xlevels = stats::.getXlevels(terms, frame)))
}

# A matrix as a named list of its columns (the form every design takes).
matrix_columns <- function(m) {
  columns <- lapply(seq_len(ncol(m)), function(k) as.double(m[, k]))
  names(columns) <- colnames(m)
  columns
}

# The columns of every part held once: each column of ones is one shared
# vector, and a column equal to a numeric variable of the frame of the same
# name is that variable (the data's own vector), not a copy of it.
share_columns <- function(parts, frame) {
  ones <- NULL
  lapply(parts, function(columns) {
    for (name in names(columns)) {
      x <- columns[[name]]
      if (all_ones(x)) {
        if (is.null(ones)) ones <<- x
        columns[[name]] <- ones
        next
      }
      variable <- if (name %in% names(frame)) frame[[name]]
      if (is.double(variable) && is.null(attributes(variable)) && identical(variable, x))
        columns[[name]] <- variable
    }
    columns
  })
}

# The values of a grouping factor on the rows of `frame`: a variable of the
# frame as it is, or an expression (a:b, interaction(a, b)) evaluated with its
# variables made factors whose levels are sorted independently of the locale.
grouping_values <- function(expression, frame, environment) {
  label <- deparse_one(expression)
  if (label %in% names(frame)) return(frame[[label]])
  variables <- intersect(all.vars(expression), names(frame))
  as_factors <- lapply(stats::setNames(variables, variables), function(name)
    sorted_factor(frame[[name]]))
  tryCatch(eval(expression, as_factors, environment), error = function(e)
    fail("the grouping factor `", label, "` cannot be evaluated: ", conditionMessage(e)))
}

# A factor of x with its levels in the order identifier() gives them.
sorted_factor <- function(x) {
  if (is.factor(x)) return(droplevels(x))
  levels <- identifier_levels(x[!is.na(x)])
  factor(match(x, levels$values), levels = seq_along(levels$labels),
         labels = levels$labels)
}

# The pieces of a model from a formula and a data frame: the response, the
# fixed columns, the random terms (label, columns, grouping values), weights
# and offset, and what prediction on new rows needs.
formula_pieces <- function(formula, data, subset = NULL, weights = NULL, offset = NULL,
                           na.action = NULL) {
  if (length(formula) != 3L)
    fail("the formula needs a response on its left: `y ~ x + (1 | group)`.")
  if (is.null(data)) fail("a formula fit needs `data`, the data frame it names.")
  if (!is.data.frame(data)) fail("`data` must be a data frame, not ", class(data)[1L], ".")
  check_column_names(data)
  bars <- formula_bars(formula)
  environment <- environment(formula)
  frame <- formula_frame(formula, data, subset, weights, offset, na.action)
  # The response is the frame's first variable; model.response() would name
  # it by the rows' names, which costs a string for every row.
  response <- frame[[1L]]
  response_label <- deparse_one(formula[[2L]])
  fixed_formula <- reformulas::nobars(formula)
  environment(fixed_formula) <- environment
  fixed <- part_matrix(fixed_formula[-2L], frame, "fixed terms")
  terms <- lapply(bars, function(bar) {
    lhs <- stats::as.formula(call("~", bar[[2L]]), env = environment)
    random <- part_matrix(lhs, frame, sprintf("random terms of `(%s)`", deparse_one(bar)))
    list(label = deparse_one(bar[[3L]]), columns = random$columns,
         values = grouping_values(bar[[3L]], frame, environment),
         expression = bar[[3L]],
         variables = intersect(all.vars(bar[[3L]]), names(frame)),
         model = random$model)
  })
  offset_value <- stats::model.offset(frame)
  shared <- share_columns(c(list(fixed$columns), lapply(terms, `[[`, "columns")), frame)
  for (k in seq_along(terms)) terms[[k]]$columns <- shared[[k + 1L]]
  list(response = response, response_label = response_label,
       response_variables = all.vars(formula[[2L]]),
       fixed = shared[[1L]], terms = terms,
       weights = stats::model.weights(frame), offset = offset_value,
       formula = formula, na_action = attr(frame, "na.action"),
       model = list(fixed = fixed$model, terms = lapply(terms, `[[`, "model"),
                    factors = lapply(terms, `[[`, "expression"),
                    bars = vapply(bars, deparse1, character(1L)),
                    environment = environment, frame = frame))
}
