# fit-vs-jags.R - podm0 per sweep against JAGS per iteration on the same
# crossed random-effects model and the same data, in one R process.
#
#   R_LIBS=_build/rlib Rscript bench/fit-vs-jags.R [jags_iterations_large]
#
# needs the Pemrix package installed (./run-tests installs it into
# _build/rlib) and JAGS with rjags (Debian: jags, r-cran-rjags), which are
# used by this script only. podm0 runs through .C in a temporary directory;
# its time per sweep is that of a fit with K sweeps less that of a fit with
# none (the entry), divided by K. JAGS runs one chain after compilation and
# ten warm-up iterations; its time per iteration is that of update() over
# 200 iterations at m x J = 200 x 20 and over a few (3 unless given) at
# 1000 x 100. The BUGS model is the fit's model: y_i ~ N(x_i'beta +
# w_g'b_g + z_j'c_j, 1/tau), beta ~ N_4(0, 100 I), b_g ~ N_5(0, D_b), c_j ~
# N_7(0, D_c), tau ~ Gamma(0.05, 0.05); D_b^-1 and D_c^-1 have Wishart priors
# with scale matrix 0.01 I (the fit's inverse-Wishart scale) and 5 and 7
# degrees of freedom, the least JAGS accepts (the fit's 0.01 is not a proper
# prior); the degrees of freedom do not change the cost of an iteration.
# JAGS draws D_b, D_c and sigma2 where the fit takes their modes and mean,
# which costs it nothing extra: both are closed-form updates.
suppressPackageStartupMessages({
  library(Pemrix)
  library(rjags)
})

args <- commandArgs(trailingOnly = TRUE)
jags_iterations_large <- if (length(args) >= 1) as.integer(args[1]) else 3L

# Data drawn from the model: an intercept and three standard normal fixed
# covariates, standard normal group and position covariates, effects with
# standard deviation 0.5, unit noise. Rows come group by group, positions in
# order, 17 columns as podm0 reads them.
model_data <- function(m, J, seed) {
  set.seed(seed)
  N <- m * J
  group <- rep(seq_len(m), each = J)
  position <- rep(seq_len(J), times = m)
  X <- cbind(1, matrix(rnorm(3 * N), N, 3))
  W <- matrix(rnorm(5 * m), m, 5)
  Z <- matrix(rnorm(7 * J), J, 7)
  b <- matrix(0.5 * rnorm(5 * m), m, 5)
  cc <- matrix(0.5 * rnorm(7 * J), J, 7)
  y <- drop(X %*% c(1, -0.5, 0.25, 2)) + rowSums(W[group, ] * b[group, ]) +
    rowSums(Z[position, ] * cc[position, ]) + rnorm(N)
  rows <- cbind(y, X, W[group, ], Z[position, ])
  list(m = m, J = J, N = N, rows = as.vector(t(rows)), y = y, X = X, W = W,
       Z = Z, group = group, position = position)
}

podm0_seconds <- function(d, kept) {
  system.time(.C("podm0", as.integer(d$m), as.integer(d$J), as.double(d$rows),
                 as.integer(length(d$rows)), as.integer(d$N), as.integer(kept),
                 0L, PACKAGE = "Pemrix"))[["elapsed"]]
}

podm0_per_sweep <- function(d) {
  dir <- tempfile("pemrix-jags-")
  dir.create(dir)
  old <- setwd(dir)
  on.exit({
    setwd(old)
    unlink(dir, recursive = TRUE)
  })
  kept <- max(20L, as.integer(2e7 / d$N))
  invisible(capture.output(podm0_seconds(d, 2L)))  # warm-up
  timing <- NULL
  invisible(capture.output({
    fit <- podm0_seconds(d, kept)
    entry <- podm0_seconds(d, 0L)
    timing <- (fit - entry) / kept
  }))
  timing
}

bugs_model <- "
model {
  for (i in 1:N) {
    mu[i] <- inprod(X[i, ], beta[]) + inprod(W[group[i], ], b[group[i], ]) +
             inprod(Z[position[i], ], cc[position[i], ])
    y[i] ~ dnorm(mu[i], tau)
  }
  beta[1:4] ~ dmnorm(zero4[], beta_precision[, ])
  for (g in 1:m) {
    b[g, 1:5] ~ dmnorm(zero5[], group_precision[, ])
  }
  for (j in 1:J) {
    cc[j, 1:7] ~ dmnorm(zero7[], position_precision[, ])
  }
  group_precision[1:5, 1:5] ~ dwish(group_scale[, ], 5)
  position_precision[1:7, 1:7] ~ dwish(position_scale[, ], 7)
  tau ~ dgamma(0.05, 0.05)
}
"

jags_per_iteration <- function(d, iterations) {
  data <- list(N = d$N, m = d$m, J = d$J, y = d$y, X = d$X, W = d$W, Z = d$Z,
               group = d$group, position = d$position, zero4 = rep(0, 4),
               zero5 = rep(0, 5), zero7 = rep(0, 7),
               beta_precision = diag(0.01, 4), group_scale = diag(0.01, 5),
               position_scale = diag(0.01, 7))
  inits <- list(beta = rep(0, 4), b = matrix(0, d$m, 5), cc = matrix(0, d$J, 7),
                group_precision = diag(5), position_precision = diag(7), tau = 1,
                .RNG.name = "base::Mersenne-Twister", .RNG.seed = 1)
  compile <- system.time(
    model <- jags.model(textConnection(bugs_model), data = data, inits = inits,
                        n.chains = 1, n.adapt = 0, quiet = TRUE))[["elapsed"]]
  update(model, 10, progress.bar = "none")
  run <- system.time(update(model, iterations, progress.bar = "none"))[["elapsed"]]
  list(per_iteration = run / iterations, compile = compile,
       samplers = paste(sort(unique(names(list.samplers(model)))), collapse = ", "))
}

cat(sprintf("%d cores; R %s; JAGS %s\n", parallel::detectCores(),
            getRversion(), jags.version()))
cat(sprintf("%-14s %12s %14s %10s %10s\n", "m x J", "podm0 ms", "JAGS ms/iter",
            "ratio", "compile s"))
for (size in list(c(200, 20, 200), c(1000, 100, jags_iterations_large))) {
  d <- model_data(size[1], size[2], seed = 11)
  sweep <- podm0_per_sweep(d)
  jags <- jags_per_iteration(d, size[3])
  cat(sprintf("%-14s %12.3f %14.1f %10.0f %10.1f\n",
              sprintf("%d x %d", size[1], size[2]), 1e3 * sweep,
              1e3 * jags$per_iteration, jags$per_iteration / sweep, jags$compile))
  cat("  JAGS samplers:", jags$samplers, "\n")
}
