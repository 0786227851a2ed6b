# Joint-distribution (Geweke) tests of the whole sampler loop.
#
# Parameters and data are drawn from the prior; then one sampler iteration (a draw of every
# parameter, of the weights, of the unknown sex codes and of the missing responses from their
# full conditionals given the observed responses) alternates with a redraw of the observed
# responses given the whole state. If every stage is a correct Gibbs step, the states of this
# chain are draws from the prior, so the chain means of test functions must agree with the
# means of independent prior draws. A stage that draws from the wrong conditional moves at
# least one of these means by many standard errors.

geweke_model <- function(n = 16, tnoise = NULL, missing = c(2L, 7L, 11L), unknown = NULL,
                         sex_prior = 0.3, seed = 1) {
  set.seed(seed)
  p <- 4
  X <- cbind(1, rbinom(n, 1, 0.5) - 0.5, rnorm(n), rnorm(n))
  strain <- rbinom(n, 1, 0.5)
  if (!is.null(unknown)) {
    # Column 4 becomes a sex-by-strain column; observations `unknown` have unknown sex.
    X[, 4] <- X[, 2] * strain
    strain[unknown + 1] <- 1
  }
  list(n = n, p = p, X = X, strain = strain, tnoise = tnoise, missing = missing,
       unknown = unknown, sex_prior = sex_prior,
       tau_fixed = 4, dftau = 3, mtau = 2, sdfSigma = 6, smSigma = 4)
}

# The design row of observation i (1-based) under sex code g.
geweke_row <- function(model, i, g) {
  x <- model$X[i, ]
  x[2] <- g - 0.5
  if (!is.null(model$unknown)) x[4] <- (g - 0.5) * model$strain[i]
  x
}

# One draw of every parameter and of the data from the prior.
geweke_prior_draw <- function(model) {
  n <- model$n
  tau <- model$mtau / rgamma(1, model$dftau)
  beta <- c(rnorm(1, 0, sqrt(model$tau_fixed)), rnorm(3, 0, sqrt(tau)))
  sigma2 <- (model$smSigma / 2) / rgamma(1, model$sdfSigma / 2)
  w <- if (is.null(model$tnoise)) rep(1, n) else
    rgamma(n, model$tnoise / 2, rate = model$tnoise / 2)
  X <- model$X
  g <- NULL
  if (!is.null(model$unknown)) {
    g <- rbinom(length(model$unknown), 1, model$sex_prior)
    for (jj in seq_along(g)) X[model$unknown[jj] + 1, ] <- geweke_row(model, model$unknown[jj] + 1, g[jj])
  }
  y <- drop(X %*% beta) + rnorm(n) * sqrt(sigma2 / w)
  list(beta = beta, tau = tau, sigma2 = sigma2, w = w, g = g, X = X, y = y)
}

# Test functions of a state: coefficients, their squares, log variances, log weights, the
# imputed responses and their squares, the sex codes.
geweke_functions <- function(model, st) {
  out <- c(st$beta, st$beta^2, log(st$tau), log(st$sigma2))
  if (!is.null(model$tnoise)) out <- c(out, log(st$w[c(1, 3, model$missing + 1)]))
  ym <- st$y[model$missing + 1]
  out <- c(out, ym, ym^2)
  if (!is.null(model$unknown)) out <- c(out, st$g)
  out
}

