# Each package of the mixed-model ecosystem on a fit, beside the same call
# on the lmer fit of the same model: broom.mixed's tidiers (lme4's columns
# and names, values within the posterior's spread), emmeans' marginal means,
# performance's ICC and R-squared, loo on a well-specified model, and
# bayesplot's predictive checks.

# |a - b| in units of the posterior SD `sd`, for a table of quantities.
within_sd <- function(a, b, sd, k = 1) all(abs(a - b) <= k * sd)

test_that("tidy() has lme4's rows and columns, the posterior's summaries as values", {
  skip_under_valgrind()
  skip_if_not_installed("broom.mixed")
  skip_if_not_installed("lme4")
  suppressPackageStartupMessages(library(broom.mixed))
  for (name in c("penicillin", "slope")) {
    fit <- if (name == "penicillin") penicillin_fit() else slope_fit()
    reference <- if (name == "penicillin") penicillin_lmer() else slope_lmer()
    for (scales in list(NULL, c(NA, "vcov"))) {
      ours <- tidy(fit, effects = c("fixed", "ran_pars"), scales = scales)
      theirs <- tidy(reference, effects = c("fixed", "ran_pars"), scales = scales,
                     conf.int = TRUE)
      expect_identical(names(ours), setdiff(names(theirs), "statistic"), info = name)
      expect_identical(ours[c("effect", "group", "term")], theirs[c("effect", "group", "term")])
    }
    ours <- tidy(fit)
    theirs <- tidy(reference)
    fixed <- ours$effect == "fixed"
    expect_true(within_sd(ours$estimate[fixed], theirs$estimate[fixed], ours$std.error[fixed]))
    # The random-effect parameters of a posterior with a few levels lie
    # within two of its SDs of the REML estimates.
    expect_true(within_sd(ours$estimate[!fixed], theirs$estimate[!fixed],
                          ours$std.error[!fixed], k = 2), info = name)
    draws <- as.matrix(fit)
    expect_equal(ours$estimate[ours$term == "sd__Observation"], mean(draws[, "sigma"]))
    expect_true(all(ours$conf.low < ours$estimate & ours$estimate < ours$conf.high))
    vals <- tidy(fit, effects = "ran_vals")
    reference_vals <- tidy(reference, effects = "ran_vals")
    expect_identical(vals[c("group", "level", "term")], reference_vals[c("group", "level", "term")])
    expect_true(within_sd(vals$estimate, reference_vals$estimate, vals$std.error, k = 2))
  }
  fit <- penicillin_fit()
  hpd <- tidy(fit, conf.method = "HPDinterval", conf.level = 0.8, robust = TRUE)
  expect_equal(hpd$estimate[1], median(as.matrix(fit)[, "(Intercept)"]))
  expect_error(tidy(fit, effects = "random"), "`effects` must hold some of",
               class = "pemrix_error_input")
  expect_error(tidy(fit, ddf.method = "Satterthwaite"), "unused argument `ddf.method`",
               class = "pemrix_error_input")
  iteration <- tidy(quick_fit())
  expect_true(all(is.na(iteration$std.error)))
  expect_error(tidy(quick_fit(), conf.int = TRUE), "needs a posterior sample",
               class = "pemrix_error_input")
})

test_that("glance() and augment() have brms's shapes with the fit's values", {
  skip_under_valgrind()
  skip_if_not_installed("broom.mixed")
  suppressPackageStartupMessages(library(broom.mixed))
  fit <- penicillin_fit()
  one <- glance(fit)
  expect_identical(names(one), c("algorithm", "pss", "nobs", "sigma"))
  expect_identical(one$pss, 4000L)
  expect_identical(one$sigma, unname(sigma(fit)))
  rows <- augment(fit)
  expect_identical(names(rows), c("diameter", "plate", "sample", ".fitted", ".se.fit",
                                  ".resid", ".fixed"))
  expect_identical(rows$.fitted, unname(fitted(fit)))
  expect_equal(rows$.se.fit, apply(posterior_linpred(fit), 2, sd))
  new <- augment(fit, newdata = penicillin_data()[1:3, ])
  expect_equal(new$.fitted, unname(fitted(fit)[1:3]), tolerance = 1e-12)
})

test_that("emmeans' marginal means are lme4's within their posterior SD", {
  skip_under_valgrind()
  skip_if_not_installed("emmeans")
  skip_if_not_installed("lme4")
  d <- slope_data()
  d$phase <- factor(ifelse(d$Days < 5, "early", "late"))
  fit <- lean_fit(Reaction ~ Days + phase + (Days | Subject), d, n_kept = 2000, chains = 2)
  reference <- lme4::lmer(Reaction ~ Days + phase + (Days | Subject), data = d)
  ours <- emmeans::emmeans(fit, ~ phase)
  theirs <- summary(emmeans::emmeans(reference, ~ phase))
  draws <- as.matrix(coda::as.mcmc(ours))
  expect_identical(dim(draws), c(4000L, 2L))
  expect_true(within_sd(colMeans(draws), theirs$emmean, apply(draws, 2, sd)))
  summary <- summary(ours)
  expect_true(all(c("lower.HPD", "upper.HPD") %in% names(summary)))
  trend <- as.matrix(coda::as.mcmc(emmeans::emtrends(fit, ~ 1, var = "Days")))
  expect_equal(mean(trend), mean(as.matrix(fit)[, "Days"]), tolerance = 1e-6)
})

