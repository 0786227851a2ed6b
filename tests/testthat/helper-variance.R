# Wrappers around the shims of the coefficient-group, prior-precision and variance routines.
# The routines overwrite their arguments in place, so every object handed to them is a fresh
# copy (never a literal constant) made with fresh().
fresh <- function(x) if (is.integer(x)) x + 0L else x + 0

make_record <- function(sDpBeta) .Call("test_MakeStructDpBeta", sDpBeta, PACKAGE = "Corvane")

# Runs `iterations` rounds of FillMyWantDiag (and FillsQ when sXtX is given) on one record.
fill_prior <- function(MyWantDiag, stau, sTauFixed, sDpBeta, sQ = NULL, sXtX = NULL,
                       sSigma = NULL, iterations = 1L, remember = FALSE)
  .Call("test_FillMyWantDiag", MyWantDiag, stau, sTauFixed, sDpBeta, sQ, sXtX, sSigma,
        iterations, remember, PACKAGE = "Corvane")

fill_q <- function(sQ, sXtX, TNoiseFlag, ReplayFlag, MyWantDiag, sSigma)
  .Call("test_FillsQ", sQ, sXtX, TNoiseFlag, ReplayFlag, MyWantDiag, sSigma, PACKAGE = "Corvane")

fill_cross <- function(CrossModel, BetaHybridLevel, MyWantDiag, sCrossPos, sAsymFlag, sCrossTau,
                       sJFirst, sJSecond, sKFirst, sKSecond)
  .Call("test_FillCrossWantDiag", CrossModel, BetaHybridLevel, MyWantDiag, sCrossPos, sAsymFlag,
        sCrossTau, sJFirst, sJSecond, sKFirst, sKSecond, PACKAGE = "Corvane")

sample_tau <- function(sBeta, stau, sTauFixed, sDpBeta, mtau, dftau, OldBeta = NULL,
                       sTolerance = NULL)
  .Call("test_SampleTau", sBeta, stau, sTauFixed, sDpBeta, mtau, dftau, OldBeta, sTolerance,
        PACKAGE = "Corvane")

# State of a one-observation model y = 2, x = 1 (S = 4, X'Y = 2, X'X = 1) for UpdateSigma.
sigma_state <- function(beta = 1, y = 2, x = 1, m0 = 1, nu0 = 2) {
  X <- matrix(x, ncol = length(beta))
  list(sSigma = fresh(7), sY = fresh(y), sBeta = fresh(beta), sXtX = crossprod(X) + 0,
       sXtY = drop(crossprod(X, y)) + 0, sfW = fresh(numeric(length(beta))),
       sSumYSq = fresh(sum(y^2)), smSigma = fresh(m0), sdfSigma = fresh(nu0),
       sLikelihood = fresh(0))
}

update_sigma <- function(s, OldBeta = NULL, sTolerance = NULL)
  .Call("test_UpdateSigma", s$sSigma, s$sY, s$sBeta, s$sXtX, s$sXtY, s$sfW, s$sSumYSq,
        s$smSigma, s$sdfSigma, s$sLikelihood, OldBeta, sTolerance, PACKAGE = "Corvane")

# Evaluates expr and returns its value with the exact console text it printed (every byte,
# trailing newlines included).
with_console <- function(expr) {
  file <- tempfile()
  con <- file(file, open = "wb")
  sink(con)
  value <- tryCatch(expr, finally = { sink(); close(con) })
  text <- readChar(file, file.size(file), useBytes = TRUE)
  unlink(file)
  list(value = value, text = if (length(text)) text else "")
}
