# One R object passed as two arguments of an entry that writes in place: a buffer the entry
# writes and another it writes or reads while writing. Each such call is refused, naming both
# arguments, before anything is written or drawn. Arguments are handed over here without the
# copies the other tests make, so that the two names really hold one object.

call_entry <- function(entry, args) {
  do.call(.Call, c(list(entry), unname(args), list(PACKAGE = "Corvane")))
}

# Gives args[[to]] the very object args[[from]] holds.
alias <- function(args, from, to) {
  args[[to]] <- args[[from]]
  args
}

expect_aliasing_refused <- function(entry, args, written, other) {
  before <- lapply(args, fresh_copy)
  state <- rng_state()
  expect_error(call_entry(entry, args),
               sprintf("%s must be a separate object from %s (it is overwritten)", written, other),
               fixed = TRUE)
  # Nothing written, nothing drawn.
  for (k in names(args))
    if (is.atomic(args[[k]])) expect_identical(args[[k]], before[[k]], info = k)
  expect_identical(rng_state(), state)
}

test_that("the sampler refuses one object as two of its buffers, in every mode that writes them", {
  # mode: arguments of sampler_args(); pair: the two argument names given one object; written
  # and other: the names the message gives.
  cases <- list(
    list(mode = list(), pair = c("sInvQ", "sInvSqQ"), written = "sInvQ", other = "sInvSqQ"),
    list(mode = list(), pair = c("sQ", "sXtX"), written = "sXtX", other = "sQ"),
    list(mode = list(), pair = c("sXtY", "sBeta"), written = "sXtY", other = "sBeta"),
    list(mode = list(), pair = c("sSigma", "sLikelihood"), written = "sSigma",
         other = "sLikelihood"),
    list(mode = list(), pair = c("stau", "dftau"), written = "stau", other = "dftau"),
    list(mode = list(), pair = c("MyWantDiag", "sBeta"), written = "sBeta", other = "MyWantDiag"),
    list(mode = list(), pair = c("sY", "sfW"), written = "sfW", other = "sY"),
    list(mode = list(groups = 2), pair = c("mtau", "stau"), written = "stau", other = "mtau"),
    list(mode = list(tnoise = 4), pair = c("sY", "VecOWeights"), written = "VecOWeights",
         other = "sY"),
    list(mode = list(tnoise = 4), pair = c("VecOWeights", "sVecOWeightsSum"),
         written = "VecOWeights", other = "sVecOWeightsSum"),
    list(mode = list(fixed_point = TRUE, tolerance = 1e-8), pair = c("sSigma", "sTolerance"),
         written = "sSigma", other = "sTolerance"),
    list(mode = list(fixed_point = TRUE), pair = c("sBeta", "OldBeta"), written = "sBeta",
         other = "OldBeta"),
    list(mode = list(missing_y = c(0L, 3L)), pair = c("sY", "sfW"), written = "sY", other = "sfW"),
    list(mode = list(unknown_sex = 3), pair = c("sXtY", "MyWantDiag"), written = "sXtY",
         other = "MyWantDiag"))
  for (case in cases) {
    args <- do.call(sampler_args, case$mode)
    expect_aliasing_refused("RunDiallelAlgorithmNoNet", alias(args, case$pair[1], case$pair[2]),
                            case$written, case$other)
  }
})

test_that("the sampler's ordered checks come before the aliasing check", {
  args <- alias(sampler_args(), "sInvQ", "sInvSqQ")
  args$snumj <- "four"
  expect_error(call_entry("RunDiallelAlgorithmNoNet", args), "snumj Is Wrong", fixed = TRUE)
  args <- sampler_args()
  args$sInvQ <- args$sInvSqQ <- matrix(0, 7, 7)  # one object, and larger than sXtX (6 x 6)
  expect_error(call_entry("RunDiallelAlgorithmNoNet", args),
               "sInvQ or sInvSqQ do not have right dimensions to work for fractional simulation",
               fixed = TRUE)
})

test_that("objects the sampler only reads, NULL and empty vectors may be shared", {
  args <- sampler_args(groups = c(2, 3))
  args$mtau <- args$dftau  # both read only
  set.seed(3)
  shared <- call_entry("RunDiallelAlgorithmNoNet", args)
  fresh <- sampler_args(groups = c(2, 3))
  fresh$mtau <- fresh$dftau + 0
  set.seed(3)
  expect_identical(call_entry("RunDiallelAlgorithmNoNet", fresh), shared)
  # Outside Student-t noise VecOWeights is not used: it may be any object.
  args <- sampler_args()
  args$VecOWeights <- args$sBeta
  expect_silent(call_entry("RunDiallelAlgorithmNoNet", args))
  # One empty vector for two arguments.
  args <- sampler_args(n_fixed = 0, groups = c(2, 3))
  empty <- numeric(0)
  args$sTauFixed <- empty
  args$sState <- empty
  expect_silent(call_entry("RunDiallelAlgorithmNoNet", args))
})

