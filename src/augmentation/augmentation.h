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

// ReplayGender is ReadSexReplayInputs (its checks, with the stage's R errors, among them the
// consistency pass of the stored codes against the design, and the views of its objects) and
// ReplaySexCodes (the draws, with the design and the statistics moved to the drawn codes). The
// sampler's loop reads the inputs once per call and runs ReplaySexCodes with checkCodes at
// every iteration (the consistency pass is a check of the state, which the stage changes).
struct SexReplayInputs {
  int n = 0, p = 0, numUnknowns = 0;
  SEXP list = R_NilValue;    // ListUnknownGender (integer or numeric positions)
  SEXP codes = R_NilValue;   // ImputedGender (integer or numeric codes, written)
  SEXP prior = R_NilValue;   // sGenderPrior
  double* X = nullptr;       // AllX, n x p, column 1 the sex coding (written)
  const double* y = nullptr;
  const double* G = nullptr;  // GXX, numUnknowns x p
  const double* beta = nullptr;
  double* XtX = nullptr;      // p x p
  double* XtY = nullptr;
  const double* sigma = nullptr;              // OnSigma: sigma^2 in element 0
  const double* likelihoodWeights = nullptr;  // sVecOWeights, or null
  R_xlen_t numLikelihoodWeights = 0;
  const double* productWeights = nullptr;     // sXtXWeights when it has n elements, or null
  double invSigmaSq = 0.0;                    // set by ReplaySexCodes for its draws
};
SexReplayInputs ReadSexReplayInputs(SEXP sY, SEXP AllX, SEXP GXX, SEXP ListUnknownGender,
                                    SEXP ImputedGender, SEXP sGenderPrior, SEXP OnSigma,
                                    SEXP sVecOWeights, SEXP OnBeta, SEXP sXtX, SEXP sXtY,
                                    SEXP sXtXWeights, int iter);
int ReplaySexCodes(const SexReplayInputs& in, int iter, bool checkCodes);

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
