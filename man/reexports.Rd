\docType{import}
\name{reexports}
\alias{reexports}
\alias{posterior_predict}
\alias{posterior_epred}
\alias{posterior_linpred}
\alias{log_lik}
\alias{predictive_error}
\alias{bayes_R2}
\title{Generics Pemrix Exports from rstantools}
\description{
  These generics are exported from \pkg{rstantools}, as \pkg{brms} and
  \pkg{rstanarm} export them, so that they work on fits after
  \code{library(Pemrix)} alone; their methods for fits are described in
  \link{pemrix-predictive}.

  \describe{
    \item{rstantools}{\code{\link[rstantools]{posterior_predict}},
      \code{\link[rstantools]{posterior_epred}},
      \code{\link[rstantools]{posterior_linpred}},
      \code{\link[rstantools]{log_lik}},
      \code{\link[rstantools]{predictive_error}},
      \code{\link[rstantools]{bayes_R2}}}
  }
}
\keyword{internal}
