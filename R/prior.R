# Priors of the full Bayesian sampler (method "bayes"):
#   beta ~ N(beta_mean, beta_cov);
#   sigma2 ~ IG(shape, scale), or sigma ~ half-t(df, scale);
#   for each term k, D_k ~ IW(scale, df), or D_k ~ Huang-Wand(df, scales);
# IW(Psi, nu) the inverse-Wishart law with density proportional to
# |D|^(-(nu + q + 1)/2) exp(-tr(Psi D^-1)/2), IG(a, s) the inverse-gamma law
# with density proportional to v^(-(a + 1)) exp(-s/v), and Huang-Wand(nu, A)
# the mixture D | a ~ IW(2 nu diag(1/a), nu + q - 1), a_j ~ IG(1/2, 1/A_j^2),
# under which each standard deviation sqrt(D_jj) is half-t(nu, A_j) and, for
# nu = 2, every correlation is uniform on (-1, 1).
#
# pemrix_prior() records what the user gives; the values in use are resolved
# for the design of a fit (resolve_prior()), from a preset for whatever was
# not given. prior_summary() shows them.

# ---- The parts of a prior ---------------------------------------------------

prior_part <- function(kind, values) {
  for (name in names(values)) {
    value <- values[[name]]
    if (!is.null(value) && (!is.numeric(value) || !length(value) || !all(is.finite(value))))
      fail("`", name, "` of the ", prior_kind_label(kind), " prior must be finite ",
           "numbers, not ", shown_value(value), ".")
  }
  structure(c(list(kind = kind), values), class = "pemrix_prior_part")
}

prior_kind_label <- function(kind) {
  switch(kind, inverse_wishart = "inverse-Wishart", huang_wand = "Huang-Wand",
         inverse_gamma = "inverse-gamma", half_t = "half-t", kind)
}

positive_values <- function(value, name, kind) {
  if (!is.null(value) && any(value <= 0))
    fail("`", name, "` of the ", prior_kind_label(kind), " prior must be positive, ",
         "not ", quote_values(value[value <= 0]), "; the prior is improper otherwise.")
}

prior_inverse_wishart <- function(scale = NULL, df = NULL) {
  part <- prior_part("inverse_wishart", list(scale = scale, df = df))
  if (!is.null(df) && length(df) != 1L)
    fail("`df` of the inverse-Wishart prior must be one number.")
  part
}

prior_huang_wand <- function(df = 2, scales = NULL) {
  part <- prior_part("huang_wand", list(df = df, scales = scales))
  if (length(df) != 1L) fail("`df` of the Huang-Wand prior must be one number.")
  positive_values(df, "df", "huang_wand")
  positive_values(scales, "scales", "huang_wand")
  part
}

prior_inverse_gamma <- function(shape = NULL, scale = NULL) {
  part <- prior_part("inverse_gamma", list(shape = shape, scale = scale))
  for (name in c("shape", "scale")) {
    if (!is.null(part[[name]]) && length(part[[name]]) != 1L)
      fail("`", name, "` of the inverse-gamma prior must be one number.")
    positive_values(part[[name]], name, "inverse_gamma")
  }
  part
}

prior_half_t <- function(df = 3, scale = NULL) {
  part <- prior_part("half_t", list(df = df, scale = scale))
  for (name in c("df", "scale")) {
    if (!is.null(part[[name]]) && length(part[[name]]) != 1L)
      fail("`", name, "` of the half-t prior must be one number.")
    positive_values(part[[name]], name, "half_t")
  }
  part
}

# ---- The prior of a fit -------------------------------------------------------

prior_preset_names <- c("default", "conjugate", "vague", "podm0")

