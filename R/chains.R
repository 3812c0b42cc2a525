# Running chains: one call of the fitting routine per chain, each in its own
# directory, on its own L'Ecuyer-CMRG stream, from an emptied deviate cache,
# so that a chain gives the same bits in whichever process runs it.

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

# ---- The routine's files -----------------------------------------------------

# Numbers as the C library writes them with %g, not-a-number and infinities
# included.
parse_fields <- function(lines, file) {
  fields <- strsplit(trimws(lines), "[[:space:]]+")
  widths <- lengths(fields)
  if (any(widths != 5L))
    fail("'", file, "' has a line with ", widths[widths != 5L][1L],
         " fields instead of 5.")
  text <- tolower(unlist(fields, use.names = FALSE))
  values <- suppressWarnings(as.double(text))
  values[text %in% c("nan", "-nan")] <- NaN
  if (anyNA(values[!is.nan(values)]))
    fail("'", file, "' holds something other than numbers.")
  matrix(values, ncol = 5L, byrow = TRUE)
}

read_path <- function(file, n_kept) {
  if (!file.exists(file) || dir.exists(file))
    fail("the fitting routine wrote no 'aa00.path'.")
  lines <- readLines(file, warn = FALSE)
  if (length(lines) != n_kept)
    fail("'aa00.path' holds ", length(lines), " recorded sweeps instead of ",
         n_kept, "; the fit did not complete.")
  parse_fields(lines, "aa00.path")
}

read_averages <- function(file, lines_before) {
  lines <- if (file.exists(file)) readLines(file, warn = FALSE) else character()
  if (length(lines) <= lines_before)
    fail("the fitting routine appended no line to 'aa00.out'.")
  parse_fields(lines[length(lines)], "aa00.out")[1L, ]
}

# Complete lines written so far to a growing file.
count_lines <- function(file) {
  size <- file.size(file)
  if (is.na(size) || size == 0) return(0L)
  bytes <- readBin(file, what = "raw", n = size)
  sum(bytes == as.raw(10L))
}

# ---- One chain -----------------------------------------------------------------

# The lines the routine prints on every successful fit; anything else it
# prints (an error report) is passed on to the user.
routine_lines <- c("reading data done", "Initializing ", "starting iterations")

# Runs one chain in the current process and returns its path, its averages
# and anything unusual the routine printed. The generator, the working
# directory and (unless the user named it) the chain's directory are left as
# they were.
run_chain <- function(task) {
  directory <- task$directory
  if (is.null(directory)) directory <- tempfile("pemrix-chain-")
  if (!dir.exists(directory) &&
      !dir.create(directory, recursive = TRUE, showWarnings = FALSE))
    fail("chain ", task$index, ": cannot create the directory '", directory,
         "'.")
  if (task$remove) on.exit(unlink(directory, recursive = TRUE), add = TRUE)
  snapshot <- rng_snapshot()
  on.exit(rng_restore(snapshot), add = TRUE)
  working <- setwd(directory)
  on.exit(setwd(working), add = TRUE, after = FALSE)

  out_lines <- if (file.exists("aa00.out")) length(readLines("aa00.out", warn = FALSE)) else 0L
  assign(".Random.seed", task$stream, envir = globalenv())
  .C("pemrix_clear_deviate_cache", PACKAGE = "Pemrix")
  console <- utils::capture.output(invisible(
    .C("podm0", as.integer(task$n_groups), as.integer(task$n_positions),
       as.double(task$rows), as.integer(length(task$rows)),
       as.integer(task$n_rows), as.integer(task$n_kept),
       as.integer(task$n_burnin), PACKAGE = "Pemrix")))
  unusual <- console[!console %in% routine_lines]

  tryCatch(list(path = read_path("aa00.path", task$n_kept),
                averages = read_averages("aa00.out", out_lines),
                console = unusual),
           error = function(e)
             fail("chain ", task$index, ": ", conditionMessage(e),
                  if (length(unusual))
                    paste0(" The routine reported:\n",
                           paste(unusual, collapse = "\n"))))
}

# ---- Dispatch --------------------------------------------------------------------

has_future <- function() requireNamespace("future.apply", quietly = TRUE)

sequential_plan <- function() inherits(future::plan("next"), "sequential")

