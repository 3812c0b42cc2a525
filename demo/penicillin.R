# The Penicillin assay (Davies and Goldsmith 1972): the diameter of the zone
# of inhibited growth for 6 penicillin samples, each tested on each of 24
# plates. Plates and samples are crossed random factors; the model is
#
#   diameter ~ 1 + (1 | plate) + (1 | sample):
#
# a fixed intercept (the mean diameter), a random intercept per plate and a
# random intercept per sample, and a residual error. Two chains of the
# conditional iteration run from a fixed seed on the data centred and scaled
# (center = TRUE, which keeps the iteration's fixed priors off the data's
# scale); the fit is printed, summarised and written, with a trace plot of
# its path, to the directory named by PEMRIX_DEMO_OUTPUT (the session's
# temporary directory by default).

library(Pemrix)

output <- Sys.getenv("PEMRIX_DEMO_OUTPUT", tempdir())
dir.create(output, recursive = TRUE, showWarnings = FALSE)

penicillin <- read.csv(system.file("extdata", "penicillin.csv", package = "Pemrix"),
                       stringsAsFactors = TRUE)

fit <- pemrix_fit(diameter ~ 1 + (1 | plate) + (1 | sample), data = penicillin,
                  n_kept = 5000, n_burnin = 1000, chains = 2, seed = 20240607,
                  center = TRUE, progress = FALSE)
summary_file <- file.path(output, "penicillin-summary.txt")
trace_file <- file.path(output, "penicillin-trace.png")

report <- c(
  "Model: diameter ~ 1 + (1 | plate) + (1 | sample)",
  "  a fixed intercept, a random intercept for each of the 24 plates and for",
  "  each of the 6 samples, and a residual error.",
  "",
  capture.output(print(fit, digits = 4)), "",
  capture.output(print(summary(fit), digits = 4)), "",
  sprintf("Mean diameter of the data: %.4f mm", mean(penicillin$diameter)))
cat("", report, sep = "\n")
writeLines(report, summary_file)

grDevices::png(trace_file, width = 900, height = 800)
plot(fit, density = FALSE)
invisible(grDevices::dev.off())

cat(sprintf("\nSummary: %s\nTrace plot: %s\n", summary_file, trace_file))