pemrix_prior <- function(preset = "default", beta_mean = NULL,
                         beta_cov = NULL, sigma2 = NULL, terms = NULL,
                         group_scale = NULL, group_df = NULL, position_scale = NULL,
                         position_df = NULL, sigma2_shape = NULL, sigma2_scale = NULL) {
  preset <- check_choice(preset, "preset", prior_preset_names)
  numbers <- list(beta_mean = beta_mean, beta_cov = beta_cov, group_scale = group_scale,
                  group_df = group_df, position_scale = position_scale,
                  position_df = position_df, sigma2_shape = sigma2_shape,
                  sigma2_scale = sigma2_scale)
  for (name in names(numbers)) {
    value <- numbers[[name]]
    if (!is.null(value) && (!is.numeric(value) || !length(value) || !all(is.finite(value))))
      fail("`", name, "` of the prior must be finite numbers, not ", shown_value(value), ".")
  }
  for (name in c("sigma2_shape", "sigma2_scale"))
    if (!is.null(numbers[[name]]) && (length(numbers[[name]]) != 1L || numbers[[name]] <= 0))
      fail("`", name, "` of the prior must be one positive number, not ",
           format(numbers[[name]]), "; the inverse-gamma prior of sigma2 is improper ",
           "otherwise.")
  if (!is.null(sigma2)) {
    if (!inherits(sigma2, "pemrix_prior_part") ||
        !sigma2$kind %in% c("inverse_gamma", "half_t"))
      fail("`sigma2` must be prior_inverse_gamma() or prior_half_t(), not ",
           shown_value(sigma2), ".")
    if (!is.null(sigma2_shape) || !is.null(sigma2_scale))
      fail("give the prior of sigma2 either as `sigma2` or as `sigma2_shape` and ",
           "`sigma2_scale`, not both.")
  } else if (!is.null(sigma2_shape) || !is.null(sigma2_scale)) {
    sigma2 <- prior_inverse_gamma(sigma2_shape, sigma2_scale)
  }
  if (!is.null(terms)) {
    if (!is.list(terms) || inherits(terms, "pemrix_prior_part") || is.null(names(terms)) ||
        any(is.na(names(terms)) | !nzchar(names(terms))))
      fail("`terms` must be a list of term priors named by the terms, as in ",
           "`list(Subject = prior_huang_wand())`.")
    check_unique_names(names(terms), "term priors")
    for (name in names(terms)) {
      part <- terms[[name]]
      if (!inherits(part, "pemrix_prior_part") ||
          !part$kind %in% c("inverse_wishart", "huang_wand"))
        fail("the prior of the term '", name, "' must be prior_inverse_wishart() or ",
             "prior_huang_wand(), not ", shown_value(part), ".")
    }
  }
  # The old arguments are the inverse-Wishart priors of the first two terms.
  positional <- list()
  for (kind in c("group", "position")) {
    scale <- numbers[[paste0(kind, "_scale")]]
    df <- numbers[[paste0(kind, "_df")]]
    if (!is.null(scale) || !is.null(df))
      positional[[kind]] <- prior_inverse_wishart(scale, df)
  }
  structure(list(preset = preset, beta_mean = beta_mean, beta_cov = beta_cov,
                 sigma2 = sigma2, terms = terms, positional = positional),
            class = "pemrix_prior")
}

# ---- The presets -------------------------------------------------------------------

# Each preset gives, from the data's scales `s` (data_scales()), the prior of
# sigma2 and of a term whose covariates have root mean squares `rms`. The
# prior of beta is the same in every preset but "podm0":
#   beta ~ N(0, 100 N s_y^2 (X'WX)^-1), s_y^2 the mean square of y (a prior
#     worth a hundredth of one observation, in every linear parametrisation).
# With s_e^2 the residual variance of the least-squares fit of y on the
# fixed covariates and m_kj = mean(w_kj^2) for the covariate j of term k:
#   default    sigma ~ half-t(3, A), D_k ~ Huang-Wand(2, A_kj = A / sqrt(m_kj)),
#              A = s_e / sqrt(Q + 1) with Q = sum_k q_k: every standard
#              deviation half-t(2, A_kj), correlations uniform. The variance
#              about the fixed part is shared among the Q standard
#              deviations and sigma (sum_kj A_kj^2 m_kj + A^2 = s_e^2), so
#              that no term's scale counts the other terms' variance again
#              (see ?pemrix_prior for why, and the coverage it gives).
#   conjugate  sigma2 ~ IG(1/2, s_e^2 / 2); D_k ~ IW(diag(0.1 s_e^2 / m_kj), q_k + 1)
#              (each variance IG(1, 0.05 s_e^2 / m_kj), correlations uniform).
#   vague      sigma2 ~ IG(0.001, 0.001 s_e^2); D_k ~ IW(diag(0.002 s_e^2 / m_kj),
#              q_k - 0.998) (each variance IG(0.001, 0.001 s_e^2 / m_kj)).
#   podm0      the conditional iteration's: N(0, 100 I), IW(0.01 I, 0.01),
#              IG(0.05, 0.05).
prior_presets <- list(
  default = list(
    sigma2 = function(s) list(kind = "half_t", df = 3, scale = s$shared_scale),
    term = function(s, rms) list(kind = "huang_wand", df = 2,
                                 scales = s$shared_scale / rms)),
  conjugate = list(
    sigma2 = function(s) list(kind = "inverse_gamma", shape = 0.5, scale = 0.5 * s$residual),
    term = function(s, rms) list(kind = "inverse_wishart",
                                 scale = diag(0.1 * s$residual / rms^2, length(rms)),
                                 df = length(rms) + 1)),
  vague = list(
    sigma2 = function(s) list(kind = "inverse_gamma", shape = 0.001,
                              scale = 0.001 * s$residual),
    term = function(s, rms) list(kind = "inverse_wishart",
                                 scale = diag(0.002 * s$residual / rms^2, length(rms)),
                                 df = length(rms) - 1 + 0.002)),
  podm0 = list(
    beta = function(s) list(mean = rep(0, s$p), cov = diag(100, s$p)),
    sigma2 = function(s) list(kind = "inverse_gamma", shape = 0.05, scale = 0.05),
    term = function(s, rms) list(kind = "inverse_wishart",
                                 scale = diag(0.01, length(rms)), df = 0.01),
    proper_note = " (the conditional iteration's 0.01 is proper only for one covariate)"))

