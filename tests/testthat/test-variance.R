# Coefficient groups, prior and posterior precision, group-variance and noise-variance draws.
skip_without_test_shims()  # the file calls internal routines through the test shims


test_that("MakeStructDpBeta compiles memberships group by group", {
  cases <- list(
    list(m = matrix(c(1L, 0L, 1L, 0L, 1L, 0L), 3),
         want = list(TotalLen = 3L, NumRows = 3L, NumGroups = 2L, StartX = c(0L, 2L),
                     LenX = c(2L, 1L), OnList = c(0L, 2L, 1L))),
    # 0.9 truncates to 0: neither counted nor a member.
    list(m = matrix(c(1, 0.9, 1, 0, 0, 1), 3),
         want = list(TotalLen = 3L, NumRows = 3L, NumGroups = 2L, StartX = c(0L, 2L),
                     LenX = c(2L, 1L), OnList = c(0L, 2L, 2L))),
    # 1.5 truncates to 1 and is counted, but only an exact 1 is a member: OnList keeps room.
    list(m = matrix(c(1.5, 1, 0, 0), 2),
         want = list(TotalLen = 2L, NumRows = 2L, NumGroups = 2L, StartX = c(0L, 1L),
                     LenX = c(1L, 0L), OnList = c(1L, 0L))),
    # An empty first group and a group with every coefficient.
    list(m = matrix(c(0L, 0L, 1L, 1L), 2),
         want = list(TotalLen = 2L, NumRows = 2L, NumGroups = 2L, StartX = c(0L, 0L),
                     LenX = c(0L, 2L), OnList = c(0L, 1L))),
    list(m = matrix(0L, 3, 0),
         want = list(TotalLen = 0L, NumRows = 3L, NumGroups = 0L, StartX = integer(0),
                     LenX = integer(0), OnList = integer(0)))
  )
  for (case in cases) expect_identical(make_record(case$m), case$want)
  # At the 16-bit limits: coefficient 65535 and 65535 memberships.
  big <- matrix(0L, 65536, 1)
  big[2:65536, 1] <- 1L
  rec <- make_record(big)
  expect_identical(rec$TotalLen, 65535L)
  expect_identical(rec$OnList[c(1, 65535)], c(1L, 65535L))
})

test_that("MakeStructDpBeta rejects a membership matrix it cannot store", {
  na_int <- matrix(c(1L, NA), 2)
  cases <- list(
    list(matrix(c(1, 2, 0, 1), 2), "sDpBeta[2, 1] = 2; membership entries must be 0 or 1 (after truncation toward zero)"),
    list(matrix(c(1, -1), 2), "sDpBeta[2, 1] = -1; membership entries must be 0 or 1"),
    list(matrix(c(0, NaN), 1), "sDpBeta[1, 2] = nan; membership entries must be 0 or 1"),
    list(na_int, "sDpBeta[2, 1] is NA; membership entries must be 0 or 1"),
    list(matrix("1", 1), "sDpBeta must be an integer or numeric matrix, not character"),
    list(c(1, 0), "sDpBeta must be a matrix (it has no two-element dim)"),
    list(matrix(0L, 65537, 1), "sDpBeta has 65537 rows, but the coefficient-group record holds at most 65536 coefficients"),
    list(matrix(1L, 65536, 1), "sDpBeta holds 65536 memberships, but the coefficient-group record holds at most 65535")
  )
  for (case in cases) expect_error(make_record(case[[1]]), case[[2]], fixed = TRUE)
})

