\name{nonnull_proportion}
\alias{nonnull_proportion}
\title{Proportion of Non-Null Effects Among Many Test Statistics}
\description{
  Estimates the proportion of a large sample of test statistics that does
  not come from the null distribution \eqn{N(\mu, \sigma^2)}.
}
\usage{
nonnull_proportion(z, mean = 0, sd = 1)
}
\arguments{
  \item{z}{a numeric vector of test statistics, all finite.}
  \item{mean, sd}{the mean and standard deviation of the null distribution
    (the theoretical null by default, or the estimates of
    \code{\link{estimate_null}}); \code{sd} must be positive.}
}
\details{
  After standardising the sample by the null parameters, a weighted average
  of its empirical characteristic function is compared, at the frequencies
  \eqn{0, 0.1, \dots}{0, 0.1, ...} up to about \eqn{\sqrt{\log n}}, with what
  a sample of standard normal values would give; the largest shortfall,
  and never less than 0, is the estimate. The computation is the library's
  \code{EpsEst_fdr}.
}
\value{
  A single number, at least 0.
}
\seealso{
  \code{\link{estimate_null}}
}
\examples{
z <- c(qnorm(ppoints(950)), 3.5 + qnorm(ppoints(50)))
nonnull_proportion(z)
}
\keyword{htest}
