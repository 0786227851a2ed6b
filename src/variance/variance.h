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

// The record is made from sDpBeta by MakeStructDpBeta (RDiallel/stages.h).
// Frees the record and all its arrays; a null pointer is accepted.
void deleteStDpBeta(StructDpBeta_t* StDpBeta);
int GetLenX(const StructDpBeta_t* StDpBeta, int group);
// R error naming `routine` unless the record exists and has a group for each of the numFixed
// fixed and numSampled sampled variances (groups 0 ... numFixed + numSampled - 1).
void CheckGroupRecord(const StructDpBeta_t* StDpBeta, R_xlen_t numFixed, R_xlen_t numSampled,
                      const char* routine);



// --- the stages on views ------------------------------------------------------------------
// FillMyWantDiag, FillsQ, SampleTau, UpdateSigma and UpdateTNoise (RDiallel/stages.h) are each
// their Read...Inputs (the argument checks, with the stage's R errors, and the views of its
// objects) followed by the stage on those views below (same draws, messages, results and
// status). The sampler's loop reads the inputs once per call and runs the stage on them at
// every iteration: the objects' sizes and types do not change during a call.

// FillMyWantDiag and FillsQ. The cross-model arguments of FillMyWantDiag are not read.
struct PriorPrecisionInputs {
  DoubleVec want;  // MyWantDiag
  ConstDoubleVec tau, fixed;
  const StructDpBeta_t* groups = nullptr;
};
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
int DrawStudentWeights(const StudentWeightInputs& in);


}  // namespace corvane

#endif
