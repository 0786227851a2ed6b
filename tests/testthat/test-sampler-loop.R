# The sampler's iteration loop: the fixed-point iteration on a hand-computed model, the three
# results of the exit, stage failures, the start iteration, console messages, the repair of
# non-finite values and the prior of coefficients outside every group.

# Two coefficients in one sampled group; sufficient statistics set by hand:
#   X'X = [3 1; 1 3], X'Y = (6, 1), sum y^2 = 13, n = 4, beta = (1, 1), sigma^2 = 2,
#   mtau = 1, dftau = 3, smSigma = 2, sdfSigma = 4.
tiny_model <- function(iters = 1, tolerance = NULL) {
  a <- sampler_args(n = 4, n_fixed = 0, groups = 2, iters = iters, fixed_point = TRUE,
                    tolerance = tolerance)
  a$sXtX <- matrix(c(3, 1, 1, 3), 2)
  a$sQ <- matrix(c(3, 1, 1, 3), 2)
  a$sXtY <- c(6, 1)
  a$sSumYSq <- 13
  a$sBeta <- c(1, 1)
  a$sSigma <- 2
  a$mtau <- 1
  a$dftau <- 3
  a$smSigma <- 2
  a$sdfSigma <- 4
  copy_args(a)
}

lower <- function(m) m[lower.tri(m, diag = TRUE)]

test_that("one fixed-point iteration with posterior means matches the hand computation", {
  out <- run_sampler(tiny_model())
  s <- out$args
  # tau = (0.5 * 2 + 1) / (0.5 * 2 + 3 - 1) = 2/3; prior precision 3/2, times sigma^2 = 2
  expect_equal(s$stau, 2 / 3)
  expect_equal(s$MyWantDiag, c(3, 3))
  expect_equal(s$sQ, matrix(c(6, 1, 1, 6), 2))
  # beta = Q^-1 X'Y = (1, 0); Q^-1 = [6 -1; -1 6] / 35
  expect_equal(s$sBeta, c(1, 0))
  expect_equal(lower(s$sInvQ), c(6, -1, 6) / 35)
  # inverse of the lower Cholesky factor of Q
  expect_equal(lower(s$sInvSqQ), c(1 / sqrt(6), -1 / (6 * sqrt(35 / 6)), sqrt(6 / 35)))
  # residual sum of squares 3 - 2 * 6 + 13 = 4; sigma^2 = (2 + 1) / (2 + 2 - 1) = 1
  expect_equal(s$sSigma, 1)
  expect_equal(s$sLikelihood, -2)
  expect_equal(s$sCodaChain[1, ], c(1, 0, 2 / 3, 1))
  expect_equal(s$sChainLikelihood, -2)
  # the run ran to the end of the chain: sBeta is returned and OldBeta holds it too
  expect_identical(out$value, s$sBeta)
  expect_identical(s$OldBeta, s$sBeta)
})

test_that("with a two-element tolerance every stage uses the posterior mode", {
  out <- run_sampler(tiny_model(tolerance = c(1e-300, 0)))
  s <- out$args
  tau <- 2 / (1 + 3 + 1)                       # 0.4
  expect_equal(s$stau, tau)
  Q <- matrix(c(3, 1, 1, 3), 2) + diag(2 / tau, 2)
  beta <- c(47, 2) / 63                         # Q^-1 (6, 1) with Q = [8 1; 1 8]
  expect_equal(s$sQ, Q)
  expect_equal(s$sBeta, beta)
  cur <- sum(beta * (matrix(c(3, 1, 1, 3), 2) %*% beta)) - 2 * sum(beta * c(6, 1)) + 13
  sigma2 <- (2 + cur) / (4 + 4 + 2)             # mode of the inverse gamma
  expect_equal(s$sSigma, sigma2)
  expect_equal(s$sLikelihood, -2 * log(sigma2) - 0.5 * cur / sigma2)
  expect_identical(out$value, s$sBeta)
})

