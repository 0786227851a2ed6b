# Shared fixtures of the Student-t, imputation and sex-replay tests.

# Everything printed on the console while `expr` is evaluated, byte for byte (trailing line
# ends included), and the value of `expr`.
console_text <- function(expr) {
  file <- tempfile()
  con <- file(file, open = "wb")
  sink(con)
  value <- tryCatch(expr, finally = { sink(); close(con) })
  list(value = value, text = readChar(file, file.size(file), useBytes = TRUE))
}

# A small regression state for the Student-t weight stage: every object a fresh allocation, so
# that the routine's in-place writes reach only this state.
tnoise_state <- function(n = 12, p = 3, seed = 1, sigma2 = 1.5) {
  set.seed(seed)
  X <- matrix(rnorm(n * p), n, p)
  beta <- rnorm(p)
  y <- drop(X %*% beta) + rt(n, 3)
  list(sSigma = sigma2 + 0, sBeta = beta + 0, sX = X + 0, sY = y + 0,
       sXtX = matrix(0, p, p), sXtY = numeric(p), sSumYSq = 0, sfW = numeric(n),
       VecOWeights = rep(1, n), sLikelihood = 0, sVecOWeightsSum = NULL,
       OldBeta = NULL, sTolerance = NULL)
}

update_tnoise <- function(s, df) {
  .Call("test_UpdateTNoise", s$sSigma, s$sBeta, s$sX, s$sY, s$sXtX, s$sXtY, s$sSumYSq, s$sfW,
        s$VecOWeights, df, s$sLikelihood, s$sVecOWeightsSum, s$OldBeta, s$sTolerance,
        PACKAGE = "Corvane")
}

# Squared standardised residuals of a state.
std_resid_sq <- function(s) drop(s$sY - s$sX %*% s$sBeta)^2 / s$sSigma

deep_copy <- function(x) unserialize(serialize(x, NULL))

# A regression state for the response imputation, with statistics that agree with its
# responses (weighted when `weights` is given).
impute_state <- function(n = 10, p = 3, seed = 1, sigma2 = 2, weights = NULL) {
  set.seed(seed)
  X <- matrix(rnorm(n * p), n, p)
  beta <- rnorm(p)
  y <- drop(X %*% beta) + rnorm(n)
  w <- if (is.null(weights)) rep(1, n) else weights
  list(MissingYIndices = 0L, sY = y + 0, sXtY = drop(crossprod(X, w * y)),
       sSumYSq = sum(w * y^2), sX = X + 0, sBeta = beta + 0, sOnsigma = sigma2 + 0,
       dfTNoise = if (is.null(weights)) NULL else 4,
       sVecOWeights = if (is.null(weights)) NULL else weights + 0,
       LowCensorBound = NULL, UpCensorBound = NULL, iter = 0L, ImputedYChain = NULL,
       Verbose = 0L)
}

impute_y <- function(s) {
  .Call("test_ImputeMissingY", s$MissingYIndices, s$sY, s$sXtY, s$sSumYSq, s$sX, s$sBeta,
        s$sOnsigma, s$dfTNoise, s$sVecOWeights, s$LowCensorBound, s$UpCensorBound, s$iter,
        s$ImputedYChain, s$Verbose, PACKAGE = "Corvane")
}

# CDF of N(mu, sd^2) truncated to [lower, upper].
ptruncnorm_exact <- function(x, mu, sd, lower = -Inf, upper = Inf) {
  a <- pnorm(lower, mu, sd); b <- pnorm(upper, mu, sd)
  pmin(pmax((pnorm(x, mu, sd) - a) / (b - a), 0), 1)
}
