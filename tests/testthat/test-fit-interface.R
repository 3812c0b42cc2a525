# pemrix_fit with the conditional iteration: the formula and the column
# interfaces, the result and its methods against computations of their own,
# center = TRUE, and the fit's honesty about what it estimates.

test_that("a formula fit is the column fit, bit for bit", {
  d <- crossed_frame()
  d$one <- 1
  cases <- list(
    list("every covariate",
         y ~ 0 + x1 + x2 + (0 + w1 + w2 | plot) + (0 + z1 + z2 | week),
         list(fixed = c("x1", "x2"), group_covariates = c("w1", "w2"),
              position_covariates = c("z1", "z2"))),
    list("intercepts, implicit and written",
         y ~ x1 + (1 | plot) + (1 + z1 | week),
         list(fixed = c("one", "x1"), group_covariates = "one",
              position_covariates = c("one", "z1"))))
  for (case in cases) {
    formula_fit <- suppressWarnings(pemrix_fit(method = "podm0", case[[2]], data = d, n_kept = 15,
                                               n_burnin = 3, seed = 5, progress = FALSE))
    column_fit <- suppressWarnings(do.call(pemrix_fit, c(
      list(d, y = "y", group = "plot", position = "week", method = "podm0", n_kept = 15, n_burnin = 3,
           seed = 5, progress = FALSE), case[[3]])))
    expect_identical(unname(as.matrix(formula_fit$path)),
                     unname(as.matrix(column_fit$path)), info = case[[1]])
    expect_identical(unname(formula_fit$estimates), unname(column_fit$estimates),
                     info = case[[1]])
  }
  fit <- suppressWarnings(pemrix_fit(method = "podm0", y ~ x1 + (1 | plot) + (1 + z1 | week), data = d,
                                     n_kept = 5, n_burnin = 0, seed = 1, progress = FALSE))
  expect_identical(colnames(fit$path),
                   c("(Intercept)", "x1", "sigma2", "plot (Intercept)",
                     "week (Intercept)", "week cov((Intercept), z1)", "week z1"))
})

test_that("missing covariate arguments mean intercepts; NULL means none", {
  d <- crossed_frame()
  d$one <- 1
  implicit <- suppressWarnings(pemrix_fit(method = "podm0", d, y = "y", group = "plot", position = "week",
                                          n_kept = 8, n_burnin = 2, seed = 3,
                                          progress = FALSE))
  written <- suppressWarnings(pemrix_fit(method = "podm0", d, y = "y", fixed = "one",
                                         group_covariates = "one",
                                         position_covariates = "one", group = "plot",
                                         position = "week", n_kept = 8, n_burnin = 2,
                                         seed = 3, progress = FALSE))
  expect_identical(unname(as.matrix(implicit$path)), unname(as.matrix(written$path)))
  expect_identical(fixef(implicit), c(`(Intercept)` = fixef(written)[["one"]]))
  expect_warning(quietly_short(pemrix_fit(method = "podm0", d, y = "y", fixed = "x1",
                                          group_covariates = NULL, group = "plot",
                                          position = "week", n_kept = 3, n_burnin = 0,
                                          seed = 3, progress = FALSE)),
                 "every covariate of the term 'plot' is zero in every row \\(or it has none\\)")
})

test_that("a shuffled data frame gives the fit of the ordered one", {
  d <- crossed_frame()
  ordered <- quick_fit(d)
  shuffled <- quick_fit(d[c(17, 3, 24, 9, 1, 12, 20, 6, 14, 2, 22, 8, 11, 5,
                            19, 16, 23, 4, 10, 13, 7, 21, 15, 18), ])
  expect_identical(shuffled$path, ordered$path)
  expect_identical(shuffled$estimates, ordered$estimates)
})

