# Chain recording: the sCodaChain row in the Wanted, Extractor and direct modes, the sex chain
# and the likelihood chain.

# 6 coefficients (1 fixed, groups of 2 and 3), 2 group variances, 3 iterations.
rec_args <- function(...) sampler_args(n = 20, iters = 3, ...)

test_that("the direct layout holds coefficients, group variances, cross variances and sigma", {
  p <- 6; ntau <- 2
  # verbosity 0: stauCrosses is given but not recorded, sigma^2 follows the group variances
  a <- rec_args(cross_variances = TRUE)
  out <- run_sampler(a)
  s <- out$args
  expect_equal(ncol(s$sCodaChain), p + ntau + 1)
  expect_identical(s$sCodaChain[3, ], c(s$sBeta, s$stau, s$sSigma))
  expect_identical(s$sChainLikelihood[3], s$sLikelihood)
  expect_true(all(s$sCodaChain != 0))

  # verbosity 2: the 8 cross variances sit between the group variances and sigma^2
  a <- rec_args(cross_variances = TRUE, verbose = 2L)
  a$stauCrosses <- seq(0.5, 4, by = 0.5)
  capture.output(out <- run_sampler(a))
  s <- out$args
  expect_equal(ncol(s$sCodaChain), p + ntau + 8 + 1)
  expect_identical(s$sCodaChain[3, ], c(s$sBeta, s$stau, seq(0.5, 4, by = 0.5), s$sSigma))
})

test_that("Wanted picks state values by index, integer and real entries alike", {
  p <- 6; ntau <- 2
  rows <- list()
  for (w in list(c(0L, p, p + ntau), c(0.9, p + 0.5, p + ntau + 0.99))) {
    a <- rec_args()
    a$Wanted <- w
    set.seed(5)
    out <- run_sampler(a)
    s <- out$args
    expect_identical(s$sCodaChain[3, ], c(s$sBeta[1], s$stau[1], s$sSigma, rep(0, 6)))
    expect_identical(s$sChainLikelihood[3], s$sLikelihood)
    rows[[length(rows) + 1]] <- s$sCodaChain
  }
  expect_identical(rows[[1]], rows[[2]])
  # Wanted as long as a row fills every column
  a <- rec_args()
  a$Wanted <- c(8L, 7:0)
  out <- run_sampler(a)
  s <- out$args
  expect_identical(s$sCodaChain[3, ], rev(c(s$sBeta, s$stau, s$sSigma)))
})

test_that("Extractor receives the state vector and fills the row with its result", {
  p <- 6; ntau <- 2
  seen <- new.env()
  a <- rec_args()
  a$Extractor <- function(state) {
    seen$state <- state + 0
    c(sum(state[1:6]), state[9], -1)
  }
  a$sState <- rep(99, 11)          # longer than the state: the tail is left alone
  a$NamesSpace <- new.env()
  out <- run_sampler(a)
  s <- out$args
  expect_identical(seen$state, c(s$sBeta, s$stau, s$sSigma, 99, 99))
  expect_identical(s$sState, seen$state)
  expect_identical(s$sCodaChain[3, ], c(sum(s$sBeta), s$sSigma, -1, rep(0, 6)))
  expect_identical(s$sChainLikelihood[3], s$sLikelihood)
})

test_that("an Extractor result that does not fit a row stops the run", {
  base <- rec_args()
  base$sState <- numeric(9)
  base$NamesSpace <- globalenv()
  cases <- list(
    list(function(s) numeric(0), "Error: Call to Extractor Function failed!"),
    list(function(s) 1:2, "Extractor must return a numeric (double) vector, not integer"),
    list(function(s) "a", "Extractor must return a numeric (double) vector, not character"),
    list(function(s) rep(1, 10), "Extractor returned 10 values but a row of sCodaChain has only 9 columns"),
    list(function(s) stop("no state today"), "no state today"))
  for (case in cases) {
    a <- copy_args(base)
    a$Extractor <- case[[1]]
    expect_error(do.call(.Call, c(list("RunDiallelAlgorithmNoNet"), unname(a),
                                  list(PACKAGE = "Corvane"))), case[[2]], fixed = TRUE)
    # nothing was written to the chain
    expect_true(all(a$sCodaChain == 0))
  }
  # a result as long as a row fills it
  a <- copy_args(base)
  a$Extractor <- function(s) s
  out <- run_sampler(a)
  expect_identical(out$args$sCodaChain[3, ], out$args$sState)
})

test_that("the sex chain records the imputed codes in the layouts its types allow", {
  u <- 3
  codes_int <- c(1L, 0L, 1L)
  codes_real <- c(1.9, 0, 1)
  cases <- list(
    # chain, ImputedGender, expected chain after 3 iterations (NULL: unchanged)
    list(matrix(0L, 3, u), codes_int, matrix(codes_int, 3, u, byrow = TRUE)),
    list(matrix(0L, 3, u), codes_real, matrix(c(1L, 0L, 1L), 3, u, byrow = TRUE)),
    list(matrix(0, 3, u), codes_real, matrix(codes_real, 3, u, byrow = TRUE)),
    list(matrix(0, 3, u), codes_int, NULL),
    list(integer(9), codes_int, rep(codes_int, 3)),
    list(numeric(9), codes_real, rep(codes_real, 3)),
    # too short for the last iteration: the first two are recorded
    list(integer(7), codes_int, c(rep(codes_int, 2), 0L)),
    list(matrix(0L, 3, 2), codes_int, NULL),
    # a matrix with 2 rows takes the first two iterations
    list(matrix(0L, 2, u), codes_int, matrix(codes_int, 2, u, byrow = TRUE)),
    list(as.character(1:9), codes_int, NULL))
  for (case in cases) {
    a <- rec_args()
    a$ImputedGender <- case[[2]]
    a$ImputedGenderChain <- case[[1]]
    out <- run_sampler(a)
    expected <- if (is.null(case[[3]])) case[[1]] else case[[3]]
    expect_identical(out$args$ImputedGenderChain, expected)
  }
})

test_that("an Extractor that draws random numbers shares the sampler's stream", {
  # One iteration: the callback runs after every draw of the iteration, so its uniform is the
  # one that R would draw next after the sampler's own draws.
  a <- sampler_args(n = 20, iters = 1)
  a$Extractor <- function(state) {
    drawn$u <- runif(1)
    state[1:3]
  }
  drawn <- new.env()
  a$sState <- numeric(length(a$sBeta) + length(a$stau) + 1)
  a$NamesSpace <- environment()
  set.seed(5)
  run_sampler(a)
  after_callback <- runif(1)

  b <- a
  b[c("Extractor", "sState", "NamesSpace")] <- list(NULL)
  set.seed(5)
  run_sampler(b)
  expect_identical(drawn$u, runif(1))
  expect_identical(after_callback, runif(1))
})

test_that("a run does not depend on what the off-diagonal of sQ held before it", {
  a <- sampler_args(n = 30, iters = 4)
  b <- a
  b$sQ[] <- 0
  set.seed(9)
  x <- run_sampler(a)$args
  set.seed(9)
  y <- run_sampler(b)$args
  expect_identical(y$sCodaChain, x$sCodaChain)
  expect_identical(y$sQ, x$sQ)
})
