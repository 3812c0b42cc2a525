# The native study against a peer, layout by layout: the smallest ratio,
# over the parameters, of the native effective draws per second to the
# peer's for the same parameter; the posterior means parameter by parameter
# in units of their joint Monte Carlo standard error
# sqrt(sd1^2 / ess1 + sd2^2 / ess2); and the ratio of the posterior standard
# deviations.
#
#   Rscript bench/crossed/compare.R NATIVE_OUTPUT BLOCKING PEER_OUTPUT...
#
# NATIVE_OUTPUT is what pemrix_crossed_study mixing printed, PEER_OUTPUT what
# peers.R printed; layouts are matched by name.
args <- commandArgs(trailingOnly = TRUE)
read_results <- function(file) {
  lines <- readLines(file)
  out <- list()
  for (k in seq_along(lines)) {
    if (startsWith(lines[k], "#") || !grepl("\\|", lines[k])) next
    if (k + 2 > length(lines) || !startsWith(lines[k + 1], "#   mean")) next
    field <- strsplit(lines[k], " ")[[1]]
    numbers <- function(text) as.numeric(strsplit(trimws(text), " +")[[1]])
    statistic <- function(line) numbers(sub("^#\\s+\\w+", "", line))
    # Effective sizes from the rates and the seconds of the result line.
    rates <- numbers(sub("^[^|]*\\|", "", lines[k]))
    out[[length(out) + 1]] <- list(layout = field[1], tool = field[3],
                                   mean = statistic(lines[k + 1]), sd = statistic(lines[k + 2]),
                                   rate = rates, ess = rates * as.numeric(field[5]))
  }
  out
}
native <- Filter(function(r) r$tool == args[2], read_results(args[1]))
cat("# layout peer parameters min_rate_ratio max|z| | z by parameter | sd ratio (native / peer)\n")
for (file in args[-(1:2)]) {
  for (peer in read_results(file)) {
    mine <- Filter(function(r) r$layout == peer$layout, native)
    if (length(mine) == 0) next
    mine <- mine[[1]]
    z <- (mine$mean - peer$mean) / sqrt(mine$sd^2 / mine$ess + peer$sd^2 / peer$ess)
    cat(sprintf("%s %s %d %.1f %.2f | %s | %s\n", peer$layout, peer$tool, length(z),
                min(mine$rate / peer$rate), max(abs(z)),
                paste(sprintf("%.2f", z), collapse = " "),
                paste(sprintf("%.3f", mine$sd / peer$sd), collapse = " ")))
  }
}