test_that("performance's icc() is lme4's within the posterior SD of the ICC; r2() from the draws", {
  skip_under_valgrind()
  skip_if_not_installed("performance")
  skip_if_not_installed("lme4")
  fit <- penicillin_fit()
  ours <- performance::icc(fit)
  theirs <- performance::icc(penicillin_lmer())
  draws <- as.matrix(fit)
  random <- draws[, "plate (Intercept)"] + draws[, "sample (Intercept)"]
  icc_draws <- random / (random + draws[, "sigma2"])
  expect_lt(abs(ours$ICC_adjusted - theirs$ICC_adjusted), sd(icc_draws))
  # The ratio of the posterior means of the components.
  means <- colMeans(draws[, c("plate (Intercept)", "sample (Intercept)", "sigma2")])
  expect_equal(ours$ICC_adjusted, sum(means[1:2]) / sum(means), tolerance = 1e-12)
  # A random slope: Johnson's variance of the random part.
  slope <- insight::get_variance(slope_fit())
  reference <- insight::get_variance(slope_lmer())
  expect_identical(names(slope), names(reference))
  r2 <- performance::r2(fit)
  expect_s3_class(r2, "r2_bayes")
  expect_equal(r2$R2_Bayes, median(bayes_R2(fit)))
  expect_error(performance::r2(quick_fit()), "needs a posterior sample")
})

# Rows drawn from the model y ~ x + (1 | s) + (1 | i) itself, the caller's
# generator left as it was.
well_specified_frame <- function(n = 1200) {
  d <- terms_frame(n = n)
  had <- exists(".Random.seed", envir = globalenv(), inherits = FALSE)
  saved <- if (had) get(".Random.seed", envir = globalenv())
  on.exit(if (had) assign(".Random.seed", saved, envir = globalenv()) else
    rm(".Random.seed", envir = globalenv()))
  set.seed(2)
  d$y <- 1 + 0.5 * d$x + rnorm(60, sd = 0.7)[d$s] + rnorm(40, sd = 0.5)[d$i] + rnorm(n)
  d
}

test_that("loo() on a well-specified fit gives no Pareto-k warning; waic() runs", {
  skip_under_valgrind()
  skip_if_not_installed("loo")
  fit <- lean_fit(y ~ x + (1 | s) + (1 | i), well_specified_frame(), n_kept = 1000,
                  chains = 2)
  # k-hat is itself an estimate from the draws' tail, so of 1200 rows a few
  # may land just above 0.5 by chance, which loo before 2.6 calls "slightly
  # high" (later versions put the bound at 0.7 for 2000 draws); none may
  # reach 0.7, the bound of a trustworthy estimate, nor warn of it.
  seen <- character()
  result <- withCallingHandlers(loo::loo(fit), warning = function(w) {
    seen <<- c(seen, conditionMessage(w))
    invokeRestart("muffleWarning")
  })
  expect_false(any(grepl("too high", seen)), info = paste(seen, collapse = "\n"))
  expect_s3_class(result, "psis_loo")
  expect_identical(dim(result$pointwise), c(1200L, 5L))
  k <- loo::pareto_k_values(result)
  expect_true(all(k < 0.7))
  expect_lt(mean(k > 0.5), 0.01)
  expect_equal(result$estimates["elpd_loo", "Estimate"],
               sum(suppressWarnings(loo::loo(log_lik(fit), r_eff = NA))$pointwise[, "elpd_loo"]),
               tolerance = 1e-3)
  expect_s3_class(suppressWarnings(loo::waic(fit)), "waic")
})

test_that("pp_check() hands bayesplot the response and replicates of the fit's rows", {
  skip_under_valgrind()
  skip_if_not_installed("bayesplot")
  fit <- penicillin_fit()
  plot <- bayesplot::pp_check(fit, ndraws = 8, seed = 1)
  expect_s3_class(plot, "ggplot")
  data <- plot$data
  expect_identical(sort(unique(data$rep_id[!data$is_y])), 1:8)
  expect_identical(data$value[data$is_y], penicillin_data()$diameter)
  yrep <- posterior_predict(fit, ndraws = 8, seed = 1)
  expect_identical(matrix(data$value[!data$is_y], 8, byrow = FALSE), yrep)
  expect_s3_class(bayesplot::pp_check(fit, type = "stat_grouped", group = "sample",
                                      ndraws = 20, seed = 1), "ggplot")
  expect_error(bayesplot::pp_check(fit, type = "dens_overlay_grouped"), "needs `group`",
               class = "pemrix_error_input")
  expect_error(bayesplot::pp_check(fit, type = "nonesuch"), "`type` must be one of",
               class = "pemrix_error_input")
})
