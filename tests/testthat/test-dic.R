# Two chains of four iterations: two coefficients, then the noise variance in the last column.
dic_chains <- function() {
  list(cbind(c(1, 2, 4, 8), c(10, 20, 30, 40), c(1, 1, 1, 1)),
       cbind(c(16, 32, 64, 128), c(0, 0, 0, 0), c(3, 3, 3, 3)))
}
dic_likelihoods <- function() list(c(-1, -2, -3, -4), c(-5, -6, -7, -8))

# The eight arguments of CCalculateDIC, outputs filled with a sentinel so that a write shows.
dic_args <- function(...) {
  args <- list(sCodaChains = dic_chains(), meanBeta = rep(-7, 2), sMeanSigma = rep(-7, 1),
               sStart = 2L, sEnd = 3L, sChainLikelihoods = dic_likelihoods(),
               sMeanLikelihood = rep(-7, 1), sSkipNonFinite = 0L)
  changes <- list(...)
  args[names(changes)] <- changes
  args
}
call_dic <- function(args) {
  do.call(.Call, c(list("CCalculateDIC"), unname(args), list(PACKAGE = "Corvane")))
}
dic_result <- function(args) {
  returned <- call_dic(args)
  list(returned = returned, meanBeta = args$meanBeta, sigma = args$sMeanSigma,
       likelihood = args$sMeanLikelihood)
}

test_that("CCalculateDIC averages each column and the likelihood over the window of every chain", {
  cases <- list(
    list(args = dic_args(), beta = c(25.5, 12.5), sigma = 2, lik = -4.5),
    list(args = dic_args(sStart = 1L, sEnd = 4L), beta = c(31.875, 12.5), sigma = 2, lik = -4.5),
    # a numeric window is truncated toward zero: 2.9 is row 2
    list(args = dic_args(sStart = 2.9, sEnd = 3.2), beta = c(25.5, 12.5), sigma = 2, lik = -4.5),
    # one chain, rows 2 to 3 of the column 1, 2, 4, 8
    list(args = dic_args(sCodaChains = dic_chains()[1], sChainLikelihoods = dic_likelihoods()[1],
                         meanBeta = rep(-7, 1)),
         beta = 3, sigma = 1, lik = -2.5),
    # fewer coefficients than columns; the noise variance is still the last column
    list(args = dic_args(meanBeta = numeric(0), sStart = 3L, sEnd = 4L),
         beta = numeric(0), sigma = 2, lik = -5.5)
  )
  for (case in cases) {
    r <- dic_result(case$args)
    expect_identical(r$meanBeta, case$beta)
    expect_identical(r$returned, case$beta)
    expect_identical(r$sigma, case$sigma)
    expect_identical(r$likelihood, case$lik)
  }
})

test_that("CCalculateDIC's plain average is the sum times the reciprocal of the number of terms", {
  # 7/6 and 7 * (1/6) differ in the last bit; the plain mode gives the second.
  expect_false(identical(7 / 6, 7 * (1 / 6)))
  chains <- list(cbind(c(1, 1, 1, 0), c(1, 1, 1, 0)), cbind(c(1, 1, 2, 0), c(1, 1, 2, 0)))
  r <- dic_result(dic_args(sCodaChains = chains, meanBeta = rep(-7, 1), sStart = 1L, sEnd = 3L,
                           sChainLikelihoods = list(c(1, 1, 1), c(1, 1, 2))))
  expect_identical(c(r$meanBeta, r$sigma, r$likelihood), rep(7 * (1 / 6), 3))
  # In plain mode a non-finite value propagates.
  chains[[1]][2, 1] <- NaN
  r <- dic_result(dic_args(sCodaChains = chains, meanBeta = rep(-7, 1), sStart = 1L, sEnd = 3L,
                           sChainLikelihoods = list(c(1, Inf, 1), c(1, 1, 2))))
  expect_true(is.nan(r$meanBeta))
  expect_identical(r$sigma, 7 * (1 / 6))
  expect_identical(r$likelihood, Inf)
})

test_that("CCalculateDIC's skipping mode averages only the finite values, column by column", {
  chains <- dic_chains()
  chains[[1]][2, 1] <- NaN
  chains[[2]][3, 3] <- Inf
  liks <- dic_likelihoods()
  liks[[2]][2] <- NA
  for (switch_on in list(1L, -1L, 1, 2.5)) {
    r <- dic_result(dic_args(sCodaChains = chains, sChainLikelihoods = liks,
                             sSkipNonFinite = switch_on))
    expect_identical(r$meanBeta, c((4 + 32 + 64) / 3, 12.5))
    expect_identical(r$sigma, 5 / 3)
    expect_identical(r$likelihood, -12 / 3)
  }
  # the switch is off for an integer 0 and for a numeric value not above 0
  for (switch_off in list(0L, 0, -1)) {
    r <- dic_result(dic_args(sCodaChains = chains, sChainLikelihoods = liks,
                             sSkipNonFinite = switch_off))
    expect_true(is.nan(r$meanBeta[1]))
    expect_identical(r$sigma, Inf)
  }
  # a column without any finite value in the window gets 0/0
  chains[[1]][2:3, 2] <- NA
  chains[[2]][2:3, 2] <- -Inf
  r <- dic_result(dic_args(sCodaChains = chains, sSkipNonFinite = 1L))
  expect_identical(r$meanBeta[1], (4 + 32 + 64) / 3)
  expect_true(is.nan(r$meanBeta[2]))
})