test_that("the paths in memory are the doubles whose %g the routine's files show", {
  directory <- tempfile("pemrix-kept-")
  on.exit(unlink(directory, recursive = TRUE))
  fit <- quick_fit(directory = directory, n_kept = 30)
  expect_identical(list.files(directory), c("aa00.out", "aa00.path"))
  values <- as.matrix(fit$path)
  expect_identical(formatted_lines(cbind(values[, c("x1", "x2")], 0, 0, values[, "sigma2"])),
                   readLines(file.path(directory, "aa00.path")))
  averages <- c(fit$chain_estimates[1, c("x1", "x2")], 0, 0,
                fit$chain_estimates[1, "sigma2"])
  expect_identical(unname(formatted_lines(rbind(averages))),
                   readLines(file.path(directory, "aa00.out")))
  # The files are the routine's own, as .C("podm0") writes them.
  d <- crossed_frame()
  rows <- cbind(d$y, d$x1, d$x2, 0, 0, d$w1, d$w2, 0, 0, 0, d$z1, d$z2, 0, 0, 0, 0, 0)
  direct <- tempfile("pemrix-direct-")
  dir.create(direct)
  old <- setwd(direct)
  on.exit({ setwd(old); unlink(direct, recursive = TRUE) }, add = TRUE)
  stream <- Pemrix:::chain_streams(11L, 1L)[[1]]
  snapshot <- Pemrix:::rng_snapshot()
  assign(".Random.seed", stream, envir = globalenv())
  .C("pemrix_clear_deviate_cache", PACKAGE = "Pemrix")
  capture.output(.C("podm0", 6L, 4L, as.double(t(rows)), 17L * 24L, 24L, 30L, 5L,
                    PACKAGE = "Pemrix"))
  Pemrix:::rng_restore(snapshot)
  expect_identical(readLines("aa00.path"), readLines(file.path(directory, "aa00.path")))
  expect_identical(readLines("aa00.out"), readLines(file.path(directory, "aa00.out")))
})

test_that("the methods agree with computations of their own from the returned parts", {
  d <- crossed_frame()
  fit <- suppressWarnings(pemrix_fit(method = "podm0", y ~ x1 + (1 + w1 | plot) + (1 | week), data = d,
                                     n_kept = 40, n_burnin = 5, seed = 9,
                                     progress = FALSE))
  beta <- fixef(fit)
  expect_identical(names(beta), c("(Intercept)", "x1"))
  effects <- ranef(fit)
  expect_identical(names(effects), c("plot", "week"))
  expect_identical(rownames(effects$plot), paste0("p", 1:6))
  g <- match(d$plot, rownames(effects$plot))
  j <- match(as.character(d$week), rownames(effects$week))
  fitted <- beta[[1]] + beta[[2]] * d$x1 + effects$plot[g, 1] + effects$plot[g, 2] * d$w1 +
    effects$week[j, 1]
  expect_equal(unname(fitted(fit)), fitted, tolerance = 1e-12)
  expect_equal(unname(residuals(fit)), d$y - fitted, tolerance = 1e-12)
  expect_equal(unname(predict(fit, newdata = d)), fitted, tolerance = 1e-12)
  expect_equal(unname(predict(fit, newdata = d, re.form = NA)),
               beta[[1]] + beta[[2]] * d$x1, tolerance = 1e-12)
  expect_equal(unname(predict(fit, re.form = NA)), beta[[1]] + beta[[2]] * d$x1,
               tolerance = 1e-12)
  expect_error(predict(fit, newdata = transform(d[1:2, ], plot = "p9")),
               "levels of 'plot' the fit has not seen \\('p9'\\)",
               class = "pemrix_error_input")
  # lme4's allow.new.levels: an unseen level's effects are 0.
  expect_equal(predict(fit, newdata = transform(d[1:2, ], plot = "p9"),
                       allow.new.levels = TRUE),
               unname(beta[[1]] + beta[[2]] * d$x1[1:2] + effects$week[j[1:2], 1]))
  vc <- VarCorr(fit)
  estimates <- fit$estimates
  D <- matrix(estimates[c("plot (Intercept)", "plot cov((Intercept), w1)",
                          "plot cov((Intercept), w1)", "plot w1")], 2,
              dimnames = list(c("(Intercept)", "w1"), c("(Intercept)", "w1")))
  expect_equal(vc$plot, structure(D, stddev = sqrt(diag(D)), correlation = cov2cor(D)))
  expect_equal(attr(vc, "sc"), sqrt(estimates[["sigma2"]]))
  expect_identical(sigma(fit), sqrt(estimates[["sigma2"]]))
  expect_identical(nobs(fit), 24L)
  per_plot <- coef(fit)$plot
  expect_equal(per_plot[, "(Intercept)"], beta[[1]] + effects$plot[, 1])
  expect_equal(per_plot[, "x1"], rep(beta[[2]], 6))
  expect_equal(per_plot[, "w1"], effects$plot[, 2])
  expect_output(print(vc), "plot\\s+\\(Intercept\\)")
  expect_output(print(vc), "Residual")
})