test_that("FillMyWantDiag and FillsQ give the prior and posterior precision", {
  dp <- matrix(c(1, 0, 0, 0, 1, 1), 3)  # fixed group: coefficient 0; sampled group: 1 and 2
  XtX <- matrix(c(5, 1, 2, 1, 6, 3, 2, 3, 7), 3)
  w <- fresh(numeric(3))
  expect_identical(fill_prior(w, fresh(4), fresh(2), dp), 1L)
  expect_identical(w, c(0.5, 0.25, 0.25))

  # Both flags 0: only the diagonal is rebuilt, the off-diagonal of sQ stays as it was.
  Q <- fresh(XtX)
  Q[1, 2] <- 99
  Q[2, 2] <- -50
  expect_identical(fill_q(Q, XtX, 0L, 0L, w, fresh(2)), 1L)
  expect_identical(w, c(1, 0.5, 0.5))
  expect_equal(diag(Q), diag(XtX) + c(1, 0.5, 0.5))
  expect_identical(Q[1, 2], 99)
  # Either flag copies the whole of sXtX first.
  for (flags in list(c(1L, 0L), c(0L, 1L))) {
    Q <- fresh(XtX)
    Q[1, 2] <- 99
    expect_identical(fill_q(Q, XtX, flags[1], flags[2], fresh(c(1, 1, 1)), fresh(3)), 1L)
    expect_identical(Q, XtX + diag(3) * 3)
  }

  # tau = 0 gives an infinite precision without a failure.
  w <- fresh(numeric(3))
  expect_identical(fill_prior(w, fresh(0), fresh(2), dp), 1L)
  expect_identical(w, c(0.5, Inf, Inf))
})

test_that("FillMyWantDiag reports non-positive variances and members out of range", {
  dp <- matrix(c(1, 0, 0, 0, 1, 1), 3)
  w <- fresh(numeric(3))
  expect_identical(with_console(fill_prior(w, fresh(4), fresh(-2), dp)),
                   list(value = -1L, text = "Hey, just to note sTauFixed[0] is negative! = -2.000000\n"))
  expect_identical(w[1], -0.5)
  expect_identical(with_console(fill_prior(fresh(numeric(3)), fresh(-4), fresh(2), dp)),
                   list(value = -1L, text = "Hey, just to note that 1/stau[0] is negative = -0.250000!\n"))
  expect_error(fill_prior(fresh(numeric(2)), fresh(4), fresh(2), dp),
               "Fill My WantDiag OnList fell out of Bounds!!\n", fixed = TRUE)
  expect_error(fill_prior(fresh(numeric(1)), numeric(0), fresh(c(1, 1)), matrix(1, 1, 2)),
               "FillMyWantDiag: sTauFixed has 2 elements, more than MyWantDiag (1)", fixed = TRUE)
  expect_error(fill_prior(fresh(numeric(3)), fresh(c(1, 1)), fresh(2), dp),
               "FillMyWantDiag: the coefficient-group record has 2 groups, fewer than the 1 fixed and 2 sampled variances",
               fixed = TRUE)
})

test_that("a coefficient outside every group keeps its start precision over iterations", {
  # Coefficient 0 fixed, 1 sampled, 2 only in the fixed column (not sampled), 3 in no group.
  dp <- matrix(c(1, 0, 1, 0, 0, 1, 0, 0), 4)
  XtX <- diag(c(5, 6, 7, 8))
  for (remember in c(TRUE, FALSE)) {
    w <- fresh(c(0, 0, 0.3, 0))
    Q <- fresh(XtX)
    expect_identical(fill_prior(w, fresh(4), fresh(2), dp, Q, XtX, fresh(2), iterations = 6L,
                                remember = remember), 1L)
    # sigma^2 = 2 scales each prior precision once, not once per iteration.
    expect_identical(w, c(1, 0.5, 0.6, 0))
    expect_identical(diag(Q), c(6, 6.5, 7.6, 8))
  }
})

test_that("FillsQ reports what it cannot build", {
  XtX <- diag(2) + 0
  cases <- list(
    list(Q = matrix(0, 0, 0), XtX = XtX, w = c(1, 1), s = 1,
         out = "FillSq Error, dimension of SQ is zero!\n"),
    list(Q = diag(2) + 0, XtX = diag(3) + 0, w = c(1, 1), s = 1,
         out = "FillSqError, dimension of sXtX[3,3] is not compatible with sQ[2,2]\n"),
    list(Q = diag(2) + 0, XtX = XtX, w = c(1, 1), s = 0,
         out = "FillSq Error, Error, you have us REAL(sSigma)[0] = 0.000000\n"),
    list(Q = diag(2) + 0, XtX = XtX, w = c(1, -1), s = 2,
         out = "FillSqError, fishy, REAL(sMyWantDiag)[1] < 0 = -2.000000\n")
  )
  for (case in cases) {
    expect_identical(with_console(fill_q(fresh(case$Q), case$XtX, 0L, 0L, fresh(case$w), fresh(case$s))),
                     list(value = -1L, text = case$out))
  }
  expect_error(fill_q(diag(2) + 0, XtX, 0L, 0L, fresh(1), fresh(1)),
               "MyWantDiag must have at least 2 element(s), not 1", fixed = TRUE)
  expect_error(fill_q(diag(2) + 0, XtX, 0L, 0L, fresh(c(1, 1)), numeric(0)),
               "sSigma must have at least 1 element(s), not 0", fixed = TRUE)
})

