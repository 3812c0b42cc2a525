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
\alias{as_draws_list.pemrix_fit}
\alias{as_draws_rvars.pemrix_fit}
\alias{as.array.pemrix_fit}
\alias{as.matrix.pemrix_fit}
\alias{formula.pemrix_fit}
\alias{terms.pemrix_fit}
\alias{model.frame.pemrix_fit}
\alias{model.matrix.pemrix_fit}
\alias{df.residual.pemrix_fit}
\alias{weights.pemrix_fit}
\alias{logLik.pemrix_fit}
\alias{deviance.pemrix_fit}
\alias{coef.summary.pemrix_fit}
\alias{anova.pemrix_fit}
\alias{ngrps.pemrix_fit}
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
\method{fitted}{pemrix_fit}(object, type = c("response", "link"), ...)
\method{residuals}{pemrix_fit}(object, type = c("response", "pearson", "working",
        "deviance"), ...)
\method{sigma}{pemrix_fit}(object, ...)
\method{nobs}{pemrix_fit}(object, ...)
\method{predict}{pemrix_fit}(object, newdata = NULL, re.form = NULL,
        allow.new.levels = FALSE, type = c("link", "response"),
        interval = c("none", "credible"), level = 0.95,
        sample_new_levels = "gaussian", ...)
\method{vcov}{pemrix_bayes}(object, ...)
\method{vcov}{pemrix_podm0}(object, ...)
\method{confint}{pemrix_bayes}(object, parm, level = 0.95, method = "quantile", ...)
\method{confint}{pemrix_podm0}(object, parm, level = 0.95, ...)
\method{plot}{pemrix_fit}(x, variable = NULL, regex = FALSE, trace = TRUE,
        density = TRUE, log = "auto", units = NULL, ask = NULL, ...)
prior_summary(object, ...)
\method{prior_summary}{pemrix_fit}(object, digits = 4L, ...)
\method{print}{pemrix_prior_summary}(x, ...)
\method{as.mcmc}{pemrix_fit}(x, variable = NULL, regex = FALSE, ...)
\method{as.array}{pemrix_fit}(x, variable = NULL, regex = FALSE, ...)
\method{as.matrix}{pemrix_fit}(x, variable = NULL, regex = FALSE, ...)
as_draws.pemrix_fit(x, variable = NULL, regex = FALSE, inc_warmup = FALSE, ...)
as_draws_array.pemrix_fit(x, variable = NULL, regex = FALSE,
        inc_warmup = FALSE, ...)
as_draws_df.pemrix_fit(x, variable = NULL, regex = FALSE, inc_warmup = FALSE, ...)
as_draws_matrix.pemrix_fit(x, variable = NULL, regex = FALSE,
        inc_warmup = FALSE, ...)
as_draws_list.pemrix_fit(x, variable = NULL, regex = FALSE, inc_warmup = FALSE, ...)
as_draws_rvars.pemrix_fit(x, variable = NULL, regex = FALSE,
        inc_warmup = FALSE, ...)
