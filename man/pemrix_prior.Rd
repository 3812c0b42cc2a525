\name{pemrix_prior}
\alias{pemrix_prior}
\alias{print.pemrix_prior}
\title{Priors of the Full Bayesian Sampler}
\description{
  The priors of \code{\link{pemrix_fit}(..., method = "bayes")}:
  \deqn{\beta \sim N(\mu_0, \Sigma_0),\quad D_b \sim IW(\Psi_b, \nu_b),\quad
    D_c \sim IW(\Psi_c, \nu_c),\quad \sigma^2 \sim IG(a_0, s_0),}{beta ~ N(mu0, Sigma0), D_b ~ IW(Psi_b, nu_b), D_c ~ IW(Psi_c, nu_c), sigma2 ~ IG(a0, s0),}
  where \eqn{IW(\Psi, \nu)} is the inverse-Wishart law with density
  proportional to
  \eqn{|D|^{-(\nu + q + 1)/2} \exp(-\mathrm{tr}(\Psi D^{-1})/2)}{|D|^(-(nu + q + 1)/2) exp(-tr(Psi D^-1)/2)}
  (mean \eqn{\Psi / (\nu - q - 1)} for \eqn{\nu > q + 1}) and
  \eqn{IG(a, s)} the inverse-gamma law with density proportional to
  \eqn{v^{-(a + 1)} \exp(-s / v)}{v^-(a + 1) exp(-s/v)}.
}
\usage{
pemrix_prior(preset = c("default", "podm0"), beta_mean = NULL, beta_cov = NULL,
             group_scale = NULL, group_df = NULL, position_scale = NULL,
             position_df = NULL, sigma2_shape = NULL, sigma2_scale = NULL)
\method{print}{pemrix_prior}(x, ...)
}
\arguments{
  \item{preset}{where the values not given come from: \code{"default"}, the
    weakly informative priors below, or \code{"podm0"}, the conditional
    iteration's fixed priors \eqn{N(0, 100 I)}, \eqn{IW(0.01 I, 0.01)} and
    \eqn{IG(0.05, 0.05)}, for side-by-side comparisons (its inverse-Wishart
    prior is proper only for one random covariate per factor).}
  \item{beta_mean}{\eqn{\mu_0}: one number (for every coefficient) or one per
    fixed coefficient.}
  \item{beta_cov}{\eqn{\Sigma_0}: a number (times the identity), the diagonal,
    or the matrix; positive definite.}
  \item{group_scale, position_scale}{\eqn{\Psi_b}, \eqn{\Psi_c}, given
    likewise; positive definite.}
  \item{group_df, position_df}{\eqn{\nu_b}, \eqn{\nu_c}: above \eqn{q - 1},
    where \eqn{q} is the number of random coefficients of the factor
    (otherwise the prior is improper and is refused).}
  \item{sigma2_shape, sigma2_scale}{\eqn{a_0 > 0}, \eqn{s_0 > 0}.}
  \item{x}{a prior.}
  \item{...}{ignored.}
}
\details{
  The defaults are proper, weakly informative and in the data's units, so
  that a fit of \eqn{c y} is the fit of \eqn{y} scaled by \eqn{c}:
  \itemize{
    \item \eqn{\beta \sim N(0, 100 N s_y^2 (X^\top X)^{-1})}{beta ~ N(0, 100 N s_y^2 (X'X)^-1)},
      \eqn{s_y^2} the mean square of the response and \eqn{N} the number of
      rows: a prior worth a hundredth of one observation, the same in every
      linear parametrisation of the fixed covariates (for an intercept alone,
      a standard deviation of 10 times the response's root mean square);
    \item \eqn{\sigma^2 \sim IG(1/2, s_e^2 / 2)}{sigma2 ~ IG(1/2, s_e^2/2)},
      \eqn{s_e^2} the residual variance of the least-squares fit of the
      response on the fixed covariates (one pseudo-observation);
    \item \eqn{D_b \sim IW(\mathrm{diag}(0.1 s_e^2 / \overline{w_k^2}), q_b + 1)}{D_b ~ IW(diag(0.1 s_e^2 / mean(w_k^2)), q_b + 1)}
      and \eqn{D_c} likewise: each variance's marginal prior is
      \eqn{IG(1, 0.05 s_e^2 / \overline{w_k^2})}{IG(1, 0.05 s_e^2 / mean(w_k^2))}
      and every correlation's is uniform.
  }
  With \code{center = TRUE} in \code{\link{pemrix_fit}} the priors given are
  in the data's units and are carried onto the centred and scaled data
  exactly, so the posterior is that of the fit without centring; the
  defaults are then set from the centred data.
}
\value{An object of class \code{"pemrix_prior"}.}
\seealso{\code{\link{pemrix_fit}}}
\examples{
d <- data.frame(plot = rep(1:6, each = 4), week = rep(1:4, 6))
d$y <- 1 + 0.2 * d$plot - 0.1 * d$week + sin(1:24) / 3
fit <- pemrix_fit(y ~ 1 + (1 | plot) + (1 | week), data = d, n_kept = 500,
                  n_burnin = 100, seed = 1, progress = FALSE,
                  prior = pemrix_prior(sigma2_shape = 2, sigma2_scale = 0.1))
fit
}
\keyword{models}
