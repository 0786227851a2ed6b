# The fast coefficient draw (one Cholesky factorisation, two triangular solves, inverses formed
# once at the end) and the dsyrk form of the weighted cross products, against the exact
# conditional draw, against R's random stream, and against the standard routines.
skip_without_test_shims()  # the file calls internal routines through the test shims


fast_draw <- function(Q, xty, s2, outi, inv, beta, state)
  .Call("test_fast_draw", Q, xty, s2, outi, inv, beta, state, PACKAGE = "Corvane")
fill_inverses <- function(outi, inv, state)
  .Call("test_fast_fill_inverses", outi, inv, state, PACKAGE = "Corvane")
reference_draw <- function(Q, xty, s2, outi, inv, beta)
  .Call("test_fast_reference_draw", Q, xty, s2, outi, inv, beta, PACKAGE = "Corvane")
fast_weighted <- function(y, X, w, fw, xty, xtx, syy, work)
  .Call("test_fast_weighted", y, X, w, fw, xty, xtx, syy, work, PACKAGE = "Corvane")
reference_weighted <- function(y, X, w, fw, xty, xtx, syy)
  .Call("test_fast_reference_weighted", y, X, w, fw, xty, xtx, syy, PACKAGE = "Corvane")

# The standard routines live elsewhere in the package; until they are built the comparisons
# with them are skipped.
available <- function(f) {
  msg <- tryCatch({ f(); "" }, error = function(e) conditionMessage(e))
  !grepl("is not yet available", msg, fixed = TRUE)
}
skip_without_reference_draw <- function()
  if (!available(function() reference_draw(diag(1), 1, 1, matrix(0, 1, 1), matrix(0, 1, 1), 0)))
    skip("the standard draw is not built yet")
skip_without_reference_weighted <- function()
  if (!available(function() reference_weighted(1, matrix(1), 1, 0, 0, matrix(0), 0)))
    skip("the standard cross products are not built yet")

fresh_copy <- function(x) x + 0  # a new R object, so that in-place writes do not alias

spd <- function(p, seed) {
  set.seed(seed)
  A <- matrix(rnorm(3 * p * p), 3 * p, p)
  crossprod(A) / p + diag(p)
}
with_junk_upper <- function(Q, seed) {  # only the lower triangle of Q is ever read
  set.seed(seed)
  Q[upper.tri(Q)] <- runif(sum(upper.tri(Q)), -9, 9)
  Q
}
lower_of <- function(M) M[lower.tri(M, diag = TRUE)]
upper_of <- function(M) M[upper.tri(M)]
expect_rel <- function(actual, expected, tol = 1e-10) {
  expect_identical(is.nan(actual), is.nan(expected))  # NaN where the standard routine has NaN
  keep <- !is.nan(expected)
  expect_lte(max(0, abs(actual - expected)[keep]) / max(1, abs(expected[keep])), tol)
}

# The exact conditional draw for Q (lower triangle), X'Y, sigma^2 and normal variates z.
exact_draw <- function(Q, xty, s2, z) {
  Qs <- Q
  Qs[upper.tri(Qs)] <- t(Q)[upper.tri(Q)]
  R <- chol(Qs)  # Q = R'R, L = R'
  drop(backsolve(R, forwardsolve(t(R), xty)) + sqrt(s2) * backsolve(R, z))
}

