// Test shims: thin .Call wrappers around internal routines, for the package's tests.
#include "RDiallel/test_shims.h"

#include "RDiallel/entries.h"
#include "assessment/assessment.h"
#include "augmentation/augmentation.h"
#include "regression/fast_draw.h"
#include "regression/regression.h"
#include "variance/variance.h"
#include "variates/truncated.h"

// --- regression and variance ---

// --- augmentation ---

// The cross products, the Student-t weights, the response imputation and the sex replay. Each
// shim returns the routine's status as an integer; the drawing ones hold R's random-number
// state for the routine.
namespace {

struct AugmentCall {
  SEXP args[14];
  double df;
  int iter;
  int verbose;
  int status;
};

SEXP runUpdateTNoise(void* data) {
  AugmentCall* c = static_cast<AugmentCall*>(data);
  SEXP* a = c->args;
  c->status = UpdateTNoise(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], c->df, a[10],
                           a[11], a[12], a[13]);
  return R_NilValue;
}

SEXP runImputeMissingY(void* data) {
  AugmentCall* c = static_cast<AugmentCall*>(data);
  SEXP* a = c->args;
  c->status = ImputeMissingY(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9], a[10],
                             c->iter, a[12], c->verbose);
  return R_NilValue;
}

SEXP runReplayGender(void* data) {
  AugmentCall* c = static_cast<AugmentCall*>(data);
  SEXP* a = c->args;
  c->status = ReplayGender(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9], a[10],
                           a[11], c->iter);
  return R_NilValue;
}

}  // namespace

SEXP test_CalculateWeightedXtXandXtY(SEXP sY, SEXP sX, SEXP VecOWeights, SEXP sfW, SEXP sXtY,
                                     SEXP sXtX, SEXP sSumYSq) {
  return Rf_ScalarInteger(
      CalculateWeightedXtXandXtY(sY, sX, VecOWeights, sfW, sXtY, sXtX, sSumYSq));
}

SEXP test_RecalculateUnweightedXtXandXtY(SEXP sY, SEXP a, SEXP b, SEXP c, SEXP sSumYSq) {
  return Rf_ScalarInteger(RecalculateUnweightedXtXandXtY(sY, a, b, c, sSumYSq));
}

SEXP test_UpdateTNoise(SEXP sSigma, SEXP sBeta, SEXP sX, SEXP sY, SEXP sXtX, SEXP sXtY,
                       SEXP sSumYSq, SEXP sfW, SEXP VecOWeights, SEXP dfTNoise, SEXP sLikelihood,
                       SEXP sVecOWeightsSum, SEXP OldBeta, SEXP sTolerance) {
  AugmentCall call{{sSigma, sBeta, sX, sY, sXtX, sXtY, sSumYSq, sfW, VecOWeights, dfTNoise,
                    sLikelihood, sVecOWeightsSum, OldBeta, sTolerance},
                   corvane::scalarDouble(dfTNoise, "dfTNoise"), 0, 0, 0};
  corvane::RunWithRNG(runUpdateTNoise, &call);
  return Rf_ScalarInteger(call.status);
}

SEXP test_ImputeMissingY(SEXP MissingYIndices, SEXP sY, SEXP sXtY, SEXP sSumYSq, SEXP sX,
                         SEXP sBeta, SEXP sOnsigma, SEXP dfTNoise, SEXP sVecOWeights,
                         SEXP LowCensorBound, SEXP UpCensorBound, SEXP iter, SEXP ImputedYChain,
                         SEXP Verbose) {
  AugmentCall call{{MissingYIndices, sY, sXtY, sSumYSq, sX, sBeta, sOnsigma, dfTNoise,
                    sVecOWeights, LowCensorBound, UpCensorBound, iter, ImputedYChain, Verbose},
                   0.0, corvane::scalarInt(iter, "iter"), corvane::scalarInt(Verbose, "Verbose"),
                   0};
  corvane::RunWithRNG(runImputeMissingY, &call);
  return Rf_ScalarInteger(call.status);
}

