// Data augmentation: missing and censored responses, unknown-sex replay, and the stand-alone
// variance redraws of the cross models the sampler does not run.
#ifndef CORVANE_AUGMENTATION_H
#define CORVANE_AUGMENTATION_H

#include "views.h"

namespace corvane {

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

// The caller holds R's random-number state.
int CrossImpute36(int NumTau, double* pSpare, double* pTau, int Mode, double* pBeta,
                  SEXP sIndexA1, SEXP sIndexA2, SEXP sIndexB1, SEXP sIndexB2, double PriorScale,
                  double PriorShape);
int CrossImpute9(int NumTau, double* pSpare, double* pTau, int Mode, double* pBeta,
                 SEXP sIndexA1, SEXP sIndexA2, SEXP sIndexB1, SEXP sIndexB2, double PriorScale,
                 double PriorShape);
int CrossImpute47(int NumTau, double* pSpare, double* pTau, int Mode, double* pBeta,
                  SEXP sIndexA1, SEXP sIndexA2, SEXP sIndexB1, SEXP sIndexB2, double PriorScale,
                  double PriorShape);

// --- the response imputation on views ------------------------------------------------------
// ImputeMissingY is its console report, ReadImputationInputs (the argument checks, with the
// stage's R errors, and the views of its objects) and DrawMissingResponses (the draws and the
// statistics' corrections, with the stage's messages and status). The sampler's loop reads the
// inputs once per call and runs RunMissingResponseStage (report and draws) every iteration.

struct ImputationInputs {
  ConstIntVec intPositions;      // MissingYIndices when it is an integer vector
  ConstDoubleVec realPositions;  // or when it is a numeric one (read by truncation)
  ConstMatrix X;                 // n x p
  DoubleVec y, XtY, sumYSq;
  ConstDoubleVec beta, sigma;
  ConstDoubleVec weights;        // the observation weights under Student-t noise, else empty
  bool hasLow = false, hasUp = false;
  double lower = 0.0, upper = 0.0;
  Matrix chain;                  // ImputedYChain, or empty when none is recorded
};

ImputationInputs ReadImputationInputs(SEXP MissingYIndices, SEXP sY, SEXP sXtY, SEXP sSumYSq,
                                      SEXP sX, SEXP sBeta, SEXP sOnsigma, SEXP dfTNoise,
                                      SEXP sVecOWeights, SEXP LowCensorBound,
                                      SEXP UpCensorBound, int iter, SEXP ImputedYChain);
// R error unless every listed position is one of the n observations.
void CheckImputationPositions(const ImputationInputs& in);
int DrawMissingResponses(const ImputationInputs& in, int iter, int Verbose);
int RunMissingResponseStage(const ImputationInputs& in, SEXP MissingYIndices, SEXP dfTNoise,
                            SEXP LowCensorBound, SEXP UpCensorBound, int iter, int Verbose);


}  // namespace corvane

#endif
