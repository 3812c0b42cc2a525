# Running chains: each on its own L'Ecuyer-CMRG stream, from an emptied
# deviate cache, through the library's .Call entry in pieces, so that a chain
# gives the same bits in whichever process runs it and R can show progress
# and see an interrupt between pieces.

# ---- The caller's generator ------------------------------------------------

# What is needed to put R's generator back exactly as it was: the kind and,
# if it exists, .Random.seed.
rng_snapshot <- function() {
  env <- globalenv()
  had_seed <- exists(".Random.seed", envir = env, inherits = FALSE)
  list(had_seed = had_seed,
       seed = if (had_seed) get(".Random.seed", envir = env, inherits = FALSE),
       kind = RNGkind())
}

rng_restore <- function(snapshot) {
  env <- globalenv()
  if (snapshot$had_seed) {
    # .Random.seed carries the kinds in its first element.
    assign(".Random.seed", snapshot$seed, envir = env)
  } else {
    # Without a .Random.seed R seeds afresh with the current kind, so the
    # kind itself must be put back before the seed is removed again.
    suppressWarnings(RNGkind(snapshot$kind[1L], snapshot$kind[2L],
                             snapshot$kind[3L]))
    if (exists(".Random.seed", envir = env, inherits = FALSE))
      rm(".Random.seed", envir = env)
  }
  invisible(NULL)
}

# One L'Ecuyer-CMRG stream per chain: the first from `seed`, each further one
# the next stream of the one before.
chain_streams <- function(seed, chains) {
  snapshot <- rng_snapshot()
  on.exit(rng_restore(snapshot))
  set.seed(seed, kind = "L'Ecuyer-CMRG", normal.kind = "Inversion",
           sample.kind = "Rejection")
  streams <- vector("list", chains)
  streams[[1L]] <- get(".Random.seed", envir = globalenv(), inherits = FALSE)
  for (k in seq_len(chains - 1L))
    streams[[k + 1L]] <- parallel::nextRNGStream(streams[[k]])
  streams
}

# ---- One chain -----------------------------------------------------------------

# Runs one chain in this process: `task$kind` ("gibbs" or "podm0") and
# `task$start_list` say what native session to start (see native.R),
# `task$total` how many sweeps it runs in all. `report(done)` is called after every piece.
# Pieces grow or shrink so that each takes about a twentieth of a second: any
# split gives the same bits. A chain on a future stops before its start or
# between pieces once the file `task$stop` exists (its caller was
# interrupted), and gives NULL. The handle is released, and the caller's
# generator restored, however the chain ends.
run_chain <- function(task, report = function(done) NULL) {
  if (stop_asked(task)) return(NULL)
  snapshot <- rng_snapshot()
  on.exit(rng_restore(snapshot), add = TRUE)
  assign(".Random.seed", task$stream, envir = globalenv())
  clear_deviate_cache()
  handle <- session_start(task)
  on.exit(session_release(handle), add = TRUE, after = FALSE)
  done <- 0
  piece <- 4
  while (done < task$total) {
    if (stop_asked(task)) return(NULL)
    started <- proc.time()[["elapsed"]]
    done <- session_run(handle, piece)
    report(done)
    took <- proc.time()[["elapsed"]] - started
    piece <- if (took < 0.0125) piece * 4 else
      max(1, floor(piece * 0.05 / max(took, 1e-3)))
  }
  session_result(handle)
}

stop_asked <- function(task) !is.null(task$stop) && file.exists(task$stop)

