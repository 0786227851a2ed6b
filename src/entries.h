// The .Call entries of the library: unmangled names, registered with their argument counts in
// init.cpp. Each takes R objects and returns one R object.
#ifndef CORVANE_ENTRIES_H
#define CORVANE_ENTRIES_H

#include "frame.h"

extern "C" {

SEXP RunDiallelAlgorithmNoNet(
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
    SEXP UpCensorBound, SEXP ImputedYChain);

SEXP RunDiallelDense(SEXP sArguments, SEXP sScaleMove);

SEXP RunDiallelSparse(SEXP sX, SEXP sY, SEXP sGroup, SEXP sPriorVar, SEXP dftau, SEXP mtau,
                      SEXP smSigma, SEXP sdfSigma, SEXP sBeta, SEXP stau, SEXP sSigma,
                      SEXP sLikelihood, SEXP sCodaChain, SEXP sChainLikelihood,
                      SEXP sStartIter, SEXP sMissing, SEXP sLower, SEXP sUpper,
                      SEXP sImputedChain, SEXP sWeights, SEXP sDf, SEXP sWeightSum,
                      SEXP sScaleMove);
SEXP RunDiallelSparseChain(SEXP sArguments, SEXP sState);
SEXP SparseChainState();

SEXP GiveRandomGamma(SEXP sDraws, SEXP sShape, SEXP sScale);
SEXP rTNorm(SEXP sDraws, SEXP sMean, SEXP sSd, SEXP sLower, SEXP sUpper);
SEXP rTT(SEXP sDraws, SEXP sDf, SEXP sMean, SEXP sVar, SEXP sLower, SEXP sUpper);
SEXP CCalculateDIC(SEXP sCodaChains, SEXP meanBeta, SEXP sMeanSigma, SEXP sStart, SEXP sEnd,
                   SEXP sChainLikelihoods, SEXP sMeanLikelihood, SEXP sSkipNonFinite);
SEXP FillSecondDerivative(SEXP sX, SEXP sSpare, SEXP Alpha, SEXP sExp);
SEXP ConvergenceStats(SEXP sDraws, SEXP sChains);
SEXP DoMeAMatrixMatch(SEXP aX, SEXP bX);
SEXP CreateNewVector(SEXP OneMat, SEXP OneVec);

}  // extern "C"

#endif
