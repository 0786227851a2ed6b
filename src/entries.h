// The .Call entries of the library: unmangled names, registered with their argument counts in
// init.cpp. Each takes R objects and returns one R object.
#ifndef CORVANE_ENTRIES_H
#define CORVANE_ENTRIES_H

#include "frame.h"

// The sampler entry's 57 arguments, in the order R passes them, written once: X(name) for each,
// S() between two. The first 53 are those of the ordered checks (TestAlgorithmInputs).
#define CORVANE_CHECKED_SAMPLER_ARGUMENTS(X, S) \
  X(snumj) S() X(sX) S() X(sY) S() X(sXtX) S() X(sXtY) S() X(sSumYSq) S() X(sBeta) S() X(stau) \
  S() X(sSigma) S() X(sLikelihood) S() X(sCodaChain) S() X(sChainLikelihood) S() X(sQ) S() \
  X(sInvQ) S() X(sInvSqQ) S() X(sDpBeta) S() X(sTauFixed) S() X(dftau) S() X(mtau) S() \
  X(smSigma) S() X(sdfSigma) S() X(MyWantDiag) S() X(sCrossModel) S() X(sBetaHybridLevel) S() \
  X(stauCrosses) S() X(sAsymNotASym) S() X(jCross) S() X(kCross) S() X(jCrossO) S() X(kCrossO) \
  S() X(VecOWeights) S() X(sfW) S() X(dfTNoise) S() X(sSpare1) S() X(sSpare2) S() X(sSpare3) \
  S() X(sVerbose) S() X(sVecOWeightsSum) S() X(sVecOWeightsChain) S() X(sFixNonFinite) S() \
  X(sStartIter) S() X(sPrintIter) S() X(ListUnknownGender) S() X(GXX) S() X(ImputedGender) S() \
  X(sGenderPrior) S() X(ImputedGenderChain) S() X(Wanted) S() X(Extractor) S() X(sState) S() \
  X(NamesSpace) S() X(OldBeta) S() X(sTolerance)
#define CORVANE_SAMPLER_ARGUMENTS(X, S)                                                \
  CORVANE_CHECKED_SAMPLER_ARGUMENTS(X, S) S() X(MissingYIndices) S() X(LowCensorBound) S() \
  X(UpCensorBound) S() X(ImputedYChain)
// The structured sampler's 24 arguments (RunDiallelSparse; RunDiallelSparseChain takes them as
// one list in the same order), written once in the same way.
#define CORVANE_SPARSE_SAMPLER_ARGUMENTS(X, S)                                                \
  X(sX) S() X(sY) S() X(sGroup) S() X(sPriorVar) S() X(dftau) S() X(mtau) S() X(smSigma) S() \
  X(sdfSigma) S() X(sBeta) S() X(stau) S() X(sSigma) S() X(sLikelihood) S() X(sCodaChain) S() \
  X(sChainLikelihood) S() X(sStartIter) S() X(sMissing) S() X(sLower) S() X(sUpper) S()       \
  X(sImputedChain) S() X(sWeights) S() X(sDf) S() X(sWeightSum) S() X(sScaleMove) S()         \
  X(sSexReplay)
// The pieces the lists are expanded with: a parameter, a name, a separating comma.
#define CORVANE_SEXP_PARAMETER(name) SEXP name
#define CORVANE_ARGUMENT_NAME(name) name
#define CORVANE_COMMA() ,

extern "C" {

SEXP RunDiallelAlgorithmNoNet(CORVANE_SAMPLER_ARGUMENTS(CORVANE_SEXP_PARAMETER, CORVANE_COMMA));

SEXP RunDiallelDense(SEXP sArguments, SEXP sScaleMove);

SEXP RunDiallelSparse(CORVANE_SPARSE_SAMPLER_ARGUMENTS(CORVANE_SEXP_PARAMETER, CORVANE_COMMA));
SEXP RunDiallelSparseChain(SEXP sArguments, SEXP sState);
SEXP SparseChainState();

SEXP GiveRandomGamma(SEXP sDraws, SEXP sShape, SEXP sScale);
SEXP rTNorm(SEXP sDraws, SEXP sMean, SEXP sSd, SEXP sLower, SEXP sUpper);
SEXP rTT(SEXP sDraws, SEXP sDf, SEXP sMean, SEXP sVar, SEXP sLower, SEXP sUpper);
SEXP CCalculateDIC(SEXP sCodaChains, SEXP meanBeta, SEXP sMeanSigma, SEXP sStart, SEXP sEnd,
                   SEXP sChainLikelihoods, SEXP sMeanLikelihood, SEXP sSkipNonFinite);
SEXP FillSecondDerivative(SEXP sX, SEXP sSpare, SEXP Alpha, SEXP sExp);
SEXP ConvergenceStats(SEXP sDraws, SEXP sChains);
SEXP ChainConvergenceStats(SEXP sChainList);
SEXP DoMeAMatrixMatch(SEXP aX, SEXP bX);
SEXP CreateNewVector(SEXP OneMat, SEXP OneVec);

}  // extern "C"

#endif
