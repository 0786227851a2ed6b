# The loop's Student-t, unknown-sex and missing-response paths: when each stage runs, what it
# is handed, and what is recorded. (The stages themselves are tested in their own files.)

call_in_place <- function(a) {
  do.call(.Call, c(list("RunDiallelAlgorithmNoNet"), unname(a), list(PACKAGE = "Corvane")))
}

# Skips the test while a stage of the data augmentation is still a stub.
skip_unless_stage <- function(a) {
  res <- tryCatch({ capture.output(run_sampler(a)); "ok" }, error = function(e) conditionMessage(e))
  if (grepl("not yet available", res)) skip(res)
}

test_that("Student-t noise updates and records the weights every iteration", {
  a <- sampler_args(n = 15, iters = 4, tnoise = 4)
  skip_unless_stage(a)
  p <- 6; ntau <- 2; n <- 15
  a$Wanted <- c(0L, p + ntau, p + ntau + 1L, p + ntau + n)   # beta[1], sigma, w[1], w[n]
  a$sCodaChain <- matrix(0, 4, 4)
  out <- run_sampler(a)
  s <- out$args
  expect_identical(s$sVecOWeightsChain[4, ], s$VecOWeights)
  expect_true(all(s$sVecOWeightsChain != 0))
  expect_identical(s$sCodaChain[4, ], c(s$sBeta[1], s$sSigma, s$VecOWeights[c(1, n)]))
  expect_equal(s$sVecOWeightsSum, colSums(s$sVecOWeightsChain))
  expect_identical(s$sChainLikelihood[4], s$sLikelihood)
  # the sufficient statistics are the weighted ones of the last weights
  w <- s$VecOWeights
  expect_equal(s$sXtX, crossprod(a$sX * sqrt(w)))
  expect_equal(s$sSumYSq, sum(w * a$sY^2))

  # the Extractor's state vector ends with the weights
  seen <- new.env()
  b <- sampler_args(n = 15, iters = 2, tnoise = 4)
  b$Extractor <- function(s) { seen$s <- s + 0; s[1] }
  b$sState <- numeric(p + ntau + 1 + n)
  b$NamesSpace <- globalenv()
  out <- run_sampler(b)
  expect_identical(seen$s, c(out$args$sBeta, out$args$stau, out$args$sSigma, out$args$VecOWeights))

  # a weights chain too short for an iteration skips that iteration's weights only
  b <- sampler_args(n = 15, iters = 3, tnoise = 4)
  b$sVecOWeightsChain <- numeric(15 * 2)
  out <- run_sampler(b)
  expect_true(all(out$args$sVecOWeightsChain != 0))
  expect_true(all(out$args$sChainLikelihood != 0))

  # the trace names the stage at verbosity 2
  b <- sampler_args(n = 15, iters = 1, tnoise = 4, verbose = 2L)
  expect_output(run_sampler(b), "  0: UpdateSigma\n  0: UpdateTNoise\n  0: PrintResult", fixed = TRUE)
})

test_that("Gaussian noise leaves the weights and their chains alone", {
  for (df in list(0, -2, NaN, NULL)) {
    a <- sampler_args(n = 15, iters = 3, tnoise = 4)
    a["dfTNoise"] <- list(df)
    a$VecOWeights <- seq(0.5, 7.5, by = 0.5)
    out <- run_sampler(a)
    expect_identical(out$args$VecOWeights, seq(0.5, 7.5, by = 0.5))
    expect_true(all(out$args$sVecOWeightsSum == 0))
    expect_true(all(out$args$sVecOWeightsChain == 0))
    expect_equal(out$args$sXtX, a$sXtX)
  }
})

