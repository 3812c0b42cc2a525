# Priors of the full Bayesian sampler (method "bayes"):
#   beta ~ N(beta_mean, beta_cov),
#   D_b ~ IW(group_scale, group_df), D_c ~ IW(position_scale, position_df),
#   sigma2 ~ IG(sigma2_shape, sigma2_scale),
# IW(Psi, nu) the inverse-Wishart law with density proportional to
# |D|^(-(nu + q + 1)/2) exp(-tr(Psi D^-1)/2) and IG(a, s) the inverse-gamma
# law with density proportional to v^(-(a + 1)) exp(-s/v).

pemrix_prior <- function(preset = c("default", "podm0"), beta_mean = NULL,
                         beta_cov = NULL, group_scale = NULL, group_df = NULL,
                         position_scale = NULL, position_df = NULL,
                         sigma2_shape = NULL, sigma2_scale = NULL) {
  preset <- match.arg(preset)
  given <- list(beta_mean = beta_mean, beta_cov = beta_cov, group_scale = group_scale,
                group_df = group_df, position_scale = position_scale,
                position_df = position_df, sigma2_shape = sigma2_shape,
                sigma2_scale = sigma2_scale)
  for (name in names(given)) {
    value <- given[[name]]
    if (!is.null(value) && (!is.numeric(value) || !all(is.finite(value))))
      fail("`", name, "` of the prior must be finite numbers.")
  }
  structure(c(list(preset = preset), given), class = "pemrix_prior")
}

print.pemrix_prior <- function(x, ...) {
  cat(sprintf("Pemrix prior (preset \"%s\")", x$preset))
  set <- names(Filter(Negate(is.null), unclass(x)[-1L]))
  cat(if (length(set)) paste0("; set: ", paste(set, collapse = ", ")) else "", "\n")
  invisible(x)
}

# A matrix of the given order from a scalar (times the identity), a vector
# (the diagonal) or a matrix.
prior_matrix <- function(value, q, name) {
  if (length(value) == 1L) return(diag(as.vector(value), q))
  if (is.matrix(value)) {
    if (!identical(dim(value), c(q, q)))
      fail("`", name, "` of the prior must be ", q, " x ", q, ", not ",
           nrow(value), " x ", ncol(value), ".")
    return(unname(value))
  }
  if (length(value) == q) return(diag(as.vector(value), q))
  fail("`", name, "` of the prior must be a number, ", q, " numbers or a ", q,
       " x ", q, " matrix.")
}

positive_definite <- function(m, name, what) {
  if (max(abs(m - t(m))) > 1e-12 * max(1, max(abs(m))))
    fail("`", name, "` of the prior must be symmetric.")
  ok <- tryCatch({ chol(m); TRUE }, error = function(e) FALSE)
  if (!ok) fail("`", name, "` of the prior must be positive definite (", what, ").")
  m
}

# X'X and X'y from the columns' cross-products, with no copy of the design.
normal_equations <- function(d) {
  p <- length(d$fixed)
  XtX <- matrix(0, p, p)
  for (k in seq_len(p)) for (l in seq_len(k))
    XtX[k, l] <- XtX[l, k] <- crossprod(d$fixed[[k]], d$fixed[[l]])[1L]
  list(XtX = XtX, Xty = vapply(d$fixed, function(x) crossprod(x, d$y)[1L], numeric(1L)))
}

# Least-squares pieces of the data, from the columns' cross-products (no copy
# of the design): X'X, the coefficients, the residual variance, and the rank
# of the fixed design with the order in which a pivoted Cholesky factor of
# its scaled cross-products takes the columns (the dependent ones last).
least_squares <- function(d) {
  p <- length(d$fixed)
  if (p == 0L)
    return(list(XtX = matrix(0, 0, 0), rank = 0L, pivot = integer(),
                coefficients = double(), residual = mean(d$y^2)))
  normal <- normal_equations(d)
  XtX <- normal$XtX
  Xty <- normal$Xty
  scale <- sqrt(diag(XtX))
  scale[scale == 0] <- 1
  factor <- suppressWarnings(chol(XtX / outer(scale, scale), pivot = TRUE, tol = 1e-10))
  rank <- attr(factor, "rank")
  pivot <- attr(factor, "pivot")
  if (any(diag(XtX) == 0)) {
    rank <- min(rank, sum(diag(XtX) > 0))
    pivot <- c(which(diag(XtX) > 0), which(diag(XtX) == 0))
  }
  coefficients <- rep(NA_real_, p)
  residual <- stats::var(d$y)
  if (rank == p) {
    coefficients <- solve(XtX, Xty)
    r <- d$y
    for (k in seq_len(p)) r <- r - coefficients[k] * d$fixed[[k]]
    residual <- sum(r * r) / max(1, d$n - p)
  }
  list(XtX = XtX, rank = rank, pivot = pivot, coefficients = coefficients,
       residual = residual)
}