test_that("the fixed-point iteration stops once the L1 change falls below the tolerance", {
  a <- tiny_model(iters = 200, tolerance = 1e-9)
  out <- run_sampler(a)
  # the same iteration in R
  st <- reference_start(a)
  d <- Inf
  k <- 0
  while (d >= 1e-9) {
    nx <- reference_iteration(st, a, "mean")
    d <- sum(abs(nx$beta - st$beta))
    st <- nx
    k <- k + 1
  }
  expect_lt(k, 200)
  expect_length(out$value, 1)
  expect_identical(out$value, out$args$sTolerance)
  expect_equal(out$value, d, tolerance = 1e-6)
  expect_lt(out$value, 1e-9)
  chain <- out$args$sCodaChain
  expect_equal(chain[k, ], c(st$beta, st$tau, st$sigma2), tolerance = 1e-10)
  expect_true(all(chain[-seq_len(k), ] == 0))
  expect_identical(out$args$OldBeta, out$args$sBeta)

  # without a tolerance the run goes to the end of the chain
  a["sTolerance"] <- list(NULL)
  out <- run_sampler(a)
  expect_identical(out$value, out$args$sBeta)
  expect_true(all(out$args$sChainLikelihood != 0))
})

test_that("a stage failure ends the run with -1 in sSigma and the stage's message", {
  planted_nan <- function(a) { a$sXtX[5] <- NaN; a }
  cases <- list(
    list(function(a) planted_nan(a), "Hey, RunAlgorithm[iIter=7], at start of loop we have sXtX[4] is nan!"),
    list(function(a) { a$mtau[1] <- -5; a }, "Error after run SampleTau!"),
    list(function(a) { a$sSigma <- -0.5; a },
         "Hey, before FillSQ we have a -1.0 SigmaSq = -0.500000!  Iter = 7, StartIter = 7"),
    list(function(a) { a$sTauFixed <- -1; a }, "Hey we have FillMyWantDiag Error!"),
    list(function(a) { a$sXtY[2] <- NaN; a },
         "nan-Check for sBeta, after DrawABayesRegression we have that element www = 0/6 is nan.\nHeres your tau: \n"),
    list(function(a) { a$sSumYSq <- -1; a }, "We discovered an Error after UpdateSigma"),
    # a precision that is not positive definite: the draw falls back and reports failure
    list(function(a) { a$sXtX[1, 1] <- -1e6; a },
         "Do you want to know, we have an inverse fail!\nError found after DrawBayesRegression!"))
  for (case in cases) {
    a <- case[[1]](sampler_args(n = 20, iters = 10, start_iter = 7L))
    before <- copy_args(a)
    out <- NULL
    expect_output(out <- run_sampler(a), case[[2]], fixed = TRUE)
    expect_identical(out$value, -1)
    expect_identical(out$args$sSigma, -1)
    # the failed iteration recorded nothing
    expect_identical(out$args$sCodaChain, before$sCodaChain)
    expect_identical(out$args$sChainLikelihood, before$sChainLikelihood)
  }
})

test_that("the noise-variance diagnostic recomputes the sums from the data", {
  a <- tiny_model()
  a$sSumYSq <- -1
  y <- a$sY; X <- a$sX
  txt <- capture.output(out <- run_sampler(a))
  txt <- paste(txt, collapse = "\n")
  beta <- out$args$sBeta
  expected <- paste0(
    "Updatesigma Error, REAL(sSumYSq)[0] = -1.000000 < 0",
    "We discovered an Error after UpdateSigma = 2.000000, after iIter = 0\n",
    "sSumYSq we were given is -1.000000\n",
    sprintf("But we got %f instead!\n", sum(y^2)),
    sprintf("Also, ddOtting sBeta by XtY gets %f\n", sum(beta * a$sXtY)),
    sprintf("But we got %f instead ", sum(y * rowSums(X))))
  expect_identical(txt, expected)
  expect_identical(out$value, -1)
})

test_that("the start iteration decides the first chain row", {
  a <- sampler_args(n = 20, iters = 6)
  for (case in list(list(-5L, 0), list(7, 0), list(2.9, 2), list(6L, 6), list(3L, 3))) {
    a$sStartIter <- case[[1]]
    set.seed(3)
    seed <- .Random.seed
    out <- run_sampler(a)
    first <- case[[2]]
    rows <- seq_len(6) > first
    expect_true(all(out$args$sCodaChain[!rows, ] == 0))
    expect_true(all(out$args$sCodaChain[rows, ] != 0))
    expect_identical(out$args$sChainLikelihood != 0, rows)
    if (first == 6) {
      # no iteration: sBeta is returned unchanged and no random number was drawn
      expect_identical(out$value, a$sBeta)
      expect_identical(.Random.seed, seed)
    }
  }
})

