# A fit of the crossed random-effects model to the Penicillin assay data:
# 24 plates (the groups) x 6 penicillin samples (the positions), one
# diameter per plate and sample. Each group and each position gets a random
# intercept, and the model a fixed intercept; the unused covariate slots are
# zero. The fit runs in a temporary directory, so that "aa00.path" and
# "aa00.out" land there, and the averages from "aa00.out" are printed.

library(Pemrix)

penicillin <- read.csv(system.file("extdata", "penicillin.csv", package = "Pemrix"),
                       stringsAsFactors = TRUE)
# podm0 takes the rows group by group, and within a group the positions in
# the same order.
penicillin <- penicillin[order(penicillin$plate, penicillin$sample), ]
plates <- nlevels(penicillin$plate)
samples <- nlevels(penicillin$sample)
stopifnot(all(table(penicillin$plate, penicillin$sample) == 1))

# The 17 columns of a data row: y, x[1..4], w[1..5], z[1..7].
N <- plates * samples
rows <- cbind(y = penicillin$diameter,
              x1 = 1, x2 = 0, x3 = 0, x4 = 0,
              w1 = 1, w2 = 0, w3 = 0, w4 = 0, w5 = 0,
              z1 = 1, z2 = 0, z3 = 0, z4 = 0, z5 = 0, z6 = 0, z7 = 0)
data_rows <- as.vector(t(rows))  # row after row

kept <- 5000L
burnin <- 1000L
seed <- 20240607L

run_dir <- tempfile("pemrix-demo-")
dir.create(run_dir)
old <- setwd(run_dir)
set.seed(seed)
invisible(.C("podm0", as.integer(plates), as.integer(samples), as.double(data_rows),
             as.integer(length(data_rows)), as.integer(N), kept, burnin,
             PACKAGE = "Pemrix"))
averages <- scan("aa00.out", quiet = TRUE)
recorded <- length(readLines("aa00.path"))
setwd(old)
unlink(run_dir, recursive = TRUE)

names(averages) <- c("\u03b21", "\u03b22", "\u03b23", "\u03b24", "\u03c3\u00b2")
cat(sprintf("\nPenicillin assay: %d plates x %d samples, %d sweeps (%d burn-in, %d recorded), seed %d\n",
            plates, samples, kept + burnin, burnin, recorded, seed))
cat("Averages over the recorded sweeps (aa00.out):\n")
print(round(averages, 4))
cat(sprintf("Mean diameter of the data: %.4f mm\n", mean(penicillin$diameter)))
