# What rTNorm and rTT share: parameter handling, R's stream, argument errors.

test_that("short parameter vectors keep their last element; NULL keeps the default", {
  set.seed(5)
  a <- .Call("rTNorm", numeric(5), 1, NULL, c(-1, 0, 0.5), 3, PACKAGE = "Corvane")
  set.seed(5)
  b <- call_rTNorm(5, rep(1, 5), rep(1, 5), c(-1, 0, 0.5, 0.5, 0.5), rep(3, 5))
  expect_identical(a, b)

  set.seed(5)
  a <- .Call("rTT", numeric(5), NULL, c(0, 1), NULL, -2, c(1, 2, 3), PACKAGE = "Corvane")
  set.seed(5)
  b <- call_rTT(5, rep(1, 5), c(0, 1, 1, 1, 1), rep(1, 5), rep(-2, 5), c(1, 2, 3, 3, 3))
  expect_identical(a, b)

  # No draws: the output comes back untouched and the stream does not move.
  set.seed(5)
  before <- rng_state()
  expect_identical(call_rTNorm(0, 0, 1, -1, 1), numeric(0))
  expect_identical(call_rTT(0, 3, 0, 1, -1, 1), numeric(0))
  expect_identical(rng_state(), before)
})

test_that("the entries repeat from set.seed() and advance R's stream", {
  for (draw in list(function() call_rTNorm(50, 0, 1, -1, 2),
                    function() call_rTT(50, 3, 0, 1, -1, 2))) {
    set.seed(17)
    x <- draw()
    y <- draw()
    set.seed(17)
    expect_identical(draw(), x)
    expect_false(any(x == y))
  }
})

test_that("entries fill and return the output vector they are given", {
  out <- numeric(4)
  res <- .Call("rTNorm", out, 0, 1, 0, Inf, PACKAGE = "Corvane")
  expect_identical(res, out)
  expect_true(all(out > 0))
})

test_that("parameters the entries cannot read stop the call before anything is drawn", {
  normal <- list(sDraws = numeric(3), sMean = 0, sSd = 1, sLower = -1, sUpper = 1)
  tee <- list(sDraws = numeric(3), sDf = 3, sMean = 0, sVar = 1, sLower = -1, sUpper = 1)
  cases <- list(
    list("rTNorm", normal, "sDraws", 1:3, "sDraws must be a numeric (double) vector, not integer"),
    list("rTNorm", normal, "sMean", numeric(0), "sMean must have at least 1 element(s), not 0"),
    list("rTNorm", normal, "sSd", "1", "sSd must be a numeric (double) vector, not character"),
    list("rTNorm", normal, "sLower", NULL, "sLower must be a numeric (double) vector, not NULL"),
    list("rTNorm", normal, "sLower", numeric(0), "sLower must have at least 1 element(s), not 0"),
    list("rTNorm", normal, "sUpper", 1L, "sUpper must be a numeric (double) vector, not integer"),
    list("rTT", tee, "sDraws", NULL, "sDraws must be a numeric (double) vector, not NULL"),
    list("rTT", tee, "sDf", 3L, "sDf must be a numeric (double) vector, not integer"),
    list("rTT", tee, "sMean", numeric(0), "sMean must have at least 1 element(s), not 0"),
    list("rTT", tee, "sVar", list(1), "sVar must be a numeric (double) vector, not list"),
    list("rTT", tee, "sLower", numeric(0), "sLower must have at least 1 element(s), not 0"),
    list("rTT", tee, "sUpper", NULL, "sUpper must be a numeric (double) vector, not NULL"))
  set.seed(2)
  before <- rng_state()
  for (case in cases) {
    args <- case[[2]]
    args[case[[3]]] <- list(case[[4]])
    draws <- args$sDraws
    expect_error(do.call(.Call, c(list(case[[1]]), unname(args), PACKAGE = "Corvane")),
                 case[[5]], fixed = TRUE)
    expect_identical(args$sDraws, draws)
  }
  expect_identical(rng_state(), before)
})

test_that("the entries give the same draws under gctorture", {
  run <- function() list(call_rTNorm(4, c(0, 1), 2, c(-1, 0), c(3, Inf)),
                         call_rTT(4, c(3, 1), 0, c(1, 4), c(-2, 1), c(5, Inf)))
  set.seed(9)
  plain <- run()
  set.seed(9)
  tortured <- with_gctorture(run())
  expect_identical(tortured, plain)
})
