# Every generic of the table in helper-generics.R on a Penicillin fit and a
# random-slope fit: each gives what its check says, none NULL or an error.

test_that("every generic gives a right answer on a Penicillin fit and a random-slope fit", {
  skip_under_valgrind()
  skip_if_not_installed("lme4")
  for (fit in list(penicillin_fit(), slope_fit())) {
    table <- run_generic_table(fit)
    wrong <- table[!is.na(table$right) & !table$right, ]
    expect_identical(nrow(wrong), 0L,
                     info = paste(wrong$call, wrong$result, sep = ": ", collapse = "\n"))
  }
})
