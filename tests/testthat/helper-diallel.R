# Fixtures for the modelling-interface tests.

# A fit assembled from made-up chains on the sampler's (standardised) scale, so that the fit's
# methods can be checked against the same draws without running the sampler.
fake_diallel_fit <- function(data, formula = y ~ 1, sex = NULL, effects = "full",
                             sex_effects = FALSE, chains = 2, draws = 50, seed = 1) {
  setup <- suppressMessages(Corvane:::diallel_setup(
    formula, data, sex = sex, effects = effects, sex_effects = sex_effects))
  set.seed(seed)
  ncol <- setup$p + setup$ntau + 1
  runs <- lapply(seq_len(chains), function(i) {
    M <- matrix(rnorm(draws * ncol, sd = 0.3), draws, ncol)
    M[, setup$p + seq_len(setup$ntau + 1)] <- rexp(draws * (setup$ntau + 1))
    list(draws = M, loglik = rnorm(draws), ymiss = NULL, sex_prob = NULL, weights = NULL)
  })
  fit <- Corvane:::assemble_fit(quote(diallel(formula = y ~ 1)), setup, runs, "mcmc",
                                iter = 2 * draws, warmup = draws, thin = 1, seed = NULL)
  list(fit = fit, setup = setup, runs = runs)
}

# Parent fixture for end-to-end fits: a simulated diallel with known effects.
sim_diallel <- function(seed, ...) {
  set.seed(seed)
  simulate_diallel(...)
}
