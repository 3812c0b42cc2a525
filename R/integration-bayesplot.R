# Graphical posterior predictive checks through bayesplot: pp_check() draws
# replicated responses of the fit's rows (posterior_predict()) and hands
# them, with the observed response, to bayesplot's ppc_<type>() function.
# Registered when bayesplot is loaded.

pp_check.pemrix_fit <- function(object, type = "dens_overlay", ndraws = NULL,
                                draw_ids = NULL, group = NULL, x = NULL, seed = NULL, ...) {
  if (!requireNamespace("bayesplot", quietly = TRUE))
    fail("pp_check() needs the bayesplot package; install it with ",
         "install.packages(\"bayesplot\").")
  if (!is.character(type) || length(type) != 1L || is.na(type))
    fail("`type` must name one of bayesplot's checks, such as \"dens_overlay\", not ",
         shown_value(type), ".")
  checks <- sub("^ppc_", "", grep("^ppc_", getNamespaceExports("bayesplot"), value = TRUE))
  checks <- setdiff(checks, c("data", "loo_intervals", "loo_pit", "loo_pit_overlay",
                              "loo_pit_qq", "loo_pit_data", "loo_ribbon"))
  type <- check_choice(type, "type", sort(checks))
  check <- getExportedValue("bayesplot", paste0("ppc_", type))
  # Checks that draw every replicate (the overlays) take a few; the others
  # summarise all of them.
  if (is.null(ndraws) && is.null(draw_ids) && grepl("overlay|hist|boxplot|freqpoly", type))
    ndraws <- min(50L, length_draws(object))
  yrep <- posterior_predict.pemrix_fit(object, ndraws = ndraws, draw_ids = draw_ids,
                                       seed = seed)
  arguments <- list(y = object$design$y, yrep = yrep)
  accepted <- names(formals(check))
  frame <- model.frame.pemrix_fit(object)
  variable_of <- function(name, what) {
    if (!is.character(name) || length(name) != 1L || !name %in% names(frame))
      fail("`", what, "` must name a variable of the model frame (",
           quote_values(names(frame), 10L), "), not ", shown_value(name), ".")
    frame[[name]]
  }
  if (!is.null(group)) {
    if (!"group" %in% accepted)
      fail("`group` is for the grouped checks (such as \"dens_overlay_grouped\"); ",
           "ppc_", type, "() does not take it.")
    arguments$group <- variable_of(group, "group")
  } else if (grepl("grouped", type)) {
    fail("ppc_", type, "() needs `group`, the name of a grouping variable of the model.")
  }
  if (!is.null(x)) {
    if (!"x" %in% accepted)
      fail("`x` is for the checks that plot against a variable (such as ",
           "\"intervals\"); ppc_", type, "() does not take it.")
    arguments$x <- variable_of(x, "x")
  }
  do.call(check, c(arguments, list(...)))
}
