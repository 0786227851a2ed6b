# Shared fixtures of the Student-t, imputation and sex-replay tests.
#
# Objects that a routine writes in place are always fresh allocations (numeric(1), x + 0 of a
# computed x, deep_copy): a literal such as 0 is a constant of the function that holds it, and
# writing into it would change that constant for every later evaluation.

# Everything printed on the console while `expr` is evaluated, byte for byte (trailing line
# ends included), and the value of `expr`.
augment_console <- function(expr) {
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
       sXtX = matrix(0, p, p), sXtY = numeric(p), sSumYSq = numeric(1), sfW = numeric(n),
       VecOWeights = rep(1, n), sLikelihood = numeric(1), sVecOWeightsSum = NULL,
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

# A sex-coded design: intercept, sex (-0.5 / +0.5), a covariate and a sex-by-strain column
# (+-0.5 for offspring of strain A, else 0). Observations `unknown` have unknown sex; row jj of
# GXX is half the difference of their two design rows. The statistics agree with the design
# (weighted by `weights` when given).
gender_design_row <- function(code, covariate, strainA) {
  c(1, code - 0.5, covariate, (code - 0.5) * strainA)
}

gender_state <- function(n = 12, unknown = c(2L, 5L, 9L), codes = c(0L, 1L, 0L), seed = 1,
                         sigma2 = 0.8, weights = NULL, prior = 0.5) {
  set.seed(seed)
  sex <- rbinom(n, 1, 0.5)
  sex[unknown + 1] <- codes
  covariate <- rnorm(n)
  strainA <- rbinom(n, 1, 0.5)
  strainA[unknown + 1] <- 1
  X <- t(vapply(seq_len(n), function(i) gender_design_row(sex[i], covariate[i], strainA[i]),
                numeric(4)))
  G <- t(vapply(unknown + 1, function(i) c(0, 0.5, 0, 0.5 * strainA[i]), numeric(4)))
  beta <- c(1, 1.5, -0.5, 2)
  y <- drop(X %*% beta) + rnorm(n, sd = sqrt(sigma2))
  w <- if (is.null(weights)) rep(1, n) else weights
  list(sY = y, AllX = X + 0, GXX = G + 0, ListUnknownGender = unknown + 0L,
       ImputedGender = codes + 0L, sGenderPrior = prior + 0, OnSigma = sigma2 + 0,
       sVecOWeights = if (is.null(weights)) NULL else w + 0, OnBeta = beta + 0,
       sXtX = crossprod(X, w * X), sXtY = drop(crossprod(X, w * y)),
       sXtXWeights = if (is.null(weights)) NULL else w + 0, iter = 3L)
}

replay_gender <- function(s) {
  .Call("test_ReplayGender", s$sY, s$AllX, s$GXX, s$ListUnknownGender, s$ImputedGender,
        s$sGenderPrior, s$OnSigma, s$sVecOWeights, s$OnBeta, s$sXtX, s$sXtY, s$sXtXWeights,
        s$iter, PACKAGE = "Corvane")
}

# The posterior probability of code 1 of each listed observation at the state s, with the
# stage's cut-offs for large log-odds.
gender_probability <- function(s) {
  vapply(seq_along(s$ListUnknownGender), function(jj) {
    o <- s$ListUnknownGender[jj] + 1
    d <- s$GXX[jj, ]
    g <- s$ImputedGender[jj]
    m <- s$AllX[o, ] - (2 * g - 1) * d
    mu1 <- sum((m + d) * s$OnBeta); mu0 <- sum((m - d) * s$OnBeta)
    L <- (-0.5 * (mu1 - s$sY[o])^2 + 0.5 * (mu0 - s$sY[o])^2) / s$OnSigma
    if (!is.null(s$sVecOWeights)) L <- L * s$sVecOWeights[o]
    q <- if (is.null(s$sGenderPrior) || length(s$sGenderPrior) == 0) 0.5 else
      if (length(s$sGenderPrior) == 1) s$sGenderPrior else
        if (length(s$sGenderPrior) == length(s$ListUnknownGender)) s$sGenderPrior[jj] else
          if (length(s$sGenderPrior) == length(s$sY)) s$sGenderPrior[o] else 0.5
    L <- L + log(q) - log(1 - q)
    if (L < -15) exp(L) else if (L > 10) 1 - exp(-L) else exp(L) / (exp(L) + 1)
  }, 0)
}

# Sampler arguments (from sampler_args) with the data replaced by X and y; the statistics are
# those of weights 1, which is where the weights of a Student-t run start.
with_data <- function(a, X, y) {
  a$sX <- X + 0
  a$sY <- y + 0
  a$sXtX <- crossprod(X)
  a$sQ <- crossprod(X)
  a$sXtY <- drop(crossprod(X, y))
  a$sSumYSq <- sum(y^2)
  copy_args(a)
}

# Calls the sampler on the very objects of a (no copies), so that an Extractor can see them.
call_sampler_in_place <- function(a) {
  do.call(.Call, c(list("RunDiallelAlgorithmNoNet"), unname(a), list(PACKAGE = "Corvane")))
}
