# The table of every generic a fit answers (tests/testthat/helper-generics.R),
# run on a Penicillin fit and a random-slope fit (sleepstudy), printed as a
# Markdown table: the call, what each fit gave, and whether it is what the
# test's check asks for. Run from the repository's root with the package
# installed:
#
#   R_LIBS=_build/rlib Rscript bench/ecosystem/generics-table.R

suppressPackageStartupMessages(library(Pemrix))
for (helper in c("helper-pemrix.R", "helper-terms.R", "helper-ecosystem.R",
                 "helper-generics.R"))
  sys.source(file.path("tests", "testthat", helper), envir = globalenv())
length_draws <- function(x) as.integer(x$chains * x$n_kept)
tables <- list(Penicillin = run_generic_table(penicillin_fit()),
               "random slope" = run_generic_table(slope_fit()))
cell <- function(table, r) {
  mark <- if (is.na(table$right[r])) "" else if (table$right[r]) "" else " **wrong**"
  paste0(gsub("|", "\\|", table$result[r], fixed = TRUE), mark)
}
cat("| call | Penicillin: `diameter ~ 1 + (1 \\| plate) + (1 \\| sample)` |",
    "sleepstudy: `Reaction ~ Days + (Days \\| Subject)` |\n|---|---|---|\n")
for (r in seq_len(nrow(tables[[1]])))
  cat(sprintf("| `%s` | %s | %s |\n", gsub("|", "\\|", tables[[1]]$call[r], fixed = TRUE),
              cell(tables[[1]], r), cell(tables[[2]], r)))
wrong <- sum(!tables[[1]]$right | !tables[[2]]$right, na.rm = TRUE)
cat(sprintf("\n%d calls, %d of them wrong.\n", nrow(tables[[1]]), wrong))
