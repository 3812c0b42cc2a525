# Printing and summaries of fits: what was fitted and how, the estimates
# with the diagnostics of their draws (diagnostics.R), and for the sampler
# the priors in use. What differs between the methods is in methods of the
# classes pemrix_bayes and pemrix_podm0.

method_label <- function(x) UseMethod("method_label")
method_label.pemrix_bayes <- function(x) "the full Bayesian sampler (method \"bayes\")"
method_label.pemrix_podm0 <- function(x) "the conditional iteration (method \"podm0\")"

describe_model <- function(x) {
  if (!is.null(x$formula))
    return(paste(deparse(x$formula, width.cutoff = 500L), collapse = " "))
  list_names <- function(names) if (length(names)) paste(names, collapse = ", ") else "none"
  terms <- vapply(x$terms, function(term)
    sprintf("%s: %s", term$name, list_names(term$effects)), character(1L))
  sprintf("response, fixed: %s; %s", list_names(x$fixed_names), paste(terms, collapse = "; "))
}

describe_fit <- function(x) {
  cat(sprintf("Pemrix fit by %s\n", method_label(x)))
  cat("  ", describe_model(x), "\n", sep = "")
  if (!has_residual_variance(x)) cat("  family: ", family_label(x$family), "\n", sep = "")
  levels <- vapply(x$terms, function(term)
    sprintf("%s %d", term$name, length(term$levels)), character(1L))
  cat(sprintf("  %d rows; levels: %s%s\n", x$design$n, paste(levels, collapse = ", "),
              if (isTRUE(x$center)) "; fitted centred and scaled" else ""))
  cat(sprintf("  %d %s of %d recorded sweeps after %d burn-in sweeps%s, seed %d\n",
              x$chains, if (x$chains == 1L) "chain" else "chains",
              x$n_kept, x$n_burnin,
              if (isTRUE(x$thin > 1L)) sprintf(", every %d-th kept", x$thin) else "",
              x$seed))
}

podm0_note <- paste(
  "The conditional iteration sets beta and the covariances to conditional",
  "means and modes in every sweep and draws only the effects: its averages",
  "are point estimates with known biases (see ?pemrix_fit), and the spread",
  "of its path is not posterior uncertainty; use method = \"bayes\" for",
  "intervals.")

# ---- Names of the quantities --------------------------------------------------

# The variance components of a fit in lme4's order (each term's triangle,
# then the residual's sigma2), with the labels that say what each is:
# "plate var((Intercept))", "Subject cov((Intercept), Days)",
# "Residual var (sigma2)". Names are those of the path.
variance_quantities <- function(x) {
  terms <- x$terms[display_order(x)]
  residual <- has_residual_variance(x)
  names <- c(unlist(lapply(terms, function(term)
    component_names(term$name, term$effects)), use.names = FALSE), if (residual) "sigma2")
  labels <- c(unlist(lapply(terms, function(term) {
    entries <- unname(triangle_entries(length(term$effects)))
    ifelse(entries[, 1L] == entries[, 2L],
           sprintf("%s var(%s)", term$name, term$effects[entries[, 2L]]),
           component_names(term$name, term$effects))
  }), use.names = FALSE), if (residual) "Residual var (sigma2)")
  variance <- c(unlist(lapply(terms, function(term) {
    entries <- triangle_entries(length(term$effects))
    entries[, 1L] == entries[, 2L]
  }), use.names = FALSE), if (residual) TRUE)
  list(names = names, labels = labels, variance = variance)
}

# The path's names of the quantities `parm` names: by the path's names, the
# labels summary() prints, or "Residual" for sigma2.
quantity_names <- function(x, parm) {
  path_names <- coda::varnames(x$path)
  components <- variance_quantities(x)
  aliases <- c(stats::setNames(path_names, path_names),
               stats::setNames(components$names, components$labels),
               if (has_residual_variance(x)) c(Residual = "sigma2"))
  if (!is.character(parm) || anyNA(parm))
    fail("`parm` must name quantities of the fit, not ", shown_value(parm), ".")
  unknown <- setdiff(parm, names(aliases))
  if (length(unknown))
    fail("unknown quantity ", quote_values(unknown), "; the fit holds ",
         quote_values(path_names, 10L), " (and \"Residual\" for sigma2).")
  unname(aliases[parm])
}

# ---- The tables -----------------------------------------------------------------

# The estimates and the diagnostics of their draws, one row per quantity of
# the path (its names), in the columns of the fit's method.
statistics <- function(x) {
  shown <- statistics_columns(x)
  out <- fit_diagnostics(x)[, shown, drop = FALSE]
  colnames(out) <- names(shown)
  out
}

