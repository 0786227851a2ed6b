# rtnorm() and rtt(): recycling, the number of draws, the sd = 0 limit and argument errors.

test_that("parameters are recycled to n as rnorm() recycles them", {
  set.seed(21)
  x <- rtnorm(7, mean = c(0, 100), sd = c(1, 2, 3), lower = c(-Inf, 99), upper = 101)
  set.seed(21)
  expect_identical(x, call_rTNorm(7, rep_len(c(0, 100), 7), rep_len(c(1, 2, 3), 7),
                                  rep_len(c(-Inf, 99), 7), rep(101, 7)))
  # rtt() takes a scale; the entry a squared scale.
  set.seed(21)
  x <- rtt(5, df = c(3, 30), mean = 1, sd = c(2, 0.5), lower = c(0, 1, 2), upper = Inf)
  set.seed(21)
  expect_identical(x, call_rTT(5, rep_len(c(3, 30), 5), rep(1, 5), rep_len(c(4, 0.25), 5),
                               rep_len(c(0, 1, 2), 5), rep(Inf, 5)))
  # Integer parameters are read as numbers.
  set.seed(21)
  x <- rtnorm(3, mean = 1L, sd = 2L, lower = 0L)
  set.seed(21)
  expect_identical(x, rtnorm(3, mean = 1, sd = 2, lower = 0))
})

test_that("n is read as rnorm() reads it", {
  cases <- list(list(0, 0L), list(3, 3L), list(2.9, 2L), list(c(8, 9, 10), 3L),
                list(1:4, 4L), list(5L, 5L))
  for (case in cases) {
    expect_length(rtnorm(case[[1]]), case[[2]])
    expect_length(rtt(case[[1]], df = 3), case[[2]])
  }
  expect_identical(rtnorm(0, mean = numeric(0)), numeric(0))
})

test_that("rtnorm() and rtt() repeat from set.seed() and two calls differ", {
  for (draw in list(function() rtnorm(20, 1, 2, -1, 3), function() rtt(20, 4, 1, 2, -1, 3))) {
    set.seed(8)
    x <- draw()
    y <- draw()
    set.seed(8)
    expect_identical(draw(), x)
    expect_false(any(x == y))
    expect_true(all(x >= -1 & x <= 3))
  }
})

test_that("sd = 0 gives the limit as the scale shrinks and draws nothing for it", {
  set.seed(4)
  before <- rng_state()
  expect_identical(rtnorm(4, mean = c(0, 5, -5, 0.5), sd = 0, lower = -1, upper = 1),
                   c(0, 1, -1, 0.5))
  expect_identical(rtt(3, df = 2, mean = c(0, 5, -5), sd = 0, lower = -1, upper = 1),
                   c(0, 1, -1))
  expect_identical(rng_state(), before)
  # Mixed: the positive-sd elements are drawn as if alone.
  set.seed(4)
  x <- rtnorm(4, mean = 3, sd = c(0, 1, 0, 2), lower = 0, upper = 4)
  set.seed(4)
  y <- call_rTNorm(2, 3, c(1, 2), 0, 4)
  expect_identical(x, c(3, y[1], 3, y[2]))
})

test_that("a point interval gives the point", {
  expect_equal(rtnorm(3, mean = 1, sd = 2, lower = 4, upper = 4), rep(4, 3))
  expect_equal(rtt(3, df = 5, mean = -1, sd = 3, lower = -2, upper = -2), rep(-2, 3))
})

test_that("bad arguments get errors that name them", {
  n_message <- "n must be a single non-negative number (or a vector whose length is the number of draws)"
  cases <- list(
    list(quote(rtnorm(NA)), n_message),
    list(quote(rtnorm(-1)), n_message),
    list(quote(rtnorm("3")), n_message),
    list(quote(rtnorm(Inf)), n_message),
    list(quote(rtnorm(3, mean = "a")), "mean must be numeric, not character"),
    list(quote(rtnorm(3, mean = NA)), "mean must not contain NA or NaN"),
    list(quote(rtnorm(3, mean = Inf)), "mean must be finite"),
    list(quote(rtnorm(3, sd = -1)), "sd must be finite and non-negative"),
    list(quote(rtnorm(3, sd = c(1, NaN))), "sd must not contain NA or NaN"),
    list(quote(rtnorm(3, lower = numeric(0))), "lower must have at least one element"),
    list(quote(rtnorm(3, lower = TRUE)), "lower must be numeric, not logical"),
    list(quote(rtnorm(3, lower = c(0, 2), upper = 1)), "lower must not be greater than upper"),
    list(quote(rtnorm(3, lower = -Inf, upper = -Inf)),
         "lower and upper must not be the same infinite bound"),
    list(quote(rtnorm(3, upper = factor("a"))), "upper must be numeric, not factor"),
    list(quote(rtt(3)), 'argument "df" is missing, with no default'),
    list(quote(rtt(3, df = 0)), "df must be positive and finite"),
    list(quote(rtt(3, df = c(2, -1))), "df must be positive and finite"),
    list(quote(rtt(3, df = Inf)), "df must be positive and finite"),
    list(quote(rtt(3, df = NA)), "df must not contain NA or NaN"),
    list(quote(rtt(3, df = 2, sd = -2)), "sd must be finite and non-negative"),
    list(quote(rtt(3, df = 2, sd = 1e200)), "sd is too large: its square is not finite"),
    list(quote(rtt(3, df = 2, lower = 1, upper = 0)), "lower must not be greater than upper"),
    list(quote(rtt(NA, df = 2)), n_message))
  set.seed(3)
  before <- rng_state()
  for (case in cases) expect_error(eval(case[[1]]), case[[2]], fixed = TRUE)
  expect_identical(rng_state(), before)
})
