# Argument checks of the sampler entry: the ordered checks with their exact messages (the first
# failing one wins), the checks of everything else the loop reads, and that a refused call
# changes none of its arguments.

set_args <- function(args, change) {
  # later entries of `change` win over earlier ones of the same name
  for (i in seq_along(change)) args[names(change)[i]] <- list(change[[i]])
  args
}

# Expects the call to stop with `message`; no argument may have been changed.
expect_refused <- function(args, message, output = NULL) {
  before <- copy_args(args)
  call <- copy_args(args)
  run <- function() do.call(.Call, c(list("RunDiallelAlgorithmNoNet"), unname(call),
                                     list(PACKAGE = "Corvane")))
  if (is.null(output)) {
    expect_error(run(), message, fixed = TRUE)
  } else {
    expect_output(expect_error(run(), message, fixed = TRUE), output, fixed = TRUE)
  }
  expect_identical(call, before)
}

# n = 10 observations, p = 4 coefficients (1 fixed, groups of 1 and 2), 5 iterations, numj = 4.
base_args <- function(...) sampler_args(n = 10, n_fixed = 1, groups = c(1, 2), iters = 5, ...)

ordered_checks <- function(a) {
  p <- 4; n <- 10
  tn <- list(dfTNoise = 3, VecOWeights = rep(1, n))
  list(
    list(list(snumj = "4"), "snumj Is Wrong"),
    list(list(sX = as.vector(a$sX)), "sX must be a numeric matrix with a dim attribute"),
    list(list(sStartIter = NULL), "sStartIter is NULL!"),
    list(list(sStartIter = "0"), "sStartIter isn't integer or real!"),
    list(list(sCrossModel = NULL), "sCrossModel Is Wrong"),
    list(list(sCrossModel = TRUE), "sCrossModel Is Wrong"),
    list(list(sBetaHybridLevel = NULL), "sBetaHybridLevel Is Wrong"),
    list(list(sLikelihood = 0L), "sLikelihood isn't Real, can't input!"),
    list(list(sSumYSq = 1L), "sSumYSq isn't Real, can't input!"),
    list(list(smSigma = numeric(0)), "No Good information on smSigma!"),
    list(c(tn, list(VecOWeights = rep(1, n - 1))),
         "Despite tnoise, the VecOWeights is not long enough"),
    list(c(tn, list(sfW = numeric(n - 1))), "Despite tnoise, the sfW is not long enough"),
    list(list(dftau = 1), "dftau = 1 length not comparable to stau = 2"),
    list(list(mtau = c(1, 1, 1)), "mtau = 3 length not comparable to stau = 2"),
    list(list(stauCrosses = rep(1, 7)), "sAsymNotASym not compatible with stauCrosses\n"),
    list(list(sDpBeta = a$sDpBeta[-1, ]), "sDpBeta not enough dimensions for Beta",
         "length(Beta) = 4, dimX2 = 4, dimX1 = 10,  But Dim(sDpBeta) == c(3,3) "),
    list(list(sTauFixed = c(100, 100)), "sDpBeta not enough dimensions for tau",
         "DpBeta Dimension is 4, 3, but TsauFixed = 2, stau = 2"),
    list(list(sBeta = numeric(5)), "sBeta =5, is not long enough compared to dimX2 = 4"),
    list(list(MyWantDiag = numeric(3)), "MyWantDiag =3, is not long enough compared to dimX2 = 4"),
    list(list(sY = a$sY[-1]), "sX and sY do not have same length, bad lengths"),
    list(list(sChainLikelihood = numeric(6)), "CodaChain and sChainLikelihood not of same length"),
    list(list(sCodaChain = as.vector(a$sCodaChain)),
         "CodaChain and sChainLikelihood not of same length"),
    list(list(sXtX = a$sXtX[-1, -1]), "sXtX does not have right dimensions to work as hat matrix"),
    list(list(sXtY = a$sXtY[-1]), "DrawABayesRegression: sXtY is not right Length = 3!\n"),
    list(list(sQ = matrix(0, p, p + 1)), "sQ does not have right dimensions to work as hat matrix"),
    list(list(sInvQ = matrix(0, 5, 5), sInvSqQ = matrix(0, 5, 5)),
         "sInvQ or sInvSqQ do not have right dimensions to work for fractional simulation"),
    list(list(sInvQ = matrix(0, 2, 3)),
         "sInvQ or sInvSqQ do not have right dimensions to work for fractional simulation"),
    list(list(sInvSqQ = matrix(0, 3, 3)),
         "sInvQ or sInvSqQ do not have right dimensions to work for fractional simulation"),
    list(list(sInvSqQ = numeric(16)),
         "sInvQ or sInvSqQ do not have right dimensions to work for fractional simulation"),
    list(list(jCross = integer(9)), "jCross Given is Of wrong Length!"),
    list(list(kCross = integer(11)), "kCross Given is Of wrong Length!"),
    list(list(jCrossO = integer(5)), "jCrossO Given is Of wrong Length! = 5 not 6"),
    list(list(kCrossO = integer(5)), "kCrossO Given is Of wrong Length!"),
    list(list(sfW = numeric(3)), "sfW length = 3, not long enough for Sigma \n"),
    list(list(OldBeta = integer(4)),
         "Hey, Test inputs got an invalid OldBeta! its not null but not real"),
    list(list(OldBeta = numeric(5)),
         "Hey, Test inputs got an invalid OldBeta! its length is 5, not the same as Beta!"))
}

