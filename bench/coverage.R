# Coverage of the credible intervals of pemrix_fit() under its priors, on
# data simulated with known parameters, in the regimes users meet:
#   small       a variance component at 1 % of sigma2: 30 x 20 crossed,
#               y = 1 + 0.5 x + g + j + e, var(g) 0.5, var(j) 0.01, sigma2 1
#   few         few levels: 8 x 5 crossed, y = 10 + 0.5 x + g + j + e,
#               var(g) 4, var(j) 2, sigma2 1
#   penicillin  Penicillin-like, random effects dominant: 24 x 6 crossed,
#               y = 23 + plate + sample + e, lme4's REML values 0.72, 3.73, 0.30
#   nested      Pastes-like, 10 batches x 3 samples x 2 rows,
#               y = 60 + batch + sample:batch + e, 1.66, 8.43, 0.68
#   unbalanced  30 subjects x 20 items, 30 % of the cells missing, a
#               correlated random slope: y = 2 + 0.5 x + (1 + x | subject) +
#               (1 | item) + e, D = [1, 0.3; 0.3, 0.25], var(item) 0.5, sigma2 1
#   many        five terms, one dominant with few levels: 600 rows thrown at
#               random into 20 subjects (a correlated slope), 15 items, 6
#               sessions (variance 4) and 8 raters (variance 0.05)
#   thousands   a response in the thousands, not centred: 20 x 10 crossed,
#               y = 5000 + 30 x + g + j + e, x ~ N(20, 5^2), sd(g) 200,
#               sd(j) 100, sigma 150
# Each data set is fitted under the priors compared (the default, its kinds
# with the scale rule "total", and the presets "conjugate" and "vague"), two chains
# of 4000 draws after 1000, 95 % equal-tailed intervals from confint(); and
# by lme4's REML fit with profile intervals (variances from the profiled
# standard deviations). Per quantity: the share of data sets whose interval
# holds the truth, with its binomial standard error, and the relative bias
# of the posterior median beside that of the REML estimate.
#
#   Rscript bench/coverage.R run [sets [processes [directory [scenario ...]]]]
#   Rscript bench/coverage.R report [directory]
#
# `run` (default 200 data sets, 6 processes, bench/coverage-results, every
# scenario) keeps one file per scenario and block of data sets in the
# directory, so that an interrupted run keeps what it finished; `report`
# prints the tables of bench/README.md from them.
suppressPackageStartupMessages({
  library(Pemrix)
  library(parallel)
})

