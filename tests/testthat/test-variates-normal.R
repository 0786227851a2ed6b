# Truncated normal draws through the rTNorm entry (mean 0 and sd 1 pass the bounds unchanged to
# the standard sampler).

test_that("every scheme of the truncated normal draws from the exact truncated distribution", {
  # lower, upper, and the scheme the interval selects
  cases <- read.table(header = TRUE, text = "
    lower   upper   scheme
    -1.5    Inf     rejection_above
    -Inf    0.7     rejection_below
    0.5     1       tail_uniform
    0.1     3       tail_half_normal
    5       Inf     tail_exponential
    2       3       tail_exponential_cut
    0.1     1.2534  tail_exponential_at_threshold
    -1      1       two_piece_symmetric
    -0.3    2.5     two_piece_uniform_and_half_normal
    -4      0.5     two_piece_half_normal_and_uniform
    -100    100     two_piece_wide
    0       1       half_uniform
    0       Inf     half_normal
    -0.8    0       negated_half_uniform
    -Inf    0       negated_half_normal
    -3      -2      mirrored_tail_exponential
    -Inf    -5      mirrored_tail_open
    -1      -0.5    mirrored_tail_uniform
  ")
  n <- 20000
  set.seed(20240501)
  for (k in seq_len(nrow(cases))) {
    lo <- cases$lower[k]
    up <- cases$upper[k]
    x <- call_rTNorm(n, 0, 1, lo, up)
    expect_true(all(x >= lo & x <= up), label = cases$scheme[k])
    p <- ks.test(x, tnorm_cdf(lo, up))$p.value
    expect_gt(p, 1e-3, label = sprintf("KS p-value for %s [%g, %g]", cases$scheme[k], lo, up))
  }
})

test_that("the two-piece scheme takes the negative piece with its share of the normal mass", {
  n <- 20000
  set.seed(7)
  for (b in list(c(-0.3, 2.5), c(-2, 0.2), c(-1e-3, 5))) {
    x <- call_rTNorm(n, 0, 1, b[1], b[2])
    share <- negative_share(pnorm, b[1], b[2])
    p <- binom.test(sum(x < 0), n, share)$p.value
    expect_gt(p, 1e-3, label = sprintf("share below zero on [%g, %g]", b[1], b[2]))
  }
})

test_that("simple schemes reproduce R's random stream draw for draw", {
  n <- 200
  set.seed(99)
  x <- call_rTNorm(n, 0, 1, -Inf, Inf)
  set.seed(99)
  expect_identical(x, rnorm(n))

  set.seed(99)
  x <- call_rTNorm(n, 0, 1, 0, Inf)
  set.seed(99)
  expect_identical(x, abs(rnorm(n)))

  # Two pieces on [-1, 2]: the selecting uniform first, then the piece's own draws (uniform
  # rejection on [0, 1] for the negative piece, |Z| below 2 for the positive one).
  share <- (pnorm(-1, lower.tail = FALSE) - 0.5) /
    ((pnorm(-1, lower.tail = FALSE) - 0.5) + (pnorm(-2, lower.tail = FALSE) - 0.5))
  reference <- function() {
    if (runif(1) < share) {
      repeat {
        y <- runif(1, 0, 1)
        if (exp(-y * y * 0.5) > runif(1)) return(-y)
      }
    }
    repeat {
      z <- abs(rnorm(1))
      if (z < 2) return(z)
    }
  }
  set.seed(99)
  x <- call_rTNorm(n, 0, 1, -1, 2)
  set.seed(99)
  expect_identical(x, vapply(seq_len(n), function(i) reference(), numeric(1)))

  # On a symmetric interval each piece has probability one half exactly.
  set.seed(5)
  x <- call_rTNorm(n, 0, 1, -100, 100)
  set.seed(5)
  negative <- vapply(seq_len(n), function(i) { s <- runif(1) < 0.5; rnorm(1); s }, logical(1))
  expect_identical(x < 0, negative)
})

test_that("draws are mapped back to the caller's mean and sd", {
  set.seed(3)
  x <- call_rTNorm(20000, 10, 2, 12, 15)
  expect_true(all(x >= 12 & x <= 15))
  set.seed(3)
  expect_identical(x, call_rTNorm(20000, 0, 1, 1, 2.5) * 2 + 10)
  expect_gt(ks.test((x - 10) / 2, tnorm_cdf(1, 2.5))$p.value, 1e-3)
})

test_that("reversed finite intervals give NaN and single points give the point", {
  set.seed(1)
  for (b in list(c(2, 1), c(1, -1), c(0, -1), c(1, 0), c(-1, -2), c(0.5, 0.2)))
    expect_identical(call_rTNorm(3, 0, 1, b[1], b[2]), rep(NaN, 3),
                     label = sprintf("[%g, %g]", b[1], b[2]))
  for (b in c(-2, -0.5, 0, 0.5, 2))
    expect_identical(call_rTNorm(3, 0, 1, b, b), rep(b, 3), label = sprintf("[%g, %g]", b, b))
})
