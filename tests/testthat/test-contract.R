# The names of the lists that cross between R and the library: one table on
# each side, and they must be the same table.

test_that("the R table of the named lists is the library's", {
  expect_identical(Pemrix:::contract, .Call("pemrix_contract", PACKAGE = "Pemrix"))
})

test_that("the sampler's start list has exactly the table's names, at every level", {
  d <- crossed_frame()
  design <- Pemrix:::new_design(Pemrix:::formula_pieces(y ~ x1 + (1 + x2 | plot) + (1 | week), d))
  squares <- Pemrix:::least_squares(design)
  prior <- Pemrix:::resolve_prior(pemrix_prior(sigma2 = prior_half_t(),
                                               terms = list(plot = prior_inverse_wishart())),
                                  design, squares)
  start_list <- Pemrix:::gibbs_start_list(design, prior,
                                          Pemrix:::bayes_start(1L, design, prior, squares),
                                          list(n_kept = 10L, n_burnin = 0L, thin = 1L,
                                               keep_effects = FALSE, blocking = "collapsed"))
  table <- Pemrix:::contract
  expect_named(start_list, table$gibbs_start)
  for (part in c("response", "fixed", "prior", "start", "control"))
    expect_named(start_list[[part]], table[[part]])
  for (term in start_list$terms) expect_named(term, table$term)
  expect_named(start_list$prior$sigma2, table$sigma2_half_t)
  expect_named(start_list$prior$terms[[1]], table$term_inverse_wishart)
  expect_named(start_list$prior$terms[[2]], table$term_huang_wand)
  # The intercepts are flags, not columns of ones.
  expect_true(start_list$fixed$intercept)
  expect_length(start_list$fixed$columns, 1L)
  expect_identical(vapply(start_list$terms, function(t) length(t$columns), 1L), c(1L, 0L))
})
