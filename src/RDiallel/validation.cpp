// Argument checks of the sampler entry.
//
// TestAlgorithmInputs runs the fixed, ordered checks of arguments 1 to 53 with their fixed
// messages (callers match on them); the first failing check stops the call. CheckSamplerReads
// then covers everything else the loop and its stages read, so that no malformed argument is
// ever read out of bounds and no argument is written before the call is known to be sound.
#include <cmath>
#include "RDiallel/sampler.h"

namespace corvane {

namespace {

// numj*(numj+1)/2 and numj*(numj-1)/2, truncating division; computed wide so that no value
// of numj overflows.
long long pairsWithSelf(long long numj) { return numj * (numj + 1) / 2; }
long long pairsWithoutSelf(long long numj) { return numj * (numj - 1) / 2; }

bool squareMatrix(SEXP x) { return hasMatrixDim(x) && rowsOf(x) == colsOf(x); }

}  // namespace

// The parameters come from the entry's argument list (entries.h); the checks read only some of
// them.
#define CORVANE_CHECKED_PARAMETER(name) [[maybe_unused]] SEXP name
int TestAlgorithmInputs(
    CORVANE_CHECKED_SAMPLER_ARGUMENTS(CORVANE_CHECKED_PARAMETER, CORVANE_COMMA)) {
  // numj (an empty vector has no number to read and is as wrong as a non-number).
  if (!holdsNumber(snumj)) Rf_error("snumj Is Wrong");
  const long long numj = elementAsInt(snumj, 0);

  // Sizes of the data.
  if (!hasMatrixDim(sX))
    Rf_error("sX must be a numeric matrix with a dim attribute (n observations x p "
             "coefficients)");
  const int dimX1 = rowsOf(sX);
  const int dimX2 = colsOf(sX);
  const int nY = lengthOf(sY);

  // Settings and scalar state.
  if (sStartIter == R_NilValue) Rf_error("sStartIter is NULL!");
  if (!isIntOrReal(sStartIter)) Rf_error("sStartIter isn't integer or real!");
  if (sCrossModel == R_NilValue || !isIntOrReal(sCrossModel)) Rf_error("sCrossModel Is Wrong");
  if (!isIntOrReal(sBetaHybridLevel)) Rf_error("sBetaHybridLevel Is Wrong");
  if (!isReal(sLikelihood)) Rf_error("sLikelihood isn't Real, can't input!");
  if (!isReal(sSumYSq)) Rf_error("sSumYSq isn't Real, can't input!");
  if (lengthOf(smSigma) == 0) Rf_error("No Good information on smSigma!");

  // Student-t noise needs a weight per observation and a long enough work vector.
  if (isReal(dfTNoise) && XLENGTH(dfTNoise) >= 1 && REAL(dfTNoise)[0] > 0.0) {
    if (lengthOf(VecOWeights) != nY)
      Rf_error("Despite tnoise, the VecOWeights is not long enough");
    if (lengthOf(sfW) < dimX2 || lengthOf(sfW) < nY)
      Rf_error("Despite tnoise, the sfW is not long enough");
  }

  // Prior settings of the groups and the cross variances.
  if (lengthOf(dftau) != lengthOf(stau))
    Rf_error("dftau = %d length not comparable to stau = %d", lengthOf(dftau), lengthOf(stau));
  if (lengthOf(mtau) != lengthOf(stau))
    Rf_error("mtau = %d length not comparable to stau = %d", lengthOf(mtau), lengthOf(stau));
  if (stauCrosses != R_NilValue &&
      numj * lengthOf(sAsymNotASym) != static_cast<long long>(lengthOf(stauCrosses)))
    Rf_error("sAsymNotASym not compatible with stauCrosses\n");

  // The membership matrix: one row per coefficient, one column per group.
  if (rowsOf(sDpBeta) != dimX2) {
    Rprintf("length(Beta) = %d, dimX2 = %d, dimX1 = %d", lengthOf(sBeta), dimX2, dimX1);
    Rprintf(",  But Dim(sDpBeta) == c(%d,%d) \n", rowsOf(sDpBeta), colsOf(sDpBeta));
    R_FlushConsole();
    Rf_error("sDpBeta not enough dimensions for Beta");
  }
  if (colsOf(sDpBeta) - lengthOf(sTauFixed) != lengthOf(stau)) {
    Rprintf("DpBeta Dimension is %d, %d, but TsauFixed = %d, stau = %d\n", rowsOf(sDpBeta),
            colsOf(sDpBeta), lengthOf(sTauFixed), lengthOf(stau));
    R_FlushConsole();
    Rf_error("sDpBeta not enough dimensions for tau");
  }

  // Coefficients, prior diagonal, data and chains.
  if (lengthOf(sBeta) != dimX2)
    Rf_error("sBeta =%d, is not long enough compared to dimX2 = %d", lengthOf(sBeta), dimX2);
  if (lengthOf(MyWantDiag) != dimX2)
    Rf_error("MyWantDiag =%d, is not long enough compared to dimX2 = %d", lengthOf(MyWantDiag),
             dimX2);
  if (dimX1 != nY) Rf_error("sX and sY do not have same length, bad lengths");
  if (lengthOf(sChainLikelihood) != rowsOf(sCodaChain))
    Rf_error("CodaChain and sChainLikelihood not of same length");

  // Cross products, precision and the inverse matrices.
  if (rowsOf(sXtX) != dimX2 || colsOf(sXtX) != dimX2)
    Rf_error("sXtX does not have right dimensions to work as hat matrix");
  if (lengthOf(sXtY) != rowsOf(sXtX))
    Rf_error("DrawABayesRegression: sXtY is not right Length = %d!\n", lengthOf(sXtY));
  if (rowsOf(sQ) != dimX2 || colsOf(sQ) != rowsOf(sXtX))
    Rf_error("sQ does not have right dimensions to work as hat matrix");
  if (!squareMatrix(sInvQ) || !squareMatrix(sInvSqQ) || rowsOf(sInvQ) != rowsOf(sInvSqQ) ||
      rowsOf(sInvQ) > rowsOf(sXtX))
    Rf_error("sInvQ or sInvSqQ do not have right dimensions to work for fractional "
             "simulation");

  // Cross index vectors of the diallel.
  if (lengthOf(jCross) != pairsWithSelf(numj)) Rf_error("jCross Given is Of wrong Length!");
  if (lengthOf(kCross) != lengthOf(jCross)) Rf_error("kCross Given is Of wrong Length!");
  if (lengthOf(jCrossO) != pairsWithoutSelf(numj))
    Rf_error("jCrossO Given is Of wrong Length! = %d not %d", lengthOf(jCrossO),
             static_cast<int>(pairsWithoutSelf(numj)));
  if (lengthOf(kCrossO) != lengthOf(jCrossO)) Rf_error("kCrossO Given is Of wrong Length!");

  // Work vector of the noise-variance draw.
  if (lengthOf(sfW) < rowsOf(sXtX))
    Rf_error("sfW length = %d, not long enough for Sigma \n", lengthOf(sfW));

  // Fixed-point coefficients.
  if (OldBeta == R_NilValue) return 1;
  if (!isReal(OldBeta))
    Rf_error("Hey, Test inputs got an invalid OldBeta! its not null but not real");
  if (lengthOf(OldBeta) != lengthOf(sBeta))
    Rf_error("Hey, Test inputs got an invalid OldBeta! its length is %d, not the same as Beta!",
             lengthOf(OldBeta));
  return 1;
}
#undef CORVANE_CHECKED_PARAMETER

namespace {

void requireOptionalNumber(SEXP x, const char* name) {
  if (x != R_NilValue && !holdsNumber(x))
    Rf_error("%s must be NULL or an integer or numeric vector with at least one element",
             name);
}

}  // namespace

void CheckSamplerReads(const SamplerRun& run) {
  const int n = run.nObs;
  const int p = run.nBeta;

  // Data, cross products and state: every one of them is read (and most written) through
  // its data pointer as doubles.
  matrix(run.sX, "sX");
  // The loop squares the responses' residuals (the Student-t weights, the imputation, the
  // likelihood): a finite response whose square overflows would leave an infinite likelihood
  // in a run that reports no failure.
  const DoubleVec y = doubles(run.sY, "sY");
  for (R_xlen_t i = 0; i < y.size; ++i)
    if (std::isfinite(y[i]) && !std::isfinite(y[i] * y[i]))
      Rf_error("sY[%lld] is %g, too large for its square to be represented",
               static_cast<long long>(i + 1), y[i]);
  matrix(run.sXtX, "sXtX");
  doubles(run.sXtY, "sXtY");
  doubles(run.sSumYSq, "sSumYSq", 1);
  doubles(run.sBeta, "sBeta");
  optionalDoubles(run.stau, "stau");  // NULL: no sampled groups
  doubles(run.sSigma, "sSigma", 1);
  doubles(run.sLikelihood, "sLikelihood", 1);
  matrix(run.sCodaChain, "sCodaChain");
  doubles(run.sChainLikelihood, "sChainLikelihood");
  matrix(run.sQ, "sQ");
  matrix(run.sInvQ, "sInvQ");
  matrix(run.sInvSqQ, "sInvSqQ");
  if (p > 0 && rowsOf(run.sInvQ) < 1)
    Rf_error("sInvQ and sInvSqQ must have at least one row when there are coefficients "
             "(they are 0 x 0)");

  // Membership matrix and priors.
  if (!isIntOrReal(run.sDpBeta))
    Rf_error("sDpBeta must be an integer or numeric matrix, not %s",
             Rf_type2char(TYPEOF(run.sDpBeta)));
  optionalDoubles(run.sTauFixed, "sTauFixed");  // NULL: no fixed variances
  if (lengthOf(run.sTauFixed) > lengthOf(run.MyWantDiag))
    Rf_error("sTauFixed has %d fixed variances but MyWantDiag only %d elements",
             lengthOf(run.sTauFixed), lengthOf(run.MyWantDiag));
  doubles(run.dftau, "dftau");  // numeric, also when empty (the group draw reads them)
  doubles(run.mtau, "mtau");
  doubles(run.smSigma, "smSigma", 1);
  doubles(run.sdfSigma, "sdfSigma", 1);
  doubles(run.MyWantDiag, "MyWantDiag");
  if (run.nCrossTau > 0) doubles(run.stauCrosses, "stauCrosses", run.nCrossTau);

  // Noise model and the work vector.
  doubles(run.sfW, "sfW", p);
  requireOptionalNumber(run.dfTNoise, "dfTNoise");
  if (run.tNoise) {
    if (run.VecOWeights == R_NilValue || lengthOf(run.VecOWeights) != n)
      Rf_error("Can't update dfTNoise with faulty weights!");
    doubles(run.VecOWeights, "VecOWeights", n);
  }

  // Missing responses: the loop itself reads the first position to decide whether the
  // imputation runs; the imputation checks the rest of its arguments.
  if (run.MissingYIndices != R_NilValue && XLENGTH(run.MissingYIndices) > 0 &&
      !isIntOrReal(run.MissingYIndices))
    Rf_error("Error: MissingYIndices is Freaky, neither real nor integer!\n");

  // Switches read every iteration.
  requireOptionalNumber(run.sPrintIter, "sPrintIter");
}

}  // namespace corvane
