# Fits through pemrix_fit: the data layout handed to the routine, the result
# object, reproducibility, and what the fit leaves behind.

test_that("the rows reach the routine ordered and in their 17 columns", {
  d <- crossed_frame(m = 2L, J = 3L)
  d <- d[c(6, 2, 4, 1, 5, 3), ]
  layout <- Pemrix:::build_layout(
    d, "y", "x2", c("w2", "w1"), "z1", "plot", "week",
    names = list(fixed = NULL, group = NULL, position = NULL))
  rows <- matrix(layout$rows, ncol = 17L, byrow = TRUE)
  ordered <- crossed_frame(m = 2L, J = 3L)
  expected <- cbind(ordered$y, ordered$x2, 0, 0, 0, ordered$w2, ordered$w1,
                    0, 0, 0, ordered$z1, 0, 0, 0, 0, 0, 0)
  expect_identical(rows, unname(expected))
  expect_identical(layout[c("n_groups", "n_positions", "n_rows")],
                   list(n_groups = 2L, n_positions = 3L, n_rows = 6L))
  expect_identical(layout$covariates,
                   list(fixed = "x2", group = c("w2", "w1"), position = "z1"))
})

test_that("groups and positions are ordered by factor levels or by value", {
  d <- crossed_frame(m = 3L, J = 2L)
  # Levels in a chosen order: the rows of plot 'p3' come first.
  by_level <- Pemrix:::build_layout(
    transform(d, plot = factor(plot, levels = c("p3", "p1", "p2"))),
    "y", NULL, NULL, NULL, "plot", "week",
    names = list(fixed = NULL, group = NULL, position = NULL))
  expect_identical(by_level$groups, c("p3", "p1", "p2"))
  expect_identical(matrix(by_level$rows, ncol = 17, byrow = TRUE)[, 1],
                   d$y[c(5, 6, 1, 2, 3, 4)])
  # Numbers sort numerically, not as text.
  numeric_ids <- Pemrix:::build_layout(
    transform(d, week = week * 5), "y", NULL, NULL, NULL, "plot", "week",
    names = list(fixed = NULL, group = NULL, position = NULL))
  expect_identical(numeric_ids$positions, c(5, 10))
})

test_that("a shuffled data frame gives the fit of the ordered one", {
  d <- crossed_frame()
  ordered <- quick_fit(d)
  shuffled <- quick_fit(d[c(17, 3, 24, 9, 1, 12, 20, 6, 14, 2, 22, 8, 11, 5,
                            19, 16, 23, 4, 10, 13, 7, 21, 15, 18), ])
  expect_identical(shuffled$path, ordered$path)
  expect_identical(shuffled$averages, ordered$averages)
})

test_that("vectors and matrices give the fit of the data frame", {
  d <- crossed_frame()
  from_frame <- quick_fit(d)
  from_vectors <- with(d, pemrix_fit(
    y = y, fixed = cbind(x1, x2), group_covariates = cbind(w1, w2),
    position_covariates = cbind(z1, z2), group = plot, position = week,
    n_kept = 20, n_burnin = 5, seed = 11, progress = FALSE))
  expect_identical(from_vectors$path, from_frame$path)
})

test_that("the result holds the path, the averages, the call and the seed", {
  fit <- quick_fit()
  expect_s3_class(fit, "pemrix_fit")
  expect_true(coda::is.mcmc(fit$path))
  expect_identical(colnames(fit$path), c("x1", "x2", "sigma2"))
  expect_identical(dim(fit$path), c(20L, 3L))
  expect_identical(stats::start(fit$path), 6)
  expect_identical(fit$seed, 11L)
  expect_identical(fit$call[[1]], as.name("pemrix_fit"))
  expect_identical(dimnames(fit$averages),
                   list("chain 1", c("x1", "x2", "sigma2")))
  # The path and the averages are written with six significant digits; the
  # averages are of the unrounded values.
  expect_equal(colMeans(as.matrix(fit$path)), fit$averages[1, ],
               tolerance = 1e-5)
  expect_identical(coef(fit), fit$averages[1, c("x1", "x2")])
  expect_identical(coda::as.mcmc(fit), fit$path)
})

