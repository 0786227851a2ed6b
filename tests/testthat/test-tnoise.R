# Student-t observation weights: the gamma full conditional, the fixed-point mean and mode, the
# t log-likelihood, the recomputed weighted statistics and the running sum of the weights.
skip_without_test_shims()  # the file calls internal routines through the test shims


test_that("sampled weights are the gamma full conditional drawn from R's stream", {
  for (df in c(1, 4, 30)) {
    s <- tnoise_state(n = 40, seed = df)
    e <- std_resid_sq(s)
    set.seed(100 + df)
    expect_identical(update_tnoise(s, df), 1L)
    set.seed(100 + df)
    expected <- rgamma(40, shape = (df + 1) / 2, scale = 1) / ((e + df) * 0.5)
    expect_equal(s$VecOWeights, expected, tolerance = 1e-12)
  }
})

test_that("sampled weights follow gamma((nu+1)/2, rate (nu+e)/2) in distribution", {
  # One observation, many redraws; a perfect fit (e = 0) and a large residual.
  for (resid in c(0, 3)) {
    s <- tnoise_state(n = 1, p = 1, seed = 3, sigma2 = 2)
    s$sBeta[] <- 0
    s$sY[] <- resid
    s$sX[] <- 1
    nu <- 3
    set.seed(7)
    draws <- vapply(1:4000, function(i) {
      update_tnoise(s, nu)
      s$VecOWeights[1]
    }, 0)
    rate <- (nu + resid^2 / 2) / 2
    expect_gt(ks.test(draws, "pgamma", shape = (nu + 1) / 2, rate = rate)$p.value, 1e-3)
  }
})

test_that("the fixed-point run uses the conditional's mean or mode", {
  # nu = 4, e = 1: mean 5/5 = 1, mode 3/5. nu = 0.5: the mode is at 0.
  cases <- data.frame(nu = c(4, 4, 0.5, 0.5, 9), e = c(1, 1, 2, 2, 0),
                      tol_len = c(1, 2, 1, 2, 2),
                      expected = c(1, 0.6, 1.5 / 2.5, 0, 8 / 9))
  for (i in seq_len(nrow(cases))) {
    cs <- cases[i, ]
    s <- tnoise_state(n = 1, p = 1, sigma2 = 1)
    s$sX[] <- 1; s$sBeta[] <- 0; s$sY[] <- sqrt(cs$e)
    s$OldBeta <- 0
    s$sTolerance <- rep(1e-6, cs$tol_len)
    seed_before <- .Random.seed
    expect_identical(update_tnoise(s, cs$nu), 1L)
    expect_equal(s$VecOWeights, cs$expected, tolerance = 1e-15)
    expect_identical(.Random.seed, seed_before)  # no variate is drawn
  }
})

test_that("the stored log-likelihood is the t model's, without constants", {
  s <- tnoise_state(n = 1, p = 1, sigma2 = 1)
  s$sX[] <- 1; s$sBeta[] <- 0; s$sY[] <- 1
  update_tnoise(s, 1)
  expect_equal(s$sLikelihood, -log(2), tolerance = 1e-15)

  s <- tnoise_state(n = 25, seed = 5, sigma2 = 0.7)
  e <- std_resid_sq(s)
  update_tnoise(s, 2.5)
  expect_equal(s$sLikelihood, -12.5 * log(0.7) - sum(1.75 * log1p(e / 2.5)),
               tolerance = 1e-12)
})

test_that("the statistics are the weighted ones of the new weights", {
  for (mode in c("draw", "mean", "mode")) {
    s <- tnoise_state(n = 30, p = 4, seed = 9)
    if (mode != "draw") s$OldBeta <- s$sBeta + 0
    if (mode == "mode") s$sTolerance <- c(1, 1)
    expect_identical(update_tnoise(s, 3), 1L)
    w <- s$VecOWeights
    expect_equal(s$sXtX, crossprod(s$sX, w * s$sX), tolerance = 1e-12)
    expect_equal(s$sXtY, drop(crossprod(s$sX, w * s$sY)), tolerance = 1e-12)
    expect_equal(s$sSumYSq, sum(w * s$sY^2), tolerance = 1e-12)
  }
})

test_that("the running sum of the weights is kept only in a long enough numeric vector", {
  sums <- list(list(numeric(12) + 1, TRUE), list(numeric(15), TRUE),
               list(numeric(11), FALSE), list(integer(12), FALSE), list(NULL, FALSE))
  for (cs in sums) {
    s <- tnoise_state(n = 12)
    s$sVecOWeightsSum <- deep_copy(cs[[1]])
    before <- deep_copy(cs[[1]])
    expect_identical(update_tnoise(s, 4), 1L)
    if (cs[[2]]) {
      grown <- before
      grown[1:12] <- grown[1:12] + s$VecOWeights
      expect_equal(s$sVecOWeightsSum, grown, tolerance = 1e-15)
    } else {
      expect_identical(s$sVecOWeightsSum, before)
    }
  }
})

test_that("failures print their message and return -1", {
  s <- tnoise_state(n = 3, p = 1, sigma2 = 1)
  s$sY[2] <- NaN
  s$OldBeta <- 0
  s$sTolerance <- c(1, 1)
  out <- augment_console(update_tnoise(s, 4))
  expect_identical(out$value, -1L)
  expect_identical(out$text, paste0("UpdateTNoise, error, we had Resid = nan, dfTNoise = ",
                                    "4.000000, but Updated VecOWeights[1] = nan\n"))

  s <- tnoise_state(n = 3, p = 1)
  s$sfW <- numeric(2)
  out <- augment_console(update_tnoise(s, 4))
  expect_identical(out$value, -1L)
  expect_identical(out$text, paste0("Error, fW is not large enough to do weighting work\n",
                                    "UpdateTNoise: WeightRet returns error, we apparently ",
                                    "have NANs\n"))
})

