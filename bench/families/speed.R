# Effective draws per second of every parameter of a crossed binary model:
# pemrix against MCMCglmm and Stan (rstan), on the layouts of layouts.R
# with the same data and priors. Comparison only: none of these packages is
# a dependency of Pemrix.
#
#   Rscript bench/families/speed.R TOOL LINK ITERATIONS LAYOUT...
#
# TOOL is pemrix, MCMCglmm or stan; LINK logit or probit (MCMCglmm fits the
# logit link as family "categorical", whose residual variance is fixed at 1
# on the latent scale, an overdispersed version of the model; its probit
# as "threshold" with the residual fixed at 1, the same model as pemrix's).
# One line per layout: layout N tool link iterations seconds
# min_ess_per_s | ess_per_s of each parameter, then the posterior means.
# Seconds count the kept iterations only: pemrix's and MCMCglmm's runs'
# times times kept / total, Stan's sampling time without its warm-up.
# pemrix runs on one thread, or on PEMRIX_BENCH_THREADS threads.
args <- commandArgs(trailingOnly = TRUE)
tool <- args[1]; link <- args[2]; iterations <- as.integer(args[3])
layouts <- args[-(1:3)]
here <- dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)))
source(file.path(here, "layouts.R"))
suppressMessages(library(coda))

report <- function(name, d, draws, seconds) {
  colnames(draws) <- binary_parameter_names
  ess <- effectiveSize(mcmc(draws))
  rate <- ess / seconds
  cat(sprintf("%s %d %s %s %d %.2f %.4g |%s\n", name, nrow(d), tool, link, nrow(draws),
              seconds, min(rate), paste(sprintf(" %.4g", rate), collapse = "")))
  cat(sprintf("#   mean %s\n#   ess  %s\n", paste(sprintf("%.4g", colMeans(draws)), collapse = " "),
              paste(sprintf("%.0f", ess), collapse = " ")))
  flush(stdout())
}

run_pemrix <- function(name, d) {
  suppressMessages(library(Pemrix))
  A <- binary_scale(link)
  prior <- pemrix_prior(beta_mean = 0, beta_cov = diag(2.5^2, 2),
                        terms = list(s = prior_huang_wand(2, A), i = prior_huang_wand(2, A)))
  burnin <- max(200, iterations %/% 10)
  time <- system.time(fit <- suppressWarnings(pemrix_fit(
    y ~ x + (1 | s) + (1 | i), data = d, family = binomial(link), prior = prior,
    n_kept = iterations, n_burnin = burnin, seed = 1, keep_effects = FALSE,
    progress = FALSE, threads = as.integer(Sys.getenv("PEMRIX_BENCH_THREADS", "1")))))[["elapsed"]]
  draws <- as.matrix(fit$path)[, c("(Intercept)", "x", "s (Intercept)", "i (Intercept)")]
  report(name, d, draws, time * iterations / (iterations + burnin))
}

run_mcmcglmm <- function(name, d) {
  suppressMessages(library(MCMCglmm))
  A <- binary_scale(link)
  px <- list(V = 1, nu = 2, alpha.mu = 0, alpha.V = A^2)
  prior <- list(B = list(mu = c(0, 0), V = diag(2.5^2, 2)), R = list(V = 1, fix = 1),
                G = list(G1 = px, G2 = px))
  burnin <- max(200, iterations %/% 10)
  family <- if (link == "logit") "categorical" else "threshold"
  set.seed(1)
  time <- system.time(fit <- MCMCglmm(y ~ x, random = ~ s + i, family = family, data = d,
                                      prior = prior, nitt = iterations + burnin,
                                      burnin = burnin, thin = 1, verbose = FALSE,
                                      pr = FALSE))[["elapsed"]]
  draws <- cbind(as.matrix(fit$Sol)[, 1:2], as.matrix(fit$VCV)[, c("s", "i")])
  report(name, d, draws, time * iterations / (iterations + burnin))
}

stan_code <- "
data {
  int<lower=1> N; int<lower=1> M; int<lower=1> J;
  int<lower=0, upper=1> y[N]; vector[N] x;
  int<lower=1, upper=M> s[N]; int<lower=1, upper=J> i[N];
  real<lower=0> A; int<lower=0, upper=1> probit;
}
parameters {
  vector[2] beta; real<lower=0> sd_s; real<lower=0> sd_i;
  vector[M] z_s; vector[J] z_i;
}
model {
  vector[N] eta = beta[1] + beta[2] * x + sd_s * z_s[s] + sd_i * z_i[i];
  beta ~ normal(0, 2.5);
  sd_s ~ student_t(2, 0, A); sd_i ~ student_t(2, 0, A);
  z_s ~ std_normal(); z_i ~ std_normal();
  if (probit) y ~ bernoulli(Phi(eta)); else y ~ bernoulli_logit(eta);
}
"

run_stan <- function(name, d) {
  suppressMessages(library(rstan))
  # Debian's BH keeps Boost's headers in /usr/include, where rstan does not
  # look by itself.
  boost <- if (dir.exists(file.path(system.file(package = "BH"), "include")))
    file.path(system.file(package = "BH"), "include") else "/usr/include"
  model <- stan_model(model_code = stan_code, boost_lib = boost)
  data <- list(N = nrow(d), M = nlevels(d$s), J = nlevels(d$i), y = d$y, x = d$x,
               s = as.integer(d$s), i = as.integer(d$i), A = binary_scale(link),
               probit = as.integer(link == "probit"))
  warmup <- max(200, iterations)
  fit <- sampling(model, data = data, chains = 1, iter = warmup + iterations,
                  warmup = warmup, seed = 1, refresh = 0)
  seconds <- get_elapsed_time(fit)[, "sample"]
  post <- as.matrix(fit, pars = c("beta", "sd_s", "sd_i"))
  draws <- cbind(post[, 1:2], post[, "sd_s"]^2, post[, "sd_i"]^2)
  report(name, d, draws, seconds)
}

runner <- switch(tool, pemrix = run_pemrix, MCMCglmm = run_mcmcglmm, stan = run_stan,
                 stop("unknown tool ", tool))
for (name in layouts) runner(name, binary_layout(name, link))
