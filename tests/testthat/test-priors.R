# Priors per term: the presets' values for any number of terms, a term's
# prior by its printed name, the old arguments for the first two terms, what
# printing a prior, a fit and prior_summary() show, and the default's reach
# of a variance far below sigma2.

formula_design <- function(formula, data)
  Pemrix:::new_design(Pemrix:::formula_pieces(formula, data))

test_that("the presets' values are set from the data's units", {
  d <- crossed_frame()
  design <- formula_design(y ~ x1 + (1 + x2 | plot) + (1 | week), d)
  X <- cbind(1, d$x1)
  coefficients <- solve(crossprod(X), crossprod(X, d$y))
  residual <- sum((d$y - X %*% coefficients)^2) / (24 - 2)
  rms <- c(1, sqrt(mean(d$x2^2)))
  beta_cov <- 100 * 24 * mean(d$y^2) * solve(crossprod(X))
  # The default shares the residual variance among the three standard
  # deviations and sigma.
  A <- sqrt(residual / 4)
  cases <- list(
    list(preset = "default",
         sigma2 = list(kind = "half_t", df = 3, scale = A),
         plot = list(kind = "huang_wand", df = 2, scales = A / rms),
         week = list(kind = "huang_wand", df = 2, scales = A)),
    list(preset = "conjugate",
         sigma2 = list(kind = "inverse_gamma", shape = 0.5, scale = residual / 2),
         plot = list(kind = "inverse_wishart", scale = diag(0.1 * residual / rms^2), df = 3),
         week = list(kind = "inverse_wishart", scale = matrix(0.1 * residual), df = 2)),
    list(preset = "vague",
         sigma2 = list(kind = "inverse_gamma", shape = 0.001, scale = 0.001 * residual),
         plot = list(kind = "inverse_wishart", scale = diag(0.002 * residual / rms^2),
                     df = 1.002),
         week = list(kind = "inverse_wishart", scale = matrix(0.002 * residual), df = 0.002)))
  for (case in cases) {
    values <- Pemrix:::resolve_prior(pemrix_prior(case$preset), design)
    expect_equal(values$beta_mean, c(0, 0), info = case$preset)
    expect_equal(values$beta_cov, beta_cov, info = case$preset)
    expect_equal(values$sigma2, case$sigma2, info = case$preset)
    expect_named(values$terms, c("plot", "week"))
    expect_equal(values$terms$plot, case$plot, info = case$preset)
    expect_equal(values$terms$week, case$week, info = case$preset)
  }
  # The iteration's fixed priors.
  podm0 <- Pemrix:::resolve_prior(pemrix_prior("podm0", terms = list(
    plot = prior_inverse_wishart(df = 3))), design)
  expect_equal(podm0$beta_cov, diag(100, 2))
  expect_equal(podm0$sigma2, list(kind = "inverse_gamma", shape = 0.05, scale = 0.05))
  expect_equal(podm0$terms$week, list(kind = "inverse_wishart", scale = matrix(0.01), df = 0.01))
  expect_equal(podm0$terms$plot$scale, diag(0.01, 2))
  expect_error(pemrix_prior("flat"),
               "`preset` must be one of 'default', 'conjugate', 'vague', 'podm0', not \"flat\"",
               class = "pemrix_error_input")
})

test_that("a term's prior is given by its name, and the old arguments name the first two", {
  d <- crossed_frame()
  formula <- y ~ x1 + (1 + x2 | plot) + (1 | week)
  by_name <- lean_fit(formula, d, n_kept = 30, prior = pemrix_prior(
    sigma2 = prior_inverse_gamma(shape = 2, scale = 0.3),
    terms = list(plot = prior_inverse_wishart(scale = c(0.4, 0.2), df = 4),
                 week = prior_inverse_wishart(df = 5))))
  by_position <- lean_fit(formula, d, n_kept = 30, prior = pemrix_prior(
    sigma2_shape = 2, sigma2_scale = 0.3, group_scale = diag(c(0.4, 0.2)), group_df = 4,
    position_df = 5))
  expect_identical(by_name$path, by_position$path)
  expect_equal(by_name$prior$terms$plot$scale, diag(c(0.4, 0.2)))
  # An inverse-Wishart prior without its scale takes the "conjugate"
  # preset's, the default preset being of another kind.
  conjugate <- Pemrix:::resolve_prior(pemrix_prior("conjugate"), formula_design(formula, d))
  expect_equal(by_name$prior$terms$week$scale, conjugate$terms$week$scale)
  expect_identical(by_name$prior$terms$week$df, 5)
  # The second term on one factor is "factor.1", as lme4 prints it.
  twice <- Pemrix:::resolve_prior(
    pemrix_prior(terms = list(plot.1 = prior_huang_wand(df = 3, scales = 2))),
    formula_design(y ~ x1 + (1 | plot) + (0 + x2 | plot) + (1 | week), d))
  expect_named(twice$terms, c("plot", "plot.1", "week"))
  expect_equal(twice$terms$plot.1, list(kind = "huang_wand", df = 3, scales = 2))
  expect_identical(twice$terms$plot$kind, "huang_wand")
  expect_identical(twice$sources$terms, list(plot = FALSE, plot.1 = TRUE, week = FALSE))
})