test_that("objects that cannot be read or written are refused before anything changes", {
  bad <- list(
    list("sX", matrix(0, 11, 3), "UpdateTNoise: sX is 11 x 3 but sY has 12 elements and sBeta 3"),
    list("VecOWeights", rep(1, 11), "VecOWeights has 11 elements but there are 12 observations"),
    list("VecOWeights", NULL, "VecOWeights must be a numeric (double) vector, not NULL"),
    list("sXtX", numeric(8), "sXtX has 8 elements, it needs at least 9"),
    list("sXtY", numeric(2), "sXtY has 2 elements, it needs at least 3"),
    list("sSigma", numeric(0), "sSigma has 0 elements, it needs at least 1"),
    list("sLikelihood", 1L, "sLikelihood must be a numeric (double) vector, not integer"),
    list("sSumYSq", NULL, "sSumYSq must be a numeric (double) vector, not NULL")
  )
  for (b in bad) {
    s <- tnoise_state(n = 12)
    s[b[[1]]] <- list(b[[2]])
    before <- deep_copy(s)
    expect_error(update_tnoise(s, 4), b[[3]], fixed = TRUE)
    expect_identical(s, before)
  }
})

test_that("the weight update gives the same result under gctorture", {
  s1 <- tnoise_state(n = 5, p = 2)
  s2 <- tnoise_state(n = 5, p = 2)
  set.seed(4); update_tnoise(s1, 3)
  set.seed(4); with_gctorture(update_tnoise(s2, 3))
  expect_identical(s2, s1)
})

# ---------------------------------------------------------------------------------------------
# Whole sampler runs.

test_that("X'WX, X'WY and sum w y^2 stay those of the data through a run using every stage", {
  # Student-t weights, sex replay (with a sex-by-strain column) and missing responses at once;
  # an Extractor compares the statistics with their recomputation after every iteration.
  n <- 40
  a <- sampler_args(n = n, n_fixed = 1, groups = c(2, 2), iters = 400, tnoise = 3,
                    missing_y = c(3, 10, 17, 3), unknown_sex = 8, seed = 6)
  X <- a$sX
  strain <- rbinom(n, 1, 0.5); strain[1:8] <- 1
  X[, 5] <- X[, 2] * strain
  a$GXX[, 5] <- 0.5
  a$sGenderPrior <- 0.4
  a <- with_data(a, X, a$sY)
  env <- list2env(a[c("sX", "sY", "sXtX", "sXtY", "sSumYSq", "VecOWeights")])
  a$Extractor <- function(state) {
    w <- VecOWeights
    c(max(abs(sXtX - crossprod(sX, w * sX))), max(abs(sXtY - crossprod(sX, w * sY))),
      abs(sSumYSq - sum(w * sY^2)))
  }
  environment(a$Extractor) <- env
  a$sState <- numeric(5 + 2 + 1 + n)
  a$NamesSpace <- env
  a$ImputedGenderChain <- matrix(0L, 400, 8)
  value <- call_sampler_in_place(a)
  expect_identical(value, a$sBeta)
  expect_lt(max(a$sCodaChain[, 1:3]), 1e-9)
  # Every stage did move its part of the state.
  expect_true(all(apply(a$ImputedGenderChain, 2, function(g) length(unique(g)) == 2)))
  expect_true(all(apply(a$ImputedYChain, 2, sd) > 0))
  expect_true(all(apply(a$sVecOWeightsChain, 2, sd) > 0))
  # The chains end with the final state; the weights' running sum is the chain's column sums.
  expect_identical(a$sVecOWeightsChain[400, ], a$VecOWeights)
  expect_equal(a$sVecOWeightsSum, colSums(a$sVecOWeightsChain), tolerance = 1e-12)
  expect_identical(a$ImputedYChain[400, 2:4], a$sY[c(11, 18, 4)])
  expect_identical(a$ImputedGenderChain[400, ], a$ImputedGender)
  expect_identical(a$sX[1:8, 2], a$ImputedGender - 0.5)
})

test_that("Student-t noise recovers planted coefficients where Gaussian noise is pulled by outliers", {
  set.seed(31)
  n <- 300
  truth <- c(1, 2, -1)
  X <- cbind(1, rnorm(n), rnorm(n))
  y <- drop(X %*% truth) + rnorm(n, sd = 0.5)
  outliers <- sample(n, 24)
  y[outliers] <- y[outliers] + 15
  fit <- function(tnoise) {
    a <- sampler_args(n = n, n_fixed = 1, groups = 2, iters = 1500, tnoise = tnoise, seed = 7)
    a <- with_data(a, X, y)
    out <- run_sampler(a)
    expect_identical(out$value, out$args$sBeta)
    colMeans(out$args$sCodaChain[301:1500, 1:3])
  }
  t_mean <- fit(3)
  gauss_mean <- fit(NULL)
  expect_lt(max(abs(t_mean - truth)), 0.15)
  expect_gt(abs(gauss_mean[1] - truth[1]), 0.8)
})

test_that("a short run with every stage gives the same result under gctorture", {
  a <- sampler_args(n = 12, n_fixed = 1, groups = 2, iters = 2, tnoise = 3,
                    missing_y = c(4, 7), unknown_sex = 3, seed = 2)
  plain <- copy_args(a)
  tortured <- copy_args(a)
  set.seed(12); call_sampler_in_place(plain)
  set.seed(12)
  with_gctorture(call_sampler_in_place(tortured))
  expect_identical(tortured, plain)
})