# Runs the sampler's chains as threads of this process: the first chain's
# session holds the rows, the others are added to it, and every piece runs
# each chain on its own stream, `threads` threads in all; `reporter` (see
# chain_progress()) counts each chain's sweeps after every piece. The handles are
# released, and the caller's generator restored, however the run ends.
run_threaded_chains <- function(tasks, reporter, threads) {
  snapshot <- rng_snapshot()
  on.exit(rng_restore(snapshot), add = TRUE)
  handles <- list(session_start(tasks[[1L]]))
  on.exit(for (handle in handles) session_release(handle), add = TRUE, after = FALSE)
  for (task in tasks[-1L])
    handles[[length(handles) + 1L]] <- session_add_chain(handles[[1L]], task$start_list$start)
  seeds <- lapply(tasks, `[[`, "stream")
  totals <- vapply(tasks, `[[`, 0, "total")
  done <- numeric(length(tasks))
  piece <- 4
  while (any(done < totals)) {
    started <- proc.time()[["elapsed"]]
    run <- session_run_chains(handles, piece, seeds, threads)
    seeds <- run$seeds
    done <- run$done
    for (k in seq_along(tasks)) {
      reporter$report(k, done[k])
      if (done[k] >= totals[k]) reporter$chain_done(k)
    }
    took <- proc.time()[["elapsed"]] - started
    piece <- if (took < 0.0125) piece * 4 else
      max(1, floor(piece * 0.05 / max(took, 1e-3)))
  }
  lapply(handles, session_result)
}

# ---- Dispatch --------------------------------------------------------------------

has_future <- function() requireNamespace("future", quietly = TRUE)

sequential_plan <- function() inherits(future::plan("next"), "sequential")

# The chains' results, in order. On a sequential plan (or without the future
# package) the chains run in this process: the sampler's chains as threads
# of it on one copy of the data, `threads` threads in all, the iteration's
# and those that write their own rows (binomial, Poisson) one after another.
# Otherwise each chain is a future on the user's plan (for clusters). A chain
# gives the same draws whichever way it runs. Progress counts the sweeps of
# every chain either way (progress.R).
run_chains <- function(tasks, progress, threads = 1L) {
  totals <- vapply(tasks, `[[`, numeric(1L), "total")
  concurrent <- has_future() && !sequential_plan()
  threaded <- !concurrent && length(tasks) > 1L &&
    all(vapply(tasks, function(task) task$kind == "gibbs" && !isTRUE(task$own_rows),
               logical(1L)))
  reporter <- chain_progress(totals, progress, concurrent || threaded)
  on.exit(reporter$finish())
  if (concurrent) return(run_futures(tasks, reporter))
  if (threaded) return(run_threaded_chains(tasks, reporter, threads))
  results <- vector("list", length(tasks))
  for (k in seq_along(tasks)) {
    results[[k]] <- run_chain(tasks[[k]], function(done) reporter$report(k, done))
    reporter$chain_done(k)
  }
  results
}

# A chain's failure on a worker comes back as the chain's own error. When
# the call ends before every chain has (an interrupt, a failed chain), the
# others are stopped and waited for, so that none goes on writing to its
# directory once the fit has given it up.
run_futures <- function(tasks, reporter) {
  chain <- run_chain
  stop_file <- tempfile("pemrix-stop-")
  futures <- vector("list", length(tasks))
  on.exit(stop_chains(futures, stop_file))
  for (k in seq_along(tasks))
    futures[[k]] <- future::future(quote(chain(task, report)), substitute = FALSE,
                                   globals = list(chain = chain,
                                                  task = c(tasks[[k]], list(stop = stop_file)),
                                                  report = chain_signal(k)),
                                   packages = "Pemrix", seed = FALSE)
  relaying_progress(repeat {
    done <- vapply(futures, future::resolved, logical(1L))
    for (k in which(done)) reporter$chain_done(k)
    if (all(done)) break
    Sys.sleep(0.1)
  }, reporter)
  lapply(seq_along(futures), function(k) tryCatch(
    future::value(futures[[k]]),
    error = function(e) {
      kind <- if (inherits(e, "pemrix_error_numeric")) "numeric" else "input"
      fail("chain ", k, ": ", conditionMessage(e), class = kind)
    }))
}

# Asks the chains still running on `futures` to stop (the file `stop_file`)
# and waits up to `limit` seconds for them: each stops at the end of its
# piece, within a twentieth of a second.
stop_chains <- function(futures, stop_file, limit = 10) {
  running <- Filter(function(f) !is.null(f) && !future::resolved(f), futures)
  if (!length(running)) return(invisible())
  file.create(stop_file)
  on.exit(unlink(stop_file))
  waited <- proc.time()[["elapsed"]]
  while (length(running) && proc.time()[["elapsed"]] - waited < limit) {
    Sys.sleep(0.005)
    running <- Filter(function(f) !future::resolved(f), running)
  }
  invisible()
}