test_that("several chains form an mcmc.list whose first chain is the single fit", {
  single <- quick_fit()
  three <- quick_fit(chains = 3)
  expect_true(coda::is.mcmc.list(three$path))
  expect_length(three$path, 3L)
  expect_identical(three$path[[1]], single$path)
  expect_false(identical(three$path[[2]], three$path[[3]]))
  expect_identical(rownames(three$averages), paste("chain", 1:3))
})

test_that("every chain starts from an empty deviate cache", {
  before <- quick_fit()
  # A lone standard normal leaves the second deviate of its pair cached.
  .C("gasdev", PACKAGE = "Pemrix")
  after <- quick_fit()
  expect_identical(after$path, before$path)
})

test_that("fewer covariates than slots fill the others with zeros", {
  d <- crossed_frame()
  cases <- list(
    list("one fixed covariate, nothing else",
         list(fixed = d$x1), list(fixed = cbind(x1 = d$x1, 0, 0, 0)),
         c("x1", "sigma2")),
    list("no group covariates",
         list(fixed = d$x1, group_covariates = NULL),
         list(fixed = d$x1, group_covariates = matrix(0, 24, 5)),
         c("x1", "sigma2")),
    list("one position covariate",
         list(position_covariates = cbind(d$z1)),
         list(position_covariates = cbind(d$z1, 0, 0, 0, 0, 0, 0)),
         "sigma2"))
  for (case in cases) {
    common <- list(y = d$y, group = d$plot, position = d$week, n_kept = 10,
                   n_burnin = 3, seed = 4, progress = FALSE)
    fewer <- do.call(pemrix_fit, c(common, case[[2]]))
    zero_filled <- do.call(pemrix_fit, c(common, case[[3]]))
    expect_identical(colnames(fewer$path), case[[4]], info = case[[1]])
    expect_identical(unname(as.matrix(fewer$path)),
                     unname(as.matrix(zero_filled$path[, case[[4]]])),
                     info = case[[1]])
  }
})

test_that("unnamed covariates are named by their variable or their slot", {
  d <- crossed_frame()
  dose <- d$x1
  fit <- pemrix_fit(y = d$y, fixed = dose, group = d$plot, position = d$week,
                    n_kept = 3, n_burnin = 0, seed = 1, progress = FALSE)
  expect_identical(colnames(fit$path), c("dose", "sigma2"))
  fit <- pemrix_fit(y = d$y, fixed = unname(cbind(d$x1, d$x2)), group = d$plot,
                    position = d$week, n_kept = 3, n_burnin = 0, seed = 1,
                    progress = FALSE)
  expect_identical(colnames(fit$path), c("x1", "x2", "sigma2"))
})