scenarios <- list(
  small = list(
    formula = y ~ x + (1 | g) + (1 | j),
    truth = c("(Intercept)" = 1, x = 0.5, sigma2 = 1, "g (Intercept)" = 0.5,
              "j (Intercept)" = 0.01),
    covariates = list(g = "(Intercept)", j = "(Intercept)"),
    simulate = function(truth) {
      d <- expand.grid(j = 1:20, g = 1:30)
      d$x <- rnorm(nrow(d))
      d$y <- truth[["(Intercept)"]] + truth[["x"]] * d$x +
        rnorm(30, sd = sqrt(truth[["g (Intercept)"]]))[d$g] +
        rnorm(20, sd = sqrt(truth[["j (Intercept)"]]))[d$j] +
        rnorm(nrow(d), sd = sqrt(truth[["sigma2"]]))
      d
    }),
  few = list(
    formula = y ~ x + (1 | g) + (1 | j),
    truth = c("(Intercept)" = 10, x = 0.5, sigma2 = 1, "g (Intercept)" = 4,
              "j (Intercept)" = 2),
    covariates = list(g = "(Intercept)", j = "(Intercept)"),
    simulate = function(truth) {
      d <- expand.grid(j = 1:5, g = 1:8)
      d$x <- rnorm(nrow(d))
      d$y <- truth[["(Intercept)"]] + truth[["x"]] * d$x +
        rnorm(8, sd = sqrt(truth[["g (Intercept)"]]))[d$g] +
        rnorm(5, sd = sqrt(truth[["j (Intercept)"]]))[d$j] +
        rnorm(nrow(d), sd = sqrt(truth[["sigma2"]]))
      d
    }),
  penicillin = list(
    formula = y ~ 1 + (1 | plate) + (1 | sample),
    truth = c("(Intercept)" = 23, sigma2 = 0.30, "plate (Intercept)" = 0.72,
              "sample (Intercept)" = 3.73),
    covariates = list(plate = "(Intercept)", sample = "(Intercept)"),
    simulate = function(truth) {
      d <- expand.grid(sample = 1:6, plate = 1:24)
      d$y <- truth[["(Intercept)"]] +
        rnorm(24, sd = sqrt(truth[["plate (Intercept)"]]))[d$plate] +
        rnorm(6, sd = sqrt(truth[["sample (Intercept)"]]))[d$sample] +
        rnorm(nrow(d), sd = sqrt(truth[["sigma2"]]))
      d
    }),
  nested = list(
    formula = y ~ 1 + (1 | batch/sample),
    truth = c("(Intercept)" = 60, sigma2 = 0.68, "sample:batch (Intercept)" = 8.43,
              "batch (Intercept)" = 1.66),
    covariates = list("sample:batch" = "(Intercept)", batch = "(Intercept)"),
    simulate = function(truth) {
      d <- expand.grid(row = 1:2, sample = 1:3, batch = 1:10)
      cell <- (d$batch - 1) * 3 + d$sample
      d$y <- truth[["(Intercept)"]] +
        rnorm(10, sd = sqrt(truth[["batch (Intercept)"]]))[d$batch] +
        rnorm(30, sd = sqrt(truth[["sample:batch (Intercept)"]]))[cell] +
        rnorm(nrow(d), sd = sqrt(truth[["sigma2"]]))
      d$batch <- factor(d$batch)
      d$sample <- factor(d$sample)
      d
    }),
  unbalanced = list(
    formula = y ~ x + (1 + x | subject) + (1 | item),
    truth = c("(Intercept)" = 2, x = 0.5, sigma2 = 1, "subject (Intercept)" = 1,
              "subject cov((Intercept), x)" = 0.3, "subject x" = 0.25,
              "item (Intercept)" = 0.5),
    covariates = list(subject = c("(Intercept)", "x"), item = "(Intercept)"),
    simulate = function(truth) {
      cells <- expand.grid(item = 1:20, subject = 1:30)
      d <- cells[sort(sample(nrow(cells), round(0.7 * nrow(cells)))), ]
      d$x <- rnorm(nrow(d))
      D <- matrix(truth[c("subject (Intercept)", "subject cov((Intercept), x)",
                          "subject cov((Intercept), x)", "subject x")], 2)
      b <- matrix(rnorm(60), 30) %*% chol(D)
      d$y <- truth[["(Intercept)"]] + truth[["x"]] * d$x + b[d$subject, 1] +
        b[d$subject, 2] * d$x + rnorm(20, sd = sqrt(truth[["item (Intercept)"]]))[d$item] +
        rnorm(nrow(d), sd = sqrt(truth[["sigma2"]]))
      d
    }),
  many = list(
    formula = y ~ x + (1 + x | s) + (1 | i) + (1 | k) + (1 | r),
    truth = c("(Intercept)" = 10, x = 0.5, sigma2 = 1, "s (Intercept)" = 0.5,
              "s cov((Intercept), x)" = 0.1, "s x" = 0.2, "i (Intercept)" = 0.3,
              "k (Intercept)" = 4, "r (Intercept)" = 0.05),
    covariates = list(s = c("(Intercept)", "x"), i = "(Intercept)", k = "(Intercept)",
                      r = "(Intercept)"),
    simulate = function(truth) {
      n <- 600
      d <- data.frame(s = sample(20, n, TRUE), i = sample(15, n, TRUE),
                      k = sample(6, n, TRUE), r = sample(8, n, TRUE), x = rnorm(n))
      D <- matrix(truth[c("s (Intercept)", "s cov((Intercept), x)",
                          "s cov((Intercept), x)", "s x")], 2)
      b <- matrix(rnorm(40), 20) %*% chol(D)
      d$y <- truth[["(Intercept)"]] + truth[["x"]] * d$x + b[d$s, 1] + b[d$s, 2] * d$x +
        rnorm(15, sd = sqrt(truth[["i (Intercept)"]]))[d$i] +
        rnorm(6, sd = sqrt(truth[["k (Intercept)"]]))[d$k] +
        rnorm(8, sd = sqrt(truth[["r (Intercept)"]]))[d$r] +
        rnorm(n, sd = sqrt(truth[["sigma2"]]))
      d
    }),
  thousands = list(
    formula = y ~ x + (1 | g) + (1 | j),
    truth = c("(Intercept)" = 5000, x = 30, sigma2 = 150^2, "g (Intercept)" = 200^2,
              "j (Intercept)" = 100^2),
    covariates = list(g = "(Intercept)", j = "(Intercept)"),
    simulate = function(truth) {
      d <- expand.grid(j = 1:10, g = 1:20)
      d$x <- rnorm(nrow(d), 20, 5)
      d$y <- truth[["(Intercept)"]] + truth[["x"]] * d$x +
        rnorm(20, sd = sqrt(truth[["g (Intercept)"]]))[d$g] +
        rnorm(10, sd = sqrt(truth[["j (Intercept)"]]))[d$j] +
        rnorm(nrow(d), sd = sqrt(truth[["sigma2"]]))
      d
    }))

