\name{pemrix-integrations}
\alias{pemrix-integrations}
\alias{tidy.pemrix_bayes}
\alias{tidy.pemrix_podm0}
\alias{glance.pemrix_bayes}
\alias{glance.pemrix_podm0}
\alias{augment.pemrix_fit}
\alias{recover_data.pemrix_fit}
\alias{emm_basis.pemrix_fit}
\alias{find_formula.pemrix_fit}
\alias{model_info.pemrix_fit}
\alias{get_data.pemrix_fit}
\alias{find_algorithm.pemrix_fit}
\alias{link_inverse.pemrix_fit}
\alias{link_function.pemrix_fit}
\alias{find_parameters.pemrix_fit}
\alias{get_parameters.pemrix_fit}
\alias{get_variance.pemrix_fit}
\alias{r2_posterior.pemrix_fit}
\alias{r2.pemrix_fit}
\alias{loo.pemrix_fit}
\alias{waic.pemrix_fit}
\alias{pp_check.pemrix_fit}
\title{Fits in broom.mixed, emmeans, performance, loo and bayesplot}
\description{
  Methods that let the packages mixed-model users reach for after fitting
  read a fit of \code{\link{pemrix_fit}}: \pkg{broom.mixed}'s tidiers,
  \pkg{emmeans}' marginal means from the posterior draws, \pkg{insight}'s
  description of the model (so that \pkg{performance}'s \code{icc()} and
  \code{r2()} work), \pkg{loo}'s cross-validation and \pkg{bayesplot}'s
  predictive checks. Each is registered when its package is loaded (the
  generics \code{tidy}, \code{glance} and \code{augment} are those of
  \pkg{generics}, which \pkg{broom} and \pkg{broom.mixed} export), and
  refuses any argument it does not take.
}
\usage{
\method{tidy}{pemrix_bayes}(x, effects = c("fixed", "ran_pars"), scales = NULL,
     conf.int = TRUE, conf.level = 0.95, conf.method = c("quantile", "HPDinterval"),
     robust = FALSE, exponentiate = FALSE, ...)
\method{tidy}{pemrix_podm0}(x, effects = c("fixed", "ran_pars"), scales = NULL,
     conf.int = FALSE, conf.level = 0.95, ...)
\method{glance}{pemrix_bayes}(x, looic = FALSE, ...)
\method{glance}{pemrix_podm0}(x, ...)
\method{augment}{pemrix_fit}(x, data = NULL, newdata = NULL, se.fit = TRUE,
     re.form = NULL, allow.new.levels = FALSE, ...)
\method{recover_data}{pemrix_fit}(object, ...)
\method{emm_basis}{pemrix_fit}(object, trms, xlev, grid, ...)
\method{find_formula}{pemrix_fit}(x, verbose = TRUE, ...)
\method{model_info}{pemrix_fit}(x, verbose = TRUE, ...)
\method{get_data}{pemrix_fit}(x, ...)
\method{find_algorithm}{pemrix_fit}(x, ...)
\method{link_inverse}{pemrix_fit}(x, ...)
\method{link_function}{pemrix_fit}(x, ...)
\method{find_parameters}{pemrix_fit}(x, effects = "all", flatten = FALSE, ...)
\method{get_parameters}{pemrix_fit}(x, effects = "fixed", ...)
\method{get_variance}{pemrix_fit}(x, component = "all", verbose = TRUE, ...)
\method{r2_posterior}{pemrix_fit}(model, verbose = TRUE, ...)
\method{r2}{pemrix_fit}(model, ...)
\method{loo}{pemrix_fit}(x, save_psis = FALSE, cores = 1, ...)
\method{waic}{pemrix_fit}(x, ...)
\method{pp_check}{pemrix_fit}(object, type = "dens_overlay", ndraws = NULL,
     draw_ids = NULL, group = NULL, x = NULL, seed = NULL, ...)
}
\arguments{
  \item{x, object, model}{a fit made by \code{\link{pemrix_fit}}; for
    \code{pp_check}, \code{x} is the name of a variable of the model frame
    to plot against, for the checks that take one (\code{"intervals"},
    \code{"scatter_avg_grouped"}, \dots).}
  \item{effects}{for \code{tidy}: some of \code{"fixed"} (the fixed
    coefficients), \code{"ran_pars"} (the terms' standard deviations and
    correlations, or variances and covariances, and the residual's) and
    \code{"ran_vals"} (every level's effects); for \code{find_parameters}
    and \code{get_parameters}: \code{"all"}, \code{"fixed"} or
    \code{"random"}.}
  \item{scales}{\code{NULL} or \code{"sdcor"} for standard deviations and
    correlations (\code{sd__(Intercept)}, \code{cor__(Intercept).Days},
    \code{sd__Observation}), \code{"vcov"} for variances and covariances
    (\code{var__}, \code{cov__}); as \pkg{broom.mixed} takes it for
    \pkg{lme4} fits, also one value per element of \code{effects}, \code{NA}
    for those other than \code{"ran_pars"}.}
  \item{conf.int, conf.level, conf.method}{whether to give credible
    intervals, their probability, and their kind: equal-tailed
    (\code{"quantile"}) or highest posterior density (\code{"HPDinterval"},
    \code{\link[coda]{HPDinterval}}).}
  \item{robust}{whether the estimate is the posterior median and the error
    its median absolute deviation, rather than the mean and the standard
    deviation.}
  \item{exponentiate}{whether to summarise the exponentiated draws of the
    fixed coefficients.}
  \item{looic}{for \code{glance}: whether to add \code{looic},
    \code{elpd_loo} and \code{p_loo} from \code{loo}.}
  \item{data}{for \code{augment}: the data to augment, with the fit's rows
    (by default its model frame; the rows before \code{na.exclude} also
    serve).}
  \item{newdata, re.form, allow.new.levels}{for \code{augment}: new rows to
    predict, as for \code{\link[=predict.pemrix_fit]{predict}}.}
  \item{se.fit}{for \code{augment}: whether to add \code{.se.fit}, the
    posterior standard deviation of each row's linear predictor (the
    sampler only).}
  \item{trms, xlev, grid}{as \pkg{emmeans} passes them.}
  \item{verbose, flatten, component}{as \pkg{insight} takes them;
    \code{component} one of \code{"all"}, \code{"fixed"}, \code{"random"},
    \code{"residual"}, \code{"distribution"}, \code{"dispersion"},
    \code{"intercept"}, \code{"slope"} and \code{"rho01"}.}
  \item{save_psis, cores}{as \code{\link[loo]{loo}} takes them.}
  \item{type}{for \code{pp_check}: the name of a \pkg{bayesplot} check
    without its \code{ppc_} prefix (\code{"dens_overlay"},
    \code{"stat_grouped"}, \code{"intervals"}, \dots).}
  \item{ndraws, draw_ids, seed}{for \code{pp_check}: the posterior draws of
    the replicates and their seed, as for
    \code{\link[=posterior_predict.pemrix_fit]{posterior_predict}}; the
    overlays take 50 draws by default, the other checks all of them.}
  \item{group}{for \code{pp_check}: the name of a variable of the model
    frame, for the grouped checks.}
  \item{...}{for \code{r2}, passed to \code{performance::r2_bayes}; for
    \code{pp_check}, passed to the \pkg{bayesplot} function; refused by
    the others.}
}
\details{
  \strong{broom.mixed.} \code{tidy} gives \pkg{lme4}'s rows, names and
  columns (\code{effect}, \code{group}, \code{level} for \code{ran_vals},
  \code{term}, \code{estimate}, \code{std.error}, \code{conf.low},
  \code{conf.high}; no \code{statistic}, as for \pkg{brms} fits). For the
  sampler every value summarises the draws, as \pkg{broom.mixed} does for
  \pkg{brms}: the posterior mean and standard deviation, the credible
  interval; the random-effect parameters on the scale asked for, draw by
  draw, so the estimate of a standard deviation is the posterior mean of
  the standard deviation, not the square root of the posterior mean of
  the variance that \code{VarCorr} shows. \code{ran_vals} summarise the
  effects' draws (\code{keep_effects}). For the conditional iteration the
  estimates are its averages (standard deviations and correlations derived
  from the averaged variances and covariances, as \code{VarCorr} gives
  them) and \code{std.error} is \code{NA}: its path gives no uncertainty.
  \code{glance} gives \pkg{brms}'s columns: \code{algorithm}
  (\code{"Gibbs"}), \code{pss} (the posterior sample size, every chain's
  draws), \code{nobs} and \code{sigma} (\code{sigma(fit)}).
  \code{augment} adds \code{.fitted} (the posterior mean of each row's
  linear predictor), \code{.se.fit}, \code{.resid} and \code{.fixed} (the
  fixed part).

  \strong{emmeans.} The reference grid is built from the fixed part's terms
  with the fit's contrasts and factor levels; the coefficients are given
  with their posterior means, covariance and draws (\code{post.beta}), so
  \pkg{emmeans} summarises every estimate by its posterior, with highest
  posterior density intervals, as for \pkg{brms} and \pkg{MCMCglmm} fits;
  \code{as.mcmc()} of its results gives their draws.

  \strong{insight and performance.} \code{get_variance} gives the
  components of Nakagawa, Johnson and Schielzeth (2017) as posterior means
  over the draws: \code{var.fixed}, the variance over the rows of the
  fixed part \eqn{x^\top\beta}{x'beta}; \code{var.random}, the sum over
  the terms of the mean over the rows of \eqn{w^\top D w}{w'Dw} (Johnson
  2014: a random intercept's variance, for a term with slopes the variance
  where the rows are); \code{var.residual} and \code{var.distribution},
  \eqn{\sigma^2}; \code{var.dispersion}, 0; the terms' intercept and slope
  variances and their intercept-slope correlations (posterior means of the
  correlations' draws). \code{performance::icc()} takes its ratios of
  these posterior means: the ICC at the posterior means of the variance
  components, a plug-in value; its posterior draws are
  \code{var_random / (var_random + sigma2)} computed on
  \code{as.matrix(fit)}. (\code{icc(ci = )} bootstraps by refitting, as
  \pkg{performance} does for any model.) \code{r2()} is
  \code{performance::r2_bayes()} over the draws of \code{r2_posterior()},
  the conditional and marginal Bayesian R-squared of
  \code{\link[=bayes_R2.pemrix_fit]{bayes_R2}}. \code{check_model()} is
  not available for these fits (\pkg{performance} says so).

  \strong{loo.} \code{loo} and \code{waic} read the pointwise
  log-likelihood (\code{\link[=log_lik.pemrix_fit]{log_lik}}: given each
  draw's parameters and effects), \code{loo} with the relative
  efficiencies of the draws from their chains; compare fits with
  \code{loo::loo_compare(loo(fit1), loo(fit2))}.

  \strong{bayesplot.} \code{pp_check} hands the fit's response and
  replicates of its rows (\code{posterior_predict}) to the
  \code{ppc_<type>()} function of \pkg{bayesplot}; \pkg{bayesplot}'s
  \code{mcmc_*()} functions read a fit directly (through
  \code{\link[=as.array.pemrix_fit]{as.array}}).
}
\value{
  \code{tidy}, \code{glance} and \code{augment} give tibbles (data frames
  without \pkg{tibble}); \code{loo} and \code{waic} \pkg{loo}'s objects;
  \code{pp_check} a \pkg{ggplot2} plot; the others what their generics'
  packages expect.
}
\references{
  Johnson, P. C. D. (2014). Extension of Nakagawa and Schielzeth's
  R2GLMM to random slopes models. \emph{Methods in Ecology and Evolution}
  5, 944--946.

  Nakagawa, S., Johnson, P. C. D. and Schielzeth, H. (2017). The
  coefficient of determination R2 and intra-class correlation coefficient
  from generalized linear mixed-effects models revisited and expanded.
  \emph{Journal of the Royal Society Interface} 14, 20170213.
}
\seealso{\code{\link{pemrix_fit}}, \link{pemrix-predictive},
  \link{pemrix_fit-methods}}
\examples{
d <- data.frame(plot = rep(1:6, each = 4), week = rep(1:4, 6))
d$y <- 1 + 0.2 * d$plot - 0.1 * d$week + sin(1:24) / 3
fit <- pemrix_fit(y ~ 1 + (1 | plot) + (1 | week), data = d, n_kept = 500,
                  n_burnin = 50, seed = 1, progress = FALSE)
if (requireNamespace("broom.mixed", quietly = TRUE)) {
  generics::tidy(fit)
  generics::tidy(fit, effects = "ran_pars", scales = "vcov")
  generics::glance(fit)
}
if (requireNamespace("emmeans", quietly = TRUE)) emmeans::emmeans(fit, ~ 1)
if (requireNamespace("performance", quietly = TRUE)) performance::icc(fit)
if (requireNamespace("loo", quietly = TRUE)) suppressWarnings(loo::loo(fit))
}
\keyword{models}
