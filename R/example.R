# The package's built-in example: a small simulated diallel fitted by the Gibbs sampler.

# Simulates a full diallel of `numj` parental strains: every ordered cross j x k, the inbreds
# j x j included, with `reps` offspring each. The model has an intercept (fixed prior
# variance), one additive effect per strain (each parent contributes its effect once, an inbred
# twice) and one symmetric epistatic effect per unordered pair of distinct strains (the same
# effect for j x k and k x j).
example_diallel <- function(numj = 5, reps = 12, mu = 10, tau_additive = 1,
                            tau_epistatic = 0.25, sigma2 = 1) {
  pairs <- rbind(rep(seq_len(numj), rev(seq_len(numj)) - 1),
                 unlist(lapply(seq_len(numj), function(j) seq_len(numj)[-seq_len(j)])))
  npair <- ncol(pairs)
  crosses <- expand.grid(mother = seq_len(numj), father = seq_len(numj))
  crosses <- crosses[rep(seq_len(nrow(crosses)), each = reps), ]
  n <- nrow(crosses)
  p <- 1 + numj + npair
  X <- matrix(0, n, p)
  X[, 1] <- 1
  for (i in seq_len(n)) {
    j <- crosses$mother[i]
    k <- crosses$father[i]
    X[i, 1 + j] <- X[i, 1 + j] + 1
    X[i, 1 + k] <- X[i, 1 + k] + 1
    if (j != k) {
      pair <- which(pairs[1, ] == min(j, k) & pairs[2, ] == max(j, k))
      X[i, 1 + numj + pair] <- 1
    }
  }
  additive <- stats::rnorm(numj, sd = sqrt(tau_additive))
  additive <- additive - mean(additive)
  epistatic <- stats::rnorm(npair, sd = sqrt(tau_epistatic))
  epistatic <- epistatic - mean(epistatic)
  beta <- c(mu, additive, epistatic)
  y <- drop(X %*% beta) + stats::rnorm(n, sd = sqrt(sigma2))
  names(beta) <- c("intercept", paste0("additive ", seq_len(numj)),
                   paste0("epistatic ", pairs[1, ], "x", pairs[2, ]))
  list(X = X, y = y, beta = beta, numj = numj, npair = npair,
       tau = c(additive = tau_additive, epistatic = tau_epistatic), sigma2 = sigma2)
}

# Runs the sampler on a diallel from example_diallel() for `iters` iterations: the intercept
# has the fixed prior variance 1e4, the additive and the epistatic effects are two groups with
# sampled variances. Returns the chain (one row per iteration: coefficients, the two group
# variances, sigma^2) and the likelihood chain.
run_example_sampler <- function(d, iters) {
  X <- d$X
  y <- d$y
  n <- nrow(X)
  p <- ncol(X)
  numj <- d$numj
  XtX <- crossprod(X)
  DpBeta <- matrix(0L, p, 3)
  DpBeta[1, 1] <- 1L
  DpBeta[1 + seq_len(numj), 2] <- 1L
  DpBeta[1 + numj + seq_len(d$npair), 3] <- 1L
  # Every object the sampler writes into is freshly allocated here; the arguments left out are
  # NULL (no Student-t noise, unknown sex, missing responses or callback).
  run <- run_dense_sampler(list(
    snumj = as.integer(numj), sX = X, sY = y, sXtX = XtX, sXtY = drop(crossprod(X, y)),
    sSumYSq = sum(y^2), sBeta = rep(0.1, p),
    stau = c(1, 1),                   # the two sampled group variances
    sSigma = stats::var(y), sLikelihood = numeric(1),
    sCodaChain = matrix(0, iters, p + 3), sChainLikelihood = numeric(iters),
    sQ = owned(XtX), sInvQ = matrix(0, p, p), sInvSqQ = matrix(0, p, p),
    sDpBeta = DpBeta, sTauFixed = 1e4,  # the intercept's prior variance
    dftau = c(2, 2), mtau = c(1, 0.25), smSigma = 1, sdfSigma = 2, MyWantDiag = numeric(p),
    sCrossModel = 0L, sBetaHybridLevel = 0L, sAsymNotASym = c(0, 1),
    jCross = integer(numj * (numj + 1) / 2), kCross = integer(numj * (numj + 1) / 2),
    jCrossO = integer(numj * (numj - 1) / 2), kCrossO = integer(numj * (numj - 1) / 2),
    sfW = numeric(max(n, p)), sVerbose = 0L, sFixNonFinite = 0L, sStartIter = 0L))
  chain <- run$sCodaChain
  colnames(chain) <- c(names(d$beta), "tau additive", "tau epistatic", "sigma2")
  list(chain = chain, loglik = run$sChainLikelihood)
}

