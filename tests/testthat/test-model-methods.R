# The model behind a fit in lme4's shapes (formula, terms, model frame, the
# fixed and random designs, weights, residual degrees of freedom), compared
# with lmer's for the same model; the log-likelihood and deviance with the
# meaning they are documented with; and a fit from columns answering with
# the formula that fits the same model.

test_that("formula, terms, model.frame, model.matrix and df.residual are lmer's", {
  skip_if_not_installed("lme4")
  for (name in c("penicillin", "slope")) {
    fit <- if (name == "penicillin") penicillin_fit() else slope_fit()
    reference <- if (name == "penicillin") penicillin_lmer() else slope_lmer()
    expect_identical(formula(fit), formula(reference), info = name)
    expect_identical(formula(fit, fixed.only = TRUE), formula(reference, fixed.only = TRUE))
    expect_equal(formula(fit, random.only = TRUE), formula(reference, random.only = TRUE),
                 ignore_attr = TRUE)
    expect_equal(model.frame(fit), model.frame(reference), ignore_attr = TRUE)
    expect_identical(attr(terms(fit), "predvars"), attr(terms(reference), "predvars"))
    expect_identical(attr(terms(fit), "term.labels"), attr(terms(reference), "term.labels"))
    expect_identical(unclass(model.matrix(fit))[, ], unclass(model.matrix(reference))[, ])
    Z <- model.matrix(fit, type = "random")
    expect_s4_class(Z, "sparseMatrix")
    expect_identical(as.matrix(Z), as.matrix(lme4::getME(reference, "Z")))
    expect_identical(df.residual(fit), as.integer(df.residual(reference)))
    expect_identical(weights(fit), rep(1, nobs(fit)))
  }
})

test_that("logLik is the posterior mean log-likelihood given the effects; deviance -2 times it", {
  fit <- penicillin_fit()
  draws <- as.matrix(fit)
  d <- penicillin_data()
  mu <- draws[, "(Intercept)"] +
    draws[, sprintf("r_plate[%s,(Intercept)]", d$plate)] +
    draws[, sprintf("r_sample[%s,(Intercept)]", d$sample)]
  pointwise <- dnorm(matrix(d$diameter, nrow(mu), ncol(mu), byrow = TRUE), mu,
                     sqrt(draws[, "sigma2"]), log = TRUE)
  expect_equal(unclass(logLik(fit)), mean(rowSums(pointwise)), ignore_attr = TRUE,
               tolerance = 1e-12)
  expect_identical(attr(logLik(fit), "nobs"), 144L)
  expect_identical(deviance(fit), -2 * as.numeric(logLik(fit)))
  # No maximised likelihood, no information criterion.
  expect_identical(AIC(fit), NA_real_)
  iteration <- quick_fit()
  for (generic in list(logLik, deviance))
    expect_error(generic(iteration), "needs a posterior sample", class = "pemrix_error_input")
})

test_that("weights are the fit's, in the data's rows, na.exclude's rows NA", {
  d <- crossed_frame()
  d$w <- rep(c(0.5, 2), 12)
  d$x1[5] <- NA
  fit <- suppressMessages(lean_fit(y ~ x1 + (1 | plot) + (1 | week), d, weights = w,
                                   na.action = na.exclude, n_kept = 50))
  expect_identical(weights(fit), replace(d$w, 5, NA))
  expect_identical(model.frame(fit)[["(weights)"]], d$w[-5])
  expect_identical(names(model.frame(fit, fixed.only = TRUE)), c("y", "x1", "(weights)"))
  expect_error(weights(fit, type = "robust"), "`type` must be one of",
               class = "pemrix_error_input")
})

test_that("a fit from columns has lme4's formula of the same model and its frame", {
  skip_if_not_installed("lme4")
  fit <- quick_fit()
  formula <- formula(fit)
  expect_identical(deparse1(formula),
                   "y ~ 0 + x1 + x2 + (0 + w1 + w2 | plot) + (0 + z1 + z2 | week)")
  frame <- model.frame(fit)
  expect_identical(names(frame), c("y", "x1", "x2", "w1", "w2", "z1", "z2", "plot", "week"))
  # lmer builds the same designs from them.
  reference <- suppressWarnings(suppressMessages(lme4::lFormula(formula, data = frame,
    control = lme4::lmerControl(check.nobs.vs.nRE = "ignore"))))
  expect_identical(unname(unclass(model.matrix(fit))[, ]), unname(reference$X[, ]))
  expect_identical(unname(as.matrix(model.matrix(fit, type = "random"))),
                   unname(as.matrix(Matrix::t(reference$reTrms$Zt))))
})
