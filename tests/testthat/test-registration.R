# The library's registration with R: the .C entry points carry their argument
# counts and types, so that R refuses a call that does not match them before
# the routine runs; the .Call entry points carry their counts; no other
# routine of the library is reachable from R.

# The package's library, loaded again when an earlier test has unloaded it.
ensure_library <- function() {
  if (!is.loaded("podm0", PACKAGE = "Pemrix")) {
    dyn.load(file.path(system.file("libs", package = "Pemrix"), "Pemrix.so"))
  }
  expect_true(is.loaded("podm0", PACKAGE = "Pemrix"))
}

rows_2x3 <- function() example_rows(2, 3)

test_that("R refuses a .C call with the wrong number or types of arguments before the routine runs", {
  ensure_library()
  z <- c(0.3, -1.2, 0.8, 2.5, -0.4)
  rows <- rows_2x3()
  cases <- list(
    list("podm0", list(2L, 3L, rows, 102L, 6L, 2L),
         "Incorrect number of arguments (6), expecting 7 for 'podm0'"),
    list("podm0", list(2L, 3L, rows, 102L, 6L, 2L, 1L, 1L),
         "Incorrect number of arguments (8), expecting 7 for 'podm0'"),
    list("podm0", list(2, 3L, rows, 102L, 6L, 2L, 1L),
         "wrong type for argument 1 in call to podm0"),
    list("podm0", list(2L, 3L, as.integer(rows), 102L, 6L, 2L, 1L),
         "wrong type for argument 3 in call to podm0"),
    list("podm0", list(2L, 3L, rows, 102L, 6L, 2L, "1"),
         "wrong type for argument 7 in call to podm0"),
    list("pemrix_estimate_null", list(z, 5L, 0.1, 0),
         "Incorrect number of arguments (4), expecting 5 for 'pemrix_estimate_null'"),
    list("pemrix_estimate_null", list(z, 5, 0.1, 0, 0),
         "wrong type for argument 2 in call to pemrix_estimate_null"),
    list("pemrix_estimate_null", list(z, 5L, 0.1, 0L, 0),
         "wrong type for argument 4 in call to pemrix_estimate_null"),
    list("pemrix_estimate_null", list(z, 5L, 0.1, 0, NULL),
         "wrong type for argument 5 in call to pemrix_estimate_null"),
    list("pemrix_nonnull_proportion", list(z, 5L, 0, 1),
         "Incorrect number of arguments (4), expecting 5 for 'pemrix_nonnull_proportion'"),
    list("pemrix_nonnull_proportion", list(as.integer(z * 10), 5L, 0, 1, 0),
         "wrong type for argument 1 in call to pemrix_nonnull_proportion"),
    list("pemrix_nonnull_proportion", list(z, 5L, "0", 1, 0),
         "wrong type for argument 3 in call to pemrix_nonnull_proportion"),
    list("pemrix_clear_deviate_cache", list(1L),
         "Incorrect number of arguments (1), expecting 0 for 'pemrix_clear_deviate_cache'"))
  in_temp_dir({
    set.seed(3)
    seed <- .Random.seed
    for (case in cases) {
      name <- case[[1]]
      for (package in list("Pemrix", NULL)) {
        what <- paste(name, "with", length(case[[2]]), "arguments,",
                      if (is.null(package)) "found by name alone" else "PACKAGE = \"Pemrix\"")
        call <- c(list(name), case[[2]], if (!is.null(package)) list(PACKAGE = package))
        printed <- capture.output(
          error <- tryCatch(do.call(.C, call), error = function(e) conditionMessage(e)))
        expect_identical(error, case[[3]], info = what)
        expect_identical(printed, character(), info = what)
      }
    }
    # Nothing ran: no file, no draw.
    expect_identical(list.files(all.files = TRUE, no.. = TRUE), character())
    expect_identical(.Random.seed, seed)
  })
})

test_that(".C finds podm0 by its name, with and without PACKAGE", {
  ensure_library()
  rows <- rows_2x3()
  run <- function(...) {
    in_temp_dir({
      clear_deviate_cache()
      set.seed(20240607)
      printed <- capture.output(invisible(
        .C("podm0", 2L, 3L, rows, 102L, 6L, 3L, 2L, ...)))
      list(printed = printed, path = file_bytes("aa00.path"), out = file_bytes("aa00.out"),
           seed = .Random.seed)
    })
  }
  named <- run(PACKAGE = "Pemrix")
  expect_identical(named$printed, c("reading data done", "Initializing ", "starting iterations"))
  expect_length(strsplit(rawToChar(named$path), "\n", fixed = TRUE)[[1]], 3)
  expect_identical(run(), named)
  # The symbol as R's table of registered routines holds it.
  expect_identical(run(PACKAGE = "Pemrix")[-1],
                   local({
                     symbol <- getNativeSymbolInfo("podm0", "Pemrix")
                     in_temp_dir({
                       clear_deviate_cache()
                       set.seed(20240607)
                       capture.output(invisible(.C(symbol, 2L, 3L, rows, 102L, 6L, 3L, 2L)))
                       list(path = file_bytes("aa00.path"), out = file_bytes("aa00.out"),
                            seed = .Random.seed)
                     })
                   }))
})

