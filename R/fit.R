# pemrix_fit: a linear or generalized linear mixed model (family gaussian,
# binomial or poisson) with any number of random-effect terms, from a
# formula in lme4's notation or from column names, vectors and matrices, in
# one or several reproducible chains. A short driver over the stages:
#   model frame and terms (model-frame.R, columns.R) -> design (design.R)
#   -> the method's plan: priors and chains (method-bayes.R, method-podm0.R,
#   prior.R) -> run (chains.R, native.R) -> the result (result.R).

# The methods and their plans, by the name `method` takes (through wrappers,
# since the plans are defined in files collated after this one).
fit_methods <- list(bayes = function(...) plan_bayes(...),
                    podm0 = function(...) plan_podm0(...))

pemrix_fit <- function(formula = NULL, data = NULL, y, fixed, group_covariates,
                       position_covariates, group, position, family = gaussian,
                       method = "bayes",
                       prior = NULL, weights = NULL, offset = NULL, subset = NULL,
                       na.action = NULL, n_kept = 1000, n_burnin = 200, thin = 1,
                       chains = 1, seed = NULL, center = FALSE, keep_effects = NULL,
                       directory = NULL, overwrite = FALSE,
                       progress = interactive(), threads = getOption("Pemrix.threads")) {
  call <- match.call()
  # The data frame given first, as in pemrix_fit(d, y = "y", ...).
  if (is.data.frame(formula) && is.null(data)) {
    data <- formula
    formula <- NULL
  }
  method <- check_choice(method, "method", names(fit_methods))
  family <- check_family(family, parent.frame())
  if (family$family != "gaussian" && method != "bayes")
    fail("the conditional iteration (method = \"podm0\") fits a Gaussian response only; ",
         "fit the ", family$family, " family with method = \"bayes\".")
  if (family$family != "gaussian" && isTRUE(center))
    fail("center = TRUE centres and scales the response, which a ", family$family,
         " response cannot take; leave `center` FALSE (the default priors of the ",
         family$family, " family are set on the link scale from the covariates' spread).")
  settings <- fit_settings(method, call, n_kept, n_burnin, thin, chains, seed, center,
                           keep_effects, directory, overwrite, progress)
  settings$threads <- call_threads(threads, if (missing(threads)) option_name else "threads")
  # subset, weights and offset are evaluated among the columns of `data`, as
  # lm() evaluates them.
  extras <- list(subset = substitute(subset), weights = substitute(weights),
                 offset = substitute(offset))
  extras <- Map(data_argument, extras, list(data), list(parent.frame()),
                paste0("`", names(extras), "`"))

  given <- given_columns(environment())
  pieces <- if (!is.null(formula)) {
    if (!inherits(formula, "formula"))
      fail("`formula` must be a formula such as `y ~ x + (1 | group)`, not ",
           class(formula)[1L], ".")
    if (length(given))
      fail("give either a formula or the column arguments, not both (the call ",
           "has a formula and ", quote_values(paste0("`", given, "`")), ").")
    formula_pieces(formula, data, extras$subset, extras$weights, extras$offset, na.action)
  } else {
    if (!is.null(na.action))
      fail("`na.action` is for the formula interface; the column interface refuses ",
           "missing values (leave such rows out with `subset`).")
    column_pieces(data, column_arguments(environment(), given, data), extras)
  }
  if (!is.null(pieces$model)) pieces$model$offset_argument <- substitute(offset)
  design <- new_design(pieces, family)
  check_result_names(design)
  check_fixed_not_response(design)
  warn_unidentified(design)
  warn_flat_response(design)
  collect_garbage(design$n)
  plan <- fit_methods[[method]](design, prior, settings)
  if (!is.null(plan$release)) on.exit(plan$release(), add = TRUE)
  plan$assemble(run_fit_chains(plan$tasks, settings, plan$interrupted))
}

# The scalar arguments of a fit, checked.
fit_settings <- function(method, call, n_kept, n_burnin, thin, chains, seed, center,
                         keep_effects, directory, overwrite, progress) {
  n_kept <- check_count(n_kept, "n_kept", minimum = 1)
  n_burnin <- check_count(n_burnin, "n_burnin", minimum = 0)
  thin <- check_count(thin, "thin", minimum = 1)
  chains <- check_count(chains, "chains", minimum = 1)
  if (as.double(n_kept) + n_burnin > .Machine$integer.max)
    fail("`n_kept` + `n_burnin` must not exceed ", .Machine$integer.max, ".")
  if (!is.null(keep_effects)) keep_effects <- check_flag(keep_effects, "keep_effects")
  list(method = method, call = call, seed = check_seed(seed), chains = chains,
       n_kept = n_kept, n_burnin = n_burnin, thin = thin,
       center = check_flag(center, "center"), keep_effects = keep_effects,
       directory = directory, overwrite = check_flag(overwrite, "overwrite"),
       progress = check_flag(progress, "progress"))
}

# Runs the chains of a plan, each on its stream, with the caller's generator
# left as it was; an interrupt ends the call with nothing kept, and with the
# plan's word on what it left (`interrupted()`, when the plan has one).
run_fit_chains <- function(tasks, settings, interrupted = NULL) {
  streams <- chain_streams(settings$seed, settings$chains)
  tasks <- Map(function(task, stream) c(task, list(stream = stream)), tasks, streams)
  snapshot <- rng_snapshot()
  on.exit(rng_restore(snapshot), add = TRUE)
  tryCatch(run_chains(tasks, settings$progress, settings$threads),
           interrupt = function(condition) {
    fail(if (is.null(interrupted)) "the fit was interrupted; nothing was kept." else
           interrupted(), class = "interrupt")
  })
}