\method{formula}{pemrix_fit}(x, fixed.only = FALSE, random.only = FALSE, ...)
\method{terms}{pemrix_fit}(x, fixed.only = TRUE, random.only = FALSE, ...)
\method{model.frame}{pemrix_fit}(formula, fixed.only = FALSE, ...)
\method{model.matrix}{pemrix_fit}(object, type = c("fixed", "random"), ...)
\method{df.residual}{pemrix_fit}(object, ...)
\method{weights}{pemrix_fit}(object, type = c("prior", "working"), ...)
\method{logLik}{pemrix_fit}(object, ...)
\method{deviance}{pemrix_fit}(object, ...)
\method{coef}{summary.pemrix_fit}(object, ...)
\method{anova}{pemrix_fit}(object, ...)
\method{ngrps}{pemrix_fit}(object, ...)
}
\arguments{
  \item{x, object, formula}{a fit made by \code{\link{pemrix_fit}} (or,
    for the print methods, its summary or variance components).}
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
    equal-tailed credible interval of the linear predictor (or, with
    \code{type = "response"}, of the mean) of every row (the sampler
    only).}
  \item{condVar}{for \code{ranef}: whether to attach the posterior
    covariance of every level's effects (the sampler only).}
  \item{type}{for \code{residuals}, as \code{\link{residuals.glm}} defines
    them: \code{"response"} (the response, a proportion for a binomial
    one, less the fitted mean), \code{"pearson"} (that over the standard
    deviation the family gives the fitted mean: \eqn{\sigma / \sqrt{v_i}}
    for the Gaussian family, \eqn{\sqrt{\mu(1 - \mu) / n_i}}{sqrt(mu (1 -
    mu) / n_i)} for the binomial, \eqn{\sqrt\mu}{sqrt(mu)} for the
    Poisson), \code{"deviance"} (the signed square root of each row's
    deviance) or \code{"working"} (the response residual over
    \eqn{d\mu/d\eta}{dmu/deta}); for the Gaussian family
    \code{"deviance"} and \code{"working"} are the response residuals.
    For \code{fitted}: \code{"response"}, the mean, or \code{"link"}, the
    linear predictor. For \code{predict}: \code{"link"}, the linear
    predictor (the default, as for \code{\link{predict.glm}}), or
    \code{"response"}, the mean it gives through the inverse link.
    For \code{model.matrix}: \code{"fixed"} or \code{"random"}. For
    \code{weights}: \code{"prior"} or \code{"working"} (the same for the
    Gaussian family).}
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
    not seen are predicted (otherwise they are refused): point predictions
    take their effects as 0, as \pkg{lme4} does; credible intervals take
    them drawn as \code{sample_new_levels} says.}
  \item{sample_new_levels}{how the effects of a new level are drawn in each
    posterior draw, with \pkg{brms}'s meanings: \code{"gaussian"} from
    \eqn{N(0, D_s)}, the term's covariance in that draw; \code{"uncertainty"}
    those of a level of the fit chosen at random in each draw;
    \code{"old_levels"} those of one level of the fit chosen at random, the
    same in every draw. (The default of \pkg{brms} is \code{"uncertainty"};
    here it is the model's own law of a new level.) The draws take R's
    random number generator.}
  \item{variable}{the names of the variables (see Details), a name without
    brackets selecting the variables it indexes (\code{"r_plate"} every
    plate effect); with \code{regex = TRUE}, regular expressions. \code{NULL}
    for every variable (for \code{plot}, the path's).}
  \item{regex}{whether \code{variable} holds regular expressions.}
  \item{inc_warmup}{\code{FALSE}: the fit keeps no burn-in sweeps
    (\code{TRUE} is refused, saying so).}
  \item{trace, density}{whether to draw trace plots and density plots.}
  \item{log}{\code{"auto"} to draw a variance or a standard deviation on a
    log scale when the long right tail of its draws would squash the bulk
    (the distance from the median to the 99.9th percentile exceeds five
    interquartile ranges), \code{TRUE} for every variance and standard
    deviation, \code{FALSE} for none.}
  \item{units}{the unit of the response, such as \code{"mm"}, for the axes'
    labels; \code{NULL} lets the response's name stand for it.}
  \item{ask}{whether to wait before each further page of plots; by default
    when there are several pages on an interactive device.}
  \item{fixed.only, random.only}{for \code{formula}, \code{terms} and
    \code{model.frame}: the fixed part only, or the random part only.}
  \item{...}{refused by every method but \code{print} of a summary, which
    passes it on to \code{print}.}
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

  The draws of a fit are named variables:
  \tabular{ll}{
    \code{(Intercept)}, \code{x}, \dots \tab the fixed coefficients \cr
    \code{sigma2}, \code{sigma} \tab the residual variance and standard deviation \cr
    \code{plate (Intercept)} \tab a term's variance \cr
    \code{Subject cov((Intercept), Days)} \tab a term's covariance \cr
    \code{Subject sd((Intercept))} \tab a term's standard deviation \cr
    \code{Subject cor((Intercept), Days)} \tab a term's correlation \cr
    \code{r_plate[a,(Intercept)]} \tab the effect of level \code{a} of the term \code{plate}
  }
  The first four kinds are the path that \code{summary} describes; the
  standard deviations and correlations are computed draw by draw from it;
  the effects are there when the fit kept their draws (\code{keep_effects}
  of \code{\link{pemrix_fit}}).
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
      each term's variances, then its covariances, then the residual's.
      The binomial and Poisson families have no residual variance: no
      residual row, attribute \code{"useSc"} \code{FALSE} and \code{"sc"}
      \code{NA}, as for \pkg{lme4}'s \code{glmer}.}
    \item{\code{coef}}{for each grouping factor a data frame of the
      coefficients per level: the fixed effects plus the level's effects for
      the terms they share, as in \pkg{lme4}.}
    \item{\code{fitted}, \code{residuals}}{per row of the data, in its
      order: the linear predictor at the estimates,
      \eqn{\hat\eta = o + x^\top\hat\beta + \sum_k w_k^\top\hat b_k}{eta = o + x'beta + sum_k w_k'b_k}
      (\code{type = "link"}), or the mean it gives, \eqn{g^{-1}(\hat\eta)}{g^-1(eta)}
      (\code{type = "response"}, the default; the same for the Gaussian
      family); and the residuals of \code{type} (\code{NA} for rows that
      \code{na.exclude} left out). For a binomial or Poisson fit the
      fitted mean is the inverse link at the posterior means of the
      coefficients and effects, as \pkg{lme4} gives it at its estimates,
      not the posterior mean of each row's mean (which
      \code{predict(fit, type = "response", interval = "credible")} gives,
      from the draws).}
    \item{\code{sigma}, \code{nobs}}{the residual standard deviation (an
      error for the binomial and Poisson families, whose variance is set by
      their mean) and the number of rows.}
    \item{\code{predict}}{the linear predictor of \code{newdata} (or of the
      fit's rows), its variables built as the fit built its own: the
      \code{predvars} of the fit's model frame re-apply \code{poly()},
      \code{scale()} and \code{ns()} with the fit's coefficients, factors
      keep the fit's levels and contrasts, and offsets of the formula (and
      an \code{offset =} of the call, evaluated among the columns of
      \code{newdata}) are added. With \code{interval = "credible"} a matrix
      of \code{fit}, \code{lwr} and \code{upr}: the posterior mean and the
      equal-tailed interval of each row's linear predictor over the draws
      (the effects' draws are needed, see \code{keep_effects}); \code{fit}
      is the prediction without an interval, so that a new level, whose
      effect has mean zero, widens the interval without moving the fit.}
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
    \item{\code{as.mcmc}, \code{as_draws} and its variants,
      \code{as.array}, \code{as.matrix}}{the draws of the chosen
      variables: a \pkg{coda} \code{mcmc} object (an \code{mcmc.list} for
      several chains) with the sweeps' numbers, a draws object of
      \pkg{posterior}, an array of draws
      \eqn{\times}{x} chains \eqn{\times}{x} variables (what
      \pkg{bayesplot}'s \code{mcmc_*()} functions read, so
      \code{bayesplot::mcmc_trace(fit)} works), or the chains' draws stacked
      in a matrix (chain 1's first).}
    \item{\code{plot}}{a trace plot and a density plot per variable, one
      row each (up to six rows on a page, else pages of four), every chain
      in its own colour named in a legend, each axis labelled with what the
      variable is and its units (those of the response and the covariates:
      a variance of \code{diameter} in \code{diameter} squared, a slope on
      \code{Days} in \code{Reaction / Days}; \code{units = "mm"} names the
      response's unit), the method that drew them in
      the title, and a log scale where \code{log} says.}
    \item{\code{formula}, \code{terms}, \code{model.frame}}{as \pkg{lme4}
      gives them: the formula with its bar terms (for a fit from columns,
      the formula in \pkg{lme4}'s notation that fits the same model,
      \code{y ~ 0 + x1 + (0 + w1 | group) + ...}); the terms of the fixed
      part with the response and the model frame's \code{predvars} (of the
      random part, or of the whole model); the model frame of the rows fitted,
      after \code{subset} and \code{na.action}, with \code{"(weights)"} and
      \code{"(offset)"} columns when the fit has them.}
    \item{\code{model.matrix}}{the fixed design \eqn{X} (with
      \code{"assign"} and \code{"contrasts"} attributes for a formula
      fit), or the random design \eqn{Z} as \pkg{lme4}'s
      \code{getME(., "Z")} lays it out: a sparse matrix of the \pkg{Matrix}
      package, the terms in \pkg{lme4}'s order, each level's coefficients
      side by side.}
    \item{\code{df.residual}}{\pkg{lme4}'s count: the rows less the fixed
      coefficients, the variances and covariances of the terms and
      \eqn{\sigma}. It counts parameters; a Bayesian fit has no residual
      degrees of freedom of its own.}
    \item{\code{weights}}{the precision weights (1 for a fit without them),
      per row of the data as \code{fitted} gives them.}
    \item{\code{logLik}, \code{deviance}}{for the sampler, the posterior
      mean over the draws of the log-likelihood of the data given each
      draw's parameters and effects,
      \eqn{\sum_i \log p(y_i \mid \beta, b, \sigma^2)}{sum_i log p(y_i | beta, b, sigma2)},
      and \eqn{-2} times it (the mean deviance \eqn{\bar D} of the deviance
      information criterion). They are not \pkg{lme4}'s, which are the
      maximum of the likelihood with the effects integrated out (and
      \eqn{-2} times it), and they carry no degrees of freedom, so
      \code{AIC} and \code{BIC} give \code{NA}: compare models with
      \code{loo} or \code{waic} (\link{pemrix-integrations}). The
      conditional iteration refuses them.}
    \item{\code{coef(summary(fit))}}{the fixed coefficients' rows of the
      summary's table, with its columns (for the sampler \code{Mean},
      \code{SD} and the quantiles, where \pkg{lme4} gives the estimate, its
      standard error and t value).}
    \item{\code{anova}}{an error: it compares fits by their maximised
      likelihoods, which a posterior sample does not give; \code{loo_compare()}
      of \pkg{loo} compares fits by their expected log predictive densities.}
    \item{\code{ngrps}}{\pkg{lme4}'s generic (registered once \pkg{lme4} is
      loaded): the number of levels of each grouping factor, a factor that
      several terms share counted once.}
  }
}
\references{
  Vehtari, A., Gelman, A., Simpson, D., Carpenter, B. and Buerkner, P.-C.
  (2021). Rank-normalization, folding, and localization: an improved
  \eqn{\widehat{R}}{R-hat} for assessing convergence of MCMC.
  \emph{Bayesian Analysis} 16, 667--718.
}
\seealso{\code{\link{pemrix_fit}}, \code{\link{pemrix_prior}}, \link{pemrix-predictive} for draws of
  predictions and replicated data, \link{pemrix-integrations} for
  \pkg{broom.mixed}, \pkg{emmeans}, \pkg{performance}, \pkg{loo} and
  \pkg{bayesplot}.}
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
head(as.matrix(fit, variable = c("sigma", "plot sd((Intercept))")))
colnames(as.matrix(fit, variable = "r_week"))
formula(fit)
df.residual(fit)
logLik(fit)
plot(fit, variable = c("(Intercept)", "plot (Intercept)"))

# A count response: both scales, glm()'s residuals, no residual variance.
d$count <- rpois(24, exp(0.5 + 0.1 * d$plot))
counts <- pemrix_fit(count ~ 1 + (1 | plot) + (1 | week), data = d,
                     family = poisson, n_kept = 500, n_burnin = 50, seed = 1,
                     progress = FALSE)
head(fitted(counts))                  # means
head(fitted(counts, type = "link"))   # log-means
head(residuals(counts, type = "deviance"))
predict(counts, newdata = d[1:3, ], type = "response", interval = "credible")
VarCorr(counts)
}
\keyword{models}