test_that("FillCrossWantDiag fills cross-group entries by model", {
  v <- c(2, 3, 5, 7)
  J1 <- c(0, 1); K1 <- c(2, 3); J2 <- c(1, 2); K2 <- c(3, 0)
  cases <- list(
    list(model = 3L, level = 1L, asym = 1, want = c(NA, 10, 21, NA, NA, NA)),
    list(model = 6L, level = 2L, asym = 1, want = c(NA, 21, 10, NA, NA, NA)),
    list(model = 4L, level = 0L, asym = 0, want = c(NA, 10, 7, NA, NA, NA)),
    list(model = 9L, level = 1L, asym = 1, want = c(NA, 10, 21, 21, 10, NA)),
    list(model = 9L, level = 1L, asym = 0, want = c(NA, 21, 10, 21, 10, NA)),
    list(model = 10L, level = 1L, asym = 1, want = c(NA, 7, 10, 10, 7, NA)),
    list(model = 5L, level = 1L, asym = 1, want = rep(NA_real_, 6))
  )
  for (case in cases) {
    w <- fresh(rep(NA_real_, 6))
    expect_identical(fill_cross(case$model, case$level, w, 1, case$asym, v, J1, J2, K1, K2), 1L)
    expect_identical(w, case$want, info = paste(case$model, case$asym))
  }
  # Two cross groups at positions 0 and 3.
  w <- fresh(numeric(6))
  fill_cross(3L, 1L, w, c(0, 3), c(1, 0), v, J1, J2, K1, K2)
  expect_identical(w, c(10, 21, 0, 21, 10, 0))
  # Reads and writes are checked before anything is written.
  w <- fresh(numeric(6))
  expect_error(fill_cross(9L, 1L, w, c(0, 4), c(1, 1), v, J1, J2, K1, K2),
               "FillCrossWantDiag: the entries from position 6 run past the end of MyWantDiag (length 6)",
               fixed = TRUE)
  expect_error(fill_cross(3L, 1L, w, 0, 1, v, c(0, 4), J2, K1, K2),
               "FillCrossWantDiag: sJFirst[1] is not a position in sCrossTau", fixed = TRUE)
  expect_identical(w, numeric(6))
})

test_that("SampleTau draws each group's variance from R's gamma stream in group order", {
  # Fixed columns 0 and 1; sampled groups: {2, 3}, {} (empty) and {0, 4}.
  dp <- matrix(0, 5, 5)
  dp[1, 1] <- dp[2, 2] <- 1
  dp[3:4, 3] <- 1
  dp[c(1, 5), 5] <- 1
  beta <- c(0.5, -1, 2, -0.25, 3)
  mtau <- c(1, 2, 0.5); dftau <- c(3, 1.5, 2)
  tau <- fresh(c(9, 9, 9))
  set.seed(42)
  expect_identical(sample_tau(fresh(beta), tau, fresh(c(1, 1)), dp, fresh(mtau), fresh(dftau)), 1L)
  after <- .Random.seed
  set.seed(42)
  S <- c(sum(beta[3:4]^2), 0, sum(beta[c(1, 5)]^2)); n <- c(2, 0, 2)
  g <- numeric(3)
  for (i in 1:3) g[i] <- rgamma(1, shape = 0.5 * n[i] + dftau[i], scale = 1)
  expect_identical(tau, (0.5 * S + mtau) / g)
  expect_identical(after, .Random.seed)
})

