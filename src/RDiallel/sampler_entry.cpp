// RunDiallelAlgorithmNoNet: the Gibbs sampler of the diallel model (and its fixed-point
// variant), reached from R through .Call with 57 arguments.
//
// Start-up in two phases. Everything that can refuse the call runs first, before anything is
// written: the ordered argument checks, the settings, the refusal of unsupported cross models,
// the checks of everything else the loop reads, and the work objects the call allocates. Then
// the body runs under RunWithRNG, which holds R's random-number state and guarantees that the
// clean-up (freeing the coefficient-group record) and the return of the random-number state
// happen on every exit: a normal end, a stage failure, an R error inside a stage or the
// Extractor callback, or a user interrupt.
#include "RDiallel/entries.h"
#include "RDiallel/sampler.h"
#include "variance/variance.h"

namespace {

using corvane::SamplerRun;

void freeGroups(void* data) {
  SamplerRun* run = static_cast<SamplerRun*>(data);
  // The coefficient draw defers the inverses of its last factor to here, so that sInvQ and
  // sInvSqQ hold them on every exit (normal end, stage failure, R error, interrupt).
  FillDrawInverses(run->sInvSqQ, run->sInvQ, &run->fastDraw);
  if (run->groups != nullptr) {
    deleteStDpBeta(run->groups);
    run->groups = nullptr;
  }
}

// Positions of the coefficients that are neither among the first L (fixed variances) nor a
// member of a sampled group, with their starting prior precision. Their MyWantDiag entries
// are not refilled by the prior fill, and the posterior precision build scales MyWantDiag in
// place by sigma^2 every iteration: the loop restores these entries before each build so the
// prior does not compound to sigma^(2k) over k iterations.
void rememberUngroupedPrior(SamplerRun& run, corvane::Protection& protect) {
  const int p = run.nBeta;
  const int L = corvane::lengthOf(run.sTauFixed);
  // Mark membership straight from sDpBeta (columns L onwards hold the sampled groups), so
  // that no scratch memory outside R is needed. A coefficient is grouped when an entry of its
  // row in a sampled column equals 1, the membership rule of the group record.
  const int rows = corvane::rowsOf(run.sDpBeta);
  const int cols = corvane::colsOf(run.sDpBeta);
  auto isMember = [&](int r, int g) {
    R_xlen_t k = static_cast<R_xlen_t>(g) * rows + r;
    return TYPEOF(run.sDpBeta) == INTSXP ? INTEGER(run.sDpBeta)[k] == 1
                                         : REAL(run.sDpBeta)[k] == 1.0;
  };
  auto ungrouped = [&](int r) {
    if (r < L) return false;
    for (int g = L; g < cols; ++g)
      if (isMember(r, g)) return false;
    return true;
  };
  int count = 0;
  for (int r = 0; r < p && r < rows; ++r)
    if (ungrouped(r)) ++count;
  if (count == 0) return;
  run.ungroupedIndex = protect(Rf_allocVector(INTSXP, count));
  run.ungroupedValue = protect(Rf_allocVector(REALSXP, count));
  int* index = INTEGER(run.ungroupedIndex);
  double* value = REAL(run.ungroupedValue);
  const double* diag = REAL(run.MyWantDiag);
  int k = 0;
  for (int r = 0; r < p && r < rows; ++r)
    if (ungrouped(r)) {
      index[k] = r;
      value[k] = diag[r];
      ++k;
    }
}

SEXP runBody(void* data) {
  SamplerRun& run = *static_cast<SamplerRun*>(data);

  // The group record; it is freed by the clean-up on every exit from here on.
  run.groups = MakeStructDpBeta(run.sDpBeta);

  // Fixed-point mode starts from the incoming coefficients.
  if (run.fixedPoint != R_NilValue) {
    int p = run.nBeta, one = 1;
    F77_CALL(dcopy)(&p, REAL(run.sBeta), &one, REAL(run.OldBeta), &one);
  }

  if (run.verbosity >= 1) {
    Rprintf("About to Start Algorithm\n");
    R_FlushConsole();
  }
  return corvane::RunIterations(run);
}

}  // namespace

