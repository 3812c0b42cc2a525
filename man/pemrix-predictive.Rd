\name{pemrix-predictive}
\alias{pemrix-predictive}
\alias{posterior_predict.pemrix_fit}
\alias{posterior_epred.pemrix_fit}
\alias{posterior_linpred.pemrix_fit}
\alias{log_lik.pemrix_fit}
\alias{predictive_error.pemrix_fit}
\alias{bayes_R2.pemrix_fit}
\alias{simulate.pemrix_fit}
\alias{prior_predict}
\title{Predictive Draws of a Fit}
\description{
  Draws of the posterior predictive quantities of a fit by the sampler
  (\code{method = "bayes"}), for the fit's own rows or new ones: the linear
  predictor, the mean of the response, replicated responses, the pointwise
  log-likelihood (for \pkg{loo}), predictive errors and the Bayesian
  R-squared, on the generics of \pkg{rstantools} (which \pkg{Pemrix}
  exports, as \pkg{brms} does, so they work after \code{library(Pemrix)});
  \code{simulate}, responses drawn at the estimates as \pkg{lme4}'s
  \code{simulate} draws them; and \code{prior_predict}, responses drawn
  from the priors.
}
\usage{
\method{posterior_linpred}{pemrix_fit}(object, transform = FALSE, newdata = NULL,
        re.form = NULL, allow.new.levels = FALSE, sample_new_levels = "gaussian",
        ndraws = NULL, draw_ids = NULL, seed = NULL, ...)
\method{posterior_epred}{pemrix_fit}(object, newdata = NULL, re.form = NULL,
        allow.new.levels = FALSE, sample_new_levels = "gaussian", ndraws = NULL,
        draw_ids = NULL, seed = NULL, ...)
\method{posterior_predict}{pemrix_fit}(object, newdata = NULL, re.form = NULL,
        allow.new.levels = FALSE, sample_new_levels = "gaussian", ndraws = NULL,
        draw_ids = NULL, seed = NULL, ...)
\method{log_lik}{pemrix_fit}(object, newdata = NULL, re.form = NULL,
        allow.new.levels = FALSE, sample_new_levels = "gaussian", ndraws = NULL,
        draw_ids = NULL, seed = NULL, ...)
\method{predictive_error}{pemrix_fit}(object, newdata = NULL, re.form = NULL,
        allow.new.levels = FALSE, sample_new_levels = "gaussian", ndraws = NULL,
        draw_ids = NULL, seed = NULL, ...)
\method{bayes_R2}{pemrix_fit}(object, re.form = NULL, ndraws = NULL, draw_ids = NULL, ...)
\method{simulate}{pemrix_fit}(object, nsim = 1, seed = NULL, re.form = NA,
        newdata = NULL, allow.new.levels = FALSE, ...)
prior_predict(object, ndraws = 1000, newdata = NULL, re.form = NULL,
        allow.new.levels = FALSE, seed = NULL)
}
\arguments{
  \item{object}{a fit made by \code{\link{pemrix_fit}}; by the sampler for
    every function but \code{simulate}.}
  \item{transform}{for \code{posterior_linpred}: whether to apply the
    inverse link (the identity for the Gaussian response).}
  \item{newdata}{a data frame of new rows, with the variables of the fit's
    formula; \code{NULL} for the fit's own rows. For \code{log_lik} and
    \code{predictive_error} it must have the response too. New rows have
    precision weight 1.}
  \item{re.form}{which terms' effects enter: \code{NULL} every term,
    \code{NA} (or \code{~0}) none, or a formula of some of the fit's terms,
    as for \code{\link[=predict.pemrix_fit]{predict}}. For \code{simulate},
    \code{NA} (the default, \pkg{lme4}'s) draws every level's effects
    afresh from \eqn{N(0, \hat D)}, \code{NULL} holds them at their
    posterior means.}
  \item{allow.new.levels}{whether levels of \code{newdata} that the fit has
    not seen are allowed; their effects are drawn as
    \code{sample_new_levels} says.}
  \item{sample_new_levels}{with \pkg{brms}'s meanings: \code{"gaussian"}
    draws a new level's effects in posterior draw \eqn{s} from
    \eqn{N(0, D_s)}, the term's covariance in that draw; \code{"uncertainty"}
    takes those of a level of the fit chosen at random in each draw;
    \code{"old_levels"} those of one level of the fit chosen at random, the
    same in every draw. (\pkg{brms}'s default is \code{"uncertainty"}.)
    Rows of the same new level share its effects.}
  \item{ndraws}{the number of posterior draws to use, evenly spaced among
    all of them (chain 1's first); \code{NULL} for all. For
    \code{prior_predict}, the number of draws from the prior.}
  \item{draw_ids}{the positions of the posterior draws to use, instead of
    \code{ndraws}.}
  \item{seed}{\code{NULL} to draw from R's random number generator as it
    stands; a whole number to draw from that seed, with the caller's
    generator left as it was. For \code{simulate}, as
    \code{\link[stats]{simulate}} takes it.}
  \item{nsim}{the number of simulated responses.}
  \item{...}{refused; \pkg{brms}'s names \code{re_formula},
    \code{allow_new_levels} and \code{nsamples} are refused with the name
    to use here.}
}
\details{
  Posterior draws are used whole: draw \eqn{s} takes the fixed
  coefficients, \eqn{\sigma^2}, the covariances and every level's effects
  of the same sweep, so these functions need the effects' draws
  (\code{keep_effects} of \code{\link{pemrix_fit}}) unless \code{re.form =
  NA}. The linear predictor of a row in draw \eqn{s} is
  \eqn{o + x^\top\beta_s + \sum_k w_k^\top b_{k,s}}{o + x'beta_s + sum_k w_k'b_ks};
  the response is Gaussian with that mean and variance
  \eqn{\sigma^2_s / w}{sigma2_s / w}, \eqn{w} the row's precision weight.
  A binomial response is \eqn{\mathrm{Binomial}(n, g^{-1}(\eta))}{Binomial(n,
  g^-1(eta))} of its row's trials \eqn{n}: its replicates and
  \code{log_lik} are of the successes, and \code{posterior_epred} gives the
  expected successes \eqn{n g^{-1}(\eta)}{n g^-1(eta)} (the proportion for
  one trial); new rows of a fit with trials need their response,
  \code{cbind(successes, failures)}, for the trials. A Poisson response is
  \eqn{\mathrm{Poisson}(e^\eta)}{Poisson(exp(eta))}; neither has a
  \eqn{\sigma^2}.
  Replicated responses take R's normals (binomial or Poisson draws) in one
  fixed order (draw by draw within a row, row after row; a row with a
  missing value takes none and is \code{NA}), so a seed gives the same
  bits.

  \code{log_lik} is each row's log density given each draw's parameters
  and effects, as \pkg{brms}'s and \pkg{rstanarm}'s are for these models;
  \code{loo} and \code{waic} (\link{pemrix-integrations}) read it.

  \code{bayes_R2} is the Bayesian R-squared of Gelman, Goodrich, Gabry and
  Vehtari (2019), draw by draw: \eqn{V_s / (V_s + \sigma^2_s \bar{w^{-1}})}{V_s / (V_s + sigma2_s mean(1/w))},
  the residual part of a binomial or Poisson fit the mean over the rows of
  the family's variance at the draw's means (\eqn{\mu(1 - \mu)/n}{mu (1 -
  mu) / n} of a proportion, \eqn{\mu}{mu} of a count),
  \eqn{V_s} the variance over the fit's rows of their means in draw
  \eqn{s}, with every term (the conditional R-squared) or with \code{re.form
  = NA} the fixed part alone (the marginal R-squared, as \pkg{rstanarm}
  computes it: its denominator has no random-effect variance, unlike
  Nakagawa's marginal R-squared of \pkg{lme4} fits in \pkg{performance}).

  \code{simulate} follows \pkg{lme4}: the parameters at the fit's
  estimates (for the sampler their posterior means), the effects drawn
  afresh or held at their means, a data frame of \code{nsim} columns
  \code{sim_1}, \code{sim_2}, \dots with the generator's state as attribute
  \code{"seed"}; for the posterior predictive distribution use
  \code{posterior_predict}.

  \code{prior_predict} draws, in each of \code{ndraws} draws, the
  coefficients, \eqn{\sigma^2} and every term's covariance from the priors
  the fit used (printed by \code{print(fit)}, in the data's units), every
  level's effects from \eqn{N(0, D)} and then the response of each row: the
  prior predictive distribution, to see what the priors say about data
  before any are seen (\code{bayesplot::ppd_dens_overlay(prior_predict(fit))}).
}
\value{
  A matrix of draws \eqn{\times}{x} rows (one row per draw used, a column
  per row of the data or of \code{newdata}; \code{NA} for a new row with a
  missing value); \code{bayes_R2} a vector of one value per draw;
  \code{simulate} a data frame.
}
\references{
  Gelman, A., Goodrich, B., Gabry, J. and Vehtari, A. (2019). R-squared for
  Bayesian regression models. \emph{The American Statistician} 73,
  307--309.
}
\seealso{\code{\link{pemrix_fit}}, \code{\link[=predict.pemrix_fit]{predict}},
  \link{pemrix-integrations}}
\examples{
d <- data.frame(plot = rep(1:6, each = 4), week = rep(1:4, 6))
d$y <- 1 + 0.2 * d$plot - 0.1 * d$week + sin(1:24) / 3
fit <- pemrix_fit(y ~ 1 + (1 | plot) + (1 | week), data = d, n_kept = 500,
                  n_burnin = 50, seed = 1, progress = FALSE)
dim(posterior_predict(fit, ndraws = 100, seed = 2))
new <- data.frame(plot = c(1, 99), week = 2)
summary(posterior_linpred(fit, newdata = new, allow.new.levels = TRUE, seed = 3))
summary(bayes_R2(fit))
head(simulate(fit, nsim = 2, seed = 4))
range(prior_predict(fit, ndraws = 50, seed = 5))
}
\keyword{models}
