# The full Bayesian sampler through pemrix_fit: any layout, random slopes on
# row covariates, the same bits from either interface and any row order,
# priors in the data's units, the refusals, and the methods on its draws.

# Subjects x items with gaps and replicates: 8 subjects, 5 items, every
# subject missing some items and repeating others; a row covariate x.
unbalanced_frame <- function() {
  cells <- expand.grid(item = 1:5, subject = 1:8)
  cells <- cells[(cells$subject + 2 * cells$item) %% 4 != 0, ]
  cells <- rbind(cells, cells[c(1, 5, 9, 14, 20), ])
  i <- seq_len(nrow(cells))
  data.frame(subject = paste0("s", cells$subject), item = paste0("i", cells$item),
             x = sin(1.3 * i), y = 2 + 0.4 * sin(1.3 * i) + 0.3 * cells$subject -
               0.2 * cells$item + 0.5 * cos(2.1 * i), stringsAsFactors = FALSE)
}

bayes_fit <- function(formula = y ~ x + (1 + x | subject) + (1 | item),
                      data = unbalanced_frame(), n_kept = 200, ...)
  quietly_short(pemrix_fit(formula, data = data, method = "bayes", n_kept = n_kept,
                           n_burnin = 50, seed = 3, progress = FALSE, ...))

test_that("the formula and the columns give the same draws, in any row order", {
  d <- unbalanced_frame()
  from_formula <- bayes_fit(data = d)
  d$one <- 1
  from_columns <- quietly_short(pemrix_fit(
    d, y = "y", fixed = c("one", "x"), group_covariates = c("one", "x"),
    position_covariates = "one", group = "subject", position = "item",
    method = "bayes", n_kept = 200, n_burnin = 50, seed = 3, progress = FALSE))
  expect_identical(unname(as.matrix(from_formula$path)),
                   unname(as.matrix(from_columns$path)))
  shuffled <- bayes_fit(data = d[rev(seq_len(nrow(d))), ])
  expect_identical(shuffled$path, from_formula$path)
  expect_identical(colnames(from_formula$path),
                   c("(Intercept)", "x", "sigma2", "subject (Intercept)",
                     "subject cov((Intercept), x)", "subject x", "item (Intercept)"))
})

test_that("a fit of 1000 y is the fit of y scaled by 1000", {
  d <- unbalanced_frame()
  fit <- bayes_fit(data = d)
  scaled <- bayes_fit(data = transform(d, y = 1000 * y))
  draws <- as.matrix(fit$path)
  scaled_draws <- as.matrix(scaled$path)
  location <- c("(Intercept)", "x")
  expect_equal(scaled_draws[, location], 1000 * draws[, location], tolerance = 1e-9)
  expect_equal(scaled_draws[, -(1:2)], 1e6 * draws[, -(1:2)], tolerance = 1e-9)
})

test_that("the layouts the iteration refuses are fitted", {
  d <- unbalanced_frame()
  single <- d[-which(d$subject == "s2")[-1], ]  # s2 keeps one row
  fit <- bayes_fit(y ~ x + (1 | subject) + (1 | item), data = single)
  expect_identical(dim(ranef(fit)$subject), c(8L, 1L))
  expect_true(all(is.finite(fit$estimates)))
  # A level without rows after subsetting is dropped, as lme4 drops it.
  subset <- transform(d, subject = factor(subject))[d$subject != "s3", ]
  dropped <- bayes_fit(y ~ x + (1 | subject) + (1 | item), data = subset)
  expect_identical(rownames(ranef(dropped)$subject), paste0("s", c(1:2, 4:8)))
  expect_identical(dropped$path,
                   bayes_fit(y ~ x + (1 | subject) + (1 | item),
                             data = transform(subset, subject = droplevels(subject)))$path)
})