# What each preset's description says, for printing a prior.
preset_descriptions <- list(
  default = c("beta normal, mean 0, covariance 100 N s_y^2 (X'WX)^-1",
              "sigma half-t(3, A)",
              paste("each term Huang-Wand(2, A / rms(w)): every sd half-t(2), correlations",
                    "uniform; A = s_e / sqrt(Q + 1), Q the number of the terms' sds")),
  conjugate = c("beta normal, mean 0, covariance 100 N s_y^2 (X'WX)^-1",
                "sigma2 inverse-gamma(1/2, s_e^2 / 2)",
                "each term inverse-Wishart(q + 1, diag(0.1 s_e^2 / mean(w^2)))"),
  vague = c("beta normal, mean 0, covariance 100 N s_y^2 (X'WX)^-1",
            "sigma2 inverse-gamma(0.001, 0.001 s_e^2)",
            "each term inverse-Wishart(q - 0.998, diag(0.002 s_e^2 / mean(w^2)))"),
  podm0 = c("beta normal(0, 100 I)", "sigma2 inverse-gamma(0.05, 0.05)",
            "each term inverse-Wishart(0.01, 0.01 I)"))

# The preset whose values fill in a part of the given kind: the fit's preset
# when its part is of that kind, otherwise the preset that has the kind
# (the default for half-t and Huang-Wand, "conjugate" for inverse-gamma and
# inverse-Wishart).
preset_for_kind <- function(preset, part, kind, s) {
  rms <- 1
  mine <- prior_presets[[preset]][[part]]
  if (identical(if (part == "term") mine(s, rms)$kind else mine(s)$kind, kind))
    return(mine)
  fallback <- if (kind %in% c("half_t", "huang_wand")) "default" else "conjugate"
  prior_presets[[fallback]][[part]]
}

# ---- Printing ---------------------------------------------------------------------

format_numbers <- function(x, digits = 4L) {
  paste(vapply(signif(as.vector(x), digits), format, character(1L), digits = digits),
        collapse = ", ")
}

# One line for a part of a prior; values not given are "from the preset".
describe_part <- function(part) {
  shown <- function(value, what) {
    if (is.null(value)) return(paste(what, "from the preset"))
    if (is.matrix(value) && nrow(value) > 1L) {
      if (all(value[upper.tri(value)] == 0))
        return(sprintf("%s diag(%s)", what, format_numbers(diag(value))))
      return(sprintf("%s a %d x %d matrix with diagonal %s", what, nrow(value),
                     ncol(value), format_numbers(diag(value))))
    }
    sprintf("%s %s", what, format_numbers(value))
  }
  inner <- switch(part$kind,
    inverse_wishart = c(shown(part$df, "df"), shown(part$scale, "scale")),
    huang_wand = c(shown(part$df, "df"), shown(part$scales, "scales")),
    inverse_gamma = c(shown(part$shape, "shape"), shown(part$scale, "scale")),
    half_t = c(shown(part$df, "df"), shown(part$scale, "scale")))
  sprintf("%s(%s)", prior_kind_label(part$kind), paste(inner, collapse = ", "))
}

