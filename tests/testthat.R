library(testthat)
library(Pemrix)

test_check("Pemrix")
