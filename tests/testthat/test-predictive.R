# Predictive draws: each a function of the same posterior draw's parameters
# and effects, computed here again from as.matrix(); replicated responses in
# one fixed order of R's normals (so a seed gives the same bits, and leaves
# the caller's generator alone); new levels drawn from the fitted covariance
# or from the fit's levels; simulate() at the estimates; prior predictive
# draws with the priors' moments.

# The linear predictor of the Penicillin rows in every draw, from the draws
# of the coefficients and effects.
penicillin_mu <- function(fit, rows = penicillin_data()) {
  draws <- as.matrix(fit)
  draws[, "(Intercept)"] + draws[, sprintf("r_plate[%s,(Intercept)]", rows$plate), drop = FALSE] +
    draws[, sprintf("r_sample[%s,(Intercept)]", rows$sample), drop = FALSE]
}

test_that("linpred, epred, log_lik and posterior_predict are the same draws' functions", {
  fit <- penicillin_fit()
  mu <- penicillin_mu(fit)
  dimnames(mu) <- NULL
  sigma <- as.matrix(fit, variable = "sigma")[, 1]
  expect_identical(posterior_linpred(fit), mu)
  expect_identical(posterior_epred(fit), mu)
  expect_identical(posterior_linpred(fit, transform = TRUE), mu)
  y <- penicillin_data()$diameter
  expect_equal(log_lik(fit), dnorm(matrix(y, nrow(mu), ncol(mu), byrow = TRUE), mu, sigma,
                                   log = TRUE), tolerance = 1e-12)
  # Replicates: mu + sigma z, the normals drawn draw-fastest, row by row.
  replicated <- posterior_predict(fit, draw_ids = c(3, 4000, 17), seed = 8)
  set.seed(8)
  z <- matrix(rnorm(3 * 144), 3)
  expect_equal(replicated, mu[c(3, 4000, 17), ] + sigma[c(3, 4000, 17)] * z,
               tolerance = 1e-12)
  expect_identical(posterior_predict(fit, ndraws = 5, seed = 8),
                   posterior_predict(fit, draw_ids = round(seq(1, 4000, length.out = 5)),
                                     seed = 8))
  expect_identical(predictive_error(fit, draw_ids = 1:2, seed = 1),
                   matrix(y, 2, 144, byrow = TRUE) - posterior_predict(fit, draw_ids = 1:2,
                                                                         seed = 1))
  # The fixed part alone.
  expect_identical(posterior_linpred(fit, re.form = NA, draw_ids = 1:3),
                   matrix(as.matrix(fit)[1:3, "(Intercept)"], 3, 144))
})

test_that("an explicit seed leaves the caller's generator as it was; NULL draws from it", {
  fit <- penicillin_fit()
  set.seed(3)
  before <- .Random.seed
  first <- posterior_predict(fit, ndraws = 2, seed = 11)
  expect_identical(.Random.seed, before)
  expect_identical(simulate(fit, nsim = 2, seed = 11)[, 1:2], simulate(fit, nsim = 2, seed = 11)[, 1:2])
  expect_identical(.Random.seed, before)
  set.seed(11)
  expect_identical(posterior_predict(fit, ndraws = 2), first)
  expect_false(identical(.Random.seed, before))
})

test_that("a new level's effects are drawn from each draw's covariance, shared by its rows", {
  fit <- penicillin_fit()
  new <- data.frame(plate = c("new1", "new1", "new2", "a"), sample = "A")
  expect_error(posterior_linpred(fit, newdata = new), "has levels of 'plate' the fit has not seen",
               class = "pemrix_error_input")
  eta <- posterior_linpred(fit, newdata = new, allow.new.levels = TRUE, seed = 2)
  draws <- as.matrix(fit)
  expect_identical(eta[, 1], eta[, 2])
  expect_false(isTRUE(all.equal(eta[, 1], eta[, 3])))
  expect_equal(eta[, 4], unname(penicillin_mu(fit, new[4, ])[, 1]), tolerance = 1e-12)
  # Standardised by the draw's plate SD, the new effects are standard normal.
  known <- draws[, "(Intercept)"] + draws[, "r_sample[A,(Intercept)]"]
  z <- (eta[, 3] - known) / draws[, "plate sd((Intercept))"]
  expect_lt(abs(mean(z)), 4 / sqrt(4000))
  expect_lt(abs(var(z) - 1), 4 * sqrt(2 / 4000))
  # "uncertainty": in each draw, the effect of one of the fit's plates in
  # that draw.
  eta <- posterior_linpred(fit, newdata = new[3, ], allow.new.levels = TRUE,
                           sample_new_levels = "uncertainty", draw_ids = 1:200, seed = 2)
  plates <- draws[1:200, grep("^r_plate", colnames(draws))]
  taken <- eta[, 1] - known[1:200]
  expect_true(all(vapply(1:200, function(s) any(abs(plates[s, ] - taken[s]) < 1e-12), TRUE)))
  # "old_levels": the same plate in every draw.
  eta <- posterior_linpred(fit, newdata = new[3, ], allow.new.levels = TRUE,
                           sample_new_levels = "old_levels", seed = 2)
  taken <- eta[, 1] - known
  expect_true(any(apply(draws[, grep("^r_plate", colnames(draws))], 2,
                        function(effect) isTRUE(all.equal(unname(effect), taken)))))
  # A new row with a missing value is NA and takes no normal.
  gap <- rbind(new[3, ], data.frame(plate = NA, sample = "A"), new[3, ])
  replicated <- expect_no_warning(posterior_predict(fit, newdata = gap, allow.new.levels = TRUE,
                                                    draw_ids = 1:5, seed = 9))
  expect_true(all(is.na(replicated[, 2])) && !anyNA(replicated[, -2]))
  # Point predictions keep lme4's rule, intervals take the drawn effects.
  point <- predict(fit, newdata = new, allow.new.levels = TRUE)
  expect_equal(point[3], mean(known), tolerance = 1e-12)
  set.seed(4)
  interval <- predict(fit, newdata = new, allow.new.levels = TRUE, interval = "credible")
  expect_gt(interval[3, "upr"] - interval[3, "lwr"], interval[4, "upr"] - interval[4, "lwr"])
  # The fit column is the point prediction, not the mean of the drawn effects.
  expect_identical(interval[, "fit"], point)
})

