# Truncated Student-t draws through the rTT entry (mean 0 and var 1 pass the bounds unchanged to
# the standard sampler).

test_that("every scheme of the truncated t draws from the exact truncated distribution", {
  # Slice-run cases use moderate df: the run of 16 steps is close to exact there, while for
  # df of about 1 and below it is measurably off the target in the far tail.
  cases <- read.table(header = TRUE, text = "
    df    lower    upper   scheme
    3     -1       Inf     rejection_above
    0.7   -2       Inf     rejection_above_heavy
    5     -Inf     0.5     rejection_below
    4     0.2      Inf     tail_abs_t
    4     1        Inf     tail_slice_open
    4     3        Inf     tail_pareto_open
    1     2        Inf     tail_pareto_cauchy
    3     0.5      1       tail_uniform
    10    1        5       tail_slice_cut
    10    6        8       tail_pareto_cut
    2     1.6      4       tail_pareto_cut_small_df
    3     -1       2       two_piece_uniform_and_t
    6     -0.5     0.9     two_piece_uniform_both
    1     -100000  100000  two_piece_wide
    2     0        1       half_uniform
    3     0        Inf     half_t
    1     -Inf     0       negated_half_t
    5     -1       0       negated_half_uniform
    5     -3       -2      mirrored_tail_slice
    3     -Inf     -4      mirrored_tail_pareto
  ")
  n <- 20000
  set.seed(20240502)
  for (k in seq_len(nrow(cases))) {
    df <- cases$df[k]
    lo <- cases$lower[k]
    up <- cases$upper[k]
    x <- call_rTT(n, df, 0, 1, lo, up)
    expect_true(all(x >= lo & x <= up), label = cases$scheme[k])
    p <- ks.test(x, tt_cdf(df, lo, up))$p.value
    expect_gt(p, 1e-3, label = sprintf("KS p-value for %s, df %g [%g, %g]", cases$scheme[k],
                                       df, lo, up))
  }
})

test_that("the two-piece scheme takes the negative piece with its share of the t mass", {
  # On these intervals the t share differs from the normal share by many standard errors.
  n <- 20000
  set.seed(8)
  for (case in list(c(1, -4, 1), c(2, -0.5, 6), c(1, -20, 0.3))) {
    x <- call_rTT(n, case[1], 0, 1, case[2], case[3])
    share <- negative_share(function(q) pt(q, case[1]), case[2], case[3])
    p <- binom.test(sum(x < 0), n, share)$p.value
    expect_gt(p, 1e-3, label = sprintf("share below zero, df %g [%g, %g]", case[1], case[2],
                                       case[3]))
  }
})

test_that("simple schemes reproduce R's random stream draw for draw", {
  n <- 200
  # The half scheme with an infinite bound: the first |t| proposal, normal drawn first, then the
  # chi-square; returned negated for (-Inf, 0].
  set.seed(42)
  x <- call_rTT(n, 1, 0, 1, -Inf, 0)
  set.seed(42)
  expect_identical(x, vapply(seq_len(n), function(i) {
    z <- rnorm(1)
    -abs(z / sqrt(rchisq(1, 1) / 1))
  }, numeric(1)))

  # Pareto rejection on [3, Inf) with df 4 (the tail threshold is 2).
  set.seed(42)
  x <- call_rTT(n, 4, 0, 1, 3, Inf)
  set.seed(42)
  expect_identical(x, vapply(seq_len(n), function(i) {
    repeat {
      y <- 3 / runif(1, 0, 1)^(1 / 4)
      if (log(runif(1)) < 5 * log(y) - 5 * 0.5 * log(y * y + 4)) return(y)
    }
  }, numeric(1)))
})

test_that("draws are returned on the caller's location and scale", {
  set.seed(4)
  x <- call_rTT(20000, 5, 1, 4, 3, Inf)
  expect_true(all(x >= 3))
  set.seed(4)
  expect_identical(x, call_rTT(20000, 5, 0, 1, 1, Inf) * 2 + 1)
  expect_gt(ks.test((x - 1) / 2, tt_cdf(5, 1, Inf))$p.value, 1e-3)
})

test_that("reversed finite intervals give NaN and single points give the point", {
  set.seed(1)
  for (case in list(c(4, 2, 1), c(10, 3, 2), c(3, 0.5, 0.2), c(3, 0, -1), c(3, 1, 0),
                    c(4, -1, -2), c(1, 1, -1)))
    expect_identical(call_rTT(3, case[1], 0, 1, case[2], case[3]), rep(NaN, 3),
                     label = sprintf("df %g [%g, %g]", case[1], case[2], case[3]))
  for (case in list(c(3, 0.5), c(4, 3), c(10, 1.5), c(3, 0), c(4, -3)))
    expect_identical(call_rTT(3, case[1], 0, 1, case[2], case[2]), rep(case[2], 3),
                     label = sprintf("df %g at %g", case[1], case[2]))
})

test_that("a t proposal that is not finite stops the call and R's stream is given back", {
  draws <- numeric(3)
  set.seed(6)
  expect_error(.Call("rTT", draws, 0, 0, 1, -1, Inf, PACKAGE = "Corvane"),
               "Fuck, pQ was sample not finite!", fixed = TRUE)
  after <- rng_state()
  # One normal was drawn (a chi-square with 0 degrees of freedom draws nothing).
  set.seed(6)
  rnorm(1)
  expect_identical(after, rng_state())
})
