# A fit of the crossed random-effects model to the Penicillin assay data:
# 24 plates (the groups) x 6 penicillin samples (the positions), one
# diameter per plate and sample. The model has a fixed intercept and a
# random intercept for every plate and every sample. Two chains run from a
# fixed seed; the summary is printed and written, with a trace plot of the
# path, to the directory named by PEMRIX_DEMO_OUTPUT (the session's
# temporary directory by default).

library(Pemrix)

output <- Sys.getenv("PEMRIX_DEMO_OUTPUT", tempdir())
dir.create(output, recursive = TRUE, showWarnings = FALSE)

penicillin <- read.csv(system.file("extdata", "penicillin.csv", package = "Pemrix"),
                       stringsAsFactors = TRUE)
penicillin$intercept <- 1

fit <- pemrix_fit(penicillin, y = "diameter", fixed = "intercept",
                  group_covariates = "intercept",
                  position_covariates = "intercept",
                  group = "plate", position = "sample",
                  n_kept = 5000, n_burnin = 1000, chains = 2,
                  seed = 20240607, progress = FALSE,
                  directory = file.path(output, "penicillin-files"))
summary_file <- file.path(output, "penicillin-summary.txt")
trace_file <- file.path(output, "penicillin-trace.png")

# The averages each chain appended to its "aa00.out" (its last line, as the
# file is appended to on every run): all four fixed slots
# (the three unused ones hold zero covariates) and the residual variance.
averages <- do.call(rbind, lapply(seq_len(fit$chains), function(k) {
  lines <- readLines(file.path(output, "penicillin-files", paste0("chain", k), "aa00.out"))
  scan(text = lines[length(lines)], quiet = TRUE)
}))
dimnames(averages) <- list(paste("chain", seq_len(fit$chains)),
                           c("\u03b21", "\u03b22", "\u03b23", "\u03b24", "\u03c3\u00b2"))

report <- c("Averages from aa00.out:", capture.output(print(averages)), "",
            capture.output(print(summary(fit), digits = 4)), "",
            sprintf("Mean diameter of the data: %.4f mm",
                    mean(penicillin$diameter)))
cat("\n", report, sep = "\n")
writeLines(report, summary_file)

grDevices::png(trace_file, width = 900, height = 600)
plot(fit, density = FALSE)
invisible(grDevices::dev.off())

cat(sprintf("\nSummary: %s\nTrace plot: %s\n", summary_file, trace_file))
