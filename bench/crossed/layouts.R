# Layouts, truths and priors of the crossed-model benchmarks, shared by the
# native study (pemrix_crossed_study) and the peer scripts, so that every
# tool sees the same data and the same priors.
#
# crossed_layout(name) returns a list with y, g, j (1-based levels), X, W, Z
# (matrices with a row per data row), m, J, and the priors mu0, S0 (beta),
# Psib, nub, Psic, nuc (inverse-Wishart scale and degrees of freedom of D_b
# and D_c: density proportional to |D|^-(nu+q+1)/2 exp(-tr(Psi D^-1)/2)),
# a0, s0 (inverse-gamma shape and scale of sigma2).

crossed_layout_names <- c("24x6", "24x6-cov", "200x20", "200x20-cov", "1000x100",
                          "1000x100-cov", "unbalanced-slopes", "sparse", "200x20-tiny",
                          "200x20-tiny-vague")

crossed_layout <- function(name) {
  shape <- switch(name,
    "24x6"              = list(m = 24,   J = 6,    cover = 1,   reps = 1, cov = FALSE),
    "24x6-cov"          = list(m = 24,   J = 6,    cover = 1,   reps = 1, cov = TRUE),
    "200x20"            = list(m = 200,  J = 20,   cover = 1,   reps = 1, cov = FALSE),
    "200x20-cov"        = list(m = 200,  J = 20,   cover = 1,   reps = 1, cov = TRUE),
    "1000x100"          = list(m = 1000, J = 100,  cover = 1,   reps = 1, cov = FALSE),
    "1000x100-cov"      = list(m = 1000, J = 100,  cover = 1,   reps = 1, cov = TRUE),
    # Each cell present with probability 0.3, holding 1 to 3 rows.
    "unbalanced-slopes" = list(m = 300,  J = 40,   cover = 0.3, reps = 3, cov = TRUE),
    # 50 000 rows thrown at random into 3000 x 3000 cells.
    "sparse"            = list(m = 3000, J = 3000, rows = 50000, cov = FALSE),
    # The position variance 1000 times below the residual variance.
    "200x20-tiny"       = list(m = 200,  J = 20,   cover = 1,   reps = 1, cov = FALSE,
                               tiny = TRUE),
    # The same with the podm0 iteration's vague priors (proper for q = 1):
    # IW(0.01, 0.01) for D_b and D_c, IG(0.05, 0.05) for sigma2.
    "200x20-tiny-vague" = list(m = 200,  J = 20,   cover = 1,   reps = 1, cov = FALSE,
                               tiny = TRUE, vague = TRUE),
    stop("unknown layout ", name))
  set.seed(match(name, crossed_layout_names) * 1000 + 7)
  m <- shape$m; J <- shape$J
  if (!is.null(shape$rows)) {
    g <- sample.int(m, shape$rows, replace = TRUE)
    j <- sample.int(J, shape$rows, replace = TRUE)
  } else {
    cells <- expand.grid(g = seq_len(m), j = seq_len(J))
    cells <- cells[runif(nrow(cells)) < shape$cover, ]
    count <- if (shape$reps > 1) sample.int(shape$reps, nrow(cells), replace = TRUE) else 1
    g <- rep(cells$g, count); j <- rep(cells$j, count)
  }
  N <- length(g)
  x1 <- rnorm(N); x2 <- rnorm(N)
  if (shape$cov) {
    X <- cbind(1, x1, x2); W <- cbind(1, x1); Z <- cbind(1, x1)
    beta <- c(1, 0.5, -0.3)
    Db <- matrix(c(1, 0.3, 0.3, 0.5), 2); Dc <- matrix(c(0.5, -0.1, -0.1, 0.3), 2)
  } else {
    X <- cbind(1, x1); W <- cbind(rep(1, N)); Z <- cbind(rep(1, N))
    beta <- c(1, 0.5)
    Db <- matrix(1); Dc <- matrix(if (isTRUE(shape$tiny)) 0.001 else 0.5)
  }
  p <- ncol(X); qb <- ncol(W); qc <- ncol(Z)
  b <- t(chol(Db)) %*% matrix(rnorm(m * qb), qb)
  cc <- t(chol(Dc)) %*% matrix(rnorm(J * qc), qc)
  y <- drop(X %*% beta) + rowSums(W * t(b[, g, drop = FALSE])) +
       rowSums(Z * t(cc[, j, drop = FALSE])) + rnorm(N)
  d <- list(name = name, y = y, g = g, j = j, X = X, W = W, Z = Z, m = m, J = J,
            x1 = x1, x2 = x2, cov = shape$cov,
            mu0 = rep(0, p), S0 = diag(100, p),
            Psib = diag(qb), nub = qb + 1, Psic = diag(qc), nuc = qc + 1,
            a0 = 1, s0 = 1)
  if (isTRUE(shape$vague)) {
    d$Psib <- d$Psic <- matrix(0.01); d$nub <- d$nuc <- 0.01; d$a0 <- d$s0 <- 0.05
  }
  d
}

