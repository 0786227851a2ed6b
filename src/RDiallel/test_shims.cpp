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
