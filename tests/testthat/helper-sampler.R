# Builders for calls of the sampler entry RunDiallelAlgorithmNoNet.
#
#   args <- sampler_args(n = 40, groups = c(2, 3))   # a valid 57-argument call, as a named list
#   args$sVerbose <- 2L                              # change what the test is about
#   out <- run_sampler(args)                         # out$value: the returned object
#                                                    # out$args:  every argument after the run
#
# The sampler overwrites its arguments in place, so run_sampler() hands it fresh copies of every
# vector (never a constant of the test's code) and returns those copies. Functions and
# environments (Extractor, NamesSpace) are passed as they are.

# The entry's argument names, in the order of its call, as the package writes them.
sampler_arg_names <- Corvane:::dense_sampler_arguments

# A fresh copy of an atomic object (same type and attributes), so that in-place writes of the
# sampler never reach another object.
fresh_copy <- function(x) {
  if (is.null(x) || !is.atomic(x)) return(x)
  unserialize(serialize(x, NULL))
}
copy_args <- function(args) {
  out <- lapply(args, fresh_copy)
  # lapply keeps NULL elements of a list, but make sure of the names and the order
  stopifnot(identical(names(out), sampler_arg_names))
  out
}

# A small simulated design and every buffer of a valid call.
#   n, p           observations and coefficients (p defaults to n_fixed + sum(groups))
#   n_fixed        leading coefficients with fixed prior variances tau_fixed
#   groups         sizes of the sampled groups, taking the coefficients after the fixed ones
#                  in order; coefficients beyond them belong to no group (flat prior 0)
#   iters          rows of the chains
#   block          rows m of sInvQ/sInvSqQ (blocked draw when m < p); NULL for p
#   tnoise         Student-t degrees of freedom (weights start at 1), or NULL
#   missing_y      0-based positions of missing responses, or NULL
#   unknown_sex    number u of observations (the first u) of unknown sex; column 2 of sX is
#                  then the sex coding (-0.5 / +0.5)
#   cross_variances  give stauCrosses (numj x 2 values of 1)
#   fixed_point    give OldBeta (fixed-point mode); tolerance: sTolerance
sampler_args <- function(n = 40, n_fixed = 1, groups = c(2, 3), p = n_fixed + sum(groups),
                         iters = 5, numj = 4, seed = 1, sigma2 = 1, tau_fixed = 100,
                         tau = 1, block = NULL, tnoise = NULL, missing_y = NULL,
                         unknown_sex = 0, cross_variances = FALSE, verbose = 0L,
                         start_iter = 0L, fixed_point = FALSE, tolerance = NULL) {
  stopifnot(p >= n_fixed + sum(groups), unknown_sex == 0 || p >= 2)
  set.seed(seed)
  ntau <- length(groups)
  X <- matrix(rnorm(n * p), n, p)
  if (n_fixed > 0) X[, 1] <- 1
  sex <- NULL
  if (unknown_sex > 0 || p >= 2) {
    sex <- rbinom(n, 1, 0.5)
    if (unknown_sex > 0) X[, 2] <- sex - 0.5
  }
  truth <- rnorm(p)
  y <- drop(X %*% truth) + rnorm(n, sd = sqrt(sigma2))
  members <- rep(seq_len(ntau), groups)
  DpBeta <- matrix(0L, p, n_fixed + ntau)
  for (i in seq_len(n_fixed)) DpBeta[i, i] <- 1L
  for (g in seq_len(ntau)) DpBeta[n_fixed + which(members == g), n_fixed + g] <- 1L
  m <- if (is.null(block)) p else block
  ncross <- if (cross_variances) numj * 2 else 0
  XtX <- crossprod(X)
  u <- unknown_sex
  args <- list(
    snumj = as.integer(numj), sX = X, sY = y, sXtX = XtX, sXtY = drop(crossprod(X, y)),
    sSumYSq = sum(y^2), sBeta = rep(0.1, p), stau = rep(tau, ntau), sSigma = sigma2,
    sLikelihood = 0, sCodaChain = matrix(0, iters, p + ntau + (if (verbose >= 2) ncross else 0) + 1),
    sChainLikelihood = numeric(iters), sQ = XtX + 0, sInvQ = matrix(0, m, m),
    sInvSqQ = matrix(0, m, m), sDpBeta = DpBeta, sTauFixed = rep(tau_fixed, n_fixed),
    dftau = rep(2, ntau), mtau = rep(1, ntau), smSigma = 1, sdfSigma = 2,
    MyWantDiag = numeric(p), sCrossModel = 0L, sBetaHybridLevel = 0L,
    stauCrosses = if (cross_variances) rep(1, ncross) else NULL, sAsymNotASym = c(0, 1),
    jCross = integer(numj * (numj + 1) / 2), kCross = integer(numj * (numj + 1) / 2),
    jCrossO = integer(numj * (numj - 1) / 2), kCrossO = integer(numj * (numj - 1) / 2),
    VecOWeights = if (!is.null(tnoise)) rep(1, n) else NULL, sfW = numeric(max(n, p)),
    dfTNoise = tnoise, sSpare1 = NULL, sSpare2 = NULL, sSpare3 = NULL,
    sVerbose = as.integer(verbose),
    sVecOWeightsSum = if (!is.null(tnoise)) numeric(n) else NULL,
    sVecOWeightsChain = if (!is.null(tnoise)) matrix(0, iters, n) else NULL,
    sFixNonFinite = 0L, sStartIter = as.integer(start_iter), sPrintIter = NULL,
    ListUnknownGender = if (u > 0) seq_len(u) - 1L else NULL,
    GXX = if (u > 0) { G <- matrix(0, u, p); G[, 2] <- 0.5; G } else NULL,
    ImputedGender = if (u > 0) as.integer(sex[seq_len(u)]) else NULL,
    sGenderPrior = if (u > 0) 0.5 else NULL,
    ImputedGenderChain = if (u > 0) matrix(0L, iters, u) else NULL,
    Wanted = NULL, Extractor = NULL, sState = NULL, NamesSpace = NULL,
    OldBeta = if (fixed_point) numeric(p) else NULL, sTolerance = tolerance,
    MissingYIndices = if (!is.null(missing_y)) as.integer(missing_y) else NULL,
    LowCensorBound = NULL, UpCensorBound = NULL,
    ImputedYChain = if (!is.null(missing_y)) matrix(0, iters, length(missing_y)) else NULL)
  args <- copy_args(args)
  attr(args, "truth") <- list(beta = truth, sigma2 = sigma2, sex = sex)
  args
}

