# The two files of podm0: "aa00.path" with one line per recorded sweep,
# "aa00.out" with one line of averages per call; and files that cannot be
# opened or written.

rows_2x3 <- example_rows(2, 3)

run_fit <- function(K, B, seed = 8, rows = rows_2x3, clear = TRUE) {
  if (clear) clear_deviate_cache()
  set.seed(seed)
  fit_console(2, 3, rows, K, B)
}

numbers <- function(name) {
  fields <- file_fields(name)
  if (length(fields) == 0) return(matrix(numeric(0), 0, 5))
  do.call(rbind, lapply(fields, as.numeric))
}

test_that("K = 3, B = 2 records sweeps 3 to 5 and appends their means", {
  in_temp_dir({
    run_fit(5, 0)
    all_sweeps <- readLines("aa00.path")
    run_fit(3, 2)
    expect_identical(readLines("aa00.path"), all_sweeps[3:5])
    expect_five_field_lines("aa00.path")
    expect_five_field_lines("aa00.out")
    out <- readLines("aa00.out")
    expect_length(out, 2)
    # The means come from the unrounded values, the file from six digits.
    expect_equal(as.numeric(file_fields("aa00.out")[[2]]), colMeans(numbers("aa00.path")),
                 tolerance = 1e-5)
  })
})

test_that("negative burn-in records every sweep and still divides by K", {
  in_temp_dir({
    run_fit(4, -2)
    path <- numbers("aa00.path")
    expect_identical(nrow(path), 2L)
    expect_equal(as.numeric(file_fields("aa00.out")[[1]]), colSums(path) / 4, tolerance = 1e-5)
    # The same two sweeps as K = 2, B = 0.
    negative <- readLines("aa00.path")
    run_fit(2, 0)
    expect_identical(readLines("aa00.path"), negative)
  })
})

test_that("no recorded sweep: K = 0 gives not-a-number averages", {
  in_temp_dir({
    run_fit(0, 4)
    expect_identical(file.size("aa00.path"), 0)
    fields <- file_fields("aa00.out")[[1]]
    expect_length(fields, 5)
    expect_true(all(grepl("^-?nan$", fields, ignore.case = TRUE)), info = toString(fields))
    expect_five_field_lines("aa00.out")
  })
})

test_that("K + B <= 0 runs no sweep, creates an empty path file and appends 0 / K", {
  cases <- list(list(K = 0, B = 0, fields = "^-?nan$"),
                list(K = 3, B = -3, fields = "^0$"),
                list(K = 2, B = -7, fields = "^0$"),
                list(K = -2, B = 1, fields = "^-0$"))
  for (case in cases) {
    in_temp_dir({
      writeLines(" stale line from an earlier fit", "aa00.path")
      console <- run_fit(case$K, case$B)
      expect_identical(console, "reading data done\nInitializing \nstarting iterations\n")
      expect_identical(file.size("aa00.path"), 0, info = toString(case[1:2]))
      fields <- file_fields("aa00.out")[[1]]
      expect_length(fields, 5)
      expect_true(all(grepl(case$fields, fields)), info = toString(c(case[1:2], fields)))
    })
  }
})

test_that("two calls in a row: the path file holds the second, the averages both", {
  # m = 2, J = 3: 35 starting deviates and 31 per sweep, so the first call
  # (four sweeps) leaves a deviate in the cache for the second.
  sequence <- function() {
    run_fit(3, 1, seed = 1)
    run_fit(2, 0, seed = 2, clear = FALSE)
    list(path = readLines("aa00.path"), out = readLines("aa00.out"))
  }
  in_temp_dir({
    run_fit(3, 1, seed = 1)
    first_out <- readLines("aa00.out")
    unlink("aa00.out")
    both <- sequence()
    expect_length(both$path, 2)
    expect_length(both$out, 2)
    expect_identical(both$out[1], first_out)
    expect_five_field_lines("aa00.path")
    expect_five_field_lines("aa00.out")
    unlink(c("aa00.path", "aa00.out"))
    expect_identical(sequence(), both)
    # The same second call from an empty cache is another fit.
    run_fit(2, 0, seed = 2)
    expect_false(identical(readLines("aa00.path"), both$path))
  })
})

test_that("an existing aa00.out keeps its lines", {
  in_temp_dir({
    writeLines(c(" 1 2 3 4 5", " 6 7 8 9 10"), "aa00.out")
    run_fit(1, 0)
    out <- readLines("aa00.out")
    expect_length(out, 3)
    expect_identical(out[1:2], c(" 1 2 3 4 5", " 6 7 8 9 10"))
  })
})

test_that("file names taken by directories are reported and the fit goes on", {
  progress <- "reading data done\nInitializing \nstarting iterations\n"
  cases <- list(
    list(dirs = c("aa00.path", "aa00.out"),
         console = paste0(progress, "podm0: cannot open \"aa00.path\": Is a directory\n",
                          "podm0: cannot open \"aa00.out\": Is a directory\n")),
    list(dirs = "aa00.path",
         console = paste0(progress, "podm0: cannot open \"aa00.path\": Is a directory\n")),
    list(dirs = "aa00.out",
         console = paste0(progress, "podm0: cannot open \"aa00.out\": Is a directory\n")))
  for (case in cases) {
    in_temp_dir({
      for (d in case$dirs) dir.create(d)
      bystanders <- plant_bystanders()
      expect_identical(run_fit(3, 2), case$console)
      expect_identical(snapshot(bystanders), attr(bystanders, "before"))
      for (d in case$dirs) {
        expect_true(dir.exists(d))
        expect_length(list.files(d, all.files = TRUE, no.. = TRUE), 0)
      }
      if (!"aa00.out" %in% case$dirs) {
        expect_length(readLines("aa00.out"), 1)
        expect_five_field_lines("aa00.out")
      }
      if (!"aa00.path" %in% case$dirs) expect_length(readLines("aa00.path"), 3)
    })
  }
})

