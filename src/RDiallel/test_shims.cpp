// Test shims: thin .Call wrappers around internal routines, for the package's tests.
#include "RDiallel/test_shims.h"

#include <chrono>
#include <cstring>

#include "RDiallel/entries.h"
#include "assessment/assessment.h"
#include "augmentation/augmentation.h"
#include "regression/fast_draw.h"
#include "regression/regression.h"
#include "variance/variance.h"
#include "variates/truncated.h"

// --- regression and variance ---

namespace {

// A status as an R integer.
SEXP statusValue(int status) { return Rf_ScalarInteger(status); }

void freeRecord(void* data) {
  StructDpBeta_t** record = static_cast<StructDpBeta_t**>(data);
  deleteStDpBeta(*record);
  *record = nullptr;
}

struct CholCall {
  SEXP sQ, sOutiChol, sI, sBlockLen, sBlockStart;
};

struct DrawCall {
  SEXP args[10];
  bool blocked;
  int status;
};

SEXP drawBody(void* data) {
  DrawCall* c = static_cast<DrawCall*>(data);
  SEXP* a = c->args;
  c->status = c->blocked
                  ? DrawABayesRegression(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9])
                  : DrawABayesRegression(a[0], a[1], a[2], a[3], a[4], a[5]);
  return R_NilValue;
}

struct RecordCall {
  SEXP sDpBeta;
  StructDpBeta_t* record;
};

SEXP recordFieldsBody(void* data) {
  RecordCall* c = static_cast<RecordCall*>(data);
  c->record = MakeStructDpBeta(c->sDpBeta);
  const StructDpBeta_t* rec = c->record;
  corvane::Protection protect;
  SEXP out = protect(Rf_allocVector(VECSXP, 6));
  SEXP names = protect(Rf_allocVector(STRSXP, 6));
  const char* labels[6] = {"TotalLen", "NumRows", "NumGroups", "StartX", "LenX", "OnList"};
  for (int i = 0; i < 6; ++i) SET_STRING_ELT(names, i, Rf_mkChar(labels[i]));
  Rf_setAttrib(out, R_NamesSymbol, names);
  SET_VECTOR_ELT(out, 0, Rf_ScalarInteger(rec->TotalLen));
  SET_VECTOR_ELT(out, 1, Rf_ScalarInteger(rec->NumRows));
  SET_VECTOR_ELT(out, 2, Rf_ScalarInteger(rec->NumGroups));
  const uint16_t* arrays[3] = {rec->StartX, rec->LenX, rec->OnList};
  const int lengths[3] = {rec->NumGroups, rec->NumGroups, rec->TotalLen};
  for (int a = 0; a < 3; ++a) {
    SEXP v = Rf_allocVector(INTSXP, lengths[a]);
    SET_VECTOR_ELT(out, 3 + a, v);
    for (int k = 0; k < lengths[a]; ++k) INTEGER(v)[k] = arrays[a][k];
  }
  protect.release();
  return out;
}

struct FillCall {
  SEXP MyWantDiag, stau, sTauFixed, sDpBeta, sQ, sXtX, sSigma;
  int iterations;
  bool remember;
  StructDpBeta_t* record;
  int status;
};

SEXP fillBody(void* data) {
  FillCall* c = static_cast<FillCall*>(data);
  c->record = MakeStructDpBeta(c->sDpBeta);
  if (c->remember) RememberUngroupedPrior(c->record, c->MyWantDiag, c->sTauFixed, c->stau);
  c->status = 1;
  for (int k = 0; k < c->iterations && c->status == 1; ++k) {
    c->status = FillMyWantDiag(c->MyWantDiag, c->stau, c->sTauFixed, 0, 0, R_NilValue, c->record,
                               c->sQ);
    if (c->status == 1 && corvane::given(c->sXtX))
      c->status = FillsQ(c->sQ, c->sXtX, 0, 0, c->MyWantDiag, c->sSigma);
  }
  return R_NilValue;
}