print.pemrix_prior <- function(x, ...) {
  no_other_arguments(...)
  cat(sprintf("Pemrix prior, preset \"%s\" for what is not set here:\n", x$preset))
  line <- function(label, text) cat(sprintf("  %-12s %s\n", label, text))
  if (!is.null(x$beta_mean)) line("beta mean", format_numbers(x$beta_mean))
  if (!is.null(x$beta_cov))
    line("beta cov", if (is.matrix(x$beta_cov)) sprintf("a %d x %d matrix",
                                                          nrow(x$beta_cov), ncol(x$beta_cov))
                     else format_numbers(x$beta_cov))
  if (!is.null(x$sigma2)) line("sigma2", describe_part(x$sigma2))
  for (name in names(x$terms)) line(name, describe_part(x$terms[[name]]))
  if (!is.null(x$positional$group)) line("first term", describe_part(x$positional$group))
  if (!is.null(x$positional$position))
    line("second term", describe_part(x$positional$position))
  cat(sprintf("The preset \"%s\": %s;\n", x$preset,
              paste(preset_descriptions[[x$preset]], collapse = "; ")),
      "  s_y^2 the mean square of the response, s_e^2 the residual variance of its\n",
      "  least-squares fit on the fixed covariates, w a term's covariate; for a\n",
      "  binomial or Poisson response s_e is the link's unit (pi / sqrt(3) for the\n",
      "  logit link, 1 for the probit and the log) and the default's beta is on\n",
      "  the link scale (see ?pemrix_prior).\n",
      "The values in use are resolved from the data at the fit; printing the fit,\n",
      "  summary() and prior_summary() show them.\n", sep = "")
  invisible(x)
}

# The values in use, one row per part: the group (the term, or "" for beta
# and the residual), the parameter, the prior as text and where it came
# from ("given" by the user, or the preset's name).
prior_rows <- function(x, digits = 4L) {
  rows <- list()
  add <- function(group, parameter, prior, source)
    rows[[length(rows) + 1L]] <<- data.frame(group = group, parameter = parameter,
                                             prior = prior, source = source,
                                             stringsAsFactors = FALSE)
  source_of <- function(given) if (isTRUE(given)) "given" else x$preset
  p <- length(x$beta_mean)
  if (p) {
    names <- x$beta_names %||% paste0("beta[", seq_len(p), "]")
    sds <- sqrt(diag(x$beta_cov))
    correlated <- p > 1L && any(x$beta_cov[upper.tri(x$beta_cov)] != 0)
    for (k in seq_len(p))
      add("", names[k], sprintf("normal(mean %s, sd %s)%s",
                                format_numbers(x$beta_mean[k], digits),
                                format_numbers(sds[k], digits),
                                if (correlated) ", correlated" else ""),
          source_of(x$sources$beta))
  }
  if (!is.null(x$sigma2))
    add("Residual", if (x$sigma2$kind == "half_t") "sigma" else "sigma2",
        values_text(x$sigma2, digits), source_of(x$sources$sigma2))
  for (name in names(x$terms))
    add(name, "covariance", values_text(x$terms[[name]], digits),
        source_of(x$sources$terms[[name]]))
  do.call(rbind, rows)
}

# The values of a resolved prior, one line per part.
print.pemrix_prior_values <- function(x, digits = 4L, ...) {
  no_other_arguments(...)
  rows <- prior_rows(x, digits)
  label <- ifelse(nzchar(rows$group), rows$group, rows$parameter)
  label[rows$group == "Residual"] <- rows$parameter[rows$group == "Residual"]
  width <- max(nchar(label), 6L)
  notes <- ifelse(rows$source == "given", "  (given)", "")
  cat(sprintf("  %-*s %s%s\n", width, label, rows$prior, notes), sep = "")
  if (any(rows$source != "given"))
    cat(sprintf("  (the preset \"%s\" for what is not marked as given)\n", x$preset))
  invisible(x)
}

values_text <- function(part, digits) {
  switch(part$kind,
    inverse_gamma = sprintf("inverse-gamma(shape %s, scale %s)",
                            format_numbers(part$shape, digits), format_numbers(part$scale, digits)),
    half_t = sprintf("half-t(df %s, scale %s)", format_numbers(part$df, digits),
                     format_numbers(part$scale, digits)),
    inverse_wishart = {
      S <- part$scale
      sprintf("inverse-Wishart(df %s, scale %s)", format_numbers(part$df, digits),
              if (nrow(S) == 1L) format_numbers(S, digits)
              else if (all(S[upper.tri(S)] == 0))
                sprintf("diag(%s)", format_numbers(diag(S), digits))
              else sprintf("a matrix with diagonal %s", format_numbers(diag(S), digits)))
    },
    huang_wand = sprintf("Huang-Wand(df %s, %s %s%s): %s", format_numbers(part$df, digits),
                         if (length(part$scales) == 1L) "scale" else "scales",
                         format_numbers(part$scales, digits),
                         if (isTRUE(part$centred)) ", for the centred and scaled covariates"
                         else "",
                         if (length(part$scales) == 1L) sprintf("sd half-t(%s)",
                                                                format_numbers(part$df, digits))
                         else if (part$df == 2) "each sd half-t(2), correlations uniform"
                         else sprintf("each sd half-t(%s)", format_numbers(part$df, digits))))
}

