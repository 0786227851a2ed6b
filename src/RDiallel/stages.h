// The library's routines on R objects: the stages and kernels under the names the sampler and
// its callers know (DrawABayesRegression, CalculateWeightedXtXandXtY, ...), each its argument
// checks (R errors naming the argument, raised before anything is written) followed by the
// kernel on views (regression/, variance/, augmentation/). The Read... functions are the checks
// alone: the sampler's loop runs them once per call and the kernels at every iteration.
#ifndef CORVANE_RDIALLEL_STAGES_H
#define CORVANE_RDIALLEL_STAGES_H

#include "frame.h"
#include "regression/fast_draw.h"
#include "regression/regression.h"
#include "augmentation/augmentation.h"
#include "variance/variance.h"

namespace corvane {

// --- the regression core --------------------------------------------------------------------

// Whole form: factor sQ and write the inverse Cholesky factor into sOutiChol and the inverse
// into sI (lower triangles). 0 on success, non-zero when the factorisation or inversion fails.
int CalculateCholAndInverse(SEXP sQ, SEXP sOutiChol, SEXP sI);
// Block form: the same on the diagonal block of sQ that starts at sBlockStart[0] and has
// sBlockLen[0] rows.
int CalculateCholAndInverse(SEXP sQ, SEXP sOutiChol, SEXP sI, SEXP sBlockLen, SEXP sBlockStart);

// The views of a coefficient draw, standard form (blockLen and blockStart unset) or blocked.
struct CoefficientDrawViews {
  ConstMatrix XtX, Q;
  ConstDoubleVec XtY, sigmaSq;
  DoubleVec resid, beta;
  Matrix outiChol, inv;
  CountCell blockLen, blockStart;
};
// The checks of the standard DrawABayesRegression, with its R errors.
CoefficientDrawViews ReadCoefficientDraw(SEXP sQ, SEXP sXtY, SEXP sSigma, SEXP sOutiChol,
                                         SEXP sI, SEXP sBeta);
// The checks of the blocked DrawABayesRegression, with its R errors.
CoefficientDrawViews ReadBlockedCoefficientDraw(SEXP sXtX, SEXP sQ, SEXP sXtY, SEXP sSigma,
                                                SEXP sXtResid, SEXP sMiniOutiChol, SEXP sMiniI,
                                                SEXP sBeta, SEXP sBlockLen, SEXP sBlockStart);

// Standard form: draw all coefficients at once. 1 on success, -1 after the diagonal fallback.
int DrawABayesRegression(SEXP sQ, SEXP sXtY, SEXP sSigma, SEXP sOutiChol, SEXP sI, SEXP sBeta);
// Blocked form: sweep over consecutive blocks of length(sXtResid) coefficients.
int DrawABayesRegression(SEXP sXtX, SEXP sQ, SEXP sXtY, SEXP sSigma, SEXP sXtResid,
                         SEXP sMiniOutiChol, SEXP sMiniI, SEXP sBeta, SEXP sBlockLen,
                         SEXP sBlockStart);

// The fast forms (regression/fast_draw.h) on R objects: objects that are not of the fast
// form's types and shapes are handed to DrawABayesRegression (after the pending inverses are
// filled), so that malformed input gets its R errors.
int FastDrawABayesRegression(SEXP sQ, SEXP sXtY, SEXP sSigma, SEXP sOutiChol, SEXP sI,
                             SEXP sBeta, FastDrawState* state);
int FastDrawABayesRegression(SEXP sXtX, SEXP sQ, SEXP sXtY, SEXP sSigma, SEXP sXtResid,
                             SEXP sMiniOutiChol, SEXP sMiniI, SEXP sBeta, SEXP sBlockLen,
                             SEXP sBlockStart, FastDrawState* state);
// FillDrawInverses on R objects; -1 (nothing written) when one is not a numeric vector.
// Raises no R error.
int FillDrawInverses(SEXP sOutiChol, SEXP sI, FastDrawState* state);

// The views of the weighted cross products.
struct WeightedProductViews {
  ConstDoubleVec y, w;
  ConstMatrix X;
  DoubleVec fW, XtY, XtX, sumYSq;
};
// The checks of CalculateWeightedXtXandXtY, with its R errors.
WeightedProductViews ReadWeightedProducts(SEXP sY, SEXP sX, SEXP VecOWeights, SEXP sfW,
                                          SEXP sXtY, SEXP sXtX, SEXP sSumYSq);
// X'WX, X'WY and sum w y^2, in place. 1 on success, -1 when sfW is too short.
int CalculateWeightedXtXandXtY(SEXP sY, SEXP sX, SEXP VecOWeights, SEXP sfW, SEXP sXtY,
                               SEXP sXtX, SEXP sSumYSq);
// The same with the fast products into the work buffer sScaledX; objects not of the fast
// form are handed to CalculateWeightedXtXandXtY.
int FastCalculateWeightedXtXandXtY(SEXP sY, SEXP sX, SEXP VecOWeights, SEXP sfW, SEXP sXtY,
                                   SEXP sXtX, SEXP sSumYSq, SEXP sScaledX);
// sSumYSq[0] = sum y^2; the three middle arguments are not used. Returns 1.
int RecalculateUnweightedXtXandXtY(SEXP sY, SEXP sUnused1, SEXP sUnused2, SEXP sUnused3,
                                   SEXP sSumYSq);

// --- the variance stages ---------------------------------------------------------------------

// Compiles the 0/1 membership matrix sDpBeta (one row per coefficient, one column per group)
// into a record allocated with malloc. Every check runs before anything is allocated: sDpBeta
// must be an integer or numeric matrix whose entries truncate to 0 or 1, with at most 65536
// rows and at most 65535 memberships; otherwise, or when the memory cannot be had, an R error.
// The record belongs to the caller, who frees it with deleteStDpBeta on every exit.
StructDpBeta_t* MakeStructDpBeta(SEXP sDpBeta);

// Records, once per sampler run and before its first iteration, the entries of MyWantDiag that
// FillMyWantDiag does not write: those of coefficients that are neither among the first
// length(sTauFixed) nor members of a sampled group (groups length(sTauFixed) ...
// length(sTauFixed) + length(stau) - 1 of the record). FillMyWantDiag puts these start values
// back at the beginning of every call, so that FillsQ's in-place scaling by sigma^2 does not
// compound over the iterations: such a coefficient keeps its start value as its prior
// precision (0 is a flat prior) and its MyWantDiag entry holds start * sigma^2 after FillsQ,
// like the sigma^2 / tau of a grouped coefficient. Call it with the run's own MyWantDiag,
// sTauFixed and stau, right after MakeStructDpBeta. If it has not been called, the first
// FillMyWantDiag call on the record does it itself (allocating once). Allocates into the
// record (freed by deleteStDpBeta); R error on bad arguments or when memory cannot be had.
void RememberUngroupedPrior(StructDpBeta_t* StDpBeta, SEXP MyWantDiag, SEXP sTauFixed,
                            SEXP stau);

int FillMyWantDiag(SEXP MyWantDiag, SEXP stau, SEXP sTauFixed, int CrossModel,
                   int BetaHybridLevel, SEXP stauCrosses, StructDpBeta_t* StDpBeta, SEXP sQ);
int FillsQ(SEXP sQ, SEXP sXtX, int TNoiseFlag, int ReplayFlag, SEXP MyWantDiag, SEXP sSigma);
int FillCrossWantDiag(int unused, int CrossModel, int BetaHybridLevel, SEXP MyWantDiag,
                      SEXP sCrossPos, SEXP sAsymFlag, SEXP sCrossTau, SEXP sJFirst,
                      SEXP sJSecond, SEXP sKFirst, SEXP sKSecond);

int SampleTau(SEXP sBeta, SEXP stau, SEXP sTauFixed, StructDpBeta_t* StDpBeta, SEXP mtau,
              SEXP dftau, SEXP OldBeta, SEXP sTolerance);

int UpdateSigma(SEXP sSigma, SEXP sY, SEXP sBeta, SEXP sXtX, SEXP sXtY, SEXP sfW, SEXP sSumYSq,
                SEXP smSigma, SEXP sdfSigma, SEXP sLikelihood, SEXP OldBeta, SEXP sTolerance);

int UpdateTNoise(SEXP sSigma, SEXP sBeta, SEXP sX, SEXP sY, SEXP sXtX, SEXP sXtY, SEXP sSumYSq,
                 SEXP sfW, SEXP VecOWeights, double dfTNoise, SEXP sLikelihood,
                 SEXP sVecOWeightsSum, SEXP OldBeta, SEXP sTolerance,
                 SEXP sScaledX = R_NilValue);  // work buffer of the fast cross products

// The checks of the stages above, with their R errors, and the views of their objects
// (variance/variance.h runs the stages on them).
PriorPrecisionInputs ReadPriorPrecisionInputs(SEXP MyWantDiag, SEXP stau, SEXP sTauFixed,
                                              StructDpBeta_t* StDpBeta);

PosteriorPrecisionInputs ReadPosteriorPrecisionInputs(SEXP sQ, SEXP sXtX, int TNoiseFlag,
                                                      SEXP MyWantDiag, SEXP sSigma);

GroupVarianceInputs ReadGroupVarianceInputs(SEXP sBeta, SEXP stau, SEXP sTauFixed,
                                            const StructDpBeta_t* StDpBeta, SEXP mtau,
                                            SEXP dftau, SEXP OldBeta, SEXP sTolerance);

NoiseVarianceInputs ReadNoiseVarianceInputs(SEXP sSigma, SEXP sY, SEXP sBeta, SEXP sXtX,
                                            SEXP sXtY, SEXP sfW, SEXP sSumYSq, SEXP smSigma,
                                            SEXP sdfSigma, SEXP sLikelihood, SEXP OldBeta,
                                            SEXP sTolerance);

StudentWeightInputs ReadStudentWeightInputs(SEXP sSigma, SEXP sBeta, SEXP sX, SEXP sY,
                                            SEXP sXtX, SEXP sXtY, SEXP sSumYSq, SEXP sfW,
                                            SEXP VecOWeights, double dfTNoise, SEXP sLikelihood,
                                            SEXP sVecOWeightsSum, SEXP OldBeta,
                                            SEXP sTolerance, SEXP sScaledX);

// --- the data-augmentation stages -------------------------------------------------------------

int ImputeMissingY(SEXP MissingYIndices, SEXP sY, SEXP sXtY, SEXP sSumYSq, SEXP sX, SEXP sBeta,
                   SEXP sOnsigma, SEXP dfTNoise, SEXP sVecOWeights, SEXP LowCensorBound,
                   SEXP UpCensorBound, int iter, SEXP ImputedYChain, int Verbose);

int ReplayGender(SEXP sY, SEXP AllX, SEXP GXX, SEXP ListUnknownGender, SEXP ImputedGender,
                 SEXP sGenderPrior, SEXP OnSigma, SEXP sVecOWeights, SEXP OnBeta, SEXP sXtX,
                 SEXP sXtY, SEXP sXtXWeights, int iter);

// The argument checks of the two stages above alone, with the same R errors: nothing is
// drawn or written, and every listed position is checked. A sampler runs them before its
// first iteration, so that malformed input stops the call before any state changes.
void CheckImputeMissingYArguments(SEXP MissingYIndices, SEXP sY, SEXP sXtY, SEXP sSumYSq,
                                  SEXP sX, SEXP sBeta, SEXP sOnsigma, SEXP dfTNoise,
                                  SEXP sVecOWeights, int iter, SEXP ImputedYChain);
void CheckReplayGenderArguments(SEXP sY, SEXP AllX, SEXP GXX, SEXP ListUnknownGender,
                                SEXP ImputedGender, SEXP sGenderPrior, SEXP OnSigma,
                                SEXP OnBeta, SEXP sXtX, SEXP sXtY, int iter);

// The checks of the stages above, with their R errors, and the views of their objects
// (augmentation/augmentation.h runs the stages on them).
SexReplayInputs ReadSexReplayInputs(SEXP sY, SEXP AllX, SEXP GXX, SEXP ListUnknownGender,
                                    SEXP ImputedGender, SEXP sGenderPrior, SEXP OnSigma,
                                    SEXP sVecOWeights, SEXP OnBeta, SEXP sXtX, SEXP sXtY,
                                    SEXP sXtXWeights, int iter);
ImputationInputs ReadImputationInputs(SEXP MissingYIndices, SEXP sY, SEXP sXtY, SEXP sSumYSq,
                                      SEXP sX, SEXP sBeta, SEXP sOnsigma, SEXP dfTNoise,
                                      SEXP sVecOWeights, SEXP LowCensorBound,
                                      SEXP UpCensorBound, int iter, SEXP ImputedYChain);
// The imputation's console report (verbosity above 2), then DrawMissingResponses.
int RunMissingResponseStage(const ImputationInputs& in, SEXP MissingYIndices, SEXP dfTNoise,
                            SEXP LowCensorBound, SEXP UpCensorBound, int iter, int Verbose);

// The cross models' stand-alone variance redraws on R objects: the index lists are read as
// views (augmentation/augmentation.h). The caller holds R's random-number state.
int CrossImpute36(int NumTau, double* pSpare, double* pTau, int Mode, double* pBeta,
                  SEXP sIndexA1, SEXP sIndexA2, SEXP sIndexB1, SEXP sIndexB2, double PriorScale,
                  double PriorShape);
int CrossImpute9(int NumTau, double* pSpare, double* pTau, int Mode, double* pBeta,
                 SEXP sIndexA1, SEXP sIndexA2, SEXP sIndexB1, SEXP sIndexB2, double PriorScale,
                 double PriorShape);
int CrossImpute47(int NumTau, double* pSpare, double* pTau, int Mode, double* pBeta,
                  SEXP sIndexA1, SEXP sIndexA2, SEXP sIndexB1, SEXP sIndexB2, double PriorScale,
                  double PriorShape);


// --- console ------------------------------------------------------------------------------

// One line saying what kind of object x is (a null handle, NULL, an integer or real vector with
// its length and first element, or something else), under the given name, then a flush.
void PrintFeatures(SEXP x, const char* name);

}  // namespace corvane

#endif
