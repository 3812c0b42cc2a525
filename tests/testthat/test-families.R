# Binomial and Poisson responses: the family argument as glm() takes it, the
# response in each of glm()'s forms (the same draws from each), the refusals
# and warnings of bad responses, results on both scales, the methods that
# have no meaning without a residual variance, and the same bits on every
# plan.

# Two crossed factors of 12 and 8 levels with 20 % of the cells empty, a
# covariate, binary, binomial (1 to 6 trials) and count responses.
family_frame <- function(seed = 7) {
  set.seed(seed)
  d <- expand.grid(subject = sprintf("s%02d", 1:12), item = sprintf("i%d", 1:8),
                   stringsAsFactors = FALSE)
  d <- d[stats::runif(nrow(d)) > 0.2, ]
  d$x <- stats::rnorm(nrow(d))
  a <- stats::rnorm(12, 0, 0.8)[match(d$subject, sprintf("s%02d", 1:12))]
  b <- stats::rnorm(8, 0, 0.5)[match(d$item, sprintf("i%d", 1:8))]
  eta <- -0.2 + 0.7 * d$x + a + b
  d$correct <- stats::rbinom(nrow(d), 1, stats::plogis(eta))
  d$trials <- sample(6, nrow(d), replace = TRUE)
  d$successes <- stats::rbinom(nrow(d), d$trials, stats::plogis(eta))
  d$count <- stats::rpois(nrow(d), exp(0.4 + 0.3 * d$x + a / 2 + b / 2))
  d$exposure <- stats::runif(nrow(d), 0.5, 2)
  rownames(d) <- NULL
  d
}

family_fit <- function(formula, data = family_frame(), family = binomial, ...,
                       n_kept = 60, n_burnin = 20, seed = 5) {
  quietly_short(pemrix_fit(formula, data = data, family = family, n_kept = n_kept,
                           n_burnin = n_burnin, seed = seed, progress = FALSE, ...))
}

test_that("family is taken as glm() takes it, and others are refused by name", {
  d <- family_frame()
  accepted <- list(
    list(binomial, "binomial", "logit"), list("binomial", "binomial", "logit"),
    list(binomial(), "binomial", "logit"), list(binomial("probit"), "binomial", "probit"),
    list(stats::binomial(link = "probit"), "binomial", "probit"),
    list(poisson, "poisson", "log"), list(poisson(link = "log"), "poisson", "log"),
    list(gaussian(), "gaussian", "identity"))
  for (case in accepted) {
    family <- Pemrix:::check_family(case[[1]])
    expect_identical(c(family$family, family$link), c(case[[2]], case[[3]]))
  }
  supported <- paste0("it fits gaussian \\(link \"identity\"\\), binomial \\(links ",
                      "\"logit\" and \"probit\"\\) and poisson \\(link \"log\"\\)\\.")
  refused <- list(
    list(Gamma(), paste0("the family Gamma\\(\\) is not one the sampler fits; ", supported)),
    list(quasibinomial, paste0("the family quasibinomial\\(\\) is not one the sampler ",
                               "fits; ", supported)),
    list(binomial("cloglog"), paste0("the binomial family with the link \"cloglog\" is ",
                                     "not one the sampler fits; ", supported)),
    list(poisson("sqrt"), "the poisson family with the link \"sqrt\""),
    list(gaussian("log"), "the gaussian family with the link \"log\""),
    list("nonesuch", "`family` names \"nonesuch\", which is not a family"),
    list(3, "`family` must be a family such as binomial\\(\\) or poisson\\(link = \"log\"\\), not numeric"))
  for (case in refused) {
    condition <- tryCatch(pemrix_fit(correct ~ x + (1 | subject), data = d,
                                     family = case[[1]], n_kept = 5),
                          error = identity)
    expect_s3_class(condition, "pemrix_error_input")
    expect_match(conditionMessage(condition), case[[2]], info = case[[2]])
    expect_identical(conditionCall(condition)[[1]], as.name("pemrix_fit"))
  }
})

