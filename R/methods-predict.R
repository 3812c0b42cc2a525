# predict(): the linear predictor of the fit's own rows or of new ones
# (type "link"), or the mean it gives through the inverse link (type
# "response"), with all, some or none of the random terms; for the sampler
# with interval = "credible" the posterior mean of the quantity with an
# equal-tailed credible interval (from the draws, each taken through the
# inverse link first, so that the mean is that of the response's mean). New rows are built as the
# fit's own: the model frame's predvars re-apply poly(), scale() and ns()
# with the fit's coefficients, factors keep the fit's levels and contrasts,
# formula offsets are evaluated on the new rows (and an `offset =` of the
# call among their columns, as predict.lm() does).

# Which terms a prediction includes: re.form = NULL all of them, NA or ~0
# none, a formula of bar terms those it names.
included_terms <- function(object, re.form) {
  K <- length(object$terms)
  if (is.null(re.form)) return(rep(TRUE, K))
  if ((length(re.form) == 1L && !inherits(re.form, "formula") && is.na(re.form)) ||
      (inherits(re.form, "formula") && identical(re.form[[length(re.form)]], 0)))
    return(rep(FALSE, K))
  if (!inherits(re.form, "formula"))
    fail("`re.form` must be NULL (every term), NA or ~0 (the fixed part alone), or a ",
         "formula of the fit's random-effect terms such as `~ (1 | ",
         object$terms[[1L]]$factor, ")`.")
  asked <- vapply(reformulas::findbars(re.form) %||% list(), deparse1, character(1L))
  fitted <- object$model$bars
  if (is.null(fitted))
    fail("`re.form` as a formula needs a fit from a formula; use NULL or NA.")
  unknown <- setdiff(asked, fitted)
  if (length(unknown) || !length(asked))
    fail("`re.form` names ", if (length(asked)) quote_names(unknown) else "no term",
         ", which the fit does not have; its terms are ", quote_names(fitted, 10L), ".")
  fitted %in% asked
}

# The codes of new values among a term's levels (NA for a value the fit has
# not seen).
level_codes <- function(values, term) {
  if (is.factor(values)) values <- as.character(values)
  if (is.character(values) || is.character(term$levels))
    return(match(enc2utf8(as.character(values)), as.character(term$labels)))
  match(values, term$levels)
}

# The fit's own rows, as new_rows() gives new ones.
own_rows <- function(object) {
  d <- object$design
  d$codes <- lapply(d$terms, `[[`, "codes")
  d$complete <- rep(TRUE, d$n)
  d
}

# The covariates, offsets and levels of new rows, built as the fit built its
# own; rows with a missing value are kept, marked as not complete. A level
# the fit has not seen has code NA, and its number among the new levels of
# its term in `new_codes` (their values in `new_labels`).
new_rows <- function(object, newdata, included, allow.new.levels) {
  if (!is.data.frame(newdata)) fail("`newdata` must be a data frame, not ",
                                    class(newdata)[1L], ".")
  model <- object$model
  if (is.null(model))
    fail("predict() with `newdata` needs a fit from a formula, or from columns ",
         "of `data` named in the call.")
  frame_of <- function(part) {
    terms <- stats::delete.response(part$terms)
    tryCatch(stats::model.frame(terms, newdata, na.action = stats::na.pass,
                                xlev = part$xlevels),
             error = function(e) fail("`newdata` cannot give the model's variables: ",
                                      conditionMessage(e)))
  }
  columns_of <- function(part, frame) {
    matrix <- tryCatch(stats::model.matrix(stats::delete.response(part$terms), frame,
                                           contrasts.arg = part$contrasts),
                       error = function(e) fail("`newdata` cannot give the model's ",
                                                "covariates: ", conditionMessage(e)))
    matrix_columns(matrix)
  }
  n <- nrow(newdata)
  fixed_frame <- frame_of(model$fixed)
  offset <- stats::model.offset(fixed_frame)
  if (!is.null(model$offset_argument)) {
    extra <- tryCatch(eval(model$offset_argument, newdata, model$environment),
                      error = function(e) fail("the fit's `offset` cannot be evaluated ",
                                               "on `newdata`: ", conditionMessage(e)))
    if (is.character(extra) && length(extra) == 1L && extra %in% names(newdata))
      extra <- newdata[[extra]]
    if (!is.numeric(extra) || length(extra) != n)
      fail("the fit's `offset = ", deparse_one(model$offset_argument), "` does not give one ",
           "number per row of `newdata`; name a column of the data in `offset`, or write ",
           "the offset in the formula with offset(), to predict new rows.")
    offset <- if (is.null(offset)) extra else offset + extra
  }
  rows <- list(n = n, fixed = columns_of(model$fixed, fixed_frame),
               offset = if (!is.null(offset)) as.double(offset))
  complete <- rep(TRUE, n)
  for (column in c(rows$fixed, list(rows$offset)))
    if (!is.null(column)) complete <- complete & !is.na(column)
  rows$terms <- vector("list", length(object$terms))
  rows$codes <- vector("list", length(object$terms))
  rows$new_codes <- vector("list", length(object$terms))
  rows$new_labels <- vector("list", length(object$terms))
  for (k in which(included)) {
    term <- object$terms[[k]]
    part <- model$terms[[k]]
    columns <- columns_of(part, frame_of(part))
    values <- grouping_values(model$factors[[k]], newdata, model$environment)
    if (length(values) != n)
      fail("`newdata` cannot give the levels of '", term$factor, "'.")
    codes <- level_codes(values, term)
    missing_value <- is.na(values)
    unseen <- is.na(codes) & !missing_value
    if (any(unseen) && !allow.new.levels)
      fail("`newdata` has levels of '", term$factor, "' the fit has not seen (",
           quote_values(unique(values[unseen])), "); predict them with ",
           "allow.new.levels = TRUE (point predictions take their effects as 0, as ",
           "lme4 does; draws take them as `sample_new_levels` says), or with ",
           "re.form = NA, the fixed part alone.")
    for (column in columns) complete <- complete & !is.na(column)
    rows$terms[[k]] <- list(columns = columns)
    rows$codes[[k]] <- codes
    new_values <- if (is.factor(values)) as.character(values) else values
    rows$new_labels[[k]] <- unique(new_values[unseen])
    rows$new_codes[[k]] <- ifelse(unseen, match(new_values, rows$new_labels[[k]]), NA_integer_)
    complete <- complete & !missing_value
  }
  rows$complete <- complete
  rows
}