run_chains <- function(tasks, progress) {
  if (progress) {
    if (has_future() && !sequential_plan())
      return(run_futures_with_progress(tasks))
    if (requireNamespace("callr", quietly = TRUE))
      return(run_background_with_progress(tasks))
  }
  if (has_future())
    return(future.apply::future_lapply(tasks, run_chain, future.seed = FALSE,
                                       future.packages = "Pemrix"))
  lapply(tasks, run_chain)
}

show_progress <- function(label, done, total) {
  width <- 30L
  filled <- if (total > 0) floor(width * done / total) else width
  cat(sprintf("\r%s [%s%s] %d/%d recorded sweeps", label,
              strrep("=", filled), strrep(" ", width - filled), done, total))
  utils::flush.console()
}

interrupted <- function(detail) {
  cat("\n")
  fail("the fit was interrupted", detail, ".")
}

# Gives every task a directory that this process can watch (the chain still
# removes a temporary one when it ends).
watched_directories <- function(tasks) {
  lapply(tasks, function(task) {
    if (is.null(task$directory)) task$directory <- tempfile("pemrix-chain-")
    dir.create(task$directory, recursive = TRUE, showWarnings = FALSE)
    task
  })
}

# Each chain in a background R process in turn, following the growth of its
# path file; an interrupt stops the process.
run_background_with_progress <- function(tasks) {
  tasks <- watched_directories(tasks)
  results <- vector("list", length(tasks))
  for (k in seq_along(tasks)) {
    task <- tasks[[k]]
    label <- sprintf("chain %d/%d", k, length(tasks))
    results[[k]] <- run_one_in_background(task, label)
  }
  results
}

run_one_in_background <- function(task, label) {
  if (task$remove) on.exit(unlink(task$directory, recursive = TRUE), add = TRUE)
  process <- callr::r_bg(run_chain, args = list(task = task), package = TRUE,
                         stdout = NULL, stderr = NULL, supervise = TRUE,
                         system_profile = FALSE, user_profile = FALSE)
  on.exit(if (process$is_alive()) process$kill(), add = TRUE, after = FALSE)
  file <- file.path(task$directory, "aa00.path")
  tryCatch({
    while (process$is_alive()) {
      show_progress(label, count_lines(file), task$n_kept)
      process$wait(200)
    }
  }, interrupt = function(condition) {
    process$kill()
    interrupted("; the background fit has been stopped")
  })
  result <- tryCatch(process$get_result(), error = function(e) {
    cat("\n")
    parent <- e$parent
    fail(if (!is.null(parent)) conditionMessage(parent) else conditionMessage(e))
  })
  show_progress(label, task$n_kept, task$n_kept)
  cat("\n")
  result
}

# The chains as futures on the user's plan, launched as workers become free;
# progress is the number of recorded sweeps the chains have written, where
# this process can see their directories.
run_futures_with_progress <- function(tasks) {
  tasks <- watched_directories(tasks)
  temporary <- vapply(tasks, function(task) task$remove, logical(1L))
  on.exit(for (task in tasks[temporary])
    unlink(task$directory, recursive = TRUE), add = TRUE)
  chain <- run_chain
  futures <- vector("list", length(tasks))
  finished <- logical(length(tasks))
  total <- sum(vapply(tasks, function(task) task$n_kept, integer(1L)))
  label <- sprintf("%d chains", length(tasks))
  watch <- function() {
    done <- 0L
    for (k in seq_along(tasks)) {
      done <- done + if (finished[k]) tasks[[k]]$n_kept else
        min(count_lines(file.path(tasks[[k]]$directory, "aa00.path")),
            tasks[[k]]$n_kept)
    }
    show_progress(label, done, total)
  }
  tryCatch({
    repeat {
      for (k in which(vapply(futures, is.null, logical(1L)))) {
        if (future::nbrOfFreeWorkers() < 1L) break
        task <- tasks[[k]]
        futures[[k]] <- future::future(quote(chain(task)), substitute = FALSE,
                                       globals = list(chain = chain, task = task),
                                       packages = "Pemrix", seed = FALSE)
      }
      for (k in seq_along(tasks))
        if (!finished[k] && !is.null(futures[[k]]))
          finished[k] <- future::resolved(futures[[k]])
      watch()
      if (all(finished)) break
      Sys.sleep(0.2)
    }
  }, interrupt = function(condition) {
    interrupted(paste0("; chains already running on the plan's workers ",
                       "finish there and their results are discarded"))
  })
  cat("\n")
  lapply(futures, future::value)
}
