# center = TRUE: the fit runs on the response and covariates centred and
# scaled, and every result is mapped back to the data's own units.
#
# Within each kind of covariate (fixed, group, position) a column of ones is
# that kind's intercept. Every other non-constant column x_k becomes
# (x_k - c_k) / s_k, with s_k its standard deviation and c_k its mean when the
# kind has an intercept to absorb the shift (0 otherwise). Coefficients of
# the centred columns map back linearly: theta = A theta', where
# A[k, k] = 1 / s_k and, with an intercept i, A[i, k] = -c_k / s_k. The
# response becomes (y - c_y) / s_y, c_y its mean when the fixed part has an
# intercept; so beta = s_y A_x beta' (plus c_y on the intercept), every
# effect b = s_y A_w b', every covariance D = s_y^2 A D' A' and
# sigma2 = s_y^2 sigma2'. The maps are exact; what changes is where the
# fixed priors of the method act.

intercept_of <- function(columns) {
  which(vapply(columns, function(x) all(x == 1), logical(1L)))[1L]
}

# The centred columns of one kind and the map A back.
center_kind <- function(columns) {
  q <- length(columns)
  A <- diag(q)
  intercept <- intercept_of(columns)
  for (k in seq_len(q)) {
    if (!is.na(intercept) && k == intercept) next
    x <- columns[[k]]
    s <- stats::sd(x)
    if (!is.finite(s) || s == 0) next
    centre <- if (is.na(intercept)) 0 else mean(x)
    columns[[k]] <- (x - centre) / s
    A[k, k] <- 1 / s
    if (!is.na(intercept)) A[intercept, k] <- -centre / s
  }
  list(columns = columns, A = A, intercept = intercept)
}

center_design <- function(d) {
  fixed <- center_kind(d$fixed)
  group <- center_kind(d$group_covariates)
  position <- center_kind(d$position_covariates)
  scale <- stats::sd(d$y)
  if (!is.finite(scale) || scale == 0) scale <- 1
  centre <- if (is.na(fixed$intercept)) 0 else mean(d$y)
  centred <- d
  centred$y <- (d$y - centre) / scale
  centred$fixed <- fixed$columns
  centred$group_covariates <- group$columns
  centred$position_covariates <- position$columns
  list(design = centred,
       map = list(centre = centre, scale = scale, fixed = fixed, group = group,
                  position = position))
}

# The linear map of a covariance's upper triangle (upper_entries order)
# under D = A D' A'.
triangle_map <- function(A) {
  q <- nrow(A)
  entries <- which(upper.tri(diag(q), diag = TRUE), arr.ind = TRUE)
  entries <- entries[order(entries[, "col"], entries[, "row"]), , drop = FALSE]
  M <- matrix(0, nrow(entries), nrow(entries))
  for (e in seq_len(nrow(entries))) {
    D <- matrix(0, q, q)
    D[entries[e, 1L], entries[e, 2L]] <- 1
    D[entries[e, 2L], entries[e, 1L]] <- 1
    mapped <- A %*% D %*% t(A)
    M[, e] <- mapped[entries]
  }
  M
}

# Maps a matrix of draws (or one row of estimates) back: columns in the order
# of parameter_names().
uncenter_values <- function(values, map, d) {
  values <- as.matrix(values)
  p <- length(d$fixed)
  q_b <- length(d$group_covariates)
  q_c <- length(d$position_covariates)
  s2 <- map$scale^2
  out <- values
  fixed <- seq_len(p)
  if (p > 0L) {
    out[, fixed] <- map$scale * (values[, fixed, drop = FALSE] %*% t(map$fixed$A))
    if (!is.na(map$fixed$intercept))
      out[, map$fixed$intercept] <- out[, map$fixed$intercept] + map$centre
  }
  out[, p + 1L] <- s2 * values[, p + 1L]
  at <- p + 1L
  for (kind in list(list(q = q_b, A = map$group$A), list(q = q_c, A = map$position$A))) {
    entries <- at + seq_len(kind$q * (kind$q + 1L) / 2L)
    if (length(entries))
      out[, entries] <- s2 * (values[, entries, drop = FALSE] %*% t(triangle_map(kind$A)))
    at <- at + length(entries)
  }
  out
}

# Effects of the levels (levels x q) back in the data's units.
uncenter_effects <- function(effects, scale, A) scale * (effects %*% t(A))
