# The draws of a fit as named variables: the path, the standard deviations
# and correlations derived draw by draw, the effects; their selection by
# name, by the name that indexes them and by regular expression; the same
# values through posterior, coda and arrays; and the plots drawn from them.

test_that("derived variables are the path's values transformed draw by draw", {
  skip_if_not_installed("lme4")
  fit <- slope_fit()
  draws <- as.matrix(fit)
  path <- do.call(rbind, lapply(fit$path, as.matrix))
  expect_identical(draws[, colnames(path)], path)
  expect_identical(draws[, "sigma"], sqrt(path[, "sigma2"]))
  expect_identical(draws[, "Subject sd(Days)"], sqrt(path[, "Subject Days"]))
  expect_equal(draws[, "Subject cor((Intercept), Days)"],
               path[, "Subject cov((Intercept), Days)"] /
                 sqrt(path[, "Subject (Intercept)"] * path[, "Subject Days"]))
  # The effects' draws of every level, chain 1's draws first.
  effects <- fit$effects$Subject$draws
  expect_identical(draws[, "r_Subject[309,Days]"], effects[, "309", "Days"])
  expect_length(grep("^r_Subject\\[", colnames(draws)), 36L)
})

test_that("variable selects by name, by indexing name and by regex, in the order asked", {
  fit <- penicillin_fit()
  names <- function(...) colnames(as.matrix(fit, ...))
  cases <- list(
    list(list(variable = c("sigma", "(Intercept)")), c("sigma", "(Intercept)")),
    list(list(variable = "r_sample"), sprintf("r_sample[%s,(Intercept)]", LETTERS[1:6])),
    list(list(variable = "sd\\(", regex = TRUE),
         c("plate sd((Intercept))", "sample sd((Intercept))")),
    list(list(variable = c("sigma", "sigma")), "sigma"))
  for (case in cases)
    expect_identical(do.call(names, case[[1]]), case[[2]], info = deparse(case[[1]]))
  expect_error(as.matrix(fit, variable = c("sigma", "tau")), "no variable is named 'tau'",
               class = "pemrix_error_input")
  expect_error(as.matrix(fit, variable = "^zz", regex = TRUE), "no variable matches '\\^zz'",
               class = "pemrix_error_input")
  expect_error(as.matrix(fit, variable = 3), "`variable` must be NULL",
               class = "pemrix_error_input")
  expect_error(as.matrix(fit, pars = "sigma"), "unused argument `pars`",
               class = "pemrix_error_input")
})

test_that("posterior, coda and bayesplot read the same draws, chain by chain", {
  skip_if_not_installed("posterior")
  fit <- penicillin_fit()
  chosen <- c("(Intercept)", "sigma", "r_plate[c,(Intercept)]")
  array <- as.array(fit, variable = chosen)
  expect_identical(dim(array), c(2000L, 2L, 3L))
  draws <- posterior::as_draws_array(fit, variable = chosen)
  expect_identical(posterior::variables(draws), chosen)
  expect_identical(unname(unclass(draws)[, 2, ]), unname(array[, 2, ]))
  expect_identical(posterior::as_draws_df(fit, variable = "sigma")$sigma,
                   as.vector(array[, , "sigma"]))
  mcmc <- as.mcmc(fit, variable = chosen)
  expect_s3_class(mcmc, "mcmc.list")
  expect_identical(unname(as.matrix(mcmc[[2]])), unname(array[, 2, ]))
  expect_identical(coda::thin(mcmc), coda::thin(fit$path))
  expect_identical(stats::start(mcmc), stats::start(fit$path))
  expect_error(posterior::as_draws(fit, inc_warmup = TRUE), "keeps no burn-in sweeps",
               class = "pemrix_error_input")
  skip_if_not_installed("bayesplot")
  expect_s3_class(bayesplot::mcmc_trace(fit, pars = "sigma"), "ggplot")
})

test_that("a long right tail puts a variance on a log scale, a symmetric one does not", {
  normal <- matrix(qnorm(ppoints(4000), 5, 1), ncol = 2)
  lognormal <- exp(matrix(qnorm(ppoints(4000), 0, 1), ncol = 2))
  variance <- list(positive = TRUE)
  cases <- list(list(normal, variance, "auto", FALSE), list(lognormal, variance, "auto", TRUE),
                list(lognormal, variance, FALSE, FALSE), list(normal, variance, TRUE, TRUE),
                list(lognormal, list(positive = FALSE), "auto", FALSE),
                list(normal - 5, variance, TRUE, FALSE))
  for (case in cases)
    expect_identical(Pemrix:::use_log_scale(case[[1]], case[[2]], case[[3]]), case[[4]])
})

test_that("plot() labels every axis with its units and refuses what it cannot draw", {
  skip_if_not_installed("lme4")
  fit <- slope_fit()
  labels <- vapply(c("Days", "sigma2", "Subject cov((Intercept), Days)", "Subject Days",
                     "Subject sd(Days)", "Subject cor((Intercept), Days)",
                     "r_Subject[308,(Intercept)]"),
                   function(name) Pemrix:::variable_kind(fit, name)$label, character(1))
  expect_identical(unname(labels), c(
    "coefficient [Reaction / Days]", "residual variance [Reaction\u00b2]",
    "covariance [Reaction\u00b2 / Days]", "variance [Reaction\u00b2 / Days\u00b2]",
    "sd [Reaction / Days]", "correlation", "effect [Reaction]"))
  file <- tempfile(fileext = ".png")
  grDevices::png(file, width = 900, height = 900)
  expect_invisible(plot(fit, variable = c("sigma", "Subject sd(Days)"), density = FALSE))
  grDevices::dev.off()
  expect_gt(file.size(file), 1000)
  unlink(file)
  expect_error(plot(fit, trace = FALSE, density = FALSE), "nothing to draw",
               class = "pemrix_error_input")
  expect_error(plot(fit, log = "y"), "`log` must be \"auto\"", class = "pemrix_error_input")
  expect_error(plot(fit, col = "red"), "unused argument `col`", class = "pemrix_error_input")
})
