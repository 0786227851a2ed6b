# Weighted sufficient statistics X'WX, X'WY and sum w y^2.
skip_without_test_shims()  # the file calls internal routines through the test shims


crossprod_call <- function(y, X, w, fW = numeric(length(y))) {
  st <- list(fW = fW + 0, XtY = numeric(ncol(X)),
             XtX = matrix(-1, ncol(X), ncol(X)), SumYSq = numeric(1))
  status <- .Call("test_CalculateWeightedXtXandXtY", y, X, w, st$fW, st$XtY, st$XtX,
                  st$SumYSq, PACKAGE = "Corvane")
  c(list(status = status), st)
}

test_that("the weighted statistics equal R's weighted cross products", {
  set.seed(1)
  cases <- list(
    list(n = 7, p = 1, w = rgamma(7, 2)),
    list(n = 20, p = 5, w = rgamma(20, 1)),
    list(n = 20, p = 5, w = rep(1, 20)),
    list(n = 3, p = 6, w = c(0.5, 2, 3))   # more coefficients than observations
  )
  for (cs in cases) {
    X <- matrix(rnorm(cs$n * cs$p), cs$n, cs$p)
    y <- rnorm(cs$n)
    res <- crossprod_call(y, X, cs$w)
    expect_identical(res$status, 1L)
    expect_equal(res$XtX, crossprod(X, cs$w * X), tolerance = 1e-12)
    expect_identical(res$XtX, t(res$XtX))
    expect_equal(res$XtY, drop(crossprod(X, cs$w * y)), tolerance = 1e-12)
    expect_equal(res$SumYSq, sum(cs$w * y^2), tolerance = 1e-12)
  }
})

test_that("the two-observation example gives the documented statistics and scratch", {
  X <- matrix(c(1, 1, 0, 1), 2, 2)
  res <- crossprod_call(c(1, 2), X, c(2, 3))
  expect_identical(res$SumYSq, 14)
  expect_identical(res$XtY, c(8, 6))
  expect_identical(res$XtX, matrix(c(5, 3, 3, 3), 2, 2))
  expect_identical(res$fW, c(0, 3))
})

test_that("a zero weight removes its observation from all three statistics", {
  set.seed(2)
  X <- matrix(rnorm(30), 10, 3)
  y <- rnorm(10)
  w <- rgamma(10, 2)
  w[4] <- 0
  full <- crossprod_call(y, X, w)
  X2 <- X; X2[4, ] <- 1e6; y2 <- y; y2[4] <- -1e6
  moved <- crossprod_call(y2, X2, w)
  dropped <- crossprod_call(y[-4], X[-4, , drop = FALSE], w[-4])
  for (res in list(full, moved)) {
    expect_equal(res$XtX, dropped$XtX, tolerance = 1e-12)
    expect_equal(res$XtY, dropped$XtY, tolerance = 1e-12)
    expect_equal(res$SumYSq, dropped$SumYSq, tolerance = 1e-12)
  }
})

test_that("a short scratch vector is reported and nothing is written", {
  X <- matrix(1, 3, 2)
  st <- deep_copy(list(fW = c(7, 7), XtY = c(9, 9), XtX = matrix(9, 2, 2), SumYSq = 9))
  out <- augment_console(.Call("test_CalculateWeightedXtXandXtY", c(1, 2, 3), X, c(1, 1, 1),
                            st$fW, st$XtY, st$XtX, st$SumYSq, PACKAGE = "Corvane"))
  expect_identical(out$text, "Error, fW is not large enough to do weighting work\n")
  expect_identical(out$value, -1L)
  expect_identical(st, list(fW = c(7, 7), XtY = c(9, 9), XtX = matrix(9, 2, 2), SumYSq = 9))
})

test_that("objects too small for the statistics are refused before anything is written", {
  X <- matrix(1, 3, 2)
  y <- c(1, 2, 3)
  ok <- list(y = y, X = X, w = c(1, 1, 1), fW = numeric(3), XtY = numeric(2),
             XtX = matrix(0, 2, 2), S = numeric(1))
  bad <- list(
    list("X", matrix(1, 4, 2), "sX has 4 rows but sY has 3 elements"),
    list("w", c(1, 1), "VecOWeights has 2 elements, fewer than the 3 observations"),
    list("XtY", 0, "sXtY has 1 elements, fewer than the 2 columns of sX"),
    list("XtX", numeric(3), "sXtX has 3 elements, too few for a 2 x 2 matrix"),
    list("S", numeric(0), "sSumYSq must have at least one element"),
    list("y", 1:3, "sY must be a numeric (double) vector, not integer"),
    list("X", 1:6, "sX must be a numeric (double) matrix, not integer")
  )
  for (b in bad) {
    a <- ok
    a[[b[[1]]]] <- b[[2]]
    before <- unserialize(serialize(a, NULL))  # a deep copy
    expect_error(.Call("test_CalculateWeightedXtXandXtY", a$y, a$X, a$w, a$fW, a$XtY, a$XtX,
                       a$S, PACKAGE = "Corvane"), b[[3]], fixed = TRUE)
    expect_identical(a, before)
  }
})

test_that("the unweighted sum of squares is recomputed and nothing else is touched", {
  S <- numeric(1)
  other <- c(5, 5)
  expect_identical(.Call("test_RecalculateUnweightedXtXandXtY", c(1, -2, 3), other, NULL, "x",
                         S, PACKAGE = "Corvane"), 1L)
  expect_identical(S, 14)
  expect_identical(other, c(5, 5))
  expect_error(.Call("test_RecalculateUnweightedXtXandXtY", 1:3, NULL, NULL, NULL, S,
                     PACKAGE = "Corvane"), "sY must be a numeric (double) vector", fixed = TRUE)
})

test_that("the cross products give the same result under gctorture", {
  X <- matrix(c(1, 1, 0, 1), 2, 2)
  res <- with_gctorture(crossprod_call(c(1, 2), X, c(2, 3)))
  expect_identical(res$XtX, matrix(c(5, 3, 3, 3), 2, 2))
})