# Calls the entry with fresh copies of args; returns the result and the arguments after the run.
run_sampler <- function(args) {
  args <- copy_args(args)
  value <- do.call(.Call, c(list("RunDiallelAlgorithmNoNet"), unname(args),
                            list(PACKAGE = "Corvane")))
  list(value = value, args = args)
}

# ---------------------------------------------------------------------------------------------
# An R re-computation of one Gaussian-noise iteration (group variances, prior diagonal,
# posterior precision, coefficients, noise variance), drawing the same variates in the same
# order as the sampler: one gamma per sampled group, p normals, one gamma for sigma^2. In
# fixed-point mode ("mean" or "mode") the draws are replaced by their deterministic updates
# (the normals are still drawn, as the sampler does). With `block` (the rows of sInvQ, fewer
# than p) the coefficients are drawn block after block, each given all the others. Returns the
# state after the iteration.
reference_iteration <- function(state, args, mode = c("sample", "mean", "mode"), block = NULL) {
  mode <- match.arg(mode)
  beta <- state$beta; tau <- state$tau; sigma2 <- state$sigma2
  L <- length(args$sTauFixed); p <- length(beta); n <- length(args$sY)
  Dp <- args$sDpBeta
  for (g in seq_along(tau)) {
    mem <- which(Dp[, L + g] == 1)
    S <- sum(beta[mem]^2); shape <- 0.5 * length(mem) + args$dftau[g]
    num <- 0.5 * S + args$mtau[g]
    tau[g] <- switch(mode, sample = num / rgamma(1, shape = shape, scale = 1),
                     mean = num / (shape - 1), mode = num / (shape + 1))
  }
  diag0 <- state$diag
  for (i in seq_len(L)) diag0[i] <- 1 / args$sTauFixed[i]
  for (g in seq_along(tau)) diag0[which(Dp[, L + g] == 1)] <- 1 / tau[g]
  diag_scaled <- diag0 * sigma2
  Q <- args$sXtX + diag(diag_scaled, p)
  U <- chol(Q)
  s <- if (mode == "sample") sqrt(sigma2) else 0
  if (is.null(block) || block >= p) {
    z <- rnorm(p)
    beta <- drop(solve(Q, args$sXtY)) + s * drop(backsolve(U, z))
  } else {
    for (start in seq(0, p - 1, by = block)) {
      idx <- start + seq_len(min(block, p - start))
      beta[idx] <- 0
      r <- args$sXtY[idx] - drop(args$sXtX[idx, , drop = FALSE] %*% beta)
      Qb <- Q[idx, idx, drop = FALSE]
      z <- rnorm(length(idx))
      beta[idx] <- drop(solve(Qb, r)) + s * drop(backsolve(chol(Qb), z))
    }
  }
  XtX <- args$sXtX
  cur <- drop(t(beta) %*% XtX %*% beta) - 2 * sum(beta * args$sXtY) + args$sSumYSq[1]
  nu <- args$sdfSigma[1]; m0 <- args$smSigma[1]
  sigma2 <- switch(mode, sample = (0.5 * cur + 0.5 * m0) / rgamma(1, shape = 0.5 * nu + 0.5 * n,
                                                                   scale = 1),
                   mean = (0.5 * cur + 0.5 * m0) / (0.5 * nu + 0.5 * n - 1),
                   mode = (m0 + cur) / (nu + n + 2))
  loglik <- -0.5 * n * log(sigma2) - 0.5 * cur / sigma2
  list(beta = beta, tau = tau, sigma2 = sigma2, loglik = loglik, diag = diag0,
       diag_scaled = diag_scaled, Q = Q, invQ = solve(Q), invChol = solve(t(U)))
}

reference_start <- function(args) {
  list(beta = args$sBeta, tau = args$stau, sigma2 = args$sSigma[1], diag = args$MyWantDiag)
}
