# How podm0 reads its data rows, what it prints, and that it leaves its
# arguments alone.

# Fits from the same seed and an empty deviate cache; returns the console
# text and both files.
fit_from_seed <- function(m, J, rows, K = 3, B = 2, seed = 42, ...) {
  in_temp_dir({
    clear_deviate_cache()
    set.seed(seed)
    console <- fit_console(m, J, rows, K, B, ...)
    files <- lapply(c("aa00.path", "aa00.out"), function(f) {
      if (file.exists(f)) rawToChar(file_bytes(f)) else NA_character_
    })
    list(console = console, path = files[[1]], out = files[[2]])
  })
}

# Element of column `col` in row `row` of the 17-column layout.
cell <- function(row, col) 17 * (row - 1) + col

test_that("m = 2, J = 3: W from each group's last row, Z from the first group's rows", {
  rows <- example_rows(2, 3)
  base <- fit_from_seed(2, 3, rows)
  expect_identical(base$console, "reading data done\nInitializing \nstarting iterations\n")
  ignored <- c(outer(c(1, 2, 4, 5), 6:10, cell), outer(4:6, 11:17, cell))
  perturbed <- rows
  perturbed[ignored] <- perturbed[ignored] + 1000
  expect_identical(fit_from_seed(2, 3, perturbed)[c("path", "out")], base[c("path", "out")])
  # Every cell that is read changes the fit.
  used <- c(outer(1:6, 1:5, cell), outer(c(3, 6), 6:10, cell), outer(1:3, 11:17, cell))
  for (k in used) {
    changed <- rows
    changed[k] <- changed[k] + 0.5
    expect_false(identical(fit_from_seed(2, 3, changed)$path, base$path),
                 info = paste("element", k))
  }
})

test_that("the data line depends on the data length; a short vector is refused", {
  rows <- example_rows(2, 3)
  base <- fit_from_seed(2, 3, rows)
  longer <- fit_from_seed(2, 3, c(rows, 123.5))
  expect_identical(longer$console, "Initializing \nstarting iterations\n")
  expect_identical(longer[c("path", "out")], base[c("path", "out")])
  short <- fit_from_seed(2, 3, rows[1:100])
  expect_identical(short$console, "podm0: the data hold 100 doubles, fewer than 17 * N = 102\n")
  expect_identical(c(short$path, short$out), c(NA_character_, NA_character_))
})

test_that("the arguments hold what the caller passed after the call", {
  in_temp_dir({
    rows <- example_rows(2, 3)
    args <- list(2L, 3L, rows, 102L, 6L, 3L, 2L)
    capture.output(result <- do.call(.C, c("podm0", args, PACKAGE = "Pemrix")))
    expect_identical(unname(result), args)
    capture.output(refused <- do.call(.C, c("podm0", list(2L, 3L, rows, 100L, 6L, 3L, 2L),
                                            PACKAGE = "Pemrix")))
    expect_identical(unname(refused), list(2L, 3L, rows, 100L, 6L, 3L, 2L))
  })
})

test_that("the same seed and an empty cache give the same files", {
  rows <- example_rows(3, 2)
  first <- fit_from_seed(3, 2, rows, seed = 5)
  expect_identical(fit_from_seed(3, 2, rows, seed = 5), first)
  expect_false(identical(fit_from_seed(3, 2, rows, seed = 6)$path, first$path))
})