test_that("the kinds a user chooses without values take the data's scales", {
  d <- crossed_frame()
  design <- formula_design(y ~ x1 + (1 + x2 | plot) + (1 | week), d)
  squares <- Pemrix:::least_squares(design)
  for (preset in c("conjugate", "podm0")) {
    values <- Pemrix:::resolve_prior(pemrix_prior(
      preset, sigma2 = prior_half_t(), terms = list(plot = prior_huang_wand())), design)
    A <- sqrt(squares$residual / 4)
    expect_equal(values$sigma2, list(kind = "half_t", df = 3, scale = A))
    expect_equal(values$terms$plot,
                 list(kind = "huang_wand", df = 2, scales = A / sqrt(c(1, mean(d$x2^2)))))
  }
  # A family without a residual variance has no prior for it.
  binomial <- design
  binomial$family <- stats::binomial()
  expect_null(Pemrix:::resolve_prior(pemrix_prior(), binomial)$sigma2)
  expect_error(Pemrix:::resolve_prior(pemrix_prior(sigma2 = prior_half_t()), binomial),
               "has no residual variance, so `sigma2` of the prior has nothing to apply to")
})

test_that("printing a prior shows what was given and what comes from the preset", {
  prior <- pemrix_prior(sigma2 = prior_half_t(df = 4, scale = 2),
                        terms = list(Subject = prior_huang_wand(scales = c(10, 1))),
                        group_df = 5)
  shown <- capture.output(print(prior))
  expect_identical(shown, c(
    "Pemrix prior, preset \"default\" for what is not set here:",
    "  sigma2       half-t(df 4, scale 2)",
    "  Subject      Huang-Wand(df 2, scales 10, 1)",
    "  first term   inverse-Wishart(df 5, scale from the preset)",
    paste0("The preset \"default\": beta normal, mean 0, covariance 100 N s_y^2 (X'WX)^-1; ",
           "sigma half-t(3, A); each term Huang-Wand(2, A / rms(w)): every sd ",
           "half-t(2), correlations uniform; A = s_e / sqrt(Q + 1), Q the number of the ",
           "terms' sds;"),
    "  s_y^2 the mean square of the response, s_e^2 the residual variance of its",
    "  least-squares fit on the fixed covariates, w a term's covariate; for a",
    "  binomial or Poisson response s_e is the link's unit (pi / sqrt(3) for the",
    "  logit link, 1 for the probit and the log) and the default's beta is on",
    "  the link scale (see ?pemrix_prior).",
    "The values in use are resolved from the data at the fit; printing the fit,",
    "  summary() and prior_summary() show them."))
})

test_that("a fit, its summary and prior_summary show the values in use", {
  d <- crossed_frame()
  fit <- lean_fit(y ~ x1 + (1 + x2 | plot) + (1 | week), d, n_kept = 100,
                  prior = pemrix_prior(terms = list(week = prior_inverse_wishart(scale = 0.5,
                                                                                df = 3))))
  values <- fit$prior
  A <- values$terms$plot$scales
  lines <- c(sprintf("  (Intercept) normal(mean 0, sd %s), correlated",
                     format(signif(sqrt(values$beta_cov[1, 1]), 4), digits = 4)),
             sprintf("  x1          normal(mean 0, sd %s), correlated",
                     format(signif(sqrt(values$beta_cov[2, 2]), 4), digits = 4)),
             sprintf("  sigma       half-t(df 3, scale %s)",
                     format(signif(values$sigma2$scale, 4), digits = 4)),
             sprintf(paste0("  plot        Huang-Wand(df 2, scales %s, %s): each sd ",
                            "half-t(2), correlations uniform"),
                     format(signif(A[1], 4), digits = 4), format(signif(A[2], 4), digits = 4)),
             "  week        inverse-Wishart(df 3, scale 0.5)  (given)",
             "  (the preset \"default\" for what is not marked as given)")
  expect_identical(capture.output(print(values)), lines)
  printed <- capture.output(print(fit))
  expect_identical(printed[match("Priors in use:", printed) + seq_along(lines)], lines)
  summarised <- capture.output(print(summary(fit)))
  expect_identical(summarised[match("Priors in use:", summarised) + seq_along(lines)], lines)
  table <- prior_summary(fit)
  expect_s3_class(table, "data.frame")
  expect_identical(table$group, c("", "", "Residual", "plot", "week"))
  expect_identical(table$parameter, c("(Intercept)", "x1", "sigma", "covariance", "covariance"))
  expect_identical(table$source, c("default", "default", "default", "default", "given"))
  expect_identical(capture.output(print(table)), c("Priors in use:", lines))
  skip_if_not_installed("rstantools")
  expect_identical(rstantools::prior_summary(fit), table)
})

