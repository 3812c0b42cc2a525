\name{estimate_null}
\alias{estimate_null}
\title{Empirical Null Distribution of Many Test Statistics}
\description{
  Estimates the mean and standard deviation of the normal null
  distribution of a large sample of test statistics from its empirical
  characteristic function.
}
\usage{
estimate_null(z, gamma = 0.1)
}
\arguments{
  \item{z}{a numeric vector of test statistics (z-values), all finite.}
  \item{gamma}{a positive number: the frequency used is the first of
    \eqn{t = 0.005, 0.010, \dots, 5} at which the modulus of the empirical
    characteristic function has fallen to \eqn{n^{-\gamma}}.}
}
\details{
  Most of a large sample of test statistics follow a null distribution
  \eqn{N(\mu, \sigma^2)} whose parameters need not be 0 and 1. At a
  frequency \eqn{t} where the non-null values no longer contribute, the
  empirical characteristic function behaves like
  \eqn{\exp(i\mu t - \sigma^2 t^2/2)}; its value and derivative there give
  \eqn{\mu} and \eqn{\sigma}. The computation is the library's
  \code{EstNull_fdr}.
}
\value{
  A list with elements \code{mean} and \code{sd}. When the characteristic
  function does not decay like that of a normal sample at the chosen
  frequency, \code{sd} is \code{NaN}, with a warning.
}
\seealso{
  \code{\link{nonnull_proportion}}
}
\examples{
# 900 null statistics from N(0.2, 1.1^2) and 100 non-null ones around 3.
z <- c(0.2 + 1.1 * qnorm(ppoints(900)), 3 + qnorm(ppoints(100)))
null <- estimate_null(z)
null
nonnull_proportion(z, null$mean, null$sd)
}
\keyword{htest}