# Runs the sampler entry directly on a diallel from example_diallel() and prints the posterior
# means next to the true values: every buffer the entry needs is built here by hand.
corvane_core_example <- function(iters = 3000, burnin = iters %/% 2, seed = 1) {
  set.seed(seed)
  d <- example_diallel()
  fit <- run_example_sampler(d, iters)
  kept <- fit$chain[seq(burnin + 1, iters), , drop = FALSE]
  truth <- c(d$beta, d$tau, d$sigma2)
  post <- colMeans(kept)
  lo <- apply(kept, 2, stats::quantile, 0.025)
  hi <- apply(kept, 2, stats::quantile, 0.975)
  cat(sprintf("Simulated diallel: %d strains, %d observations, %d coefficients\n",
              d$numj, nrow(d$X), ncol(d$X)))
  cat(sprintf("Gibbs sampler: %d iterations, the first %d discarded\n\n", iters, burnin))
  table <- data.frame(true = truth, posterior.mean = post, lower.95 = lo, upper.95 = hi,
                      row.names = colnames(fit$chain))
  print(round(table, 3))
  invisible(list(data = d, chain = fit$chain, loglik = fit$loglik, summary = table))
}

# The package's main job on a built-in example: a diallel with known effects from
# simulate_diallel(), fitted by diallel(), with the posterior means printed next to the truth.
# Only what the model identifies is compared: the effects of each class centred on their class
# mean (the mean of a class moves into the intercept or, for the inbred class, into the overall
# inbreeding term) and the sex effect, draw by draw.
corvane_example <- function(n_strains = 5, n_per_cross = 8, chains = 2, iter = 2000,
                            seed = 1, core = FALSE) {
  check_flag(core, "core")
  iter <- check_count(iter, "iter", 2)
  if (core) return(corvane_core_example(iters = iter, seed = seed))
  set.seed(seed)
  d <- simulate_diallel(n_strains = n_strains, n_per_cross = n_per_cross, sex = TRUE,
                        sex_effect = 1, mean = 10)
  fit <- diallel(y ~ 1, d, sex = "sex", chains = chains, iter = iter, seed = seed,
                 progress = FALSE)
  truth <- attr(d, "truth")
  draws <- as.matrix(fit)
  centred <- centred_effects(fit$layout, draws, truth)
  table <- data.frame(true = centred$truth, posterior.mean = colMeans(centred$draws),
                      lower.95 = apply(centred$draws, 2, stats::quantile, 0.025),
                      upper.95 = apply(centred$draws, 2, stats::quantile, 0.975),
                      row.names = colnames(centred$draws))
  inside <- table$true >= table$lower.95 & table$true <= table$upper.95
  cat(sprintf("Simulated diallel: %d strains, %d offspring, every cross with sex recorded\n",
              n_strains, nrow(d)))
  cat(sprintf("Fitted by diallel(): %d chains x %d iterations (half warm-up)\n", chains,
              iter))
  cat("Effects centred within their class (what the model identifies) and the sex effect\n\n")
  print(round(table, 3))
  cat(sprintf("\n%d of %d identified true effects lie inside their 95%% interval\n",
              sum(inside), length(inside)))
  invisible(list(data = d, fit = fit, summary = table))
}

# The identified contrasts of a layout's effects: each class's effects minus their class mean,
# for every draw (rows of `draws`) and for the truth, with the sex effect beside them.
centred_effects <- function(layout, draws, truth) {
  keep <- intersect("sex", layout$fixed)
  D <- draws[, keep, drop = FALSE]
  tr <- truth[keep]
  for (g in layout$groups) {
    idx <- layout$coef_names[which(layout$group_of == g)]
    D <- cbind(D, draws[, idx, drop = FALSE] - rowMeans(draws[, idx, drop = FALSE]))
    tr <- c(tr, truth[idx] - mean(truth[idx]))
  }
  list(draws = D, truth = tr)
}