test_that("R's table lists the entry points with their argument counts, and only them", {
  ensure_library()
  routines <- getDLLRegisteredRoutines("Pemrix")
  counts <- function(table) vapply(table, function(r) r$numParameters, 0L)
  expect_identical(counts(routines$.C)[order(names(routines$.C))],
                   c(pemrix_clear_deviate_cache = 0L, pemrix_estimate_null = 5L,
                     pemrix_estimate_null_grid = 7L, pemrix_get_threads = 1L, pemrix_nonnull_proportion = 5L,
                     pemrix_set_threads = 1L, podm0 = 7L))
  expect_identical(counts(routines$.Call)[order(names(routines$.Call))],
                   c(pemrix_contract = 0L, pemrix_draw_diagnostics = 3L, pemrix_first_mismatch = 3L,
                     pemrix_fit_release = 1L, pemrix_fit_result = 1L, pemrix_fit_run = 2L,
                     pemrix_fit_run_chains = 4L, pemrix_gibbs_add_chain = 2L,
                     pemrix_gibbs_start = 1L, pemrix_podm0_start = 1L))
  expect_length(routines$.Fortran, 0)
  expect_length(routines$.External, 0)
  expect_false(getLoadedDLLs()[["Pemrix"]][["dynamicLookup"]])
  for (name in c("podm0", "pemrix_estimate_null", "pemrix_fit_run"))
    expect_true(is.loaded(name, PACKAGE = "Pemrix"), info = name)
  # Routines for native code are in no table and cannot be found from R.
  for (name in c("gasdev", "gammln", "matrix_inverse", "R_init_tollerby")) {
    expect_false(is.loaded(name, PACKAGE = "Pemrix"), info = name)
    expect_error(getNativeSymbolInfo(name, "Pemrix"), "no such symbol", info = name)
  }
  expect_error(.Call("pemrix_fit_run", NULL, PACKAGE = "Pemrix"),
               "Incorrect number of arguments (1), expecting 2 for 'pemrix_fit_run'",
               fixed = TRUE)
  # A layout of more cells than an int counts is refused before its
  # response is read.
  expect_error(.Call("pemrix_podm0_start", list(response = 1, fixed = list(),
                     group_covariates = list(), position_covariates = list(), group_of = 1L,
                     position_of = 1L, levels = c(50000L, 50000L), sweeps = c(1L, 0L)),
                     PACKAGE = "Pemrix"),
               "the fit takes at most 2147483647 rows, got m * J = 2500000000",
               fixed = TRUE)
})

test_that("R refuses to call a routine of the library that is not an entry point", {
  skip_if_not_installed("callr")
  # Each in a process of its own: a routine that ran would be handed R's
  # pointers where it expects values (free_vector would free R's memory).
  # R refuses by its own message, with or without PACKAGE.
  cases <- list(
    list(quote(.C("free_vector", 0, 1L, 2L)), 'C symbol name "free_vector" not in load table'),
    list(quote(.C("nrerror", "boom")), 'C symbol name "nrerror" not in load table'),
    list(quote(.C("gasdev", PACKAGE = "Pemrix")),
         '"gasdev" not available for .C() for package "Pemrix"'),
    list(quote(.C("free_dmatrix", 0, 1L, 2L, 1L, PACKAGE = "Pemrix")),
         '"free_dmatrix" not available for .C() for package "Pemrix"'),
    list(quote(.C("EstNull_fdr", rnorm(10), 10L, 0.1, 0, 0)),
         'C symbol name "EstNull_fdr" not in load table'),
    list(quote(.C("R_init_tollerby", NULL)), 'C symbol name "R_init_tollerby" not in load table'),
    list(quote(.Call("choldc", diag(2), 2L, 0, PACKAGE = "Pemrix")),
         '"choldc" not available for .Call() for package "Pemrix"'),
    list(quote(.External("gammln", 1)), 'C symbol name "gammln" not in load table'),
    list(quote(.Fortran("ludcmp", 0)), 'Fortran symbol name "ludcmp" not in load table'))
  results <- callr::r(function(cases) {
    library(Pemrix)
    lapply(cases, function(case) {
      printed <- utils::capture.output(
        message <- tryCatch({ eval(case[[1]]); "no error" },
                            error = function(e) conditionMessage(e)))
      list(message = message, printed = printed)
    })
  }, args = list(cases = cases), timeout = 60)
  for (k in seq_along(cases)) {
    what <- deparse(cases[[k]][[1]])
    expect_identical(results[[k]]$message, cases[[k]][[2]], info = what)
    expect_identical(results[[k]]$printed, character(), info = what)
  }
})