SEXP test_ReplayGender(SEXP sY, SEXP AllX, SEXP GXX, SEXP ListUnknownGender, SEXP ImputedGender,
                       SEXP sGenderPrior, SEXP OnSigma, SEXP sVecOWeights, SEXP OnBeta,
                       SEXP sXtX, SEXP sXtY, SEXP sXtXWeights, SEXP iter) {
  AugmentCall call{{sY, AllX, GXX, ListUnknownGender, ImputedGender, sGenderPrior, OnSigma,
                    sVecOWeights, OnBeta, sXtX, sXtY, sXtXWeights, iter, R_NilValue},
                   0.0, corvane::scalarInt(iter, "iter"), 0, 0};
  corvane::RunWithRNG(runReplayGender, &call);
  return Rf_ScalarInteger(call.status);
}

// --- variates ---

// --- assessment and utilities ---

// --- test shims: performance ---
namespace {

// sState: integer vector (held, n), the caller's FastDrawState between shim calls.
FastDrawState readFastDrawState(SEXP sState) {
  corvane::IntVec v = corvane::integers(sState, "sState", 2);
  FastDrawState state;
  state.held = v[0];
  state.n = v[1];
  return state;
}

void writeFastDrawState(SEXP sState, const FastDrawState& state) {
  INTEGER(sState)[0] = state.held;
  INTEGER(sState)[1] = state.n;
}

struct FastDrawCall {
  SEXP args[6];
  FastDrawState* state;  // null: the standard draw
  int status;
};

SEXP runFastDrawCall(void* data) {
  FastDrawCall* call = static_cast<FastDrawCall*>(data);
  SEXP* a = call->args;
  call->status = call->state
                     ? FastDrawABayesRegression(a[0], a[1], a[2], a[3], a[4], a[5], call->state)
                     : DrawABayesRegression(a[0], a[1], a[2], a[3], a[4], a[5]);
  return R_NilValue;
}

}  // namespace

SEXP test_fast_draw(SEXP sQ, SEXP sXtY, SEXP sSigma, SEXP sOutiChol, SEXP sI, SEXP sBeta,
                    SEXP sState) {
  FastDrawState state = readFastDrawState(sState);
  FastDrawCall call{{sQ, sXtY, sSigma, sOutiChol, sI, sBeta}, &state, 0};
  corvane::RunWithRNG(runFastDrawCall, &call);
  writeFastDrawState(sState, state);
  return Rf_ScalarInteger(call.status);
}

SEXP test_fast_fill_inverses(SEXP sOutiChol, SEXP sI, SEXP sState) {
  FastDrawState state = readFastDrawState(sState);
  int status = FillDrawInverses(sOutiChol, sI, &state);
  writeFastDrawState(sState, state);
  return Rf_ScalarInteger(status);
}

SEXP test_fast_reference_draw(SEXP sQ, SEXP sXtY, SEXP sSigma, SEXP sOutiChol, SEXP sI,
                              SEXP sBeta) {
  FastDrawCall call{{sQ, sXtY, sSigma, sOutiChol, sI, sBeta}, nullptr, 0};
  corvane::RunWithRNG(runFastDrawCall, &call);
  return Rf_ScalarInteger(call.status);
}

SEXP test_fast_weighted(SEXP sY, SEXP sX, SEXP VecOWeights, SEXP sfW, SEXP sXtY, SEXP sXtX,
                        SEXP sSumYSq, SEXP sScaledX) {
  return Rf_ScalarInteger(
      FastCalculateWeightedXtXandXtY(sY, sX, VecOWeights, sfW, sXtY, sXtX, sSumYSq, sScaledX));
}

SEXP test_fast_reference_weighted(SEXP sY, SEXP sX, SEXP VecOWeights, SEXP sfW, SEXP sXtY,
                                  SEXP sXtX, SEXP sSumYSq) {
  return Rf_ScalarInteger(
      CalculateWeightedXtXandXtY(sY, sX, VecOWeights, sfW, sXtY, sXtX, sSumYSq));
}