# ---- prior_summary -------------------------------------------------------------------

# The priors a fit used, as rstanarm and brms name the question: a table of
# one row per part (group, parameter, prior, source), printed as lines.
prior_summary <- function(object, ...) UseMethod("prior_summary")

prior_summary.pemrix_fit <- function(object, digits = 4L, ...) {
  no_other_arguments(...)
  if (is.null(object$prior))
    fail("the conditional iteration (method = \"podm0\") has fixed priors and no ",
         "sample of a posterior: N(0, 100 I) for beta, IW(0.01 I, 0.01) for each ",
         "covariance and IG(0.05, 0.05) for sigma2 (see ?pemrix_fit).")
  structure(prior_rows(object$prior, digits), values = object$prior,
            class = c("pemrix_prior_summary", "data.frame"))
}

print.pemrix_prior_summary <- function(x, ...) {
  no_other_arguments(...)
  cat("Priors in use:\n")
  print(attr(x, "values"))
  invisible(x)
}

# ---- Resolution for a design ------------------------------------------------------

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

# The tolerance of symmetry checks, relative to the largest entry.
symmetry_tolerance <- 1e-12

positive_definite <- function(m, name, what) {
  if (!length(m)) return(m)
  if (!all(is.finite(m))) fail("`", name, "` of the prior must be finite.")
  if (max(abs(m - t(m))) > symmetry_tolerance * max(1, max(abs(m))))
    fail("`", name, "` of the prior must be symmetric.")
  scale <- sqrt(abs(diag(m)))
  ok <- all(diag(m) > 0) &&
    tryCatch({ chol(m / outer(scale, scale)); TRUE }, error = function(e) FALSE)
  if (!ok) fail("`", name, "` of the prior must be positive definite (", what, ").")
  m
}

# X'WX and X'W(y - offset) from the columns' cross-products, with no copy of
# the design (W the precision weights).
normal_equations <- function(d) {
  d <- in_order(d, c("y", "offset", "weights", "fixed"))
  p <- length(d$fixed)
  r <- if (is.null(d$offset)) d$y else d$y - d$offset
  weighted <- if (is.null(d$weights)) d$fixed else lapply(d$fixed, `*`, d$weights)
  XtX <- matrix(0, p, p)
  for (k in seq_len(p)) for (l in seq_len(k))
    XtX[k, l] <- XtX[l, k] <- sum(weighted[[k]] * d$fixed[[l]])
  list(XtX = XtX, Xty = vapply(weighted, function(x) sum(x * r), numeric(1L)))
}

# The inverse of a positive definite matrix, and a solution of A x = b,
# through the Cholesky factor of A scaled to a unit diagonal: exact in scale,
# so columns of very different sizes (1 and 1e-150) do not make it singular.
scaled_inverse <- function(A) {
  s <- sqrt(diag(A))
  chol2inv(chol(A / outer(s, s))) / outer(s, s)
}
scaled_solve <- function(A, b) drop(scaled_inverse(A) %*% b)

# Least-squares pieces of the data: X'WX, the coefficients, the residual
# variance, and the rank of the fixed design with the order in which a
# pivoted Cholesky factor of its scaled cross-products takes the columns (the
# dependent ones last).
least_squares <- function(d) {
  d <- in_order(d, c("y", "offset", "weights", "fixed"))
  p <- length(d$fixed)
  r <- if (is.null(d$offset)) d$y else d$y - d$offset
  w <- if (is.null(d$weights)) 1 else d$weights
  if (p == 0L)
    return(list(XtX = matrix(0, 0, 0), rank = 0L, pivot = integer(),
                coefficients = double(), residual = mean(w * r^2)))
  normal <- normal_equations(d)
  XtX <- normal$XtX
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
  residual <- if (is.null(d$weights)) stats::var(r) else
    sum(w * (r - sum(w * r) / sum(w))^2) / max(1, d$n - 1)
  if (rank == p) {
    coefficients <- scaled_solve(XtX, normal$Xty)
    for (k in seq_len(p)) r <- r - coefficients[k] * d$fixed[[k]]
    residual <- sum(w * r * r) / max(1, d$n - p)
  }
  list(XtX = XtX, rank = rank, pivot = pivot, coefficients = coefficients,
       residual = residual)
}