test_that("SampleTau in fixed-point runs gives the inverse-gamma mean or mode", {
  dp <- matrix(c(0, 0, 1, 1), 2)  # fixed column, then the group {0, 1}
  beta <- c(1, -1)                # S = 2, n = 2
  cases <- list(
    list(tol = NULL, mtau = 1, dftau = 3, tau = 2 / 3),
    list(tol = 1e-6, mtau = 1, dftau = 3, tau = 2 / 3),
    list(tol = c(1e-6, 1), mtau = 1, dftau = 3, tau = 0.4),
    list(tol = NULL, mtau = 1, dftau = 0, tau = Inf)  # shape exactly 1
  )
  set.seed(1)
  seed <- .Random.seed
  for (case in cases) {
    tau <- fresh(5)
    expect_identical(sample_tau(fresh(beta), tau, fresh(1), dp, fresh(case$mtau),
                                fresh(case$dftau), OldBeta = fresh(beta), sTolerance = case$tol), 1L)
    expect_equal(tau, case$tau, tolerance = 1e-15)
  }
  expect_identical(.Random.seed, seed)  # no variate is drawn
})

test_that("SampleTau reports a NaN or non-positive variance and keeps earlier groups", {
  dp <- matrix(c(1, 1, 1, 0, 0, 1), 2)  # groups {0, 1}, {0} and {1}
  tau <- fresh(c(5, 5, 5))
  expect_identical(
    with_console(sample_tau(fresh(c(1, -1)), tau, numeric(0), dp, fresh(c(1, 1, 1)),
                            fresh(c(3, -0.5, 3)), OldBeta = 1)),
    list(value = -1L, text = "Samplestau, We observe a negative tau at position 1, though mtau = 1.000000, OnTotalSq = 1.000000, GetLenX(StDpBeta,jj) = 1.000000\nFix it!"))
  expect_equal(tau, c(2 / 3, -1.5, 5))
  expect_identical(
    with_console(sample_tau(fresh(c(NaN, 1)), fresh(c(5, 5, 5)), numeric(0), dp, fresh(c(2, 1, 1)),
                            fresh(c(3, 3, 3)))),
    list(value = -1L, text = "Samplestau, We observe a nan tau at position 0, though mtau = 2.000000, OnTotalSq = nan\nFix it!"))
  expect_error(sample_tau(fresh(c(1, 1)), fresh(c(5, 5, 5)), numeric(0), dp, fresh(1), fresh(c(3, 3, 3))),
               "mtau must have at least 3 element(s), not 1", fixed = TRUE)
  expect_error(sample_tau(fresh(1), fresh(c(5, 5, 5)), numeric(0), dp, fresh(c(1, 1, 1)), fresh(c(3, 3, 3))),
               "SampleTau: sBeta has 1 elements, fewer than the 2 coefficients of the groups",
               fixed = TRUE)
})

test_that("UpdateSigma gives the posterior mean and the true posterior mode", {
  # y = 2, x = 1, beta = 1: CurTot = 1, m0 = 1, nu0 = 2, n = 1.
  s <- sigma_state()
  expect_identical(update_sigma(s, OldBeta = 1), 1L)
  expect_equal(s$sSigma, 2)
  expect_equal(s$sLikelihood, -0.5 * log(2) - 0.25)
  expect_identical(s$sfW, 1)
  s <- sigma_state()
  expect_identical(update_sigma(s, OldBeta = 1, sTolerance = c(1e-6, 1)), 1L)
  # Mode of the inverse gamma with shape (nu0 + n)/2 = 1.5 and scale (m0 + CurTot)/2 = 1.
  expect_equal(s$sSigma, 0.4)
  dens <- function(v) -(1.5 + 1) * log(v) - 1 / v
  expect_equal(optimize(dens, c(0.01, 10), maximum = TRUE, tol = 1e-10)$maximum, 0.4,
               tolerance = 1e-6)
  # beta = 0 is a valid state: CurTot = sum y^2.
  s <- sigma_state(beta = 0)
  expect_identical(update_sigma(s, OldBeta = 1), 1L)
  expect_equal(s$sSigma, (0.5 * 4 + 0.5) / 0.5)
})