test_that("the iteration says what it estimates and gives no intervals", {
  fit <- quick_fit(chains = 2)
  shown <- capture.output(print(fit))
  expect_true(any(grepl("not posterior uncertainty", shown)))
  s <- summary(fit)
  expect_identical(colnames(s$statistics),
                   c("Estimate", "MCSE mean", "R-hat", "ESS bulk", "ESS tail"))
  expect_false(any(grepl("%", capture.output(print(s)))))
  for (name in colnames(fit$path[[1]])) {
    chains <- cbind(fit$path[[1]][, name], fit$path[[2]][, name])
    expect_equal(s$statistics[name, "MCSE mean"], posterior::mcse_mean(chains), info = name)
  }
  for (generic in list(vcov, confint))
    expect_error(generic(fit), "point estimates only.*method = \"bayes\"")
  expect_identical(as.mcmc(fit, variable = coda::varnames(fit$path)), fit$path)
  skip_if_not_installed("posterior")
  draws <- posterior::as_draws(fit)
  expect_identical(posterior::nchains(draws), 2L)
  expect_identical(posterior::variables(draws)[seq_len(coda::nvar(fit$path))],
                   colnames(fit$path[[1]]))
  expect_s3_class(posterior::summarise_draws(fit), "draws_summary")
})

test_that("center = TRUE fits the standardised data and maps every result back", {
  d <- crossed_frame()
  d$y <- 5000 + 1000 * d$y
  formula <- y ~ x1 + (1 + w1 | plot) + (1 | week)
  centred <- quietly_short(pemrix_fit(method = "podm0", formula, data = d, center = TRUE, n_kept = 30,
                                      n_burnin = 5, seed = 2, progress = FALSE))
  # The same fit by hand: the standardised data, then the map back.
  s <- lapply(d[c("y", "x1", "w1")], function(x) c(mean(x), sd(x)))
  by_hand <- transform(d, y = (y - s$y[1]) / s$y[2], x1 = (x1 - s$x1[1]) / s$x1[2],
                       w1 = (w1 - s$w1[1]) / s$w1[2])
  plain <- suppressWarnings(pemrix_fit(method = "podm0", formula, data = by_hand, n_kept = 30, n_burnin = 5,
                                       seed = 2, progress = FALSE))
  e <- plain$estimates
  sy <- s$y[2]
  expect_equal(fixef(centred)[["x1"]], sy * e[["x1"]] / s$x1[2])
  expect_equal(fixef(centred)[["(Intercept)"]],
               s$y[1] + sy * (e[["(Intercept)"]] - e[["x1"]] * s$x1[1] / s$x1[2]))
  expect_equal(sigma(centred)^2, sy^2 * e[["sigma2"]])
  A <- matrix(c(1, 0, -s$w1[1] / s$w1[2], 1 / s$w1[2]), 2)
  expect_equal(unname(as.matrix(unclass(VarCorr(centred))$plot)[1:2, 1:2]),
               unname(sy^2 * A %*% VarCorr(plain)$plot[1:2, 1:2] %*% t(A)))
  expect_equal(unname(as.matrix(ranef(centred)$plot)),
               unname(sy * as.matrix(ranef(plain)$plot) %*% t(A)))
  # The uncentred fit of the same data is pulled by the fixed prior of beta,
  # and says so.
  expect_warning(quietly_short(pemrix_fit(method = "podm0", formula, data = d, n_kept = 30, n_burnin = 5,
                                          seed = 2, progress = FALSE)),
                 "large against the fixed N\\(0, 100 I\\) prior.*center = TRUE")
})