test_that("the sex replay runs when all its arguments are given and switches the precision build", {
  u <- 8
  a <- sampler_args(n = 30, iters = 6, unknown_sex = u)
  skip_unless_stage(a)
  snapshots <- new.env()
  snapshots$k <- 0
  a$sState <- numeric(9)
  a$NamesSpace <- globalenv()
  a$Extractor <- function(s) {
    snapshots$k <- snapshots$k + 1
    snapshots$Q[[snapshots$k]] <- a$sQ + 0
    snapshots$XtX[[snapshots$k]] <- a$sXtX + 0
    s
  }
  xtx0 <- a$sXtX + 0
  set.seed(21)
  call_in_place(a)
  off <- function(m) m[lower.tri(m)]
  # iteration 0 builds sQ before any replay: only its diagonal comes from sXtX
  expect_identical(off(snapshots$Q[[1]]), off(xtx0))
  # from iteration 1 on the whole of sXtX, as the previous replay left it, is copied
  for (k in 2:6) expect_identical(off(snapshots$Q[[k]]), off(snapshots$XtX[[k - 1]]))
  expect_false(identical(snapshots$XtX[[6]], xtx0))   # the replay did move rows
  # the recorded codes are the current ones, and the design rows follow them
  expect_identical(a$ImputedGenderChain[6, ], a$ImputedGender)
  expect_identical(a$sX[seq_len(u), 2], a$ImputedGender - 0.5)
  expect_equal(a$sXtX, crossprod(a$sX))

  # without a prior the replay does not run, but the codes are still recorded
  b <- sampler_args(n = 30, iters = 3, unknown_sex = u, verbose = 3L)
  b["sGenderPrior"] <- list(NULL)
  txt <- capture.output(out <- run_sampler(b))
  expect_false(any(grepl("impute the gender", txt)))
  expect_identical(out$args$sX, b$sX)
  expect_identical(out$args$ImputedGenderChain, matrix(b$ImputedGender, 3, u, byrow = TRUE))
  b <- sampler_args(n = 30, iters = 1, unknown_sex = u, verbose = 3L)
  expect_output(run_sampler(b), "  0: UpdateSigma\nI Guess I should impute the gender, doh\n  0: PrintResult",
                fixed = TRUE)
})

test_that("missing responses are imputed when the first listed position is not negative", {
  a <- sampler_args(n = 20, iters = 3, missing_y = c(2, 5, 11))
  skip_unless_stage(a)
  for (first in list(0L, 0, 2.9)) {
    b <- a
    b$MissingYIndices <- c(first, 5, 11)
    if (is.integer(first)) b$MissingYIndices <- as.integer(b$MissingYIndices)
    out <- run_sampler(b)
    idx <- c(trunc(first), 5, 11) + 1
    expect_false(any(out$args$sY[idx] == a$sY[idx]))
    expect_identical(out$args$sY[-idx], a$sY[-idx])
    expect_identical(out$args$ImputedYChain[3, ], out$args$sY[idx])
  }
  b <- a
  b$MissingYIndices <- c(-1L, 5L)
  out <- run_sampler(b)
  expect_identical(out$args$sY, a$sY)
  expect_true(all(out$args$ImputedYChain == 0))
})

test_that("malformed augmentation arguments stop the call before the first iteration", {
  a <- sampler_args(n = 20, iters = 3, missing_y = c(2, 5), unknown_sex = 4)
  skip_unless_stage(a)
  cases <- list(
    list(list(MissingYIndices = c(2L, 20L)), "ImputeMissingY, OnMissingii = 20, but n = 20"),
    # codes that contradict the sex column of the design
    list(list(ImputedGender = 1L - a$ImputedGender), "before Refresh Mommy"))
  for (case in cases) {
    b <- a
    for (nm in names(case[[1]])) b[[nm]] <- case[[1]][[nm]]
    b$OldBeta <- numeric(6)            # fixed-point start: OldBeta would be overwritten
    before <- copy_args(b)
    run <- copy_args(b)
    expect_error(call_in_place(run), case[[2]], fixed = TRUE)
    expect_identical(run, before)
  }
})
