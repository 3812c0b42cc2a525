# inference-vs-r.R - EstNull_fdr and EpsEst_fdr against the same formulas
# written vectorised in R, on the same sample, in one R process.
#
#   R_LIBS=_build/rlib Rscript bench/inference-vs-r.R [n ...]
#
# needs the Pemrix package installed (./run-tests installs it into
# _build/rlib); the library is called through the package's .C entry points.
# The sample is standard normal (n = 10^5 and 10^6 by default). EstNull_fdr
# runs with its threshold fixed at 0.3 (gamma = -log 0.3 / log n), as in
# bench_inference.cpp, so that it stops near the same grid point for every
# n. The R versions evaluate each formula as a whole-vector expression per
# grid point (EstNull) and per frequency product (EpsEst), with sums divided
# by n; the best of three runs is taken for each side. The printed
# differences show that both sides compute the same quantities.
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

estimate_null_library <- function(x, gamma) {
  out <- .C("pemrix_estimate_null", x, length(x), gamma, mean = 0, sd = 0,
            PACKAGE = "Pemrix")
  c(mean = out$mean, sd = out$sd)
}

nonnull_proportion_library <- function(x, mean, sd) {
  .C("pemrix_nonnull_proportion", x, length(x), mean, sd, proportion = 0,
     PACKAGE = "Pemrix")$proportion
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

cat(sprintf("%d cores; R %s\n", parallel::detectCores(), getRversion()))
cat(sprintf("%-12s %9s %10s %10s %8s %12s\n", "routine", "n", "library s",
            "R s", "R / lib", "difference"))
for (n in sizes) {
  set.seed(1)
  x <- rnorm(n)
  gamma <- -log(0.3) / log(n)
  lib <- best_of(3, estimate_null_library(x, gamma))
  r <- best_of(3, estimate_null_r(x, gamma))
  cat(sprintf("%-12s %9.0f %10.3f %10.3f %8.2f %12.2e\n", "EstNull_fdr", n,
              lib$seconds, r$seconds, r$seconds / lib$seconds,
              max(abs(lib$value - r$value))))
  lib <- best_of(3, nonnull_proportion_library(x, 0, 1))
  r <- best_of(3, nonnull_proportion_r(x, 0, 1))
  cat(sprintf("%-12s %9.0f %10.3f %10.3f %8.2f %12.2e\n", "EpsEst_fdr", n,
              lib$seconds, r$seconds, r$seconds / lib$seconds,
              abs(lib$value - r$value)))
}