test_that("the fast draw is the exact conditional draw, uses R's stream in index order, and fills the inverses", {
  cases <- list(
    list(Q = matrix(c(4, 2, 2, 3), 2), xty = c(1, -1), s2 = 2, seed = 1),
    list(Q = diag(3), xty = c(1, 2, 3), s2 = 0.5, seed = 2),
    list(Q = spd(7, 3), xty = rnorm(7), s2 = 0, seed = 3),           # fixed-point: the mean
    list(Q = with_junk_upper(spd(150, 4), 5), xty = rnorm(150), s2 = 1.7, seed = 4),
    list(Q = matrix(2.5), xty = 5, s2 = 4, seed = 5))
  for (case in cases) {
    p <- length(case$xty)
    Q <- case$Q
    outi <- matrix(0, p, p); inv <- matrix(0, p, p); beta <- numeric(p)
    state <- c(0L, 0L, 0L)
    set.seed(case$seed)
    status <- fast_draw(Q, case$xty, case$s2, outi, inv, beta, state)
    seed_after <- .Random.seed
    set.seed(case$seed)
    z <- rnorm(p)
    expect_identical(seed_after, .Random.seed)
    expect_identical(status, 1L)
    expect_identical(state, c(1L, p, p))
    expect_rel(beta, exact_draw(Q, case$xty, case$s2, z))
    if (p == 1) expect_equal(beta, 5 / 2.5 + sqrt(4 / 2.5) * z, tolerance = 1e-14)

    expect_identical(fill_inverses(outi, inv, state), 0L)
    expect_identical(state, c(0L, 0L, 0L))
    Qs <- Q; Qs[upper.tri(Qs)] <- t(Q)[upper.tri(Q)]
    L <- t(chol(Qs))
    expect_rel(lower_of(outi), lower_of(solve(L)))
    expect_rel(lower_of(inv), lower_of(solve(Qs)))
    expect_identical(upper_of(outi), upper_of(Q))
    expect_identical(upper_of(inv), upper_of(Q))
  }
  # The worked example: L^-1 and Q^-1 of [[4, 2], [2, 3]].
  outi <- matrix(0, 2, 2); inv <- matrix(0, 2, 2); state <- c(0L, 0L, 0L)
  fast_draw(matrix(c(4, 2, 2, 3), 2), c(0, 0), 1, outi, inv, numeric(2), state)
  fill_inverses(outi, inv, state)
  expect_equal(outi, matrix(c(1 / 2, -1 / (2 * sqrt(2)), 2, 1 / sqrt(2)), 2), tolerance = 1e-14)
  expect_equal(inv, matrix(c(0.375, -0.25, 2, 0.5), 2), tolerance = 1e-14)
  # Filling with nothing held changes nothing.
  before <- fresh_copy(inv)
  expect_identical(fill_inverses(outi, inv, state), 0L)
  expect_identical(inv, before)
})

test_that("successive fast draws keep the latest factor and the fill reflects the last draw only", {
  p <- 80L
  Qs <- list(spd(p, 11), with_junk_upper(spd(p, 12), 13), spd(p, 14))
  xtys <- list(rnorm(p), rnorm(p), rnorm(p))
  outi <- matrix(0, p, p); inv <- matrix(0, p, p); beta <- numeric(p); state <- c(0L, 0L, 0L)
  set.seed(21)
  held <- integer(0)
  betas <- list()
  for (k in 1:3) {
    expect_identical(fast_draw(Qs[[k]], xtys[[k]], 0.8, outi, inv, beta, state), 1L)
    held <- c(held, state[1])
    betas[[k]] <- fresh_copy(beta)
  }
  expect_identical(held, c(1L, 2L, 1L))  # the two work matrices take turns
  set.seed(21)
  for (k in 1:3) expect_rel(betas[[k]], exact_draw(Qs[[k]], xtys[[k]], 0.8, rnorm(p)))
  fill_inverses(outi, inv, state)
  L <- t(chol(Qs[[3]]))
  expect_rel(lower_of(outi), lower_of(solve(L)))
  expect_rel(lower_of(inv), lower_of(solve(Qs[[3]])))
  expect_identical(upper_of(inv), upper_of(Qs[[3]]))
  expect_identical(upper_of(outi), upper_of(Qs[[3]]))
  # An even number of draws leaves the factor in the other matrix: the fill is the same.
  outi2 <- matrix(0, p, p); inv2 <- matrix(0, p, p); state2 <- c(0L, 0L, 0L)
  fast_draw(Qs[[1]], xtys[[1]], 0.8, outi2, inv2, beta, state2)
  fast_draw(Qs[[3]], xtys[[3]], 0.8, outi2, inv2, beta, state2)
  expect_identical(state2, c(2L, p, p))
  fill_inverses(outi2, inv2, state2)
  expect_identical(outi2, outi)
  expect_identical(inv2, inv)
})