test_that("inputs the sampler cannot take are refused with a message", {
  d <- unbalanced_frame()
  cases <- list(
    list("a single-level factor", list(data = transform(d, item = "i1")),
         "the term 'item' has a single level \\('i1'\\)"),
    list("collinear fixed covariates",
         list(formula = y ~ x + x2 + (1 | subject) + (1 | item),
              data = transform(d, x2 = 2 * x)),
         "the fixed covariates are collinear: 'x2' is a linear combination"),
    list("a random covariate that is zero in every row",
         list(formula = y ~ x + (1 + zero | subject) + (1 | item),
              data = transform(d, zero = 0)),
         "the covariate 'zero' of the term 'subject' is zero in every row"),
    list("no random coefficient",
         list(formula = y ~ x + (0 | subject) + (1 | item)),
         "the term 'subject' has no random coefficient"),
    list("an improper inverse-Wishart prior",
         list(prior = pemrix_prior(group_df = 0.5)),
         "the inverse-Wishart prior of the term 'subject' has df 0.5, which makes it improper in dimension 2"),
    list("the iteration's priors with a random slope",
         list(prior = pemrix_prior("podm0")),
         "proper only for one covariate"),
    list("a scale that is not positive definite",
         list(prior = pemrix_prior(group_scale = matrix(c(1, 2, 2, 1), 2))),
         "`scale` of the prior must be positive definite \\(an inverse-Wishart scale of the term 'subject'\\)"),
    list("a beta mean of the wrong length", list(prior = pemrix_prior(beta_mean = 1:3)),
         "`beta_mean` of the prior must have 2 values"),
    list("a prior that is not one", list(prior = list(beta_mean = 0)),
         "`prior` must be made by pemrix_prior()"),
    list("a directory", list(directory = tempfile()),
         "`directory` keeps the files of the conditional iteration"))
  for (case in cases) {
    arguments <- modifyList(list(formula = y ~ x + (1 + x | subject) + (1 | item),
                                 data = d, method = "bayes", n_kept = 5, n_burnin = 0,
                                 seed = 1, progress = FALSE), case[[2]])
    expect_error(do.call(pemrix_fit, arguments), case[[3]], class = "pemrix_error_input",
                 info = case[[1]])
  }
  expect_error(pemrix_fit(y ~ x + (1 | subject) + (1 | item), data = d, method = "podm0",
                          prior = pemrix_prior()),
               "has fixed priors; `prior` is for method = \"bayes\"")
})

test_that("priors given in the data's units are the same with center = TRUE", {
  d <- unbalanced_frame()
  prior <- pemrix_prior(beta_mean = c(1, 0), beta_cov = diag(c(100, 10)),
                        group_scale = diag(c(0.5, 0.2)), group_df = 4,
                        position_scale = 0.3, position_df = 3,
                        sigma2_shape = 1, sigma2_scale = 0.4)
  plain <- bayes_fit(data = d, prior = prior, n_kept = 4000)
  centred <- bayes_fit(data = d, prior = prior, n_kept = 4000, center = TRUE)
  # The same posterior, sampled on two scales: the means agree within a few
  # Monte Carlo standard errors.
  errors <- Pemrix:::statistics(plain)[, "MCSE mean"]
  difference <- abs(centred$estimates - plain$estimates)
  expect_true(all(difference < 5 * sqrt(2) * errors + 1e-12))
  # Three terms, one of them a random slope beside an intercept, and priors
  # of every kind that centring carries exactly: the same posterior.
  many <- terms_frame(n = 600)
  many$y <- 1000 + 50 * many$y
  prior <- pemrix_prior(beta_cov = 1e6, sigma2 = prior_half_t(df = 4, scale = 40),
                        terms = list(s = prior_inverse_wishart(scale = c(400, 100), df = 3),
                                     k = prior_huang_wand(df = 2, scales = 30)))
  formula <- y ~ x + (1 + x | s) + (1 | i) + (1 | k)
  plain <- lean_fit(formula, many, prior = prior, n_kept = 4000)
  centred <- lean_fit(formula, many, prior = prior, n_kept = 4000, center = TRUE)
  errors <- Pemrix:::statistics(plain)[, "MCSE mean"]
  expect_true(all(abs(centred$estimates - plain$estimates) < 5 * sqrt(2) * errors))
  # The values in use are printed in the data's units in both.
  expect_equal(centred$prior$terms$s$scale, diag(c(400, 100)))
  expect_equal(centred$prior$terms$k$scales, 30)
  expect_equal(centred$prior$sigma2$scale, 40)
  # The preset of the iteration for a random intercept model.
  podm0_priors <- bayes_fit(y ~ x + (1 | subject) + (1 | item), data = d,
                            prior = pemrix_prior("podm0"))
  expect_s3_class(podm0_priors, "pemrix_fit")
})