# The default (Huang-Wand priors on the terms and a half-t(3) on sigma, the
# residual variance s_e^2 of the least-squares fit on the fixed part shared
# among the Q standard deviations and sigma: their squared scales, each
# standard deviation's times the mean square of its covariate, sum to
# s_e^2), and the same kinds with every scale the whole of it, s_e ("total").
total_prior <- function(scenario, d) {
  s <- summary(stats::lm(reformulas::nobars(scenario$formula), data = d))$sigma
  rms <- function(names) vapply(names, function(n)
    if (n == "(Intercept)") 1 else sqrt(mean(d[[n]]^2)), numeric(1))
  pemrix_prior(sigma2 = prior_half_t(df = 3, scale = s),
               terms = lapply(scenario$covariates, function(names)
                 prior_huang_wand(df = 2, scales = s / rms(names))))
}

priors <- list(
  default = function(scenario, d) pemrix_prior(),
  total = total_prior,
  conjugate = function(scenario, d) pemrix_prior("conjugate"),
  vague = function(scenario, d) pemrix_prior("vague"))

# lme4's name of a profiled parameter as the path names it: "sd_x|subject"
# -> "subject x" (a standard deviation, squared), "sigma" -> "sigma2".
lme4_name <- function(name) {
  if (name == "sigma") return("sigma2")
  if (startsWith(name, "sd_")) {
    parts <- strsplit(sub("^sd_", "", name), "|", fixed = TRUE)[[1]]
    return(paste(parts[2], parts[1]))
  }
  if (startsWith(name, "cor_")) return(NA_character_)
  name
}

fit_lme4 <- function(scenario, d) {
  truth <- scenario$truth
  model <- lme4::lmer(scenario$formula, data = d, REML = TRUE)
  vc <- as.data.frame(lme4::VarCorr(model))
  estimates <- stats::setNames(vc$vcov, ifelse(
    vc$grp == "Residual", "sigma2",
    ifelse(is.na(vc$var2), paste(vc$grp, vc$var1),
           sprintf("%s cov(%s, %s)", vc$grp, vc$var1, vc$var2))))
  estimates <- c(lme4::fixef(model), estimates)
  intervals <- tryCatch(suppressMessages(suppressWarnings(
    stats::confint(model, method = "profile", oldNames = FALSE))), error = function(e) NULL)
  lower <- upper <- stats::setNames(rep(NA_real_, length(truth)), names(truth))
  if (!is.null(intervals)) {
    names <- vapply(rownames(intervals), lme4_name, character(1))
    square <- startsWith(rownames(intervals), "sd_") | rownames(intervals) == "sigma"
    values <- intervals
    values[square, ] <- pmax(values[square, ], 0)^2
    keep <- !is.na(names) & names %in% names(truth)
    lower[names[keep]] <- values[keep, 1]
    upper[names[keep]] <- values[keep, 2]
  }
  data.frame(quantity = names(truth), truth = unname(truth),
             estimate = unname(estimates[names(truth)]), lower = unname(lower),
             upper = unname(upper), rhat = NA_real_, ess = NA_real_)
}