# The data's scales that the presets take: the mean square of the response
# (weighted, less the offset), the residual variance of its least-squares fit
# on the fixed covariates and its share for each standard deviation of the
# default, X'WX, and each term's root mean squares of its covariates, every
# sum in the rows' canonical order. A response that is zero in every row has
# no scale, and the scale 1 is used instead, with a warning. A binomial or
# Poisson response takes the link's unit as its residual standard deviation,
# and the default's beta is family_beta_prior()'s.
data_scales <- function(d, squares) {
  order <- d$rows
  rms <- function(columns) sqrt(vapply(columns, function(x)
    mean(if (is.null(order)) x^2 else x[order]^2), numeric(1L)))
  if (!has_residual_variance(d)) {
    # A binomial or Poisson response: the link's own unit (family.R) in
    # place of the residual standard deviation, one to every sd.
    unit <- link_unit(d$family)
    return(list(p = length(d$fixed), n = d$n, mean_square = unit^2, residual = unit^2,
                shared_scale = unit, XtX = squares$XtX,
                term_rms = lapply(d$terms, function(term) unname(rms(term$columns)))))
  }
  d <- in_order(d, c("y", "offset", "weights"))
  r <- if (is.null(d$offset)) d$y else d$y - d$offset
  w <- if (is.null(d$weights)) 1 else d$weights
  mean_square <- mean(w * r^2)
  residual <- squares$residual
  if (!is.finite(mean_square) || mean_square <= 0) {
    warn("the response", if (!is.null(d$offset)) " less the offset",
         " is 0 in every row, so the default priors, whose scales come from the ",
         "response, take the scale 1 instead; give the priors with pemrix_prior() ",
         "for a scale of your own.", class = "prior")
    mean_square <- 1
    residual <- 1
  }
  if (!is.finite(residual) || residual <= 0) residual <- mean_square
  # The default's share of the residual variance for each of the Q standard
  # deviations and sigma.
  shares <- sum(vapply(d$terms, function(term) length(term$columns), integer(1L))) +
    has_residual_variance(d)
  list(p = length(d$fixed), n = d$n, mean_square = mean_square, residual = residual,
       shared_scale = sqrt(residual / shares), XtX = squares$XtX,
       term_rms = lapply(d$terms, function(term) unname(rms(term$columns))))
}

# Whether the response's family has a residual variance sigma2 (the
# Gaussian does; a family without one has no prior for it).
has_residual_variance <- function(d) {
  family <- d$family
  if (is.null(family)) return(TRUE)
  identical(if (is.character(family)) family else family$family, "gaussian")
}

# The user's part of each term, by name; the old arguments stand for the
# first two terms.
given_term_parts <- function(prior, d) {
  names <- vapply(d$terms, `[[`, character(1L), "name")
  unknown <- setdiff(names(prior$terms), names)
  if (length(unknown))
    fail("the prior names the term ", quote_values(unknown), ", which the model ",
         "does not have; its terms are ", quote_values(names, 10L), ".")
  parts <- stats::setNames(vector("list", length(names)), names)
  for (name in names(prior$terms)) parts[[name]] <- prior$terms[[name]]
  for (k in seq_along(prior$positional)) {
    kind <- names(prior$positional)[k]
    position <- if (kind == "group") 1L else 2L
    arguments <- paste0("`", kind, c("_scale", "_df"), "`", collapse = " and ")
    if (position > length(names))
      fail(arguments, " of the prior are for the second term, but the model has ",
           "one term ('", names[1L], "'); name it in `terms`.")
    if (!is.null(parts[[names[position]]]))
      fail("the prior of the term '", names[position], "' is given twice: in `terms` ",
           "and by ", arguments, ".")
    parts[[names[position]]] <- prior$positional[[kind]]
  }
  parts
}

