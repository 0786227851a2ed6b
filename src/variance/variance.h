// Variance components and noise: coefficient groups and the prior/posterior precision, the
// group-variance draw, the noise-variance draw and the Student-t observation weights.
#ifndef CORVANE_VARIANCE_H
#define CORVANE_VARIANCE_H

#include <cstdint>

#include "variance/conditionals.h"
#include "views.h"

namespace corvane {

// The compiled coefficient-group membership of one sampler call.
struct StructDpBeta_t {
  int TotalLen;        // number of memberships, the length of OnList
  int NumRows;         // rows of sDpBeta (coefficients)
  int NumGroups;       // columns of sDpBeta (groups)
  uint16_t* StartX;    // position in OnList of each group's first member
  uint16_t* LenX;      // member count of each group
  uint16_t* OnList;    // 0-based coefficient indices, group after group
  // Prior precisions of the coefficients that FillMyWantDiag does not write (neither among the
  // first length(sTauFixed) fixed ones nor a member of a sampled group), as MyWantDiag held
  // them when the run started; see RememberUngroupedPrior. Owned by the record.
  int PriorRemembered;   // 1 once RememberUngroupedPrior has run for this record
  int NumUngrouped;      // number of such coefficients
  int* UngroupedIndex;   // their positions in MyWantDiag
  double* UngroupedPrior;  // their start values
};

// Compiles the 0/1 membership matrix sDpBeta (one row per coefficient, one column per group)
// into a record allocated with malloc. Every check runs before anything is allocated: sDpBeta
// must be an integer or numeric matrix whose entries truncate to 0 or 1, with at most 65536
// rows and at most 65535 memberships; otherwise, or when the memory cannot be had, an R error.
// The record belongs to the caller, who frees it with deleteStDpBeta on every exit.
StructDpBeta_t* MakeStructDpBeta(SEXP sDpBeta);
// Frees the record and all its arrays; a null pointer is accepted.
void deleteStDpBeta(StructDpBeta_t* StDpBeta);
int GetLenX(const StructDpBeta_t* StDpBeta, int group);
// R error naming `routine` unless the record exists and has a group for each of the numFixed
// fixed and numSampled sampled variances (groups 0 ... numFixed + numSampled - 1).
void CheckGroupRecord(const StructDpBeta_t* StDpBeta, R_xlen_t numFixed, R_xlen_t numSampled,
                      const char* routine);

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

// --- the stages on views ------------------------------------------------------------------
// Each stage above is its Read...Inputs (the argument checks, with the stage's R errors, and the
// views of its objects) followed by the stage on those views (same draws, messages, results
// and status). The sampler's loop reads the inputs once per call and runs the stage on them at
// every iteration: the objects' sizes and types do not change during a call.

// FillMyWantDiag and FillsQ. The cross-model arguments of FillMyWantDiag are not read.
struct PriorPrecisionInputs {
  DoubleVec want;  // MyWantDiag
  ConstDoubleVec tau, fixed;
  const StructDpBeta_t* groups = nullptr;
};
PriorPrecisionInputs ReadPriorPrecisionInputs(SEXP MyWantDiag, SEXP stau, SEXP sTauFixed,
                                              StructDpBeta_t* StDpBeta);
int FillPriorPrecision(const PriorPrecisionInputs& in);

struct PosteriorPrecisionInputs {
  // A shape the stage reports as a failure when it runs (kNone: the views below are read).
  enum : int { kNone = 0, kEmpty = 1, kMismatch = 2 };
  int shapeFailure = kNone;
  int xtxRows = 0, xtxCols = 0, qRows = 0, qCols = 0;  // for the kMismatch message
  Matrix Q;
  ConstMatrix XtX;
  DoubleVec want;  // MyWantDiag, scaled by sigma^2 in place
  ConstDoubleVec sigma;
  int tNoise = 0;  // 1: X'X changes between iterations (Student-t weights), copy all of it
};
PosteriorPrecisionInputs ReadPosteriorPrecisionInputs(SEXP sQ, SEXP sXtX, int TNoiseFlag,
                                                      SEXP MyWantDiag, SEXP sSigma);
// ReplayFlag 1: the sex replay has changed X'X, copy all of it.
int FillPosteriorPrecision(const PosteriorPrecisionInputs& in, int ReplayFlag);

struct GroupVarianceInputs {
  ConstDoubleVec beta;
  DoubleVec tau;
  R_xlen_t numFixed = 0;  // groups 0 .. numFixed - 1 have fixed variances
  ConstDoubleVec priorScale, priorShape;
  const StructDpBeta_t* groups = nullptr;
  PointRule rule = PointRule::Draw;
};
GroupVarianceInputs ReadGroupVarianceInputs(SEXP sBeta, SEXP stau, SEXP sTauFixed,
                                            const StructDpBeta_t* StDpBeta, SEXP mtau,
                                            SEXP dftau, SEXP OldBeta, SEXP sTolerance);
int DrawGroupVariances(const GroupVarianceInputs& in);

struct NoiseVarianceInputs {
  int n = 0;
  ConstMatrix XtX;
  DoubleVec sigma;
  ConstDoubleVec beta, XtY;
  DoubleVec fW;  // work vector of p elements
  ConstDoubleVec sumYSq;
  double m0 = 0.0, nu0 = 0.0;
  DoubleVec likelihood;
  PointRule rule = PointRule::Draw;
};
NoiseVarianceInputs ReadNoiseVarianceInputs(SEXP sSigma, SEXP sY, SEXP sBeta, SEXP sXtX,
                                            SEXP sXtY, SEXP sfW, SEXP sSumYSq, SEXP smSigma,
                                            SEXP sdfSigma, SEXP sLikelihood, SEXP OldBeta,
                                            SEXP sTolerance);
int DrawNoiseVariance(const NoiseVarianceInputs& in);

struct StudentWeightInputs {
  ConstDoubleVec sigma, beta, y;
  ConstMatrix X;
  DoubleVec weights, likelihood;
  DoubleVec weightSum;  // empty when no running sum is kept
  double df = 0.0;
  PointRule rule = PointRule::Draw;
  // The weighted cross products' outputs and work: fW, X'X, X'Y, sum w y^2 and the buffer of
  // the fast products (empty: column by column).
  DoubleVec fW, XtY, XtX, sumYSq, scaledX;
};
StudentWeightInputs ReadStudentWeightInputs(SEXP sSigma, SEXP sBeta, SEXP sX, SEXP sY,
                                            SEXP sXtX, SEXP sXtY, SEXP sSumYSq, SEXP sfW,
                                            SEXP VecOWeights, double dfTNoise, SEXP sLikelihood,
                                            SEXP sVecOWeightsSum, SEXP OldBeta,
                                            SEXP sTolerance, SEXP sScaledX);
int DrawStudentWeights(const StudentWeightInputs& in);


}  // namespace corvane

#endif