test_that("CCalculateDIC rejects malformed input before writing any result", {
  chains <- dic_chains()
  cases <- list(
    # meanBeta too long is reported before the window is looked at
    list(dic_args(meanBeta = rep(-7, 4), sStart = 3L, sEnd = 3L),
         "meanBeta is Too Long, Cant CalculateDIC\n"),
    list(dic_args(sStart = 3L, sEnd = 3L), "Bad Start and End Inputs!\n"),
    list(dic_args(sStart = 3L, sEnd = 2L), "Bad Start and End Inputs!\n"),
    list(dic_args(sStart = 0L), "Bad Start and End Inputs!\n"),
    list(dic_args(sStart = -1L, sEnd = -1L), "Bad Start and End Inputs!\n"),
    list(dic_args(sEnd = 5L), "Bad Start and End Inputs!\n"),
    list(dic_args(sStart = 5L, sEnd = 6L), "Bad Start and End Inputs!\n"),
    list(dic_args(sStart = NA_integer_), "Bad Start and End Inputs!\n"),
    list(dic_args(sEnd = NaN), "Bad Start and End Inputs!\n"),
    list(dic_args(sStart = "2"), "sStart must be an integer or numeric vector"),
    list(dic_args(sEnd = integer(0)), "sEnd must be an integer or numeric vector"),
    list(dic_args(sCodaChains = list()), "sCodaChains must be a non-empty list of chain matrices"),
    list(dic_args(sCodaChains = chains[[1]]),
         "sCodaChains must be a non-empty list of chain matrices"),
    list(dic_args(sCodaChains = list(c(1, 2, 4, 8))),
         "sCodaChains[[1]] must be a matrix (it has no two-element dim)"),
    list(dic_args(sCodaChains = list(chains[[1]], matrix(1:12, 4))),
         "sCodaChains[[2]] must be a numeric (double) matrix, not integer"),
    list(dic_args(sCodaChains = list(chains[[1]], chains[[2]][, 1:2])),
         "sCodaChains[[2]] must be a 4 x 3 matrix, not 4 x 2"),
    list(dic_args(sCodaChains = list(chains[[1]], chains[[2]][1:3, ])),
         "sCodaChains[[2]] must be a 4 x 3 matrix, not 3 x 3"),
    list(dic_args(sCodaChains = list(matrix(numeric(0), 4, 0)), meanBeta = numeric(0)),
         "sCodaChains[[1]] has no columns"),
    list(dic_args(meanBeta = 1:2), "meanBeta must be a numeric (double) vector, not integer"),
    list(dic_args(sChainLikelihoods = dic_likelihoods()[1]),
         "sChainLikelihoods has 1 element(s) but sCodaChains has 2"),
    list(dic_args(sChainLikelihoods = c(dic_likelihoods(), list(1:4))),
         "sChainLikelihoods has 3 element(s) but sCodaChains has 2"),
    list(dic_args(sChainLikelihoods = list(c(-1, -2, -3, -4), c(-5, -6))),
         "sChainLikelihoods[[2]] must have at least 3 element(s), not 2"),
    list(dic_args(sChainLikelihoods = list(c(-1, -2, -3, -4), 1:4)),
         "sChainLikelihoods[[2]] must be a numeric (double) vector, not integer"),
    list(dic_args(sChainLikelihoods = c(-1, -2, -3, -4)),
         "sChainLikelihoods must be a list of likelihood vectors, not double"),
    list(dic_args(sMeanSigma = numeric(0)), "sMeanSigma must have at least 1 element(s), not 0"),
    list(dic_args(sMeanLikelihood = numeric(0)),
         "sMeanLikelihood must have at least 1 element(s), not 0"),
    list(dic_args(sMeanLikelihood = NULL), "sMeanLikelihood must be a numeric (double) vector"),
    list(dic_args(sSkipNonFinite = NULL), "sSkipNonFinite must be an integer or numeric vector")
  )
  for (case in cases) {
    args <- case[[1]]
    before <- unserialize(serialize(args[c("meanBeta", "sMeanSigma", "sMeanLikelihood")], NULL))
    expect_error(call_dic(args), case[[2]], fixed = TRUE)
    expect_identical(args[c("meanBeta", "sMeanSigma", "sMeanLikelihood")], before)
  }
})

test_that("CCalculateDIC gives the same averages under gctorture", {
  normal <- dic_result(dic_args(sSkipNonFinite = 1L))
  tortured <- with_gctorture(dic_result(dic_args(sSkipNonFinite = 1L)))
  expect_identical(tortured, normal)
})