# The values in use for the design d: the user's parts, with the preset's
# values for whatever was not given; checked to be proper.
resolve_prior <- function(prior, d, squares = least_squares(d), check_range = TRUE) {
  if (is.null(prior)) prior <- pemrix_prior()
  if (!inherits(prior, "pemrix_prior"))
    fail("`prior` must be made by pemrix_prior(), not ", class(prior)[1L], ".")
  s <- data_scales(d, squares)
  preset <- prior_presets[[prior$preset]]
  p <- length(d$fixed)
  beta <- if (!is.null(preset$beta)) preset$beta(s) else
    if (!has_residual_variance(d)) family_beta_prior(in_order(d)) else list(
    mean = rep(0, p),
    cov = if (p) 100 * s$n * s$mean_square * scaled_inverse(s$XtX) else matrix(0, 0, 0))
  beta_mean <- prior$beta_mean %||% beta$mean
  if (length(beta_mean) == 1L) beta_mean <- rep(beta_mean, p)
  if (length(beta_mean) != p)
    fail("`beta_mean` of the prior must have ", p, ngettext(p, " value", " values"),
         " (one per fixed coefficient), not ", length(beta_mean), ".")
  beta_cov <- if (is.null(prior$beta_cov)) beta$cov else
    prior_matrix(prior$beta_cov, p, "beta_cov")
  carried <- if (check_range) check_carried else function(...) invisible()
  if (p) carried(diag(beta_cov), "the prior variance of beta", is.null(prior$beta_cov))
  if (check_range || !is.null(prior$beta_cov))
    beta_cov <- positive_definite(beta_cov, "beta_cov", "a covariance")
  sigma2 <- NULL
  if (has_residual_variance(d)) {
    sigma2 <- resolve_sigma2(prior$sigma2, prior$preset, s)
    carried(sigma2$scale, "the scale of the prior of sigma2", is.null(prior$sigma2$scale),
            power = if (sigma2$kind == "half_t") 2 else 1)
  } else if (!is.null(prior$sigma2)) {
    family <- if (is.character(d$family)) d$family else d$family$family
    fail("the ", family, " family has no residual variance, so `sigma2` of the prior ",
         "has nothing to apply to; leave it out.")
  }
  parts <- given_term_parts(prior, d)
  terms <- Map(function(term, part, rms) {
    resolved <- resolve_term(part, prior$preset, s, rms, term)
    from_data <- is.null(part$scale) && is.null(part$scales)
    what <- sprintf("the scale of the prior of the term '%s'", term$name)
    if (resolved$kind == "huang_wand") carried(resolved$scales, what, from_data, power = 2)
    else carried(diag(resolved$scale), what, from_data)
    resolved
  }, d$terms, parts, s$term_rms)
  names(terms) <- names(parts)
  sources <- list(beta = !is.null(prior$beta_mean) || !is.null(prior$beta_cov),
                  sigma2 = !is.null(prior$sigma2),
                  terms = lapply(parts, Negate(is.null)))
  structure(list(preset = prior$preset, beta_names = names(d$fixed),
                 beta_mean = as.double(beta_mean), beta_cov = beta_cov, sigma2 = sigma2,
                 terms = terms, sources = sources),
            class = "pemrix_prior_values")
}

# A value the sampler inverts (power 1) or whose inverse square it takes
# (power 2) must keep them within the double range. A preset's value that
# does not is the data's scale at fault; a user's value is the prior's.
check_carried <- function(value, what, from_data, power = 1) {
  bad <- !is.finite(value) | !is.finite(1 / abs(value)^power)
  if (!any(bad)) return(invisible())
  if (from_data)
    fail("the data's scale is beyond what the default priors can carry: ", what,
         " would be ", quote_values(value[bad]), "; rescale the response and the ",
         "covariates, or use center = TRUE.")
  fail(what, " is ", quote_values(value[bad]), ", beyond what the sampler can carry (",
       if (power == 2) "its inverse square" else "its inverse", " is not a finite ",
       "number); give a value nearer the data's scale.")
}

resolve_sigma2 <- function(part, preset, s) {
  kind <- part$kind %||% prior_presets[[preset]]$sigma2(s)$kind
  base <- preset_for_kind(preset, "sigma2", kind, s)(s)
  if (kind == "inverse_gamma")
    return(list(kind = kind, shape = part$shape %||% base$shape,
                scale = part$scale %||% base$scale))
  list(kind = kind, df = part$df %||% base$df, scale = part$scale %||% base$scale)
}