test_that("each ordered check stops the call with its own message and changes nothing", {
  a <- base_args()
  for (case in ordered_checks(a)) {
    expect_refused(set_args(a, case[[1]]), case[[2]], if (length(case) > 2) case[[3]])
  }
})

test_that("when two checks fail, the earlier one in the order is reported", {
  a <- base_args()
  cases <- ordered_checks(a)
  last <- cases[[length(cases)]]
  for (i in seq_len(length(cases) - 1)) {
    partners <- list(cases[[i + 1]], last)
    for (other in partners) {
      if (length(intersect(names(cases[[i]][[1]]), names(other[[1]])))) next
      if (identical(other, cases[[i]])) next
      args <- set_args(set_args(a, other[[1]]), cases[[i]][[1]])
      expect_error(suppressWarnings(capture.output(
        do.call(.Call, c(list("RunDiallelAlgorithmNoNet"), unname(copy_args(args)),
                         list(PACKAGE = "Corvane"))))),
        cases[[i]][[2]], fixed = TRUE)
    }
  }
})

test_that("numj sets the lengths of the cross index vectors", {
  # numj = 5: 15 crosses with self, 10 without
  a <- base_args(numj = 5)
  expect_refused(set_args(a, list(jCrossO = integer(6), kCrossO = integer(6))),
                 "jCrossO Given is Of wrong Length! = 6 not 10")
  a <- set_args(base_args(), list(snumj = 4.9))  # truncated to 4: the base lengths pass
  expect_refused(set_args(a, list(jCross = integer(15))), "jCross Given is Of wrong Length!")
})

test_that("the skipped Student-t checks and the block-draw shapes pass validation", {
  # dfTNoise 0, NaN or NULL: weights are not checked, so a NULL VecOWeights passes; a 3 x 3
  # sInvQ with a 4 x 4 sXtX is the block-draw mode. Both get past every check (the sXtX NaN at
  # the start of the loop then ends the run through the stage-failure exit).
  for (df in list(0, NaN, -1, NULL)) {
    a <- set_args(base_args(), list(dfTNoise = df, VecOWeights = NULL, sfW = numeric(4),
                                    sInvQ = matrix(0, 3, 3), sInvSqQ = matrix(0, 3, 3)))
    a$sXtX[5] <- NaN
    out <- expect_output(run_sampler(a), "at start of loop we have sXtX[4] is nan!", fixed = TRUE)
    expect_identical(out$value, -1)
  }
})

