# plot(): trace and density plots of a fit's draws, one row per variable,
# chains in colours named in a legend, axes in the response's units, the
# method that drew them in the title. A variance (or a standard deviation)
# whose long right tail would squash the bulk of its draws into the bottom of
# the panel is drawn on a log scale, and its axis says so.

plot.pemrix_fit <- function(x, variable = NULL, regex = FALSE, trace = TRUE,
                            density = TRUE, log = "auto", units = NULL, ask = NULL, ...) {
  no_other_arguments(...)
  if (!is.null(units) && !(is.character(units) && length(units) == 1L && !is.na(units) &&
                           nzchar(units)))
    fail("`units` must be NULL (the response's name stands for its unit) or one string ",
         "such as \"mm\", not ", shown_value(units), ".")
  trace <- check_flag(trace, "trace")
  density <- check_flag(density, "density")
  if (!trace && !density) fail("`trace` and `density` are both FALSE: nothing to draw.")
  if (!(identical(log, "auto") || isTRUE(log) || isFALSE(log)))
    fail("`log` must be \"auto\" (a log scale for variances with a long tail), TRUE ",
         "(for every positive variance and standard deviation) or FALSE, not ",
         shown_value(log), ".")
  if (is.null(variable)) variable <- coda::varnames(x$path)
  values <- draws_array_of(x, variable, regex)
  names <- dimnames(values)[[3L]]
  per_page <- if (length(names) <= 6L) length(names) else 4L
  pages <- ceiling(length(names) / per_page)
  if (is.null(ask)) ask <- pages > 1L && grDevices::dev.interactive()
  ask <- check_flag(ask, "ask")
  colours <- chain_colours(dim(values)[2L])
  sweeps <- path_sweeps(x)
  old <- graphics::par(mfrow = c(per_page, trace + density), mar = c(3.6, 4.4, 2, 1),
                       oma = c(0, 0, 3, 0), mgp = c(2.3, 0.7, 0), ask = FALSE)
  on.exit(graphics::par(old))
  for (page in seq_len(pages)) {
    if (page > 1L) graphics::par(ask = ask)
    shown <- names[((page - 1L) * per_page + 1L):min(length(names), page * per_page)]
    for (name in shown) {
      draws <- matrix(values[, , name], nrow = dim(values)[1L])
      what <- variable_kind(x, name, units)
      on_log <- use_log_scale(draws, what, log)
      label <- paste0(what$label, if (on_log) ", log scale")
      if (trace) trace_panel(draws, sweeps, name, label, colours, on_log,
                             legend = name == shown[1L], burnin = x$n_burnin)
      if (density) density_panel(draws, name, label, colours, on_log,
                                 legend = !trace && name == shown[1L])
    }
    page_title(plot_title(x, dim(values)))
  }
  invisible(x)
}

# The page's title on one line where it fits the device's width, else on two,
# broken after its colon, so that a narrow figure never clips it.
page_title <- function(title) {
  cex <- 1.05
  # mtext()'s cex is absolute, strwidth()'s relative to par("cex").
  width <- graphics::strwidth(title, units = "inches", cex = cex / graphics::par("cex"),
                              font = 2)
  if (width <= 0.96 * graphics::par("din")[1L]) {
    graphics::mtext(title, outer = TRUE, line = 1, cex = cex, font = 2)
    return(invisible())
  }
  at <- regexpr(": ", title, fixed = TRUE)
  lines <- if (at > 0L) c(substr(title, 1L, at), substring(title, at + 2L)) else title
  graphics::mtext(lines[1L], outer = TRUE, line = 1.6, cex = cex, font = 2)
  if (length(lines) > 1L)
    graphics::mtext(lines[2L], outer = TRUE, line = 0.4, cex = cex, font = 2)
  invisible()
}

plot_title <- function(x, dims) UseMethod("plot_title")
plot_title.pemrix_bayes <- function(x, dims)
  sprintf("Posterior draws of the full Bayesian sampler (method \"bayes\"): %s of %d draws",
          count_phrase(dims[2L], "chain", "chains"), dims[1L])
plot_title.pemrix_podm0 <- function(x, dims)
  sprintf("Path of the conditional iteration (method \"podm0\"), not posterior draws: %s of %d sweeps",
          count_phrase(dims[2L], "chain", "chains"), dims[1L])

# Colours that tell the chains apart for every kind of colour vision.
chain_colours <- function(chains) {
  grDevices::hcl.colors(max(chains, 2L), "Dark 3")[seq_len(chains)]
}

# The sweep numbers of the recorded draws.
path_sweeps <- function(x) {
  path <- if (coda::is.mcmc.list(x$path)) x$path[[1L]] else x$path
  seq(stats::start(path), by = coda::thin(path), length.out = coda::niter(path))
}

trace_panel <- function(draws, sweeps, name, label, colours, on_log, legend, burnin) {
  shown <- if (on_log) log(draws) else draws
  graphics::matplot(sweeps, shown, type = "l", lty = 1, lwd = 0.7, col = colours,
                    xlab = sprintf("sweep (after %d burn-in)", burnin), ylab = label,
                    main = name, yaxt = if (on_log) "n" else "s", font.main = 1)
  if (on_log) log_axis(2L, range(shown))
  if (legend) chain_legend(colours)
}