struct TauCall {
  SEXP sBeta, stau, sTauFixed, sDpBeta, mtau, dftau, OldBeta, sTolerance;
  StructDpBeta_t* record;
  int status;
};

SEXP tauBody(void* data) {
  TauCall* c = static_cast<TauCall*>(data);
  c->record = MakeStructDpBeta(c->sDpBeta);
  c->status = SampleTau(c->sBeta, c->stau, c->sTauFixed, c->record, c->mtau, c->dftau,
                        c->OldBeta, c->sTolerance);
  return R_NilValue;
}

struct SigmaCall {
  SEXP a[12];
  int status;
};

SEXP sigmaBody(void* data) {
  SigmaCall* c = static_cast<SigmaCall*>(data);
  SEXP* a = c->a;
  c->status = UpdateSigma(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9], a[10],
                          a[11]);
  return R_NilValue;
}

}  // namespace

extern "C" SEXP test_CalculateCholAndInverse(SEXP sQ, SEXP sOutiChol, SEXP sI, SEXP sBlockLen,
                                             SEXP sBlockStart) {
  const int status = corvane::given(sBlockLen)
                         ? CalculateCholAndInverse(sQ, sOutiChol, sI, sBlockLen, sBlockStart)
                         : CalculateCholAndInverse(sQ, sOutiChol, sI);
  return statusValue(status);
}

extern "C" SEXP test_DrawABayesRegression(SEXP sQ, SEXP sXtY, SEXP sSigma, SEXP sOutiChol,
                                          SEXP sI, SEXP sBeta) {
  DrawCall call{{sQ, sXtY, sSigma, sOutiChol, sI, sBeta}, false, 0};
  corvane::RunWithRNG(drawBody, &call);
  return statusValue(call.status);
}

extern "C" SEXP test_DrawABayesRegressionBlocked(SEXP sXtX, SEXP sQ, SEXP sXtY, SEXP sSigma,
                                                 SEXP sXtResid, SEXP sMiniOutiChol,
                                                 SEXP sMiniI, SEXP sBeta, SEXP sBlockLen,
                                                 SEXP sBlockStart) {
  DrawCall call{{sXtX, sQ, sXtY, sSigma, sXtResid, sMiniOutiChol, sMiniI, sBeta, sBlockLen,
                 sBlockStart},
                true,
                0};
  corvane::RunWithRNG(drawBody, &call);
  return statusValue(call.status);
}

// The record's fields as a named list; the record is freed on every exit.
extern "C" SEXP test_MakeStructDpBeta(SEXP sDpBeta) {
  RecordCall call{sDpBeta, nullptr};
  return corvane::RunProtected(recordFieldsBody, &call, freeRecord, &call.record);
}

// Compiles sDpBeta, then runs sIterations rounds of FillMyWantDiag (followed by FillsQ with
// both flags 0 when sXtX is given) on one record, as the sampler's loop does. With sRemember
// TRUE the start values are recorded explicitly first.
extern "C" SEXP test_FillMyWantDiag(SEXP MyWantDiag, SEXP stau, SEXP sTauFixed, SEXP sDpBeta,
                                    SEXP sQ, SEXP sXtX, SEXP sSigma, SEXP sIterations,
                                    SEXP sRemember) {
  FillCall call{MyWantDiag, stau, sTauFixed, sDpBeta, sQ, sXtX, sSigma,
                corvane::scalarInt(sIterations, "sIterations"),
                Rf_asLogical(sRemember) == TRUE, nullptr, 0};
  corvane::RunProtected(fillBody, &call, freeRecord, &call.record);
  return statusValue(call.status);
}