statistics_columns <- function(x) UseMethod("statistics_columns")
statistics_columns.pemrix_bayes <- function(x)
  c(Mean = "mean", SD = "sd", "2.5%" = "q2.5", "50%" = "q50", "97.5%" = "q97.5",
    "MCSE mean" = "mcse_mean", "MCSE 2.5%" = "mcse_q2.5", "MCSE 50%" = "mcse_q50",
    "MCSE 97.5%" = "mcse_q97.5", "R-hat" = "rhat", "ESS bulk" = "ess_bulk",
    "ESS tail" = "ess_tail")
statistics_columns.pemrix_podm0 <- function(x)
  c(Estimate = "mean", "MCSE mean" = "mcse_mean", "R-hat" = "rhat",
    "ESS bulk" = "ess_bulk", "ESS tail" = "ess_tail")

# The columns of the fixed-effects table print() shows, and its heading.
estimate_columns <- function(x) UseMethod("estimate_columns")
estimate_columns.pemrix_bayes <- function(x)
  list(columns = c("Mean", "SD", "2.5%", "97.5%"),
       heading = " (posterior means, standard deviations and 95% credible intervals)")
estimate_columns.pemrix_podm0 <- function(x)
  list(columns = c("Estimate", "MCSE mean"), heading = "")

# One line on the diagnostics: the largest R-hat and the smallest effective
# sizes over every quantity that moves.
diagnostics_line <- function(x) {
  table <- fit_diagnostics(x)
  moving <- table[, "sd"] > 0
  if (!any(moving)) return(invisible())
  extreme <- function(column, f) f(table[moving, column], na.rm = TRUE)
  cat(sprintf(paste0("Diagnostics of the draws: R-hat at most %.3f; bulk and tail ",
                     "effective sizes at least %.0f and %.0f.\n"),
              extreme("rhat", max), extreme("ess_bulk", min), extreme("ess_tail", min)))
}

# What print() adds after the variance components.
print_notes <- function(x) UseMethod("print_notes")
print_notes.pemrix_bayes <- function(x) {
  cat("\nPriors in use:\n")
  print(x$prior)
  cat("\n")
  diagnostics_line(x)
  cat("summary() gives every quantity's quantiles, Monte Carlo errors, R-hat and",
      "effective sizes.\n")
}
print_notes.pemrix_podm0 <- function(x) cat("", strwrap(podm0_note), sep = "\n")

print.pemrix_fit <- function(x, digits = max(3L, getOption("digits") - 3L), ...) {
  no_other_arguments(...)
  describe_fit(x)
  table <- statistics(x)
  shown <- estimate_columns(x)
  if (length(x$fixed_names)) {
    cat("\nFixed effects", shown$heading, ":\n", sep = "")
    print(table[x$fixed_names, shown$columns, drop = FALSE], digits = digits)
  }
  cat("\nVariance components", variance_heading(x), ":\n", sep = "")
  print(VarCorr(x), digits = digits)
  print_notes(x)
  invisible(x)
}

variance_heading <- function(x) UseMethod("variance_heading")
variance_heading.pemrix_bayes <- function(x)
  " (posterior means; Std.Dev. and Corr derived from them)"
variance_heading.pemrix_podm0 <- function(x) ""

summary.pemrix_fit <- function(object, ...) {
  no_other_arguments(...)
  structure(list(fit = object, statistics = statistics(object)),
            class = "summary.pemrix_fit")
}

# The rows of the fixed effects and of the variance components, the latter
# labelled as variances and covariances (with, for the sampler, the standard
# deviation beside each variance: the square root of its median).
summary_tables <- function(x, statistics) {
  components <- variance_quantities(x)
  fixed <- statistics[x$fixed_names, , drop = FALSE]
  variances <- statistics[components$names, , drop = FALSE]
  rownames(variances) <- components$labels
  if ("97.5%" %in% colnames(variances)) {
    sd <- ifelse(components$variance, sqrt(pmax(variances[, "50%"], 0)), NA_real_)
    at <- match("97.5%", colnames(variances))
    variances <- cbind(variances[, seq_len(at), drop = FALSE], "Std.Dev." = sd,
                       variances[, -seq_len(at), drop = FALSE])
  }
  list(fixed = fixed, variances = variances)
}

# A table as text: R-hat with three decimals, effective sizes whole, Monte
# Carlo errors with two significant digits each, every other column with
# `digits` significant digits; NA blank.
format_statistics <- function(table, digits) {
  out <- matrix("", nrow(table), ncol(table), dimnames = dimnames(table))
  for (j in seq_len(ncol(table))) {
    x <- table[, j]
    given <- !is.na(x)
    name <- colnames(table)[j]
    out[given, j] <- if (name == "R-hat") sprintf("%.3f", x[given])
      else if (startsWith(name, "ESS")) sprintf("%.0f", x[given])
      else if (startsWith(name, "MCSE")) vapply(x[given], format, character(1L), digits = 2L)
      else format(x[given], digits = digits)
  }
  out
}

