\name{Pemrix-package}
\alias{Pemrix-package}
\alias{Pemrix}
\docType{package}
\title{Crossed Random-Effects Fits and Numerical Routines on R's Generator}
\description{
  Pemrix fits a linear model with two crossed sets of random coefficients to
  a balanced layout of groups and positions,
  \deqn{y = x^\top\beta + w_g^\top b_g + z_j^\top c_j + e,}{y = x'beta + w_g'b_g + z_j'c_j + e,}
  with up to 4 fixed coefficients \eqn{\beta}, up to 5 random coefficients
  \eqn{b_g} per group and up to 7 random coefficients \eqn{c_j} per
  position, by a stochastic conditional iteration. It also provides a
  C-callable library (index-range arrays, dense linear algebra, random
  variates on R's generator, log densities, special functions) and
  estimators for large-scale multiple testing.
}
\details{
  The R functions are:
  \describe{
    \item{\code{\link{pemrix_fit}}}{the fit, from a data frame or from vectors
      and matrices, in one or several reproducible chains that run on any
      \pkg{future} plan, with \code{print}, \code{summary}, \code{plot} and
      \code{coef} methods (\code{\link{pemrix_fit-methods}}).}
    \item{\code{\link{estimate_null}}}{the mean and standard deviation of the
      empirical null distribution of a large sample of test statistics.}
    \item{\code{\link{nonnull_proportion}}}{the proportion of non-null
      effects in such a sample.}
  }
  Every result is reproducible to the bit from the same seed: the order of
  every sum and every draw is fixed, and the library is compiled without
  floating-point contraction.

  The fitting routine itself is the native routine \code{podm0}, which
  \code{pemrix_fit} calls through \code{\link{.C}}; it writes its results
  to the files \file{aa00.path} and \file{aa00.out}, which
  \code{pemrix_fit} keeps in a directory of its own.
}
\seealso{
  \code{\link{pemrix_fit}}, \code{\link{estimate_null}}
}
\examples{
d <- expand.grid(week = 1:4, plot = paste0("plot", 1:6))
d$one <- 1
d$yield <- 2 + sin(seq_len(24)) / 4 + rep((1:6) / 10, each = 4)
fit <- pemrix_fit(d, y = "yield", fixed = "one", group_covariates = "one",
                  group = "plot", position = "week", n_kept = 100,
                  n_burnin = 20, seed = 1)
fit
}
\keyword{package}
