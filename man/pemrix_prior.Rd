\name{pemrix_prior}
\alias{pemrix_prior}
\alias{print.pemrix_prior}
\alias{print.pemrix_prior_values}
\alias{prior_inverse_wishart}
\alias{prior_huang_wand}
\alias{prior_inverse_gamma}
\alias{prior_half_t}
\title{Priors of the Full Bayesian Sampler}
\description{
  The priors of \code{\link{pemrix_fit}(..., method = "bayes")}:
  \eqn{\beta \sim N(\mu_0, \Sigma_0)}{beta ~ N(mu0, Sigma0)}; for
  \eqn{\sigma^2} an inverse-gamma prior \eqn{IG(a_0, s_0)}, or a half-t
  prior on \eqn{\sigma}; for the covariance \eqn{D_k} of each random-effect
  term an inverse-Wishart prior \eqn{IW(\Psi_k, \nu_k)} or a Huang-Wand
  prior. Here \eqn{IW(\Psi, \nu)} has density proportional to
  \eqn{|D|^{-(\nu + q + 1)/2} \exp(-\mathrm{tr}(\Psi D^{-1})/2)}{|D|^(-(nu + q + 1)/2) exp(-tr(Psi D^-1)/2)}
  (mean \eqn{\Psi / (\nu - q - 1)} for \eqn{\nu > q + 1}), \eqn{IG(a, s)}
  density proportional to \eqn{v^{-(a + 1)} \exp(-s / v)}{v^-(a + 1) exp(-s/v)},
  the half-t prior \eqn{\sigma \sim t^+_\nu(0, A)}{sigma ~ half-t(nu, A)}
  (drawn as \eqn{\sigma^2 | a \sim IG(\nu/2, \nu/a)}{sigma2 | a ~ IG(nu/2, nu/a)},
  \eqn{a \sim IG(1/2, 1/A^2)}{a ~ IG(1/2, 1/A^2)}), and the Huang-Wand
  prior (Huang and Wand 2013)
  \eqn{D | a \sim IW(2\nu\,\mathrm{diag}(1/a), \nu + q - 1)}{D | a ~ IW(2 nu diag(1/a), nu + q - 1)},
  \eqn{a_j \sim IG(1/2, 1/A_j^2)}{a_j ~ IG(1/2, 1/A_j^2)}, under which each
  standard deviation \eqn{\sqrt{D_{jj}}}{sqrt(D_jj)} is half-t with
  \eqn{\nu} degrees of freedom and scale \eqn{A_j}, and for \eqn{\nu = 2}
  every correlation is uniform on \eqn{(-1, 1)}.
}
\usage{
pemrix_prior(preset = "default", beta_mean = NULL, beta_cov = NULL,
             sigma2 = NULL, terms = NULL, group_scale = NULL, group_df = NULL,
             position_scale = NULL, position_df = NULL, sigma2_shape = NULL,
             sigma2_scale = NULL)
prior_inverse_wishart(scale = NULL, df = NULL)
prior_huang_wand(df = 2, scales = NULL)
prior_inverse_gamma(shape = NULL, scale = NULL)
prior_half_t(df = 3, scale = NULL)
\method{print}{pemrix_prior}(x, ...)
\method{print}{pemrix_prior_values}(x, digits = 4L, ...)
}
\arguments{
  \item{preset}{where the values not given come from: \code{"default"}
    (below), \code{"conjugate"} (the inverse-Wishart and inverse-gamma
    priors that were the default of earlier versions), \code{"vague"} (a
    vaguer conjugate choice), or \code{"podm0"}, the conditional
    iteration's fixed priors \eqn{N(0, 100 I)}, \eqn{IW(0.01 I, 0.01)} and
    \eqn{IG(0.05, 0.05)}, for side-by-side comparisons (its inverse-Wishart
    prior is proper only for one coefficient per term).}
  \item{beta_mean}{\eqn{\mu_0}: one number (for every coefficient) or one per
    fixed coefficient.}
  \item{beta_cov}{\eqn{\Sigma_0}: a number (times the identity), the diagonal,
    or the matrix; positive definite.}
  \item{sigma2}{the prior of \eqn{\sigma^2}: \code{prior_inverse_gamma()}
    or \code{prior_half_t()}; \code{NULL} for the preset's.}
  \item{terms}{a list of term priors named by the terms as
    \code{\link{pemrix_fit}} names them (\code{"Subject"},
    \code{"Subject.1"} for a second term on the same factor,
    \code{"class:school"}): each \code{prior_inverse_wishart()} or
    \code{prior_huang_wand()}; terms not named take the preset's.}
  \item{group_scale, group_df, position_scale, position_df}{the
    inverse-Wishart prior of the first and of the second term, as
    \code{prior_inverse_wishart(scale, df)}: kept for the column interface's
    groups and positions.}
  \item{sigma2_shape, sigma2_scale}{\eqn{a_0} and \eqn{s_0} of the
    inverse-gamma prior of \eqn{\sigma^2}, as \code{prior_inverse_gamma()}.}
  \item{scale}{for \code{prior_inverse_wishart}: \eqn{\Psi}, a number (times
    the identity), the diagonal or the matrix, positive definite; for
    \code{prior_inverse_gamma}: \eqn{s_0 > 0}; for \code{prior_half_t}: its
    scale \eqn{A > 0}, in the response's units.}
  \item{df}{the degrees of freedom: of the inverse-Wishart prior, above
    \eqn{q - 1} for a term of \eqn{q} coefficients (otherwise the prior is
    improper and is refused); of the Huang-Wand and half-t priors,
    positive.}
  \item{scales}{for \code{prior_huang_wand}: \eqn{A_1, \dots, A_q > 0}, one
    number for all or one per coefficient, in the units of the response
    divided by those of the coefficient's covariate.}
  \item{shape}{for \code{prior_inverse_gamma}: \eqn{a_0 > 0}.}
  \item{x}{a prior, or the values in use of a fit (\code{fit$prior}).}
  \item{digits}{significant digits of the printed values.}
  \item{...}{not used; anything given is refused.}
}
\details{
  A value left \code{NULL} comes from the preset when the fit resolves the
  prior for its model. Every preset is proper, and all but \code{"podm0"}
  take their scales from the data's units, so that a fit of \eqn{c y} is
  the fit of \eqn{y} scaled by \eqn{c}. With \eqn{N} rows, precision
  weights \eqn{V}, \eqn{s_y^2} the (weighted) mean square of the response
  less the offset, \eqn{s_e^2} the residual variance of its (weighted)
  least-squares fit on the fixed covariates, and
  \eqn{\overline{w_{kj}^2}}{mean(w_kj^2)} the mean square of the covariate
  of coefficient \eqn{j} of term \eqn{k} (1 for an intercept):

  \strong{The default}:
  \itemize{
    \item \eqn{\beta \sim N(0, 100 N s_y^2 (X^\top V X)^{-1})}{beta ~ N(0, 100 N s_y^2 (X'VX)^-1)}:
      a prior worth a hundredth of one observation, the same in every
      linear parametrisation of the fixed covariates (for an intercept
      alone, a standard deviation of 10 times the response's root mean
      square); the other presets but \code{"podm0"} share it;
    \item \eqn{\sigma \sim t^+_3(0, A)}{sigma ~ half-t(3, A)};
    \item for every term \eqn{k}, the Huang-Wand prior with \eqn{\nu = 2} and
      scales \eqn{A_{kj} = A / \sqrt{\overline{w_{kj}^2}}}{A_kj = A / sqrt(mean(w_kj^2))}:
      every standard deviation \eqn{\sqrt{D_{k,jj}}}{sqrt(D_k,jj)} is
      \eqn{t^+_2(0, A_{kj})}{half-t(2, A_kj)} and every correlation
      uniform on \eqn{(-1, 1)};
    \item \eqn{A = s_e / \sqrt{Q + 1}}{A = s_e / sqrt(Q + 1)}, \eqn{Q} the
      number of the terms' standard deviations (\eqn{\sum_k q_k}{sum_k q_k}).
  }
  Why these. A half-t density is positive and finite at 0 and nearly flat
  below its scale, so a variance near 0 is reached as readily as a large
  one; its tail falls as a power, so a large variance estimated from few
  levels is not pulled down. An inverse-gamma or inverse-Wishart density
  vanishes exponentially at 0: under the \code{"conjugate"} preset a
  variance at 1 \% of \eqn{\sigma^2} is covered by its 95 \% interval in
  3 \% of the data sets of the study below. The draws stay exact Gibbs
  steps: one conjugate inverse-gamma draw per coefficient of a term and
  one for \eqn{\sigma} per sweep.

  Why the scale rule. \eqn{s_e^2}, the variance of the response about its
  fixed part, holds every term's variance as well as \eqn{\sigma^2}
  (for independent effects, \eqn{\sum_{k,j} D_{k,jj} \overline{w_{kj}^2} + \sigma^2}{sum_kj D_k,jj mean(w_kj^2) + sigma2}
  on average). The default shares it: the squared scales sum to it,
  \eqn{\sum_{k,j} A_{kj}^2 \overline{w_{kj}^2} + A^2 = s_e^2}{sum_kj A_kj^2 mean(w_kj^2) + A^2 = s_e^2},
  so no term's scale (and not \eqn{\sigma}'s) counts the other terms'
  variance a second time. A scale of the whole \eqn{s_e} for every
  standard deviation (\code{"total"} in the study) counts each variance
  once in its own prior and again in every other: its intervals cover as
  well, but its posterior medians of the variances lie higher where the
  levels are few (+15 to +28 \%, where the default's are -4 to +6 \%). The
  inverse-gamma prior \eqn{IG(1/2, s_e^2/2)} of \eqn{\sigma^2} of the
  \code{"conjugate"} preset adds \eqn{s_e^2} to the residual sum of
  squares as a pseudo-observation, and so counts the terms' variance in
  \eqn{\sigma^2}: its \eqn{\sigma^2} is 12 \% high where random effects
  dominate (Penicillin-like) and 53 \% high in a nested layout.

  The share depends on the number of standard deviations: with many
  terms, one of them holding most of the variance on few levels, its
  scale is small beside its standard deviation and its posterior is
  pulled down a little (five terms, a variance of 4 out of about 6 on 6
  levels: median 4 \% low, interval coverage 0.92). Where that matters,
  give that term its own scale, \code{terms = list(session =
  prior_huang_wand(scales = 3))}; and for a term whose variance is known
  to be small, a smaller one.

  \strong{Coverage.} \code{bench/coverage.R} simulates 200 data sets in
  each of seven regimes and fits each under every preset, and by
  \pkg{lme4} (REML, profile intervals). The default's 95 \% intervals
  cover every fixed coefficient, every variance component and
  \eqn{\sigma^2} at 0.95 within three Monte Carlo standard errors
  (0.046) in every regime, and in none are they worse than \pkg{lme4}'s
  by more than three standard errors:\cr\cr
  \tabular{lllll}{
    regime (lowest coverage over its quantities) \tab default \tab \code{"conjugate"} \tab \code{"vague"} \tab \pkg{lme4} \cr
    a variance at 1 \% of \eqn{\sigma^2}, 30 x 20 crossed \tab 0.920 \tab 0.030 \tab 0.925 \tab 0.910 \cr
    few levels, 8 x 5 crossed \tab 0.925 \tab 0.870 \tab 0.935 \tab 0.920 \cr
    Penicillin-like, 24 x 6, random effects dominant \tab 0.920 \tab 0.865 \tab 0.920 \tab 0.895 \cr
    nested 10 x 3 x 2, random effects dominant \tab 0.945 \tab 0.635 \tab 0.955 \tab 0.950 \cr
    30 \% of the cells missing, a correlated slope \tab 0.940 \tab 0.935 \tab 0.930 \tab 0.940 \cr
    five terms, one dominant on 6 levels \tab 0.920 \tab 0.580 \tab 0.920 \tab 0.910 \cr
    a response in the thousands, not centred \tab 0.940 \tab 0.930 \tab 0.940 \tab 0.930 \cr
  }
  (A coverage's Monte Carlo standard error is 0.015.)
  The posterior medians of variances near 0 lie above them (the interval
  of such a variance reaches down to 0, and its median is inside it): by
  +39 \% in the first regime, against +27 \% for \pkg{lme4}'s REML
  estimate. The \code{"vague"} preset reached the goal in these regimes
  too; it is not the default because its posterior near 0 hangs on the
  arbitrary 0.001 and, for a term of two or more coefficients, its prior
  of each correlation piles up at \eqn{\pm 1}{+-1} (its density is
  proportional to \eqn{(1 - \rho^2)^{-0.999}}{(1 - rho^2)^-0.999} for two),
  where the default's is uniform. The full tables, with the medians' relative biases beside
  \pkg{lme4}'s, are in \code{bench/README.md}.

  \strong{The other presets}, kept for comparison and for fits of earlier
  versions:
  \itemize{
    \item \code{"conjugate"}: \eqn{\sigma^2 \sim IG(1/2, s_e^2 / 2)}{sigma2 ~ IG(1/2, s_e^2/2)}
      and \eqn{D_k \sim IW(\mathrm{diag}(0.1 s_e^2 / \overline{w_{kj}^2}), q_k + 1)}{D_k ~ IW(diag(0.1 s_e^2 / mean(w_kj^2)), q_k + 1)}
      (each variance \eqn{IG(1, 0.05 s_e^2 / \overline{w_{kj}^2})}{IG(1, 0.05 s_e^2 / mean(w_kj^2))},
      correlations uniform): the default of earlier versions, which
      \pkg{MCMCglmm} and \pkg{JAGS} take as they are;
    \item \code{"vague"}: \eqn{\sigma^2 \sim IG(0.001, 0.001 s_e^2)}{sigma2 ~ IG(0.001, 0.001 s_e^2)}
      and \eqn{D_k \sim IW(\mathrm{diag}(0.002 s_e^2 / \overline{w_{kj}^2}), q_k - 0.998)}{D_k ~ IW(diag(0.002 s_e^2 / mean(w_kj^2)), q_k - 0.998)}
      (each variance \eqn{IG(0.001, 0.001 s_e^2 / \overline{w_{kj}^2})}{IG(0.001, 0.001 s_e^2 / mean(w_kj^2))}):
      the classic vague choice, proper but nearly improper, whose
      posterior near 0 depends on the arbitrary 0.001;
    \item \code{"podm0"}: the iteration's fixed priors (not in the data's units).
  }
  A kind chosen without all its values takes them, whatever the preset,
  from the preset that has that kind: \code{prior_huang_wand()} and
  \code{prior_half_t()} the default's scales, \code{prior_inverse_wishart()}
  and \code{prior_inverse_gamma()} the \code{"conjugate"} preset's values
  (the fit's own preset's when it is of that kind). A response that is
  zero in every row has no scale: the presets then take the scale 1, with
  a warning. A response family without a residual variance has no prior
  for \eqn{\sigma^2} (and none may be given).

  \strong{Binomial and Poisson families.} These have no residual variance,
  and a \code{sigma2} prior is refused. Their default preset is proper and
  on the link scale: \eqn{N(0, (2.5 / s_j)^2)} for the coefficient of each
  fixed column of standard deviation \eqn{s_j} (root mean square without an
  intercept), \eqn{N(m, 2.5^2)} for the intercept of the centred columns
  (\eqn{m = 0} for a binomial response, the logarithm of total count over
  total exposure for a Poisson one), and for every term the Huang-Wand
  prior of 2 degrees of freedom with scales
  \eqn{A_j = u / \sqrt{\overline{w_{kj}^2}}}{A_j = u / sqrt(mean(w_kj^2))},
  \eqn{u = \pi/\sqrt 3}{u = pi / sqrt(3)} for the logit link and 1 for the
  probit and log links. The other presets and every kind the user chooses
  work as for a Gaussian fit, with \eqn{u^2} in place of \eqn{s_e^2}.

  With \code{center = TRUE} in \code{\link{pemrix_fit}} the priors given are
  in the data's units and are carried onto the centred and scaled data
  exactly, so the posterior is that of the fit without centring; the
  presets are then set from the centred data (a default Huang-Wand prior
  of a term whose centring mixes its coefficients is printed as the
  prior of the effects of the centred and scaled covariates, which it is).

  Printing a prior shows what it sets and how the preset sets the rest;
  printing a fit, its \code{summary} and \code{\link{prior_summary}} show
  the values in use (\code{fit$prior}, of class
  \code{"pemrix_prior_values"}), in the data's units.
}
\value{
  \code{pemrix_prior}: an object of class \code{"pemrix_prior"}; the
  \code{prior_*} functions: the parts it takes, of class
  \code{"pemrix_prior_part"}.
}
\references{
  Gelman, A. (2006). Prior distributions for variance parameters in
  hierarchical models. \emph{Bayesian Analysis} 1, 515--534.

  Huang, A. and Wand, M. P. (2013). Simple marginally noninformative prior
  distributions for covariance matrices. \emph{Bayesian Analysis} 8,
  439--452.
}
\seealso{\code{\link{pemrix_fit}}, \code{\link{prior_summary}}}
\examples{
d <- data.frame(plot = rep(1:6, each = 4), week = rep(1:4, 6))
d$y <- 1 + 0.2 * d$plot - 0.1 * d$week + sin(1:24) / 3
prior <- pemrix_prior(sigma2 = prior_inverse_gamma(shape = 2, scale = 0.1),
                      terms = list(plot = prior_inverse_wishart(df = 3)))
prior
fit <- pemrix_fit(y ~ 1 + (1 | plot) + (1 | week), data = d, n_kept = 500,
                  n_burnin = 100, seed = 1, progress = FALSE, prior = prior)
prior_summary(fit)
}
\keyword{models}
