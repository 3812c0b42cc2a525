# Fits the normal mixtures of src/gibbs/log_gamma_mixture_table.h: for whole
# shapes a, the law of e = -log G, G ~ Gamma(a, 1), in its standardized
# coordinate u = (e + digamma(a)) / sqrt(trigamma(a)), approximated by a
# mixture of normals f~ chosen to minimise the Fisher divergence
# E_f[(d/du log(f(u) / f~(u)))^2] (after a start at the Kullback-Leibler
# optimum). The Poisson sampler's Metropolis-Hastings correction accepts a
# block's proposal with a probability that falls with this quantity summed
# over the rows a block moves, whatever the mixture; its exactness does not
# depend on the fit.
#
# Nodes: a = 1 (14 components), a = 2..29 (10 components), and from 30 on
# a = 30 * 1.1^j, j = 0..134 (6 components, each fit started from the one
# before, so that the components move smoothly along the nodes and a shape
# between two nodes can interpolate their parameters in 1/sqrt(a)).
#
# Every node then gets one more component, N(0, 10^2) of weight 1e-4: a
# normal mixture's tails fall faster than the law's right tail
# (exponential in e), so a latent drawn far out in it, as where a chain
# starts with an effect far below its rows' counts, would make the state's
# ratio f / f~ so large that no proposal leaves it. The wide component keeps
# f~ above f out to some 200 standard deviations of e and changes the
# mixture by about 1e-5 where the law lives.
#
# The fits run in four parts that can run side by side (the exact nodes,
# then the geometric ones in three runs of 45, each run started afresh at
# its first node), each saved to its own file; the table is written from
# the four, every node's components in the order of their means, so that
# the two nodes about a shape pair the components that correspond (the
# largest Fisher divergence of the mixtures interpolated half way between
# nodes is printed as a check):
#
#   Rscript tools/log-gamma-mixtures.R fit 1   (2, 3, 4; about 45 minutes each)
#   Rscript tools/log-gamma-mixtures.R write [src/gibbs/log_gamma_mixture_table.h]
#
# (Copy the script elsewhere before running it: R reads a script as it
# goes, and an edit made meanwhile breaks the run.)
args <- commandArgs(trailingOnly = TRUE)
action <- if (length(args)) args[1] else "write"
part_file <- function(k) sprintf("log-gamma-mixtures-part%d.rds", k)

grid_for <- function(a, lo = -9, hi = 28, n = 3000) {
  mean <- -digamma(a); sd <- sqrt(trigamma(a))
  u <- seq(lo, hi, length.out = n)
  e <- mean + sd * u
  log_f <- -a * e - exp(-e) - lgamma(a) + log(sd)
  list(u = u, log_f = log_f, score = sd * (exp(-e) - a),
       rho = exp(log_f) / sum(exp(log_f)))
}
unpack <- function(par, C) {
  alpha <- c(0, par[seq_len(C - 1)])
  w <- exp(alpha - max(alpha))
  list(w = w / sum(w), m = par[C - 1 + seq_len(C)], v = exp(par[2 * C - 1 + seq_len(C)]))
}
pack <- function(mix) c(log(mix$w[-1] / mix$w[1]), mix$m, log(mix$v))
parts <- function(g, mix) {
  n <- length(g$u)
  d <- outer(g$u, mix$m, "-")
  precision <- matrix(1 / mix$v, n, length(mix$v), byrow = TRUE)
  lp <- -0.5 * d^2 * precision +
    matrix(log(mix$w) - 0.5 * log(2 * pi * mix$v), n, length(mix$v), byrow = TRUE)
  top <- apply(lp, 1, max)
  lse <- top + log(rowSums(exp(lp - top)))
  r <- exp(lp - lse)
  list(d = d, precision = precision, r = r, lse = lse, score = rowSums(r * (-d * precision)))
}
kl <- function(par, grid, C) {
  g <- grid
  k <- parts(g, unpack(par, C)); sum(g$rho * (g$log_f - k$lse))
}
kl_gradient <- function(par, grid, C) {
  g <- grid
  mix <- unpack(par, C); k <- parts(g, mix)
  dm <- colSums(g$rho * k$r * k$d * k$precision)
  dv <- colSums(g$rho * k$r * (-0.5 + 0.5 * k$d^2 * k$precision))
  t <- colSums(g$rho * k$r)
  -c((t - mix$w * sum(t))[-1], dm, dv)
}
fisher <- function(par, grid, C) {
  g <- grid
  k <- parts(g, unpack(par, C)); sum(g$rho * (g$score - k$score)^2)
}
# d score~ / d theta = sum_c r_c (d log(w_c phi_c) (s_c - score~) + d s_c),
# s_c = -(u - m_c) / v_c.
fisher_gradient <- function(par, grid, C) {
  g <- grid
  mix <- unpack(par, C); k <- parts(g, mix)
  residual <- g$score - k$score
  s <- -k$d * k$precision
  b <- s - k$score
  weight <- g$rho * residual * k$r
  dm <- colSums(weight * (k$d * k$precision * b + k$precision))
  dv <- colSums(weight * ((-0.5 + 0.5 * k$d^2 * k$precision) * b + k$d * k$precision))
  t <- colSums(weight * b)
  -2 * c((t - mix$w * sum(t))[-1], dm, dv)
}
fit <- function(a, C, start = NULL, iterations = 4000) {
  g <- grid_for(a)
  if (is.null(start)) {
    cdf <- cumsum(g$rho)
    at <- vapply(seq(0.5 / C, 1 - 0.5 / C, length.out = C),
                 function(p) g$u[which(cdf >= p)[1]], 0)
    par <- pack(list(w = rep(1 / C, C), m = at, v = rep(0.3, C)))
    par <- optim(par, kl, kl_gradient, grid = g, C = C, method = "BFGS",
                 control = list(maxit = iterations, reltol = 1e-15))$par
  } else {
    par <- pack(start)
  }
  par <- optim(par, fisher, fisher_gradient, grid = g, C = C, method = "BFGS",
               control = list(maxit = iterations, reltol = 1e-15))$par
  mix <- unpack(par, C)
  mix$shape <- a
  mix$divergence <- sqrt(fisher(par, grid = g, C = C))
  mix
}

