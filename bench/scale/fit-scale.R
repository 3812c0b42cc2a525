# fit-scale.R - a fit's memory and setup against its rows, from R: for each
# N, in a fresh R process, a data frame of N rows (two crossed factors of
# 10^4 groups and N / 10^4 positions, one row per cell in a random order, a
# covariate x), then pemrix_fit() with random intercepts or with a random
# slope on x per factor. Reported per layout:
#   peak   the process's peak resident memory during the fit above what it
#          held with the data alone (VmHWM after clear_refs), per row;
#   held   what it holds afterwards with the fit kept, per row;
#   setup  the time of a fit of one sweep less that sweep: the model frame,
#          the design, the priors, the library's copy of the rows and the
#          result;
#   sweep  the time of a sweep (a fit of 1 + S sweeps less one of 1, over S,
#          S = max(10, 2e8 / N));
#   and setup / sweep.
#
#   R_LIBS=_build/rlib Rscript bench/scale/fit-scale.R [N ...] [threads=T] [prior=P]
# (P a preset of pemrix_prior(), "default" unless given.)
args <- commandArgs(trailingOnly = TRUE)
option <- function(key) sub(paste0("^", key, "="), "", grep(paste0("^", key, "="), args, value = TRUE))
threads <- as.integer(option("threads"))
if (!length(threads)) threads <- 1L
preset <- option("prior")
if (!length(preset)) preset <- "default"
sizes <- as.numeric(grep("^(threads|prior)=", args, value = TRUE, invert = TRUE))
if (!length(sizes)) sizes <- c(1e6, 1e7)

child <- function(N, slopes, threads, preset) {
  status <- function() {
    s <- readLines("/proc/self/status")
    pick <- function(key) as.numeric(sub("[^0-9]*([0-9]+).*", "\\1", grep(key, s, value = TRUE))) * 1024
    c(rss = pick("^VmRSS"), peak = pick("^VmHWM"))
  }
  suppressMessages(library(Pemrix))
  set.seed(1)
  m <- 10000
  J <- N / m
  cell <- sample.int(N) - 1L
  d <- data.frame(g = cell %/% J + 1L, h = cell %% J + 1L, x = rnorm(N))
  d$y <- 1 + 0.5 * d$x + rnorm(m)[d$g] + rnorm(J)[d$h] + rnorm(N)
  rm(cell)
  formula <- if (slopes) y ~ x + (1 + x | g) + (1 + x | h) else y ~ x + (1 | g) + (1 | h)
  prior <- pemrix_prior(preset)
  fit <- function(burnin) system.time(suppressWarnings(pemrix_fit(
    formula, d, n_kept = 1, n_burnin = burnin, seed = 1, progress = FALSE,
    keep_effects = FALSE, threads = threads, prior = prior)))[["elapsed"]]
  # The packages' namespaces and the library loaded first.
  # (With intercepts: 2000 rows are too few for slopes on thousands of levels.)
  invisible(suppressWarnings(pemrix_fit(y ~ x + (1 | g) + (1 | h), d[1:2000, ], n_kept = 1,
                                        n_burnin = 0, seed = 1, progress = FALSE)))
  invisible(gc())
  writeLines("5", "/proc/self/clear_refs")
  before <- status()[["rss"]]
  seconds <- system.time(kept <- suppressWarnings(pemrix_fit(
    formula, d, n_kept = 1, n_burnin = 0, seed = 1, progress = FALSE,
    keep_effects = FALSE, threads = threads, prior = prior)))[["elapsed"]]
  after <- status()
  invisible(gc())
  held <- status()[["rss"]]
  # Enough sweeps that their time stands above the setup's noise.
  extra <- max(10, round(2e8 / N))
  sweep <- (fit(extra) - seconds) / extra
  c(N = N, peak = (after[["peak"]] - before) / N, held = (held - before) / N,
    setup = seconds - sweep, sweep = sweep, ratio = (seconds - sweep) / sweep)
}

cat(sprintf("%-11s %-10s %8s %8s %9s %9s %9s   (threads = %d, prior \"%s\")\n", "rows",
            "effects", "peak B/r", "held B/r", "setup s", "sweep s", "setup/sw", threads,
            preset))
for (N in sizes) for (slopes in c(FALSE, TRUE)) {
  r <- callr::r(child, list(N = N, slopes = slopes, threads = threads, preset = preset))
  cat(sprintf("%-11.0f %-10s %8.1f %8.1f %9.3f %9.4f %9.1f\n", N,
              if (slopes) "slopes" else "intercepts", r[["peak"]], r[["held"]], r[["setup"]],
              r[["sweep"]], r[["ratio"]]))
  flush(stdout())
}
