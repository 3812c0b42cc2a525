# Helpers for the tests of podm0: running a fit in a temporary directory,
# reading its files, and a plain R implementation of the whole fit, written
# from the model's formulas with the same order of every sum and every draw,
# to compare the library's files with byte by byte.

# Evaluates code inside a fresh temporary directory and returns to the old
# working directory afterwards.
in_temp_dir <- function(code) {
  dir <- tempfile("pemrix-fit-")
  dir.create(dir)
  old <- setwd(dir)
  on.exit({
    setwd(old)
    unlink(dir, recursive = TRUE)
  })
  force(code)
}

podm0_call <- function(m, J, rows, K, B, len = length(rows), N = m * J) {
  .C("podm0", as.integer(m), as.integer(J), as.double(rows), as.integer(len),
     as.integer(N), as.integer(K), as.integer(B), PACKAGE = "Pemrix")
}

# Runs a fit and returns everything it printed, as one string.
fit_console <- function(...) {
  lines <- capture.output(invisible(podm0_call(...)))
  if (length(lines) == 0) return("")
  paste0(paste(lines, collapse = "\n"), "\n")
}

clear_deviate_cache <- function() {
  invisible(.C("pemrix_clear_deviate_cache", PACKAGE = "Pemrix"))
}

# Names, sizes, modes, modification times and contents of the given files
# (symbolic links as links, directories by their listing).
snapshot <- function(names) {
  lapply(stats::setNames(nm = sort(names)), function(name) {
    link <- Sys.readlink(name)
    if (nzchar(link)) return(list(link = link))
    info <- file.info(name, extra_cols = FALSE)
    list(isdir = info$isdir, size = info$size, mode = info$mode, mtime = info$mtime,
         content = if (isTRUE(info$isdir)) list.files(name, all.files = TRUE)
                   else file_bytes(name))
  })
}

# Files beside the fit's two that no fit may touch: a text file, a file whose
# name only begins like the fit's, and a subdirectory with a file in it.
# The result names every entry of the directory (the fit's files too when
# given) and carries their snapshot as the attribute "before".
plant_bystanders <- function(names = list.files(all.files = TRUE, no.. = TRUE)) {
  writeLines(c("notes", "kept as they are"), "notes.txt")
  writeLines("not a file of the fit", "aa00.path.old")
  dir.create("results", showWarnings = FALSE)
  writeLines("1 2 3", file.path("results", "aa00.out"))
  names <- unique(c(names, "notes.txt", "aa00.path.old", "results",
                    file.path("results", "aa00.out")))
  Sys.setFileTime(names[!nzchar(Sys.readlink(names))], "2020-01-01 00:00:00")
  structure(names, before = snapshot(names))
}

file_bytes <- function(name) {
  readBin(name, "raw", n = file.size(name) + 1)
}

# The lines of a file, each split into its blank-separated fields.
file_fields <- function(name) {
  lines <- readLines(name, warn = FALSE)
  lapply(lines, function(line) strsplit(sub("^ ", "", line), " ", fixed = TRUE)[[1]])
}

# Every line starts with a blank, holds exactly five fields and ends with a
# newline.
expect_five_field_lines <- function(name) {
  text <- rawToChar(file_bytes(name))
  if (nchar(text) == 0) return(invisible(TRUE))
  expect_true(endsWith(text, "\n"), info = name)
  for (line in strsplit(text, "\n", fixed = TRUE)[[1]]) {
    expect_match(line, "^( [^ ]+){5}$", info = paste(name, line))
  }
}

# N rows of 17 doubles with every column in play: responses around 10,
# covariates between -2 and 2.
example_rows <- function(m, J, shift = 0) {
  k <- seq_len(17 * m * J) + shift
  rows <- ((k * 0.6180339887498949) %% 1) * 4 - 2
  rows[17 * (seq_len(m * J) - 1) + 1] <- rows[17 * (seq_len(m * J) - 1) + 1] + 10
  rows
}

# ---- The reference fit --------------------------------------------------

