# What a fit asks of the machine, checked before anything is made: the
# counts that set the size of what a fit holds (chains, draws kept, effects
# kept) against the memory the system says is available, so that an absurd
# count is refused with its size rather than taking the machine.

# The bytes of memory available to new allocations (Linux's MemAvailable),
# or NA where the system does not say.
available_memory <- function() {
  if (!file.exists("/proc/meminfo")) return(NA_real_)
  lines <- tryCatch(readLines("/proc/meminfo", warn = FALSE), error = function(e) character())
  line <- grep("^MemAvailable:", lines, value = TRUE)
  if (length(line) != 1L) return(NA_real_)
  kilobytes <- suppressWarnings(as.numeric(sub("^MemAvailable:[[:space:]]*([0-9]+).*$", "\\1",
                                               line)))
  if (is.na(kilobytes)) NA_real_ else 1024 * kilobytes
}

# A number of bytes as people read them: "1.5 GB", "880 MB".
format_bytes <- function(bytes) {
  units <- c("bytes", "kB", "MB", "GB", "TB", "PB", "EB")
  power <- if (bytes < 1000) 0 else min(floor(log(bytes, 1000)), length(units) - 1)
  if (power == 0) return(sprintf("%.0f bytes", bytes))
  sprintf("%.3g %s", bytes / 1000^power, units[power + 1])
}

# Refuses a request of `bytes` that the machine cannot hold: `argument` is
# the count that makes it (as `chains` = 2147483647) and `what` says what the
# bytes are.
check_request <- function(bytes, argument, value, what, available = available_memory()) {
  if (is.na(available) || bytes <= available) return(invisible())
  fail(sprintf("`%s` = %s asks for %s (%s); this machine has %s available: ask for fewer.",
               argument, format(value, scientific = FALSE, big.mark = ""),
               format_bytes(bytes), what, format_bytes(available)), class = "input")
}

# The memory a sampler fit will hold, before any chain starts: every chain's
# kept draws (its parameters and, when kept, its effects) and its state
# (per level: the sums, factors and moments of a term; per row: the rows of
# each term's order, held once for all the chains).
check_sampler_request <- function(d, settings, keep_effects) {
  available <- available_memory()
  if (is.na(available)) return(invisible())
  p <- length(d$fixed)
  q <- term_dims(d)
  m <- as.double(term_levels(d))
  parameters <- p + 1 + sum(q * (q + 1) / 2)
  chains <- as.double(settings$chains)
  kept <- as.double(settings$n_kept)
  # A chain's state: about 16 doubles per level and coefficient, a kilobyte
  # of R objects for its task and stream, and the draws it keeps.
  per_chain <- 8 * sum(m * (q * q + q * p) * 2 + m * q * 8) + 1024 + 8 * kept * parameters
  rows <- 8 * d$n * (length(d$terms) * 4 + 2)
  check_request(8 * kept * parameters, "n_kept", settings$n_kept,
                sprintf("%d values for each kept draw", as.integer(parameters)), available)
  if (isTRUE(keep_effects))
    check_request(8 * kept * sum(m * q), "n_kept", settings$n_kept,
                  sprintf(paste("%.0f effects for each kept draw with keep_effects = TRUE;",
                                "keep only their moments with keep_effects = FALSE"),
                          sum(m * q)), available)
  effects <- if (isTRUE(keep_effects)) 8 * kept * sum(m * q) else 0
  check_request(chains * (per_chain + effects) + rows, "chains", settings$chains,
                sprintf("%s for each chain's state and kept draws",
                        format_bytes(per_chain + effects)), available)
  invisible()
}

# The same for the conditional iteration: every chain's state (its levels'
# effects and sums) and its path of beta and sigma2 in memory.
check_podm0_request <- function(d, settings) {
  available <- available_memory()
  if (is.na(available)) return(invisible())
  m <- as.double(term_levels(d))
  kept <- as.double(settings$n_kept)
  per_chain <- 8 * (sum(m * 64) + 5 * kept) + 1024
  check_request(40 * kept, "n_kept", settings$n_kept,
                "the path of beta and sigma2 of a chain", available)
  check_request(as.double(settings$chains) * per_chain, "chains", settings$chains,
                sprintf("%s for each chain's state and path", format_bytes(per_chain)),
                available)
  invisible()
}

# R frees its temporaries (the model frame's, the design's, the sums of the
# priors and starting values: each a vector of the data's length) only when
# its collector runs, and runs it when its own heap has grown by enough; what
# the library allocates for its copy of the rows lies outside that heap and
# does not make it run. So whatever garbage happened to be left sat under
# the store at the fit's peak: at 10^7 rows with random slopes, 64 bytes a
# row with the default priors and 92 with the preset "conjugate", against 20
# bytes a row that R still needed. A fit of many rows collects once the
# design is built and once more before the library's store: a full
# collection takes about 20 ms at 10^7 rows, against seconds of setup, and
# changes no value.
collect_rows <- 2^18

collect_garbage <- function(rows) {
  if (rows >= collect_rows) invisible(gc(verbose = FALSE))
  invisible()
}