# Each chain's kernel density; on a log scale, the density of the log draws
# over an axis marked in the draws' own units.
density_panel <- function(draws, name, label, colours, on_log, legend) {
  shown <- if (on_log) log(draws) else draws
  estimates <- lapply(seq_len(ncol(shown)), function(c) {
    column <- shown[, c]
    if (stats::sd(column) > 0) stats::density(column) else
      list(x = column[1L] + c(-1, 0, 0, 1) * max(abs(column[1L]), 1) * 1e-3,
           y = c(0, 0, 1, 0))
  })
  xs <- range(unlist(lapply(estimates, `[[`, "x")))
  ys <- c(0, max(unlist(lapply(estimates, `[[`, "y"))))
  graphics::plot(xs, ys, type = "n", xlab = label,
                 ylab = if (on_log) "density of the log" else "density", main = name,
                 xaxt = if (on_log) "n" else "s", font.main = 1)
  if (on_log) log_axis(1L, xs)
  for (c in seq_along(estimates))
    graphics::lines(estimates[[c]]$x, estimates[[c]]$y, col = colours[c], lwd = 1.2)
  if (legend) chain_legend(colours)
}

chain_legend <- function(colours) {
  graphics::legend("topright", legend = paste("chain", seq_along(colours)), col = colours,
                   lty = 1, lwd = 2, horiz = TRUE, bg = grDevices::adjustcolor("white", 0.8),
                   cex = 0.8, box.col = "grey70")
}

# An axis for log values marked with the values themselves: 1, 2, 5 times
# powers of ten, as many as fit.
log_axis <- function(side, range) {
  powers <- seq(floor(range[1L] / log(10)) - 1, ceiling(range[2L] / log(10)) + 1)
  marks <- as.vector(outer(c(1, 2, 5), 10^powers))
  inside <- marks[log(marks) >= range[1L] & log(marks) <= range[2L]]
  if (length(inside) < 2L) inside <- signif(exp(seq(range[1L], range[2L], length.out = 4L)), 2)
  graphics::axis(side, at = log(inside), labels = format(inside, digits = 3, trim = TRUE))
}

# Whether a variable is drawn on a log scale: never for what can be
# negative; for a variance or standard deviation with log = TRUE, or with
# "auto" when the distance from the median to the 99.9th percentile exceeds
# five interquartile ranges (2.3 for a normal sample).
use_log_scale <- function(draws, what, log) {
  if (!what$positive || isFALSE(log) || any(!is.finite(draws)) || min(draws) <= 0)
    return(FALSE)
  if (isTRUE(log)) return(TRUE)
  q <- stats::quantile(draws, c(0.25, 0.5, 0.75, 0.999), names = FALSE)
  spread <- q[3L] - q[1L]
  spread > 0 && (q[4L] - q[2L]) > 5 * spread
}

# ---- What a variable is, and its units ------------------------------------------

# The kind of a variable of the draws, its axis label with its units (those
# of the response, `units` or its name, and of the covariates, their names),
# and whether it is positive.
variable_kind <- function(x, name, units = NULL) {
  y <- unit_name(units %||% x$response_label %||% "y")
  fixed <- x$fixed_names
  if (name %in% fixed) return(kind("coefficient", coefficient_unit(y, name, x$design$fixed[[name]])))
  if (name == "sigma2") return(kind("residual variance", list(name = y, y = 2), TRUE))
  if (name == "sigma") return(kind("residual sd", list(name = y, y = 1), TRUE))
  for (k in seq_along(x$terms)) {
    term <- x$terms[[k]]
    columns <- x$design$terms[[k]]$columns
    units <- lapply(term$effects, function(e) coefficient_unit(y, e, columns[[e]]))
    names(units) <- term$effects
    entries <- unname(triangle_entries(length(term$effects)))
    components <- component_names(term$name, term$effects)
    at <- match(name, components)
    if (!is.na(at)) {
      a <- term$effects[entries[at, 1L]]
      b <- term$effects[entries[at, 2L]]
      if (a == b) return(kind("variance", product_unit(units[[a]], units[[b]]), TRUE))
      return(kind("covariance", product_unit(units[[a]], units[[b]])))
    }
    for (e in term$effects) {
      if (name == sprintf("%s sd(%s)", term$name, e)) return(kind("sd", units[[e]], TRUE))
      if (startsWith(name, sprintf("%s cor(%s, ", term$name, e)))
        return(kind("correlation", NULL))
    }
    prefix <- sprintf("r_%s[", term$name)
    if (startsWith(name, prefix)) {
      effect <- sub("^.*,", "", sub("\\]$", "", name))
      return(kind("effect", units[[effect]] %||% list(name = y, y = 1)))
    }
  }
  kind("value", NULL)
}

kind <- function(what, unit, positive = FALSE) {
  label <- if (is.null(unit)) what else sprintf("%s [%s]", what, render_unit(unit))
  list(label = label, positive = positive)
}

# A name as a unit: bare when it is one word, else in parentheses.
unit_name <- function(label) {
  if (grepl("^[[:alnum:]._]+$", label)) label else paste0("(", label, ")")
}

# The unit of a coefficient: the response's for the intercept and for a
# column of 0s and 1s (a level of a factor), else the response's per the
# covariate's.
coefficient_unit <- function(y, name, column) {
  indicator <- name == "(Intercept)" ||
    (!is.null(column) && all(column == 0 | column == 1))
  unit <- list(name = y, y = 1)
  if (!indicator) unit$per <- unit_name(name)
  unit
}

product_unit <- function(a, b) list(name = a$name, y = a$y + b$y, per = c(a$per, b$per))

# "diameter", "Reaction²", "Reaction² / Days", "Reaction² / Days²".
render_unit <- function(unit) {
  power <- function(base, n) if (n == 1L) base else paste0(base, c("", "\u00b2", "\u00b3")[n])
  numerator <- power(unit$name, unit$y)
  per <- unit$per
  if (!length(per)) return(numerator)
  counts <- table(factor(per, levels = unique(per)))
  denominator <- paste(mapply(power, names(counts), as.integer(counts)), collapse = "\u00b7")
  paste(numerator, "/", denominator)
}
