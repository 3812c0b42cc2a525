\name{pemrix_fit-methods}
\alias{pemrix_fit-methods}
\alias{print.pemrix_fit}
\alias{summary.pemrix_fit}
\alias{print.summary.pemrix_fit}
\alias{plot.pemrix_fit}
\alias{coef.pemrix_fit}
\alias{as.mcmc.pemrix_fit}
\title{Print, Summarise and Plot a Crossed Random-Effects Fit}
\description{
  Methods for fits made by \code{\link{pemrix_fit}}.
}
\usage{
\method{print}{pemrix_fit}(x, digits = max(3L, getOption("digits") - 3L), ...)

\method{summary}{pemrix_fit}(object, probs = c(0.025, 0.25, 0.5, 0.75, 0.975), ...)

\method{print}{summary.pemrix_fit}(x, digits = max(3L, getOption("digits") - 3L), ...)

\method{plot}{pemrix_fit}(x, parameters = NULL, trace = TRUE, density = TRUE, ...)

\method{coef}{pemrix_fit}(object, ...)

\method{as.mcmc}{pemrix_fit}(x, ...)
}
\arguments{
  \item{x, object}{a fit made by \code{\link{pemrix_fit}} (or its summary).}
  \item{digits}{the number of significant digits to print.}
  \item{probs}{the probabilities of the quantiles in the summary.}
  \item{parameters}{the names of the parameters to plot (columns of the
    path: fixed covariates and \code{sigma2}); \code{NULL} for all.}
  \item{trace, density}{whether to draw trace plots and density plots.}
  \item{\dots}{passed on to \code{\link{print}} (for the print methods)
    and to \code{\link[coda]{plot.mcmc}} (for \code{plot}); unused
    otherwise.}
}
\details{
  \code{print} shows the layout, the counts, the seed and the routine's
  averages over the recorded sweeps of every chain.

  \code{summary} describes the recorded path, with the chains pooled: mean,
  standard deviation and quantiles of every parameter, its effective sample
  size (\code{\link[coda]{effectiveSize}}), and for several chains the
  Gelman-Rubin potential scale reduction factor with its upper confidence
  limit (\code{\link[coda]{gelman.diag}}, on the recorded sweeps as they
  are). Values that cannot be computed for a short or constant path are
  \code{NA}.

  \code{plot} draws trace and density plots of the path with
  \code{\link[coda]{plot.mcmc}}, every chain in its own colour.

  \code{coef} gives the fixed coefficients: the routine's averages, over
  the chains. \code{as.mcmc} gives the path.
}
\value{
  \code{summary} returns an object of class \code{"summary.pemrix_fit"}
  whose element \code{statistics} is the table described above.
  \code{coef} returns a named vector; \code{as.mcmc} an \code{mcmc} or
  \code{mcmc.list} object; the others return their argument invisibly.
}
\examples{
d <- expand.grid(week = 1:4, plot = paste0("plot", 1:6))
d$one <- 1
d$x <- cos(seq_len(24))
d$yield <- 1 + 0.5 * d$x + sin(3 * seq_len(24)) / 5
fit <- pemrix_fit(d, y = "yield", fixed = c("one", "x"),
                  group_covariates = "one", group = "plot",
                  position = "week", n_kept = 200, n_burnin = 50,
                  chains = 2, seed = 7)
print(fit)
summary(fit)
coef(fit)
plot(fit, parameters = "x", density = FALSE)
}
\keyword{methods}
