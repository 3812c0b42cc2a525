# estimate_null and nonnull_proportion: their checks, and their values
# against the characteristic-function estimators computed here in R.

# The null of the empirical characteristic function at the first grid
# frequency t = j/200 where its modulus falls to n^-gamma.
reference_null <- function(z, gamma) {
  n <- length(z)
  threshold <- exp(-gamma * log(n))
  for (j in 1:1000) {
    t <- j / 200
    C <- sum(cos(t * z)) / n
    S <- sum(sin(t * z)) / n
    D <- -sum(z * sin(t * z)) / n
    E <- sum(z * cos(t * z)) / n
    R <- sqrt(C^2 + S^2)
    if (is.nan(R) || R <= threshold || j == 1000) break
  }
  list(mean = (C * E - S * D) / R^2, sd = sqrt(-(C * D + S * E) / (t * R^2)))
}

# The largest shortfall of the weighted, standardised cosine mean from that
# of a standard normal sample, over t = 0, 0.1, ..., about sqrt(log n).
reference_proportion <- function(z, mean, sd) {
  n <- length(z)
  z <- (z - mean) / sd
  xi <- (0:100) / 100
  weights <- 1 - abs(xi)
  best <- 0
  for (j in 0:floor(sqrt(log(n)) / 0.1)) {
    t <- j * 0.1
    factors <- exp((t * xi)^2 * 0.5)
    cosines <- vapply(t * xi, function(s) sum(cos(s * z)) / n, numeric(1))
    e <- 1 - sum(weights * factors * cosines) / sum(weights)
    if (!is.nan(e) && e > best) best <- e
  }
  best
}

# A fixed sample: a shifted, widened null with a tail of non-null effects.
mixture_sample <- function() {
  p <- (1:400 - 0.5) / 400
  c(0.3 + 1.2 * qnorm(p), 3 + qnorm((1:40 - 0.5) / 40))
}

test_that("estimate_null agrees with the estimator computed in R", {
  cases <- list(
    list("mixture, gamma 0.1", mixture_sample(), 0.1),
    list("mixture, gamma 0.3", mixture_sample(), 0.3),
    list("short asymmetric sample", c(-0.4, 0.1, 0.35, 1.2, 2.5, -1.1, 0.8), 0.2),
    list("one value", 1.75, 0.1))
  for (case in cases) {
    expect_equal(estimate_null(case[[2]], case[[3]]),
                 reference_null(case[[2]], case[[3]]), tolerance = 1e-12,
                 info = case[[1]])
  }
  # Pairs v, -v side by side: the sine sums cancel exactly.
  expect_identical(estimate_null(c(0.5, -0.5, 1.5, -1.5, 2.2, -2.2))$mean, 0)
  # A sample of normal quantiles gives back their mean and sd.
  null <- estimate_null(0.3 + 1.2 * qnorm((1:400 - 0.5) / 400))
  expect_equal(unlist(null), c(mean = 0.3, sd = 1.2), tolerance = 0.01)
})

test_that("nonnull_proportion agrees with the estimator computed in R", {
  z <- mixture_sample()
  cases <- list(
    list("theoretical null", z, 0, 1),
    list("estimated null", z, 0.3, 1.2),
    list("two values", c(0.2, -1.3), 0.1, 0.9),
    list("one value", 2, 0, 1))
  for (case in cases) {
    expect_equal(nonnull_proportion(case[[2]], case[[3]], case[[4]]),
                 reference_proportion(case[[2]], case[[3]], case[[4]]),
                 tolerance = 1e-12, info = case[[1]])
  }
  expect_identical(nonnull_proportion(2, 0, 1), 0)
  # 40 of 440 values are non-null; the estimate is of that order.
  expect_gt(nonnull_proportion(z, 0.3, 1.2), 0.05)
  expect_lt(nonnull_proportion(z, 0.3, 1.2), 0.15)
})

test_that("the estimators refuse samples and parameters they cannot use", {
  cases <- list(
    list(quote(estimate_null("a")), "`z` must be a numeric vector"),
    list(quote(estimate_null(numeric())), "`z` is empty"),
    list(quote(estimate_null(c(1, NA, 3))), "`z` has 1 missing or non-finite value \\(at 2\\)"),
    list(quote(estimate_null(c(1, Inf, -Inf))), "`z` has 2 missing or non-finite values \\(at 2, 3\\)"),
    list(quote(estimate_null(1:5, gamma = 0)), "`gamma` must be a single finite positive number"),
    list(quote(estimate_null(1:5, gamma = c(0.1, 0.2))), "`gamma` must be a single finite positive number"),
    list(quote(nonnull_proportion(factor(1:3))), "`z` must be a numeric vector"),
    list(quote(nonnull_proportion(c(NaN, 1))), "`z` has 1 missing or non-finite value"),
    list(quote(nonnull_proportion(1:5, mean = NA)), "`mean` must be a single finite number"),
    list(quote(nonnull_proportion(1:5, sd = 0)), "`sd` must be a single finite positive number"),
    list(quote(nonnull_proportion(1:5, sd = -1)), "`sd` must be a single finite positive number"),
    list(quote(nonnull_proportion(1:5, sd = Inf)), "`sd` must be a single finite positive number"))
  for (case in cases)
    expect_error(eval(case[[1]]), case[[2]], info = deparse(case[[1]]))
})

test_that("estimates that mean nothing come with a warning that names the cause", {
  set.seed(1)
  z <- rnorm(1000)
  cases <- list(
    list("an outlier far outside the bulk", function() estimate_null(c(z[-1], 1e6)),
         "1 value lies far outside the bulk of the sample \\(1000000 at 1000"),
    list("a gamma whose threshold no frequency reaches", function() estimate_null(z, gamma = 1),
         "no frequency of the grid .* n\\^-gamma = 0.001 \\(gamma = 1, n = 1000\\)"),
    list("a sample of one value", function() nonnull_proportion(rep(2, 100)),
         "the estimate 1.239 lies outside \\[0, 1\\].*every value of the sample is the same"),
    list("a null far from the sample", function() nonnull_proportion(z, mean = 1e300),
         "lies outside \\[0, 1\\].*the null N\\(1e\\+300, 1\\^2\\) lies far from the sample"))
  for (case in cases) expect_warning(case[[2]](), case[[3]], info = case[[1]])
  # The value is still the formula's.
  expect_identical(suppressWarnings(nonnull_proportion(rep(2, 100))),
                   .C("pemrix_nonnull_proportion", rep(2, 100), 100L, 0, 1,
                      proportion = 0, PACKAGE = "Pemrix")$proportion)
  # Ordinary samples give no warning.
  expect_silent(estimate_null(z))
  expect_silent(nonnull_proportion(z))
})
