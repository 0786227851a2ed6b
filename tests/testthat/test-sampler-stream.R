# The sampler's random stream: iterations reproduced exactly from R's generator, the posterior
# a long run samples, R's random-number state after errors and interrupts inside the loop, and
# runs under gctorture.

call_in_place <- function(a) {
  do.call(.Call, c(list("RunDiallelAlgorithmNoNet"), unname(a), list(PACKAGE = "Corvane")))
}

test_that("sampling iterations reproduce an R re-computation from the same seed", {
  # 7 coefficients: 1 fixed, groups of 2 and 3, and one outside every group whose prior
  # precision 0.5 must stay 0.5 (times the current sigma^2) in every iteration
  a <- sampler_args(n = 30, n_fixed = 1, groups = c(2, 3), p = 7, iters = 3, seed = 9)
  a$MyWantDiag[7] <- 0.5
  set.seed(2024)
  out <- run_sampler(a)
  after <- .Random.seed
  set.seed(2024)
  st <- reference_start(a)
  for (k in 1:3) {
    st <- reference_iteration(st, a, "sample")
    expect_equal(out$args$sCodaChain[k, ], c(st$beta, st$tau, st$sigma2), tolerance = 1e-10)
    expect_equal(out$args$sChainLikelihood[k], st$loglik, tolerance = 1e-10)
  }
  expect_identical(.Random.seed, after)
  s <- out$args
  expect_equal(s$sBeta, st$beta, tolerance = 1e-10)
  expect_equal(s$MyWantDiag, st$diag_scaled, tolerance = 1e-10)
  expect_equal(s$sQ, st$Q, tolerance = 1e-10)
  expect_equal(s$sInvQ[lower.tri(st$Q, TRUE)], st$invQ[lower.tri(st$Q, TRUE)], tolerance = 1e-10)
  expect_equal(s$sInvSqQ[lower.tri(st$Q, TRUE)], st$invChol[lower.tri(st$Q, TRUE)],
               tolerance = 1e-10)
})

test_that("blocked sweeps reproduce an R re-computation from the same seed", {
  # p = 7 in blocks of 3: blocks start at 0, 3 and 6, the last of length 1
  a <- sampler_args(n = 30, n_fixed = 1, groups = c(2, 3), p = 7, iters = 3, seed = 9,
                    block = 3L)
  set.seed(99)
  out <- run_sampler(a)
  after <- .Random.seed
  set.seed(99)
  st <- reference_start(a)
  for (k in 1:3) {
    st <- reference_iteration(st, a, "sample", block = 3)
    expect_equal(out$args$sCodaChain[k, ], c(st$beta, st$tau, st$sigma2), tolerance = 1e-10)
  }
  expect_identical(.Random.seed, after)
  # the block matrices hold the last block's (1 x 1 in their top-left corner) results
  expect_equal(out$args$sInvQ[1, 1], 1 / st$Q[7, 7], tolerance = 1e-10)
})

test_that("with fixed prior variances and a nearly fixed sigma the draws are the exact normal", {
  # beta | sigma^2 ~ N(Q^-1 X'Y, sigma^2 Q^-1), Q = X'X + sigma^2 diag(1 / tau); a huge prior
  # df pins sigma^2 at s0 (relative sd 1e-4), so the draws are iid from that normal.
  s0 <- 1.3
  for (block in list(NULL, 2L)) {
    iters <- if (is.null(block)) 3000 else 15000
    a <- sampler_args(n = 40, n_fixed = 4, groups = integer(0), iters = iters, tau_fixed = 2,
                      sigma2 = s0, block = block, seed = 4)
    a$sdfSigma <- 1e8
    a$smSigma <- 1e8 * s0
    set.seed(77)
    out <- run_sampler(a)
    Q <- a$sXtX + diag(s0 / a$sTauFixed)
    m <- solve(Q, a$sXtY)
    V <- s0 * solve(Q)
    draws <- out$args$sCodaChain[, 1:4]
    if (!is.null(block)) draws <- draws[seq(10, iters, by = 5), ]  # thin the blocked sweep
    z <- sweep(draws, 2, m)
    d2 <- rowSums((z %*% solve(V)) * z)
    expect_gt(ks.test(d2, "pchisq", df = 4)$p.value, 1e-3)
    for (k in 1:4) expect_gt(ks.test(z[, k] / sqrt(V[k, k]), "pnorm")$p.value, 1e-3)
    expect_equal(out$args$sCodaChain[, 5], rep(s0, iters), tolerance = 1e-3)
  }
})