# A small structured-sampler call: 8 observations, an intercept with a fixed prior and a group
# of two coefficients. Every vector a fresh object (the byte compiler pools equal constants).
sparse_alias_args <- function(df = NULL, missing = NULL) {
  set.seed(2)
  X <- cbind(1, rep(c(1, 0), 4), rep(c(0, 1), 4))
  lapply(list(sX = X, sY = 1 + runif(8), sGroup = c(0L, 1L, 1L), sPriorVar = c(100, 1, 1), dftau = 2,
       mtau = 1, smSigma = 1, sdfSigma = 2, sBeta = c(0.5, 0.1, -0.1), stau = 1, sSigma = 1,
       sLikelihood = 0, sCodaChain = matrix(0, 3, 5), sChainLikelihood = numeric(3),
       sStartIter = 0L, sMissing = missing, sLower = NULL, sUpper = NULL,
       sImputedChain = if (length(missing)) matrix(0, 3, length(missing)),
       sWeights = if (!is.null(df)) rep(1, 8), sDf = df,
       sWeightSum = if (!is.null(df)) numeric(8), sScaleMove = NULL, sSexReplay = NULL),
    fresh_copy)
}

test_that("the structured sampler, the variate entries and the chain averages refuse aliasing", {
  cases <- list(
    list("RunDiallelSparse", sparse_alias_args(), c("sBeta", "sPriorVar"), "sBeta", "sPriorVar"),
    list("RunDiallelSparse", sparse_alias_args(), c("sSigma", "sLikelihood"), "sSigma",
         "sLikelihood"),
    list("RunDiallelSparse", sparse_alias_args(), c("stau", "dftau"), "stau", "dftau"),
    list("RunDiallelSparse", sparse_alias_args(df = 3), c("sY", "sWeights"), "sWeights", "sY"),
    list("RunDiallelSparse", sparse_alias_args(df = 3), c("sWeights", "sWeightSum"), "sWeights",
         "sWeightSum"),
    list("RunDiallelSparse", sparse_alias_args(df = 3, missing = 1L), c("sY", "sWeights"), "sY",
         "sWeights"),
    list("rTNorm", list(sDraws = numeric(4), sMean = NULL, sSd = NULL, sLower = -1, sUpper = 1),
         c("sDraws", "sMean"), "sDraws", "sMean"),
    list("rTNorm", list(sDraws = numeric(4), sMean = NULL, sSd = NULL, sLower = -1, sUpper = 1),
         c("sDraws", "sUpper"), "sDraws", "sUpper"),
    list("rTT", list(sDraws = rep(3, 4), sDf = NULL, sMean = NULL, sVar = NULL, sLower = -1,
                     sUpper = 1), c("sDraws", "sDf"), "sDraws", "sDf"),
    list("rTT", list(sDraws = rep(3, 4), sDf = NULL, sMean = NULL, sVar = NULL, sLower = -1,
                     sUpper = 1), c("sDraws", "sVar"), "sDraws", "sVar"),
    list("CCalculateDIC", list(sCodaChains = list(matrix(1:8 + 0, 4, 2)), meanBeta = 0,
                               sMeanSigma = 0, sStart = 1L, sEnd = 3L,
                               sChainLikelihoods = list(c(-1, -2, -3, -4)), sMeanLikelihood = 0,
                               sSkipNonFinite = 0L),
         c("meanBeta", "sMeanSigma"), "meanBeta", "sMeanSigma"))
  for (case in cases) {
    expect_aliasing_refused(case[[1]], alias(case[[2]], case[[3]][1], case[[3]][2]), case[[4]],
                            case[[5]])
  }
  # A list argument's elements: an output that is one of the likelihood vectors read.
  likelihood <- c(-1, -2, -3, -4)
  dic <- list(sCodaChains = list(matrix(1, 4, 5), matrix(2, 4, 5)), meanBeta = likelihood,
              sMeanSigma = 0, sStart = 1L, sEnd = 3L,
              sChainLikelihoods = list(numeric(4), likelihood), sMeanLikelihood = 0,
              sSkipNonFinite = 0L)
  expect_aliasing_refused("CCalculateDIC", dic, "meanBeta", "sChainLikelihoods[[2]]")
  sparse <- sparse_alias_args()
  values <- c(1, 1, 1)
  sparse$sX <- list(rows = 0:2, start = c(0L, 1L, 2L, 3L), values = values, dim = c(3L, 3L))
  sparse$sY <- c(0.5, -0.2, 0.1)
  sparse$sBeta <- values
  expect_aliasing_refused("RunDiallelSparse", sparse, "sBeta", "sX[[3]]")
})
