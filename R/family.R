# The response's family: gaussian (link identity), binomial (links logit and
# probit) and poisson (link log), taken as glm() takes `family` (a family
# object, a function that makes one, or its name), and the response in every
# form glm() takes for it.
#
# One table per family holds what the fit and its methods need from it,
# for every method that works on a scale or draws a response to reuse:
#   family, link            the names
#   linkfun, linkinv        eta = g(mu) and mu = g^-1(eta), from stats
#   variance                Var(y) as a function of mu (per trial for the
#                           binomial, whose response is a proportion)
#   log_likelihood(y, mu, trials, sigma)  per row, y the response as the
#                           design holds it (successes, counts, values)
#   deviance_residuals(y, mu, trials)     sign(y/n - mu) sqrt of the unit
#                           deviance, as residuals.glm() gives them
#   random(mu, trials, sigma)             one draw of the response per row
#   has_sigma2              whether the family has a residual variance
#   residual_types          the residual kinds residuals() takes

supported_families <- paste0(
  "gaussian (link \"identity\"), binomial (links \"logit\" and \"probit\") and ",
  "poisson (link \"log\")")

family_links <- list(gaussian = "identity", binomial = c("logit", "probit"),
                     poisson = "log")

# The family argument as glm() reads it: a name, a function or a family
# object; then refused unless it is one the sampler fits.
check_family <- function(family, environment = parent.frame()) {
  given <- family
  if (is.character(family)) {
    if (length(family) != 1L || is.na(family))
      fail("`family` must be one family, such as binomial() or \"binomial\".")
    family <- tryCatch(get(family, mode = "function", envir = environment),
                       error = function(e) fail("`family` names \"", given, "\", which is ",
                                                "not a family; the sampler fits ",
                                                supported_families, "."))
  }
  if (is.function(family))
    family <- tryCatch(family(), error = function(e)
      fail("`family` is a function that does not make a family: ", conditionMessage(e)))
  if (!inherits(family, "family") || !is.character(family$family) ||
      !is.character(family$link))
    fail("`family` must be a family such as binomial() or poisson(link = \"log\"), not ",
         class(given)[1L], ".")
  name <- family$family
  if (!name %in% names(family_links))
    fail("the family ", name, "() is not one the sampler fits; it fits ",
         supported_families, ".")
  if (!family$link %in% family_links[[name]])
    fail("the ", name, " family with the link \"", family$link, "\" is not one the ",
         "sampler fits; it fits ", supported_families, ".")
  family_table(name, family$link)
}

family_table <- function(name, link) {
  base <- switch(name, gaussian = stats::gaussian(), binomial = stats::binomial(link),
                 poisson = stats::poisson())
  table <- list(family = name, link = link, linkfun = base$linkfun,
                linkinv = base$linkinv, variance = base$variance,
                has_sigma2 = name == "gaussian",
                residual_types = c("response", "pearson", "deviance", "working"))
  switch(name,
    gaussian = c(table, list(
      log_likelihood = function(y, mu, trials = NULL, sigma)
        stats::dnorm(y, mu, sigma, log = TRUE),
      deviance_residuals = function(y, mu, trials = NULL) y - mu,
      random = function(mu, trials = NULL, sigma)
        stats::rnorm(length(mu), mu, sigma))),
    binomial = c(table, list(
      log_likelihood = function(y, mu, trials = NULL, sigma = NULL)
        stats::dbinom(y, trials %||% 1, mu, log = TRUE),
      deviance_residuals = function(y, mu, trials = NULL) {
        n <- trials %||% rep(1, length(y))
        p <- y / n
        sign(p - mu) * sqrt(pmax(base$dev.resids(p, mu, n), 0))
      },
      random = function(mu, trials = NULL, sigma = NULL)
        as.double(stats::rbinom(length(mu), trials %||% 1, mu)))),
    poisson = c(table, list(
      log_likelihood = function(y, mu, trials = NULL, sigma = NULL)
        stats::dpois(y, mu, log = TRUE),
      deviance_residuals = function(y, mu, trials = NULL)
        sign(y - mu) * sqrt(pmax(base$dev.resids(y, mu, 1), 0)),
      random = function(mu, trials = NULL, sigma = NULL)
        as.double(stats::rpois(length(mu), mu)))))
}

family_label <- function(family) sprintf("%s (link %s)", family$family, family$link)

# ---- The response ------------------------------------------------------------------

# Whole numbers (within the doubles' exactness).
whole <- function(x) is.finite(x) & x == round(x)