test_that("the default's values keep their bits: weights, an offset, a slope, rows out of order", {
  # Every number of the resolved default, as it was when first recorded: a
  # change to how the data's scales are summed (their order, a temporary
  # dropped or a native sum in place of R's) must leave these, and so every
  # draw, as they are. R's sums accumulate in long double, whose width is
  # the platform's; recorded on x86_64. Under valgrind, whose long double
  # has only double's precision, the last bits differ.
  skip_if_not(identical(Sys.info()[["machine"]], "x86_64"), "recorded on x86_64")
  skip_if(identical(Sys.getenv("PEMRIX_UNDER_VALGRIND"), "1"),
          "valgrind computes long double with double's precision")
  set.seed(7)
  n <- 60
  d <- data.frame(g = factor(sample(letters[1:6], n, TRUE)), h = factor(sample(1:5, n, TRUE)),
                  x = rnorm(n), z = runif(n), w = rexp(n) + 0.5, o = rnorm(n, sd = 0.3))
  d$y <- 2 + d$x + rnorm(6)[d$g] * (1 + d$z) + rnorm(5)[d$h] + d$o + rnorm(n)
  d <- d[sample.int(n), ]
  fit <- pemrix_fit(y ~ x + (1 + z | g) + (1 | h), d, weights = w, offset = o, n_kept = 2,
                    n_burnin = 0, seed = 1, progress = FALSE)
  p <- fit$prior
  recorded <- c("0x0p+0", "0x0p+0", "0x1.0e7394f3b96a8p+10", "-0x1.b47a47e400e2p+6",
                "-0x1.b47a47e400e2p+6", "0x1.730c32fde3p+10", "0x1.8p+1",
                "0x1.6ca2095d91833p+0", "0x1p+1", "0x1.6ca2095d91833p+0",
                "0x1.230c772c58e68p+1", "0x1p+1", "0x1.6ca2095d91833p+0")
  expect_identical(c(p$beta_mean, p$beta_cov, p$sigma2$df, p$sigma2$scale,
                     unlist(lapply(p$terms, function(t) c(t$df, t$scales)), use.names = FALSE)),
                   as.numeric(recorded))
  expect_identical(vapply(p$terms, `[[`, "", "kind"), c(g = "huang_wand", h = "huang_wand"))
  expect_identical(p$sigma2$kind, "half_t")
})

test_that("the default reaches down to a variance at 1 % of sigma2; the conjugate preset cannot", {
  # Four data sets of the study's fast scenario (bench/coverage.R): 30 x 20
  # crossed, var(g) 0.5, var(j) 0.01, sigma2 1. The conjugate preset's
  # inverse-gamma density vanishes at 0 and its scale carries the other
  # term's variance, so its interval for var(j) stops near the truth; the
  # default's half-t density is positive at 0 and its interval holds the
  # truth with room below.
  truth <- 0.01
  intervals <- lapply(1:4, function(s) {
    set.seed(200000 + s)
    d <- expand.grid(j = 1:20, g = 1:30)
    d$x <- rnorm(nrow(d))
    d$y <- 1 + 0.5 * d$x + rnorm(30, sd = sqrt(0.5))[d$g] + rnorm(20, sd = 0.1)[d$j] +
      rnorm(nrow(d))
    sapply(c("default", "conjugate"), function(preset) {
      fit <- lean_fit(y ~ x + (1 | g) + (1 | j), d, n_kept = 3000, n_burnin = 500,
                      seed = s, prior = pemrix_prior(preset))
      confint(fit, parm = "j (Intercept)")[1, ]
    })
  })
  lower <- sapply(intervals, function(i) i[1, ])
  upper <- sapply(intervals, function(i) i[2, ])
  expect_true(all(lower["default", ] < truth / 10 & upper["default", ] > truth))
  expect_true(all(lower["conjugate", ] > truth / 2))
})

test_that("with center = TRUE a default prior that does not map back is shown as the centred one", {
  # Centring x2 beside the plot's intercept mixes the two coefficients: the
  # default Huang-Wand prior, set on the centred data, is the prior of the
  # centred and scaled covariates' effects, and printed as such.
  fit <- lean_fit(y ~ x1 + (1 + x2 | plot) + (1 | week), crossed_frame(), n_kept = 20,
                  center = TRUE)
  expect_true(fit$prior$terms$plot$centred)
  expect_null(fit$prior$terms$week$centred)
  shown <- capture.output(print(fit$prior))
  expect_match(shown[4], paste0("^  plot +Huang-Wand\\(df 2, scales [0-9.]+, [0-9.]+, for the ",
                                "centred and scaled covariates\\): each sd half-t\\(2\\)"))
})