test_that("simulate() draws at the estimates: new effects (re.form = NA) or their means", {
  fit <- penicillin_fit()
  sims <- simulate(fit, nsim = 400, seed = 6)
  expect_identical(dim(sims), c(144L, 400L))
  expect_identical(names(sims)[1:2], c("sim_1", "sim_2"))
  expect_identical(attr(sims, "seed")[1], 6L)
  vc <- VarCorr(fit)
  total <- vc$plate[1] + vc$sample[1] + sigma(fit)^2
  # The variance of one row over the simulations is the model's at the
  # estimates (within 5 standard errors of a variance of 400 draws).
  expect_lt(abs(var(unlist(sims[1, ])) - total), 5 * total * sqrt(2 / 400))
  conditional <- simulate(fit, nsim = 400, seed = 6, re.form = NULL)
  expect_lt(max(abs(rowMeans(conditional) - fitted(fit))), 5 * sigma(fit) / sqrt(400))
  expect_error(simulate(fit, use.u = TRUE), "unused argument `use.u`",
               class = "pemrix_error_input")
})

test_that("prior predictive draws have the moments of the priors they come from", {
  d <- crossed_frame()
  prior <- pemrix_prior(beta_mean = 10, beta_cov = 0.01,
                        sigma2 = prior_inverse_gamma(shape = 4, scale = 3),
                        terms = list(plot = prior_inverse_wishart(scale = 2, df = 5),
                                     week = prior_inverse_wishart(scale = 1, df = 4)))
  fit <- lean_fit(y ~ 1 + (1 | plot) + (1 | week), d, prior = prior, n_kept = 100)
  draws <- prior_predict(fit, ndraws = 4000, seed = 3)
  expect_identical(dim(draws), c(4000L, 24L))
  # E y = 10; var y = var beta + E D_plot + E D_week + E sigma2
  #             = 0.01 + 2 / (5 - 2) + 1 / (4 - 2) + 3 / (4 - 1).
  expect_lt(abs(mean(draws[, 1]) - 10), 5 * sqrt(2.18 / 4000))
  rows_same_plot <- cov(draws[, 1], draws[, 2])   # rows 1 and 2 share plot p1
  expect_lt(abs(rows_same_plot - (0.01 + 2 / 3)), 0.15)
  expect_identical(prior_predict(fit, ndraws = 4000, seed = 3), draws)
  expect_error(prior_predict(quick_fit()), "needs a fit by the sampler",
               class = "pemrix_error_input")
})

test_that("predictive functions refuse what the fit cannot give, and brms's argument names", {
  fit <- penicillin_fit()
  lean <- lean_fit(penicillin_model, penicillin_data(), keep_effects = FALSE, n_kept = 50)
  cases <- list(
    list(quote(posterior_predict(lean)), "did not keep; refit with keep_effects = TRUE"),
    list(quote(posterior_predict(quick_fit())), "needs a posterior sample"),
    list(quote(posterior_predict(fit, re_formula = NA)), "this method names it `re.form`"),
    list(quote(posterior_epred(fit, allow_new_levels = TRUE)), "names it `allow.new.levels`"),
    list(quote(log_lik(fit, ndraws = 0)), "`ndraws` must be a positive whole number"),
    list(quote(log_lik(fit, ndraws = 5, draw_ids = 1)), "either `ndraws` or `draw_ids`"),
    list(quote(log_lik(fit, draw_ids = 4001)), "positions among the fit's 4000 draws"),
    list(quote(posterior_linpred(fit, sample_new_levels = "mean")),
         "`sample_new_levels` must be one of"))
  for (case in cases)
    expect_error(eval(case[[1]]), case[[2]], class = "pemrix_error_input",
                 info = deparse(case[[1]]))
  expect_identical(dim(posterior_predict(lean, re.form = NA, ndraws = 2)), c(2L, 144L))
})
