# Cholesky factor and inverse of the posterior precision, and the conjugate coefficient draw.
skip_without_test_shims()  # the file calls internal routines through the test shims


lower <- function(m) m[lower.tri(m, diag = TRUE)]

test_that("CalculateCholAndInverse gives L^-1 and Q^-1 in the lower triangles", {
  Q <- matrix(c(4, 2, 2, 3), 2)
  C <- fresh(matrix(0, 2, 2)); I <- fresh(matrix(0, 2, 2))
  expect_identical(chol_inverse(Q, C, I), 0L)
  expect_equal(lower(C), c(1 / 2, -1 / (2 * sqrt(2)), 1 / sqrt(2)), tolerance = 1e-15)
  expect_equal(lower(I), c(0.375, -0.25, 0.5), tolerance = 1e-15)
  expect_identical(c(C[1, 2], I[1, 2]), c(2, 2))  # strict upper triangles: copies of sQ

  C <- fresh(matrix(7, 3, 3)); I <- fresh(matrix(7, 3, 3))
  expect_identical(chol_inverse(diag(3) + 0, C, I), 0L)
  expect_identical(lower(C), lower(diag(3)))
  expect_identical(lower(I), lower(diag(3)))

  # A larger precision against R's own factorisation.
  m <- regression_model(7)
  C <- fresh(matrix(0, 7, 7)); I <- fresh(matrix(0, 7, 7))
  expect_identical(chol_inverse(m$Q, C, I), 0L)
  expect_equal(lower(C), lower(solve(t(chol(m$Q)))), tolerance = 1e-12)
  expect_equal(lower(I), lower(solve(m$Q)), tolerance = 1e-12)
})

test_that("CalculateCholAndInverse reports a precision that is not positive definite", {
  I <- fresh(matrix(9, 2, 2))
  expect_identical(with_console(chol_inverse(matrix(c(1, 2, 2, 1), 2), fresh(matrix(0, 2, 2)), I)),
                   list(value = 2L, text = "Do you want to know, we have an inverse fail!\n"))
  expect_identical(I, matrix(9, 2, 2))
})

test_that("CalculateCholAndInverse checks the result matrices before writing", {
  Q <- matrix(c(4, 2, 2, 3), 2)
  cases <- list(
    list(C = matrix(0, 2, 2), I = matrix(0, 3, 3), msg = "sI is not long enough (3,3) to nBeta = 2\n"),
    list(C = matrix(0, 2, 2), I = numeric(3), msg = "sI is not long enough (-1,-1) to nBeta = 2\n"),
    list(C = matrix(0, 1, 2), I = matrix(0, 2, 2), msg = "sOutiChol is not long enough (1,2) to nBeta = 2\n"),
    # both wrong: sI is tested first
    list(C = matrix(0, 1, 1), I = matrix(0, 1, 1), msg = "sI is not long enough (1,1) to nBeta = 2\n")
  )
  for (case in cases) {
    C <- fresh(case$C); I <- fresh(case$I)
    expect_error(chol_inverse(Q, C, I), case$msg, fixed = TRUE)
    expect_identical(list(C, I), list(case$C, case$I))
  }
  expect_error(chol_inverse(matrix(1, 2, 3), fresh(numeric(4)), fresh(numeric(4))),
               "sQ must be a square matrix, not 2 x 3", fixed = TRUE)
})

test_that("the block form works on a diagonal block into larger block matrices", {
  m <- regression_model(4)
  for (len in list(2L, 2)) {
    C <- fresh(matrix(NA_real_, 3, 3)); I <- fresh(matrix(NA_real_, 3, 3))
    expect_identical(chol_inverse(m$Q, C, I, len, fresh(2)), 0L)
    sub <- m$Q[3:4, 3:4]
    expect_equal(lower(C[1:2, 1:2]), lower(solve(t(chol(sub)))), tolerance = 1e-12)
    expect_equal(lower(I[1:2, 1:2]), lower(solve(sub)), tolerance = 1e-12)
    expect_identical(c(C[3, ], C[, 3], I[3, ], I[, 3]), rep(NA_real_, 12))
  }
  cases <- list(
    list(I = matrix(0, 1, 3), C = matrix(0, 2, 2), msg = "sI is not long enough (1,3) to nBeta = 2\n"),
    list(I = matrix(0, 2, 2), C = numeric(3), msg = "sOutiChol is not long enough (-1,-1) to nBeta = 2\n"),
    list(I = matrix(0, 1, 4), C = matrix(0, 2, 2), msg = "sI must have at least 2 rows and columns, not 1 x 4"),
    list(I = matrix(0, 2, 2), C = numeric(4), msg = "sOutiChol must be a matrix (it has no two-element dim)")
  )
  for (case in cases)
    expect_error(chol_inverse(m$Q, fresh(case$C), fresh(case$I), 2L, 0L), case$msg, fixed = TRUE)
  block <- list(list(3L, 2L, "the block of 3 coefficients from 2 does not fit in sQ with 4 rows"),
                list(0L, 0L, "sBlockLen must be at least 1, not 0"),
                list(1L, -1L, "the block of 1 coefficients from -1 does not fit in sQ with 4 rows"),
                list(NULL + 0, 0L, "sBlockLen must be an integer or numeric vector with at least one element"))
  for (case in block)
    expect_error(chol_inverse(m$Q, fresh(matrix(0, 3, 3)), fresh(matrix(0, 3, 3)), case[[1]],
                              case[[2]]),
                 case[[3]], fixed = TRUE)
})

