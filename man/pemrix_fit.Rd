\name{pemrix_fit}
\alias{pemrix_fit}
\title{Fit the Crossed Random-Effects Model to a Balanced Layout}
\description{
  Fits \deqn{y = x^\top\beta + w_g^\top b_g + z_j^\top c_j + e}{y = x'beta + w_g'b_g + z_j'c_j + e}
  to a balanced layout in which every group \eqn{g} is observed exactly once
  at every position \eqn{j}, by the library's stochastic conditional
  iteration: each sweep sets the fixed coefficients \eqn{\beta} to their
  conditional mean, draws the group effects \eqn{b_g} and the position
  effects \eqn{c_j}, and updates their covariance matrices and the residual
  variance \eqn{\sigma^2}. The recorded sweeps of \eqn{\beta} and
  \eqn{\sigma^2} form the returned path.
}
\usage{
pemrix_fit(data = NULL, y, fixed = NULL, group_covariates = NULL,
           position_covariates = NULL, group, position,
           n_kept = 1000, n_burnin = 200, chains = 1, seed = NULL,
           directory = NULL, progress = interactive())
}
\arguments{
  \item{data}{a data frame, or \code{NULL}. With a data frame, the
    arguments \code{y} to \code{position} are column names of it.}
  \item{y}{the response: a column name, or a numeric vector.}
  \item{fixed}{the fixed covariates \eqn{x} (at most 4): column names, or a
    numeric vector, matrix or data frame with one row per observation;
    \code{NULL} for none.}
  \item{group_covariates}{the group covariates \eqn{w} (at most 5), which
    multiply the random coefficients of each group. Each must take one value
    in every group.}
  \item{position_covariates}{the position covariates \eqn{z} (at most 7),
    which multiply the random coefficients of each position. Each must take
    the same value at a position in every group.}
  \item{group}{the group of every row: a column name, or a vector (factor,
    character or numeric).}
  \item{position}{the position of every row, likewise.}
  \item{n_kept}{the number of recorded sweeps per chain, a positive whole
    number.}
  \item{n_burnin}{the number of burn-in sweeps before them, a non-negative
    whole number.}
  \item{chains}{the number of chains, a positive whole number.}
  \item{seed}{a whole number from which every chain's random stream is
    derived, or \code{NULL} for a fresh seed taken from the clock and the
    process id (it is kept in the result).}
  \item{directory}{\code{NULL}, to run every chain in a temporary directory
    that is removed afterwards, or the name of a directory that keeps the
    routine's files \file{aa00.path} and \file{aa00.out} (for several
    chains in its subdirectories \file{chain1}, \file{chain2}, \dots). It is
    created if needed.}
  \item{progress}{whether to show the recorded sweeps done while the chains
    run; see Details.}
}
\details{
  \strong{Inputs.} All inputs are checked in R before the fitting routine is
  called: the layout must be balanced (every group has every position
  exactly once), group covariates must not vary within a group, position
  covariates must not vary across groups, no value may be missing or
  non-finite, there may be no more covariates than the model has slots, and
  the counts must be whole numbers of the right sign. Covariates are used as
  given: the model has no implicit intercept, so an intercept (fixed, or
  random per group or per position) is a column of ones among the
  covariates. Unused covariate slots are filled with zeros; the path holds
  only the fixed coefficients of the given covariates.

  \strong{Order.} Rows are ordered group by group and position by position
  before the fit, so the order of the rows does not matter. Groups and
  positions are taken in the order of their factor levels, or else sorted
  (numbers numerically, strings bytewise, independently of the locale).

  \strong{Chains.} Every chain runs in its own directory, so the working
  directory never receives the routine's files and chains never collide.
  Chain \eqn{k} draws from the \eqn{k}-th L'Ecuyer-CMRG stream derived from
  \code{seed} (see \code{\link[parallel]{nextRNGStream}}) and starts from an
  emptied cache of normal deviates, so its result is the same bits in
  whichever process runs it: the first chain of a fit with several chains
  is the fit with one chain. When \pkg{future.apply} is installed the
  chains run through \code{\link[future.apply]{future_lapply}} on the plan
  set with \code{\link[future]{plan}} (sequential, multisession, a cluster
  or a batch scheduler), and the result does not depend on the plan or on
  the number of workers; otherwise they run one after another. The
  caller's random number generator kind and \code{.Random.seed} are left
  exactly as they were.

  \strong{Progress.} With \code{progress = TRUE} and a sequential plan,
  each chain runs in a background R process (package \pkg{callr}) while
  this session shows the recorded sweeps done out of \code{n_kept}; an
  interrupt (Ctrl-C or Esc) stops the background process and ends the call
  with an error. With another plan, the chains run as futures and the
  progress counts the sweeps recorded by the chains whose directories this
  session can see; after an interrupt, chains already running on the
  plan's workers finish there and their results are discarded. Burn-in
  sweeps are not counted. Without \pkg{callr}, the chains run in this
  session without progress.

  The routine's console lines are not shown; anything else it reports (an
  error report from the numerical library) becomes a warning.
}
\value{
  An object of class \code{"pemrix_fit"}, a list with
  \item{path}{the recorded sweeps as a \code{\link[coda]{mcmc}} object, or
    for several chains a \code{\link[coda]{mcmc.list}}, with one column per
    fixed covariate (named after it) and \code{sigma2}. The first recorded
    sweep is sweep \code{n_burnin + 1}. The values have the six significant
    digits in which the routine writes them.}
  \item{averages}{a matrix with one row per chain: the routine's averages
    over the recorded sweeps, computed from the unrounded values.}
  \item{call}{the call.}
  \item{seed}{the seed used.}
  \item{chains, n_kept, n_burnin}{the counts.}
  \item{dims}{the numbers of groups, positions and rows.}
  \item{groups, positions}{the groups and positions in the order used.}
  \item{covariates}{the names of the fixed, group and position covariates.}
  \item{directory}{the directory that keeps the files, or \code{NULL}.}
}
\seealso{
  \code{\link{pemrix_fit-methods}} for \code{print}, \code{summary},
  \code{plot} and \code{coef}.
}
\examples{
# 8 plots observed in 5 weeks; dose varies by plot, rain by week.
set.seed(1)
d <- expand.grid(week = 1:5, plot = paste0("plot", 1:8))
d$one <- 1
d$dose <- rep(c(0, 1), each = 20)
d$rain <- rep(round(runif(5), 2), 8)
d$yield <- 2 + 0.5 * d$dose - 0.4 * d$rain +
  rep(rnorm(8, sd = 0.3), each = 5) + rnorm(40, sd = 0.2)

fit <- pemrix_fit(d, y = "yield", fixed = c("one", "dose", "rain"),
                  group_covariates = "one", position_covariates = "one",
                  group = "plot", position = "week",
                  n_kept = 500, n_burnin = 100, chains = 2, seed = 42)
fit
summary(fit)
plot(fit, parameters = c("dose", "sigma2"))

# The same fit from vectors and matrices, with the rows in another order.
shuffled <- d[sample(nrow(d)), ]
again <- with(shuffled, pemrix_fit(
  y = yield, fixed = cbind(one, dose, rain), group_covariates = one,
  position_covariates = one, group = plot, position = week,
  n_kept = 500, n_burnin = 100, chains = 2, seed = 42))
identical(again$path, fit$path)

\donttest{
# Chains in parallel: the same result on any future plan.
if (requireNamespace("future.apply", quietly = TRUE)) {
  old <- future::plan(future::multisession, workers = 2)
  parallel_fit <- pemrix_fit(d, y = "yield", fixed = c("one", "dose", "rain"),
                             group_covariates = "one",
                             position_covariates = "one", group = "plot",
                             position = "week", n_kept = 500, n_burnin = 100,
                             chains = 2, seed = 42)
  future::plan(old)
  identical(parallel_fit$path, fit$path)
}
}
}
\keyword{models}
