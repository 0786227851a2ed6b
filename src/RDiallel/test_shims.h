// Test shims: .Call wrappers around internal routines, for the package's tests only.
// Each shim takes and returns R objects; shims around drawing routines hold R's
// random-number state themselves.
//
// They are compiled only into a library built for the tests: CORVANE_TEST_SHIMS=1 in the
// environment of R CMD INSTALL (src/Makevars passes it on as the macro CORVANE_TEST_SHIMS),
// which tools/run-tests.R and the fuzz, sanitizer and valgrind scripts set. An ordinary
// installation registers the library's entries alone.
#ifndef CORVANE_TEST_SHIMS_H
#define CORVANE_TEST_SHIMS_H

#include "frame.h"

#ifndef CORVANE_TEST_SHIMS
#define CORVANE_TEST_SHIMS 0
#endif

#if CORVANE_TEST_SHIMS
extern "C" {
// --- regression and variance ---
SEXP test_CalculateCholAndInverse(SEXP sQ, SEXP sOutiChol, SEXP sI, SEXP sBlockLen,
                                  SEXP sBlockStart);
SEXP test_DrawABayesRegression(SEXP sQ, SEXP sXtY, SEXP sSigma, SEXP sOutiChol, SEXP sI,
                               SEXP sBeta);
SEXP test_DrawABayesRegressionBlocked(SEXP sXtX, SEXP sQ, SEXP sXtY, SEXP sSigma,
                                      SEXP sXtResid, SEXP sMiniOutiChol, SEXP sMiniI,
                                      SEXP sBeta, SEXP sBlockLen, SEXP sBlockStart);
SEXP test_MakeStructDpBeta(SEXP sDpBeta);
SEXP test_FillMyWantDiag(SEXP MyWantDiag, SEXP stau, SEXP sTauFixed, SEXP sDpBeta, SEXP sQ,
                         SEXP sXtX, SEXP sSigma, SEXP sIterations, SEXP sRemember);
SEXP test_FillsQ(SEXP sQ, SEXP sXtX, SEXP TNoiseFlag, SEXP ReplayFlag, SEXP MyWantDiag,
                 SEXP sSigma);
SEXP test_FillCrossWantDiag(SEXP CrossModel, SEXP BetaHybridLevel, SEXP MyWantDiag,
                            SEXP sCrossPos, SEXP sAsymFlag, SEXP sCrossTau, SEXP sJFirst,
                            SEXP sJSecond, SEXP sKFirst, SEXP sKSecond);
SEXP test_SampleTau(SEXP sBeta, SEXP stau, SEXP sTauFixed, SEXP sDpBeta, SEXP mtau, SEXP dftau,
                    SEXP OldBeta, SEXP sTolerance);
SEXP test_UpdateSigma(SEXP sSigma, SEXP sY, SEXP sBeta, SEXP sXtX, SEXP sXtY, SEXP sfW,
                      SEXP sSumYSq, SEXP smSigma, SEXP sdfSigma, SEXP sLikelihood,
                      SEXP OldBeta, SEXP sTolerance);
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
SEXP test_CheckImputeMissingYArguments(SEXP MissingYIndices, SEXP sY, SEXP sXtY, SEXP sSumYSq,
                                       SEXP sX, SEXP sBeta, SEXP sOnsigma, SEXP dfTNoise,
                                       SEXP sVecOWeights, SEXP iter, SEXP ImputedYChain);
SEXP test_CheckReplayGenderArguments(SEXP sY, SEXP AllX, SEXP GXX, SEXP ListUnknownGender,
                                     SEXP ImputedGender, SEXP sGenderPrior, SEXP OnSigma,
                                     SEXP OnBeta, SEXP sXtX, SEXP sXtY, SEXP iter);
// --- variates ---
// --- assessment and utilities ---
SEXP test_PrintVector(SEXP sValues, SEXP sCount);
SEXP test_PrintRMatrix(SEXP sValues, SEXP sRows, SEXP sCols);
SEXP test_PrintFeatures(SEXP sObject, SEXP sName, SEXP sNullHandle);
SEXP test_CrossImpute36(SEXP sNumTau, SEXP sTau, SEXP sMode, SEXP sBeta, SEXP sIndexA1,
                        SEXP sIndexA2, SEXP sIndexB1, SEXP sIndexB2, SEXP sPriorScale,
                        SEXP sPriorShape);
SEXP test_CrossImpute9(SEXP sNumTau, SEXP sTau, SEXP sMode, SEXP sBeta, SEXP sIndexA1,
                       SEXP sIndexA2, SEXP sIndexB1, SEXP sIndexB2, SEXP sPriorScale,
                       SEXP sPriorShape);
SEXP test_CrossImpute47(SEXP sNumTau, SEXP sTau, SEXP sMode, SEXP sBeta, SEXP sIndexA1,
                        SEXP sIndexA2, SEXP sIndexB1, SEXP sIndexB2, SEXP sPriorScale,
                        SEXP sPriorShape);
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
SEXP test_fast_floor_seconds(SEXP sQ, SEXP sXtY, SEXP sReps);
SEXP test_fast_block_draw(SEXP sXtX, SEXP sQ, SEXP sXtY, SEXP sSigma, SEXP sXtResid,
                          SEXP sMiniOutiChol, SEXP sMiniI, SEXP sBeta, SEXP sBlockLen,
                          SEXP sBlockStart, SEXP sState);
SEXP test_fast_reference_block_draw(SEXP sXtX, SEXP sQ, SEXP sXtY, SEXP sSigma, SEXP sXtResid,
                                    SEXP sMiniOutiChol, SEXP sMiniI, SEXP sBeta,
                                    SEXP sBlockLen, SEXP sBlockStart);
// --- structured draw ---
// The split of sX's columns and one draw of beta ~ N(Q^-1 sB, sV Q^-1), Q = X'X + diag(sD), with
// the given variates sZ (in the draw's order): list(beta, block, position), block the 0-based
// eliminated block of each column (-1 for the dense set), position its place in the draw's
// order; beta is NULL when Q is not numerically positive definite.
SEXP test_sparse_draw(SEXP sX, SEXP sD, SEXP sB, SEXP sV, SEXP sZ);
// --- scale move ---
// sDraws successive scale moves along one orbit from the terms sTerms = c(A, B, n_g, tau, shape,
// scale, sigma^2), shifting the density's exponent by sShift: the log of the product of the
// factors after each move.
SEXP test_scale_orbit(SEXP sTerms, SEXP sDraws, SEXP sShift);
// One move of every class (classes 1 .. length(sTau) by sClassOf, 0 outside them; sPrior the
// ntau x 2 matrix of shapes and scales) from the statistics sXtX, sXtY (sForm 1) or from the
// rows of sX with the responses sY and weights sW (sForm 2): list(beta, tau, change of the
// weighted residual sum of squares).
SEXP test_scale_move(SEXP sForm, SEXP sXtX, SEXP sXtY, SEXP sX, SEXP sY, SEXP sW, SEXP sClassOf,
                     SEXP sBeta, SEXP sTau, SEXP sPrior, SEXP sSigma);
}
#endif  // CORVANE_TEST_SHIMS

#endif
