# fit-1e8.R - one fit of 10^8 rows with random slopes from R: two crossed
# factors of 10^4 levels each, one row per cell in a random order, y ~ x +
# (1 + x | g) + (1 + x | h), run until every parameter has at least 1000
# effective draws (coda's effectiveSize): a pilot of `pilot` kept sweeps
# sets the sweeps of the fit that counts. Prints the data's size, the fit's
# time (setup and sweeps), its peak resident memory above the data and in
# all, and every parameter's effective size. Needs about 14 GB.
#
#   R_LIBS=_build/rlib Rscript bench/scale/fit-1e8.R [N] [threads] [pilot]
args <- as.numeric(commandArgs(trailingOnly = TRUE))
N <- if (length(args) >= 1) args[1] else 1e8
threads <- if (length(args) >= 2) args[2] else 8
pilot <- if (length(args) >= 3) args[3] else 300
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
d <- data.frame(g = cell %/% J + 1L, h = cell %% J + 1L)
rm(cell)
d$x <- rnorm(N)
b <- matrix(rnorm(2 * m, sd = c(1, 0.5)), m, byrow = TRUE)
c <- matrix(rnorm(2 * J, sd = c(0.7, 0.3)), J, byrow = TRUE)
d$y <- 1 + 0.5 * d$x + b[d$g, 1] + c[d$h, 1] + (b[d$g, 2] + c[d$h, 2]) * d$x + rnorm(N)
formula <- y ~ x + (1 + x | g) + (1 + x | h)
# The library loaded first (with intercepts: 20 000 rows are too few for
# slopes on 10^4 levels).
invisible(suppressWarnings(pemrix_fit(y ~ x + (1 | g) + (1 | h), d[1:20000, ], n_kept = 1,
                                      n_burnin = 0, seed = 1, progress = FALSE)))
invisible(gc())
data_bytes <- as.numeric(utils::object.size(d))
cat(sprintf("%.0f rows, the data frame %.2f GB; %d threads\n", N, data_bytes / 1e9, threads))
fit <- function(kept, burnin) {
  invisible(gc())
  writeLines("5", "/proc/self/clear_refs")
  before <- status()[["rss"]]
  seconds <- system.time(result <- suppressWarnings(pemrix_fit(
    formula, d, n_kept = kept, n_burnin = burnin, seed = 1, progress = FALSE,
    keep_effects = FALSE, threads = threads)))[["elapsed"]]
  after <- status()
  ess <- coda::effectiveSize(result$path)
  list(seconds = seconds, before = before, peak = after[["peak"]], ess = ess)
}
first <- fit(pilot, 100)
per_sweep <- min(first$ess) / pilot
kept <- ceiling(1100 / per_sweep)
cat(sprintf("pilot: %d kept sweeps in %.1f s, smallest ESS %.0f (%.3f per sweep)\n", pilot,
            first$seconds, min(first$ess), per_sweep))
final <- fit(kept, 200)
cat(sprintf(paste("fit: %d kept sweeps after 200 in %.1f s; peak resident %.2f GB in all,",
                  "%.2f GB above the data (%.1f bytes a row)\n"), kept, final$seconds,
            final$peak / 1e9, (final$peak - final$before) / 1e9,
            (final$peak - final$before) / N))
print(round(final$ess))