test_that("the standard draw reproduces the conjugate draw from R's normal stream", {
  m <- regression_model(6)
  beta <- fresh(numeric(6))
  set.seed(21)
  expect_identical(draw_standard(m$Q, m$XtY, fresh(m$sigma2), fresh(matrix(0, 6, 6)),
                                 fresh(matrix(0, 6, 6)), beta), 1L)
  after <- .Random.seed
  set.seed(21)
  z <- rnorm(6)
  expect_equal(beta, drop(solve(m$Q, m$XtY) + sqrt(m$sigma2) * backsolve(chol(m$Q), z)),
               tolerance = 1e-10)
  expect_identical(.Random.seed, after)

  # sigma^2 = 0: the conditional mean, with the normals still consumed.
  beta <- fresh(numeric(6))
  set.seed(21)
  draw_standard(m$Q, m$XtY, fresh(0), fresh(matrix(0, 6, 6)), fresh(matrix(0, 6, 6)), beta)
  expect_identical(.Random.seed, after)
  expect_equal(beta, solve(m$Q, m$XtY), tolerance = 1e-10)

  # The identity: beta = X'Y + sigma z.
  beta <- fresh(numeric(3))
  set.seed(4)
  draw_standard(diag(3) + 0, c(1, 2, 3), fresh(4), fresh(matrix(0, 3, 3)), fresh(matrix(0, 3, 3)), beta)
  set.seed(4)
  expect_identical(beta, c(1, 2, 3) + 2 * rnorm(3))
})

test_that("a precision that is not positive definite gets the diagonal draw and -1", {
  Q <- matrix(c(1, 2, 0, 2, 1, 0, 0, 0, 4), 3)
  XtY <- c(1, -2, 3)
  beta <- fresh(numeric(3))
  set.seed(8)
  r <- with_console(draw_standard(Q, XtY, fresh(2), fresh(matrix(0, 3, 3)), fresh(matrix(0, 3, 3)), beta))
  expect_identical(r, list(value = -1L, text = "Do you want to know, we have an inverse fail!\n"))
  set.seed(8)
  z <- rnorm(3)
  q <- diag(Q)
  expect_identical(beta, z * (sqrt(1 / q) * sqrt(2)) + (1 / q) * XtY)
})

test_that("the standard draw checks the lengths of sBeta and sXtY", {
  Q <- diag(2) + 0
  cases <- list(
    list(beta = numeric(3), xty = c(1, 1), msg = "DrawABayesRegression, length nBeta is 3 is Wrong!\n"),
    list(beta = numeric(2), xty = 1, msg = "DrawABayesRegression: sXtY is not right Length = 1!\n"),
    list(beta = 1:2, xty = c(1, 1), msg = "sBeta must be a numeric (double) vector, not integer")
  )
  for (case in cases)
    expect_error(draw_standard(Q, case$xty, fresh(1), fresh(matrix(0, 2, 2)), fresh(matrix(0, 2, 2)),
                               case$beta), case$msg, fixed = TRUE)
  expect_error(draw_standard(Q, c(1, 1), numeric(0), fresh(matrix(0, 2, 2)), fresh(matrix(0, 2, 2)),
                             fresh(numeric(2))),
               "sSigma must have at least 1 element(s), not 0", fixed = TRUE)
})

