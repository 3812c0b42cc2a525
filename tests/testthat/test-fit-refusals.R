# Arguments that break the layout are refused with one console line before
# anything is allocated, drawn or opened: the working directory and R's seed
# stay exactly as they were.

# Names, sizes and contents of everything in the working directory.
directory_snapshot <- function() {
  names <- sort(list.files(all.files = TRUE, no.. = TRUE))
  lapply(setNames(names, names), function(f) file_bytes(f))
}

test_that("each broken requirement gives its console line and changes nothing", {
  rows <- example_rows(2, 3)
  cases <- list(
    list(m = 0, J = 3, N = 6, len = 102,
         line = "podm0: the number of groups must be at least 1, got m = 0\n"),
    list(m = -1, J = 3, N = 6, len = 102,
         line = "podm0: the number of groups must be at least 1, got m = -1\n"),
    list(m = 2, J = 0, N = 6, len = 102,
         line = "podm0: the number of rows per group must be at least 1, got J = 0\n"),
    list(m = 2, J = -4, N = 6, len = 102,
         line = "podm0: the number of rows per group must be at least 1, got J = -4\n"),
    list(m = 2, J = 3, N = 7, len = 102,
         line = "podm0: the number of rows N = 7 differs from m * J = 6 (m = 2, J = 3)\n"),
    list(m = 65536, J = 65536, N = 0, len = 102,
         line = paste0("podm0: the number of rows N = 0 differs from m * J = 4294967296",
                       " (m = 65536, J = 65536)\n")),
    list(m = 1, J = 1, N = 1, len = 102,
         line = "podm0: the fit needs at least 2 rows, got N = 1\n"),
    list(m = 2, J = 3, N = 6, len = 100,
         line = "podm0: the data hold 100 doubles, fewer than 17 * N = 102\n"),
    list(m = 2, J = 3, N = 6, len = 0,
         line = "podm0: the data hold 0 doubles, fewer than 17 * N = 102\n"),
    list(m = 200000000, J = 1, N = 200000000, len = 102,
         line = "podm0: the data hold 102 doubles, fewer than 17 * N = 3400000000\n"))
  for (case in cases) {
    in_temp_dir({
      writeLines(" 1 2 3 4 5", "aa00.out")
      writeLines(" 9 9 9 9 9", "aa00.path")
      before <- directory_snapshot()
      set.seed(3)
      seed <- .Random.seed
      data <- rows[seq_len(min(case$len, length(rows)))]
      console <- fit_console(case$m, case$J, data, 3, 2, len = length(data), N = case$N)
      expect_identical(console, case$line)
      expect_identical(directory_snapshot(), before, info = case$line)
      expect_identical(.Random.seed, seed, info = case$line)
    })
  }
})

test_that("an empty working directory stays empty after a refusal", {
  in_temp_dir({
    console <- fit_console(1, 1, example_rows(1, 1), 3, 2)
    expect_identical(console, "podm0: the fit needs at least 2 rows, got N = 1\n")
    expect_length(list.files(all.files = TRUE, no.. = TRUE), 0)
  })
})
