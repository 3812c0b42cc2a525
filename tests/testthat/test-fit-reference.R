# podm0 against the plain R implementation of the whole fit in helper-fit.R:
# the same files byte for byte and the same saved seed, from two seeds, over
# calls that start with the deviate cache empty and full.

run_both <- function(seed, calls, m = 4, J = 3, rows = example_rows(m, J)) {
  library_dir <- tempfile("pemrix-library-")
  reference_dir <- tempfile("pemrix-reference-")
  dir.create(library_dir)
  dir.create(reference_dir)
  old <- setwd(library_dir)
  on.exit({
    setwd(old)
    unlink(c(library_dir, reference_dir), recursive = TRUE)
  })
  clear_deviate_cache()
  clear_reference_cache()
  set.seed(seed)
  library_seed <- list()
  for (call in calls) {
    setwd(library_dir)
    console <- fit_console(m, J, rows, call[1], call[2])
    expect_identical(console, "reading data done\nInitializing \nstarting iterations\n")
    library_seed[[length(library_seed) + 1]] <- .Random.seed
  }
  library_files <- list(path = file_bytes("aa00.path"), out = file_bytes("aa00.out"))
  set.seed(seed)
  reference_seed <- list()
  for (call in calls) {
    setwd(reference_dir)
    reference_fit(m, J, rows, call[1], call[2])
    reference_seed[[length(reference_seed) + 1]] <- .Random.seed
  }
  reference_files <- list(path = file_bytes("aa00.path"), out = file_bytes("aa00.out"))
  setwd(library_dir)
  expect_five_field_lines("aa00.path")
  expect_five_field_lines("aa00.out")
  list(library = library_files, reference = reference_files,
       library_seed = library_seed, reference_seed = reference_seed)
}

test_that("the fit is byte-identical to the reference implementation from two seeds", {
  for (seed in c(20240607, 7)) {
    result <- run_both(seed, list(c(5, 2)))
    expect_identical(result$library$path, result$reference$path, info = seed)
    expect_identical(result$library$out, result$reference$out, info = seed)
    expect_identical(result$library_seed, result$reference_seed, info = seed)
    expect_identical(sum(result$library$path == as.raw(10)), 5L)
  }
})

test_that("a deviate left in the cache by one call is the next call's first", {
  # m = 4, J = 3: 45 starting deviates and 41 per sweep, so a call with an
  # even number of sweeps leaves a deviate in the cache for the next one.
  result <- run_both(99, list(c(1, 1), c(5, 2), c(2, 0)))
  expect_identical(result$library$path, result$reference$path)
  expect_identical(result$library$out, result$reference$out)
  expect_identical(result$library_seed, result$reference_seed)
  expect_identical(sum(result$library$out == as.raw(10)), 3L)
})

test_that("runs without sweeps or with negative burn-in match the reference", {
  cases <- list(c(3, -3), c(-2, 1), c(4, -2), c(2, -5))
  for (call in cases) {
    result <- run_both(11, list(call))
    expect_identical(result$library$path, result$reference$path, info = toString(call))
    expect_identical(result$library$out, result$reference$out, info = toString(call))
    expect_identical(result$library_seed, result$reference_seed, info = toString(call))
  }
})

test_that("other layouts match the reference too", {
  for (layout in list(c(1, 2), c(2, 1), c(3, 5))) {
    m <- layout[1]
    J <- layout[2]
    result <- run_both(3, list(c(2, 1)), m = m, J = J, rows = example_rows(m, J, shift = 5))
    expect_identical(result$library$path, result$reference$path, info = toString(layout))
    expect_identical(result$library$out, result$reference$out, info = toString(layout))
    expect_identical(result$library_seed, result$reference_seed, info = toString(layout))
  }
})
