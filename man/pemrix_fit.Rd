\name{pemrix_fit}
\alias{pemrix_fit}
\title{Fit a Linear Model with Two Crossed Factors of Random Effects}
\description{
  Fits
  \deqn{y_i = x_i^\top\beta + w_i^\top b_{g(i)} + z_i^\top c_{j(i)} + e_i,}{y_i = x_i'beta + w_i'b_g(i) + z_i'c_j(i) + e_i,}
  with \eqn{b_g \sim N(0, D_b)}{b_g ~ N(0, D_b)} for the levels \eqn{g} of
  one factor (the groups), \eqn{c_j \sim N(0, D_c)}{c_j ~ N(0, D_c)} for
  the levels \eqn{j} of a second, crossed factor (the positions) and
  \eqn{e_i \sim N(0, \sigma^2)}{e_i ~ N(0, sigma^2)}: subjects and items,
  plates and samples, students and lecturers. The model is given by a
  formula in the notation of \pkg{lme4}, or by the names of its columns.
}
\usage{
pemrix_fit(formula = NULL, data = NULL, y, fixed, group_covariates,
           position_covariates, group, position, method = "bayes",
           prior = NULL, n_kept = 1000, n_burnin = 200, thin = 1,
           chains = 1, seed = NULL, center = FALSE, keep_effects = NULL,
           directory = NULL, overwrite = FALSE, progress = interactive())
}
\arguments{
  \item{formula}{a formula \code{y ~ fixed terms + (terms | group) + (terms |
    position)}: the fixed part as in \code{\link{lm}} (an implicit
    intercept, which \code{0 +} or \code{- 1} drops; factors and
    interactions expanded by \code{\link{model.matrix}}), then exactly two
    random-effect terms, the first for the groups and the second for the
    positions. For example \code{diameter ~ 1 + (1 | plate) + (1 |
    sample)}. \code{NULL} to give the columns instead. A data frame given
    here is taken as \code{data}.}
  \item{data}{a data frame: the variables of the formula, or the columns
    that \code{y} to \code{position} name. \code{NULL} when those are
    vectors and matrices.}
  \item{y}{the response: a column name of \code{data}, or a numeric vector.}
  \item{fixed}{the fixed covariates \eqn{x}: column names of \code{data}, or
    a numeric vector, matrix or data frame with one row per observation.
    When the argument is not given the model has a fixed intercept (a column
    of ones named \code{(Intercept)}); \code{NULL} means no fixed covariate
    at all.}
  \item{group_covariates}{the covariates \eqn{w} of the groups' random
    coefficients, given likewise; not given, a random intercept per group;
    \code{NULL}, none.}
  \item{position_covariates}{the covariates \eqn{z} of the positions'
    random coefficients, likewise.}
  \item{group}{the group of every row: a column name, or a vector (factor,
    character or numeric).}
  \item{position}{the position of every row, likewise.}
  \item{method}{\code{"bayes"}, the full Bayesian sampler (every
    conditional drawn: a posterior sample), or \code{"podm0"}, the
    library's conditional iteration (point estimates); see Details.}
  \item{prior}{for \code{"bayes"}: the priors, made by
    \code{\link{pemrix_prior}}; \code{NULL} for the defaults, which are set
    from the data's units.}
  \item{n_kept}{the number of recorded sweeps per chain, a positive whole
    number.}
  \item{n_burnin}{the number of burn-in sweeps before them, a non-negative
    whole number.}
  \item{thin}{for \code{"bayes"}: every \code{thin}-th sweep after the
    burn-in is recorded (\code{n_kept} of them).}
  \item{chains}{the number of chains, a positive whole number.}
  \item{seed}{a whole number from which every chain's random stream is
    derived, or \code{NULL} for a fresh seed taken from the clock and the
    process id (kept in the result).}
  \item{center}{whether to fit the response and the covariates centred and
    scaled, and map every result back to the data's units (see Details).}
  \item{keep_effects}{for \code{"bayes"}: whether to keep the draws of every
    effect (needed for \code{predict(..., interval = "credible")} with the
    effects); \code{NULL} keeps them when they take at most \eqn{10^7}
    doubles.}
  \item{directory}{\code{NULL}, to keep every recorded value in memory only,
    or the name of a directory (relative to the working directory at the
    call) where each chain also writes the routine's files \file{aa00.path}
    and \file{aa00.out}, as \code{.C("podm0", ...)} writes them; several
    chains write into its subdirectories \file{chain1}, \file{chain2},
    \dots.}
  \item{overwrite}{whether a fit may rewrite the \file{aa00.path} of an
    earlier fit in \code{directory} (and append its line to
    \file{aa00.out}, as the routine does); without it such a directory is
    refused.}
  \item{progress}{whether to show the sweeps done while the chains run.}
}
\details{
  \strong{The full Bayesian sampler} (\code{method = "bayes"}, the default)
  takes any layout: unbalanced, with missing or replicated cells and levels
  with a single row, any numbers of fixed and random covariates, and random
  covariates that vary from row to row (random slopes, \code{(1 + x |
  subject)}). It draws every conditional on R's generator through the
  library: \eqn{\sigma^2} from its inverse-gamma conditional, \eqn{\beta}
  jointly with one factor's effects (\eqn{\beta} from its conditional with
  those effects integrated out, then the effects given \eqn{\beta}; the
  factors in turn), and \eqn{D_b}, \eqn{D_c} from their inverse-Wishart
  conditionals. This blocking keeps the intercept mixing as the layout
  grows (Papaspiliopoulos, Roberts and Zanella, Biometrika 2020), at a cost
  linear in the number of rows. The path is a posterior sample:
  \code{summary} gives quantiles, \code{confint} credible intervals and
  \code{vcov} the posterior covariance. A factor needs at least two levels,
  fixed covariates must not be collinear, and no random covariate may be
  zero in every row. The default priors (see \code{\link{pemrix_prior}}) are
  proper and weakly informative, with scales from the data, so a fit of
  \eqn{1000 y} is the fit of \eqn{y} scaled by 1000. The rows are put in one
  order (by group, position and value) before the fit, so the order of the
  data does not change a single bit.

  \strong{The conditional iteration} (\code{method = "podm0"}) runs the
  library's fitting routine \code{podm0} on a balanced layout: every group
  is observed exactly once at every position, with at most 4 fixed
  covariates, 5 group covariates, which must take one value in each group,
  and 7 position covariates, which must take the same value at a position
  in every group. Each sweep
  \itemize{
    \item sets \eqn{\beta} to the mean of its conditional normal
      distribution under the fixed prior \eqn{N(0, 100 I)};
    \item draws every \eqn{b_g} and \eqn{c_j} from its conditional normal
      distribution;
    \item sets \eqn{D_b = (0.01 I + \sum_g b_g b_g^\top) / (m + 6.01)}{D_b = (0.01 I + sum_g b_g b_g') / (m + 6.01)}
      and \eqn{D_c = (0.01 I + \sum_j c_j c_j^\top) / (J + 8.01)}{D_c = (0.01 I + sum_j c_j c_j') / (J + 8.01)},
      the modes of their conditional inverse-Wishart distributions
      (\eqn{m} groups, \eqn{J} positions);
    \item sets \eqn{\sigma^2 = (0.05 + S/2) / (0.05 + N/2 - 1)}{sigma2 = (0.05 + S/2) / (0.05 + N/2 - 1)},
      the mean of its conditional inverse-gamma distribution, \eqn{S} the
      residual sum of squares over the \eqn{N} rows.
  }
  Only the effects are drawn, so the path is that of an iteration, not a
  sample from a posterior distribution: its averages are the estimates, and
  the spread of the path is not the uncertainty of \eqn{\beta}, the
  covariances or \eqn{\sigma^2}. \code{summary} reports each average with
  its Monte Carlo standard error (the precision of the average as an
  estimate of the iteration's long-run mean) and prints no quantiles;
  \code{vcov} and \code{confint} refuse.

  The estimates have known biases, which follow from the formulas above:
  \itemize{
    \item The divisors \eqn{m + 6.01} and \eqn{J + 8.01} count the 5 and 7
      slots of the routine whatever the number of covariates used. For a
      random intercept, against the moment estimate
      \eqn{\sum_g b_g^2 / (m - 1)}{sum_g b_g^2 / (m - 1)}, the group
      variance is scaled by about \eqn{(m - 1)/(m + 6.01)} and the position
      variance by \eqn{(J - 1)/(J + 8.01)}: 0.77 and 0.36 for 24 plates
      and 6 samples.
    \item The prior \eqn{N(0, 100 I)} of \eqn{\beta} is fixed: when the
      response's level or a coefficient is large against its standard
      deviation 10, the fixed coefficients are pulled towards 0 (for a
      response with mean 79.6 the intercept can come out near 31) and the
      effects take up the level. A warning says so; \code{center = TRUE}
      avoids it.
    \item The priors of the variances (scale 0.01 for \eqn{D_b} and
      \eqn{D_c}, 0.05 for \eqn{\sigma^2}) are fixed too: for a response
      that varies little (variance below 0.01) they dominate. A warning
      says so.
  }

  \strong{Centring.} With \code{center = TRUE} the response and every
  non-constant covariate are centred and scaled before the fit (centred only
  where an intercept of the same kind can take up the shift), and the
  results are mapped back exactly: \eqn{\beta = s_y A_x \beta'}{beta = s_y A_x beta'}
  (plus the response's mean on the intercept), every effect
  \eqn{b = s_y A_w b'}, every covariance
  \eqn{D = s_y^2 A D' A^\top}{D = s_y^2 A D' A'} and
  \eqn{\sigma^2 = s_y^2 \sigma'^2}{sigma2 = s_y^2 sigma2'}, where
  \eqn{A} undoes the centring and scaling of the covariates. The fixed
  priors then act on the standardised scale.

  \strong{Inputs.} Everything is checked in R before the library is
  called, with messages that name the argument and show the values (with
  enough digits to tell them apart): the layout rules of the method,
  missing or non-finite values, missing groups or positions (a factor's
  \code{NA} level included), a logical response, ambiguous column names,
  covariates whose names clash with the results' names, sums of squares
  that overflow. Groups and positions are taken in the order of their
  factor levels, or else sorted (numbers numerically, strings bytewise,
  independently of the locale); the order of the rows does not matter.

  \strong{Chains.} Chain \eqn{k} draws from the \eqn{k}-th L'Ecuyer-CMRG
  stream derived from \code{seed} (see
  \code{\link[parallel]{nextRNGStream}}) and starts from an emptied cache
  of normal deviates, so its result is the same bits in whichever process
  runs it: the first chain of a fit with several chains is the fit with one
  chain. On a sequential plan (or without the \pkg{future} package) the
  chains run in this process one after another, in pieces of a fraction of
  a second, with progress shown between pieces and an interrupt (Ctrl-C)
  seen at once; it ends the call with an error and leaves nothing behind.
  On another \code{\link[future]{plan}} each chain is a future, and the
  result does not depend on the plan or on the number of workers. The
  caller's random number generator kind and \code{.Random.seed} are left
  exactly as they were.

  \strong{Files.} A fit writes no file unless \code{directory} is given.
  A directory is held by its fit while it runs (the lock \file{aa00.lock}
  in it, removed however the fit ends), so a second fit into it is refused.
}
\value{
  An object of class \code{"pemrix_fit"}: a list with, among others,
  \item{path}{the recorded sweeps of every quantity, a
    \code{\link[coda]{mcmc}} object (an \code{\link[coda]{mcmc.list}} for
    several chains) starting at sweep \code{n_burnin + 1}: the fixed
    coefficients, \code{sigma2}, and the variances and covariances of the
    effects, named after the terms (\code{"plate (Intercept)"}, \code{"plate
    cov((Intercept), x)"}).}
  \item{estimates}{the estimates of those quantities, pooled over the
    chains: for the sampler the posterior means; for the conditional
    iteration the routine's averages of
    \eqn{\beta} and \eqn{\sigma^2} over the recorded sweeps (sums divided by
    \code{n_kept}) and the path's means of the covariances.}
  \item{chain_estimates}{the same per chain.}
  \item{effects}{the means over the recorded sweeps of every group's and
    position's effects, a matrix per factor (for the sampler also
    \code{effect_sds}, their posterior standard deviations, and
    \code{effect_draws}, when kept).}
  \item{fitted, residuals}{the fitted values
    \eqn{x_i^\top\hat\beta + w_i^\top\hat b_{g(i)} + z_i^\top\hat c_{j(i)}}{x_i'beta + w_i'b_g(i) + z_i'c_j(i)}
    and the residuals, in the order of the data's rows.}
  \item{seed, call, method, formula}{what was fitted, and how.}
  Use the methods in \code{\link{pemrix_fit-methods}} rather than the
  elements.
}
\seealso{
  \code{\link{pemrix_fit-methods}}; \code{podm0}, the library's fitting
  routine, which this function runs through its \code{.Call} entry (the
  package's README describes calling it through \code{.C}).
}
\examples{
penicillin <- read.csv(system.file("extdata", "penicillin.csv", package = "Pemrix"),
                       stringsAsFactors = TRUE)
fit <- pemrix_fit(diameter ~ 1 + (1 | plate) + (1 | sample), data = penicillin,
                  n_kept = 2000, n_burnin = 200, seed = 1, progress = FALSE)
fit
confint(fit, parm = c("(Intercept)", "plate (Intercept)", "sample (Intercept)"))
VarCorr(fit)

# The same fit from the columns: intercepts are the defaults.
fit2 <- pemrix_fit(penicillin, y = "diameter", group = "plate", position = "sample",
                   n_kept = 2000, n_burnin = 200, seed = 1, progress = FALSE)
identical(fixef(fit), fixef(fit2))

# The conditional iteration on the same data: point estimates only.
iteration <- pemrix_fit(diameter ~ 1 + (1 | plate) + (1 | sample), data = penicillin,
                        method = "podm0", n_kept = 2000, n_burnin = 200, seed = 1,
                        progress = FALSE, center = TRUE)
iteration
}
\keyword{models}