fit_pemrix <- function(scenario, d, prior, seed) {
  truth <- scenario$truth
  fit <- suppressWarnings(pemrix_fit(scenario$formula, data = d, prior = prior,
                                     n_kept = 4000, n_burnin = 1000, chains = 2,
                                     seed = seed, progress = FALSE))
  intervals <- confint(fit, parm = names(truth))
  diagnostics <- fit$diagnostics[names(truth), , drop = FALSE]
  data.frame(quantity = names(truth), truth = unname(truth),
             estimate = unname(diagnostics[, "q50"]), lower = unname(intervals[, 1]),
             upper = unname(intervals[, 2]), rhat = unname(diagnostics[, "rhat"]),
             ess = unname(pmin(diagnostics[, "ess_bulk"], diagnostics[, "ess_tail"])))
}

run_block <- function(name, sets, directory) {
  file <- file.path(directory, sprintf("%s-%03d-%03d.rds", name, min(sets), max(sets)))
  if (file.exists(file)) return(file)
  scenario <- scenarios[[name]]
  index <- match(name, names(scenarios))
  rows <- list()
  for (s in sets) {
    set.seed(100000 * index + s)
    d <- scenario$simulate(scenario$truth)
    for (prior in names(priors)) {
      started <- proc.time()[["elapsed"]]
      result <- tryCatch(fit_pemrix(scenario, d, priors[[prior]](scenario, d), seed = s),
                         error = function(e) NULL)
      if (is.null(result)) next
      rows[[length(rows) + 1L]] <- cbind(scenario = name, set = s, method = prior, result,
                                         seconds = proc.time()[["elapsed"]] - started)
    }
    started <- proc.time()[["elapsed"]]
    result <- tryCatch(fit_lme4(scenario, d), error = function(e) NULL)
    if (!is.null(result))
      rows[[length(rows) + 1L]] <- cbind(scenario = name, set = s, method = "lme4", result,
                                         seconds = proc.time()[["elapsed"]] - started)
  }
  saveRDS(do.call(rbind, rows), file)
  file
}

run <- function(sets = 200L, processes = 6L, directory = "bench/coverage-results",
                which = names(scenarios)) {
  dir.create(directory, showWarnings = FALSE, recursive = TRUE)
  blocks <- split(seq_len(sets), ceiling(seq_len(sets) / 25))
  tasks <- unlist(lapply(which, function(name) lapply(blocks, function(b)
    list(name = name, sets = b))), recursive = FALSE)
  started <- proc.time()[["elapsed"]]
  done <- mclapply(tasks, function(task) run_block(task$name, task$sets, directory),
                   mc.cores = processes, mc.preschedule = FALSE)
  failed <- vapply(done, inherits, logical(1), "try-error")
  cat(sprintf("%d blocks in %.0f s, %d failed\n", length(tasks),
              proc.time()[["elapsed"]] - started, sum(failed)))
}

# ---- The report -------------------------------------------------------------------

share <- function(hits) {
  hits <- hits[!is.na(hits)]
  rate <- mean(hits)
  c(rate = rate, se = sqrt(rate * (1 - rate) / length(hits)), n = length(hits))
}

