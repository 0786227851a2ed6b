# Truncated variates at the edges of double precision: scales tiny or huge against the bounds,
# degrees of freedom near zero, bounds far in the tails. Every draw lies within its bounds and is
# finite; a distribution that double precision cannot hold is refused with a clear error.

# The CDF of the standard normal (df = Inf) or t restricted to [lower, Inf), from log upper
# tails, exact where the plain difference of probabilities loses every digit.
upper_tail_cdf <- function(df, lower) {
  log_tail <- function(x) if (is.finite(df)) pt(x, df, lower.tail = FALSE, log.p = TRUE) else
    pnorm(x, lower.tail = FALSE, log.p = TRUE)
  at_lower <- log_tail(lower)
  function(x) -expm1(log_tail(pmax(x, lower)) - at_lower)
}

test_that("draws stay within their bounds when the scale is tiny against them", {
  # draw: a call; value: every draw equals it (the conditional lies within rounding of it), or
  # NULL: the draws lie in [lower, upper].
  cases <- list(
    list(quote(rtnorm(1000, 0, 1e-300, lower = 1, upper = 2)), 1, 1, 2),
    list(quote(rtnorm(50, 0, 1e-310, lower = 1, upper = 2)), 1, 1, 2),
    list(quote(rtnorm(50, 5, 1e-310, lower = 1, upper = 2)), 2, 1, 2),
    list(quote(rtnorm(50, 0, 1e-300, lower = -Inf, upper = -1)), -1, -Inf, -1),
    list(quote(rtnorm(50, 0, 1e-300, lower = 1)), 1, 1, Inf),
    list(quote(rtnorm(50, 1.5, 1e-300, lower = 1, upper = 2)), 1.5, 1, 2),
    list(quote(rtnorm(200, 0, 1e-17, lower = 1, upper = 1 + 4e-16)), NULL, 1, 1 + 4e-16),
    list(quote(rtt(50, df = 3, mean = 0, sd = 1e-150, lower = 1, upper = 2)), NULL, 1, 2),
    list(quote(rtt(50, df = 3, mean = 2, sd = 1e-150, lower = -1, upper = 1)), NULL, -1, 1),
    list(quote(rtt(50, df = 3, mean = 1.5, sd = 1e-150, lower = 1, upper = 2)), 1.5, 1, 2))
  set.seed(17)
  for (case in cases) {
    x <- eval(case[[1]])
    info <- deparse(case[[1]])
    expect_true(all(is.finite(x) & x >= case[[3]] & x <= case[[4]]), info = info)
    if (!is.null(case[[2]])) expect_true(all(x == case[[2]]), info = info)
  }
})

test_that("the entries keep draws within bounds that standardise to infinite values", {
  set.seed(5)
  # sd 1e-310: (1 - 0) / sd overflows; the mean lies below, above, or inside the interval.
  expect_identical(.Call("rTNorm", numeric(3), c(0, 5, 1.5), 1e-310, 1, 2, PACKAGE = "Corvane"),
                   c(1, 2, 1.5))
  # Variance 0 at the entries: the mean moved into the interval, as rtnorm() and rtt() give it.
  expect_identical(.Call("rTNorm", numeric(3), c(0, 5, 1.5), 0, 1, 2, PACKAGE = "Corvane"),
                   c(1, 2, 1.5))
  expect_identical(.Call("rTT", numeric(3), 4, c(0, 5, 1.5), 0, 1, 2, PACKAGE = "Corvane"),
                   c(1, 2, 1.5))
})

test_that("a t far in its tail, or with few degrees of freedom, follows its exact distribution", {
  # Far tails (x^2 overflows there) and df small enough that the tail reaches 1e150 and beyond.
  cases <- list(list(df = 1, lower = 1e280), list(df = 4, lower = 1e200),
                list(df = 0.05, lower = 5), list(df = 0.5, lower = 1e10))
  set.seed(23)
  for (case in cases) {
    x <- rtt(2000, df = case$df, lower = case$lower)
    expect_true(all(is.finite(x) & x >= case$lower), info = case$df)
    expect_gt(suppressWarnings(ks.test(x, upper_tail_cdf(case$df, case$lower)))$p.value, 1e-3)
  }
  # The tail of the normal far out: the scale tiny against the distance to the bound.
  x <- rtnorm(2000, mean = 0, sd = 1e-3, lower = 30e-3)
  expect_gt(ks.test(x / 1e-3, upper_tail_cdf(Inf, 30))$p.value, 1e-3)
})

test_that("a distribution with mass beyond the largest double is refused before any draw", {
  cases <- list(
    list(quote(rtt(10, df = 1e-10, lower = 5)), "draw 1: the t distribution with df 1e-10"),
    list(quote(rtt(10, df = 1e-10)), "lies beyond the largest double"),
    list(quote(rtt(10, df = 0.01, lower = 5)), "a share 0.00084 of it lies beyond"),
    list(quote(rtt(3, df = 1, lower = 1e308)), "cannot be sampled in double precision"),
    list(quote(rtt(3, df = 4, mean = 0, sd = 1e-161, lower = 1e150)),
         "its bounds lie too far from the mean for the scale"),
    list(quote(rtt(3, df = 3, sd = 1e-170)), "sd is too small: its square is 0"),
    list(quote(rtnorm(3, 0, 1e308)), "the normal distribution with mean 0 and sd 1e+308"),
    list(quote(rtnorm(3, c(0, 0, 1.3e308), 1e307, lower = 0)), "draw 3: the normal distribution"))
  set.seed(4)
  before <- rng_state()
  for (case in cases) expect_error(eval(case[[1]]), case[[2]], fixed = TRUE)
  expect_identical(rng_state(), before)
  # Just inside: mass beyond the largest double too small to matter.
  x <- rtnorm(1000, 0, 1e307)
  expect_true(all(is.finite(x)))
  expect_true(all(is.finite(rtt(100, df = 0.1, lower = 5))))
})

test_that("ordinary parameters keep their streams", {
  # Draws recorded before the bounds were enforced, from these calls.
  set.seed(42)
  x <- rtnorm(4, mean = 1, sd = 2, lower = 0, upper = 3)
  y <- rtt(4, df = 3, mean = 1, sd = 2, lower = 2)
  expect_equal(x, c(2.8741508265957, 2.2834910377860, 1.2693331944756, 1.9154835524969),
               tolerance = 1e-12)
  expect_equal(y, c(16.6169986500379, 5.3652541861254, 3.3932039361320, 2.5325040067741),
               tolerance = 1e-12)
  set.seed(1)
  expect_equal(sum(rtt(1000, df = 3, lower = 2.5, upper = 40)), 0x1.0116266dfdb9bp+12,
               tolerance = 1e-13)
  expect_equal(sum(rtnorm(1000, 0, 1, -1, 1.5)), 0x1.1f32228f08265p+7, tolerance = 1e-13)
})

test_that("gamma draws are finite, or refused where the distribution passes the largest double", {
  set.seed(6)
  before <- rng_state()
  expect_error(.Call("GiveRandomGamma", numeric(3), 1e300, 2^31, PACKAGE = "Corvane"),
               "the gamma distribution with shape 1e+300 and scale 2.14748e+09 cannot be sampled",
               fixed = TRUE)
  expect_identical(rng_state(), before)
  x <- .Call("GiveRandomGamma", numeric(200), 2, 1e300, PACKAGE = "Corvane")
  expect_true(all(is.finite(x) & x > 0))
})