extern "C" SEXP test_FillsQ(SEXP sQ, SEXP sXtX, SEXP TNoiseFlag, SEXP ReplayFlag,
                            SEXP MyWantDiag, SEXP sSigma) {
  return statusValue(FillsQ(sQ, sXtX, corvane::scalarInt(TNoiseFlag, "TNoiseFlag"),
                            corvane::scalarInt(ReplayFlag, "ReplayFlag"), MyWantDiag, sSigma));
}

extern "C" SEXP test_FillCrossWantDiag(SEXP CrossModel, SEXP BetaHybridLevel, SEXP MyWantDiag,
                                       SEXP sCrossPos, SEXP sAsymFlag, SEXP sCrossTau,
                                       SEXP sJFirst, SEXP sJSecond, SEXP sKFirst,
                                       SEXP sKSecond) {
  return statusValue(FillCrossWantDiag(
      0, corvane::scalarInt(CrossModel, "CrossModel"),
      corvane::scalarInt(BetaHybridLevel, "BetaHybridLevel"), MyWantDiag, sCrossPos, sAsymFlag,
      sCrossTau, sJFirst, sJSecond, sKFirst, sKSecond));
}

extern "C" SEXP test_SampleTau(SEXP sBeta, SEXP stau, SEXP sTauFixed, SEXP sDpBeta, SEXP mtau,
                               SEXP dftau, SEXP OldBeta, SEXP sTolerance) {
  TauCall call{sBeta, stau, sTauFixed, sDpBeta, mtau, dftau, OldBeta, sTolerance, nullptr, 0};
  corvane::RunWithRNG(tauBody, &call, freeRecord, &call.record);
  return statusValue(call.status);
}

extern "C" SEXP test_UpdateSigma(SEXP sSigma, SEXP sY, SEXP sBeta, SEXP sXtX, SEXP sXtY,
                                 SEXP sfW, SEXP sSumYSq, SEXP smSigma, SEXP sdfSigma,
                                 SEXP sLikelihood, SEXP OldBeta, SEXP sTolerance) {
  SigmaCall call{{sSigma, sY, sBeta, sXtX, sXtY, sfW, sSumYSq, smSigma, sdfSigma, sLikelihood,
                  OldBeta, sTolerance},
                 0};
  corvane::RunWithRNG(sigmaBody, &call);
  return statusValue(call.status);
}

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

// For the benchmarks: seconds per one dpotrf of sQ and two dtrsv with its factor (the floor of
// a coefficient draw), averaged over sReps repetitions; the copy that restores the matrix
// before each factorisation is not timed.
SEXP test_fast_floor_seconds(SEXP sQ, SEXP sXtY, SEXP sReps) {
  corvane::Matrix Q = corvane::matrix(sQ, "sQ");
  int n = Q.rows;
  corvane::DoubleVec xty = corvane::doubles(sXtY, "sXtY", n);
  int reps = corvane::scalarInt(sReps, "sReps");
  if (n < 1 || Q.cols != n || reps < 1) Rf_error("sQ must be square and sReps positive");
  SEXP work = PROTECT(Rf_allocVector(REALSXP, static_cast<R_xlen_t>(n) * n));
  SEXP vec = PROTECT(Rf_allocVector(REALSXP, n));
  double seconds = 0.0;
  int one = 1, info = 0;
  for (int r = 0; r < reps; ++r) {
    std::memcpy(REAL(work), Q.data, sizeof(double) * static_cast<size_t>(n) * n);
    std::memcpy(REAL(vec), xty.data, sizeof(double) * static_cast<size_t>(n));
    auto start = std::chrono::steady_clock::now();
    F77_CALL(dpotrf)("L", &n, REAL(work), &n, &info FCONE);
    F77_CALL(dtrsv)("L", "N", "N", &n, REAL(work), &n, REAL(vec), &one FCONE FCONE FCONE);
    F77_CALL(dtrsv)("L", "T", "N", &n, REAL(work), &n, REAL(vec), &one FCONE FCONE FCONE);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  UNPROTECT(2);
  return Rf_ScalarReal(seconds / reps);
}
