# The table of every generic a fit answers, with what a right answer is: a
# line per call, written with `fit` for the fit and `n`, `levels` and `p`
# for its numbers of rows, of levels of its first term and of fixed
# coefficients; `check` says what the result must be, so that no call can
# give NULL or a wrong shape unnoticed. The test runs it on a Penicillin
# fit and a random-slope fit; bench/ecosystem/generics-table.R prints it.

generic_case <- function(package, call, check) list(package = package, call = call, check = check)

is_draws_matrix <- function(rows) function(x, f) is.matrix(x) && is.numeric(x) &&
  identical(dim(x), c(length_of_draws(f), rows(f)))

# A call the fit refuses, rightly: its check asks for the classed error and
# a message naming what to do instead.
refusal <- function(pattern) structure(function(x, f)
  inherits(x, "pemrix_error_input") && grepl(pattern, conditionMessage(x), fixed = TRUE),
  refusal = TRUE)

length_of_draws <- function(f) as.integer(f$chains * f$n_kept)
rows_of <- function(f) f$design$n
first_levels <- function(f) length(f$terms[[1]]$levels)

generic_table <- list(
  generic_case(NA, quote(fixef(fit)), function(x, f) is.numeric(x) && identical(names(x), f$fixed_names)),
  generic_case(NA, quote(ranef(fit)), function(x, f) is.list(x) && all(vapply(x, is.data.frame, TRUE)) &&
                 !is.null(attr(x[[1]], "postVar"))),
  generic_case(NA, quote(as.data.frame(ranef(fit))), function(x, f)
    identical(names(x), c("grpvar", "term", "grp", "condval", "condsd")) &&
      nrow(x) == sum(vapply(f$terms, function(t) length(t$levels) * length(t$effects), 1))),
  generic_case(NA, quote(VarCorr(fit)), function(x, f) !is.null(attr(x[[1]], "stddev")) &&
                 !is.null(attr(x[[1]], "correlation")) && !is.null(attr(x, "sc"))),
  generic_case(NA, quote(as.data.frame(VarCorr(fit))), function(x, f)
    identical(names(x), c("grp", "var1", "var2", "vcov", "sdcor"))),
  generic_case(NA, quote(coef(fit)), function(x, f) is.list(x) && nrow(x[[1]]) == first_levels(f)),
  generic_case(NA, quote(fitted(fit)), function(x, f) length(x) == rows_of(f)),
  generic_case(NA, quote(residuals(fit)), function(x, f) length(x) == rows_of(f)),
  generic_case(NA, quote(sigma(fit)), function(x, f) is.numeric(x) && length(x) == 1 && x > 0),
  generic_case(NA, quote(nobs(fit)), function(x, f) identical(x, rows_of(f))),
  generic_case(NA, quote(vcov(fit)), function(x, f) is.matrix(x) && nrow(x) == length(f$fixed_names)),
  generic_case(NA, quote(confint(fit)), function(x, f) is.matrix(x) && all(x[, 1] < x[, 2])),
  generic_case(NA, quote(summary(fit)), function(x, f) inherits(x, "summary.pemrix_fit")),
  generic_case(NA, quote(coef(summary(fit))), function(x, f)
    is.matrix(x) && identical(rownames(x), f$fixed_names) && all(x[, "SD"] > 0)),
  generic_case(NA, quote(anova(fit)), refusal("loo::loo_compare")),
  generic_case(NA, quote(AIC(fit)), function(x, f) identical(x, NA_real_)),
  generic_case(NA, quote(predict(fit)), function(x, f) length(x) == rows_of(f)),
  generic_case(NA, quote(predict(fit, interval = "credible")), function(x, f)
    identical(dim(x), c(rows_of(f), 3L))),
  generic_case(NA, quote(predict(fit, newdata = new_level_rows(fit), allow.new.levels = TRUE)),
               function(x, f) length(x) == 2 && all(is.finite(x))),
  generic_case(NA, quote(formula(fit)), function(x, f) inherits(x, "formula")),
  generic_case(NA, quote(terms(fit)), function(x, f) inherits(x, "terms")),
  generic_case(NA, quote(model.frame(fit)), function(x, f) is.data.frame(x) && nrow(x) == rows_of(f)),
  generic_case(NA, quote(model.matrix(fit)), function(x, f)
    identical(dim(x), c(rows_of(f), length(f$fixed_names)))),
  generic_case("Matrix", quote(model.matrix(fit, type = "random")), function(x, f)
    inherits(x, "sparseMatrix") && nrow(x) == rows_of(f)),
  generic_case("lme4", quote(lme4::ngrps(fit)), function(x, f)
    is.integer(x) && identical(names(x), unique(vapply(f$terms, `[[`, "", "factor"))) &&
      all(x == vapply(names(x), function(g) nlevels(factor(model.frame(f)[[g]])), 1L))),
  generic_case(NA, quote(df.residual(fit)), function(x, f) is.numeric(x) && x > 0 && x < rows_of(f)),
  generic_case(NA, quote(weights(fit)), function(x, f) identical(x, rep(1, rows_of(f)))),
  generic_case(NA, quote(logLik(fit)), function(x, f) inherits(x, "logLik") && is.finite(x)),
  generic_case(NA, quote(deviance(fit)), function(x, f) is.finite(x) && x == -2 * logLik(f)),
  generic_case(NA, quote(simulate(fit, nsim = 2, seed = 1)), function(x, f)
    is.data.frame(x) && identical(dim(x), c(rows_of(f), 2L))),
  generic_case(NA, quote(posterior_predict(fit)), is_draws_matrix(rows_of)),
  generic_case(NA, quote(posterior_epred(fit)), is_draws_matrix(rows_of)),
  generic_case(NA, quote(posterior_linpred(fit)), is_draws_matrix(rows_of)),
  generic_case(NA, quote(log_lik(fit)), is_draws_matrix(rows_of)),
  generic_case(NA, quote(predictive_error(fit)), is_draws_matrix(rows_of)),
  generic_case(NA, quote(bayes_R2(fit)), function(x, f)
    length(x) == length_of_draws(f) && all(x > 0 & x < 1)),
  generic_case(NA, quote(prior_predict(fit, ndraws = 10)), function(x, f)
    identical(dim(x), c(10L, rows_of(f)))),
  generic_case(NA, quote(as.mcmc(fit)), function(x, f) coda::is.mcmc.list(x)),
  generic_case(NA, quote(as.array(fit)), function(x, f) length(dim(x)) == 3 &&
                 any(startsWith(dimnames(x)[[3]], "r_"))),
  generic_case(NA, quote(as.matrix(fit)), function(x, f) nrow(x) == length_of_draws(f)),
  generic_case("posterior", quote(posterior::as_draws(fit)), function(x, f)
    posterior::is_draws(x) && posterior::nchains(x) == f$chains),
  generic_case("posterior", quote(posterior::as_draws_df(fit, variable = "sigma")), function(x, f)
    posterior::is_draws_df(x) && "sigma" %in% names(x)),
  generic_case(NA, quote(plot_to_file(fit)), function(x, f) isTRUE(x)),
  generic_case("broom.mixed", quote(generics::tidy(fit)), function(x, f)
    identical(names(x), c("effect", "group", "term", "estimate", "std.error", "conf.low", "conf.high"))),
  generic_case("broom.mixed", quote(generics::tidy(fit, effects = "ran_vals")), function(x, f)
    "level" %in% names(x) && nrow(x) == nrow(as.data.frame(ranef(f)))),
  generic_case("broom.mixed", quote(generics::glance(fit)), function(x, f) nrow(x) == 1 && x$nobs == rows_of(f)),
  generic_case("broom.mixed", quote(generics::augment(fit)), function(x, f)
    nrow(x) == rows_of(f) && all(c(".fitted", ".se.fit", ".resid") %in% names(x))),
  generic_case("emmeans", quote(emmeans::emmeans(fit, ~ 1)), function(x, f)
    inherits(x, "emmGrid") && length(x@post.beta) > 1),
  generic_case("emmeans", quote(emmeans::ref_grid(fit)), function(x, f) inherits(x, "emmGrid")),
  generic_case("performance", quote(performance::icc(fit)), function(x, f)
    is.list(x) && x$ICC_adjusted > 0 && x$ICC_adjusted < 1),
  generic_case("performance", quote(performance::r2(fit)), function(x, f) inherits(x, "r2_bayes")),
  generic_case("insight", quote(insight::get_variance(fit)), function(x, f) x$var.random > 0),
  generic_case("insight", quote(insight::find_formula(fit)), function(x, f) !is.null(x$random)),
  generic_case("loo", quote(loo::loo(fit)), function(x, f) inherits(x, "psis_loo")),
  generic_case("loo", quote(loo::waic(fit)), function(x, f) inherits(x, "waic")),
  generic_case("bayesplot", quote(bayesplot::pp_check(fit)), function(x, f) inherits(x, "ggplot")),
  generic_case("bayesplot", quote(bayesplot::mcmc_trace(fit, pars = "sigma")), function(x, f)
    inherits(x, "ggplot")))