test_that("a rejected draw leaves every argument as it was, work matrices included", {
  m <- regression_model(4)
  standard <- list(Q = m$Q, XtY = m$XtY, s = 1, C = matrix(0, 4, 4), I = matrix(0, 4, 4),
                   beta = numeric(4))
  blocked <- list(XtX = m$XtX, Q = m$Q, XtY = m$XtY, s = 1, r = numeric(2), C = matrix(0, 2, 2),
                  I = matrix(0, 2, 2), beta = numeric(4), len = c(7L, 7L), st = c(7L, 7L))
  cases <- list(
    list(standard, "beta", numeric(3), "DrawABayesRegression, length nBeta is 3 is Wrong!\n"),
    list(standard, "XtY", numeric(5), "DrawABayesRegression: sXtY is not right Length = 5!\n"),
    list(standard, "s", numeric(0), "sSigma must have at least 1 element(s), not 0"),
    list(blocked, "beta", numeric(3), "DrawABayesRegression, length nBeta is 3 is Wrong!\n"),
    list(blocked, "beta", 1:4, "sBeta must be a numeric (double) vector, not integer"),
    list(blocked, "XtY", numeric(3), "DrawABayesRegression: sXtY is not right Length = 3!\n"),
    list(blocked, "I", matrix(0L, 2, 2), "sI must be a numeric (double) matrix, not integer"),
    list(blocked, "C", matrix(0, 2, 1), "sOutiChol is not long enough (2,1) to nBeta = 2\n")
  )
  for (case in cases) {
    a <- lapply(case[[1]], fresh)
    a[[case[[2]]]] <- fresh(case[[3]])
    before <- unserialize(serialize(a, NULL))
    call <- if (length(a) == 6) draw_standard else draw_blocked
    expect_error(do.call(call, unname(a)), case[[4]], fixed = TRUE)
    expect_identical(a, before)
  }
})

test_that("the blocked draw sweeps blocks from their conditionals in R's normal stream", {
  m <- regression_model(5)
  start <- c(0.5, -0.3, 0.2, 1, -1)
  for (B in c(2L, 3L, 5L)) {
    for (counts in list(c(0L, 0L), c(0, 0))) {
      beta <- fresh(start); len <- fresh(counts); st <- fresh(counts)
      set.seed(33)
      expect_identical(draw_blocked(m$XtX, m$Q, m$XtY, fresh(m$sigma2), fresh(numeric(B)),
                                    fresh(matrix(0, B, B)), fresh(matrix(0, B, B)), beta, len, st), 1L)
      after <- .Random.seed
      set.seed(33)
      expect_equal(beta, drop(blocked_in_r(m, start, B)), tolerance = 1e-10)
      expect_identical(.Random.seed, after)
      # The last block's length and start are left behind, in the vectors' own type.
      last <- 5 - ((5 - 1) %/% B) * B
      expected <- c(last, 0, 5 - last, 0)
      storage.mode(expected) <- typeof(counts)
      expect_identical(c(len, st), expected)
    }
  }
  # One block of every coefficient is the standard draw.
  b1 <- fresh(start); b2 <- fresh(start)
  set.seed(2)
  draw_blocked(m$XtX, m$Q, m$XtY, fresh(m$sigma2), fresh(numeric(5)), fresh(matrix(0, 5, 5)),
               fresh(matrix(0, 5, 5)), b1, fresh(c(0L, 0L)), fresh(c(0L, 0L)))
  set.seed(2)
  draw_standard(m$Q, m$XtY, fresh(m$sigma2), fresh(matrix(0, 5, 5)), fresh(matrix(0, 5, 5)), b2)
  expect_equal(b1, b2, tolerance = 1e-12)
})

test_that("the blocked and the standard draw keep the exact posterior", {
  # Starting from an exact posterior draw, one blocked sweep (a Gibbs step) must again give an
  # exact draw; so must a standard draw. Whitened, the draws are independent standard normals.
  m <- regression_model(5)
  mu <- solve(m$Q, m$XtY)
  U <- chol(m$Q)  # Q = U'U; (beta - mu) ~ N(0, sigma^2 Q^-1)  <=>  U (beta - mu) / sigma ~ N(0, I)
  sigma <- sqrt(m$sigma2)
  reps <- 4000
  set.seed(77)
  for (form in c("blocked", "standard")) {
    white <- matrix(0, reps, 5)
    for (r in seq_len(reps)) {
      beta <- drop(mu + sigma * backsolve(U, rnorm(5)))
      if (form == "blocked")
        draw_blocked(m$XtX, m$Q, m$XtY, fresh(m$sigma2), fresh(numeric(2)), fresh(matrix(0, 2, 2)),
                     fresh(matrix(0, 2, 2)), beta, fresh(c(0L, 0L)), fresh(c(0L, 0L)))
      else
        draw_standard(m$Q, m$XtY, fresh(m$sigma2), fresh(matrix(0, 5, 5)), fresh(matrix(0, 5, 5)), beta)
      white[r, ] <- drop(U %*% (beta - mu)) / sigma
    }
    p <- c(apply(white, 2, function(w) ks.test(w, "pnorm")$p.value),
           ks.test(rowSums(white^2), "pchisq", df = 5)$p.value)
    # Six tests at a fixed seed: a real fault in the mean or the covariance drives p to ~0.
    expect_gt(min(p), 1e-3, label = form)
  }
})

