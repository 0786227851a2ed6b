# Redrawing missing and censored responses from their conditional distribution.
skip_without_test_shims()  # the file calls internal routines through the test shims


test_that("imputed responses follow the truncated conditional normal with the observation's scale", {
  # Each case lists one observation many times, so one call gives a sample of its conditional
  # (the mean does not depend on the responses); the chain records every draw.
  cases <- list(
    list(w = NULL, L = NULL, U = NULL),
    list(w = NULL, L = 0.5, U = NULL),
    list(w = NULL, L = NULL, U = -1),
    list(w = NULL, L = -0.5, U = 0.3),
    list(w = 0.25, L = NULL, U = NULL),
    list(w = 4, L = 1, U = NULL),
    list(w = 0.1, L = -2, U = 3),
    list(w = 9, L = NULL, U = 0)
  )
  N <- 3000
  for (i in seq_along(cases)) {
    cs <- cases[[i]]
    weights <- if (is.null(cs$w)) NULL else replace(rgamma(10, 2), 3, cs$w)
    s <- impute_state(weights = weights, seed = i)
    s$MissingYIndices <- rep(2L, N)
    s$LowCensorBound <- cs$L
    s$UpCensorBound <- cs$U
    s$ImputedYChain <- matrix(NA_real_, 1, N)
    mu <- sum(s$sX[3, ] * s$sBeta)
    sd <- sqrt(s$sOnsigma / (if (is.null(cs$w)) 1 else cs$w))
    lower <- if (is.null(cs$L)) -Inf else cs$L
    upper <- if (is.null(cs$U)) Inf else cs$U
    set.seed(50 + i)
    expect_identical(impute_y(s), 1L)
    draws <- drop(s$ImputedYChain)
    expect_true(all(draws >= lower & draws <= upper))
    expect_gt(ks.test(draws, ptruncnorm_exact, mu = mu, sd = sd, lower = lower,
                      upper = upper)$p.value, 1e-3)
    expect_identical(s$sY[3], draws[N])
  }
})

test_that("an unbounded draw is mu plus the scale times R's truncated standard normal", {
  # The open sides stand at -100 and 100 standard deviations, in both forms.
  for (w in list(NULL, 0.3)) {
    weights <- if (is.null(w)) NULL else rep(w, 10)
    s <- impute_state(weights = weights, seed = 3)
    s$MissingYIndices <- c(4L, 0L, 4L)
    mu <- drop(s$sX %*% s$sBeta)[c(5, 1, 5)]
    scale <- sqrt(s$sOnsigma) / (if (is.null(w)) 1 else sqrt(w))
    set.seed(8)
    impute_y(s)
    set.seed(8)
    z <- .Call("rTNorm", numeric(3), 0, 1, -100, 100, PACKAGE = "Corvane")
    expect_equal(s$sY[c(1, 5)], (z * scale + mu)[c(2, 3)], tolerance = 1e-14)
  }
})

test_that("the statistics stay those of the current responses", {
  set.seed(10)
  for (weights in list(NULL, c(0, rgamma(14, 1)))) {
    s <- impute_state(n = 15, p = 4, weights = weights, seed = 11)
    s$MissingYIndices <- c(3, 7.9, 3, 14)  # numeric, truncated; 3 listed twice
    s$LowCensorBound <- -1
    before <- s$sY + 0
    expect_identical(impute_y(s), 1L)
    w <- if (is.null(weights)) rep(1, 15) else weights
    changed <- c(4, 8, 15)
    expect_identical(s$sY[-changed], before[-changed])
    expect_true(all(s$sY[changed] != before[changed] & s$sY[changed] >= -1))
    expect_equal(s$sXtY, drop(crossprod(s$sX, w * s$sY)), tolerance = 1e-9)
    expect_equal(s$sSumYSq, sum(w * s$sY^2), tolerance = 1e-9)
  }
})

test_that("the form follows dfTNoise, and an empty bound is an absent bound", {
  # dfTNoise 0 or negative: the normal form, with no weights needed; the draw equals the
  # one with no dfTNoise at all.
  ref <- impute_state(seed = 4)
  set.seed(1); impute_y(ref)
  for (df in list(0, -2)) {
    s <- impute_state(seed = 4)
    s$dfTNoise <- df
    s$LowCensorBound <- numeric(0)
    s$UpCensorBound <- "not a bound"
    set.seed(1)
    expect_identical(impute_y(s), 1L)
    expect_identical(s$sY, ref$sY)
  }
})