# The response of a binomial or Poisson family in the design's form: y the
# successes or counts, trials the binomial trials (NULL for one trial in
# every row), from the forms glm() takes: 0/1, logical or a two-level factor
# (its first level the failure), cbind(successes, failures), or proportions
# with `weights` as the trials. The Gaussian response goes through
# check_response() as before.
family_response <- function(family, response, weights, label) {
  if (family$family == "poisson") return(count_response(response, weights, label))
  binomial_response(response, weights, label)
}

count_response <- function(y, weights, label) {
  if (!is.null(weights))
    fail("`weights` cannot be given with the poisson family: its rows are counts, ",
         "each its own likelihood; for exposures use an offset such as ",
         "`offset(log(time))`.")
  if (is.factor(y) || is.logical(y) || is.character(y) || is.matrix(y) && ncol(y) != 1L ||
      !is.numeric(y))
    fail("the response `", label, "` of the poisson family must be counts (whole ",
         "numbers from 0 on), not ", if (is.matrix(y)) "a matrix" else class(y)[1L], ".")
  y <- as.double(y)
  bad <- which(!is.finite(y))
  if (length(bad)) fail("the response has ", bad_values_phrase(bad))
  negative <- which(y < 0)
  if (length(negative))
    fail("the response `", label, "` of the poisson family must be counts from 0 on, ",
         "but ", rows_phrase(negative), " ", ngettext(length(negative), "has", "have"),
         " the negative ", ngettext(length(negative), "value ", "values "),
         quote_values(y[negative]), ".")
  fractional <- which(!whole(y) | y > 2^53)
  if (length(fractional))
    fail("the response `", label, "` of the poisson family must be whole counts, but ",
         rows_phrase(fractional), " ", ngettext(length(fractional), "has", "have"), " ",
         quote_values(y[fractional]), ".")
  list(y = y, trials = NULL)
}

binomial_response <- function(y, weights, label) {
  if (is.matrix(y) && ncol(y) == 2L) {
    if (!is.null(weights))
      fail("`weights` cannot be given with a cbind(successes, failures) response: its ",
           "trials are the two columns' sum.")
    if (!is.numeric(y)) fail("the response `", label, "` must be numeric counts.")
    bad <- which(!is.finite(y[, 1L]) | !is.finite(y[, 2L]))
    if (length(bad)) fail("the response has ", bad_values_phrase(bad))
    for (k in 1:2) {
      wrong <- which(y[, k] < 0 | !whole(y[, k]))
      if (length(wrong))
        fail("the ", c("successes", "failures")[k], " of the response `", label, "` must be ",
             "whole numbers from 0 on, but ", rows_phrase(wrong), " ",
             ngettext(length(wrong), "has", "have"), " ", quote_values(y[wrong, k]), ".")
    }
    successes <- as.double(y[, 1L])
    trials <- successes + as.double(y[, 2L])
    none <- which(trials == 0)
    if (length(none))
      fail(rows_phrase(none), " of the response `", label, "` ",
           ngettext(length(none), "has", "have"), " no trials (0 successes and 0 ",
           "failures) and tell nothing; leave ", ngettext(length(none), "it", "them"),
           " out with `subset`.")
    return(list(y = successes, trials = if (all(trials == 1)) NULL else trials))
  }
  if (is.matrix(y) && ncol(y) != 1L)
    fail("the response `", label, "` has ", ncol(y), " columns; a binomial response is ",
         "one column (0/1, logical, a two-level factor, or proportions with `weights`) ",
         "or two (cbind(successes, failures)).")
  if (is.matrix(y)) y <- y[, 1L]
  if (is.factor(y)) {
    if (nlevels(y) > 2L)
      fail("the response `", label, "` is a factor of ", nlevels(y), " levels (",
           quote_values(levels(y)), "); the binomial family takes two, the first ",
           "the failure; recode it, for example as `", label, " == \"",
           levels(y)[nlevels(y)], "\"`.")
    if (anyNA(y)) fail("the response has ", bad_values_phrase(which(is.na(y))))
    y <- as.double(as.integer(y) > 1L)
  } else if (is.logical(y)) {
    if (anyNA(y)) fail("the response has ", bad_values_phrase(which(is.na(y))))
    y <- as.double(y)
  } else if (is.numeric(y) && !is.object(y) || inherits(y, "AsIs")) {
    y <- as.double(unclass(y))
    bad <- which(!is.finite(y))
    if (length(bad)) fail("the response has ", bad_values_phrase(bad))
  } else {
    fail("the response `", label, "` of the binomial family must be 0/1, logical, a ",
         "two-level factor, proportions with `weights`, or cbind(successes, failures), ",
         "not ", class(y)[1L], ".")
  }
  outside <- which(y < 0 | y > 1)
  if (length(outside))
    fail("the response `", label, "` of the binomial family must lie in [0, 1] (0/1, or ",
         "proportions with `weights` as the trials), but ", rows_phrase(outside), " ",
         ngettext(length(outside), "has", "have"), " ", quote_values(y[outside]),
         "; counts of successes go in cbind(successes, failures).")
  if (is.null(weights)) {
    fractional <- which(y != 0 & y != 1)
    if (length(fractional))
      fail("the response `", label, "` has proportions (", quote_values(y[fractional]),
           " in ", rows_phrase(fractional), ") but no `weights`: give the trials of each ",
           "row as `weights`, or the counts as cbind(successes, failures).")
    return(list(y = y, trials = NULL))
  }
  trials <- as.double(weights)
  wrong <- which(!whole(trials) | trials < 1)
  if (length(wrong))
    fail("`weights` of a binomial response are its trials and must be whole numbers ",
         "from 1 on, but ", rows_phrase(wrong), " ", ngettext(length(wrong), "has", "have"),
         " ", quote_values(trials[wrong]), ".")
  successes <- y * trials
  rounded <- round(successes)
  fractional <- which(abs(successes - rounded) > 1e-7 * trials)
  if (length(fractional))
    fail("the response `", label, "` times `weights` must give whole numbers of ",
         "successes, but ", rows_phrase(fractional), " ",
         ngettext(length(fractional), "gives", "give"), " ",
         quote_values(successes[fractional]), ".")
  list(y = rounded, trials = if (all(trials == 1)) NULL else trials)
}

