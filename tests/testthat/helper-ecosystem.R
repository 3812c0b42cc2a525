# The two fits the ecosystem's tests read, made once per test run: the
# Penicillin assay (two crossed intercept terms) and sleepstudy's random
# slope (a correlated intercept and slope per subject), each by the sampler
# with the effects' draws kept, and the lmer fit of the same model when lme4
# is installed.

ecosystem_fits <- new.env()

penicillin_model <- diameter ~ 1 + (1 | plate) + (1 | sample)
slope_model <- Reaction ~ Days + (Days | Subject)

penicillin_data <- function() {
  env <- new.env()
  utils::data("penicillin", package = "Pemrix", envir = env)
  env$penicillin
}

# A fit made once: `name` names it among the fits of this run.
cached_fit <- function(name, make) {
  if (is.null(ecosystem_fits[[name]])) ecosystem_fits[[name]] <- make()
  ecosystem_fits[[name]]
}

penicillin_fit <- function() cached_fit("penicillin", function()
  lean_fit(penicillin_model, penicillin_data(), chains = 2, n_kept = 2000, n_burnin = 200,
           seed = 20240607))

slope_data <- function() {
  env <- new.env()
  utils::data("sleepstudy", package = "lme4", envir = env)
  env$sleepstudy
}

slope_fit <- function() cached_fit("slope", function()
  lean_fit(slope_model, slope_data(), chains = 2, n_kept = 2000, n_burnin = 200,
           seed = 20240608))

penicillin_lmer <- function() cached_fit("penicillin_lmer", function()
  lme4::lmer(penicillin_model, data = penicillin_data()))

slope_lmer <- function() cached_fit("slope_lmer", function()
  lme4::lmer(slope_model, data = slope_data()))

# The tests of other packages' methods on fits reach no native code but the
# fits, which other tests make too; the valgrind run skips them.
skip_under_valgrind <- function() {
  skip_if(identical(Sys.getenv("PEMRIX_UNDER_VALGRIND"), "1"),
          "other packages' methods reach no native code of their own")
}
