skip_without_test_shims()  # the file calls internal routines through the test shims

cross_impute <- function(routine, num_tau, tau, mode, beta, a1 = numeric(0), a2 = numeric(0),
                         b1 = numeric(0), b2 = numeric(0), scale = 0, shape = 0) {
  .Call(paste0("test_CrossImpute", routine), as.integer(num_tau), tau, as.integer(mode), beta,
        a1, a2, b1, b2, scale, shape, PACKAGE = "Corvane")
}

# One small case per routine and form. `accumulated` is the variance vector after the
# accumulation, worked out by hand; `d` is the degrees of freedom with NumTau = 3.
tau0 <- c(1, 2, 4, 8)
cross_cases <- list(
  # V[3] += 1^2/2 + 2^2/1, then V[3] += 2^2/4 + 3^2/2
  list(routine = "36", mode = 1, beta = c(1, 2, 3, 4),
       lists = list(a1 = c(0, 1), b1 = c(1, 2), b2 = c(3, 3), a2 = 99),
       accumulated = c(1, 2, 4, 18), d = 3),
  # V[2] += 1^2/4 + 3^2/1; the lists of the first form are not read
  list(routine = "36", mode = 0, beta = c(1, 2, 3, 4),
       lists = list(a2 = 0, b2 = 2, a1 = 99, b1 = 99),
       accumulated = c(1, 2, 13.25, 8), d = 2),
  # V[0] += 2^2/2 = 3, then V[1] += 3^2/3 with the increased V[0];
  # then V[3] += b[2 + 1]^2/8 + b[3 + 1]^2/4 (coefficients offset by the first list's length)
  list(routine = "9", mode = 1, beta = c(2, 3, 100, 4, 6),
       lists = list(a1 = 0, b1 = 1, a2 = 2, b2 = 3),
       accumulated = c(3, 5, 4, 19), d = 5),
  # V[1] += 0^2/1 + 2^2/2 = 4, then V[0] += b[1 + 1]^2/1 + b[0]^2/4 (offset on the first only)
  list(routine = "9", mode = 2, beta = c(2, 0, 3),
       lists = list(a2 = 1, b2 = 0, a1 = 99, b1 = 99),
       accumulated = c(11, 4, 4, 8), d = 4),
  # targets are the loop positions 0 and 1; the pair (2, 2) first sets V[2] to 1, so it adds
  # 7^2 twice; then V[1] += 2^2/1 + 7^2/8
  list(routine = "47", mode = 1, beta = c(3, 5, 7, 2),
       lists = list(a1 = c(2, 3), b1 = c(2, 2), a2 = 99, b2 = 99),
       accumulated = c(99, 12.125, 1, 8), d = 3),
  # V[0] += 5^2/4 + 7^2/2
  list(routine = "47", mode = 3, beta = c(3, 5, 7, 2),
       lists = list(a2 = 1, b2 = 2, a1 = 99, b1 = 99),
       accumulated = c(31.75, 2, 4, 8), d = 2)
)
run_case <- function(case, num_tau, tau = tau0 + 0, scale = 0, shape = 0) {
  do.call(cross_impute, c(list(routine = case$routine, num_tau = num_tau, tau = tau,
                               mode = case$mode, beta = case$beta, scale = scale,
                               shape = shape), case$lists))
}

test_that("with NumTau = 0 the imputers only accumulate, and draw nothing", {
  for (case in cross_cases) {
    set.seed(3)
    seed <- .Random.seed
    tau <- tau0 + 0
    expect_identical(run_case(case, 0, tau), case$accumulated)
    expect_identical(tau, tau0)  # the shim works on a copy
    expect_identical(.Random.seed, seed)
  }
})

test_that("the imputers redraw V[i] as (V[i] + scale) / Gamma(d/2 + shape) from R's stream", {
  for (case in cross_cases) {
    set.seed(17)
    got <- run_case(case, 3, scale = 0.25, shape = 1.5)
    after <- .Random.seed
    set.seed(17)
    g <- rgamma(3, shape = case$d / 2 + 1.5, scale = 1)
    expect_identical(.Random.seed, after)
    expected <- case$accumulated
    expected[1:3] <- (expected[1:3] + 0.25) / g
    expect_equal(got, expected, tolerance = 1e-14)
  }
})

test_that("with no index pairs and NumTau = 1 the draw has shape d/2 + PriorShape", {
  # d is 1 with Mode 1 and 0 otherwise, for every routine
  for (routine in c("36", "9", "47")) {
    for (mode in c(1, 2)) {
      d <- if (mode == 1) 1 else 0
      set.seed(5)
      got <- cross_impute(routine, 1, c(3, 9), mode, numeric(0), scale = 0.5, shape = 2)
      set.seed(5)
      expect_identical(got, c((3 + 0.5) / rgamma(1, shape = d / 2 + 2), 9))
    }
  }
})

test_that("the imputer shims refuse indices outside the arrays they address", {
  beta <- c(1, 2, 3, 4)
  expect_error(cross_impute("36", 5, tau0 + 0, 1, beta),
               "sNumTau (5) exceeds the length of sTau", fixed = TRUE)
  expect_error(cross_impute("36", 1, tau0 + 0, 1, beta, a1 = 0, b1 = 1, b2 = 4),
               "sIndexB2[1] (+ 0) addresses position 4, outside sTau (length 4)", fixed = TRUE)
  expect_error(cross_impute("36", 1, tau0 + 0, 1, beta, a1 = c(0, 1), b1 = 1, b2 = c(3, 3)),
               "sIndexB1 must be at least as long as sIndexA1", fixed = TRUE)
  expect_error(cross_impute("9", 1, tau0 + 0, 1, beta, a1 = 0, b1 = 1, a2 = 2, b2 = 3),
               "sIndexB2[1] (+ 1) addresses position 4, outside sBeta (length 4)", fixed = TRUE)
  expect_error(cross_impute("47", 1, c(1, 2), 2, beta, a2 = c(0, 1, 1), b2 = c(1, 0, 1)),
               "sIndexA2 must not be longer than sTau", fixed = TRUE)
  expect_error(cross_impute("47", 1, tau0 + 0, 2, beta, a2 = -1, b2 = 1),
               "sIndexA2[1] (+ 0) addresses position -1, outside sTau (length 4)", fixed = TRUE)
  expect_error(cross_impute("47", 1, tau0 + 0, 2, beta, a2 = NaN, b2 = 1),
               "sIndexA2[1] (+ 0) addresses position -1", fixed = TRUE)
  expect_error(cross_impute("36", 1, tau0 + 0, 1, beta, a1 = "0"),
               "sIndexA1 must be a numeric vector of 0-based positions", fixed = TRUE)
})

test_that("an imputer gives the same draws under gctorture", {
  set.seed(8)
  normal <- run_case(cross_cases[[3]], 3, scale = 1, shape = 1)
  set.seed(8)
  expect_identical(with_gctorture(run_case(cross_cases[[3]], 3, scale = 1, shape = 1)), normal)
})
