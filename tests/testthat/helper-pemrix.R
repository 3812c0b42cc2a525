# A small balanced layout built without random numbers, so that building it
# leaves R's generator alone: 6 plots (groups) x 4 weeks (positions).
crossed_frame <- function(m = 6L, J = 4L) {
  g <- rep(seq_len(m), each = J)
  j <- rep(seq_len(J), times = m)
  i <- seq_len(m * J)
  data.frame(
    plot = paste0("p", g), week = j,
    x1 = sin(i), x2 = cos(1.7 * i),
    w1 = (g - 3) / 2, w2 = sqrt(g),
    z1 = log(j + 1), z2 = j^2 / 10,
    y = 1 + 0.5 * sin(i) - 0.3 * cos(1.7 * i) + 0.2 * g - 0.1 * j +
      0.3 * sin(7 * i),
    stringsAsFactors = FALSE)
}

# The fit used throughout: the data frame interface with every kind of
# covariate, quick and quiet.
quick_fit <- function(data = crossed_frame(), ..., n_kept = 20, n_burnin = 5,
                      seed = 11, progress = FALSE) {
  suppressWarnings(pemrix_fit(
    data, y = "y", fixed = c("x1", "x2"), group_covariates = c("w1", "w2"),
    position_covariates = c("z1", "z2"), group = "plot", position = "week",
    method = "podm0", n_kept = n_kept, n_burnin = n_burnin, seed = seed,
    progress = progress, ...))
}

# Runs `code` with R's generator set up by `setup`, and gives back what the
# generator looked like before and after.
generator_around <- function(setup, code) {
  setup()
  had <- exists(".Random.seed", envir = globalenv(), inherits = FALSE)
  before <- list(kind = RNGkind(),
                 seed = if (had) get(".Random.seed", envir = globalenv()))
  force(code)
  had_after <- exists(".Random.seed", envir = globalenv(), inherits = FALSE)
  after <- list(kind = RNGkind(),
                seed = if (had_after) get(".Random.seed", envir = globalenv()))
  list(before = before, after = after)
}

# The lines " %g" gives for the rows of a matrix, as the routine writes them.
formatted_lines <- function(values)
  apply(values, 1L, function(r) paste0(sprintf(" %g", r), collapse = ""))

# Evaluates code with the warnings about small effective sizes and R-hat
# muffled (the fits of the tests are short on purpose); every other warning
# goes on.
quietly_short <- function(code) {
  withCallingHandlers(code, warning = function(w) {
    if (inherits(w, c("pemrix_warning_ess", "pemrix_warning_convergence")))
      invokeRestart("muffleWarning")
  })
}