test_that("UpdateSigma draws from R's gamma stream", {
  set.seed(7)
  X <- matrix(rnorm(30), 10)
  y <- rnorm(10)
  beta <- c(0.3, -0.2, 0.1)
  s <- list(sSigma = fresh(1), sY = y, sBeta = fresh(beta), sXtX = crossprod(X) + 0,
            sXtY = drop(crossprod(X, y)), sfW = fresh(numeric(3)), sSumYSq = fresh(sum(y^2)),
            smSigma = fresh(0.5), sdfSigma = fresh(3), sLikelihood = fresh(0))
  set.seed(99)
  expect_identical(update_sigma(s), 1L)
  after <- .Random.seed
  set.seed(99)
  rss <- sum((y - X %*% beta)^2)
  sigma2 <- (0.5 * rss + 0.5 * 0.5) / rgamma(1, shape = 0.5 * 3 + 0.5 * 10, scale = 1)
  expect_equal(s$sSigma, sigma2, tolerance = 1e-12)
  expect_equal(s$sLikelihood, -5 * log(sigma2) - 0.5 * rss / sigma2, tolerance = 1e-12)
  expect_equal(s$sfW, drop(crossprod(X) %*% beta))
  expect_identical(after, .Random.seed)
})

test_that("UpdateSigma reports the states it cannot update", {
  cases <- list(
    list(s = sigma_state(beta = NaN),
         out = "UpdateSigma, error, after first dot we have CurTot <= 0, not possible!\n"),
    list(s = within(sigma_state(), sSumYSq <- fresh(-1)),
         out = "Updatesigma Error, REAL(sSumYSq)[0] = -1.000000 < 0"),
    list(s = within(sigma_state(), { sdfSigma <- fresh(0); sY <- numeric(0) }),
         out = "UpdateSigma, wacky, we have that the gamma input is negative, 0.000000, 0.000000\n"),
    list(s = sigma_state(m0 = -2),
         out = "UpdateSigma, wacky, we have that numerical in sSigmaSq < 0, CurTot = 1.000000, smSigma = -2.000000\nNotted that Beta XtY = 2.000000\n"),
    # beta = 2 fits y = 2 exactly: CurTot = 0; sSigma has been written before the test.
    list(s = sigma_state(beta = 2), out = "UpdateSigmaSq Error: CurTot = 0.000000\n", sigma = 1)
  )
  for (case in cases) {
    expect_identical(with_console(update_sigma(case$s, OldBeta = 1)),
                     list(value = -1L, text = case$out))
    if (!is.null(case$sigma)) expect_equal(case$s$sSigma, case$sigma)
  }
  s <- sigma_state()
  s$sSigma <- numeric(0)
  expect_error(update_sigma(s), "sSigma must have at least 1 element(s), not 0", fixed = TRUE)
  s <- sigma_state()
  s$sXtX <- 1
  expect_error(update_sigma(s), "sXtX must be a matrix (it has no two-element dim)", fixed = TRUE)
})

test_that("the variance shims run cleanly under gctorture", {
  dp <- matrix(c(1, 0, 1, 0, 1, 0), 3)
  XtX <- diag(3) * 2
  # Each shim runs twice on fresh copies of the same arguments, once under gctorture, with only
  # the call itself under torture.
  calls <- list(
    record = function(a) .Call("test_MakeStructDpBeta", dp, PACKAGE = "Corvane"),
    tau = function(a) .Call("test_SampleTau", a$beta, a$tau, a$fixed, dp, a$one, a$two, NULL,
                            NULL, PACKAGE = "Corvane"),
    fill = function(a) .Call("test_FillMyWantDiag", a$w, a$tau, a$fixed, dp, a$Q, XtX, a$s, 2L,
                             FALSE, PACKAGE = "Corvane"),
    q = function(a) .Call("test_FillsQ", a$Q, XtX, 1L, 0L, a$w, a$s, PACKAGE = "Corvane"),
    cross = function(a) .Call("test_FillCrossWantDiag", 9L, 1L, a$w, 0, 1, c(2, 3), 0, 1, 1, 0,
                              PACKAGE = "Corvane"),
    sigma = function(a) .Call("test_UpdateSigma", a$sigma, a$y, a$beta1, a$xtx1, a$xty1, a$fw,
                              a$yy, a$one, a$two, a$lik, NULL, NULL, PACKAGE = "Corvane"))
  args <- function() list(w = fresh(numeric(3)), Q = fresh(XtX), tau = fresh(2),
                          beta = fresh(c(1, 2, 3)), fixed = fresh(1), one = fresh(1),
                          two = fresh(2), s = fresh(1.5), sigma = fresh(1), y = fresh(2),
                          beta1 = fresh(1), xtx1 = matrix(1, 1, 1), xty1 = fresh(2),
                          fw = fresh(0), yy = fresh(4), lik = fresh(0))
  expect_same_under_gctorture(calls, args)
})