test_that("scales the method cannot carry are warned about or refused", {
  d <- crossed_frame()
  expect_warning(quietly_short(pemrix_fit(method = "podm0", transform(d, y = y * 1e-300), y = "y",
                                          group = "plot", position = "week", n_kept = 3,
                                          n_burnin = 0, seed = 1, progress = FALSE)),
                 "varies little.*center = TRUE")
  expect_error(pemrix_fit(method = "podm0", transform(d, y = y * 1e160), y = "y", group = "plot",
                          position = "week", n_kept = 3, n_burnin = 0, seed = 1,
                          progress = FALSE),
               "cannot be fitted at this scale.*the response")
  expect_error(pemrix_fit(method = "podm0", transform(d, x1 = x1 * 1e200), y = "y", fixed = "x1",
                          group = "plot", position = "week", n_kept = 3, n_burnin = 0,
                          seed = 1, progress = FALSE),
               "sums of squares of 'x1' overflow")
})

test_that("a slowly mixing estimate is warned about", {
  warnings <- list()
  withCallingHandlers(
    pemrix_fit(method = "podm0", crossed_frame(), y = "y", group = "plot", position = "week",
               n_kept = 30, n_burnin = 0, seed = 4, progress = FALSE),
    warning = function(w) {
      warnings[[length(warnings) + 1L]] <<- w
      invokeRestart("muffleWarning")
    })
  classes <- vapply(warnings, function(w) class(w)[1L], character(1L))
  expect_identical(classes, c("pemrix_warning_ess", "pemrix_warning_convergence"))
  expect_match(conditionMessage(warnings[[1L]]),
               "^bulk or tail effective sizes below 100 \\(100 per chain\\) for ")
  expect_match(conditionMessage(warnings[[2L]]),
               "^R-hat above 1.05 for .*: the two halves of the chain have not reached one distribution")
})

test_that("several chains form an mcmc.list whose first chain is the single fit", {
  single <- quick_fit()
  three <- quick_fit(chains = 3)
  expect_true(coda::is.mcmc.list(three$path))
  expect_length(three$path, 3L)
  expect_identical(three$path[[1]], single$path)
  expect_false(identical(three$path[[2]], three$path[[3]]))
  expect_identical(rownames(three$chain_estimates), paste("chain", 1:3))
  expect_equal(three$estimates, colMeans(three$chain_estimates))
})

test_that("every chain starts from an empty deviate cache", {
  before <- quick_fit()
  # podm0's starting values on a 2 x 3 layout, with no sweep, draw an odd
  # number of standard normals: the second deviate of the last pair stays
  # cached.
  in_temp_dir(fit_console(2, 3, example_rows(2, 3), 0, 0))
  after <- quick_fit()
  expect_identical(after$path, before$path)
})

