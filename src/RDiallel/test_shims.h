// Test shims: .Call wrappers around internal routines, for the package's tests only.
// Each shim takes and returns R objects; shims around drawing routines hold R's
// random-number state themselves.
#ifndef CORVANE_TEST_SHIMS_H
#define CORVANE_TEST_SHIMS_H

#include "RDiallel/frame.h"

extern "C" {
// --- regression and variance ---
// --- augmentation ---
SEXP test_CalculateWeightedXtXandXtY(SEXP sY, SEXP sX, SEXP VecOWeights, SEXP sfW, SEXP sXtY,
                                     SEXP sXtX, SEXP sSumYSq);
SEXP test_RecalculateUnweightedXtXandXtY(SEXP sY, SEXP a, SEXP b, SEXP c, SEXP sSumYSq);
SEXP test_UpdateTNoise(SEXP sSigma, SEXP sBeta, SEXP sX, SEXP sY, SEXP sXtX, SEXP sXtY,
                       SEXP sSumYSq, SEXP sfW, SEXP VecOWeights, SEXP dfTNoise, SEXP sLikelihood,
                       SEXP sVecOWeightsSum, SEXP OldBeta, SEXP sTolerance);
SEXP test_ImputeMissingY(SEXP MissingYIndices, SEXP sY, SEXP sXtY, SEXP sSumYSq, SEXP sX,
                         SEXP sBeta, SEXP sOnsigma, SEXP dfTNoise, SEXP sVecOWeights,
                         SEXP LowCensorBound, SEXP UpCensorBound, SEXP iter, SEXP ImputedYChain,
                         SEXP Verbose);
SEXP test_ReplayGender(SEXP sY, SEXP AllX, SEXP GXX, SEXP ListUnknownGender, SEXP ImputedGender,
                       SEXP sGenderPrior, SEXP OnSigma, SEXP sVecOWeights, SEXP OnBeta,
                       SEXP sXtX, SEXP sXtY, SEXP sXtXWeights, SEXP iter);
// --- variates ---
// --- assessment and utilities ---
// --- test shims: performance ---
SEXP test_fast_draw(SEXP sQ, SEXP sXtY, SEXP sSigma, SEXP sOutiChol, SEXP sI, SEXP sBeta,
                    SEXP sState);
SEXP test_fast_fill_inverses(SEXP sOutiChol, SEXP sI, SEXP sState);
SEXP test_fast_reference_draw(SEXP sQ, SEXP sXtY, SEXP sSigma, SEXP sOutiChol, SEXP sI,
                              SEXP sBeta);
SEXP test_fast_weighted(SEXP sY, SEXP sX, SEXP VecOWeights, SEXP sfW, SEXP sXtY, SEXP sXtX,
                        SEXP sSumYSq, SEXP sScaledX);
SEXP test_fast_reference_weighted(SEXP sY, SEXP sX, SEXP VecOWeights, SEXP sfW, SEXP sXtY,
                                  SEXP sXtX, SEXP sSumYSq);
}

#endif