# coef(summary(fit)), as lme4 users read the fixed part: the fixed
# coefficients' rows of the summary's table, with its columns.
coef.summary.pemrix_fit <- function(object, ...) {
  no_other_arguments(...)
  object$statistics[object$fit$fixed_names, , drop = FALSE]
}

print.summary.pemrix_fit <- function(x, digits = max(3L, getOption("digits") - 3L),
                                     ...) {
  no_other_arguments(...)
  fit <- x$fit
  describe_fit(fit)
  tables <- summary_tables(fit, x$statistics)
  checks <- c("R-hat", "ESS bulk", "ESS tail", grep("^MCSE", colnames(x$statistics),
                                                    value = TRUE))
  estimates <- setdiff(colnames(tables$variances), checks)
  show <- function(table, digits) print(format_statistics(table, digits), quote = FALSE,
                                        right = TRUE)
  summary_heading(fit)
  if (nrow(tables$fixed)) {
    cat("\nFixed effects:\n")
    show(tables$fixed[, intersect(estimates, colnames(tables$fixed)), drop = FALSE], digits)
  }
  cat("\n", paste(strwrap(paste0("Variance components (var: a variance, cov: a covariance",
                                  variance_note(fit), "):")), collapse = "\n"), "\n", sep = "")
  show(tables$variances[, estimates, drop = FALSE], digits)
  both <- rbind(tables$fixed[, checks, drop = FALSE], tables$variances[, checks, drop = FALSE])
  cat("\nConvergence of the draws:\n")
  show(both[, c("R-hat", "ESS bulk", "ESS tail"), drop = FALSE], digits)
  errors <- grep("^MCSE", checks, value = TRUE)
  cat("\n", mcse_heading(fit), ":\n", sep = "")
  formatted <- format_statistics(both[, errors, drop = FALSE], digits)
  colnames(formatted) <- sub("^MCSE ", "", colnames(formatted))
  print(formatted, quote = FALSE, right = TRUE)
  cat("\n", paste(strwrap(diagnostics_legend(fit)), collapse = "\n"), "\n", sep = "")
  summary_notes(fit)
  invisible(x)
}

mcse_heading <- function(x) UseMethod("mcse_heading")
mcse_heading.pemrix_bayes <- function(x)
  "Monte Carlo standard errors of the mean and of the quantiles"
mcse_heading.pemrix_podm0 <- function(x) "Monte Carlo standard errors of the averages"

summary_heading <- function(x) UseMethod("summary_heading")
summary_heading.pemrix_bayes <- function(x)
  cat("\nPosterior", if (x$chains > 1L) " (chains pooled)",
      ": means, standard deviations and quantiles of the draws.\n", sep = "")
summary_heading.pemrix_podm0 <- function(x)
  cat("\nEstimates: averages over the recorded sweeps", if (x$chains > 1L)
    ", chains pooled", ".\n", sep = "")

variance_note <- function(x) UseMethod("variance_note")
variance_note.pemrix_bayes <- function(x)
  "; Std.Dev.: the square root of the variance's median, which is the standard deviation's median"
variance_note.pemrix_podm0 <- function(x) ""

diagnostics_legend <- function(x) {
  paste0("R-hat: the rank-normalised split R-hat of Vehtari et al. (2021), which ",
         "compares ", if (x$chains > 1L) "the halves of every chain" else "the two halves of the chain",
         " (near 1 when they agree; above ", format(rhat_maximum), " the fit warns). ",
         "ESS bulk and tail: the effective sizes of the draws for the centre of ",
         "the distribution and for its tails, the 5 and 95 per cent quantiles ",
         "(the fit warns below ",
         ess_per_chain_minimum, " per chain). All as the posterior package computes them.")
}

summary_notes <- function(x) UseMethod("summary_notes")
summary_notes.pemrix_bayes <- function(x) {
  if (!is.null(x$acceptance)) {
    shares <- apply(x$acceptance, 2L, mean)
    cat(strwrap(paste0(
      "The Poisson sampler's Metropolis-Hastings step kept ",
      paste(sprintf("%.1f %% (%s)", 100 * shares, names(shares)), collapse = ", "),
      " of its proposals (the mean over the chains).")), sep = "\n")
  }
  cat("\nPriors in use:\n")
  print(x$prior)
}
summary_notes.pemrix_podm0 <- function(x) cat("", strwrap(podm0_note), sep = "\n")