report <- function(directory = "bench/coverage-results") {
  files <- list.files(directory, "\\.rds$", full.names = TRUE)
  results <- do.call(rbind, lapply(files, readRDS))
  results$covered <- results$lower <= results$truth & results$truth <= results$upper
  results$bias <- (results$estimate - results$truth) / results$truth
  methods <- c(names(priors), "lme4")
  nominal_se <- sqrt(0.95 * 0.05 / 200)
  row <- function(cells) cat("|", paste(cells, collapse = " | "), "|\n")
  rule <- function(n) cat("|", paste(rep("---", n), collapse = " | "), "|\n")
  summary <- list()
  for (name in intersect(names(scenarios), unique(results$scenario))) {
    here <- results[results$scenario == name, ]
    quantities <- names(scenarios[[name]]$truth)
    cat(sprintf("\n### %s (%d data sets)\n\n", name, length(unique(here$set))))
    cat("Coverage of the 95 % intervals (binomial standard error; **low** below",
        "0.95 - 3 s.e. = 0.904), and relative bias of the posterior median (REML",
        "estimate for lme4) in per cent (its standard error):\n\n")
    row(c("quantity", methods))
    rule(length(methods) + 1L)
    for (q in quantities) {
      cells <- vapply(methods, function(m) {
        rows <- here[here$quantity == q & here$method == m, ]
        if (!nrow(rows)) return("")
        b <- rows$bias
        bias <- sprintf("%+.1f (%.1f)", 100 * mean(b, na.rm = TRUE),
                        100 * stats::sd(b, na.rm = TRUE) / sqrt(sum(!is.na(b))))
        if (all(is.na(rows$covered))) return(paste("-;", bias))
        c <- share(rows$covered)
        summary[[length(summary) + 1L]] <<- data.frame(
          scenario = name, quantity = q, method = m, rate = c[["rate"]], se = c[["se"]])
        sprintf("%.3f (%.3f)%s; %s", c[["rate"]], c[["se"]],
                if (c[["rate"]] < 0.95 - 3 * nominal_se) " **low**" else "", bias)
      }, character(1))
      row(c(q, cells))
    }
    health <- vapply(names(priors), function(m) {
      rows <- here[here$method == m, ]
      sprintf("%s: R-hat > 1.05 in %.1f %% of the quantities, least ESS median %.0f, %.2f s a fit",
              m, 100 * mean(rows$rhat > 1.05, na.rm = TRUE),
              stats::median(stats::ave(rows$ess, rows$set, FUN = min)),
              mean(rows$seconds[!duplicated(rows$set)]))
    }, character(1))
    cat("\n", paste(health, collapse = "; "), ".\n", sep = "")
  }
  # Per scenario and method: the lowest coverage, and the largest shortfall
  # from lme4's coverage of the same quantity, in binomial standard errors
  # of 0.95 at 200 data sets.
  summary <- do.call(rbind, summary)
  cat("\n### Summary: lowest coverage (largest shortfall from lme4's, in s.e. 0.0154)\n\n")
  row(c("scenario", names(priors), "lme4"))
  rule(length(priors) + 2L)
  for (name in unique(summary$scenario)) {
    here <- summary[summary$scenario == name, ]
    cells <- vapply(methods, function(m) {
      mine <- here[here$method == m, ]
      if (m == "lme4") return(sprintf("%.3f", min(mine$rate)))
      theirs <- here[here$method == "lme4", ]
      gap <- merge(mine, theirs, by = "quantity")
      shortfall <- max(c(0, gap$rate.y - gap$rate.x)) / nominal_se
      sprintf("%.3f (%.1f)", min(mine$rate), shortfall)
    }, character(1))
    row(c(name, cells))
  }
  invisible(results)
}

arguments <- commandArgs(trailingOnly = TRUE)
if (!length(arguments) || arguments[1] == "run") {
  sets <- if (length(arguments) > 1) as.integer(arguments[2]) else 200L
  processes <- if (length(arguments) > 2) as.integer(arguments[3]) else 6L
  directory <- if (length(arguments) > 3) arguments[4] else "bench/coverage-results"
  which <- if (length(arguments) > 4) arguments[-(1:4)] else names(scenarios)
  run(sets, processes, directory, which)
  report(directory)
} else if (arguments[1] == "report") {
  report(if (length(arguments) > 1) arguments[2] else "bench/coverage-results")
}
