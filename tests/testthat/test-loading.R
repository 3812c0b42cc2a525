# Loading the library again is harmless; unloading it would take the
# routines away from the package's own R functions for the later tests.
so <- function() {
  file.path(system.file("libs", package = "Pemrix"), "Pemrix.so")
}

test_that("every public routine is found by its exact name", {
  dll <- dyn.load(so())
  routines <- c("nrerror", "vector", "ivector", "dvector", "matrix", "dmatrix",
                "imatrix", "submatrix", "convert_matrix", "free_vector",
                "free_ivector", "free_dvector", "free_matrix", "free_dmatrix",
                "free_imatrix", "free_submatrix", "free_convert_matrix",
                "gasdev", "Rgasdev", "R_init_tollerby")
  for (name in routines) expect_true(is.loaded(name), info = name)
})

test_that("the registration routine turns dynamic lookup on", {
  dll <- dyn.load(so())
  info <- getLoadedDLLs()[["Pemrix"]]
  expect_false(is.null(info))
  expect_true(is.loaded("gasdev", PACKAGE = "Pemrix"))
})