test_that("the caller's generator kind and seed are left as they were", {
  setups <- list(
    "default generator" = function() { RNGkind("default", "default", "default"); set.seed(3) },
    "another kind" = function() { RNGkind("Wichmann-Hill", "Box-Muller"); set.seed(8) },
    "no .Random.seed" = function() {
      RNGkind("Knuth-TAOCP-2002")
      rm(".Random.seed", envir = globalenv())
    })
  on.exit({ RNGkind("default", "default", "default"); set.seed(NULL) })
  for (name in names(setups)) {
    for (chains in c(1, 2)) {
      state <- generator_around(setups[[name]], quick_fit(chains = chains))
      expect_identical(state$after, state$before, info = name)
    }
  }
})

test_that("seed = NULL takes the seed from R's generator: set.seed() reproduces a fit", {
  on.exit(set.seed(NULL))
  set.seed(5)
  first <- quick_fit(seed = NULL)
  second <- quick_fit(seed = NULL)
  set.seed(5)
  again <- quick_fit(seed = NULL)
  expect_type(first$seed, "integer")
  expect_false(identical(first$path, second$path))
  expect_identical(again$path, first$path)
  expect_identical(quick_fit(seed = first$seed)$path, first$path)
  # The generator moved on by the one draw that gave the seed.
  set.seed(5)
  quick_fit(seed = NULL)
  after <- .Random.seed
  set.seed(5)
  sample.int(.Machine$integer.max, 1L)
  expect_identical(after, .Random.seed)
})

test_that("no file appears anywhere unless a directory is named", {
  work <- tempfile("pemrix-work-")
  dir.create(work)
  old <- setwd(work)
  on.exit({ setwd(old); unlink(work, recursive = TRUE) })
  temporary <- list.files(tempdir())
  quick_fit(chains = 2)
  expect_identical(list.files(work, all.files = TRUE, no.. = TRUE), character())
  expect_identical(list.files(tempdir()), temporary)
  expect_identical(getwd(), normalizePath(work))
})

test_that("progress counts every chain's sweeps on stderr, never on stdout", {
  old <- options(cli.progress_show_after = 0, cli.dynamic = FALSE)
  on.exit(options(old))
  messages <- capture.output(output <- capture.output(
    fit <- quick_fit(chains = 2, progress = TRUE)), type = "message")
  expect_identical(output, character())
  expect_identical(fit$path, quick_fit(chains = 2)$path)
  expect_match(messages, "^chain [12]/2 .* [0-9]+/50 sweeps", all = FALSE)
  expect_match(messages, "^chain 2/2 .* 50/50 sweeps", all = FALSE)
})

test_that("print and plot describe the fit", {
  fit <- quick_fit(chains = 2)
  expect_output(print(fit), "24 rows; levels: plot 6, week 4")
  expect_output(print(fit), "2 chains of 20 recorded sweeps after 5 burn-in sweeps, seed 11")
  file <- tempfile(fileext = ".pdf")
  grDevices::pdf(file)
  expect_invisible(plot(fit))
  expect_invisible(plot(fit, variable = "sigma2", density = FALSE))
  grDevices::dev.off()
  unlink(file)
  expect_error(plot(fit, variable = "beta9"), "no variable is named 'beta9'",
               class = "pemrix_error_input")
})

test_that("the routine's reports come back once, counted, with their first lines", {
  skip_if_not(file.exists("/dev/full"), "no /dev/full on this system")
  directory <- tempfile("pemrix-full-")
  on.exit(unlink(directory, recursive = TRUE))
  dir.create(directory)
  file.symlink("/dev/full", file.path(directory, "aa00.out"))
  expect_warning(
    fit <- quietly_short(pemrix_fit(method = "podm0", crossed_frame(), y = "y", fixed = "x1",
                                    group = "plot", position = "week", n_kept = 3,
                                    n_burnin = 0, seed = 1, progress = FALSE,
                                    directory = directory)),
    paste0("chain 1: the fitting routine reported 1 line:\npodm0: cannot write \"",
           normalizePath(directory), "/aa00.out\": No space left on device"),
    fixed = TRUE)
  # The fit itself is in memory and complete.
  expect_identical(dim(fit$path), c(3L, 4L))
})
