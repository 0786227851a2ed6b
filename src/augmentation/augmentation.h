// Data augmentation: missing and censored responses, unknown-sex replay, and the stand-alone
// variance redraws of the cross models the sampler does not run.
#ifndef CORVANE_AUGMENTATION_H
#define CORVANE_AUGMENTATION_H

#include "views.h"

namespace corvane {

// The stand-alone variance redraws of the cross models on views of their index lists (the
// forms on R objects are in RDiallel/stages.h). The caller holds R's random-number state.
int CrossImpute36(int NumTau, double* pSpare, double* pTau, int Mode, double* pBeta,
                  NumberVec sIndexA1, NumberVec sIndexA2, NumberVec sIndexB1,
                  NumberVec sIndexB2, double PriorScale, double PriorShape);
int CrossImpute9(int NumTau, double* pSpare, double* pTau, int Mode, double* pBeta,
                 NumberVec sIndexA1, NumberVec sIndexA2, NumberVec sIndexB1,
                 NumberVec sIndexB2, double PriorScale, double PriorShape);
int CrossImpute47(int NumTau, double* pSpare, double* pTau, int Mode, double* pBeta,
                  NumberVec sIndexA1, NumberVec sIndexA2, NumberVec sIndexB1,
                  NumberVec sIndexB2, double PriorScale, double PriorShape);

// --- the response imputation on views ------------------------------------------------------
// ImputeMissingY (RDiallel/stages.h) is its console report, ReadImputationInputs (the argument
// checks, with the stage's R errors, and the views of its objects) and DrawMissingResponses
// (the draws and the statistics' corrections, with the stage's messages and status). The
// sampler's loop reads the inputs once per call and runs RunMissingResponseStage (report and
// draws) every iteration. CheckImputationPositions and DrawMissingResponses are here, the rest
// in RDiallel/stages.h.

// ReplayGender (RDiallel/stages.h) is ReadSexReplayInputs (its checks, with the stage's R
// errors, among them the consistency pass of the stored codes against the design, and the views of its objects) and
// ReplaySexCodes (the draws, with the design and the statistics moved to the drawn codes). The
// sampler's loop reads the inputs once per call and runs ReplaySexCodes with checkCodes at
// every iteration (the consistency pass is a check of the state, which the stage changes).
struct SexReplayInputs {
  int n = 0, p = 0, numUnknowns = 0;
  NumberVec list;    // ListUnknownGender (integer or numeric positions)
  NumberVec codes;   // ImputedGender (integer or numeric codes, written)
  NumberVec prior;   // sGenderPrior (empty when not given)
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
int ReplaySexCodes(const SexReplayInputs& in, int iter, bool checkCodes);
// Consistency pass: every stored code agrees with the sex column of its row (R error otherwise).
void CheckSexCodesAgreeWithDesign(const SexReplayInputs& in, int iter);
// Which element of the prior applies to list entry jj at observation o, or -1 when the prior
// log-odds are 0 (no prior, or a length that matches nothing).
R_xlen_t SexPriorIndex(const NumberVec& prior, int numUnknowns, int nObs, int jj, int o);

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

// R error unless every listed position is one of the n observations.
void CheckImputationPositions(const ImputationInputs& in);
int DrawMissingResponses(const ImputationInputs& in, int iter, int Verbose);


}  // namespace corvane

#endif
