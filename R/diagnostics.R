# Effective sample sizes of a fit's path, computed once per quantity per fit
# (new_fit() stores them; the warning and summary() read them).
#
# The estimator is the multi-chain one of Stan and the posterior package
# (Vehtari, Gelman, Simpson, Carpenter and Buerkner 2021, "Rank-normalization,
# folding, and localization", their basic ESS): each chain's autocovariances
# by the fast Fourier transform, combined with the between-chain variance
# into autocorrelations of the pooled draws, summed by Geyer's initial
# monotone sequence. Its cost is O(N log N) per quantity, so that a path of
# 10^5 draws takes milliseconds.

# The autocovariances at lags 0..n-1 of x (divisor n).
autocovariances <- function(x) {
  n <- length(x)
  size <- 2^ceiling(log2(2 * n))
  centred <- c(x - mean(x), numeric(size - n))
  power <- Mod(stats::fft(centred))^2
  Re(stats::fft(power, inverse = TRUE))[seq_len(n)] / (size * n)
}

# The effective size of one quantity from its draws, a matrix of iterations
# x chains; NA when the draws do not vary or are not finite.
effective_size <- function(draws) {
  n <- nrow(draws)
  chains <- ncol(draws)
  if (n < 4L || anyNA(draws) || !all(is.finite(draws))) return(NA_real_)
  # Draws on a scale where squares neither overflow nor underflow.
  spread <- max(abs(draws - mean(draws)))
  if (!is.finite(spread) || spread == 0) return(NA_real_)
  draws <- (draws - mean(draws)) / spread
  acov <- vapply(seq_len(chains), function(m) autocovariances(draws[, m]), numeric(n))
  within <- mean(acov[1L, ]) * n / (n - 1)
  between <- if (chains > 1L) stats::var(colMeans(draws)) else 0
  pooled <- (n - 1) / n * within + between
  if (!(pooled > 0)) return(NA_real_)
  rho <- 1 - (within - rowMeans(acov)) / pooled
  rho[1L] <- 1
  # Geyer: sums of adjacent pairs while they are positive, made monotone.
  pairs <- floor(n / 2)
  sums <- rho[2 * seq_len(pairs) - 1L] + rho[2 * seq_len(pairs)]
  positive <- which(sums <= 0)
  last <- if (length(positive)) positive[1L] - 1L else pairs
  if (last < 1L) last <- 1L
  sums <- cummin(sums[seq_len(last)])
  tau <- -1 + 2 * sum(sums)
  tau <- max(tau, 1 / log10(n * chains))
  n * chains / tau
}

# The effective sizes of every quantity of a path (coda mcmc or mcmc.list),
# named as its quantities.
path_effective_sizes <- function(path) {
  chains <- if (coda::is.mcmc.list(path)) lapply(path, as.matrix) else list(as.matrix(path))
  names <- colnames(chains[[1L]])
  n <- nrow(chains[[1L]])
  sizes <- vapply(seq_along(names), function(j)
    effective_size(matrix(vapply(chains, function(chain) chain[, j], numeric(n)), n)),
    numeric(1L))
  stats::setNames(sizes, names)
}