# The priors in numbers for the design d: the preset's values for whatever
# the user did not set. The default preset takes its scales from the data,
# so that a fit of c y is the fit of y scaled by c:
#   beta ~ N(0, 100 N s_y^2 (X'X)^-1), s_y^2 the mean square of y (a prior
#     worth a hundredth of one observation, in every linear parametrisation);
#   sigma2 ~ IG(1/2, s_e^2 / 2), s_e^2 the residual variance of the
#     least-squares fit of y on the fixed covariates (one pseudo-observation);
#   D_b ~ IW(diag(0.1 s_e^2 / mean(w_k^2)), q_b + 1), D_c likewise (each
#     variance's marginal IG(1, 0.05 s_e^2 / mean(w_k^2)), correlations
#     uniform).
# The preset "podm0" gives the conditional iteration's priors: N(0, 100 I),
# IW(0.01 I, 0.01) and IG(0.05, 0.05).
resolve_prior <- function(prior, d, squares = least_squares(d)) {
  if (is.null(prior)) prior <- pemrix_prior()
  if (!inherits(prior, "pemrix_prior"))
    fail("`prior` must be made by pemrix_prior(), not ", class(prior)[1L], ".")
  p <- length(d$fixed)
  q_b <- length(d$group_covariates)
  q_c <- length(d$position_covariates)
  residual <- squares$residual
  if (!is.finite(residual) || residual <= 0) residual <- max(mean(d$y^2), 1e-300)
  default <- if (prior$preset == "podm0") list(
    beta_mean = rep(0, p), beta_cov = diag(100, p), group_scale = diag(0.01, q_b),
    group_df = 0.01, position_scale = diag(0.01, q_c), position_df = 0.01,
    sigma2_shape = 0.05, sigma2_scale = 0.05) else {
      mean_square <- function(columns) vapply(columns, function(x) mean(x^2), numeric(1L))
      list(beta_mean = rep(0, p),
           beta_cov = if (p) 100 * d$n * mean(d$y^2) * solve(squares$XtX) else
             matrix(0, 0, 0),
           group_scale = diag(0.1 * residual / mean_square(d$group_covariates), q_b),
           group_df = q_b + 1,
           position_scale = diag(0.1 * residual / mean_square(d$position_covariates), q_c),
           position_df = q_c + 1,
           sigma2_shape = 0.5, sigma2_scale = 0.5 * residual)
    }
  pick <- function(name) if (is.null(prior[[name]])) default[[name]] else prior[[name]]
  beta_mean <- pick("beta_mean")
  if (length(beta_mean) == 1L) beta_mean <- rep(beta_mean, p)
  if (length(beta_mean) != p)
    fail("`beta_mean` of the prior must have ", p, ngettext(p, " value", " values"),
         " (one per fixed coefficient), not ", length(beta_mean), ".")
  resolved <- list(
    beta_mean = as.double(beta_mean),
    beta_cov = positive_definite(prior_matrix(pick("beta_cov"), p, "beta_cov"),
                                 "beta_cov", "a covariance"),
    group_scale = positive_definite(prior_matrix(pick("group_scale"), q_b, "group_scale"),
                                    "group_scale", "an inverse-Wishart scale"),
    group_df = pick("group_df"),
    position_scale = positive_definite(prior_matrix(pick("position_scale"), q_c,
                                                    "position_scale"),
                                       "position_scale", "an inverse-Wishart scale"),
    position_df = pick("position_df"),
    sigma2_shape = pick("sigma2_shape"), sigma2_scale = pick("sigma2_scale"))
  for (kind in list(list("group_df", q_b, d$group$name),
                    list("position_df", q_c, d$position$name))) {
    df <- resolved[[kind[[1L]]]]
    if (length(df) != 1L || df <= kind[[2L]] - 1)
      fail("`", kind[[1L]], "` of the prior is ", format(df), ", which makes the ",
           "inverse-Wishart prior of the ", kind[[3L]], " effects' covariance ",
           "improper in dimension ", kind[[2L]], ": it must exceed ", kind[[2L]] - 1,
           if (prior$preset == "podm0" && is.null(prior[[kind[[1L]]]]))
             " (the conditional iteration's 0.01 is proper only for one covariate)",
           ".")
  }
  for (name in c("sigma2_shape", "sigma2_scale")) {
    value <- resolved[[name]]
    if (length(value) != 1L || value <= 0)
      fail("`", name, "` of the prior must be one positive number, not ",
           format(value), "; the inverse-gamma prior of sigma2 is improper otherwise.")
  }
  resolved
}

# The priors the sampler gets, on the scale it fits: with center = TRUE the
# priors given are in the data's units and are mapped onto the standardised
# scale (so the posterior is that of the fit without centring), and the
# defaults are set from the standardised data.
bayes_prior <- function(prior, d, fitted_design, map, squares) {
  if (is.null(map)) {
    numbers <- resolve_prior(prior, d, squares)
    return(list(numbers = numbers, original = numbers))
  }
  preset <- if (is.null(prior)) "default" else prior$preset
  numbers <- resolve_prior(pemrix_prior(preset), fitted_design, squares)
  if (is.null(prior)) return(list(numbers = numbers, original = NULL))
  original <- resolve_prior(prior, d)
  s2 <- map$scale^2
  given <- function(name) !is.null(prior[[name]])
  Ax <- solve(map$fixed$A)
  if (given("beta_mean")) {
    mean <- original$beta_mean
    if (!is.na(map$fixed$intercept))
      mean[map$fixed$intercept] <- mean[map$fixed$intercept] - map$centre
    numbers$beta_mean <- drop(Ax %*% mean) / map$scale
  }
  if (given("beta_cov")) numbers$beta_cov <- Ax %*% original$beta_cov %*% t(Ax) / s2
  for (kind in c("group", "position")) {
    name <- paste0(kind, "_scale")
    if (given(name)) {
      Aw <- solve(map[[kind]]$A)
      numbers[[name]] <- Aw %*% original[[name]] %*% t(Aw) / s2
    }
    df <- paste0(kind, "_df")
    if (given(df)) numbers[[df]] <- original[[df]]
  }
  if (given("sigma2_shape")) numbers$sigma2_shape <- original$sigma2_shape
  if (given("sigma2_scale")) numbers$sigma2_scale <- original$sigma2_scale / s2
  list(numbers = numbers, original = original)
}