extern "C" SEXP RunDiallelAlgorithmNoNet(
    SEXP snumj, SEXP sX, SEXP sY, SEXP sXtX, SEXP sXtY, SEXP sSumYSq, SEXP sBeta, SEXP stau,
    SEXP sSigma, SEXP sLikelihood, SEXP sCodaChain, SEXP sChainLikelihood, SEXP sQ, SEXP sInvQ,
    SEXP sInvSqQ, SEXP sDpBeta, SEXP sTauFixed, SEXP dftau, SEXP mtau, SEXP smSigma,
    SEXP sdfSigma, SEXP MyWantDiag, SEXP sCrossModel, SEXP sBetaHybridLevel, SEXP stauCrosses,
    SEXP sAsymNotASym, SEXP jCross, SEXP kCross, SEXP jCrossO, SEXP kCrossO, SEXP VecOWeights,
    SEXP sfW, SEXP dfTNoise, SEXP sSpare1, SEXP sSpare2, SEXP sSpare3, SEXP sVerbose,
    SEXP sVecOWeightsSum, SEXP sVecOWeightsChain, SEXP sFixNonFinite, SEXP sStartIter,
    SEXP sPrintIter, SEXP ListUnknownGender, SEXP GXX, SEXP ImputedGender, SEXP sGenderPrior,
    SEXP ImputedGenderChain, SEXP Wanted, SEXP Extractor, SEXP sState, SEXP NamesSpace,
    SEXP OldBeta, SEXP sTolerance, SEXP MissingYIndices, SEXP LowCensorBound,
    SEXP UpCensorBound, SEXP ImputedYChain) {
  using namespace corvane;

  // 1. The ordered checks of arguments 1 to 53.
  TestAlgorithmInputs(snumj, sX, sY, sXtX, sXtY, sSumYSq, sBeta, stau, sSigma, sLikelihood,
                      sCodaChain, sChainLikelihood, sQ, sInvQ, sInvSqQ, sDpBeta, sTauFixed,
                      dftau, mtau, smSigma, sdfSigma, MyWantDiag, sCrossModel, sBetaHybridLevel,
                      stauCrosses, sAsymNotASym, jCross, kCross, jCrossO, kCrossO, VecOWeights,
                      sfW, dfTNoise, sSpare1, sSpare2, sSpare3, sVerbose, sVecOWeightsSum,
                      sVecOWeightsChain, sFixNonFinite, sStartIter, sPrintIter,
                      ListUnknownGender, GXX, ImputedGender, sGenderPrior, ImputedGenderChain,
                      Wanted, Extractor, sState, NamesSpace, OldBeta, sTolerance);

  SamplerRun run{snumj, sX, sY, sXtX, sXtY, sSumYSq, sBeta, stau, sSigma, sLikelihood,
                 sCodaChain, sChainLikelihood, sQ, sInvQ, sInvSqQ, sDpBeta, sTauFixed, dftau,
                 mtau, smSigma, sdfSigma, MyWantDiag, sCrossModel, sBetaHybridLevel,
                 stauCrosses, sAsymNotASym, jCross, kCross, jCrossO, kCrossO, VecOWeights, sfW,
                 dfTNoise, sSpare1, sSpare2, sSpare3, sVerbose, sVecOWeightsSum,
                 sVecOWeightsChain, sFixNonFinite, sStartIter, sPrintIter, ListUnknownGender,
                 GXX, ImputedGender, sGenderPrior, ImputedGenderChain, Wanted, Extractor,
                 sState, NamesSpace, OldBeta, sTolerance, MissingYIndices, LowCensorBound,
                 UpCensorBound, ImputedYChain};

  // 2.-4. Settings, each by the numeric-scalar rule.
  run.progressInterval = sPrintIter == R_NilValue ? -1 : scalarInt(sPrintIter, "sPrintIter");
  run.verbosity = scalarInt(sVerbose, "sVerbose");
  run.NumIters = rowsOf(sCodaChain);
  run.StartIter = scalarInt(sStartIter, "sStartIter");
  if (run.StartIter == NA_INTEGER || run.StartIter < 0 ||
      run.StartIter > lengthOf(sChainLikelihood))
    run.StartIter = 0;
  run.hybridLevel = scalarInt(sBetaHybridLevel, "sBetaHybridLevel");
  run.crossModel = scalarInt(sCrossModel, "sCrossModel");
  run.numj = elementAsInt(snumj, 0);

  // 5. Cross models whose variance structure the sampler does not handle.
  switch (run.crossModel) {
    case 3: case 4: case 6: case 7: case 9: case 10:
      Rf_error("Error: Cannot Currently in C code deal with CrossModels in (3,4,6,7,9,10)");
    default:
      break;
  }

  // 6. Sizes, taken once.
  run.nBeta = lengthOf(sBeta);
  run.ntau = lengthOf(stau);
  run.nObs = lengthOf(sY);
  run.chainCols = colsOf(sCodaChain);
  scalarInt(sFixNonFinite, "sFixNonFinite");
  // An integer switch is on above 0, a numeric one above 0.0 (0.5 is on).
  run.fixNonFinite = elementAsDouble(sFixNonFinite, 0) > 0.0;

  // 7. Cross variances are recorded only at verbosity 2 and above.
  if (run.verbosity >= 2) {
    if (stauCrosses == R_NilValue) {
      Rprintf("stauCrosses is NULL!, numj = \n");
      R_FlushConsole();
    } else {
      Rprintf("stauCrosses is Not Null\n");
      R_FlushConsole();
      run.nCrossTau = lengthOf(stauCrosses);
    }
    Rprintf("Total Number of Chains to Print = %d\n ", run.chainCols);
    R_FlushConsole();
  }

  // Student-t noise: on when dfTNoise is given and its element 0 is above 0.
  if (dfTNoise != R_NilValue && isIntOrReal(dfTNoise) && XLENGTH(dfTNoise) >= 1 &&
      elementAsDouble(dfTNoise, 0) > 0.0) {
    run.tDegrees = elementAsDouble(dfTNoise, 0);
    if (lengthOf(sfW) < lengthOf(sY))
      Rf_error(" Sorry, sfW too short to do T weighted Noise \n");
    run.tNoise = 1;
    run.weights = VecOWeights;
  }

  // Everything else the loop reads.
  CheckSamplerReads(run);
  CheckRecording(run);

  // Work objects of the call, protected until the exit.
  Protection protect;
  run.blockDraw = rowsOf(sInvQ) < rowsOf(sXtX);
  if (run.blockDraw) {
    run.sXtResid = protect(Rf_allocVector(REALSXP, rowsOf(sInvQ)));
    run.sBlockLen = protect(Rf_allocVector(INTSXP, 2));
    run.sBlockStart = protect(Rf_allocVector(INTSXP, 2));
    for (int k = 0; k < 2; ++k) INTEGER(run.sBlockLen)[k] = INTEGER(run.sBlockStart)[k] = 0;
  }
  // 8. Mode decision.
  if (OldBeta != R_NilValue && isReal(OldBeta) && lengthOf(OldBeta) == run.nBeta) {
    run.fixedPoint = OldBeta;
    run.tolerance = sTolerance;
    run.zeroVariance = protect(Rf_allocVector(REALSXP, 1));
    REAL(run.zeroVariance)[0] = 0.0;
  }
  rememberUngroupedPrior(run, protect);
  // Work buffer of the weighted cross products under Student-t noise (a copy of the design's
  // size, allocated once); beyond 2^27 elements the products go column by column instead.
  if (run.tNoise) {
    const double cells = static_cast<double>(rowsOf(sX)) * colsOf(sX);
    if (cells >= 1.0 && cells <= 134217728.0)
      run.sScaledX = protect(Rf_allocVector(REALSXP, static_cast<R_xlen_t>(cells)));
  }
  if (run.extractorCall == R_NilValue && RecordingModeOf(run) == RecordingMode::Extractor)
    run.extractorCall = protect(Rf_lang2(Extractor, sState));
  run.protections = protect.count;

  // 9.-13. The body holds R's random-number state; the clean-up frees the group record.
  SEXP result = RunWithRNG(runBody, &run, freeGroups, &run);

  // The exit: release what this call protected and return the result object.
  protect.release();
  return result;
}
