\name{pemrix_fit-methods}
\alias{pemrix_fit-methods}
\alias{print.pemrix_fit}
\alias{summary.pemrix_fit}
\alias{print.summary.pemrix_fit}
\alias{fixef.pemrix_fit}
\alias{ranef.pemrix_bayes}
\alias{ranef.pemrix_podm0}
\alias{print.ranef.pemrix_fit}
\alias{as.data.frame.ranef.pemrix_fit}
\alias{VarCorr.pemrix_fit}
\alias{print.VarCorr.pemrix_fit}
\alias{as.data.frame.VarCorr.pemrix_fit}
\alias{coef.pemrix_fit}
\alias{fitted.pemrix_fit}
\alias{residuals.pemrix_fit}
\alias{sigma.pemrix_fit}
\alias{nobs.pemrix_fit}
\alias{predict.pemrix_fit}
\alias{vcov.pemrix_bayes}
\alias{vcov.pemrix_podm0}
\alias{confint.pemrix_bayes}
\alias{confint.pemrix_podm0}
\alias{plot.pemrix_fit}
\alias{as.mcmc.pemrix_fit}
\alias{as_draws.pemrix_fit}
\alias{as_draws_array.pemrix_fit}
\alias{as_draws_df.pemrix_fit}
\alias{as_draws_matrix.pemrix_fit}
\alias{prior_summary}
\alias{prior_summary.pemrix_fit}
\alias{print.pemrix_prior_summary}
\alias{fixef}
\alias{ranef}
\alias{VarCorr}
\alias{as.mcmc}
\title{What a Random-Effects Fit Holds}
\description{
  Methods for fits made by \code{\link{pemrix_fit}}, on the generics that
  users of \pkg{lme4}, \pkg{nlme}, \pkg{coda} and \pkg{posterior} know, in
  \pkg{lme4}'s shapes. \code{fixef}, \code{ranef} and \code{VarCorr} are
  the generics of \pkg{nlme} and \code{as.mcmc} that of \pkg{coda}; Pemrix
  exports them, so they work after \code{library(Pemrix)}. A method refuses
  any argument it does not take, rather than ignoring it.
}
\usage{
\method{print}{pemrix_fit}(x, digits = max(3L, getOption("digits") - 3L), ...)
\method{summary}{pemrix_fit}(object, ...)
\method{print}{summary.pemrix_fit}(x, digits = max(3L, getOption("digits") - 3L), ...)
\method{fixef}{pemrix_fit}(object, ...)
\method{ranef}{pemrix_bayes}(object, condVar = TRUE, ...)
\method{ranef}{pemrix_podm0}(object, condVar = FALSE, ...)
\method{print}{ranef.pemrix_fit}(x, ...)
\method{as.data.frame}{ranef.pemrix_fit}(x, row.names = NULL, optional = FALSE, ...)
\method{VarCorr}{pemrix_fit}(x, sigma = 1, ...)
\method{print}{VarCorr.pemrix_fit}(x, digits = max(3L, getOption("digits") - 3L), ...)
\method{as.data.frame}{VarCorr.pemrix_fit}(x, row.names = NULL, optional = FALSE, ...)
\method{coef}{pemrix_fit}(object, ...)
\method{fitted}{pemrix_fit}(object, ...)
\method{residuals}{pemrix_fit}(object, type = c("response", "pearson", "working",
        "deviance"), ...)
\method{sigma}{pemrix_fit}(object, ...)
\method{nobs}{pemrix_fit}(object, ...)
\method{predict}{pemrix_fit}(object, newdata = NULL, re.form = NULL,
        allow.new.levels = FALSE, interval = c("none", "credible"),
        level = 0.95, ...)
\method{vcov}{pemrix_bayes}(object, ...)
\method{vcov}{pemrix_podm0}(object, ...)
\method{confint}{pemrix_bayes}(object, parm, level = 0.95, method = "quantile", ...)
\method{confint}{pemrix_podm0}(object, parm, level = 0.95, ...)
\method{plot}{pemrix_fit}(x, parameters = NULL, trace = TRUE, density = TRUE, ...)
prior_summary(object, ...)
\method{prior_summary}{pemrix_fit}(object, digits = 4L, ...)
\method{print}{pemrix_prior_summary}(x, ...)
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
  \item{parm}{for \code{confint}: the quantities whose intervals are
    wanted, by their names in the path (\code{"(Intercept)"},
    \code{"sigma2"}, \code{"plate (Intercept)"} for the variance of the
    plates' intercepts, \code{"Subject cov((Intercept), Days)"}), by the
    labels \code{summary} prints (\code{"plate var((Intercept))"},
    \code{"Residual var (sigma2)"}), or \code{"Residual"} for
    \eqn{\sigma^2}; every fixed coefficient and every variance component
    (the terms' variances and covariances in \pkg{lme4}'s order, then
    \eqn{\sigma^2}) by default. Rows are named as the path names them.}
  \item{level}{the probability of the credible intervals: one number
    strictly between 0 and 1.}
  \item{method}{for \code{confint}: \code{"quantile"}, the equal-tailed
    intervals of the draws (the only kind).}
  \item{interval}{\code{"credible"} for the posterior mean and the
    equal-tailed credible interval of the linear predictor of every row
    (the sampler only).}
  \item{condVar}{for \code{ranef}: whether to attach the posterior
    covariance of every level's effects (the sampler only).}
  \item{type}{for \code{residuals}: \code{"response"} (the response less
    the fitted value; \code{"working"} and \code{"deviance"} are the same
    for this model), or \code{"pearson"} (times the square root of the
    row's weight, divided by \eqn{\sigma}).}
  \item{sigma}{for \code{VarCorr}: 1 (the components are on the data's
    scale); other values are refused.}
  \item{row.names, optional}{as for \code{\link{as.data.frame}}.}
  \item{newdata}{a data frame of rows to predict, with the variables of the
    fit's formula (or the columns named in the call); \code{NULL} for the
    fit's own rows. Rows with a missing value in a variable the prediction
    needs are predicted as \code{NA}.}
  \item{re.form}{\code{NULL} to include every term's effects, \code{NA}
    (or \code{~0}) for the fixed part alone, or a formula of some of the
    fit's terms, written as in the fit's formula (\code{~ (1 | Subject)}).}
  \item{allow.new.levels}{whether levels of \code{newdata} that the fit has
    not seen are predicted with effects 0, as \pkg{lme4} predicts them
    (otherwise they are refused).}
  \item{parameters}{the names of the quantities to plot (columns of the
    path); \code{NULL} for all.}
  \item{trace, density}{whether to draw trace plots and density plots.}
  \item{...}{passed on (to \code{print}, or to \pkg{coda}'s \code{plot}).}
}
\details{
  \code{print(fit)} shows the call's model, rows, levels and chains; the
  fixed effects (posterior means, standard deviations and 95 \% credible
  intervals); the variance components in \pkg{lme4}'s layout; the priors
  in use with their values resolved in the data's units, each marked as
  given or taken from its preset; and the least R-hat and effective sizes
  of the draws. \code{summary(fit)} adds every quantity's quantiles and
  Monte Carlo errors. The figures come from the one table of diagnostics
  the fit computed when it was made, which also gave its warnings, so the
  warnings, \code{print} and \code{summary} cannot disagree.

  \code{confint(fit)} gives an interval for every quantity the summary's
  tables hold: the fixed coefficients, each term's variances and
  covariances, and \eqn{\sigma^2}. A quantity may be asked for by its name
  in the path or by its printed label; \code{"Residual"} and
  \code{"sigma2"} both name \eqn{\sigma^2}. Intervals of a variance are of
  the variance (the square roots of their ends are the intervals of the
  standard deviation, as the quantiles of a monotone function are).
}
\value{
  \describe{
    \item{\code{fixef}}{the estimates of the fixed coefficients, named.}
    \item{\code{ranef}}{for each grouping factor (in \pkg{lme4}'s order: by
      decreasing number of levels) a data frame with one row per level and
      one column per coefficient of the factor's terms: the means of the
      effects over the recorded sweeps (for the sampler their posterior
      means). With \code{condVar = TRUE} the attribute \code{"postVar"}
      holds the posterior covariance of each level's effects, a
      \eqn{q \times q \times m}{q x q x m} array (a list of such arrays,
      one per term, for a factor with several terms). \code{as.data.frame}
      gives \pkg{lme4}'s long table: \code{grpvar}, \code{term},
      \code{grp}, \code{condval} and \code{condsd} (the posterior
      standard deviation; \code{NA} for the iteration).}
    \item{\code{VarCorr}}{the estimated covariance matrix of each term's
      effects, named by the terms, with attributes \code{"stddev"} and
      \code{"correlation"}, and \eqn{\sigma} as attribute \code{"sc"};
      printed as variances, standard deviations and correlations (for the
      sampler the posterior means of the variances and covariances, with the
      standard deviations and correlations computed from those means, not
      the posterior means of standard deviations and correlations);
      \code{as.data.frame} gives \pkg{lme4}'s table (\code{grp},
      \code{var1}, \code{var2}, \code{vcov}, \code{sdcor}) in its order:
      each term's variances, then its covariances, then the residual's.}
    \item{\code{coef}}{for each grouping factor a data frame of the
      coefficients per level: the fixed effects plus the level's effects for
      the terms they share, as in \pkg{lme4}.}
    \item{\code{fitted}, \code{residuals}}{per row of the data, in its
      order: \eqn{o + x^\top\hat\beta + \sum_k w_k^\top\hat b_k}{o + x'beta + sum_k w_k'b_k},
      and the response minus it (\code{NA} for rows that
      \code{na.exclude} left out).}
    \item{\code{sigma}, \code{nobs}}{the residual standard deviation and the
      number of rows.}
    \item{\code{predict}}{the linear predictor of \code{newdata} (or of the
      fit's rows), its variables built as the fit built its own: the
      \code{predvars} of the fit's model frame re-apply \code{poly()},
      \code{scale()} and \code{ns()} with the fit's coefficients, factors
      keep the fit's levels and contrasts, and offsets of the formula (and
      an \code{offset =} of the call, evaluated among the columns of
      \code{newdata}) are added. With \code{interval = "credible"} a matrix
      of \code{fit}, \code{lwr} and \code{upr}: the posterior mean and the
      equal-tailed interval of each row's linear predictor over the draws
      (the effects' draws are needed, see \code{keep_effects}).}
    \item{\code{vcov}, \code{confint}}{for the sampler the posterior
      covariance of the fixed coefficients and equal-tailed credible
      intervals, from the draws; for the conditional iteration an error: its
      path is not a posterior sample and gives no uncertainty.}
    \item{\code{summary}}{an object whose \code{statistics} matrix has one
      row per quantity of the path (named as the path names them) and, for
      the sampler, the columns \code{Mean}, \code{SD}, \code{2.5\%},
      \code{50\%}, \code{97.5\%}, the Monte Carlo standard errors of the
      mean and of those quantiles (\code{MCSE mean}, \code{MCSE 2.5\%},
      \ldots), \code{R-hat}, \code{ESS bulk} and \code{ESS tail}; for the
      iteration \code{Estimate} (the average), \code{MCSE mean},
      \code{R-hat}, \code{ESS bulk} and \code{ESS tail}. Every figure is
      the one the \pkg{posterior} package gives on the same draws
      (\code{\link[posterior]{mcse_mean}},
      \code{\link[posterior]{mcse_quantile}}, \code{\link[posterior]{rhat}},
      \code{\link[posterior]{ess_bulk}}, \code{\link[posterior]{ess_tail}}):
      R-hat is the rank-normalised split R-hat of Vehtari et al. (2021),
      which compares the halves of each chain, so one chain has one too.
      They are computed once, when the fit is made (\code{fit$diagnostics},
      with \pkg{posterior}'s column names). Printed, the fixed effects and
      the variance components come in two tables, each variance-component
      row saying what it is (\code{"plate var((Intercept))"},
      \code{"Subject cov((Intercept), Days)"}, \code{"Residual var (sigma2)"})
      and the sampler's with \code{Std.Dev.} beside each variance, the
      square root of its median (which is the median of the standard
      deviation); then R-hat and the effective sizes, the Monte Carlo
      errors, and the priors in use.}
    \item{\code{prior_summary}}{for the sampler, a data frame of the priors
      in use, one row per part (\code{group}: \code{""} for the fixed
      coefficients, \code{"Residual"}, or the term; \code{parameter};
      \code{prior}, as text with its values in the data's units;
      \code{source}: \code{"given"} or the preset's name), printed as the
      fit prints them; the values themselves are \code{fit$prior}. The
      generic is Pemrix's own, and the method is registered for
      \pkg{rstantools}' \code{prior_summary} too, so it answers after
      \code{library(rstanarm)} or \code{library(brms)} as well. The
      iteration has fixed priors and refuses.}
    \item{\code{as.mcmc}}{the path, a \pkg{coda} object.}
    \item{\code{as_draws} and its variants}{the path as a draws object of
      \pkg{posterior} (installed separately), for \pkg{posterior}'s
      summaries and \pkg{bayesplot}'s plots.}
  }
}
\references{
  Vehtari, A., Gelman, A., Simpson, D., Carpenter, B. and Buerkner, P.-C.
  (2021). Rank-normalization, folding, and localization: an improved
  \eqn{\widehat{R}}{R-hat} for assessing convergence of MCMC.
  \emph{Bayesian Analysis} 16, 667--718.
}
\seealso{\code{\link{pemrix_fit}}, \code{\link{pemrix_prior}}}
\examples{
d <- data.frame(plot = rep(1:6, each = 4), week = rep(1:4, 6))
d$y <- 1 + 0.2 * d$plot - 0.1 * d$week + sin(1:24) / 3
fit <- pemrix_fit(y ~ 1 + (1 | plot) + (1 | week), data = d, n_kept = 500,
                  n_burnin = 50, seed = 1, progress = FALSE)
summary(fit)
prior_summary(fit)
fixef(fit)
VarCorr(fit)
as.data.frame(VarCorr(fit))
head(as.data.frame(ranef(fit)))
confint(fit)
confint(fit, parm = c("Residual", "plot var((Intercept))"))
head(fitted(fit))
predict(fit, newdata = d[1:3, ], interval = "credible")
predict(fit, newdata = d[1:3, ], re.form = NA)
predict(fit, newdata = d[1:3, ], re.form = ~ (1 | plot))
}
\keyword{models}
