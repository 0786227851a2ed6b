// Test shims: thin .Call wrappers around internal routines, for the package's tests; compiled
// only when CORVANE_TEST_SHIMS is set (see test_shims.h).
#include "RDiallel/test_shims.h"

#if CORVANE_TEST_SHIMS

#include <chrono>
#include <cstring>

#include "entries.h"
#include "assessment/assessment.h"
#include "augmentation/augmentation.h"
#include "regression/fast_draw.h"
#include "RDiallel/stages.h"
#include "regression/sparse_draw.h"
#include "variance/scale_move.h"
#include "variance/variance.h"
#include "variates/truncated.h"

// Internal code lives in namespace corvane; the .Call entries here are extern "C".
using namespace corvane;

// --- regression and variance ---

namespace {

// A status as an R integer.
SEXP statusValue(int status) { return Rf_ScalarInteger(status); }

// Cleanup callback handed the address of the record pointer, not the pointer itself, because the
// record does not exist yet when the cleanup is registered. If MakeStructDpBeta raises its R
// error, the field still holds the null it started with. Clearing it afterwards leaves no dangling
// pointer behind in the call struct.
void freeRecord(void* data) {
  StructDpBeta_t** record = static_cast<StructDpBeta_t**>(data);
  deleteStDpBeta(*record);
  *record = nullptr;
}

struct CholCall {
  SEXP sQ, sOutiChol, sI, sBlockLen, sBlockStart;
};

// Carries the arguments through the void pointer of a protected callback. The standard form fills
// args[0] to args[5] and leaves the other four null; the blocked form fills all ten, starting with
// sXtX, so the same index means different things in the two forms.
struct DrawCall {
  SEXP args[10];
  bool blocked;
  int status;
};

// The callback has to return an R object, so the integer status travels back through the struct.
// When blocked is false, a[6] to a[9] are null and must not be read.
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

// Stores the record in the call struct before making any R object: a failed allocation further
// down leaves this function by an R error, and the cleanup then finds the record through that
// field.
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
  // StartX and LenX have one element per group, OnList has TotalLen elements. With 2 groups and a
  // TotalLen of 3, the three integer vectors come out with lengths 2, 2 and 3.
  const int lengths[3] = {rec->NumGroups, rec->NumGroups, rec->TotalLen};
  for (int a = 0; a < 3; ++a) {
    // The new vector is attached to the protected list before anything else is allocated, so it
    // needs no protection of its own. The 16-bit values are widened to R integers, which hold the
    // largest of them, 65535, without loss.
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

// Keeps one record across all rounds, since the start values remembered in it have to survive from
// one round to the next. The loop ends at the first status other than 1 and that status is
// reported; with zero iterations the status is 1.
SEXP fillBody(void* data) {
  FillCall* c = static_cast<FillCall*>(data);
  c->record = MakeStructDpBeta(c->sDpBeta);
  // This has to come before the loop, while MyWantDiag still holds its start values. When it is
  // left out, the first FillMyWantDiag call records them itself, so both settings of the flag
  // should lead to the same numbers.
  if (c->remember) RememberUngroupedPrior(c->record, c->MyWantDiag, c->sTauFixed, c->stau);
  c->status = 1;
  for (int k = 0; k < c->iterations && c->status == 1; ++k) {
    c->status = FillMyWantDiag(c->MyWantDiag, c->stau, c->sTauFixed, 0, 0, R_NilValue, c->record,
                               c->sQ);
    // FillsQ scales MyWantDiag in place, and the next FillMyWantDiag undoes that for ungrouped
    // coefficients. With a start value of 0.5 and sigma^2 of 4, the entry is 2 after FillsQ, goes
    // back to 0.5 and becomes 2 again in the next round, not 8.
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

// Compiles the membership matrix and samples in one protected body, so an R error from SampleTau's
// own checks still reaches the cleanup with the record already stored in the struct.
SEXP tauBody(void* data) {
  TauCall* c = static_cast<TauCall*>(data);
  c->record = MakeStructDpBeta(c->sDpBeta);
  c->status = SampleTau(c->sBeta, c->stau, c->sTauFixed, c->record, c->mtau, c->dftau,
                        c->OldBeta, c->sTolerance);
  return R_NilValue;
}

// Holds the twelve arguments in the order of UpdateSigma's parameters, which sigmaBody passes on
// by position. A change to that parameter list has to be made in the shim's initialiser and in
// sigmaBody together.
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

// sBlockLen alone selects the form; when it is not given, sBlockStart is ignored. Unlike the
// drawing routines, this one reports success as 0.
extern "C" SEXP test_CalculateCholAndInverse(SEXP sQ, SEXP sOutiChol, SEXP sI, SEXP sBlockLen,
                                             SEXP sBlockStart) {
  const int status = corvane::given(sBlockLen)
                         ? CalculateCholAndInverse(sQ, sOutiChol, sI, sBlockLen, sBlockStart)
                         : CalculateCholAndInverse(sQ, sOutiChol, sI);
  return statusValue(status);
}

extern "C" SEXP test_DrawABayesRegression(SEXP sQ, SEXP sXtY, SEXP sSigma, SEXP sOutiChol,
                                          SEXP sI, SEXP sBeta) {
  // The trailing 0 is a placeholder that drawBody overwrites. No cleanup is passed to RunWithRNG
  // because this call owns nothing outside R's memory.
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
  // The pointer starts as null so that the cleanup has a defined value to read even if compilation
  // stops with an error. RunProtected is enough here, as building the record draws no random
  // numbers.
  RecordCall call{sDpBeta, nullptr};
  return corvane::RunProtected(recordFieldsBody, &call, freeRecord, &call.record);
}

// Compiles sDpBeta, then runs sIterations rounds of FillMyWantDiag (followed by FillsQ with
// both flags 0 when sXtX is given) on one record, as the sampler's loop does. With sRemember
// TRUE the start values are recorded explicitly first.
extern "C" SEXP test_FillMyWantDiag(SEXP MyWantDiag, SEXP stau, SEXP sTauFixed, SEXP sDpBeta,
                                    SEXP sQ, SEXP sXtX, SEXP sSigma, SEXP sIterations,
                                    SEXP sRemember) {
  // The iteration count is converted while the struct is being filled, so a bad value raises its
  // error before a record exists. Comparing with TRUE makes an NA in sRemember count as FALSE.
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
  // The leading 0 fills FillCrossWantDiag's unused first parameter, which the R-level signature
  // leaves out.
  return statusValue(FillCrossWantDiag(
      0, corvane::scalarInt(CrossModel, "CrossModel"),
      corvane::scalarInt(BetaHybridLevel, "BetaHybridLevel"), MyWantDiag, sCrossPos, sAsymFlag,
      sCrossTau, sJFirst, sJSecond, sKFirst, sKSecond));
}

extern "C" SEXP test_SampleTau(SEXP sBeta, SEXP stau, SEXP sTauFixed, SEXP sDpBeta, SEXP mtau,
                               SEXP dftau, SEXP OldBeta, SEXP sTolerance) {
  TauCall call{sBeta, stau, sTauFixed, sDpBeta, mtau, dftau, OldBeta, sTolerance, nullptr, 0};
  // Sampling needs both the random-number state and the release of the record, hence the form of
  // RunWithRNG that also takes a cleanup and the address of the record pointer.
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

// One struct serves three routines with different argument orders. Each shim stores its arguments
// at the positions of its own signature, while values the routine wants as plain C numbers are
// also converted into df, iter or verbose. The original objects stay in args only to keep the
// numbering aligned.
struct AugmentCall {
  SEXP args[14];
  double df;
  int iter;
  int verbose;
  int status;
};

// Index 9 is skipped because it holds dfTNoise as an R object and UpdateTNoise takes it as a
// double from df. The routine's last parameter, the work buffer, is left at its R_NilValue
// default.
SEXP runUpdateTNoise(void* data) {
  AugmentCall* c = static_cast<AugmentCall*>(data);
  SEXP* a = c->args;
  c->status = UpdateTNoise(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], c->df, a[10],
                           a[11], a[12], a[13]);
  return R_NilValue;
}

// Indices 11 and 13 hold iter and Verbose as R objects and are replaced here by the converted
// integers. dfTNoise at index 7 is passed as an object, since this routine, unlike UpdateTNoise,
// reads it from R itself.
SEXP runImputeMissingY(void* data) {
  AugmentCall* c = static_cast<AugmentCall*>(data);
  SEXP* a = c->args;
  c->status = ImputeMissingY(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9], a[10],
                             c->iter, a[12], c->verbose);
  return R_NilValue;
}

// Index 12 holds iter as an R object and is replaced by the converted integer; index 13 is
// R_NilValue padding.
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
  // dfTNoise appears twice: as an object to hold position 9, and converted to the double that is
  // really used. The conversion runs before RunWithRNG, so a malformed value is refused before the
  // random-number state is involved.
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

SEXP test_CheckImputeMissingYArguments(SEXP MissingYIndices, SEXP sY, SEXP sXtY, SEXP sSumYSq,
                                       SEXP sX, SEXP sBeta, SEXP sOnsigma, SEXP dfTNoise,
                                       SEXP sVecOWeights, SEXP iter, SEXP ImputedYChain) {
  // The routine returns nothing and signals a bad argument by an R error, so a NULL result from
  // this shim means that the checks passed.
  CheckImputeMissingYArguments(MissingYIndices, sY, sXtY, sSumYSq, sX, sBeta, sOnsigma, dfTNoise,
                               sVecOWeights, corvane::scalarInt(iter, "iter"), ImputedYChain);
  return R_NilValue;
}

SEXP test_CheckReplayGenderArguments(SEXP sY, SEXP AllX, SEXP GXX, SEXP ListUnknownGender,
                                     SEXP ImputedGender, SEXP sGenderPrior, SEXP OnSigma,
                                     SEXP OnBeta, SEXP sXtX, SEXP sXtY, SEXP iter) {
  CheckReplayGenderArguments(sY, AllX, GXX, ListUnknownGender, ImputedGender, sGenderPrior,
                             OnSigma, OnBeta, sXtX, sXtY, corvane::scalarInt(iter, "iter"));
  return R_NilValue;
}

// --- variates ---

// --- assessment and utilities ---

// Console printers: the arguments are checked so that no call reads outside the R vector.
SEXP test_PrintVector(SEXP sValues, SEXP sCount) {
  const corvane::IntVec values = corvane::integers(sValues, "sValues");
  const int n = corvane::scalarInt(sCount, "sCount");
  // A count below the vector's length is accepted and prints just the leading elements: with five
  // values and a count of 3, the first three are handed over.
  if (n > values.size) Rf_error("sCount (%d) exceeds the length of sValues", n);
  PrintVector(values.data, n);
  return R_NilValue;
}

SEXP test_PrintRMatrix(SEXP sValues, SEXP sRows, SEXP sCols) {
  const corvane::DoubleVec values = corvane::doubles(sValues, "sValues");
  const int rows = corvane::scalarInt(sRows, "sRows");
  const int cols = corvane::scalarInt(sCols, "sCols");
  // Elements (i, j) with i < min(rows, 8) and j < min(cols, 8) are read, at i + j * rows.
  if (rows > 0 && cols > 0) {
    const R_xlen_t lastRow = rows < 8 ? rows : 8;
    const R_xlen_t lastCol = cols < 8 ? cols : 8;
    // Tests the highest position the printer reads, not the full size. For a 10 x 3 matrix that is
    // 7 + 2 * 10 = 27, so 28 values are enough although the matrix has 30. The arithmetic is in
    // R_xlen_t because the column step times a large row count can exceed an int.
    if ((lastRow - 1) + (lastCol - 1) * static_cast<R_xlen_t>(rows) >= values.size)
      Rf_error("sValues is too short for a %d x %d matrix", rows, cols);
  }
  PrintRMatrix(values.data, rows, cols);
  return R_NilValue;
}

// sNullHandle true: hand the printer no object at all (a null handle) instead of sObject.
SEXP test_PrintFeatures(SEXP sObject, SEXP sName, SEXP sNullHandle) {
  // The type test has to come first: XLENGTH and STRING_ELT may be applied only once sName is
  // known to be a character vector. NA is refused because CHAR would turn it into the ordinary
  // text "NA".
  if (TYPEOF(sName) != STRSXP || XLENGTH(sName) != 1 || STRING_ELT(sName, 0) == NA_STRING)
    Rf_error("sName must be one string");
  const bool nullHandle = corvane::scalarInt(sNullHandle, "sNullHandle") != 0;
  PrintFeatures(nullHandle ? nullptr : sObject, CHAR(STRING_ELT(sName, 0)));
  return R_NilValue;
}

// Cross-model imputers. The shim redraws a copy of sTau (the caller's vector is left as it was)
// and returns the copy. Before the call it checks every index the routine will read against the
// array it addresses, and that the index lists read together are long enough.
namespace {

// The three imputers share this signature, which lets one shim drive them all through a pointer.
typedef int (*CrossImputer)(int, double*, double*, int, double*, SEXP, SEXP, SEXP, SEXP, double,
                            double);

// Selects the index checks that belong to a routine. It travels beside the function pointer and
// must name the same model, or the checks would cover different reads from those the routine
// makes.
enum class Imputer { Model36, Model9, Model47 };

// Pairs each list with its R argument name, in the order A1, A2, B1, B2 used by the enum below, so
// that an error can name the argument the caller passed.
struct IndexLists {
  SEXP list[4];
  const char* name[4];
};
enum { A1 = 0, A2 = 1, B1 = 2, B2 = 3 };

// For two lists read with one counter that runs over the list `loop`. Extra elements in the other
// list do no harm, so only a shorter one is refused.
void requireLength(const IndexLists& lists, int which, int loop) {
  if (Rf_xlength(lists.list[which]) < Rf_xlength(lists.list[loop]))
    Rf_error("%s must be at least as long as %s", lists.name[which], lists.name[loop]);
}

// Entries 0 .. n-1 of the list, plus offset, must address elements of an array of `size`.
void requireInside(const IndexLists& lists, int which, R_xlen_t n, long long offset,
                   R_xlen_t size, const char* array) {
  // The caller must have made sure that the list has n entries, which is why requireLength comes
  // before this check wherever n is another list's length.
  for (R_xlen_t i = 0; i < n; ++i) {
    const int v = corvane::elementAsInt(lists.list[which], i);
    // NA is mapped to -1 so that the range test below rejects it, and the sum is formed in 64 bits
    // so that adding the offset cannot overflow. With an offset of 3 and a size of 7, entry 3
    // gives position 6 and passes, while entry 4 gives 7 and fails.
    const long long pos = v == NA_INTEGER ? -1 : static_cast<long long>(v) + offset;
    if (pos < 0 || pos >= size)
      Rf_error("%s[%lld] (+ %lld) addresses position %lld, outside %s (length %lld)",
               lists.name[which], static_cast<long long>(i) + 1, offset, pos, array,
               static_cast<long long>(size));
  }
}

// Mirrors the reads of each imputer, so a change to an imputer's indexing has to be repeated here.
// Mode 1 runs over the A1 and B1 lists, with model-specific use of the others; any other mode
// looks at A2 and B2 alone and leaves A1 and B1 unchecked.
void checkCrossImpute(Imputer kind, int mode, const IndexLists& x, R_xlen_t nTau,
                      R_xlen_t nBeta) {
  const R_xlen_t lenA1 = Rf_xlength(x.list[A1]);
  const R_xlen_t lenA2 = Rf_xlength(x.list[A2]);
  if (mode == 1) {
    switch (kind) {
      case Imputer::Model36:
        requireLength(x, B1, A1);
        requireLength(x, B2, A1);
        requireInside(x, B2, lenA1, 0, nTau, "sTau");
        break;
      case Imputer::Model9:
        requireLength(x, B1, A1);
        requireLength(x, B2, A2);
        requireInside(x, A2, lenA2, 0, nTau, "sTau");
        // In this model the second pair of lists addresses sTau directly but sBeta after the first
        // length(sIndexA1) coefficients. With three entries in sIndexA1, an entry of 2 in sIndexA2
        // means sTau[2] and sBeta[5], so sBeta needs at least six elements.
        requireInside(x, A2, lenA2, lenA1, nBeta, "sBeta");
        requireInside(x, B2, lenA2, 0, nTau, "sTau");
        requireInside(x, B2, lenA2, lenA1, nBeta, "sBeta");
        break;
      case Imputer::Model47:
        requireLength(x, B1, A1);
        // Here the bound is on the number of entries, in addition to the check of their values
        // below.
        if (lenA1 > nTau) Rf_error("sIndexA1 must not be longer than sTau");
        break;
    }
    // These checks are common to the three models. Reading lenA1 entries of B1 is possible because
    // each case above has already compared the lengths of B1 and A1.
    requireInside(x, A1, lenA1, 0, nTau, "sTau");
    requireInside(x, A1, lenA1, 0, nBeta, "sBeta");
    requireInside(x, B1, lenA1, 0, nTau, "sTau");
    requireInside(x, B1, lenA1, 0, nBeta, "sBeta");
  } else {
    requireLength(x, B2, A2);
    requireInside(x, A2, lenA2, 0, nTau, "sTau");
    requireInside(x, A2, lenA2, 0, nBeta, "sBeta");
    requireInside(x, B2, lenA2, 0, nTau, "sTau");
    requireInside(x, B2, lenA2, 0, nBeta, "sBeta");
    // Outside mode 1 the shift is the length of sIndexA2 itself, and the unshifted positions are
    // checked as well. With four entries in the list, an entry of 1 has to be valid as sBeta[1]
    // and as sBeta[5].
    if (kind == Imputer::Model9) requireInside(x, A2, lenA2, lenA2, nBeta, "sBeta");
    if (kind == Imputer::Model47 && lenA2 > nTau)
      Rf_error("sIndexA2 must not be longer than sTau");
  }
}

struct CrossImputeCall {
  CrossImputer routine;
  int numTau;
  double* tau;
  int mode;
  double* beta;
  SEXP indexA1, indexA2, indexB1, indexB2;
  double priorScale, priorShape;
};

SEXP runCrossImpute(void* data) {
  CrossImputeCall* c = static_cast<CrossImputeCall*>(data);
  // The routine's spare pointer is passed as null and its return value is dropped; the shim's
  // result is the redrawn vector behind c->tau.
  c->routine(c->numTau, nullptr, c->tau, c->mode, c->beta, c->indexA1, c->indexA2, c->indexB1,
             c->indexB2, c->priorScale, c->priorShape);
  return R_NilValue;
}

// Common body of the three cross-model shims. Scalars are converted and the lists' types tested
// first, because checkCrossImpute reads list elements; sTau is copied only after every check has
// passed.
SEXP crossImputeShim(CrossImputer routine, Imputer kind, SEXP sNumTau, SEXP sTau, SEXP sMode,
                     SEXP sBeta, SEXP sIndexA1, SEXP sIndexA2, SEXP sIndexB1, SEXP sIndexB2,
                     SEXP sPriorScale, SEXP sPriorShape) {
  using namespace corvane;
  const int numTau = scalarInt(sNumTau, "sNumTau");
  const DoubleVec tau = doubles(sTau, "sTau");
  const int mode = scalarInt(sMode, "sMode");
  const DoubleVec beta = doubles(sBeta, "sBeta");
  IndexLists lists{{sIndexA1, sIndexA2, sIndexB1, sIndexB2},
                   {"sIndexA1", "sIndexA2", "sIndexB1", "sIndexB2"}};
  for (int k = 0; k < 4; ++k)
    if (!isIntOrReal(lists.list[k]))
      Rf_error("%s must be a numeric vector of 0-based positions", lists.name[k]);
  const double priorScale = scalarDouble(sPriorScale, "sPriorScale");
  const double priorShape = scalarDouble(sPriorShape, "sPriorShape");
  if (numTau > tau.size) Rf_error("sNumTau (%d) exceeds the length of sTau", numTau);
  checkCrossImpute(kind, mode, lists, tau.size, beta.size);

  // The copy stays protected while the imputer runs, since call.tau is a bare pointer that does
  // not keep the vector alive for R's garbage collector. sBeta is handed over without a copy.
  SEXP copy = PROTECT(Rf_duplicate(sTau));
  CrossImputeCall call{routine, numTau, REAL(copy), mode, beta.data, sIndexA1, sIndexA2,
                       sIndexB1, sIndexB2, priorScale, priorShape};
  RunWithRNG(runCrossImpute, &call);
  UNPROTECT(1);
  return copy;
}

}  // namespace

SEXP test_CrossImpute36(SEXP sNumTau, SEXP sTau, SEXP sMode, SEXP sBeta, SEXP sIndexA1,
                        SEXP sIndexA2, SEXP sIndexB1, SEXP sIndexB2, SEXP sPriorScale,
                        SEXP sPriorShape) {
  return crossImputeShim(CrossImpute36, Imputer::Model36, sNumTau, sTau, sMode, sBeta, sIndexA1,
                         sIndexA2, sIndexB1, sIndexB2, sPriorScale, sPriorShape);
}

SEXP test_CrossImpute9(SEXP sNumTau, SEXP sTau, SEXP sMode, SEXP sBeta, SEXP sIndexA1,
                       SEXP sIndexA2, SEXP sIndexB1, SEXP sIndexB2, SEXP sPriorScale,
                       SEXP sPriorShape) {
  return crossImputeShim(CrossImpute9, Imputer::Model9, sNumTau, sTau, sMode, sBeta, sIndexA1,
                         sIndexA2, sIndexB1, sIndexB2, sPriorScale, sPriorShape);
}

SEXP test_CrossImpute47(SEXP sNumTau, SEXP sTau, SEXP sMode, SEXP sBeta, SEXP sIndexA1,
                        SEXP sIndexA2, SEXP sIndexB1, SEXP sIndexB2, SEXP sPriorScale,
                        SEXP sPriorShape) {
  return crossImputeShim(CrossImpute47, Imputer::Model47, sNumTau, sTau, sMode, sBeta, sIndexA1,
                         sIndexA2, sIndexB1, sIndexB2, sPriorScale, sPriorShape);
}

// --- test shims: performance ---
namespace {

// sState: integer vector (held, n, ld), the caller's FastDrawState between shim calls.
FastDrawState readFastDrawState(SEXP sState) {
  corvane::IntVec v = corvane::integers(sState, "sState", 3);
  FastDrawState state;
  state.held = v[0];
  state.n = v[1];
  state.ld = v[2];
  return state;
}

// Writes into the caller's own vector, which is how the state reaches the next shim call. It does
// not check the type or length itself and relies on readFastDrawState having accepted the same
// sState earlier in the shim.
void writeFastDrawState(SEXP sState, const FastDrawState& state) {
  INTEGER(sState)[0] = state.held;
  INTEGER(sState)[1] = state.n;
  INTEGER(sState)[2] = state.ld;
}

struct FastDrawCall {
  SEXP args[10];
  FastDrawState* state;  // null: the standard routine
  bool blocked;
  int status;
};

// Two choices give four routines: blocked selects the argument list, and a non-null state selects
// the fast form. The fast and reference shims share this body, so they run under the same
// random-number handling and can be compared from the same seed.
SEXP runFastDrawCall(void* data) {
  FastDrawCall* call = static_cast<FastDrawCall*>(data);
  SEXP* a = call->args;
  if (call->blocked)
    call->status =
        call->state ? FastDrawABayesRegression(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7],
                                               a[8], a[9], call->state)
                    : DrawABayesRegression(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8],
                                           a[9]);
  else
    call->status = call->state
                       ? FastDrawABayesRegression(a[0], a[1], a[2], a[3], a[4], a[5], call->state)
                       : DrawABayesRegression(a[0], a[1], a[2], a[3], a[4], a[5]);
  return R_NilValue;
}

}  // namespace

SEXP test_fast_draw(SEXP sQ, SEXP sXtY, SEXP sSigma, SEXP sOutiChol, SEXP sI, SEXP sBeta,
                    SEXP sState) {
  FastDrawState state = readFastDrawState(sState);
  FastDrawCall call{{sQ, sXtY, sSigma, sOutiChol, sI, sBeta}, &state, false, 0};
  corvane::RunWithRNG(runFastDrawCall, &call);
  // The state is copied back only after the draw has returned. A test that changes sState,
  // sOutiChol or sI between calls breaks the link between the state and the matrices it describes.
  writeFastDrawState(sState, state);
  return Rf_ScalarInteger(call.status);
}

SEXP test_fast_fill_inverses(SEXP sOutiChol, SEXP sI, SEXP sState) {
  FastDrawState state = readFastDrawState(sState);
  // Completes inverses that an earlier fast draw left pending, so it needs the sOutiChol, sI and
  // sState of that draw. It draws nothing and therefore runs without the random-number wrapper.
  int status = FillDrawInverses(sOutiChol, sI, &state);
  writeFastDrawState(sState, state);
  return Rf_ScalarInteger(status);
}

SEXP test_fast_reference_draw(SEXP sQ, SEXP sXtY, SEXP sSigma, SEXP sOutiChol, SEXP sI,
                              SEXP sBeta) {
  // The null state selects the standard routine, giving a reference result for the arguments
  // test_fast_draw takes.
  FastDrawCall call{{sQ, sXtY, sSigma, sOutiChol, sI, sBeta}, nullptr, false, 0};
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
  // The cast comes before the product: for n = 50000, n * n is 2.5e9, which no longer fits an int.
  SEXP work = PROTECT(Rf_allocVector(REALSXP, static_cast<R_xlen_t>(n) * n));
  SEXP vec = PROTECT(Rf_allocVector(REALSXP, n));
  double seconds = 0.0;
  int one = 1, info = 0;
  for (int r = 0; r < reps; ++r) {
    // dpotrf overwrites its input with the factor and dtrsv its right-hand side with the solution,
    // so both are restored in every repetition; otherwise the second round would factor the first
    // round's result.
    std::memcpy(REAL(work), Q.data, sizeof(double) * static_cast<size_t>(n) * n);
    std::memcpy(REAL(vec), xty.data, sizeof(double) * static_cast<size_t>(n));
    auto start = std::chrono::steady_clock::now();
    F77_CALL(dpotrf)("L", &n, REAL(work), &n, &info FCONE);
    // The two solves use the lower factor L of Q = LL': first Lv = XtY, then L'x = v, which
    // together solve Qx = XtY. With n = 1, Q = 4 and XtY = 8, L is 2, v is 4 and x is 2.
    F77_CALL(dtrsv)("L", "N", "N", &n, REAL(work), &n, REAL(vec), &one FCONE FCONE FCONE);
    F77_CALL(dtrsv)("L", "T", "N", &n, REAL(work), &n, REAL(vec), &one FCONE FCONE FCONE);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  UNPROTECT(2);
  return Rf_ScalarReal(seconds / reps);
}

SEXP test_fast_block_draw(SEXP sXtX, SEXP sQ, SEXP sXtY, SEXP sSigma, SEXP sXtResid,
                          SEXP sMiniOutiChol, SEXP sMiniI, SEXP sBeta, SEXP sBlockLen,
                          SEXP sBlockStart, SEXP sState) {
  FastDrawState state = readFastDrawState(sState);
  // The blocked argument list begins with sXtX and puts sQ second, so the order differs from the
  // standard form's even in its first entries.
  FastDrawCall call{{sXtX, sQ, sXtY, sSigma, sXtResid, sMiniOutiChol, sMiniI, sBeta, sBlockLen,
                     sBlockStart},
                    &state, true, 0};
  corvane::RunWithRNG(runFastDrawCall, &call);
  writeFastDrawState(sState, state);
  return Rf_ScalarInteger(call.status);
}

SEXP test_fast_reference_block_draw(SEXP sXtX, SEXP sQ, SEXP sXtY, SEXP sSigma, SEXP sXtResid,
                                    SEXP sMiniOutiChol, SEXP sMiniI, SEXP sBeta,
                                    SEXP sBlockLen, SEXP sBlockStart) {
  FastDrawCall call{{sXtX, sQ, sXtY, sSigma, sXtResid, sMiniOutiChol, sMiniI, sBeta, sBlockLen,
                     sBlockStart},
                    nullptr, true, 0};
  corvane::RunWithRNG(runFastDrawCall, &call);
  return Rf_ScalarInteger(call.status);
}

SEXP test_sparse_draw(SEXP sX, SEXP sD, SEXP sB, SEXP sV, SEXP sZ) {
  corvane::Matrix X = corvane::matrix(sX, "sX");
  const int n = X.rows, p = X.cols;
  if (n < 1 || p < 1) Rf_error("sX must have at least one row and one column");
  corvane::DoubleVec d = corvane::doubles(sD, "sD", p);
  corvane::DoubleVec b = corvane::doubles(sB, "sB", p);
  corvane::DoubleVec z = corvane::doubles(sZ, "sZ", p);
  const double v = corvane::scalarDouble(sV, "sV");
  corvane::SparseDesign design;
  // Analyses the dense matrix as columns once, after the argument checks. The resulting design is
  // used both for the reported ordering and for the draw.
  corvane::AnalyseSparseDesign(corvane::ColumnsOfDense(X.data, n, p), &design);
  SEXP out = PROTECT(Rf_allocVector(VECSXP, 3));
  SEXP beta = PROTECT(Rf_allocVector(REALSXP, p));
  SEXP block = PROTECT(Rf_allocVector(INTSXP, p));
  SEXP position = PROTECT(Rf_allocVector(INTSXP, p));
  for (int c = 0; c < p; ++c) {
    // The block and position of each column are copied out before SparseDraw receives the design
    // through a non-const pointer, so they describe the result of the analysis and are returned
    // even when the draw fails.
    INTEGER(block)[c] = design.blockOf[c];
    INTEGER(position)[c] = corvane::SparsePosition(design, c);
  }
  const int status = corvane::SparseDraw(&design, d.data, b.data, v, z.data, REAL(beta));
  // A status other than 1 is reported as a NULL in place of beta, so the possibly incomplete
  // vector does not reach the caller.
  SET_VECTOR_ELT(out, 0, status == 1 ? beta : R_NilValue);
  SET_VECTOR_ELT(out, 1, block);
  SET_VECTOR_ELT(out, 2, position);
  SEXP names = PROTECT(Rf_allocVector(STRSXP, 3));
  SET_STRING_ELT(names, 0, Rf_mkChar("beta"));
  SET_STRING_ELT(names, 1, Rf_mkChar("block"));
  SET_STRING_ELT(names, 2, Rf_mkChar("position"));
  Rf_setAttrib(out, R_NamesSymbol, names);
  UNPROTECT(5);
  return out;
}

// --- scale move ---

namespace {

struct OrbitCall {
  corvane::ScaleTerms terms;
  int draws, shift;
  double* out;
};

// Applies repeated scale draws to a local copy of the terms, so each draw starts from the point
// the previous one reached. No coefficients are needed, because the terms can be rescaled
// directly.
SEXP orbitBody(void* data) {
  OrbitCall& c = *static_cast<OrbitCall*>(data);
  corvane::ScaleTerms t = c.terms;
  double s = 0.0;
  for (int k = 0; k < c.draws; ++k) {
    const double f = corvane::DrawScaleFactor(t, c.shift);
    // The next point of the orbit: u and tau scale with c and c^2, e does not.
    t.quad *= f * f;
    t.cross *= f;
    t.tau *= f * f;
    // Element k is the log of the product of the first k + 1 factors. Factors 2 and 0.5 give 0.693
    // and then 0, while quad and tau go to four times their start value and back.
    s += std::log(f);
    c.out[k] = s;
  }
  return R_NilValue;
}

// Holds the inputs of both forms of the move: form 1 reads XtX and XtY, any other form reads X, y
// and w. The pointers refer to R vectors or R_alloc memory, so the struct owns nothing.
struct MoveCall {
  int form;
  int n, p;
  const double *XtX, *XtY, *X, *y, *w;
  corvane::ScaleClasses classes;
  double *beta, *tau, sigmaSq, change;
};

SEXP moveBody(void* data) {
  MoveCall& c = *static_cast<MoveCall*>(data);
  if (c.form == 1) {
    // R_alloc memory is reclaimed by R when the .Call ends, also after an error, so nothing in
    // this function is freed by hand.
    double* work = reinterpret_cast<double*>(R_alloc(c.p, sizeof(double)));
    c.change = corvane::MoveScalesByStatistics(c.p, c.XtX, c.XtY, c.classes, c.beta, c.tau,
                                            c.sigmaSq, work);
    return R_NilValue;
  }
  // Every observation its own row: the rows of X compressed, the fit X beta.
  int* start = reinterpret_cast<int*>(R_alloc(c.n + 1, sizeof(int)));
  // Sized for the worst case in which X has no zeros; the entries really used are counted by
  // start[n].
  int* col = reinterpret_cast<int*>(R_alloc(static_cast<std::size_t>(c.n) * c.p, sizeof(int)));
  double* val =
      reinterpret_cast<double*>(R_alloc(static_cast<std::size_t>(c.n) * c.p, sizeof(double)));
  double* fit = reinterpret_cast<double*>(R_alloc(c.n, sizeof(double)));
  double* wy = reinterpret_cast<double*>(R_alloc(c.n, sizeof(double)));
  start[0] = 0;
  for (int i = 0; i < c.n; ++i) {
    int at = start[i];
    fit[i] = 0.0;
    for (int j = 0; j < c.p; ++j) {
      const double x = c.X[static_cast<R_xlen_t>(j) * c.n + i];
      fit[i] += x * c.beta[j];
      // Zeros are left out of the compressed row. For a row (0, 3, 0, 5) with start[i] = 2,
      // positions 2 and 3 receive columns 1 and 3 with values 3 and 5, and start[i + 1] becomes 4.
      if (x == 0.0) continue;
      col[at] = j;
      val[at++] = x;
    }
    start[i + 1] = at;
    wy[i] = c.w[i] * c.y[i];
  }
  // The count has to be known before the row arrays can be allocated, and ListScaleRows then fills
  // them. A count of zero still requests one element, which avoids a zero-length allocation.
  const int entries = corvane::CountScaleRowEntries(c.n, nullptr, start);
  int* rowStart = reinterpret_cast<int*>(R_alloc(c.n + 1, sizeof(int)));
  int* rowCol = reinterpret_cast<int*>(R_alloc(entries > 0 ? entries : 1, sizeof(int)));
  double* rowVal = reinterpret_cast<double*>(R_alloc(entries > 0 ? entries : 1, sizeof(double)));
  int* rowCls = reinterpret_cast<int*>(R_alloc(entries > 0 ? entries : 1, sizeof(int)));
  corvane::ListScaleRows(c.n, nullptr, start, col, val, c.classes, rowStart, rowCol, rowVal,
                         rowCls);
  corvane::ScaleRows rows;
  rows.count = c.n;
  rows.start = rowStart;
  rows.col = rowCol;
  rows.val = rowVal;
  rows.cls = rowCls;
  rows.weight = c.w;
  rows.weightedY = wy;
  // One column more than there are classes, because class numbers run from 0 to count. Ten rows
  // and two classes need 30 doubles.
  double* work = reinterpret_cast<double*>(
      R_alloc(static_cast<std::size_t>(c.n) * (c.classes.count + 1), sizeof(double)));
  // Must run before the move: work is uninitialised until this call fills it from the current
  // beta, and MoveScalesByRows takes both fit and work as its starting state.
  corvane::SplitFitByClass(rows, c.classes, c.beta, fit, work);
  c.change = corvane::MoveScalesByRows(rows, c.classes, c.beta, c.tau, c.sigmaSq, fit, work);
  return R_NilValue;
}

}  // namespace

SEXP test_scale_orbit(SEXP sTerms, SEXP sDraws, SEXP sShift) {
  corvane::DoubleVec v = corvane::doubles(sTerms, "sTerms", 7);
  OrbitCall c;
  c.terms.quad = v[0];
  c.terms.cross = v[1];
  // The terms arrive as one numeric vector in a fixed order, so this count comes in as a double
  // and is truncated to an int.
  c.terms.members = static_cast<int>(v[2]);
  c.terms.tau = v[3];
  c.terms.shape = v[4];
  c.terms.scale = v[5];
  c.terms.sigmaSq = v[6];
  c.draws = corvane::scalarInt(sDraws, "sDraws");
  c.shift = corvane::scalarInt(sShift, "sShift");
  // Checked before the allocation, which cannot take a negative length. Zero is allowed and
  // returns an empty vector.
  if (c.draws < 0) Rf_error("sDraws must not be negative");
  SEXP out = PROTECT(Rf_allocVector(REALSXP, c.draws));
  c.out = REAL(out);
  corvane::RunWithRNG(orbitBody, &c);
  UNPROTECT(1);
  return out;
}

SEXP test_scale_move(SEXP sForm, SEXP sXtX, SEXP sXtY, SEXP sX, SEXP sY, SEXP sW, SEXP sClassOf,
                     SEXP sBeta, SEXP sTau, SEXP sPrior, SEXP sSigma) {
  MoveCall c;
  c.form = corvane::scalarInt(sForm, "sForm");
  // X fixes n and p, against which the other arguments are checked. All of them are checked
  // whatever the form, so even a call that does not use sXtX must supply a p x p matrix.
  corvane::Matrix X = corvane::matrix(sX, "sX");
  c.n = X.rows;
  c.p = X.cols;
  c.X = X.data;
  c.XtX = corvane::matrixOf(sXtX, "sXtX", c.p, c.p).data;
  c.XtY = corvane::doubles(sXtY, "sXtY", c.p).data;
  c.y = corvane::doubles(sY, "sY", c.n).data;
  c.w = corvane::doubles(sW, "sW", c.n).data;
  corvane::IntVec classOf = corvane::integers(sClassOf, "sClassOf", c.p);
  corvane::DoubleVec tau0 = corvane::doubles(sTau, "sTau");
  const int ntau = static_cast<int>(tau0.size);
  corvane::Matrix prior = corvane::matrixOf(sPrior, "sPrior", ntau, 2);
  // Must precede ListScaleClasses, which works from these numbers to fill arrays sized for ntau
  // classes. With two scales, 0, 1 and 2 are accepted and 3 is refused.
  for (int j = 0; j < c.p; ++j)
    if (classOf[j] < 0 || classOf[j] > ntau) Rf_error("sClassOf must hold 0 .. length(sTau)");
  int* members = reinterpret_cast<int*>(R_alloc(ntau > 0 ? ntau : 1, sizeof(int)));
  int* memberStart = reinterpret_cast<int*>(R_alloc(ntau + 1, sizeof(int)));
  int* member = reinterpret_cast<int*>(R_alloc(c.p, sizeof(int)));
  corvane::ListScaleClasses(c.p, ntau, classOf.data, members, memberStart, member);
  c.classes.count = ntau;
  c.classes.classOf = classOf.data;
  c.classes.members = members;
  c.classes.memberStart = memberStart;
  c.classes.member = member;
  c.classes.shape = prior.data;
  // sPrior is stored by column with one row per scale: the first column is the shape, the second
  // the scale. For three scales, elements 0 to 2 are shapes and 3 to 5 are scales.
  c.classes.scale = prior.data + ntau;
  c.sigmaSq = corvane::scalarDouble(sSigma, "sSigma");
  SEXP out = PROTECT(Rf_allocVector(VECSXP, 3));
  // The move updates beta and tau in place, so it works on copies. Putting them into the result
  // list at once means that the list returned at the end shows the moved values without further
  // copying.
  SEXP beta = PROTECT(Rf_duplicate(sBeta));
  SET_VECTOR_ELT(out, 0, beta);
  SEXP tau = PROTECT(Rf_duplicate(sTau));
  SET_VECTOR_ELT(out, 1, tau);
  // The length check runs on the copy, which has the same type and length as sBeta, so the pointer
  // handed to the move refers to the copy and not to the caller's vector.
  c.beta = corvane::doubles(beta, "sBeta", c.p).data;
  c.tau = REAL(tau);
  corvane::RunWithRNG(moveBody, &c);
  SET_VECTOR_ELT(out, 2, Rf_ScalarReal(c.change));
  UNPROTECT(3);
  return out;
}
#endif  // CORVANE_TEST_SHIMS
