# The crossed binary layouts of the families' speed benchmark: m subjects by
# J items, one Bernoulli response per cell, a covariate, subject and item
# intercepts; logit(P(y = 1)) = -0.3 + 0.8 x + a_s + b_i with sd(a) = 1 and
# sd(b) = 0.7 (the probit layouts the same predictor divided by 1.7). Every
# tool gets the same data and the same priors: beta ~ N(0, 2.5^2 I), each
# standard deviation half-t(2, A) with A = pi / sqrt(3) for the logit link
# and 1 for the probit (pemrix's Huang-Wand prior of df 2, MCMCglmm's
# parameter-expanded prior V = 1, nu = 2, alpha.V = A^2, Stan's
# student_t(2, 0, A) on the standard deviation).
binary_layout <- function(name, link = "logit") {
  size <- as.integer(strsplit(name, "x")[[1]])
  m <- size[1]; J <- size[2]
  set.seed(20240 + m + J)
  d <- expand.grid(s = seq_len(m), i = seq_len(J))
  d$x <- rnorm(nrow(d))
  eta <- -0.3 + 0.8 * d$x + rnorm(m, 0, 1)[d$s] + rnorm(J, 0, 0.7)[d$i]
  d$y <- if (link == "logit") rbinom(nrow(d), 1, plogis(eta)) else
    rbinom(nrow(d), 1, pnorm(eta / 1.7))
  d$s <- factor(d$s); d$i <- factor(d$i)
  d
}

binary_scale <- function(link) if (link == "logit") pi / sqrt(3) else 1

# Draws x parameters in one order for every tool: the two coefficients, then
# the subjects' and the items' variances.
binary_parameter_names <- c("(Intercept)", "x", "var(s)", "var(i)")