test_that("progress messages follow the interval and the verbosity", {
  a <- sampler_args(n = 20, iters = 5)
  a$sPrintIter <- 2L
  expect_identical(capture.output(out <- run_sampler(a)),
                   c("Run Algorithm: Finished Iter iIter = 2 ", " Run Algorithm: Finished Iter iIter = 4 ", " "))
  a$sPrintIter <- c(2, 1)
  expect_identical(paste(capture.output(out <- run_sampler(a)), collapse = "\n"),
                   "Run Algorithm: Finished Iter iIter = 2 of Chain \nRun Algorithm: Finished Iter iIter = 4 of Chain ")

  a <- sampler_args(n = 20, iters = 1, verbose = 2L)
  expect_identical(paste(capture.output(out <- run_sampler(a)), collapse = "\n"), paste0(
    "stauCrosses is NULL!, numj = \nTotal Number of Chains to Print = 9\n About to Start Algorithm\n",
    "  0: SampleTau\n  0: FillDiag\n  0: FillQ\n  0: DrawBayes\n  0: UpdateSigma\n  0: PrintResult"))
  a <- sampler_args(n = 20, iters = 1, verbose = 1L, cross_variances = TRUE)
  expect_output(run_sampler(a), "^About to Start Algorithm$")

  # "Hit Iter" after every 1000th iteration of the call, counted from the start iteration
  a <- sampler_args(n = 20, p = 2, n_fixed = 1, groups = 1, iters = 2600, verbose = 2L,
                    start_iter = 500L)
  txt <- capture.output(out <- run_sampler(a))
  expect_identical(grep("Hit Iter", txt, value = TRUE), c("Hit Iter = 1500", "Hit Iter = 2500"))
})

test_that("non-finite cross variances are repaired after the iteration is recorded", {
  for (fix in list(1L, 0.5, 0L)) {
    a <- sampler_args(n = 20, iters = 2, verbose = 2L, cross_variances = TRUE)
    a$stauCrosses[1:2] <- c(NaN, Inf)
    a$sFixNonFinite <- fix
    capture.output(out <- run_sampler(a))
    p <- 6; ntau <- 2
    cross <- out$args$sCodaChain[, p + ntau + 1:2]
    expect_identical(cross[1, ], c(NaN, Inf))
    if (fix > 0) {
      expect_identical(out$args$stauCrosses[1:2], c(1, 1))
      expect_identical(cross[2, ], c(1, 1))
    } else {
      expect_identical(out$args$stauCrosses[1:2], c(NaN, Inf))
      expect_identical(cross[2, ], c(NaN, Inf))
    }
  }
})

test_that("a coefficient outside every group keeps its starting prior precision", {
  # p = 3: coefficient 3 belongs to no group; its prior precision 0.5 must not compound with
  # sigma^2 from one iteration to the next
  a <- sampler_args(n = 10, n_fixed = 1, groups = 1, p = 3, iters = 4, fixed_point = TRUE)
  a$MyWantDiag[3] <- 0.5
  out <- run_sampler(a)
  st <- reference_start(a)
  for (k in 1:4) {
    sigma_in <- st$sigma2
    st <- reference_iteration(st, a, "mean")
  }
  expect_equal(out$args$MyWantDiag[3], 0.5 * sigma_in)
  expect_equal(out$args$sBeta, st$beta, tolerance = 1e-10)
  expect_equal(out$args$sSigma, st$sigma2, tolerance = 1e-10)
})

test_that("runs without sampled groups or without fixed variances accept NULL for them", {
  # only fixed variances: stau NULL (dftau and mtau empty)
  a <- sampler_args(n = 20, n_fixed = 3, groups = integer(0), iters = 3)
  a["stau"] <- list(NULL)
  out <- run_sampler(a)
  expect_identical(out$args$sCodaChain[3, ], c(out$args$sBeta, out$args$sSigma))
  a$Wanted <- c(3L, 0L)
  out <- run_sampler(a)
  expect_identical(out$args$sCodaChain[3, ], c(out$args$sSigma, out$args$sBeta[1], 0, 0))
  # only sampled groups: sTauFixed NULL
  b <- sampler_args(n = 20, n_fixed = 0, groups = c(2, 2), iters = 3)
  b["sTauFixed"] <- list(NULL)
  out <- run_sampler(b)
  expect_identical(out$args$sCodaChain[3, ], c(out$args$sBeta, out$args$stau, out$args$sSigma))
})