test_that("every form glm() takes of a binomial response gives the same draws", {
  d <- family_frame()
  d$passed <- d$correct == 1
  d$outcome <- factor(ifelse(d$correct == 1, "right", "wrong"), levels = c("wrong", "right"))
  d$share <- d$successes / d$trials
  binary <- list(correct ~ x + (1 | subject) + (1 | item),
                 passed ~ x + (1 | subject) + (1 | item),
                 outcome ~ x + (1 | subject) + (1 | item),
                 cbind(correct, 1 - correct) ~ x + (1 | subject) + (1 | item))
  fits <- lapply(binary, family_fit, data = d)
  for (fit in fits[-1]) expect_identical(fit$path, fits[[1]]$path)
  counts <- family_fit(cbind(successes, trials - successes) ~ x + (1 | subject) + (1 | item),
                       data = d)
  shares <- family_fit(share ~ x + (1 | subject) + (1 | item), data = d, weights = trials)
  expect_identical(shares$path, counts$path)
  # The trials count: the same successes as one trial each are another fit.
  expect_false(identical(counts$path, fits[[1]]$path))
  expect_equal(fitted(counts), stats::plogis(fitted(counts, type = "link")))
  # The column interface takes the same response.
  d$one <- 1
  columns <- quietly_short(pemrix_fit(d, y = "passed", fixed = c("one", "x"), group = "subject",
                                      position = "item", family = binomial, n_kept = 60,
                                      n_burnin = 20, seed = 5, progress = FALSE))
  expect_identical(unname(columns$path), unname(fits[[1]]$path))
})

test_that("responses a family cannot take are refused with the reason", {
  d <- family_frame()
  d$two <- d$correct * 2
  d$share <- d$successes / d$trials
  d$grade <- factor(sample(c("a", "b", "c"), nrow(d), replace = TRUE))
  d$negative <- d$count
  d$negative[4] <- -1
  d$fraction <- d$count + 0.5 * (seq_len(nrow(d)) == 3)
  d$over <- d$share
  d$over[2] <- 1.5
  d$half <- d$trials + 0.5 * (seq_len(nrow(d)) == 6)
  cases <- list(
    list(two ~ x + (1 | subject), binomial, NULL,
         "the response `two` of the binomial family must lie in \\[0, 1\\].*rows? \\(rows? [0-9]"),
    list(share ~ x + (1 | subject), binomial, NULL,
         "the response `share` has proportions .* but no `weights`: give the trials"),
    list(grade ~ x + (1 | subject), binomial, NULL,
         "the response `grade` is a factor of 3 levels \\('a', 'b', 'c'\\); the binomial family takes two"),
    list(cbind(successes, trials - successes - 1) ~ x + (1 | subject), binomial, NULL,
         "the failures of the response .* must be whole numbers from 0 on"),
    list(over ~ x + (1 | subject), binomial, "trials",
         "the response `over` of the binomial family must lie in \\[0, 1\\]"),
    list(share ~ x + (1 | subject), binomial, "half",
         "`weights` of a binomial response are its trials and must be whole numbers"),
    list(cbind(successes, trials - successes) ~ x + (1 | subject), binomial, "trials",
         "`weights` cannot be given with a cbind\\(successes, failures\\) response"),
    list(cbind(correct * 0, correct * 0) ~ x + (1 | subject), binomial, NULL,
         "have no trials \\(0 successes and 0 failures\\)"),
    list(negative ~ x + (1 | subject), poisson, NULL,
         "the response `negative` of the poisson family must be counts from 0 on, but 1 row \\(row 4\\) has the negative value '-1'"),
    list(fraction ~ x + (1 | subject), poisson, NULL,
         "the response `fraction` of the poisson family must be whole counts, but 1 row \\(row 3\\) has"),
    list(grade ~ x + (1 | subject), poisson, NULL,
         "the response `grade` of the poisson family must be counts .* not factor"),
    list(count ~ x + (1 | subject), poisson, "exposure",
         "`weights` cannot be given with the poisson family"),
    list(correct == 1 ~ x + (1 | subject), gaussian, NULL,
         "must be numeric, not logical \\(for a binary response use family = binomial\\(\\)\\)"))
  for (case in cases) {
    condition <- tryCatch(
      pemrix_fit(case[[1]], data = d, family = case[[2]], weights = case[[3]], n_kept = 5),
      error = identity)
    expect_s3_class(condition, "pemrix_error_input")
    expect_match(conditionMessage(condition), case[[4]], info = case[[4]])
  }
  other <- list(
    list(quote(pemrix_fit(correct ~ x + (1 | subject), data = d, family = binomial,
                          method = "podm0")), "fits a Gaussian response only"),
    list(quote(pemrix_fit(correct ~ x + (1 | subject), data = d, family = binomial,
                          center = TRUE)), "center = TRUE centres and scales the response"),
    list(quote(pemrix_fit(correct ~ x + (1 | subject), data = d, family = binomial,
                          prior = pemrix_prior(sigma2 = prior_half_t(3, 1)))),
         "the binomial family has no residual variance, so `sigma2` of the prior"))
  for (case in other) {
    condition <- tryCatch(eval(case[[1]]), error = identity)
    expect_s3_class(condition, "pemrix_error_input")
    expect_match(conditionMessage(condition), case[[2]])
  }
})