# A response the likelihood cannot place: all failures, all successes, or
# all counts 0. Its posterior is then proper (the priors are) but the
# intercept's comes from its prior alone in one direction.
warn_flat_response <- function(design) {
  family <- design$family
  if (family$family == "gaussian") {
    values <- unique(design$y)
    if (length(values) == 2L && all(values %in% c(0, 1)))
      warn("the response `", design$response_label, "` takes only the values 0 and 1 ",
           "and is fitted as Gaussian (family = gaussian()); for a binary response use ",
           "family = binomial().", class = "family")
    return(invisible())
  }
  trials <- design$trials %||% 1
  what <- if (family$family == "poisson") {
    if (all(design$y == 0)) "is 0 in every row"
  } else if (all(design$y == 0)) {
    "is a failure in every row"
  } else if (all(design$y == trials)) {
    "is a success in every row"
  }
  if (!is.null(what))
    warn("the response `", design$response_label, "` ", what, ": the likelihood keeps ",
         "rising as the intercept moves off in that direction, so how far it goes comes ",
         "from the prior alone (", describe_intercept_prior(design), ").",
         class = "identifiability")
  invisible()
}

describe_intercept_prior <- function(design) {
  if (any(vapply(design$fixed, all_ones, logical(1L))))
    "the fixed intercept's normal prior" else "the priors of the effects"
}

# ---- Priors and starting values on the link scale ------------------------------------

# The standard deviation of the latent error each link stands for: the
# logistic's pi / sqrt(3) for the logit link, the normal's 1 for the probit
# link; 1 on the log scale of a count.
link_unit <- function(family) if (identical(family$link, "logit")) pi / sqrt(3) else 1

# The default prior of the fixed coefficients of a binomial or Poisson
# family, proper and on the link scale: N(0, (2.5 / s_j)^2) for the
# coefficient of every column x_j other than the intercept, s_j its standard
# deviation (its root mean square without an intercept), and for the
# intercept of the centred columns N(m, 2.5^2), m = 0 for a binomial
# response and the log of the mean rate (total count over total exposure)
# for a count; so that 2.5 is the prior scale of a change of one standard
# deviation in any column, whatever its units. In the columns as given the
# intercept is that of the centred columns less sum_j c_j beta_j, which
# gives the joint normal prior's mean and covariance.
family_prior_scale <- 2.5

family_beta_prior <- function(d) {
  p <- length(d$fixed)
  if (!p) return(list(mean = double(), cov = matrix(0, 0, 0)))
  intercept <- which(vapply(d$fixed, all_ones, logical(1L)))[1L]
  centres <- vapply(d$fixed, mean, numeric(1L))
  spread <- vapply(d$fixed, function(x) {
    s <- if (is.na(intercept)) sqrt(mean(x^2)) else stats::sd(x)
    if (is.finite(s) && s > 0) s else sqrt(mean(x^2))
  }, numeric(1L))
  spread[!is.finite(spread) | spread == 0] <- 1
  variance <- (family_prior_scale / spread)^2
  mean <- rep(0, p)
  transform <- diag(p)
  if (!is.na(intercept)) {
    variance[intercept] <- family_prior_scale^2
    mean[intercept] <- family_intercept_centre(d)
    transform[intercept, -intercept] <- -centres[-intercept]
  }
  list(mean = mean, cov = transform %*% diag(variance, p) %*% t(transform))
}