# The names of the monitored parameters, in the order every tool reports
# them: beta, sigma2, then the upper triangles of D_b and D_c column by
# column.
crossed_parameter_names <- function(d) {
  tri <- function(prefix, q) {
    out <- character(0)
    for (b in seq_len(q)) for (a in seq_len(b)) out <- c(out, sprintf("%s[%d,%d]", prefix, a, b))
    out
  }
  c(sprintf("beta[%d]", seq_len(ncol(d$X))), "sigma2", tri("Db", ncol(d$W)), tri("Dc", ncol(d$Z)))
}

# The three designs of the simulation-based calibration, with proper priors
# from which parameters are drawn (R's rnorm, rWishart and rgamma):
# balanced 12 x 6 with one row per cell; unbalanced 20 x 10 with 60 % of the
# cells missing and the others holding 1 to 3 rows (so some levels have one
# row or none); random slopes on a row covariate for both factors, 15 x 8
# with 40 % of the cells missing.
sbc_design <- function(name) {
  shape <- switch(name,
    balanced   = list(m = 12, J = 6,  cover = 1,   reps = 1, slopes = FALSE),
    unbalanced = list(m = 20, J = 10, cover = 0.4, reps = 3, slopes = FALSE),
    slopes     = list(m = 15, J = 8,  cover = 0.6, reps = 2, slopes = TRUE),
    stop("unknown design ", name))
  set.seed(match(name, c("balanced", "unbalanced", "slopes")) * 31)
  cells <- expand.grid(g = seq_len(shape$m), j = seq_len(shape$J))
  cells <- cells[runif(nrow(cells)) < shape$cover, ]
  count <- if (shape$reps > 1) sample.int(shape$reps, nrow(cells), replace = TRUE) else 1
  g <- rep(cells$g, count); j <- rep(cells$j, count)
  N <- length(g); x1 <- rnorm(N)
  X <- cbind(1, x1)
  W <- if (shape$slopes) cbind(1, x1) else cbind(rep(1, N))
  Z <- if (shape$slopes) cbind(1, x1) else cbind(rep(1, N))
  qb <- ncol(W); qc <- ncol(Z)
  # D ~ IW(Psi, q + 4) with Psi = 3 D0: prior mean D0 = diag(0.5) and finite
  # prior variances.
  list(name = name, y = rep(0, N), g = g, j = j, X = X, W = W, Z = Z,
       m = shape$m, J = shape$J, mu0 = c(1, 0.5), S0 = diag(2),
       Psib = diag(1.5, qb), nub = qb + 4, Psic = diag(1.5, qc), nuc = qc + 4,
       a0 = 3, s0 = 2)
}

# Parameters from the priors and data from the model, with R's own samplers:
# truth in the order of crossed_parameter_names.
sbc_simulate <- function(d, seed) {
  set.seed(seed)
  N <- nrow(d$X); p <- ncol(d$X); qb <- ncol(d$W); qc <- ncol(d$Z)
  beta <- d$mu0 + drop(t(chol(d$S0)) %*% rnorm(p))
  Db <- solve(rWishart(1, d$nub, solve(d$Psib))[, , 1])
  Dc <- solve(rWishart(1, d$nuc, solve(d$Psic))[, , 1])
  s2 <- d$s0 / rgamma(1, d$a0)
  b <- t(chol(Db)) %*% matrix(rnorm(d$m * qb), qb)
  cc <- t(chol(Dc)) %*% matrix(rnorm(d$J * qc), qc)
  y <- drop(d$X %*% beta) + rowSums(d$W * t(b[, d$g, drop = FALSE])) +
       rowSums(d$Z * t(cc[, d$j, drop = FALSE])) + rnorm(N, 0, sqrt(s2))
  list(y = y, truth = c(beta, s2, Db[upper.tri(Db, TRUE)], Dc[upper.tri(Dc, TRUE)]))
}