test_that("flat responses and 0/1 Gaussian responses are warned about", {
  d <- family_frame()
  d$none <- 0
  d$all <- 1
  cases <- list(
    list(none ~ x + (1 | subject), binomial, "identifiability", "is a failure in every row"),
    list(all ~ x + (1 | subject), binomial, "identifiability", "is a success in every row"),
    list(none ~ x + (1 | subject), poisson, "identifiability", "is 0 in every row"),
    list(correct ~ x + (1 | subject), gaussian, "family",
         "takes only the values 0 and 1 and is fitted as Gaussian"))
  for (case in cases) {
    expect_warning(family_fit(case[[1]], data = d, family = case[[2]], n_kept = 5,
                              n_burnin = 2),
                   class = paste0("pemrix_warning_", case[[3]]), regexp = case[[4]])
  }
})

test_that("results are on both scales, and methods without a meaning refuse", {
  d <- family_frame()
  fit <- family_fit(cbind(successes, trials - successes) ~ x + (1 | subject) + (1 | item),
                    data = d, n_kept = 200)
  eta <- fitted(fit, type = "link")
  mu <- fitted(fit)
  expect_equal(mu, stats::plogis(eta))
  expect_equal(predict(fit), eta)
  expect_equal(predict(fit, type = "response"), mu)
  expect_equal(predict(fit, re.form = NA, type = "response"),
               stats::plogis(predict(fit, re.form = NA)))
  # Credible intervals of the mean: each draw through the inverse link.
  interval <- predict(fit, type = "response", interval = "credible")
  expect_true(all(interval[, "lwr"] <= interval[, "fit"] & interval[, "fit"] <= interval[, "upr"]))
  expect_true(all(interval > 0 & interval < 1))
  # (quantile() interpolates between draws, on each scale.)
  link <- predict(fit, interval = "credible")
  expect_equal(interval[, c("lwr", "upr")], stats::plogis(link[, c("lwr", "upr")]),
               tolerance = 1e-3)
  # Residuals as residuals.glm() defines them, from the fitted means.
  p <- d$successes / d$trials
  expect_equal(residuals(fit), p - mu)
  expect_equal(residuals(fit, "pearson"), (p - mu) / sqrt(mu * (1 - mu) / d$trials))
  deviance <- stats::binomial()$dev.resids(p, mu, d$trials)
  expect_equal(residuals(fit, "deviance"), sign(p - mu) * sqrt(deviance))
  expect_equal(residuals(fit, "working"), (p - mu) / (mu * (1 - mu)))
  # VarCorr has no residual row; sigma() says why it has nothing to give.
  table <- as.data.frame(VarCorr(fit))
  expect_false("Residual" %in% table$grp)
  expect_identical(table$grp, c("subject", "item"))
  expect_false(attr(VarCorr(fit), "useSc"))
  printed <- capture.output(print(VarCorr(fit)))
  expect_false(any(grepl("Residual", printed)))
  condition <- tryCatch(sigma(fit), error = identity)
  expect_s3_class(condition, "pemrix_error_input")
  expect_match(conditionMessage(condition),
               "the binomial family has no residual variance: the variance of its response is set by its mean \\(mu \\(1 - mu\\) / trials\\)")
  expect_false("sigma2" %in% colnames(as.matrix(fit$path)))
  expect_match(paste(capture.output(print(fit)), collapse = "\n"),
               "family: binomial \\(link logit\\)")
  expect_match(paste(capture.output(summary(fit)), collapse = "\n"), "x +0\\.[0-9]+")

  counts <- family_fit(count ~ x + offset(log(exposure)) + (1 | subject) + (1 | item),
                       data = d, family = poisson, n_kept = 200)
  expect_equal(fitted(counts), exp(fitted(counts, type = "link")))
  expect_equal(residuals(counts, "pearson"), (d$count - fitted(counts)) / sqrt(fitted(counts)))
  expect_equal(residuals(counts, "deviance"),
               sign(d$count - fitted(counts)) *
                 sqrt(stats::poisson()$dev.resids(d$count, fitted(counts), 1)))
  # The Metropolis-Hastings step of the Poisson sampler keeps nearly all its
  # proposals on a design of this size.
  expect_true(all(counts$acceptance > 0.95))
  expect_match(paste(capture.output(summary(counts)), collapse = "\n"),
               "Metropolis-Hastings step kept [0-9.]+ % \\(subject\\)")
})