predict.pemrix_fit <- function(object, newdata = NULL, re.form = NULL,
                               allow.new.levels = FALSE, type = c("link", "response"),
                               interval = c("none", "credible"), level = 0.95,
                               sample_new_levels = "gaussian", ...) {
  no_other_arguments(...)
  type <- check_choice(type[1L], "type", c("link", "response"))
  interval <- check_choice(interval[1L], "interval", c("none", "credible"))
  level <- check_level(level)
  allow.new.levels <- check_flag(allow.new.levels, "allow.new.levels")
  how <- check_choice(sample_new_levels, "sample_new_levels", sample_new_levels_choices)
  included <- included_terms(object, re.form)
  rows <- if (is.null(newdata)) own_rows(object) else
    new_rows(object, newdata, included, allow.new.levels)
  inverse <- if (type == "response") (object$family %||% family_table("gaussian", "identity"))$linkinv
  if (interval == "none") {
    value <- point_prediction(object, rows, included)
    if (!is.null(inverse)) value <- inverse(value)
  } else {
    value <- credible_prediction(object, rows, included, level, how, inverse)
  }
  if (is.null(newdata)) stats::napredict(object$na_action, value) else value
}

# The linear predictor at the estimates (effects at their means).
point_prediction <- function(object, rows, included) {
  value <- if (is.null(rows$offset)) numeric(rows$n) else rows$offset
  for (name in object$fixed_names)
    value <- value + rows$fixed[[name]] * object$estimates[[name]]
  for (k in which(included)) {
    mean <- object$effects[[k]]$mean
    for (j in seq_along(rows$terms[[k]]$columns)) {
      effect <- unname(mean[rows$codes[[k]], j])
      effect[is.na(effect)] <- 0
      value <- value + rows$terms[[k]]$columns[[j]] * effect
    }
  }
  value[!rows$complete] <- NA_real_
  value
}

credible_prediction <- function(object, rows, included, level, how, inverse = NULL)
  UseMethod("credible_prediction")

credible_prediction.pemrix_podm0 <- function(object, rows, included, level, how,
                                          inverse = NULL)
  no_uncertainty("predict(interval = \"credible\")")

# The posterior mean and the equal-tailed interval of the linear predictor of
# every complete row (or of its mean, through `inverse`, the inverse link),
# the interval from the draws (in blocks of rows, so that the draws x rows
# table stays small); new levels take effects drawn as `how` says
# (predictive.R), once for all the rows.
credible_prediction.pemrix_bayes <- function(object, rows, included, level, how,
                                             inverse = NULL) {
  check_predictive(object, included, "predict(interval = \"credible\")")
  ids <- chosen_draws(object)
  parameters <- parameter_draws(object, ids)
  new_effects <- new_level_effects(object, rows, included, ids, parameters, how)
  probs <- c((1 - level) / 2, (1 + level) / 2)
  out <- matrix(NA_real_, rows$n, 3L, dimnames = list(NULL, c("fit", "lwr", "upr")))
  complete <- which(rows$complete)
  block <- max(1L, floor(2^22 / length(ids)))
  for (piece in seq_len(ceiling(length(complete) / block))) {
    at <- complete[((piece - 1L) * block + 1L):min(length(complete), piece * block)]
    values <- linear_predictor_draws(object, rows, included, ids, parameters, new_effects,
                                     columns = at)
    if (!is.null(inverse)) values[] <- inverse(values)
    bounds <- apply(values, 2L, stats::quantile, probs = probs, names = FALSE)
    out[at, 2:3] <- cbind(bounds[1L, ], bounds[2L, ])
  }
  # The fit is the posterior mean of the linear predictor (its inverse link
  # on the response scale), exactly as without an interval: a new level's
  # effect has mean zero, so its drawn effects widen the interval but do not
  # move the fit by their noise.
  fit <- point_prediction(object, rows, included)
  out[, "fit"] <- if (is.null(inverse)) fit else inverse(fit)
  out
}
