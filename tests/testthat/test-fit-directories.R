# A directory named for the routine's files: checked before the first sweep,
# held by one fit at a time, never overwritten by accident.

test_that("a directory the fit cannot use is refused before the first sweep", {
  root <- tempfile("pemrix-dirs-")
  dir.create(root)
  on.exit(unlink(root, recursive = TRUE))
  out_directory <- file.path(root, "out-is-a-directory")
  dir.create(file.path(out_directory, "aa00.out"), recursive = TRUE)
  a_file <- file.path(root, "a-file")
  writeLines("x", a_file)
  cases <- list(
    list("too long for the system", strrep("d/", 2100),
         "`directory` is too long: its files would have paths of"),
    list("aa00.out a directory", out_directory,
         "aa00.out' is a directory; the fit cannot write its file there"),
    list("a file, not a directory", a_file, "exists and is not a directory"))
  for (case in cases) {
    set.seed(1)
    seed <- .Random.seed
    expect_error(quick_fit(directory = case[[2]]), case[[3]], info = case[[1]])
    expect_identical(.Random.seed, seed, info = case[[1]])
  }
  expect_false(file.exists(file.path(out_directory, "aa00.path")))
  expect_false(file.exists(file.path(out_directory, "aa00.lock")))
})

# Read-only for this user: chmod, or for root, who may write anywhere, the
# immutable attribute; FALSE when neither can be had here.
make_read_only <- function(path) {
  if (Sys.info()[["effective_user"]] != "root") return(Sys.chmod(path, "0555"))
  system2("chattr", c("+i", shQuote(path)), stdout = FALSE, stderr = FALSE) == 0L
}

make_writable <- function(path) {
  if (Sys.info()[["effective_user"]] == "root")
    system2("chattr", c("-i", shQuote(path)), stdout = FALSE, stderr = FALSE)
  Sys.chmod(path, "0755")
}

test_that("a read-only directory or file is refused before the first sweep", {
  directory <- tempfile("pemrix-read-only-")
  dir.create(directory)
  on.exit(unlink(directory, recursive = TRUE))
  kept <- tempfile("pemrix-read-only-file-")
  dir.create(kept)
  writeLines(" 1 2 3 4 5", file.path(kept, "aa00.out"))
  on.exit(unlink(kept, recursive = TRUE), add = TRUE)
  skip_if_not(make_read_only(directory) && make_read_only(file.path(kept, "aa00.out")),
              "files cannot be made read-only here")
  on.exit({ make_writable(directory); make_writable(file.path(kept, "aa00.out")) },
          add = TRUE, after = FALSE)
  expect_error(quick_fit(directory = directory), "cannot write in the directory")
  expect_error(quick_fit(directory = kept), "cannot write '.*aa00.out'")
  expect_false(file.exists(file.path(kept, "aa00.path")))
})

test_that("a kept directory is not written over unless overwrite = TRUE", {
  directory <- tempfile("pemrix-kept-")
  on.exit(unlink(directory, recursive = TRUE))
  first <- quick_fit(directory = directory)
  path <- readLines(file.path(directory, "aa00.path"))
  expect_error(quick_fit(directory = directory, seed = 12),
               "already holds the files of a fit; use overwrite = TRUE")
  expect_identical(readLines(file.path(directory, "aa00.path")), path)
  second <- quick_fit(directory = directory, seed = 12, overwrite = TRUE)
  expect_false(identical(readLines(file.path(directory, "aa00.path")), path))
  # The routine appends its averages to "aa00.out", one line per fit.
  expect_length(readLines(file.path(directory, "aa00.out")), 2L)
  expect_false(file.exists(file.path(directory, "aa00.lock")))
})

test_that("a fit holds its directory; a lock of a process that has ended is taken over", {
  directory <- tempfile("pemrix-locked-")
  dir.create(file.path(directory, "aa00.lock"), recursive = TRUE)
  on.exit(unlink(directory, recursive = TRUE))
  writeLines(as.character(Sys.getpid()), file.path(directory, "aa00.lock", "pid"))
  expect_error(quick_fit(directory = directory),
               paste0("is in use by another fit \\(it holds 'aa00.lock' of process ",
                      Sys.getpid()))
  expect_false(file.exists(file.path(directory, "aa00.path")))
  # A process id that no running process has.
  gone <- 2^22 + 12345
  writeLines(format(gone), file.path(directory, "aa00.lock", "pid"))
  fit <- quick_fit(directory = directory)
  expect_true(file.exists(file.path(directory, "aa00.path")))
  expect_false(file.exists(file.path(directory, "aa00.lock")))
})

test_that("an aa00.out without its final newline does not disturb the fit", {
  directory <- tempfile("pemrix-unterminated-")
  dir.create(directory)
  on.exit(unlink(directory, recursive = TRUE))
  cat(" 1 2 3 4 5", file = file.path(directory, "aa00.out"))
  fit <- quick_fit(directory = directory)
  expect_identical(fit$path, quick_fit()$path)
  expect_identical(fit$chain_estimates, quick_fit()$chain_estimates)
  # The routine appends its line as it always does; the fit's results come
  # from memory, not from the file.
  expect_length(readLines(file.path(directory, "aa00.out"), warn = FALSE), 1L)
})
