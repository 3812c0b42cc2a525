# Chains give the same bits on every future plan.

test_that("two chains are identical on sequential and multisession plans", {
  skip_if_not_installed("future.apply")
  old <- future::plan()
  on.exit(future::plan(old))
  future::plan(future::sequential)
  sequential <- quick_fit(chains = 2)
  sequential_three <- quick_fit(chains = 3)
  future::plan(future::multisession, workers = 2)
  set.seed(21)
  seed <- .Random.seed
  multisession <- quick_fit(chains = 2)
  expect_identical(.Random.seed, seed)
  output <- capture.output(followed <- quick_fit(chains = 2, progress = TRUE))
  # Several chains on one worker: each starts from an emptied deviate cache.
  three <- quick_fit(chains = 3)
  future::plan(future::sequential)
  expect_identical(multisession$path, sequential$path)
  expect_identical(multisession$averages, sequential$averages)
  expect_identical(followed$path, sequential$path)
  expect_match(output[length(output)], "2 chains \\[=+\\] 40/40 recorded sweeps")
  expect_identical(three$path, sequential_three$path)
})
