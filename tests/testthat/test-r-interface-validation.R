# Every input the fitting routine cannot take is refused in R, before any
# native call, with a message that says what is wrong.

valid_arguments <- function() {
  list(data = crossed_frame(), y = "y", fixed = c("x1", "x2"),
       group_covariates = "w1", position_covariates = c("z1", "z2"),
       group = "plot", position = "week", n_kept = 5, n_burnin = 2, seed = 1,
       progress = FALSE)
}

with_columns <- function(args, ...) {
  extra <- list(...)
  for (name in names(extra)) args$data[[name]] <- extra[[name]]
  args
}

test_that("bad inputs are refused with a message that names the fault", {
  d <- crossed_frame()
  n <- nrow(d)
  cases <- list(
    list("a missing row", function(a) { a$data <- a$data[-3, ]; a },
         "not balanced: group 'p1' has no row at position '3'"),
    list("a repeated cell", function(a) { a$data$week[2] <- 1; a },
         "not balanced: group 'p1' has more than one row at position '1' \\(rows 1 and 2\\)"),
    list("a group covariate that varies within a group",
         function(a) { a$data$w1[6] <- 9; a },
         "Group covariate 'w1' varies within group 'p2'"),
    list("a position covariate that varies across groups",
         function(a) { a$data$z2[23] <- 5; a },
         "Position covariate 'z2' varies across groups at position '3'"),
    list("a missing response", function(a) { a$data$y[4] <- NA; a },
         "response has 1 missing or non-finite value \\(row 4\\)"),
    list("an infinite covariate", function(a) { a$data$x1[c(5, 9)] <- Inf; a },
         "Fixed covariate 'x1' has 2 missing or non-finite values \\(rows 5, 9\\)"),
    list("a missing group", function(a) { a$data$plot[2] <- NA; a },
         "the group is missing in 1 row \\(row 2\\)"),
    list("a missing position", function(a) { a$data$week[7] <- NA; a },
         "the position is missing in 1 row \\(row 7\\)"),
    list("five fixed covariates", function(a) {
      a <- with_columns(a, x3 = d$x1 * 2, x4 = d$x1 * 3, x5 = d$x1 * 4)
      a$fixed <- c("x1", "x2", "x3", "x4", "x5"); a },
      "at most 4 fixed covariates fit the model, but 5 were given"),
    list("six group covariates", function(a) {
      a$group_covariates <- rep(c("w1", "w2"), 3); a },
      "at most 5 group covariates fit the model, but 6 were given"),
    list("eight position covariates", function(a) {
      a$position_covariates <- rep(c("z1", "z2"), 4); a },
      "at most 7 position covariates fit the model, but 8 were given"),
    list("a negative number of kept sweeps", function(a) { a$n_kept <- -1; a },
         "`n_kept` must be a positive whole number, not -1"),
    list("no kept sweeps", function(a) { a$n_kept <- 0; a },
         "`n_kept` must be a positive whole number, not 0"),
    list("a negative burn-in", function(a) { a$n_burnin <- -3; a },
         "`n_burnin` must be a non-negative whole number, not -3"),
    list("a fractional burn-in", function(a) { a$n_burnin <- 2.5; a },
         "`n_burnin` must be a non-negative whole number, not 2.5"),
    list("no chains", function(a) { a$chains <- 0; a },
         "`chains` must be a positive whole number, not 0"),
    list("counts beyond an int", function(a) {
      a$n_kept <- .Machine$integer.max; a$n_burnin <- 1; a },
      "`n_kept` \\+ `n_burnin` must not exceed"),
    list("an unknown column", function(a) { a$fixed <- c("x1", "nope"); a },
         "`fixed` names 'nope', which is not a column of `data`"),
    list("a factor covariate", function(a) {
      a <- with_columns(a, soil = factor(rep(c("clay", "sand"), 12)))
      a$fixed <- "soil"; a },
      "Fixed covariate 'soil' is not numeric \\(it is factor\\)"),
    list("a character response", function(a) {
      a$data$y <- as.character(a$data$y); a },
      "the response `y` must be numeric, not character"),
    list("data that is not a data frame", function(a) {
      a$data <- as.list(a$data); a },
      "`data` must be a data frame"),
    list("two group columns", function(a) { a$group <- c("plot", "week"); a },
         "`group` must name one column of `data`"),
    list("no response", function(a) { a$y <- NULL; a }, "`y` is missing"),
    list("no positions", function(a) { a$position <- NULL; a },
         "`position` is missing"),
    list("a single row", function(a) { a$data <- a$data[1, ]; a },
         "the fit needs at least two rows"),
    list("a bad seed", function(a) { a$seed <- "seven"; a },
         "`seed` must be a single whole number"),
    list("a bad progress flag", function(a) { a$progress <- NA; a },
         "`progress` must be TRUE or FALSE"),
    list("a bad directory", function(a) { a$directory <- c("a", "b"); a },
         "`directory` must be a single directory name"),
    list("a covariate matrix of the wrong length", function(a) {
      list(y = d$y, fixed = cbind(d$x1, d$x2)[-1, ], group = d$plot,
           position = d$week, progress = FALSE) },
      "`fixed` has 23 rows but `y` has 24 values"),
    list("identifiers of the wrong length", function(a) {
      list(y = d$y, group = d$plot[-1], position = d$week, progress = FALSE) },
      "`group` has 23 values but `y` has 24"),
    list("a list as covariates", function(a) {
      list(y = d$y, fixed = list(1, 2), group = d$plot, position = d$week,
           progress = FALSE) },
      "`fixed` must be numeric")
  )
  for (case in cases) {
    args <- case[[2]](valid_arguments())
    expect_error(do.call(pemrix_fit, args), case[[3]], info = case[[1]])
  }
})

test_that("a refused call leaves no file and the generator untouched", {
  directory <- tempfile("pemrix-refused-")
  set.seed(5)
  seed <- .Random.seed
  args <- valid_arguments()
  args$data$w1[6] <- 9
  args$directory <- directory
  expect_error(do.call(pemrix_fit, args), "varies within group")
  expect_false(dir.exists(directory))
  expect_identical(.Random.seed, seed)
})
