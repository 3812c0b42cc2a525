# Counts a fit cannot hold are refused before anything is made: each case runs
# in a child R process under a time limit and a limit on its address space,
# so that a count that got through would end the child, not take the machine.
# The refusal names the argument, the bytes it asks for and the memory
# available.

# Runs `code` (R source) in a child process with the package's libraries;
# its condition's message, or the output of a child that did not refuse.
refusal_in_child <- function(code, seconds = 120, kilobytes = 8e6) {
  script <- tempfile(fileext = ".R")
  on.exit(unlink(script))
  writeLines(c(sprintf(".libPaths(c(%s, .libPaths()))",
                       paste(deparse(.libPaths()), collapse = "")),
               "suppressMessages(library(Pemrix))",
               "d <- data.frame(g = rep(1:6, each = 4), h = rep(1:4, 6), y = sin(1:24))",
               "big <- data.frame(g = 1:60000, h = c(2:60000, 1L), y = sin(1:60000))",
               "message <- tryCatch({", code, "; 'no refusal'},",
               "  error = function(e) paste(class(e)[1], conditionMessage(e)))",
               "cat(message)"), script)
  command <- sprintf("ulimit -v %.0f; exec %s --vanilla %s", kilobytes,
                     shQuote(file.path(R.home("bin"), "Rscript")), shQuote(script))
  output <- suppressWarnings(system2("bash", c("-c", shQuote(command)), stdout = TRUE,
                                     stderr = TRUE, timeout = seconds))
  paste(output, collapse = "\n")
}

test_that("counts beyond the machine's memory are refused with their size", {
  skip_on_cran()
  skip_if_not(file.exists("/proc/meminfo"), "the system does not say what memory is available")
  bytes <- "[0-9.]+ (kB|MB|GB|TB|PB|EB) \\("
  cases <- list(
    list("all the chains an int can count",
         "pemrix_fit(y ~ 1 + (1 | g) + (1 | h), d, chains = .Machine$integer.max, progress = FALSE)",
         paste0("`chains` = 2147483647 asks for ", bytes, ".*for each chain's state and kept ",
                "draws\\); this machine has [0-9.]+ (MB|GB|TB) available")),
    list("the conditional iteration's chains",
         paste("pemrix_fit(d, y = 'y', group = 'g', position = 'h', method = 'podm0',",
               "chains = .Machine$integer.max, progress = FALSE)"),
         "`chains` = 2147483647 asks for .*each chain's state and path"),
    list("draws beyond memory",
         "pemrix_fit(y ~ 1 + (1 | g) + (1 | h), d, n_kept = 2e9, n_burnin = 0, progress = FALSE)",
         "`n_kept` = 2000000000 asks for [0-9.]+ (GB|TB) \\(4 values for each kept draw\\)"),
    list("every effect kept",
         paste("pemrix_fit(y ~ 1 + (1 | g) + (1 | h), big, n_kept = 1e6, n_burnin = 0,",
               "keep_effects = TRUE, progress = FALSE)"),
         "`n_kept` = 1000000 asks for [0-9.]+ (GB|TB) \\(120000 effects for each kept draw with keep_effects = TRUE.*keep_effects = FALSE"))
  for (case in cases) {
    got <- refusal_in_child(case[[2]])
    expect_match(got, "^pemrix_error_input ", info = case[[1]])
    expect_match(got, case[[3]], info = case[[1]])
  }
})

test_that("every step of the sampler is bounded in time, whatever its prior's shapes", {
  skip_on_cran()
  # Gamma and inverse-Wishart draws at shapes and degrees of freedom of
  # 1e300 cost what they cost at 1: 20 sweeps end within the child's limit.
  cases <- list(
    list("sigma2's shape", "pemrix_prior(sigma2 = prior_inverse_gamma(shape = 1e300, scale = 1e300))"),
    list("a covariance's degrees of freedom",
         "pemrix_prior(terms = list(g = prior_inverse_wishart(scale = 1e300, df = 1e300)))"))
  for (case in cases) {
    started <- proc.time()[["elapsed"]]
    got <- refusal_in_child(sprintf(paste(
      "fit <- pemrix_fit(y ~ 1 + (1 | g) + (1 | h), d, prior = %s, n_kept = 10,",
      "n_burnin = 10, progress = FALSE, seed = 1); stopifnot(all(is.finite(fit$estimates)))"),
      case[[2]]), seconds = 60)
    expect_lt(proc.time()[["elapsed"]] - started, 60)
    expect_match(got, "no refusal", info = case[[1]])
  }
})