test_that("the fast draw gives the standard draw's results, stream and work matrices", {
  skip_without_reference_draw()
  # A run of draws, one of them on a matrix that is not positive definite (the diagonal
  # fallback and its status), compared step by step with the standard draw.
  p <- 90
  bad <- spd(p, 31); bad[40, 40] <- -1
  runs <- list(
    list(Qs = list(spd(p, 32), spd(p, 33), spd(p, 34)), ends = "last"),
    list(Qs = list(spd(p, 35), spd(p, 36), bad), ends = "fallback after two draws"),
    list(Qs = list(spd(p, 37), bad), ends = "fallback after one draw"),
    list(Qs = list(bad), ends = "fallback with nothing held"),
    list(Qs = list(spd(5, 38), matrix(c(1, 2, 2, 1), 2)[c(1, 2, 1, 2, 1), c(1, 2, 1, 2, 1)] + 0),
         ends = "singular 5 x 5"))
  for (run in runs) {
    p <- nrow(run$Qs[[1]])
    xty <- seq_len(p) / p
    start <- matrix(7, p, p)  # what the work matrices held before the run
    fo <- fresh_copy(start); fi <- fresh_copy(start); fb <- numeric(p); state <- c(0L, 0L, 0L)
    ro <- fresh_copy(start); ri <- fresh_copy(start); rb <- numeric(p)
    for (Q in run$Qs) {
      set.seed(41)
      out_fast <- capture.output(s_fast <- fast_draw(Q, xty, 1.3, fo, fi, fb, state))
      seed_fast <- .Random.seed
      set.seed(41)
      out_ref <- capture.output(s_ref <- reference_draw(Q, xty, 1.3, ro, ri, rb))
      expect_identical(seed_fast, .Random.seed)
      expect_identical(s_fast, s_ref)
      expect_identical(out_fast, out_ref)
      expect_rel(fb, rb)
    }
    fill_inverses(fo, fi, state)
    expect_rel(fo, ro)
    expect_rel(fi, ri)
  }
  expect_output(fast_draw(bad, rep(1, 90), 1, matrix(0, 90, 90), matrix(0, 90, 90), numeric(90),
                          c(0L, 0L, 0L)),
                "Do you want to know, we have an inverse fail!", fixed = TRUE)
})

test_that("the fast blocked draw gives the blocked draw's results, stream and block matrices", {
  skip_without_reference_draw()
  fast_block <- function(...) .Call("test_fast_block_draw", ..., PACKAGE = "Corvane")
  reference_block <- function(...)
    .Call("test_fast_reference_block_draw", ..., PACKAGE = "Corvane")
  precision <- function(p, seed, bad = NULL) {
    XtX <- spd(p, seed) - diag(p) * 0.5
    Q <- XtX + diag(seq_len(p) / p)
    if (!is.null(bad)) Q[bad, bad] <- -1
    list(XtX = XtX, Q = Q)
  }
  # (p, B, sweeps with their precision seeds; a bad index makes that sweep's Q indefinite)
  runs <- list(
    list(p = 5, B = 2, sweeps = list(list(1), list(2), list(3))),  # trailing block of 1
    list(p = 9, B = 3, sweeps = list(list(4), list(5))),            # blocks of equal length
    list(p = 150, B = 70, sweeps = list(list(6), list(7))),         # blocked dpotrf per block
    list(p = 12, B = 5, sweeps = list(list(8), list(9, bad = 7))),  # fails in the second block
    list(p = 12, B = 5, sweeps = list(list(10), list(11, bad = 2))),  # ... in the first block
    list(p = 12, B = 5, sweeps = list(list(12, bad = 11))),         # ... in the trailing block
    list(p = 7, B = 3, sweeps = list(list(13), list(14)), sigma2 = 0))  # conditional means
  for (run in runs) {
    p <- run$p; B <- run$B
    s2 <- if (is.null(run$sigma2)) 0.7 else run$sigma2
    xty <- cos(seq_len(p))
    start <- matrix(3, B, B)
    f <- list(o = fresh_copy(start), i = fresh_copy(start), beta = rep(0.5, p),
              resid = numeric(B), len = c(0L, 0L), at = c(0L, 0L))
    r <- list(o = fresh_copy(start), i = fresh_copy(start), beta = rep(0.5, p),
              resid = numeric(B), len = c(0L, 0L), at = c(0L, 0L))
    state <- c(0L, 0L, 0L)
    for (sweep in run$sweeps) {
      m <- precision(p, sweep[[1]], sweep$bad)
      set.seed(sweep[[1]])
      out_f <- capture.output(s_f <- fast_block(m$XtX, m$Q, xty, s2, f$resid, f$o, f$i, f$beta,
                                                f$len, f$at, state))
      seed_f <- .Random.seed
      set.seed(sweep[[1]])
      out_r <- capture.output(s_r <- reference_block(m$XtX, m$Q, xty, s2, r$resid, r$o, r$i,
                                                     r$beta, r$len, r$at))
      expect_identical(seed_f, .Random.seed)
      expect_identical(c(s_f, out_f), c(s_r, out_r))
      expect_identical(state, c(0L, 0L, 0L))
      expect_identical(f[c("len", "at")], r[c("len", "at")])
      for (k in c("o", "i", "beta", "resid")) expect_rel(f[[k]], r[[k]])
    }
  }
})