test_that("an R error inside the loop keeps the rows written and gives back the RNG state", {
  a <- sampler_args(n = 20, iters = 8)
  a$sState <- numeric(9)
  a$NamesSpace <- globalenv()
  calls <- 0
  a$Extractor <- function(s) {
    calls <<- calls + 1
    if (calls == 4) stop("extractor failed at iteration 3")
    s
  }
  failing <- copy_args(a)
  set.seed(8)
  expect_error(call_in_place(failing), "extractor failed at iteration 3", fixed = TRUE)
  seed_after_error <- .Random.seed

  # the same four iterations without the error
  calls <- -100
  reference <- copy_args(a)
  reference$sCodaChain <- matrix(0, 4, 9)
  reference$sChainLikelihood <- numeric(4)
  set.seed(8)
  call_in_place(reference)
  expect_identical(seed_after_error, .Random.seed)
  expect_identical(failing$sCodaChain[1:3, ], reference$sCodaChain[1:3, ])
  expect_identical(failing$sChainLikelihood[1:3], reference$sChainLikelihood[1:3])
  expect_true(all(failing$sCodaChain[4:8, ] == 0))
  expect_true(all(failing$sChainLikelihood[4:8] == 0))
})

test_that("a user interrupt stops the run between iterations", {
  skip_on_os("windows")
  a <- sampler_args(n = 20, iters = 50)
  a$sState <- numeric(9)
  a$NamesSpace <- globalenv()
  calls <- 0
  a$Extractor <- function(s) {
    calls <<- calls + 1
    if (calls == 3) tools::pskill(Sys.getpid(), tools::SIGINT)
    s
  }
  run <- copy_args(a)
  set.seed(10)
  res <- tryCatch(call_in_place(run), interrupt = function(e) "interrupted")
  expect_identical(res, "interrupted")
  seed_after <- .Random.seed
  written <- sum(run$sChainLikelihood != 0)
  expect_true(written %in% 2:3)
  expect_true(all(run$sCodaChain[-seq_len(written), ] == 0))

  # three iterations' draws were made, whether the interrupt came inside the callback of
  # iteration 2 or at the start of iteration 3
  calls <- -100
  reference <- copy_args(a)
  reference$sCodaChain <- matrix(0, 3, 9)
  reference$sChainLikelihood <- numeric(3)
  set.seed(10)
  call_in_place(reference)
  expect_identical(seed_after, .Random.seed)
  expect_identical(run$sCodaChain[seq_len(written), ], reference$sCodaChain[seq_len(written), ])
})

test_that("runs under gctorture equal the normal runs", {
  variants <- list(
    sampler_args(n = 8, n_fixed = 1, groups = c(1, 2), iters = 2),
    sampler_args(n = 8, n_fixed = 1, groups = c(1, 2), iters = 2, block = 2L),
    sampler_args(n = 8, n_fixed = 1, groups = c(1, 2), iters = 2, fixed_point = TRUE,
                 tolerance = 1e-12),
    local({
      a <- sampler_args(n = 8, n_fixed = 1, groups = c(1, 2), iters = 2)
      a$Extractor <- function(s) s[1:3] * 2
      a$sState <- numeric(7)
      a$NamesSpace <- globalenv()
      a
    }))
  for (a in variants) {
    set.seed(12)
    normal <- run_sampler(a)
    tortured <- copy_args(a)
    entry_args <- c(list("RunDiallelAlgorithmNoNet"), unname(tortured), list(PACKAGE = "Corvane"))
    set.seed(12)
    value <- with_gctorture(do.call(.Call, entry_args))
    expect_identical(value, normal$value)
    expect_identical(tortured[-c(49, 51)], normal$args[-c(49, 51)])
  }
})