say <- function(mix) {
  cat(sprintf("a = %-12.6g components %2d  sqrt(Fisher divergence) %.2e\n", mix$shape,
              length(mix$w), mix$divergence))
  flush.console()
}
geometric <- 30 * 1.1^(0:134)
fit_chain <- function(shapes, C) {
  nodes <- list()
  previous <- NULL
  for (a in shapes) {
    previous <- fit(a, C, previous, if (is.null(previous)) 4000 else 1500)
    nodes[[length(nodes) + 1L]] <- previous
    say(previous)
  }
  nodes
}
if (action == "fit") {
  part <- as.integer(args[2])
  nodes <- switch(part,
    { first <- fit(1, 14); say(first); c(list(first), fit_chain(2:29, 10)) },
    fit_chain(geometric[1:45], 6),
    fit_chain(geometric[46:90], 6),
    fit_chain(geometric[91:135], 6))
  saveRDS(nodes, part_file(part))
  quit(save = "no")
}
output <- if (length(args) > 1L) args[2] else "src/gibbs/log_gamma_mixture_table.h"
nodes <- do.call(c, lapply(1:4, function(k) readRDS(part_file(k))))
nodes <- lapply(nodes, function(mix) {
  order <- order(mix$m)
  mix$w <- mix$w[order]; mix$m <- mix$m[order]; mix$v <- mix$v[order]
  mix
})
# The mixture half way (in 1/sqrt(a)) between two geometric nodes, as the
# library interpolates it, against the law there.
halfway <- function(low, high) {
  t <- 0.5
  a <- 1 / ((1 - t) / sqrt(low$shape) + t / sqrt(high$shape))^2
  w <- exp((1 - t) * log(low$w) + t * log(high$w)); w <- w / sum(w)
  mix <- list(w = w, m = (1 - t) * low$m + t * high$m,
              v = exp((1 - t) * log(low$v) + t * log(high$v)))
  sqrt(fisher(pack(mix), grid = grid_for(a), C = length(w)))
}
between <- vapply(30:(length(nodes) - 1L), function(j) halfway(nodes[[j]], nodes[[j + 1L]]), 0)
cat(sprintf("largest sqrt(Fisher divergence) half way between geometric nodes: %.2e\n",
            max(between)))
defended <- function(mix, weight = 1e-4, variance = 100) {
  mix$w <- c((1 - weight) * mix$w, weight)
  mix$m <- c(mix$m, 0)
  mix$v <- c(mix$v, variance)
  mix
}
nodes <- lapply(nodes, defended)

number <- function(x) sprintf("%.17g", x)
row <- function(x, width) {
  x <- c(x, rep(0, width - length(x)))
  paste0("{", paste(number(x), collapse = ", "), "}")
}
lines <- c(
  "// log_gamma_mixture_table.h - the fitted nodes of log_gamma_mixture.h,",
  "// written by tools/log-gamma-mixtures.R: for each node its shape, its",
  "// number of components, and per component log(w) - log(2 pi v) / 2, the",
  "// mean and 1 / v in the standardized coordinate. Do not edit by hand.",
  "#ifndef PEMRIX_GIBBS_LOG_GAMMA_MIXTURE_TABLE_H",
  "#define PEMRIX_GIBBS_LOG_GAMMA_MIXTURE_TABLE_H",
  "",
  "#include \"gibbs/log_gamma_mixture.h\"",
  "",
  "namespace pemrix {",
  "namespace gibbs {",
  "",
  "// Nodes 0..kExactNodes - 2 serve a = 1..kExactNodes - 1; node",
  "// kExactNodes - 1 + j serves a = kExactNodes kGeometricStep^j.",
  "constexpr int kExactNodes = 30;",
  "constexpr double kGeometricStep = 1.1;",
  "",
  "constexpr MixtureNode kMixtureNodes[] = {")
for (mix in nodes) {
  C <- length(mix$w)
  lines <- c(lines, sprintf("    {%s, %d,", number(mix$shape), C),
             sprintf("     %s,", row(log(mix$w) - 0.5 * log(2 * pi * mix$v), 15)),
             sprintf("     %s,", row(mix$m, 15)),
             sprintf("     %s},", row(1 / mix$v, 15)))
}
lines <- c(lines, "};", "", "}  // namespace gibbs", "}  // namespace pemrix", "", "#endif")
writeLines(lines, output)