test_that("an aa00.out on a full device reports the write failure", {
  skip_if_not(file.exists("/dev/full"))
  in_temp_dir({
    file.symlink("/dev/full", "aa00.out")
    bystanders <- plant_bystanders()
    expect_identical(run_fit(3, 2),
                     paste0("reading data done\nInitializing \nstarting iterations\n",
                            "podm0: cannot write \"aa00.out\": No space left on device\n"))
    expect_length(readLines("aa00.path"), 3)
    unlink("aa00.path")
    file.symlink("/dev/full", "aa00.path")
    expect_identical(run_fit(3, 2),
                     paste0("reading data done\nInitializing \nstarting iterations\n",
                            "podm0: cannot write \"aa00.path\": No space left on device\n",
                            "podm0: cannot write \"aa00.out\": No space left on device\n"))
    expect_identical(snapshot(bystanders), attr(bystanders, "before"))
    expect_identical(Sys.readlink(c("aa00.path", "aa00.out")), c("/dev/full", "/dev/full"))
  })
})

# Write protection that holds for the user running the tests: the immutable
# attribute when running as root (permission bits do not stop root), the
# permission bits otherwise. Returns the reason the C library gives for a
# refused open, or NULL when the protection cannot be had here.
protect <- function(path) {
  if (Sys.info()[["effective_user"]] == "root") {
    if (!nzchar(Sys.which("chattr"))) return(NULL)
    status <- suppressWarnings(system2("chattr", c("+i", shQuote(path)), stdout = FALSE,
                                       stderr = FALSE))
    if (status != 0) return(NULL)
    return("Operation not permitted")
  }
  Sys.chmod(path, if (dir.exists(path)) "555" else "444", use_umask = FALSE)
  "Permission denied"
}

unprotect <- function(path) {
  if (Sys.info()[["effective_user"]] == "root") {
    system2("chattr", c("-i", shQuote(path)), stdout = FALSE, stderr = FALSE)
  } else {
    Sys.chmod(path, if (dir.exists(path)) "755" else "644", use_umask = FALSE)
  }
}

# The entries of the working directory, the fit's files aside.
entries_beside_fit <- function() {
  setdiff(list.files(all.files = TRUE, no.. = TRUE, recursive = TRUE, include.dirs = TRUE),
          c("aa00.path", "aa00.out"))
}

test_that("a working directory that cannot be written is reported and left as it was", {
  in_temp_dir({
    bystanders <- plant_bystanders()
    entries <- entries_beside_fit()
    reason <- protect(".")
    skip_if(is.null(reason), "no write protection that holds for this user here")
    console <- tryCatch({
      expect_false(file.create("probe", showWarnings = FALSE))
      run_fit(3, 2)
    }, finally = unprotect("."))
    expect_identical(console, paste0(
      "reading data done\nInitializing \nstarting iterations\n",
      "podm0: cannot open \"aa00.path\": ", reason, "\n",
      "podm0: cannot open \"aa00.out\": ", reason, "\n"))
    expect_identical(list.files(all.files = TRUE, no.. = TRUE, recursive = TRUE,
                                include.dirs = TRUE), entries)
    expect_identical(snapshot(bystanders), attr(bystanders, "before"))
  })
})

test_that("a read-only aa00.out keeps its lines; the path file is still written", {
  in_temp_dir({
    writeLines(" 1 2 3 4 5", "aa00.out")
    bystanders <- plant_bystanders()
    entries <- entries_beside_fit()
    reason <- protect("aa00.out")
    skip_if(is.null(reason), "no write protection that holds for this user here")
    console <- tryCatch(run_fit(3, 2), finally = unprotect("aa00.out"))
    expect_identical(console, paste0(
      "reading data done\nInitializing \nstarting iterations\n",
      "podm0: cannot open \"aa00.out\": ", reason, "\n"))
    expect_identical(snapshot(bystanders), attr(bystanders, "before"))
    expect_identical(entries_beside_fit(), entries)
    expect_length(readLines("aa00.path"), 3)
    expect_five_field_lines("aa00.path")
  })
})

test_that("a read-only aa00.path is reported and the averages are still appended", {
  in_temp_dir({
    writeLines(" old path line", "aa00.path")
    bystanders <- plant_bystanders()
    entries <- entries_beside_fit()
    reason <- protect("aa00.path")
    skip_if(is.null(reason), "no write protection that holds for this user here")
    console <- tryCatch(run_fit(3, 2), finally = unprotect("aa00.path"))
    expect_identical(console, paste0(
      "reading data done\nInitializing \nstarting iterations\n",
      "podm0: cannot open \"aa00.path\": ", reason, "\n"))
    expect_identical(snapshot(bystanders), attr(bystanders, "before"))
    expect_identical(entries_beside_fit(), entries)
    expect_length(readLines("aa00.out"), 1)
    expect_five_field_lines("aa00.out")
  })
})
