\name{pemrix_fit-methods}
\alias{pemrix_fit-methods}
\alias{print.pemrix_fit}
\alias{summary.pemrix_fit}
\alias{print.summary.pemrix_fit}
\alias{fixef.pemrix_fit}
\alias{ranef.pemrix_fit}
\alias{VarCorr.pemrix_fit}
\alias{print.VarCorr.pemrix_fit}
\alias{as.data.frame.VarCorr.pemrix_fit}
\alias{coef.pemrix_fit}
\alias{fitted.pemrix_fit}
\alias{residuals.pemrix_fit}
\alias{sigma.pemrix_fit}
\alias{nobs.pemrix_fit}
\alias{predict.pemrix_fit}
\alias{vcov.pemrix_fit}
\alias{confint.pemrix_fit}
\alias{plot.pemrix_fit}
\alias{as.mcmc.pemrix_fit}
\alias{as_draws.pemrix_fit}
\alias{as_draws_array.pemrix_fit}
\alias{as_draws_df.pemrix_fit}
\alias{as_draws_matrix.pemrix_fit}
\alias{fixef}
\alias{ranef}
\alias{VarCorr}
\alias{as.mcmc}
\title{What a Crossed Random-Effects Fit Holds}
\description{
  Methods for fits made by \code{\link{pemrix_fit}}, on the generics that
  users of \pkg{lme4}, \pkg{nlme}, \pkg{coda} and \pkg{posterior} know.
  \code{fixef}, \code{ranef} and \code{VarCorr} are the generics of
  \pkg{nlme} and \code{as.mcmc} that of \pkg{coda}; Pemrix exports them, so
  they work after \code{library(Pemrix)}.
}
\usage{
\method{print}{pemrix_fit}(x, digits = max(3L, getOption("digits") - 3L), ...)
\method{summary}{pemrix_fit}(object, ...)
\method{print}{summary.pemrix_fit}(x, digits = max(3L, getOption("digits") - 3L), ...)
\method{fixef}{pemrix_fit}(object, ...)
\method{ranef}{pemrix_fit}(object, ...)
\method{VarCorr}{pemrix_fit}(x, sigma = 1, ...)
\method{print}{VarCorr.pemrix_fit}(x, digits = max(3L, getOption("digits") - 3L), ...)
\method{as.data.frame}{VarCorr.pemrix_fit}(x, row.names = NULL, optional = FALSE, ...)
\method{coef}{pemrix_fit}(object, ...)
\method{fitted}{pemrix_fit}(object, ...)
\method{residuals}{pemrix_fit}(object, ...)
\method{sigma}{pemrix_fit}(object, ...)
\method{nobs}{pemrix_fit}(object, ...)
\method{predict}{pemrix_fit}(object, newdata = NULL, re.form = NULL,
        interval = c("none", "credible"), level = 0.95, ...)
\method{vcov}{pemrix_fit}(object, ...)
\method{confint}{pemrix_fit}(object, parm, level = 0.95, ...)
\method{plot}{pemrix_fit}(x, parameters = NULL, trace = TRUE, density = TRUE, ...)
\method{as.mcmc}{pemrix_fit}(x, ...)
as_draws.pemrix_fit(x, ...)
as_draws_array.pemrix_fit(x, ...)
as_draws_df.pemrix_fit(x, ...)
as_draws_matrix.pemrix_fit(x, ...)
}
\arguments{
  \item{x, object}{a fit made by \code{\link{pemrix_fit}} (or, for the
    print methods, its summary or variance components).}
  \item{digits}{the number of significant digits to print.}
  \item{parm}{for \code{confint}: the quantities of the path whose intervals
    are wanted; the fixed coefficients by default.}
  \item{level}{the probability of the credible intervals.}
  \item{interval}{\code{"credible"} for the posterior mean and the
    equal-tailed credible interval of the linear predictor of every row of
    \code{newdata} (the sampler only).}
  \item{sigma, row.names, optional}{accepted for compatibility with the
    generics.}
  \item{newdata}{a data frame of rows to predict, with the variables of the
    fit's formula (or the columns named in the call); \code{NULL} for the
    fit's own rows.}
  \item{re.form}{\code{NULL} to include both factors' effects (every level
    in \code{newdata} must be one the fit has seen), or \code{NA} (or
    \code{~0}) for the fixed part alone.}
  \item{parameters}{the names of the quantities to plot (columns of the
    path); \code{NULL} for all.}
  \item{trace, density}{whether to draw trace plots and density plots.}
  \item{...}{passed on (to \code{print}, or to \pkg{coda}'s \code{plot}).}
}
\value{
  \describe{
    \item{\code{fixef}}{the estimates of the fixed coefficients, named.}
    \item{\code{ranef}}{for each factor a data frame with one row per level
      and one column per random coefficient: the means of the effects over
      the recorded sweeps (for the sampler their posterior means, with their
      posterior standard deviations as attribute \code{"sd"}).}
    \item{\code{VarCorr}}{the estimated covariance matrix of each factor's
      effects and, as attribute \code{"residual"}, \eqn{\sigma^2}; printed
      as variances, standard deviations and correlations (for the sampler
      the posterior means of the variances and covariances, with the
      standard deviations and correlations computed from those means, not
      the posterior means of standard deviations and correlations);
      \code{as.data.frame} gives the table of \pkg{lme4}'s
      (\code{grp}, \code{var1}, \code{var2}, \code{vcov}, \code{sdcor}).}
    \item{\code{coef}}{for each factor a data frame of the coefficients
      per level: the fixed effects plus the level's effects for the terms
      they share, as in \pkg{lme4}.}
    \item{\code{fitted}, \code{residuals}}{per row of the data, in its
      order: \eqn{x^\top\hat\beta + w^\top\hat b + z^\top\hat c}{x'beta + w'b + z'c},
      and the response minus it.}
    \item{\code{sigma}, \code{nobs}}{the residual standard deviation and the
      number of rows.}
    \item{\code{predict}}{the linear predictor of \code{newdata}; with
      \code{interval = "credible"} a matrix of \code{fit}, \code{lwr} and
      \code{upr}.}
    \item{\code{vcov}, \code{confint}}{for the sampler the posterior
      covariance of the fixed coefficients and equal-tailed credible
      intervals, from the draws; for the conditional iteration an error: its
      path is not a posterior sample and gives no uncertainty.}
    \item{\code{summary}}{every estimate (for the sampler with its posterior
      standard deviation and the 2.5, 50 and 97.5 \% quantiles) with its Monte
      Carlo standard error
      (the path's standard deviation over the square root of its effective
      size, \code{\link[coda]{effectiveSize}}), its effective size and, for
      several chains, the Gelman-Rubin R-hat
      (\code{\link[coda]{gelman.diag}}).}
    \item{\code{as.mcmc}}{the path, a \pkg{coda} object.}
    \item{\code{as_draws} and its variants}{the path as a draws object of
      \pkg{posterior} (installed separately), for \pkg{posterior}'s
      summaries and \pkg{bayesplot}'s plots.}
  }
}
\seealso{\code{\link{pemrix_fit}}}
\examples{
d <- data.frame(plot = rep(1:6, each = 4), week = rep(1:4, 6))
d$y <- 1 + 0.2 * d$plot - 0.1 * d$week + sin(1:24) / 3
fit <- pemrix_fit(y ~ 1 + (1 | plot) + (1 | week), data = d, n_kept = 500,
                  n_burnin = 50, seed = 1, progress = FALSE)
summary(fit)
fixef(fit)
VarCorr(fit)
confint(fit)
head(fitted(fit))
predict(fit, newdata = d[1:3, ], interval = "credible")
predict(fit, newdata = d[1:3, ], re.form = NA)
}
\keyword{models}