test_that("the chain records row iter and only the columns it has", {
  s <- impute_state()
  s$MissingYIndices <- c(1L, 5L, 6L)
  s$iter <- 2L
  s$ImputedYChain <- matrix(0, 3, 2)
  impute_y(s)
  expect_identical(s$ImputedYChain, rbind(0, 0, s$sY[c(2, 6)]))
  s$iter <- 3L                       # beyond the chain's rows: nothing recorded
  chain <- s$ImputedYChain + 0
  impute_y(s)
  expect_identical(s$ImputedYChain, chain)
  s$ImputedYChain <- 1:6             # not numeric: not recorded, not an error
  expect_identical(impute_y(s), 1L)
  expect_identical(s$ImputedYChain, 1:6)
})

test_that("an empty list changes nothing", {
  s <- impute_state()
  s$MissingYIndices <- integer(0)
  before <- deep_copy(s)
  seed <- .Random.seed
  expect_identical(impute_y(s), 1L)
  expect_identical(s, before)
  expect_identical(.Random.seed, seed)
})

test_that("the verbose preamble and closing line are printed at their levels", {
  cases <- list(
    list(Verbose = 2L, L = NULL, U = NULL, df = NULL, text = ""),
    list(Verbose = 3L, L = NULL, U = NULL, df = NULL,
         text = paste0("ImputeMissingY: Starting now .\nImputeMissingY we're starting \n",
                       "LowCensorBound is NULL!UpCensorBound is NULL!MissingYIndices = 1,2\n")),
    list(Verbose = 4L, L = -1.5, U = 2, df = 0,
         text = paste0("ImputeMissingY: Starting now .\nImputeMissingY we're starting \n",
                       "LowCensorBound = -1.500000\nUpCensorBound = 2.000000\n",
                       "MissingYIndices = 1,2\nImputeY:  Well dfTNoise = 0.000000\n")),
    list(Verbose = 5L, L = NULL, U = 2, df = NULL,
         text = paste0("ImputeMissingY: Starting now .\nImputeMissingY we're starting \n",
                       "LowCensorBound is NULL!UpCensorBound = 2.000000\n",
                       "MissingYIndices = 1,2\nImputeMissingY: Done iter 7.\n"))
  )
  for (cs in cases) {
    s <- impute_state()
    s$MissingYIndices <- c(1, 2.5)
    s$Verbose <- cs$Verbose
    s$LowCensorBound <- cs$L
    s$UpCensorBound <- cs$U
    s$dfTNoise <- cs$df
    s$iter <- 7L
    out <- augment_console(impute_y(s))
    expect_identical(out$value, 1L)
    expect_identical(out$text, cs$text)
  }
  s <- impute_state()
  s$MissingYIndices <- NULL
  s$Verbose <- 3L
  expect_error(augment_console(impute_y(s)),
               "ImputeMissingY: Hey, missingYIndices is null, it don't work!\n", fixed = TRUE)
})

test_that("a position outside the observations stops the call; earlier entries stay redrawn", {
  for (bad in list(-1L, 10L, 10.5, NaN)) {
    s <- impute_state()
    s$MissingYIndices <- c(0, bad)
    y0 <- s$sY[1]
    shown <- if (is.nan(bad)) "-2147483648" else as.character(as.integer(bad))
    msg <- sprintf("Error: ImputeMissingY, OnMissingii = %s, but n = 10.\n", shown)
    expect_error(impute_y(s), msg, fixed = TRUE)
    expect_false(s$sY[1] == y0)
  }
})