# Sampler arguments holding the state st (every object a fresh allocation).
geweke_args <- function(model, st) {
  w <- st$w
  weighted <- !is.null(model$tnoise)
  u <- length(model$unknown)
  G <- NULL
  if (u > 0) {
    G <- t(vapply(model$unknown + 1, function(i)
      (geweke_row(model, i, 1) - geweke_row(model, i, 0)) / 2, numeric(model$p)))
  }
  XtX <- crossprod(st$X, w * st$X)
  list(
    snumj = 2L, sX = st$X + 0, sY = st$y + 0, sXtX = XtX, sXtY = drop(crossprod(st$X, w * st$y)),
    sSumYSq = sum(w * st$y^2), sBeta = st$beta + 0, stau = st$tau + 0, sSigma = st$sigma2 + 0,
    sLikelihood = numeric(1), sCodaChain = matrix(0, 1, model$p + 2),
    sChainLikelihood = numeric(1),
    sQ = XtX + 0, sInvQ = matrix(0, model$p, model$p), sInvSqQ = matrix(0, model$p, model$p),
    sDpBeta = cbind(c(1L, 0L, 0L, 0L), c(0L, 1L, 1L, 1L)), sTauFixed = model$tau_fixed + 0,
    dftau = model$dftau + 0, mtau = model$mtau + 0, smSigma = model$smSigma + 0,
    sdfSigma = model$sdfSigma + 0, MyWantDiag = numeric(model$p), sCrossModel = 0L,
    sBetaHybridLevel = 0L, stauCrosses = NULL, sAsymNotASym = c(0, 1),
    jCross = integer(3), kCross = integer(3), jCrossO = integer(1), kCrossO = integer(1),
    VecOWeights = if (weighted) w + 0 else NULL, sfW = numeric(model$n),
    dfTNoise = if (weighted) model$tnoise + 0 else NULL, sSpare1 = NULL, sSpare2 = NULL,
    sSpare3 = NULL, sVerbose = 0L, sVecOWeightsSum = NULL, sVecOWeightsChain = NULL,
    sFixNonFinite = 0L, sStartIter = 0L, sPrintIter = NULL,
    ListUnknownGender = if (u > 0) model$unknown + 0L else NULL, GXX = G,
    ImputedGender = if (u > 0) as.integer(st$g) else NULL,
    sGenderPrior = if (u > 0) model$sex_prior + 0 else NULL, ImputedGenderChain = NULL,
    Wanted = NULL, Extractor = NULL, sState = NULL, NamesSpace = NULL, OldBeta = NULL,
    sTolerance = NULL, MissingYIndices = model$missing + 0L, LowCensorBound = NULL,
    UpCensorBound = NULL, ImputedYChain = NULL)
}

# The successive-conditional chain: `sweeps` alternations of one sampler iteration (one call
# of the entry with one-row chains) and a redraw of the observed responses.
geweke_chain <- function(model, sweeps) {
  st <- geweke_prior_draw(model)
  a <- geweke_args(model, st)
  observed <- setdiff(seq_len(model$n), model$missing + 1)
  weighted <- !is.null(model$tnoise)
  out <- matrix(NA_real_, sweeps, length(geweke_functions(model, st)))
  for (k in seq_len(sweeps)) {
    # The posterior precision's off-diagonal must equal X'X at the start of a call.
    a$sQ <- a$sXtX + 0
    value <- do.call(.Call, c(list("RunDiallelAlgorithmNoNet"), unname(a),
                              list(PACKAGE = "Corvane")))
    stopifnot(a$sSigma[1] > 0)
    w <- if (weighted) a$VecOWeights else rep(1, model$n)
    state <- list(beta = a$sBeta, tau = a$stau, sigma2 = a$sSigma[1], w = w,
                  g = a$ImputedGender, y = a$sY)
    out[k, ] <- geweke_functions(model, state)
    # Redraw the observed responses given the state, and their statistics.
    mu <- drop(a$sX %*% a$sBeta)
    y <- a$sY + 0
    y[observed] <- mu[observed] + rnorm(length(observed)) * sqrt(a$sSigma[1] / w[observed])
    a$sY <- y
    a$sXtY <- drop(crossprod(a$sX, w * y))
    a$sSumYSq <- sum(w * y^2)
  }
  out
}

geweke_z <- function(model, sweeps, prior_draws = 40000) {
  chain <- geweke_chain(model, sweeps)
  prior <- t(vapply(seq_len(prior_draws), function(i)
    geweke_functions(model, geweke_prior_draw(model)), numeric(ncol(chain))))
  ess <- pmax(coda::effectiveSize(coda::mcmc(chain)), 1)
  (colMeans(chain) - colMeans(prior)) /
    sqrt(apply(chain, 2, var) / ess + apply(prior, 2, var) / prior_draws)
}

test_that("Student-t noise with missing responses samples the joint distribution", {
  set.seed(101)
  z <- geweke_z(geweke_model(tnoise = 3), sweeps = 12000)
  expect_lt(max(abs(z)), 4)
})

test_that("Gaussian noise with missing responses samples the joint distribution", {
  set.seed(102)
  z <- geweke_z(geweke_model(), sweeps = 8000)
  expect_lt(max(abs(z)), 4)
})

test_that("unknown sex with Student-t noise and missing responses samples the joint distribution", {
  set.seed(103)
  z <- geweke_z(geweke_model(tnoise = 4, unknown = c(0L, 5L, 9L, 13L), missing = c(5L, 8L)),
                sweeps = 12000)
  expect_lt(max(abs(z)), 4)
})