# The shared deviate cache of the library, as seen by the reference.
reference_cache <- new.env()
clear_reference_cache <- function() {
  reference_cache$full <- FALSE
  reference_cache$value <- 0
}
clear_reference_cache()

# The polar method; runif(1) is one uniform in its own load/save bracket.
reference_normal <- function() {
  if (reference_cache$full) {
    reference_cache$full <- FALSE
    return(reference_cache$value)
  }
  repeat {
    u1 <- runif(1)
    u2 <- runif(1)
    x <- 2 * u1 - 1
    y <- 2 * u2 - 1
    s <- x * x + y * y
    if (!(s >= 1 || s == 0)) break
  }
  f <- sqrt(-2 * log(s) / s)
  reference_cache$value <- x * f
  reference_cache$full <- TRUE
  y * f
}

# Crout's LU decomposition with implicit partial pivoting (the later row
# wins ties), zero pivots replaced by 1e-20.
reference_lu <- function(a) {
  n <- nrow(a)
  scale <- numeric(n)
  perm <- integer(n)
  for (i in 1:n) {
    big <- 0
    for (j in 1:n) {
      v <- abs(a[i, j])
      if (isTRUE(v > big)) big <- v
    }
    scale[i] <- 1 / big
  }
  for (j in 1:n) {
    if (j > 1) {
      for (i in 1:(j - 1)) {
        sum <- a[i, j]
        if (i > 1) for (k in 1:(i - 1)) sum <- sum - a[i, k] * a[k, j]
        a[i, j] <- sum
      }
    }
    big <- 0
    p <- j
    for (i in j:n) {
      sum <- a[i, j]
      if (j > 1) for (k in 1:(j - 1)) sum <- sum - a[i, k] * a[k, j]
      a[i, j] <- sum
      candidate <- scale[i] * abs(sum)
      if (isTRUE(candidate >= big)) {
        big <- candidate
        p <- i
      }
    }
    if (p != j) {
      held <- a[p, ]
      a[p, ] <- a[j, ]
      a[j, ] <- held
      scale[p] <- scale[j]
    }
    perm[j] <- p
    if (isTRUE(a[j, j] == 0)) a[j, j] <- 1e-20
    if (j < n) {
      r <- 1 / a[j, j]
      for (i in (j + 1):n) a[i, j] <- a[i, j] * r
    }
  }
  list(lu = a, perm = perm)
}

# Forward and back substitution with the permutation applied on the fly.
reference_solve <- function(lu, perm, b) {
  n <- length(b)
  first <- 0
  for (i in 1:n) {
    p <- perm[i]
    sum <- b[p]
    b[p] <- b[i]
    if (first != 0) {
      for (k in first:(i - 1)) sum <- sum - lu[i, k] * b[k]
    } else if (is.na(sum) || sum != 0) {
      first <- i
    }
    b[i] <- sum
  }
  for (i in n:1) {
    sum <- b[i]
    if (i < n) for (k in (i + 1):n) sum <- sum - lu[i, k] * b[k]
    b[i] <- sum / lu[i, i]
  }
  b
}

reference_inverse <- function(a) {
  n <- nrow(a)
  d <- reference_lu(a)
  y <- matrix(0, n, n)
  for (j in 1:n) {
    e <- numeric(n)
    e[j] <- 1
    y[, j] <- reference_solve(d$lu, d$perm, e)
  }
  y
}

# One draw from N(mean, cov): Cholesky factor from the diagonal and upper
# triangle of cov (zero when it fails), n normals, x = mean + L z.
reference_multinorm <- function(mean, cov) {
  n <- length(mean)
  diagonal <- numeric(n)
  L <- matrix(0, n, n)
  ok <- TRUE
  for (i in 1:n) {
    for (j in i:n) {
      sum <- cov[i, j]
      if (i > 1) for (k in (i - 1):1) sum <- sum - cov[i, k] * cov[j, k]
      if (j == i) {
        if (isTRUE(sum <= 0)) {
          ok <- FALSE
          break
        }
        diagonal[i] <- sqrt(sum)
      } else {
        cov[j, i] <- sum / diagonal[i]
      }
    }
    if (!ok) break
  }
  if (ok) {
    for (i in 1:n) {
      L[i, i] <- diagonal[i]
      if (i > 1) for (k in 1:(i - 1)) L[i, k] <- cov[i, k]
    }
  }
  z <- numeric(n)
  for (i in 1:n) z[i] <- reference_normal()
  x <- numeric(n)
  for (i in 1:n) {
    sum <- mean[i]
    for (j in 1:i) sum <- sum + L[i, j] * z[j]
    x[i] <- sum
  }
  x
}

