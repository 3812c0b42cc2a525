# Chains give the same bits on every future plan, and a relative directory is
# the caller's.

test_that("a chain takes the threads its rows can use", {
  cases <- list(list(threads = 15, chains = 1, rows = 144, expected = 1L),
                list(threads = 15, chains = 1, rows = 10^6, expected = 3L),
                list(threads = 15, chains = 1, rows = 10^8, expected = 15L),
                list(threads = 15, chains = 4, rows = 10^8, expected = 3L),
                list(threads = 2, chains = 4, rows = 10^8, expected = 1L))
  for (case in cases)
    expect_identical(Pemrix:::chain_threads(case$threads, case$chains, case$rows),
                     case$expected, info = paste(case$threads, case$chains, case$rows))
})

test_that("chains are identical on sequential and multisession plans", {
  skip_if_not_installed("future")
  old <- future::plan()
  on.exit(future::plan(old))
  bayes <- function(threads = 2) quietly_short(pemrix_fit(
    y ~ x1 + (1 + x2 | plot) + (1 | week), data = crossed_frame(), chains = 3,
    n_kept = 30, n_burnin = 5, seed = 4, progress = FALSE, threads = threads))
  future::plan(future::sequential)
  sequential <- quick_fit(chains = 2)
  sequential_three <- quick_fit(chains = 3)
  # The sampler's chains run as threads of this process: the same bits on
  # any number of threads, and those of the chains one after another on
  # workers below.
  sequential_bayes <- bayes()
  expect_identical(bayes(threads = 1)$path, sequential_bayes$path)
  # Two threads for each chain of these 24 rows once a row may have one.
  option <- options(Pemrix.rows_per_thread = 1)
  seven <- bayes(threads = 7)
  options(option)
  expect_identical(seven$path, sequential_bayes$path)
  future::plan(future::multisession, workers = 2)
  set.seed(21)
  seed <- .Random.seed
  multisession <- quick_fit(chains = 2)
  expect_identical(.Random.seed, seed)
  old_options <- options(cli.progress_show_after = 0, cli.dynamic = FALSE)
  messages <- capture.output(followed <- quick_fit(chains = 2, progress = TRUE),
                             type = "message")
  options(old_options)
  # Several chains on one worker: each starts from an emptied deviate cache.
  three <- quick_fit(chains = 3)
  expect_identical(bayes()$path, sequential_bayes$path)
  expect_identical(multisession$path, sequential$path)
  expect_identical(multisession$estimates, sequential$estimates)
  expect_identical(followed$path, sequential$path)
  expect_match(messages, "^2/2 chains done .* 50/50 sweeps", all = FALSE)
  expect_identical(three$path, sequential_three$path)
  # A chain on a worker signals its count of sweeps, and the caller's
  # reporter receives it while it polls the future.
  counts <- list()
  reporter <- list(report = function(k, done) counts[[length(counts) + 1L]] <<- c(k, done))
  signal <- Pemrix:::chain_signal(2L)
  job <- future::future(signal(7), globals = list(signal = signal), seed = FALSE)
  Pemrix:::relaying_progress(while (!future::resolved(job)) Sys.sleep(0.01), reporter)
  expect_identical(counts, list(c(2, 7)))

  # A relative directory is resolved where the caller stands, not where the
  # workers were started.
  work <- tempfile("pemrix-caller-")
  dir.create(work)
  previous <- setwd(work)
  on.exit({ setwd(previous); unlink(work, recursive = TRUE) }, add = TRUE)
  quick_fit(chains = 2, directory = "out")
  expect_true(all(file.exists(file.path(work, "out", c("chain1", "chain2"), "aa00.path"))))
})