test_that("the priors of a family are proper and on the link scale", {
  d <- family_frame()
  fit <- family_fit(correct ~ x + (1 | subject) + (1 | item), data = d, n_kept = 5,
                    n_burnin = 2)
  prior <- fit$prior
  expect_null(prior$sigma2)
  # 2.5 per standard deviation of x; the intercept's 2.5 at the centred x.
  sd_x <- stats::sd(d$x)
  expect_equal(sqrt(prior$beta_cov[2, 2]), 2.5 / sd_x)
  expect_equal(prior$beta_cov[1, 1], 2.5^2 + mean(d$x)^2 * (2.5 / sd_x)^2)
  expect_identical(vapply(prior$terms, `[[`, "", "kind"), c(subject = "huang_wand",
                                                            item = "huang_wand"))
  expect_equal(prior$terms$subject$scales, pi / sqrt(3))
  # A count's intercept is centred at the log of its mean rate.
  counts <- family_fit(count ~ x + offset(log(exposure)) + (1 | subject), data = d,
                       family = poisson, n_kept = 5, n_burnin = 2)
  expect_equal(counts$prior$beta_mean[1], log(sum(d$count) / sum(d$exposure)))
  expect_equal(counts$prior$terms$subject$scales, 1)
  # The user's kinds as for a Gaussian fit.
  own <- family_fit(correct ~ x + (1 | subject), data = d, n_kept = 5, n_burnin = 2,
                    prior = pemrix_prior(terms = list(subject = prior_inverse_wishart(2, 3))))
  expect_identical(own$prior$terms$subject$kind, "inverse_wishart")
})

test_that("a family's chains are the same bits from a seed, on every plan", {
  skip_if_not_installed("future")
  old <- future::plan()
  on.exit(future::plan(old))
  run <- function() family_fit(count ~ x + (1 + x | subject) + (1 | item),
                               family = poisson, chains = 2, n_kept = 30)
  future::plan(future::sequential)
  sequential <- run()
  expect_identical(run()$path, sequential$path)
  future::plan(future::multisession, workers = 2)
  expect_identical(run()$path, sequential$path)
  expect_identical(run()$effects, sequential$effects)
})

test_that("the predictive functions and the ecosystem's methods read the family", {
  d <- family_frame()
  fits <- list(
    binomial = family_fit(cbind(successes, trials - successes) ~ x + (1 | subject) + (1 | item),
                          data = d),
    poisson = family_fit(count ~ x + (1 | subject) + (1 | item), data = d, family = poisson))
  for (name in names(fits)) {
    fit <- fits[[name]]
    trials <- if (name == "binomial") d$trials else 1
    y <- if (name == "binomial") d$successes else d$count
    mu <- fit$family$linkinv(unclass(posterior_linpred(fit, ndraws = 15)))
    # Expected responses, log-likelihoods and draws of the response's law.
    expect_equal(unclass(posterior_epred(fit, ndraws = 15)), sweep(mu, 2L, trials, `*`),
                 ignore_attr = TRUE, info = name)
    expected <- if (name == "binomial") stats::dbinom(rep(y, each = 15), rep(trials, each = 15),
                                                      as.vector(mu), log = TRUE) else
      stats::dpois(rep(y, each = 15), as.vector(mu), log = TRUE)
    log_lik <- unclass(log_lik(fit, ndraws = 15))
    expect_equal(as.vector(log_lik), expected, info = name)
    expect_equal(unclass(log_lik(fit, newdata = d[1:4, ], ndraws = 15)), log_lik[, 1:4],
                 ignore_attr = TRUE, info = name)
    drawn <- unclass(posterior_predict(fit, ndraws = 15, seed = 2))
    expect_true(all(drawn >= 0 & drawn == round(drawn)), info = name)
    if (name == "binomial") expect_true(all(sweep(drawn, 2L, trials, `<=`)), info = name)
    r2 <- bayes_R2(fit)
    expect_true(all(r2 > 0 & r2 < 1), info = name)
    # No residual variance anywhere.
    expect_false("Residual" %in% generics::tidy(fit, effects = "ran_pars")$group, info = name)
    expect_false(any(c("sigma", "sigma2") %in% posterior::variables(posterior::as_draws(fit))),
                 info = name)
    expect_false("sigma2" %in% rownames(summary(fit)$statistics), info = name)
  }
  # New rows of a fit with trials need their trials.
  expect_error(posterior_predict(fits$binomial, newdata = d[1:3, c("x", "subject", "item")]),
               "cannot give the response `cbind\\(successes, trials - successes\\)`")
})