test_that("arguments the loop reads are checked after the ordered checks", {
  a <- base_args()
  p <- 4; n <- 10
  wide <- matrix(0L, 4, 7); wide[cbind(1:4, c(1, 2, 6, 7))] <- 1L
  cases <- list(
    list(list(snumj = integer(0)), "snumj Is Wrong"),
    list(list(sVerbose = integer(0)), "sVerbose must be an integer or numeric vector with at least one element"),
    list(list(sVerbose = NULL), "sVerbose must be an integer or numeric vector"),
    list(list(sStartIter = numeric(0)), "sStartIter must be an integer or numeric vector"),
    list(list(sCrossModel = integer(0)), "sCrossModel must be an integer or numeric vector"),
    list(list(sPrintIter = "10"), "sPrintIter must be an integer or numeric vector"),
    list(list(sFixNonFinite = NULL), "sFixNonFinite must be an integer or numeric vector"),
    list(list(sCrossModel = 3.7), "Error: Cannot Currently in C code deal with CrossModels in (3,4,6,7,9,10)"),
    list(list(sCrossModel = 10L), "Error: Cannot Currently in C code deal with CrossModels in (3,4,6,7,9,10)"),
    list(list(sX = matrix(1L, n, p)), "sX must be a numeric (double) matrix, not integer"),
    list(list(sY = as.integer(round(a$sY))), "sY must be a numeric (double) vector, not integer"),
    list(list(sY = replace(a$sY, 3, -1e300)), "sY[3] is -1e+300, too large for its square to be represented"),
    list(list(sSumYSq = numeric(0)), "sSumYSq must have at least 1 element(s), not 0"),
    list(list(sSigma = numeric(0)), "sSigma must have at least 1 element(s), not 0"),
    list(list(sSigma = 1L), "sSigma must be a numeric (double) vector, not integer"),
    list(list(sLikelihood = numeric(0)), "sLikelihood must have at least 1 element(s), not 0"),
    list(list(sXtX = matrix(1L, p, p)), "sXtX must be a numeric (double) matrix, not integer"),
    list(list(stau = 1:2), "stau must be a numeric (double) vector, not integer"),
    list(list(sInvQ = matrix(0, 0, 0), sInvSqQ = matrix(0, 0, 0)),
         "sInvQ and sInvSqQ must have at least one row when there are coefficients"),
    list(list(sDpBeta = matrix("1", 4, 3)), "sDpBeta must be an integer or numeric matrix, not character"),
    list(list(sTauFixed = rep(100, 5), sDpBeta = cbind(diag(4L), 0L, a$sDpBeta[, 2:3])),
         "sTauFixed has 5 fixed variances but MyWantDiag only 4 elements"),
    list(list(smSigma = 1L), "smSigma must be a numeric (double) vector, not integer"),
    list(list(sdfSigma = numeric(0)), "sdfSigma must have at least 1 element(s), not 0"),
    list(list(sdfSigma = NULL), "sdfSigma must be a numeric (double) vector, not NULL"),
    list(list(MyWantDiag = integer(4)), "MyWantDiag must be a numeric (double) vector, not integer"),
    list(list(sfW = integer(10)), "sfW must be a numeric (double) vector, not integer"),
    # an integer dfTNoise turns Student-t noise on without the numeric-only checks
    list(list(dfTNoise = 3L, VecOWeights = rep(1, n), sfW = numeric(4)),
         " Sorry, sfW too short to do T weighted Noise \n"),
    list(list(dfTNoise = 3L, VecOWeights = NULL), "Can't update dfTNoise with faulty weights!"),
    list(list(dfTNoise = 3L, VecOWeights = rep(1L, n)), "VecOWeights must be a numeric (double) vector, not integer"),
    list(list(dfTNoise = numeric(0)), "dfTNoise must be NULL or an integer or numeric vector with at least one element"),
    list(list(dfTNoise = "3"), "dfTNoise must be NULL or an integer or numeric vector"),
    list(list(MissingYIndices = "1"), "Error: MissingYIndices is Freaky, neither real nor integer!\n"),
    list(list(sVerbose = 2L, stauCrosses = as.character(1:8)), "stauCrosses must be a numeric (double) vector, not character"),
    # a membership that is neither 0 nor 1 is refused by the group record before the
    # fixed-point start copies sBeta into OldBeta
    list(list(sDpBeta = local({ m <- a$sDpBeta; m[2, 2] <- 2L; m }), OldBeta = numeric(4)),
         "membership entries must be 0 or 1"))
  for (case in cases) expect_refused(set_args(a, case[[1]]), case[[2]])
})

test_that("recording arguments that would write outside the chain are refused before the run", {
  a <- base_args()
  p <- 4; ntau <- 2; N <- 5
  ex <- list(Extractor = function(s) s[1:2], sState = numeric(7), NamesSpace = globalenv())
  cases <- list(
    list(list(Wanted = c(0:6, 0L)), "Wanted has 8 entries but sCodaChain only 7 columns"),
    list(list(Wanted = c(0, -1)), "Error, A Wanted = -1 \n"),
    list(list(Wanted = c(0, -0.5, 7)), "Hey, we tried to use Wanted but it is in error!"),
    list(list(Wanted = 7L), "Hey, we tried to use Wanted but it is in error!"),
    list(list(Wanted = "1"), "Wanted must be NULL or an integer or numeric vector, not character"),
    list(c(ex, list(Extractor = 3)), "Extractor must be an R function, not double"),
    list(c(ex, list(sState = NULL)), "Hey, State is Null but you wanted us to use Extractor "),
    list(c(ex, list(NamesSpace = NULL)), "Hey, can't use Extractor with Null NamesSpace"),
    list(c(ex, list(NamesSpace = list())), "NamesSpace must be an R environment, not list"),
    list(c(ex, list(sState = integer(7))), "sState must be a numeric (double) vector, not integer"),
    # direct layout: too few columns for the coefficients, the group variances, sigma
    list(list(sCodaChain = matrix(0, N, p)), "Trying to print to 0 in sCodaChain, Beta Error\n"),
    list(list(sCodaChain = matrix(0, N, p + ntau)), "Trying to print to 20 in sCodaChain, tau Error\n"),
    list(list(sCodaChain = matrix(0, N, p + ntau), sStartIter = 2L),
         "Trying to print to 22 in sCodaChain, tau Error\n"),
    list(list(sVerbose = 2L, stauCrosses = rep(1, 8), sCodaChain = matrix(0, N, p + ntau + 8)),
         "Trying to print to 70 in sCodaChain, Sigma Error\n"))
  for (case in cases) expect_refused(set_args(a, case[[1]]), case[[2]])
  expect_refused(set_args(a, c(ex, list(sState = numeric(6)))),
                 "Hey State is too short to use Extractor!",
                 "Error: sState has length 6, LW = 7\n, t=2,B=4,sig=1,V=0")
  expect_refused(set_args(a, list(sCodaChain = matrix(0, N, p))),
                 "Trying to print to 0 in sCodaChain, Beta Error\n",
                 "Error: Numprint = 0, iIter = 0, nBeta = 4, NumIters = 5, Chain Length = 20")
})