test_that("the blocked draw falls back to the diagonal draw after earlier blocks", {
  XtX <- matrix(c(2, 0.5, 0, 0, 0.5, 2, 0, 0, 0, 0, 1, 2, 0, 0, 2, 1), 4)
  XtY <- c(1, 2, 3, 4)
  beta <- fresh(numeric(4))
  set.seed(10)
  r <- with_console(draw_blocked(XtX, XtX, XtY, fresh(1), fresh(numeric(2)), fresh(matrix(0, 2, 2)),
                                 fresh(matrix(0, 2, 2)), beta, fresh(c(0L, 0L)), fresh(c(0L, 0L))))
  expect_identical(r, list(value = -1L, text = "Do you want to know, we have an inverse fail!\n"))
  set.seed(10)
  rnorm(2)  # the first block's draw
  z <- rnorm(4)
  expect_identical(beta, z * sqrt(1 / diag(XtX)) + (1 / diag(XtX)) * XtY)
})

test_that("the blocked draw rejects block buffers it cannot sweep with", {
  m <- regression_model(4)
  run <- function(resid, C, I, st = fresh(c(7L, 7L)))
    draw_blocked(m$XtX, m$Q, m$XtY, fresh(1), resid, C, I, fresh(numeric(4)), fresh(c(7L, 7L)), st)
  cases <- list(
    list(numeric(0), matrix(0, 2, 2), matrix(0, 2, 2),
         "DrawABayesRegression: sXtResid is empty; the block length must be at least 1"),
    list(numeric(3), matrix(0, 2, 2), matrix(0, 3, 3),
         "DrawABayesRegression: Error for large data, sMiniOutiChol only dim 2, 2, sXtResid length = 3"),
    list(numeric(3), matrix(0, 3, 3), numeric(9),
         "DrawABayesRegression: Error for large data, sMiniI only dim -1, -1, sXtResid length = 3")
  )
  for (case in cases) {
    st <- fresh(c(7L, 7L))
    expect_error(run(fresh(case[[1]]), fresh(case[[2]]), fresh(case[[3]]), st), case[[4]], fixed = TRUE)
    expect_identical(st, c(7L, 7L))
  }
  expect_error(draw_blocked(m$XtX[1:3, 1:3], m$Q, m$XtY, fresh(1), fresh(numeric(2)), fresh(matrix(0, 2, 2)),
                            fresh(matrix(0, 2, 2)), fresh(numeric(4)), fresh(0L), fresh(0L)),
               "sXtX must be a 4 x 4 matrix like sQ, not 3 x 3", fixed = TRUE)
  expect_error(draw_blocked(m$XtX, m$Q, m$XtY, fresh(1), fresh(numeric(2)), fresh(matrix(0, 2, 2)),
                            fresh(matrix(0, 2, 2)), fresh(numeric(3)), fresh(0L), fresh(0L)),
               "DrawABayesRegression, length nBeta is 3 is Wrong!\n", fixed = TRUE)
})

test_that("the regression shims run cleanly under gctorture", {
  m <- regression_model(3)
  calls <- list(
    chol = function(a) .Call("test_CalculateCholAndInverse", m$Q, a$C, a$I, NULL, NULL, PACKAGE = "Corvane"),
    block = function(a) .Call("test_CalculateCholAndInverse", m$Q, a$C, a$I, 2L, 1L, PACKAGE = "Corvane"),
    draw = function(a) .Call("test_DrawABayesRegression", m$Q, m$XtY, a$s, a$C, a$I, a$beta,
                             PACKAGE = "Corvane"),
    blocked = function(a) .Call("test_DrawABayesRegressionBlocked", m$XtX, m$Q, m$XtY, a$s, a$r,
                                a$C, a$I, a$beta, a$len, a$st, PACKAGE = "Corvane"))
  args <- function() list(C = fresh(matrix(0, 3, 3)), I = fresh(matrix(0, 3, 3)), s = fresh(1),
                          beta = fresh(numeric(3)), r = fresh(numeric(2)), len = fresh(c(0L, 0L)),
                          st = fresh(c(0L, 0L)))
  expect_same_under_gctorture(calls, args)
})