test_that("malformed arguments are refused in order before anything changes", {
  cases <- list(
    list(list(sSumYSq = 1L), "Error, ImputeMissingY, sSumYSq is NULL or not Real cannot use!"),
    list(list(sOnsigma = NULL), "Error: ImputeMissingY, sOnsigma is a not Real\n"),
    list(list(dfTNoise = 3, sVecOWeights = NULL), "length(sVecOWeights) == 0, length(sY) == 10\n"),
    list(list(dfTNoise = 3, sVecOWeights = rep(1, 9)), "length(sVecOWeights) == 9, length(sY) == 10\n"),
    list(list(sY = 1:10), "Error, ImputeMissingY, Y is not Real!"),
    list(list(sX = matrix(1L, 10, 3)), "Error, ImputeMissingY, X is Not Real!"),
    list(list(sX = NULL), "Error, ImputeMissingY, X is Not Real!"),
    list(list(sX = rnorm(30)), "Error, ImputeMissingY, sX has no dim attribute"),
    list(list(sXtY = NULL), "Error, ImputeMissingY, XtY is Not Real!"),
    list(list(sXtY = numeric(2)), "Error, ImputeMissingY, dim(X) == (10,3), but length sXtY = 2\n"),
    list(list(sBeta = 1:3), "Error, sBeta is Not Real!"),
    list(list(MissingYIndices = "1"), "Error, there are no MissingYIndices to make use of!\n"),
    list(list(MissingYIndices = NULL), "Error, there are no MissingYIndices to make use of!\n"),
    # What the Part leaves unchecked but would read or write out of bounds:
    list(list(sX = matrix(0, 9, 3)), "Error, ImputeMissingY, sX is 9 x 3 but sY has 10 elements"),
    list(list(sBeta = numeric(2)), "Error, ImputeMissingY, sBeta has 2 elements but sX has 3 columns"),
    list(list(sSumYSq = numeric(0)), "Error, ImputeMissingY, sSumYSq is empty"),
    list(list(sOnsigma = numeric(0)), "Error, ImputeMissingY, sOnsigma is empty"),
    list(list(ImputedYChain = numeric(5)), "Error, ImputeMissingY, ImputedYChain must be a matrix"),
    list(list(ImputedYChain = matrix(0, 2, 2), iter = -1L), "Error, ImputeMissingY, iter = -1 is negative"),
    list(list(dfTNoise = "4"), "Error, ImputeMissingY, dfTNoise must be NULL or numeric, not character")
  )
  for (cs in cases) {
    s <- impute_state()
    for (nm in names(cs[[1]])) s[nm] <- list(cs[[1]][[nm]])
    before <- deep_copy(s)
    expect_error(augment_console(impute_y(s)), cs[[2]], fixed = TRUE)
    expect_identical(s, before)
  }
  s <- impute_state()
  s$dfTNoise <- 2
  printed <- capture.output(try(impute_y(s), silent = TRUE))
  expect_identical(printed, "Error: ImputeMissingY, sVecOWeights not of right length!")
})

test_that("a weight of 0 under t noise stops the stage with -1 before its entry changes", {
  s <- impute_state(weights = c(rep(1, 5), 0, rep(1, 4)))
  s$MissingYIndices <- c(1L, 5L, 2L)
  y <- s$sY + 0
  out <- augment_console(impute_y(s))
  expect_identical(out$value, -1L)
  expect_identical(out$text, paste0("Error: ImputeMissingY, OnMissingii = 5 has weight 0 under ",
                                    "dfTNoise, its response cannot be drawn\n"))
  expect_false(s$sY[2] == y[2])             # the entry before it was redrawn
  expect_identical(s$sY[-2], y[-2])         # observation 5 and the one after it were not
  expect_equal(s$sXtY, drop(crossprod(s$sX, s$sVecOWeights * s$sY)), tolerance = 1e-9)
})

test_that("a NaN response under t noise is reported with -1 and nothing is recorded", {
  s <- impute_state(weights = c(rep(1, 5), -1, rep(1, 4)))
  s$MissingYIndices <- 5L
  s$ImputedYChain <- matrix(0, 1, 1)
  out <- augment_console(impute_y(s))
  expect_identical(out$value, -1L)
  # The sign of a printed NaN depends on how it arose.
  expect_match(out$text, "^Error on ImputedYChain, we have OnMissingii = 5, while NewY = -?nan$")
  expect_true(is.nan(s$sY[6]))
  expect_identical(s$ImputedYChain, matrix(0, 1, 1))
})

test_that("the imputation gives the same result under gctorture", {
  s1 <- impute_state(weights = rep(2, 10)); s1$MissingYIndices <- c(1L, 3L)
  s2 <- impute_state(weights = rep(2, 10)); s2$MissingYIndices <- c(1L, 3L)
  set.seed(9); impute_y(s1)
  set.seed(9); with_gctorture(impute_y(s2))
  expect_identical(s2, s1)
})

test_that("the argument checks run alone raise the stage's errors and change nothing", {
  check <- function(s) .Call("test_CheckImputeMissingYArguments", s$MissingYIndices, s$sY,
                             s$sXtY, s$sSumYSq, s$sX, s$sBeta, s$sOnsigma, s$dfTNoise,
                             s$sVecOWeights, s$iter, s$ImputedYChain, PACKAGE = "Corvane")
  s <- impute_state(weights = rep(1, 10))
  s$MissingYIndices <- c(1L, 4L)
  before <- deep_copy(s)
  seed <- .Random.seed
  expect_null(check(s))
  expect_identical(s, before)
  expect_identical(.Random.seed, seed)
  # Unlike the stage, every position is checked before anything is drawn.
  s$MissingYIndices <- c(1L, 10L)
  expect_error(check(s), "Error: ImputeMissingY, OnMissingii = 10, but n = 10.\n", fixed = TRUE)
  s$MissingYIndices <- 1L
  s$sVecOWeights <- NULL
  expect_error(augment_console(check(s)), "length(sVecOWeights) == 0, length(sY) == 10\n",
               fixed = TRUE)
})
