so <- function() {
  file.path(system.file("libs", package = "Pemrix"), "Pemrix.so")
}

test_that("the large-scale inference routines are found by their exact names", {
  dll <- dyn.load(so())
  on.exit(dyn.unload(so()))
  for (name in c("EstNull_fdr", "EpsEst_fdr", "dlogGnormal", "MCMCGnormal")) {
    expect_true(is.loaded(name), info = name)
  }
})
