# The Penicillin assay (Davies and Goldsmith 1972): the diameter of the zone
# of inhibited growth for 6 penicillin samples, each tested on each of 24
# plates. Plates and samples are crossed random factors; the model is
#
#   diameter ~ 1 + (1 | plate) + (1 | sample):
#
# a fixed intercept (the mean diameter), a random intercept per plate and a
# random intercept per sample, and a residual error.
#
# It is fitted twice, from the same seed: by the full Bayesian sampler
# (method "bayes", the default, under its default priors), whose draws are a
# posterior sample with credible intervals, and by the library's conditional
# iteration (method "podm0"), which gives point estimates only, on the data
# centred and scaled so that its fixed priors stay off the data's scale. Everything printed is
# also written, with trace plots of both paths, to the directory named by
# PEMRIX_DEMO_OUTPUT (the session's temporary directory by default).

library(Pemrix)

output <- Sys.getenv("PEMRIX_DEMO_OUTPUT", tempdir())
dir.create(output, recursive = TRUE, showWarnings = FALSE)

data(penicillin, package = "Pemrix")
model <- diameter ~ 1 + (1 | plate) + (1 | sample)

posterior <- pemrix_fit(model, data = penicillin, method = "bayes",
                        n_kept = 5000, n_burnin = 1000, chains = 2, seed = 20240607,
                        progress = FALSE)
# The iteration's intercept mixes slowly, which its effective-size warning
# says; the warning is shown with the iteration's own results below.
iteration_warnings <- character()
iteration <- withCallingHandlers(
  pemrix_fit(model, data = penicillin, method = "podm0",
             n_kept = 5000, n_burnin = 1000, chains = 2, seed = 20240607,
             center = TRUE, progress = FALSE),
  warning = function(w) {
    iteration_warnings <<- c(iteration_warnings, conditionMessage(w))
    invokeRestart("muffleWarning")
  })

# The two side by side: the sampler's posterior medians with 95 % credible
# intervals, the iteration's averages with their Monte Carlo errors. The
# iteration divides each variance's sum of squares by m + 6.01 (plates) and
# J + 8.01 (samples) where a moment estimate divides by m - 1 and J - 1: its
# variances are shrunk by design, by these factors for this layout.
quantities <- c("(Intercept)", "plate (Intercept)", "sample (Intercept)", "sigma2")
intervals <- confint(posterior, parm = quantities)
iteration_table <- Pemrix:::statistics(iteration)
plates <- nlevels(factor(penicillin$plate))
samples <- nlevels(factor(penicillin$sample))
shrinkage <- c(NA, (plates - 1) / (plates + 6.01), (samples - 1) / (samples + 8.01), NA)
side <- data.frame(
  "posterior median" = posterior$diagnostics[quantities, "q50"],
  "95% lower" = intervals[, 1], "95% upper" = intervals[, 2],
  "iteration" = iteration$estimates[quantities],
  "MC s.e." = iteration_table[quantities, "MCSE mean"],
  "iteration's shrinkage" = ifelse(is.na(shrinkage), "", sprintf("%.2f", shrinkage)),
  check.names = FALSE, row.names = c("intercept (mean diameter, mm)",
                                     "plate variance", "sample variance",
                                     "residual variance"))
shrinkage_note <- strwrap(sprintf(paste(
  "The iteration's variances are shrunk by design: it divides the plates' sum of",
  "squares by m + 6.01 = %.2f and the samples' by J + 8.01 = %.2f, where a moment",
  "estimate divides by m - 1 = %d and J - 1 = %d, so on this layout it reports about",
  "%.2f times the plate variance and %.2f times the sample variance (see ?pemrix_fit);",
  "the sampler's medians are posterior summaries, not shrunk."),
  plates + 6.01, samples + 8.01, plates - 1L, samples - 1L, shrinkage[2], shrinkage[3]),
  width = 76)

report <- c(
  "Model: diameter ~ 1 + (1 | plate) + (1 | sample)",
  "  a fixed intercept, a random intercept for each of the 24 plates and for",
  "  each of the 6 samples, and a residual error.",
  "",
  "The full Bayesian sampler (method \"bayes\"):",
  capture.output(print(summary(posterior), digits = 4)), "",
  "The conditional iteration (method \"podm0\"), for comparison:",
  capture.output(print(iteration, digits = 4)),
  if (length(iteration_warnings))
    c("", strwrap(paste("Warning from the iteration:", iteration_warnings), width = 76,
                  exdent = 2)),
  "",
  "Side by side:",
  local({
    width <- options(width = 110)
    on.exit(options(width))
    capture.output(print(side, digits = 4))
  }), shrinkage_note, "",
  sprintf("Mean diameter of the data: %.4f mm", mean(penicillin$diameter)))
cat("", report, sep = "\n")
summary_file <- file.path(output, "penicillin-summary.txt")
writeLines(report, summary_file)

# Trace and density plots of both paths: the chains in colours named in a
# legend, axes in mm (mm squared for the variances), the method in the title,
# and the sample variance, whose draws have a long right tail with six
# samples, on a log scale.
trace_file <- file.path(output, "penicillin-trace.png")
grDevices::png(trace_file, width = 1400, height = 1100, res = 110)
plot(posterior, units = "mm")
invisible(grDevices::dev.off())
iteration_file <- file.path(output, "penicillin-iteration-trace.png")
grDevices::png(iteration_file, width = 1400, height = 1100, res = 110)
plot(iteration, units = "mm")
invisible(grDevices::dev.off())

cat(sprintf("\nSummary: %s\nTrace plots: %s, %s\n", summary_file, trace_file,
            iteration_file))