test_that("no file appears in the working directory or in tempdir", {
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

test_that("a named directory keeps the routine's files", {
  directory <- tempfile("pemrix-kept-")
  on.exit(unlink(directory, recursive = TRUE))
  fit <- quick_fit(directory = directory)
  path <- file.path(directory, c("aa00.path", "aa00.out"))
  expect_true(all(file.exists(path)))
  expect_length(readLines(path[1]), 20L)
  # The routine appends to "aa00.out"; the result takes the line of this fit.
  again <- quick_fit(directory = directory, seed = 12)
  expect_length(readLines(path[2]), 2L)
  expect_false(identical(again$averages, fit$averages))
  two <- quick_fit(directory = directory, chains = 2)
  expect_true(all(file.exists(file.path(directory, c("chain1", "chain2"),
                                        "aa00.path"))))
  expect_identical(two$path[[1]], fit$path)
})

test_that("a chain whose files cannot be written fails with the routine's report", {
  directory <- tempfile("pemrix-blocked-")
  on.exit(unlink(directory, recursive = TRUE))
  dir.create(file.path(directory, "aa00.path"), recursive = TRUE)
  expect_error(quick_fit(directory = directory),
               paste0("chain 1: the fitting routine wrote no 'aa00.path'. ",
                      "The routine reported:\npodm0: cannot open \"aa00.path\""))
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
  state <- generator_around(setups[["no .Random.seed"]], quick_fit(seed = NULL))
  expect_identical(state$after, state$before)
  expect_null(state$after$seed)
})

test_that("a fit without a seed records one that reproduces it", {
  fit <- quick_fit(seed = NULL)
  expect_type(fit$seed, "integer")
  expect_identical(quick_fit(seed = fit$seed)$path, fit$path)
})

test_that("print, summary and plot describe the fit", {
  fit <- quick_fit(chains = 2)
  expect_output(print(fit), "6 groups x 4 positions \\(24 rows\\)")
  expect_output(print(fit), "2 chains of 20 recorded sweeps after 5 burn-in sweeps, seed 11")
  s <- summary(fit)
  expect_identical(colnames(s$statistics),
                   c("Mean", "SD", "2.5%", "25%", "50%", "75%", "97.5%",
                     "Eff. size", "R-hat", "R-hat upper"))
  pooled <- rbind(as.matrix(fit$path[[1]]), as.matrix(fit$path[[2]]))
  expect_equal(s$statistics[, "Mean"], colMeans(pooled))
  expect_equal(s$statistics[, "50%"], apply(pooled, 2, median))
  expect_equal(s$statistics[, "R-hat"],
               coda::gelman.diag(fit$path, autoburnin = FALSE,
                                 multivariate = FALSE)$psrf[, 1])
  expect_output(print(s), "R-hat")
  one <- summary(quick_fit())
  expect_false("R-hat" %in% colnames(one$statistics))
  file <- tempfile(fileext = ".pdf")
  grDevices::pdf(file)
  expect_invisible(plot(fit))
  expect_invisible(plot(fit, parameters = "sigma2", density = FALSE))
  grDevices::dev.off()
  unlink(file)
  expect_error(plot(fit, parameters = "beta9"), "unknown parameter 'beta9'")
})

test_that("a fit followed in a background process gives the same chains", {
  skip_if_not_installed("callr")
  expected <- quick_fit(chains = 2)
  output <- capture.output(followed <- quick_fit(chains = 2, progress = TRUE))
  expect_identical(followed$path, expected$path)
  expect_identical(followed$averages, expected$averages)
  expect_match(output[length(output)], "chain 2/2 \\[=+\\] 20/20 recorded sweeps")
})

test_that("an interrupt stops a followed fit and its background process", {
  skip_if_not_installed("callr")
  directory <- tempfile("pemrix-interrupted-")
  on.exit(unlink(directory, recursive = TRUE))
  runner <- callr::r_bg(function(directory) {
    library(Pemrix)
    d <- data.frame(g = rep(1:6, each = 4), j = rep(1:4, 6), y = sin(1:24))
    tryCatch(pemrix_fit(d, y = "y", group = "g", position = "j",
                        n_kept = 1e6, n_burnin = 0, seed = 1,
                        directory = directory, progress = TRUE),
             error = function(e) conditionMessage(e))
  }, args = list(directory = directory))
  on.exit(runner$kill(), add = TRUE)
  path <- file.path(directory, "aa00.path")
  for (i in 1:300) {
    if (file.exists(path) && file.size(path) > 0) break
    Sys.sleep(0.1)
  }
  expect_true(file.exists(path))
  runner$interrupt()
  runner$wait(20000)
  expect_false(runner$is_alive())
  expect_match(runner$get_result(), "the fit was interrupted; the background fit has been stopped")
  size <- file.size(path)
  Sys.sleep(0.5)
  expect_identical(file.size(path), size)
})
