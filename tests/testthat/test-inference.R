# Loading the library again is harmless; unloading it would take the
# routines away from the package's own R functions for the later tests.
so <- function() {
  file.path(system.file("libs", package = "Pemrix"), "Pemrix.so")
}

test_that("the large-scale inference routines are found by their exact names", {
  dll <- dyn.load(so())
  for (name in c("EstNull_fdr", "EpsEst_fdr", "dlogGnormal", "MCMCGnormal")) {
    expect_true(is.loaded(name), info = name)
  }
})