family_intercept_centre <- function(d) {
  if (d$family$family != "poisson") return(0)
  exposure <- if (is.null(d$offset)) d$n else sum(exp(d$offset))
  log(max(sum(d$y), 0.5) / exposure)
}

# Starting values of chain k of a binomial or Poisson fit: the intercept at
# the link of the response's mean (the other coefficients at 0) moved by
# 0, +2, -2, +4, -4, ... standard errors of the fixed-effects model at that
# point (its Fisher information X'WX), the covariances at their prior's
# middle times 1, 2, 1/2, 4, 1/4, ...
family_start <- function(k, d, prior) {
  d <- in_order(d, c("y", "offset", "trials", "fixed"))
  p <- length(d$fixed)
  step <- c(0, 2, -2, 4, -4)[(k - 1L) %% 5L + 1L]
  factor <- c(1, 2, 0.5, 4, 0.25)[(k - 1L) %% 5L + 1L]
  family <- d$family
  offset <- if (is.null(d$offset)) 0 else d$offset
  trials <- d$trials %||% 1
  level <- if (family$family == "poisson") family_intercept_centre(d) else {
    share <- min(max(sum(d$y) / sum(trials + numeric(d$n)), 0.02), 0.98)
    family$linkfun(share)
  }
  beta <- numeric(p)
  intercept <- which(vapply(d$fixed, all_ones, logical(1L)))[1L]
  if (!is.na(intercept)) beta[intercept] <- level
  if (p) {
    eta <- offset + if (is.na(intercept)) 0 else level
    mu <- family$linkinv(eta)
    weight <- switch(family$link,
      logit = trials * mu * (1 - mu),
      probit = trials * stats::dnorm(eta)^2 / pmax(mu * (1 - mu), 1e-12),
      log = mu)
    weight <- rep_len(weight, d$n)
    XtWX <- matrix(0, p, p)
    for (a in seq_len(p)) for (b in seq_len(a))
      XtWX[a, b] <- XtWX[b, a] <- sum(weight * d$fixed[[a]] * d$fixed[[b]])
    errors <- tryCatch(sqrt(pmax(diag(scaled_inverse(XtWX)), 0)),
                       error = function(e) rep(0.5, p))
    errors[!is.finite(errors)] <- 0.5
    beta <- beta + step * errors
  }
  covariances <- Map(function(term, part) {
    q <- length(term$columns)
    middle <- if (part$kind == "huang_wand") (part$scales / 2)^2 else
      diag(part$scale) / max(part$df - q - 1, 1)
    factor * diag(middle, q)
  }, d$terms, prior$terms)
  list(beta = as.double(beta), sigma2 = NULL, covariances = unname(covariances))
}

# ---- The response of new rows ------------------------------------------------------

# The response of `n` rows of `newdata` in the design's form, list(y,
# trials), for the functions that score or draw a response on new rows: the
# formula's response evaluated there and read as the fit read its own (a
# binomial response's proportions need their trials, which new rows have
# only as cbind(successes, failures)). With `needed` FALSE a response that
# newdata cannot give is NULL.
newdata_response <- function(object, newdata, n, needed = TRUE) {
  if (is.null(object$formula)) {
    if (!needed) return(NULL)
    fail("`newdata` with a fit from the columns' names needs a fit from a formula, ",
         "whose response it evaluates on the new rows.")
  }
  label <- object$response_label
  y <- tryCatch(eval(object$formula[[2L]], newdata, environment(object$formula)),
                error = function(e) if (needed)
                  fail("`newdata` cannot give the response `", label, "`: ",
                       conditionMessage(e)))
  if (is.null(y)) return(NULL)
  if (NROW(y) != n)
    fail("the response `", label, "` on `newdata` has ", NROW(y), " rows, not one per ",
         "row of `newdata` (", n, ").")
  family <- object$family %||% family_table("gaussian", "identity")
  if (family$family == "gaussian") {
    if (!is.numeric(y) || is.matrix(y) && ncol(y) != 1L)
      fail("the response `", label, "` on `newdata` is not one number per row.")
    return(list(y = as.double(y), trials = NULL))
  }
  family_response(family, y, NULL, label)
}