test_that("malformed draws stop with the standard draw's errors", {
  skip_without_reference_draw()
  Q <- spd(3, 51)
  cases <- list(
    list(outi = matrix(0, 3, 3), inv = matrix(0, 2, 2), beta = numeric(3), xty = numeric(3)),
    list(outi = matrix(0, 4, 4), inv = matrix(0, 3, 3), beta = numeric(3), xty = numeric(3)),
    list(outi = matrix(0, 3, 3), inv = matrix(0, 3, 3), beta = numeric(2), xty = numeric(3)),
    list(outi = matrix(0, 3, 3), inv = matrix(0, 3, 3), beta = numeric(3), xty = numeric(4)))
  for (case in cases) {
    ref <- tryCatch(reference_draw(Q, case$xty, 1, fresh_copy(case$outi), fresh_copy(case$inv),
                                   fresh_copy(case$beta)),
                    error = function(e) conditionMessage(e))
    expect_type(ref, "character")
    expect_error(fast_draw(Q, case$xty, 1, case$outi, case$inv, case$beta, c(0L, 0L, 0L)), ref,
                 fixed = TRUE)
  }
})

test_that("the dsyrk cross products equal X'WX, X'WY and sum w y^2", {
  set.seed(61)
  n <- 400; p <- 70  # more columns than one tile of the mirror copy
  Xr <- matrix(rbinom(n * p, 1, 0.3) + 0, n, p)
  wr <- rgamma(n, 2, 2); wr[c(3, 99)] <- 0  # a zero weight drops the observation
  cases <- list(
    list(X = matrix(c(1, 1, 0, 1), 2), w = c(2, 3), y = c(1, 2),
         xtx = matrix(c(5, 3, 3, 3), 2), xty = c(8, 6), syy = 14, fw = c(0, 3)),
    list(X = Xr, w = wr, y = rnorm(n)),
    list(X = Xr[, 1, drop = FALSE], w = wr, y = rnorm(n)),
    list(X = Xr[, 1:5], w = rep(1, n), y = rnorm(n)))
  for (case in cases) {
    X <- case$X; w <- case$w; y <- case$y; p <- ncol(X); n <- nrow(X)
    fw <- numeric(n); xty <- numeric(p); xtx <- matrix(0, p, p); syy <- 0
    work <- numeric(n * p)
    expect_identical(fast_weighted(y, X, w, fw, xty, xtx, syy, work), 1L)
    expect_identical(xtx, t(xtx))
    expect_rel(xtx, if (is.null(case$xtx)) crossprod(X, w * X) else case$xtx, 1e-13)
    expect_rel(xty, if (is.null(case$xty)) drop(crossprod(X, w * y)) else case$xty, 1e-13)
    expect_rel(syy, if (is.null(case$syy)) sum(w * y^2) else case$syy, 1e-13)
    expect_identical(fw, if (is.null(case$fw)) X[, p] * w else case$fw)
  }
})

test_that("the dsyrk cross products match the column-by-column form, which handles what it cannot", {
  skip_without_reference_weighted()
  set.seed(71)
  n <- 120; p <- 9
  X <- matrix(rbinom(n * p, 1, 0.5) + 0, n, p); y <- rnorm(n)
  w <- rgamma(n, 3, 3)
  w_negative <- w; w_negative[5] <- -0.5
  w_nan <- w; w_nan[7] <- NaN
  cases <- list(
    list(w = w, work = numeric(n * p), fw = numeric(n)),             # the dsyrk path
    list(w = w_negative, work = numeric(n * p), fw = numeric(n)),    # no square root
    list(w = w_nan, work = numeric(n * p), fw = numeric(n)),
    list(w = w, work = NULL, fw = numeric(n)),                       # no work buffer
    list(w = w, work = numeric(n * p - 1), fw = numeric(n)),         # too short
    list(w = w, work = numeric(n * p), fw = numeric(n - 1)))         # sfW too short: -1
  for (case in cases) {
    f <- list(fw = fresh_copy(case$fw), xty = numeric(p), xtx = matrix(0, p, p), syy = 0)
    r <- list(fw = fresh_copy(case$fw), xty = numeric(p), xtx = matrix(0, p, p), syy = 0)
    out_f <- capture.output(s_f <- fast_weighted(y, X, case$w, f$fw, f$xty, f$xtx, f$syy,
                                                 case$work))
    out_r <- capture.output(s_r <- reference_weighted(y, X, case$w, r$fw, r$xty, r$xtx, r$syy))
    expect_identical(s_f, s_r)
    expect_identical(out_f, out_r)
    for (k in names(f)) expect_rel(f[[k]], r[[k]], 1e-13)
  }
})

