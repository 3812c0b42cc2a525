# Coverage of pemrix's 95 % credible intervals for binary, binomial and
# Poisson responses on crossed designs, beside glmer's intervals on the same
# data: Wald intervals of the fixed effects, profile intervals of the
# standard deviations and the correlation (lme4 gives no Wald interval of a
# variance). Comparison only: lme4 is not a dependency of Pemrix.
#
#   Rscript bench/families/coverage.R FAMILY FIRST COUNT OUTPUT
#       simulates and fits the replications FIRST .. FIRST + COUNT - 1 of
#       FAMILY (binary, binomial or poisson), one line each into OUTPUT
#   Rscript bench/families/coverage.R summary OUTPUT...
#       the coverage of every quantity over the lines of the OUTPUTs, with
#       its Monte Carlo standard error, for both tools
#
# Each data set: 60 subjects by 30 items with 30 % of the cells empty
# (unbalanced: subjects and items keep different numbers of rows), a
# covariate x, a correlated random intercept and slope on x per subject and a
# random intercept per item:
#   binary    logit P(y = 1) = -0.5 + 0.8 x + a_s + c_s x + b_i
#   binomial  the same with 1 to 8 trials per row
#   poisson   log E y = 0.5 + 0.3 x + a_s + c_s x + b_i
# with (a, c) of standard deviations (1, 0.5) and correlation 0.3 and sd(b)
# 0.7 (the Poisson: (0.5, 0.3), 0.3 and 0.4). pemrix runs its defaults
# (2000 kept sweeps after 500; default priors).
args <- commandArgs(trailingOnly = TRUE)

truth_of <- function(family) {
  if (family == "poisson") {
    sd <- c(0.5, 0.3); rho <- 0.3; item <- 0.4; beta <- c(0.5, 0.3)
  } else {
    sd <- c(1, 0.5); rho <- 0.3; item <- 0.7; beta <- c(-0.5, 0.8)
  }
  D <- diag(sd) %*% matrix(c(1, rho, rho, 1), 2) %*% diag(sd)
  list(beta = beta, D = D, item = item,
       values = c("(Intercept)" = beta[1], x = beta[2],
                  "subject (Intercept)" = D[1, 1], "subject cov((Intercept), x)" = D[1, 2],
                  "subject x" = D[2, 2], "item (Intercept)" = item^2,
                  "subject cor" = rho))
}

simulate <- function(family, r) {
  set.seed(1000 * match(family, c("binary", "binomial", "poisson")) + r)
  truth <- truth_of(family)
  d <- expand.grid(subject = factor(1:60), item = factor(1:30))
  d <- d[runif(nrow(d)) >= 0.3, ]
  d$x <- rnorm(nrow(d))
  effects <- matrix(rnorm(120), 60) %*% chol(truth$D)
  eta <- truth$beta[1] + truth$beta[2] * d$x + effects[d$subject, 1] +
    effects[d$subject, 2] * d$x + rnorm(30, 0, truth$item)[d$item]
  d$trials <- if (family == "binomial") sample(8, nrow(d), replace = TRUE) else 1
  d$y <- if (family == "poisson") rpois(nrow(d), exp(eta)) else
    rbinom(nrow(d), d$trials, plogis(eta))
  d
}

fit_pemrix <- function(family, d) {
  formula <- if (family == "binomial") cbind(y, trials - y) ~ x + (1 + x | subject) + (1 | item)
             else y ~ x + (1 + x | subject) + (1 | item)
  fit <- suppressWarnings(Pemrix::pemrix_fit(
    formula, data = d, family = if (family == "poisson") poisson else binomial,
    n_kept = 2000, n_burnin = 500, seed = 1, keep_effects = FALSE, progress = FALSE,
    threads = 1))
  draws <- as.matrix(fit$path)
  cor <- draws[, "subject cov((Intercept), x)"] /
    sqrt(draws[, "subject (Intercept)"] * draws[, "subject x"])
  draws <- cbind(draws, "subject cor" = cor)
  t(apply(draws, 2, quantile, c(0.025, 0.975)))
}

fit_glmer <- function(family, d) {
  suppressMessages(library(lme4))
  formula <- if (family == "binomial") cbind(y, trials - y) ~ x + (1 + x | subject) + (1 | item)
             else y ~ x + (1 + x | subject) + (1 | item)
  g <- suppressWarnings(suppressMessages(glmer(formula, data = d,
    family = if (family == "poisson") poisson else binomial)))
  wald <- suppressMessages(confint(g, parm = "beta_", method = "Wald"))
  profile <- tryCatch(suppressWarnings(suppressMessages(
    confint(g, parm = "theta_", method = "profile", oldNames = FALSE))),
    error = function(e) matrix(NA_real_, 4, 2))
  # Profile rows: sd_(Intercept)|subject, cor_x.(Intercept)|subject,
  # sd_x|subject, sd_(Intercept)|item; variances are squared sds.
  rbind("(Intercept)" = wald[1, ], x = wald[2, ],
        "subject (Intercept)" = profile[1, ]^2, "subject x" = profile[3, ]^2,
        "item (Intercept)" = profile[4, ]^2, "subject cor" = profile[2, ])
}

covered <- function(intervals, truth) {
  names <- intersect(names(truth), rownames(intervals))
  inside <- intervals[names, 1] <= truth[names] & truth[names] <= intervals[names, 2]
  stats::setNames(as.integer(inside), names)
}

if (args[1] == "summary") {
  lines <- unlist(lapply(args[-1], readLines))
  rows <- do.call(rbind, lapply(strsplit(lines, "\t"), function(f)
    data.frame(family = f[1], tool = f[3], quantity = f[4], covered = as.integer(f[5]))))
  rows <- rows[!is.na(rows$covered), ]
  table <- aggregate(covered ~ family + tool + quantity, rows, function(x)
    c(n = length(x), coverage = mean(x), se = sqrt(mean(x) * (1 - mean(x)) / length(x))))
  table <- cbind(table[1:3], as.data.frame(table$covered))
  table$within_3_se <- abs(table$coverage - 0.95) <= 3 * sqrt(0.95 * 0.05 / table$n)
  print(table[order(table$family, table$quantity, table$tool), ], row.names = FALSE, digits = 3)
  quit(save = "no")
}

family <- args[1]; first <- as.integer(args[2]); count <- as.integer(args[3]); output <- args[4]
truth <- truth_of(family)$values
for (r in seq(first, length.out = count)) {
  d <- simulate(family, r)
  results <- list(pemrix = tryCatch(fit_pemrix(family, d), error = function(e) NULL),
                  glmer = tryCatch(fit_glmer(family, d), error = function(e) NULL))
  for (tool in names(results)) {
    if (is.null(results[[tool]])) next
    flags <- covered(results[[tool]], truth)
    cat(sprintf("%s\t%d\t%s\t%s\t%d\n", family, r, tool, names(flags), flags), sep = "",
        file = output, append = TRUE)
  }
}
