\name{pemrix_fit}
\alias{pemrix_fit}
\title{Fit a Linear or Generalized Linear Model with Random Effects of Any Structure}
\description{
  Fits
  \deqn{y_i = o_i + x_i^\top\beta + \sum_{k=1}^K w_{k,i}^\top b_{k,l_k(i)} + e_i,}{y_i = o_i + x_i'beta + sum_k w_ki' b_k,l_k(i) + e_i,}
  with \eqn{K \ge 1} random-effect terms: term \eqn{k} has its grouping
  factor, whose level of row \eqn{i} is \eqn{l_k(i)}, its covariates
  \eqn{w_k} and its effects \eqn{b_{k,l} \sim N(0, D_k)}{b_k,l ~ N(0, D_k)},
  independent between terms and levels; \eqn{o_i} is an offset and
  \eqn{e_i \sim N(0, \sigma^2 / v_i)}{e_i ~ N(0, sigma^2 / v_i)} with
  precision weights \eqn{v_i} (1 unless given). Factors may be crossed
  (subjects and items), nested (classes in schools) or partially crossed, and
  the same factor may carry several terms. With \code{family =
  binomial()} or \code{poisson()} the same linear predictor
  \eqn{\eta_i}{eta_i} (everything above but \eqn{e_i}) is the logit or the
  probit of a probability, \eqn{y_i \sim \mathrm{Binomial}(n_i,
  g^{-1}(\eta_i))}{y_i ~ Binomial(n_i, g^-1(eta_i))}, or the logarithm of
  a mean, \eqn{y_i \sim \mathrm{Poisson}(e^{\eta_i})}{y_i ~
  Poisson(exp(eta_i))}. The model is given by a formula in the notation of
  \pkg{lme4}, or, for two crossed terms, by the names of its columns.
}
\usage{
pemrix_fit(formula = NULL, data = NULL, y, fixed, group_covariates,
           position_covariates, group, position, family = gaussian,
           method = "bayes",
           prior = NULL, weights = NULL, offset = NULL, subset = NULL,
           na.action = NULL, n_kept = 1000, n_burnin = 200, thin = 1,
           chains = 1, seed = NULL, center = FALSE, keep_effects = NULL,
           directory = NULL, overwrite = FALSE, progress = interactive(),
           threads = getOption("Pemrix.threads"))
}
\arguments{
  \item{formula}{a formula \code{y ~ fixed terms + (terms | factor) + ...}
    in \pkg{lme4}'s notation: the fixed part as in \code{\link{lm}} (an
    implicit intercept, which \code{0 +} or \code{- 1} drops; factors and
    interactions expanded by \code{\link{model.matrix}}; functions of
    variables such as \code{log(x)}, \code{I(x^2)}, \code{poly(x, 2)},
    \code{splines::ns(x, 3)}, \code{scale(x)}; \code{offset(...)}), then any
    number of random-effect terms \code{(terms | factor)}, each added with
    \code{+}: \code{(1 | g)} a random intercept, \code{(1 + x | g)} a random
    intercept and slope with their correlation, \code{(1 + x || g)} the same
    without the correlation (two terms, \code{(1 | g) + (0 + x | g)}),
    \code{(1 | school/class)} nested factors (the terms \code{(1 |
    class:school) + (1 | school)}), \code{(1 | a:b)} the interaction of two
    factors. The terms are read by \code{\link[reformulas]{findbars}} and
    \code{\link[reformulas]{nobars}}. \code{NULL} to give the columns
    instead. A data frame given here is taken as \code{data}.}
  \item{data}{a data frame: the variables of the formula, or the columns
    that \code{y} to \code{position} name. \code{NULL} when those are
    vectors and matrices.}
  \item{y}{the response: a column name of \code{data}, or a vector (numeric;
    for the binomial family also logical or a two-level factor).}
  \item{fixed}{the fixed covariates \eqn{x}: column names of \code{data}, or
    a numeric vector, matrix or data frame with one row per observation.
    When the argument is not given the model has a fixed intercept (a column
    of ones named \code{(Intercept)}); \code{NULL} means no fixed covariate
    at all.}
  \item{group_covariates}{the covariates of the first term's effects (the
    groups'), given likewise; not given, a random intercept per group;
    \code{NULL}, none.}
  \item{position_covariates}{the covariates of the second term's effects
    (the positions'), likewise.}
  \item{group}{the group of every row: a column name, or a vector (factor,
    character, numeric, or a classed vector such as dates).}
  \item{position}{the position of every row, likewise.}
  \item{family}{the response's family, as \code{\link{glm}} takes it: a
    family object (\code{binomial(link = "probit")}), a function that makes
    one (\code{binomial}) or its name (\code{"poisson"}). The sampler fits
    \code{gaussian()} (link \code{"identity"}, the default),
    \code{binomial()} (links \code{"logit"} and \code{"probit"}) and
    \code{poisson()} (link \code{"log"}); any other family or link is
    refused with a message naming these. A binomial response is 0/1,
    logical or a two-level factor (its first level the failure), a matrix
    \code{cbind(successes, failures)}, or proportions with the trials as
    \code{weights}; a Poisson response is whole counts from 0 on. See
    Details.}
  \item{method}{\code{"bayes"}, the full Bayesian sampler (every
    conditional drawn: a posterior sample), or \code{"podm0"}, the
    library's conditional iteration (point estimates) for two crossed terms
    on a balanced layout; see Details.}
  \item{prior}{for \code{"bayes"}: the priors, made by
    \code{\link{pemrix_prior}}; \code{NULL} for the defaults, which are set
    from the data's units.}
  \item{weights}{precision weights, positive: the residual variance of row
    \eqn{i} is \eqn{\sigma^2 / v_i}. For the binomial family the trials of
    a response given as proportions (whole numbers from 1 on), as
    \code{\link{glm}} takes them; refused for the Poisson family. Evaluated
    among the columns of \code{data}, as \code{\link{lm}} evaluates them
    (or the name of a column).}
  \item{offset}{a known part of the linear predictor, evaluated likewise;
    added to any \code{offset(...)} of the formula.}
  \item{subset}{the rows to fit: a logical vector or row numbers, evaluated
    likewise.}
  \item{na.action}{for a formula: what to do with rows that have a missing
    value in a variable of the model; \code{NULL} for
    \code{\link{na.omit}} (such rows are left out, and a message says how
    many), or \code{\link{na.exclude}} (left out, and \code{fitted},
    \code{residuals} and \code{predict} put \code{NA} in their places), or
    \code{\link{na.fail}}. The column interface refuses missing values.}
  \item{n_kept}{the number of recorded sweeps per chain, a positive whole
    number.}
  \item{n_burnin}{the number of burn-in sweeps before them, a non-negative
    whole number.}
  \item{thin}{for \code{"bayes"}: every \code{thin}-th sweep after the
    burn-in is recorded (\code{n_kept} of them).}
  \item{chains}{the number of chains, a positive whole number.}
  \item{seed}{a whole number from which every chain's random stream is
    derived, or \code{NULL} for one drawn from R's random number generator
    (as \pkg{MCMCglmm} and \pkg{brms} draw theirs), so that
    \code{set.seed()} before the call makes the fit reproducible; the seed
    used is kept in the result.}
  \item{center}{whether to fit the response and the covariates centred and
    scaled, and map every result back to the data's units (see Details).}
  \item{keep_effects}{for \code{"bayes"}: whether to keep the draws of every
    effect (needed for \code{predict(..., interval = "credible")} with the
    effects); \code{NULL} keeps them when they take at most \eqn{10^7}
    doubles.}
  \item{directory}{for \code{"podm0"}: \code{NULL}, to keep every recorded
    value in memory only, or the name of a directory (relative to the
    working directory at the call) where each chain also writes the
    routine's files \file{aa00.path} and \file{aa00.out}, as
    \code{.C("podm0", ...)} writes them; several chains write into its
    subdirectories \file{chain1}, \file{chain2}, \dots.}
  \item{overwrite}{whether a fit may rewrite the \file{aa00.path} of an
    earlier fit in \code{directory} (and append its line to
    \file{aa00.out}, as the routine does); without it such a directory is
    refused.}
  \item{progress}{whether to show the sweeps done while the chains run.}
  \item{threads}{the number of threads the sampler's chains share: by
    default the option \code{Pemrix.threads}, else the cores R detects;
    never more than \env{OMP_THREAD_LIMIT}, 2 while \command{R CMD check}
    runs, or 256 (as for \code{\link{estimate_null}}). A chain's draws are
    the same bits on any number of threads. Several chains run at once as
    threads of this process, on one copy of the data, each with
    \code{threads \%/\% chains} threads (at least one), and a chain takes
    at most one thread per \eqn{2^{18}}{2^18} rows (the option
    \code{Pemrix.rows_per_thread}): on smaller data the threads' hand-overs
    in every pass cost more than their share of the rows saves. A binomial
    or Poisson fit writes its latent responses into its chain's own copy of
    the rows, so its chains run one after another, each on the threads one
    chain takes; its latent responses are drawn on one thread, the rest of
    the sweep on all.}
}
\details{
  \strong{Terms and their names.} Each random-effect term is named by its
  grouping factor as \pkg{lme4} prints it (\code{"Subject"},
  \code{"class:school"}); a second term on the same factor is
  \code{"Subject.1"}, a third \code{"Subject.2"}. The priors of
  \code{\link{pemrix_prior}} name the terms so, and so do the results:
  \code{VarCorr(fit)$Subject.1}, the path's \code{"Subject.1 x"}. The
  fit keeps the terms in the order of the formula; \code{VarCorr} and
  \code{ranef} list them as \pkg{lme4} does, by decreasing number of
  levels.

  \strong{The model frame.} The variables of the formula are evaluated in
  one model frame, as \code{lm} and \code{lmer} evaluate theirs, with
  \code{subset}, \code{weights}, \code{offset} and \code{na.action} applied
  and unused factor levels dropped. The frame's terms keep their
  \code{predvars}, so \code{predict(fit, newdata)} evaluates
  \code{poly()}, \code{scale()} and \code{ns()} on new rows with the
  coefficients, centre and knots of the fit's own data. A grouping factor
  may be any variable (factors keep their level order; strings are sorted
  bytewise as UTF-8, numbers numerically, dates in their order, all
  independently of the locale) or an interaction of variables.

  \strong{What the sampler refuses, and what it warns about.} A term is
  refused when its grouping factor has a single level, when it has as many
  levels as the data have rows or more, when its coefficients times its
  levels are as many as the rows or more (the effects could fit every row,
  and their variance could not be told from \eqn{\sigma^2}), when it has
  no coefficient, or when one of its covariates is zero in every row. Fixed
  covariates must not be collinear, and none may equal the response. The
  fit goes on, with a warning of class
  \code{"pemrix_warning_identifiability"} that names the term, when a
  random slope is constant within every level of its factor (only the way
  the spread of the levels' effects changes with it informs its variance;
  \pkg{lme4} reports such fits as singular), when a term's covariate equals
  another on the same grouping, when two terms' factors group the rows in
  the same way, when a grouping factor is a continuous variable, or when it
  is made from the response.

  \strong{The full Bayesian sampler} (\code{method = "bayes"}, the default)
  takes any such model and any layout: unbalanced, with missing or
  replicated cells and levels with a single row, covariates that vary from
  row to row. It draws every conditional on R's generator through the
  library: \eqn{\sigma^2} from its conditional (inverse-gamma, or with the
  half-t prior through its auxiliary variable), \eqn{\beta} jointly with
  one term's effects (\eqn{\beta} from its conditional with those effects
  integrated out, then the effects given \eqn{\beta}; the terms in turn),
  and each \eqn{D_k} from its inverse-Wishart conditional (with the
  Huang-Wand prior, given its auxiliary variables, which are drawn too).
  This blocking keeps the intercept mixing as the layout grows
  (Papaspiliopoulos, Roberts and Zanella, Biometrika 2020), at a cost
  linear in the number of rows and of terms. The path is a posterior
  sample: \code{summary} gives quantiles, \code{confint} credible intervals
  and \code{vcov} the posterior covariance. The default priors (see
  \code{\link{pemrix_prior}}: Huang-Wand on every term's covariance, so
  every standard deviation is half-t, and half-t on \eqn{\sigma}) are
  proper and weakly informative, with scales from the data, so a fit of
  \eqn{1000 y} is the fit of \eqn{y} scaled by 1000; their intervals'
  coverage in the regimes users meet is in \code{?pemrix_prior}. The rows are
  put in one order (by the terms' levels and the values) before the fit,
  so the order of the data does not change a single bit.

  \strong{Binomial and Poisson responses.} Every step of the sampler stays
  the Gaussian one above, on a working response that latent variables
  give each row before every sweep (so the blocks of \eqn{\beta} and each
  term's effects keep their mixing); \eqn{\sigma^2} is not a parameter of
  these families and is neither drawn nor reported.
  \itemize{
    \item Logit link: Polya-Gamma augmentation (Polson, Scott and Windle
      2013, JASA 108, 1339-1349). Given \eqn{\eta_i}{eta_i}, \eqn{\omega_i
      \sim PG(n_i, \eta_i)}{omega_i ~ PG(n_i, eta_i)}; given \eqn{\omega},
      row \eqn{i} is a normal observation \eqn{(y_i - n_i/2) / \omega_i} of
      \eqn{\eta_i}{eta_i} with precision \eqn{\omega_i}{omega_i}. Exact.
    \item Probit link: Albert and Chib's latent normals (1993, JASA 88,
      669-679): each of a row's \eqn{n_i} trials is \eqn{u > 0} for
      \eqn{u \sim N(\eta_i, 1)}{u ~ N(eta_i, 1)}; the successes' \eqn{u}
      are drawn from the normal truncated to \eqn{(0, \infty)}, the
      failures' to \eqn{(-\infty, 0)}, and their mean is the row's
      observation, of precision \eqn{n_i}. Exact; it costs one draw per
      trial, so rows of many trials are better given to the logit link.
    \item Poisson: latent arrival times (Fruhwirth-Schnatter, Fruhwirth,
      Held and Rue 2009, Statistics and Computing 19, 479-492): the time of
      the \eqn{y_i}-th arrival of a Poisson process of rate
      \eqn{e^{\eta_i}}{exp(eta_i)} and the wait to the next give
      \eqn{-\log \tau = \eta_i + \epsilon}{-log tau = eta_i + e} with
      \eqn{\epsilon}{e} the logarithm of a gamma variate's inverse, whose
      law is approximated by a mixture of normals (fitted once by
      minimising the Fisher divergence, 15 components for a count of 1).
      The approximation is then made exact: each block's Gaussian draw is a
      proposal that a Metropolis-Hastings step accepts with the ratio of the
      law to its mixture at the new and the old values. On the designs
      measured the step keeps 97 to 99.9 \% of its proposals; the share
      falls slowly as a block moves more levels (\code{summary} reports it,
      and a share below one half is warned about). This route was measured
      against the negative-binomial one (a Polya-Gamma augmentation of a
      negative binomial of a large shape, corrected to the Poisson law by
      the same step) and chosen for its effective draws per second; the
      figures are in the package's \file{bench/README.md}.
  }
  The default priors of these families are proper and on the link scale:
  \eqn{N(0, (2.5 / s_j)^2)}{N(0, (2.5 / s_j)^2)} for the coefficient of a
  fixed column of standard deviation \eqn{s_j} (its root mean square
  without an intercept), \eqn{N(m, 2.5^2)} for the intercept of the
  centred columns (\eqn{m = 0} for a binomial response, the logarithm of
  the mean rate, total count over total exposure, for a Poisson one), and
  for each term the Huang-Wand prior of 2 degrees of freedom with scales
  \eqn{A_j = u / \sqrt{\mathrm{mean}(w_{kj}^2)}}{A_j = u / sqrt(mean(w_kj^2))},
  \eqn{u = \pi / \sqrt 3}{u = pi / sqrt(3)} (the standard logistic's
  standard deviation) for the logit link and 1 for the probit and log
  links: each effect's standard deviation is half-t with median
  \eqn{0.82 A_j} and 95 \% below \eqn{4.3 A_j}, correlations uniform.
  \code{\link{pemrix_prior}} sets them otherwise, as for a Gaussian fit
  (without \code{sigma2}, which is refused). Starting values: the
  intercept at the link of the response's mean, moved between chains by
  multiples of its standard error in the model without random effects.

  A response that is a failure in every row, a success in every row, or a
  count of 0 in every row is fitted with a warning of class
  \code{"pemrix_warning_identifiability"}: the likelihood then rises without
  bound as the intercept moves off, and how far it goes comes from the prior
  alone. A Gaussian response that takes only the values 0 and 1 is fitted
  with a warning of class \code{"pemrix_warning_family"}. Refused: a binary
  response outside \eqn{\{0, 1\}} without \code{weights}, a factor of more
  than two levels, successes beyond the trials or non-whole, rows of no
  trials, negative or non-whole counts, \code{weights} with a Poisson or a
  \code{cbind()} response, \code{center = TRUE} and \code{method =
  "podm0"}. Observation-level terms (a level per row) are fitted for counts
  and for several trials per row, where the response tells them apart; a
  single binary trial cannot, and they are refused there.

  \strong{The conditional iteration} (\code{method = "podm0"}) runs the
  library's fitting routine \code{podm0} on its own structure: exactly two
  crossed terms, the groups' (the first) and the positions' (the second),
  on a balanced layout (every group observed exactly once at every
  position), without weights or offsets, with at most 4 fixed covariates,
  5 group covariates, which must take one value in each group, and 7
  position covariates, which must take the same value at a position in
  every group. Any other structure is refused with a message that names the
  rule and points to the sampler. Each sweep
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
  where an intercept of the same kind, the fixed part's or the term's, can
  take up the shift; the offset is scaled with the response), and the
  results are mapped back exactly: \eqn{\beta = s_y A_x \beta'}{beta = s_y A_x beta'}
  (plus the response's mean on the intercept), every effect of term
  \eqn{k} \eqn{b = s_y A_k b'}, every covariance
  \eqn{D_k = s_y^2 A_k D_k' A_k^\top}{D_k = s_y^2 A_k D_k' A_k'} and
  \eqn{\sigma^2 = s_y^2 \sigma'^2}{sigma2 = s_y^2 sigma2'}, where
  \eqn{A} undoes the centring and scaling of the covariates. Priors given
  to the sampler are in the data's units and are carried onto the
  standardised scale exactly (a Huang-Wand prior only for a term whose
  centring does not mix its coefficients); the presets then act on the
  standardised scale.

  \strong{Inputs.} Everything is checked in R before the library is
  called, with messages that name the argument or the term and show the
  values (with enough digits to tell them apart). Every condition has a
  class: \code{"pemrix_error_input"} for inputs the fit cannot take,
  \code{"pemrix_error_numeric"} for a computation of the sampler that
  failed (with the library's reason), \code{"pemrix_error_interrupt"} for
  an interrupt, and warnings such as \code{"pemrix_warning_identifiability"},
  \code{"pemrix_warning_ess"}, \code{"pemrix_warning_convergence"} and
  \code{"pemrix_warning_prior"}; each inherits \code{"error"} or
  \code{"warning"}, and its call is the call of \code{pemrix_fit}.

  \strong{Diagnostics.} Every fit computes, once, the diagnostics of its
  draws as the \pkg{posterior} package computes them (see
  \code{\link{summary.pemrix_fit}}) and warns, as \pkg{rstan} and
  \pkg{brms} do, when a quantity's bulk or tail effective size is below
  100 per chain (\code{"pemrix_warning_ess"}: its Monte Carlo error is
  large beside its posterior spread) or its rank-normalised split R-hat is
  above 1.05 (\code{"pemrix_warning_convergence"}: the chains, or the two
  halves of one chain, have not reached one distribution). A variance near
  0 mixes slowly under the default priors (the sampler's effects and their
  variance move together), so a fit of one can need more sweeps than the
  default 1000 to pass.

  \strong{Chains.} Chain \eqn{k} draws from the \eqn{k}-th L'Ecuyer-CMRG
  stream derived from \code{seed} (see
  \code{\link[parallel]{nextRNGStream}}) and starts from an emptied cache
  of normal deviates, so its result is the same bits in whichever process
  runs it: the first chain of a fit with several chains is the fit with one
  chain. On a sequential plan (or without the \pkg{future} package) the
  chains run in this process, in pieces of a fraction of a second, with
  progress counted between pieces and an interrupt (Ctrl-C) seen within a
  tenth of a second; it ends the call with an error and leaves nothing
  behind. The sampler's chains run there as threads on one copy of the
  data (the conditional iteration's one after another). On another
  \code{\link[future]{plan}} (a cluster) each chain is a future, and the
  result does not depend on the plan, on the number of workers or on the
  number of threads. With an explicit \code{seed} the caller's random
  number generator kind and \code{.Random.seed} are left exactly as they
  were; with \code{seed = NULL} the generator has moved on by the one draw
  that gave the seed.

  \strong{Progress.} With \code{progress = TRUE} a \pkg{cli} progress bar
  counts the sweeps of every chain, those of chains on future workers too
  (they signal their counts as conditions that \pkg{future} relays while
  the fit waits). It is drawn on stderr, so \code{capture.output()} and
  \pkg{knitr} do not record it, only once the fit has run for
  \code{getOption("cli.progress_show_after")} seconds (2 by default), and
  it follows \pkg{cli}'s other options: \code{options(cli.progress_handlers
  = "progressr")} hands it to \pkg{progressr}'s handlers.

  \strong{Files.} A fit writes no file unless \code{directory} is given.
  A directory is held by its fit while it runs (the lock \file{aa00.lock}
  in it, removed however the fit ends), so a second fit into it is refused.
}
\value{
  An object of class \code{c("pemrix_bayes", "pemrix_fit")} for the
  sampler, \code{c("pemrix_podm0", "pemrix_fit")} for the iteration: a list
  with, among others,
  \item{path}{the recorded sweeps of every quantity, a
    \code{\link[coda]{mcmc}} object (an \code{\link[coda]{mcmc.list}} for
    several chains) starting at sweep \code{n_burnin + 1}: the fixed
    coefficients, \code{sigma2}, and each term's variances and covariances,
    named after the term (\code{"Subject (Intercept)"}, \code{"Subject
    cov((Intercept), Days)"}, \code{"Subject Days"}: the upper triangle
    column by column).}
  \item{estimates}{the estimates of those quantities, pooled over the
    chains: for the sampler the posterior means; for the conditional
    iteration the routine's averages of
    \eqn{\beta} and \eqn{\sigma^2} over the recorded sweeps (sums divided by
    \code{n_kept}) and the path's means of the covariances.}
  \item{chain_estimates}{the same per chain.}
  \item{terms}{per term: its \code{name}, grouping \code{factor},
    \code{levels}, level \code{labels} and the names of its
    \code{effects}.}
  \item{effects}{per term (named): \code{mean}, the means over the recorded
    sweeps of every level's effects (levels x coefficients); for the
    sampler \code{covariance}, the posterior covariance of each level's
    effects as the upper triangle (levels x entries), and \code{draws}
    (draws x levels x coefficients) when kept.}
  \item{prior}{for the sampler, the priors in use, in the data's units.}
  \item{fitted, residuals}{the fitted means (the inverse link of the
    linear predictor with every term's effects at their means: offset,
    fixed part and effects; a proportion for a binomial response) and the
    response (a proportion for a binomial one) less them, for the rows
    fitted.}
  \item{linear_predictor}{the linear predictor of those rows at the same
    means.}
  \item{family}{the family, with what its methods use: \code{linkinv},
    \code{linkfun}, \code{variance}, \code{log_likelihood},
    \code{deviance_residuals} and \code{random}.}
  \item{acceptance}{for a Poisson fit: the share of the Metropolis-Hastings
    proposals kept, chains by blocks.}
  \item{seed, call, method, formula}{what was fitted, and how.}
  Use the methods in \code{\link{pemrix_fit-methods}} rather than the
  elements.
}
\seealso{
  \code{\link{pemrix_fit-methods}}, \code{\link{pemrix_prior}};
  \code{podm0}, the library's fitting routine, which \code{method =
  "podm0"} runs through its \code{.Call} entry (the package's README
  describes calling it through \code{.C}).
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

# A binary response on two crossed factors.
set.seed(2)
d <- expand.grid(subject = factor(1:30), item = factor(1:12))
d$x <- rnorm(nrow(d))
d$correct <- rbinom(nrow(d), 1, plogis(0.5 * d$x + rnorm(30)[d$subject] +
                                       rnorm(12, 0, 0.5)[d$item]))
binary <- pemrix_fit(correct ~ x + (1 | subject) + (1 | item), data = d,
                     family = binomial, n_kept = 1000, seed = 3, progress = FALSE)
VarCorr(binary)
head(fitted(binary))                  # probabilities
head(predict(binary, type = "link"))  # log-odds
}
\keyword{models}
