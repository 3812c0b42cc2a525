# Printing and summaries of fits: what was fitted and how, the estimates,
# and for the sampler the priors in use. What differs between the methods
# is in methods of the classes pemrix_bayes and pemrix_podm0.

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

# The columns of the fixed-effects table print() shows, and its heading.
estimate_columns <- function(x) UseMethod("estimate_columns")
estimate_columns.pemrix_bayes <- function(x)
  list(columns = c("Mean", "SD", "2.5%", "97.5%"),
       heading = " (posterior means, standard deviations and 95% credible intervals)")
estimate_columns.pemrix_podm0 <- function(x)
  list(columns = c("Estimate", "MC s.e."), heading = "")

# What print() adds after the variance components.
print_notes <- function(x) UseMethod("print_notes")
print_notes.pemrix_bayes <- function(x) {
  cat("\nPriors in use:\n")
  print(x$prior)
  cat("\nsummary() gives the intervals of every quantity, effective sizes and R-hat.\n")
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

# The estimates, their Monte Carlo standard errors and effective sizes, and
# the Gelman-Rubin R-hat for several chains.
statistics <- function(x) {
  path <- x$path
  chains <- if (coda::is.mcmc.list(path)) path else coda::mcmc.list(path)
  pooled <- pooled_draws(chains)
  sizes <- x$effective_sizes[colnames(pooled)]
  spread <- apply(pooled, 2L, stats::sd)
  error <- ifelse(spread > 0, spread / sqrt(sizes), 0)
  table <- statistics_columns(x, pooled, spread, error, sizes)
  if (length(chains) > 1L) {
    psrf <- tryCatch(suppressWarnings(coda::gelman.diag(
      chains, autoburnin = FALSE, multivariate = FALSE)$psrf[, 1L]),
      error = function(e) rep(NA_real_, ncol(pooled)))
    table <- cbind(table, "R-hat" = psrf)
  }
  rownames(table) <- colnames(pooled)
  table
}

statistics_columns <- function(x, pooled, spread, error, sizes)
  UseMethod("statistics_columns")

statistics_columns.pemrix_bayes <- function(x, pooled, spread, error, sizes) {
  quantiles <- t(apply(pooled, 2L, stats::quantile, probs = c(0.025, 0.5, 0.975),
                       names = FALSE))
  colnames(quantiles) <- c("2.5%", "50%", "97.5%")
  cbind(Mean = x$estimates[colnames(pooled)], SD = spread, quantiles,
        "MC s.e." = error, "Eff. size" = sizes)
}

statistics_columns.pemrix_podm0 <- function(x, pooled, spread, error, sizes) {
  cbind(Estimate = x$estimates[colnames(pooled)], "MC s.e." = error,
        "Eff. size" = sizes)
}

summary.pemrix_fit <- function(object, ...) {
  no_other_arguments(...)
  structure(list(fit = object, statistics = statistics(object)),
            class = "summary.pemrix_fit")
}

summary_heading <- function(x) UseMethod("summary_heading")
summary_heading.pemrix_bayes <- function(x)
  cat("\nPosterior", if (x$chains > 1L) " (chains pooled)",
      ": means, standard deviations and quantiles of the draws:\n", sep = "")
summary_heading.pemrix_podm0 <- function(x)
  cat("\nEstimates (averages over the recorded sweeps", if (x$chains > 1L)
    ", chains pooled", "):\n", sep = "")

print.summary.pemrix_fit <- function(x, digits = max(3L, getOption("digits") - 3L),
                                     ...) {
  describe_fit(x$fit)
  summary_heading(x$fit)
  print(x$statistics, digits = digits, ...)
  cat("\nMC s.e.: the Monte Carlo standard error of each mean (the draws' ",
      "standard deviation over the square root of the effective size).\n", sep = "")
  if (x$fit$chains > 1L)
    cat("R-hat: Gelman-Rubin potential scale reduction factor (values near 1 ",
        "indicate that the chains agree).\n", sep = "")
  summary_notes(x$fit)
  invisible(x)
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
  invisible()
}
summary_notes.pemrix_podm0 <- function(x) cat("", strwrap(podm0_note), sep = "\n")