reference_dot <- function(u, v) {
  s <- 0
  for (k in seq_along(u)) s <- s + u[k] * v[k]
  s
}

# The whole fit, writing its two files into the working directory; returns
# the final state at full precision.
reference_fit <- function(m, J, rows, K, B) {
  N <- m * J
  y <- numeric(N)
  X <- matrix(0, N, 4)
  W <- matrix(0, m, 5)
  Z <- matrix(0, J, 7)
  g <- 0
  for (i in 1:N) {
    row <- rows[17 * (i - 1) + 1:17]
    y[i] <- row[1]
    X[i, ] <- row[2:5]
    if (i %% J == 0) {
      g <- g + 1
      W[g, ] <- row[6:10]
    }
    if (i <= J) Z[i, ] <- row[11:17]
  }
  mu0 <- numeric(4)
  prior_precision <- reference_inverse(diag(100, 4))
  psi_b <- diag(0.01, 5)
  psi_c <- diag(0.01, 7)

  beta <- numeric(4)
  for (k in 1:4) beta[k] <- reference_normal()
  b <- matrix(0, m, 5)
  for (g in 1:m) for (k in 1:5) b[g, k] <- reference_normal()
  cc <- matrix(0, J, 7)
  for (j in 1:J) for (k in 1:7) cc[j, k] <- reference_normal()
  # The 13 bare uniforms: drawn, and then drawn again by the next bracketed
  # uniform, which loads the seed saved before them.
  saved <- get(".Random.seed", envir = globalenv())
  u <- runif(13)
  after_bare <- get(".Random.seed", envir = globalenv())
  assign(".Random.seed", saved, envir = globalenv())
  sigma2 <- 5 * u[1]
  Db <- matrix(0, 5, 5)
  for (k in 1:5) Db[k, k] <- 4 * u[1 + k] + 1
  Dc <- matrix(0, 7, 7)
  for (k in 1:7) Dc[k, k] <- 4 * u[6 + k] + 1
  beta_sum <- numeric(4)
  sigma2_sum <- 0

  path <- file("aa00.path", "wb")
  r <- numeric(N)
  t <- 1
  while (t <= K + B) {
    # beta: its conditional mean
    C <- matrix(0, 4, 4)
    for (k in 1:4) for (l in 1:4) {
      s <- 0
      for (i in 1:N) s <- s + X[i, k] * X[i, l]
      C[k, l] <- s
    }
    for (k in 1:4) for (l in 1:4) C[k, l] <- C[k, l] / sigma2 + prior_precision[k, l]
    V <- reference_inverse(C)
    for (g in 1:m) for (j in 1:J) {
      i <- (g - 1) * J + j
      r[i] <- (y[i] - reference_dot(W[g, ], b[g, ])) - reference_dot(Z[j, ], cc[j, ])
    }
    mu <- numeric(4)
    for (k in 1:4) mu[k] <- reference_dot(prior_precision[k, ], mu0)
    a <- numeric(4)
    for (k in 1:4) {
      s <- 0
      for (i in 1:N) s <- s + X[i, k] * r[i]
      a[k] <- s / sigma2
    }
    for (k in 1:4) mu[k] <- mu[k] + a[k]
    for (k in 1:4) beta[k] <- reference_dot(V[k, ], mu)
    if (t > B) {
      for (k in 1:4) beta_sum[k] <- beta_sum[k] + beta[k]
      cat(sprintf(" %g", beta), file = path, sep = "")
    }
    # group effects
    Dbi <- reference_inverse(Db)
    for (g in 1:m) for (j in 1:J) {
      i <- (g - 1) * J + j
      r[i] <- (y[i] - reference_dot(X[i, ], beta)) - reference_dot(Z[j, ], cc[j, ])
    }
    for (g in 1:m) {
      C <- matrix(0, 5, 5)
      for (k in 1:5) for (l in 1:5) C[k, l] <- (J * W[g, k]) * W[g, l]
      for (k in 1:5) for (l in 1:5) C[k, l] <- C[k, l] / sigma2 + Dbi[k, l]
      V <- reference_inverse(C)
      a <- numeric(5)
      for (k in 1:5) {
        s <- 0
        for (j in 1:J) s <- s + r[(g - 1) * J + j] * W[g, k]
        a[k] <- s / sigma2
      }
      mu <- numeric(5)
      for (k in 1:5) mu[k] <- reference_dot(V[k, ], a)
      b[g, ] <- reference_multinorm(mu, V)
    }
    # position effects
    Dci <- reference_inverse(Dc)
    for (g in 1:m) for (j in 1:J) {
      i <- (g - 1) * J + j
      r[i] <- (y[i] - reference_dot(X[i, ], beta)) - reference_dot(W[g, ], b[g, ])
    }
    for (j in 1:J) {
      C <- matrix(0, 7, 7)
      for (k in 1:7) for (l in 1:7) C[k, l] <- (m * Z[j, k]) * Z[j, l]
      for (k in 1:7) for (l in 1:7) C[k, l] <- C[k, l] / sigma2 + Dci[k, l]
      V <- reference_inverse(C)
      a <- numeric(7)
      for (k in 1:7) {
        s <- 0
        for (g in 1:m) s <- s + Z[j, k] * r[(g - 1) * J + j]
        a[k] <- s / sigma2
      }
      mu <- numeric(7)
      for (k in 1:7) mu[k] <- reference_dot(V[k, ], a)
      cc[j, ] <- reference_multinorm(mu, V)
    }
    # covariance of the group effects: its conditional mode
    C <- matrix(0, 5, 5)
    for (k in 1:5) for (l in 1:5) {
      s <- 0
      for (g in 1:m) s <- s + b[g, k] * b[g, l]
      C[k, l] <- s + psi_b[k, l]
    }
    Db <- C / (((m + 0.01) + 5) + 1)
    # covariance of the position effects
    C <- matrix(0, 7, 7)
    for (k in 1:7) for (l in 1:7) {
      s <- 0
      for (j in 1:J) s <- s + cc[j, k] * cc[j, l]
      C[k, l] <- s + psi_c[k, l]
    }
    Dc <- C / (((J + 0.01) + 7) + 1)
    # residual variance: its conditional mean
    S <- 0
    for (g in 1:m) for (j in 1:J) {
      i <- (g - 1) * J + j
      r[i] <- ((y[i] - reference_dot(X[i, ], beta)) - reference_dot(W[g, ], b[g, ])) -
        reference_dot(Z[j, ], cc[j, ])
      S <- S + r[i] * r[i]
    }
    sigma2 <- (S * 0.5 + 0.05) / ((N * 0.5 + 0.05) - 1)
    if (t > B) {
      sigma2_sum <- sigma2_sum + sigma2
      cat(sprintf(" %g\n", sigma2), file = path, sep = "")
    }
    t <- t + 1
  }
  close(path)
  out <- file("aa00.out", "ab")
  cat(sprintf(" %g", beta_sum / K), sprintf(" %g\n", sigma2_sum / K), file = out, sep = "")
  close(out)
  # Without a sweep nothing draws after the bare uniforms, and the final
  # save keeps them drawn.
  if (K + B <= 0) assign(".Random.seed", after_bare, envir = globalenv())
  invisible(list(beta = beta, group_effects = b, position_effects = cc, group_cov = Db,
                 position_cov = Dc, sigma2 = sigma2, beta_sum = beta_sum,
                 sigma2_sum = sigma2_sum, residuals = r))
}