resolve_term <- function(part, preset, s, rms, term) {
  q <- length(term$columns)
  kind <- part$kind %||% prior_presets[[preset]]$term(s, rms)$kind
  source <- preset_for_kind(preset, "term", kind, s)
  base <- source(s, rms)
  if (kind == "inverse_wishart") {
    scale <- if (is.null(part$scale)) base$scale else prior_matrix(part$scale, q, "scale")
    scale <- positive_definite(scale, "scale", sprintf("an inverse-Wishart scale of the term '%s'",
                                                       term$name))
    df <- part$df %||% base$df
    if (df <= q - 1) {
      note <- if (is.null(part$df) && identical(source, prior_presets[[preset]]$term))
        prior_presets[[preset]]$proper_note
      fail("the inverse-Wishart prior of the term '", term$name, "' has df ", format(df),
           ", which makes it improper in dimension ", q, ": df must exceed ", q - 1,
           note, ".")
    }
    return(list(kind = "inverse_wishart", scale = scale, df = df))
  }
  a <- part$scales %||% base$scales
  if (length(a) == 1L) a <- rep(a, q)
  if (length(a) != q)
    fail("the Huang-Wand prior of the term '", term$name, "' needs one scale or ", q,
         " (one per coefficient), not ", length(a), ".")
  list(kind = "huang_wand", df = part$df %||% base$df, scales = unname(as.double(a)))
}

# ---- Priors on the centred scale ----------------------------------------------------

# With center = TRUE the priors given are in the data's units and are mapped
# onto the standardised scale (so the posterior is that of the fit without
# centring); the presets are set from the standardised data. values_back()
# maps the values in use back to the data's units, for printing.
centred_prior <- function(prior, d, centred, map, squares) {
  if (is.null(prior)) prior <- pemrix_prior()
  numbers <- resolve_prior(pemrix_prior(prior$preset), centred, squares)
  # The user's parts in the data's units (the preset's there are not used,
  # and may be beyond the double range when the data's scale is).
  original <- resolve_prior(prior, d, check_range = FALSE)
  numbers$sources <- original$sources
  s <- map$scale
  if (!is.null(prior$beta_mean)) {
    mean <- original$beta_mean
    if (!is.na(map$fixed$intercept))
      mean[map$fixed$intercept] <- mean[map$fixed$intercept] - map$centre
    numbers$beta_mean <- drop(map$fixed$inverse %*% mean) / s
  }
  if (!is.null(prior$beta_cov)) {
    Ax <- map$fixed$inverse
    numbers$beta_cov <- Ax %*% original$beta_cov %*% t(Ax) / s^2
  }
  if (!is.null(prior$sigma2))
    numbers$sigma2 <- map_sigma2(original$sigma2, 1 / s)
  parts <- given_term_parts(prior, d)
  for (k in seq_along(parts)) {
    if (is.null(parts[[k]])) next
    numbers$terms[[k]] <- map_term(original$terms[[k]], map$terms[[k]]$inverse / s,
                                   d$terms[[k]]$name)
  }
  numbers
}

map_sigma2 <- function(part, factor) {
  if (is.null(part)) return(part)
  if (part$kind == "inverse_gamma") part$scale <- part$scale * factor^2
  else part$scale <- part$scale * factor
  part
}

# The prior of D' = B D B' for the prior of D. A Huang-Wand prior is one of
# the same kind only when B is diagonal; otherwise it is refused (a user's
# prior, `strict`), or kept as the prior of the centred covariates' effects,
# in the response's units `factor` (a preset's, for printing).
map_term <- function(part, B, name, strict = TRUE, factor = 1) {
  if (part$kind == "inverse_wishart") {
    part$scale <- B %*% part$scale %*% t(B)
    return(part)
  }
  if (any(B[row(B) != col(B)] != 0)) {
    if (!strict) {
      part$scales <- part$scales * factor
      part$centred <- TRUE
      return(part)
    }
    fail("center = TRUE cannot carry the Huang-Wand prior of the term '", name,
         "' onto the centred scale: centring its covariates mixes its coefficients, ",
         "and the prior is not of the same kind after it; fit without centring, or ",
         "give the term an inverse-Wishart prior.")
  }
  part$scales <- part$scales * abs(diag(B))
  part
}

# The values in use on the centred scale, in the data's units.
values_back <- function(values, map) {
  s <- map$scale
  A <- map$fixed$A
  values$beta_mean <- s * drop(A %*% values$beta_mean)
  if (!is.na(map$fixed$intercept))
    values$beta_mean[map$fixed$intercept] <- values$beta_mean[map$fixed$intercept] + map$centre
  values$beta_cov <- s^2 * A %*% values$beta_cov %*% t(A)
  values$sigma2 <- map_sigma2(values$sigma2, s)
  for (k in seq_along(values$terms))
    values$terms[[k]] <- map_term(values$terms[[k]], s * map$terms[[k]]$A,
                                  names(values$terms)[k], strict = FALSE, factor = s)
  values
}