test_that("the methods are computed from the draws", {
  fit <- bayes_fit(chains = 2)
  draws <- rbind(as.matrix(fit$path[[1]]), as.matrix(fit$path[[2]]))
  expect_equal(vcov(fit), cov(draws[, c("(Intercept)", "x")]))
  expect_equal(unname(confint(fit, parm = "sigma2", level = 0.9)),
               unname(rbind(quantile(draws[, "sigma2"], c(0.05, 0.95)))))
  expect_equal(fit$estimates, colMeans(draws))
  s <- summary(fit)
  expect_identical(colnames(s$statistics),
                   c("Mean", "SD", "2.5%", "50%", "97.5%", "MCSE mean", "MCSE 2.5%",
                     "MCSE 50%", "MCSE 97.5%", "R-hat", "ESS bulk", "ESS tail"))
  d <- unbalanced_frame()[1:4, ]
  predicted <- predict(fit, newdata = d, interval = "credible", level = 0.8)
  g <- match(d$subject, rownames(ranef(fit)$subject))
  j <- match(d$item, rownames(ranef(fit)$item))
  subject <- fit$effects$subject$draws
  item <- fit$effects$item$draws
  linear <- sapply(seq_len(nrow(d)), function(r)
    draws[, "(Intercept)"] + draws[, "x"] * d$x[r] +
      subject[, g[r], "(Intercept)"] + subject[, g[r], "x"] * d$x[r] +
      item[, j[r], "(Intercept)"])
  expect_equal(unname(predicted[, "fit"]), colMeans(linear))
  expect_equal(unname(predicted[, "lwr"]), unname(apply(linear, 2, quantile, 0.1)))
  expect_equal(unname(predicted[, "upr"]), unname(apply(linear, 2, quantile, 0.9)))
  expect_equal(unname(predicted[, "fit"]), unname(predict(fit, newdata = d)),
               tolerance = 1e-10)
  # The posterior covariance of each level's effects, from the library's
  # moments of the two chains, is that of the kept draws.
  variances <- attr(ranef(fit)$subject, "postVar")
  expect_identical(dim(variances), c(2L, 2L, 8L))
  by_draws <- sapply(seq_len(8), function(u) cov(subject[, u, ]))
  expect_equal(matrix(variances, 4), by_draws, tolerance = 1e-8)
  expect_output(print(fit), "95% credible intervals")
  # Without the effects' draws, intervals are those of the fixed part alone.
  lean <- bayes_fit(keep_effects = FALSE)
  expect_null(lean$effects$subject$draws)
  expect_error(predict(lean, newdata = d, interval = "credible"),
               "did not keep; refit with keep_effects = TRUE, or use re.form = NA")
  expect_identical(dim(predict(lean, newdata = d, interval = "credible", re.form = NA)),
                   c(4L, 3L))
})

test_that("the sampler is the default method and mixes the intercept", {
  d <- crossed_frame()
  fit <- quietly_short(pemrix_fit(y ~ 1 + (1 | plot) + (1 | week), data = d,
                                  n_kept = 500, n_burnin = 100, seed = 8,
                                  progress = FALSE))
  expect_identical(fit$method, "bayes")
  expect_gt(fit$diagnostics["(Intercept)", "ess_bulk"], 250)
})