# Two rows of new levels of every term, beside the fit's first row.
new_level_rows <- function(fit) {
  rows <- model.frame(fit)[c(1, 1), , drop = FALSE]
  for (term in fit$terms) rows[[term$factor]] <- factor(c("new one", "new two"))
  rows
}

plot_to_file <- function(fit) {
  file <- tempfile(fileext = ".png")
  on.exit(unlink(file))
  grDevices::png(file, width = 800, height = 800)
  on.exit(grDevices::dev.off(), add = TRUE, after = FALSE)
  plot(fit)
  TRUE
}

# A line of text saying what a result is.
describe_result <- function(x) {
  if (is.null(x)) return("NULL")
  shape <- if (!is.null(dim(x))) paste(dim(x), collapse = " x ") else length(x)
  first <- if (is.numeric(x) && length(x)) sprintf(", first %s", format(signif(unclass(x)[1], 4)))
           else ""
  sprintf("%s [%s]%s", class(x)[1], shape, first)
}

# Runs the table on a fit: per call, its result described and whether it is
# right (NA when the package it needs is absent).
run_generic_table <- function(fit) {
  rows <- lapply(generic_table, function(case) {
    label <- deparse1(case$call)
    if (!is.na(case$package) && !requireNamespace(case$package, quietly = TRUE))
      return(data.frame(call = label, result = "skipped", right = NA))
    value <- tryCatch(suppressWarnings(eval(case$call, list(fit = fit))),
                      error = function(e) e)
    if (isTRUE(attr(case$check, "refusal")))
      return(data.frame(call = label,
                        result = if (inherits(value, "error"))
                          paste0("refused: \"", strtrim(conditionMessage(value), 60), "...\"") else describe_result(value),
                        right = isTRUE(case$check(value, fit))))
    if (inherits(value, "error"))
      return(data.frame(call = label, result = paste("error:", conditionMessage(value)),
                        right = FALSE))
    data.frame(call = label, result = describe_result(value),
               right = isTRUE(case$check(value, fit)))
  })
  do.call(rbind, rows)
}
