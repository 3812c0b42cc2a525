# inference-vs-r.R - estimate_null() and nonnull_proportion() against the
# same formulas written vectorised in R, on the same sample, in one R process.
#
#   R_LIBS=_build/rlib Rscript bench/inference-vs-r.R [n ...]
#
# needs the Pemrix package installed (./run-tests installs it into
# _build/rlib). The library runs through the package's functions, once with
# their default threads (the option Pemrix.threads, else the cores R reports)
# and once on one thread. The sample is standard normal (n = 10^5 and 10^6 by
# default). EstNull_fdr runs with its threshold fixed at 0.3
# (gamma = -log 0.3 / log n), as in bench_inference.cpp, so that it stops
# near the same grid point for every n. The R versions evaluate each formula
# as a whole-vector expression per grid point (EstNull) and per frequency
# product (EpsEst), with sums divided by n; the best of three runs is taken
# for each. The printed differences show that both sides compute the same
# quantities, and that one thread and the default give the same bits.
suppressPackageStartupMessages(library(Pemrix))

args <- commandArgs(trailingOnly = TRUE)
sizes <- if (length(args)) as.numeric(args) else c(1e5, 1e6)

estimate_null_r <- function(x, gamma) {
  n <- length(x)
  tau <- exp(-gamma * log(n))
  for (j in 1:1000) {
    t <- j / 200
    tx <- t * x
    cosines <- cos(tx)
    sines <- sin(tx)
    C <- sum(cosines) / n
    S <- sum(sines) / n
    D <- -(sum(x * sines) / n)
    E <- sum(x * cosines) / n
    R <- sqrt(C^2 + S^2)
    if (is.nan(R) || R <= tau) break
  }
  c(mean = (C * E - S * D) / R^2, sd = sqrt(-(C * D + S * E) / (t * R^2)))
}

nonnull_proportion_r <- function(x, mean, sd) {
  n <- length(x)
  z <- (x - mean) / sd
  xi <- (0:100) / 100
  w <- 1 - abs(xi)
  K <- floor(sqrt(log(n)) / 0.1)
  best <- 0
  for (j in 0:K) {
    t <- j * 0.1
    f <- exp((t * xi)^2 * 0.5)
    cosine_means <- vapply(t * xi, function(p) sum(cos(p * z)) / n, 0)
    e <- 1 - sum(w * f * cosine_means) / sum(w)
    if (!is.nan(e) && e > best) best <- e
  }
  best
}

estimate_null_library <- function(x, gamma, threads = getOption("Pemrix.threads")) {
  unlist(estimate_null(x, gamma, threads = threads))
}

nonnull_proportion_library <- function(x, mean, sd, threads = getOption("Pemrix.threads")) {
  nonnull_proportion(x, mean, sd, threads = threads)
}

best_of <- function(times, expr) {
  expr <- substitute(expr)
  frame <- parent.frame()
  value <- NULL
  elapsed <- min(vapply(seq_len(times), function(k) {
    system.time(value <<- eval(expr, frame))[["elapsed"]]
  }, 0))
  list(seconds = elapsed, value = value)
}

threads <- Pemrix:::call_threads(getOption("Pemrix.threads"), "Pemrix.threads")
cat(sprintf("%d cores; default threads %d; R %s\n", parallel::detectCores(), threads,
            getRversion()))
cat(sprintf("%-12s %9s %10s %10s %10s %9s %9s %12s %9s\n", "routine", "n", "default s",
            "1 thread s", "R s", "R / def", "R / 1", "difference", "same bits"))
report <- function(name, n, lib, serial, r) {
  cat(sprintf("%-12s %9.0f %10.3f %10.3f %10.3f %9.2f %9.2f %12.2e %9s\n", name, n,
              lib$seconds, serial$seconds, r$seconds, r$seconds / lib$seconds,
              r$seconds / serial$seconds, max(abs(lib$value - r$value)),
              identical(lib$value, serial$value)))
}
for (n in sizes) {
  set.seed(1)
  x <- rnorm(n)
  gamma <- -log(0.3) / log(n)
  lib <- best_of(3, estimate_null_library(x, gamma))
  serial <- best_of(3, estimate_null_library(x, gamma, threads = 1))
  r <- best_of(3, estimate_null_r(x, gamma))
  report("EstNull_fdr", n, lib, serial, r)
  lib <- best_of(3, nonnull_proportion_library(x, 0, 1))
  serial <- best_of(3, nonnull_proportion_library(x, 0, 1, threads = 1))
  r <- best_of(3, nonnull_proportion_r(x, 0, 1))
  report("EpsEst_fdr", n, lib, serial, r)
}