test_that("the fast kernels keep their results under gctorture", {
  Q <- spd(4, 81)
  X <- matrix(c(1, 1, 1, 0, 1, 1), 3)
  xty0 <- c(1, 2, 3, 4); y <- c(1, 2, 3); w <- c(0.5, 1, 2)
  objects <- function()
    list(outi = matrix(0, 4, 4), inv = matrix(0, 4, 4), beta = numeric(4), state = c(0L, 0L, 0L),
         fw = numeric(3), xty = numeric(2), xtx = matrix(0, 2, 2), syy = 0, work = numeric(6))
  plain <- objects(); tortured <- objects()
  for (torture in c(FALSE, TRUE)) {
    o <- if (torture) tortured else plain
    set.seed(82)
    gctorture(torture)
    .Call("test_fast_draw", Q, xty0, 1, o$outi, o$inv, o$beta, o$state, PACKAGE = "Corvane")
    .Call("test_fast_fill_inverses", o$outi, o$inv, o$state, PACKAGE = "Corvane")
    .Call("test_fast_weighted", y, X, w, o$fw, o$xty, o$xtx, o$syy, o$work, PACKAGE = "Corvane")
    gctorture(FALSE)
  }
  expect_identical(tortured, plain)
  expect_false(all(plain$beta == 0))
})

test_that("after a run sInvQ and sInvSqQ hold what the standard draws leave, on every exit", {
  call_in_place <- function(a)
    do.call(.Call, c(list("RunDiallelAlgorithmNoNet"), unname(a), list(PACKAGE = "Corvane")))
  symmetric <- function(Q) { Q[upper.tri(Q)] <- t(Q)[upper.tri(Q)]; Q }
  expect_inverses <- function(a, rows) {  # of the diagonal block `rows` of the final sQ
    Q <- a$sQ[rows, rows, drop = FALSE]
    k <- length(rows)
    lead <- function(M) M[seq_len(k), seq_len(k), drop = FALSE]
    expect_rel(lower_of(lead(a$sInvQ)), lower_of(solve(symmetric(Q))))
    expect_rel(lower_of(lead(a$sInvSqQ)), lower_of(solve(t(chol(symmetric(Q))))))
    expect_identical(upper_of(lead(a$sInvQ)), upper_of(Q))
    expect_identical(upper_of(lead(a$sInvSqQ)), upper_of(Q))
  }

  # A completed run, standard draw.
  a <- copy_args(sampler_args(n = 30, groups = c(2, 3), iters = 6))
  expect_identical(call_in_place(a), a$sBeta)
  expect_inverses(a, 1:6)

  # A run stopped by an R error in the Extractor at the third iteration: the inverses are those
  # of that iteration's precision, formed by the clean-up.
  a <- copy_args(sampler_args(n = 30, groups = c(2, 3), iters = 6))
  calls <- 0
  a$Extractor <- function(s) { calls <<- calls + 1; if (calls == 3) stop("enough"); s[1:2] }
  a$sState <- numeric(length(a$sBeta) + length(a$stau) + 1)
  a$NamesSpace <- environment()
  expect_error(call_in_place(a), "enough", fixed = TRUE)
  expect_inverses(a, 1:6)

  # Blocked draw with a shorter trailing block: p = 5, B = 2, blocks at 0, 2 and 4. The leading
  # 1 x 1 part holds the last block's inverses, the rest those of the block at 2.
  a <- copy_args(sampler_args(n = 30, groups = c(2, 2), iters = 4, block = 2))
  expect_identical(call_in_place(a), a$sBeta)
  expect_inverses(a, 5)
  Q34 <- symmetric(a$sQ[3:4, 3:4])
  expect_rel(c(a$sInvQ[2, 1], a$sInvQ[2, 2]), solve(Q34)[2, 1:2])
  expect_rel(c(a$sInvSqQ[2, 1], a$sInvSqQ[2, 2]), solve(t(chol(Q34)))[2, 1:2])
  expect_identical(c(a$sInvQ[1, 2], a$sInvSqQ[1, 2]), rep(a$sQ[3, 4], 2))

  # A run that fails before its first draw leaves them as they were.
  a <- copy_args(sampler_args(n = 30, groups = c(2, 3), iters = 6))
  a$sInvQ[] <- 5; a$sInvSqQ[] <- 6
  a$sXtX[5] <- NaN
  out <- capture.output(res <- call_in_place(a))
  expect_identical(res[1], -1)
  expect_true(all(a$sInvQ == 5) && all(a$sInvSqQ == 6))
})
