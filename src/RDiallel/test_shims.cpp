// Test shims: thin .Call wrappers around internal routines, for the package's tests.
#include "RDiallel/test_shims.h"

#include "RDiallel/entries.h"
#include "assessment/assessment.h"
#include "augmentation/augmentation.h"
#include "regression/regression.h"
#include "variance/variance.h"
#include "variates/truncated.h"

// --- regression and variance ---

// --- augmentation ---

// --- variates ---

// --- assessment and utilities ---

// Console printers: the arguments are checked so that no call reads outside the R vector.
SEXP test_PrintVector(SEXP sValues, SEXP sCount) {
  const corvane::IntVec values = corvane::integers(sValues, "sValues");
  const int n = corvane::scalarInt(sCount, "sCount");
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
    if ((lastRow - 1) + (lastCol - 1) * static_cast<R_xlen_t>(rows) >= values.size)
      Rf_error("sValues is too short for a %d x %d matrix", rows, cols);
  }
  PrintRMatrix(values.data, rows, cols);
  return R_NilValue;
}

// sNullHandle true: hand the printer no object at all (a null handle) instead of sObject.
SEXP test_PrintFeatures(SEXP sObject, SEXP sName, SEXP sNullHandle) {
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

typedef int (*CrossImputer)(int, double*, double*, int, double*, SEXP, SEXP, SEXP, SEXP, double,
                            double);

enum class Imputer { Model36, Model9, Model47 };

struct IndexLists {
  SEXP list[4];
  const char* name[4];
};
enum { A1 = 0, A2 = 1, B1 = 2, B2 = 3 };

void requireLength(const IndexLists& lists, int which, int loop) {
  if (Rf_xlength(lists.list[which]) < Rf_xlength(lists.list[loop]))
    Rf_error("%s must be at least as long as %s", lists.name[which], lists.name[loop]);
}

// Entries 0 .. n-1 of the list, plus offset, must address elements of an array of `size`.
void requireInside(const IndexLists& lists, int which, R_xlen_t n, long long offset,
                   R_xlen_t size, const char* array) {
  for (R_xlen_t i = 0; i < n; ++i) {
    const int v = corvane::elementAsInt(lists.list[which], i);
    const long long pos = v == NA_INTEGER ? -1 : static_cast<long long>(v) + offset;
    if (pos < 0 || pos >= size)
      Rf_error("%s[%lld] (+ %lld) addresses position %lld, outside %s (length %lld)",
               lists.name[which], static_cast<long long>(i) + 1, offset, pos, array,
               static_cast<long long>(size));
  }
}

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
        requireInside(x, A2, lenA2, lenA1, nBeta, "sBeta");
        requireInside(x, B2, lenA2, 0, nTau, "sTau");
        requireInside(x, B2, lenA2, lenA1, nBeta, "sBeta");
        break;
      case Imputer::Model47:
        requireLength(x, B1, A1);
        if (lenA1 > nTau) Rf_error("sIndexA1 must not be longer than sTau");
        break;
    }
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
  c->routine(c->numTau, nullptr, c->tau, c->mode, c->beta, c->indexA1, c->indexA2, c->indexB1,
             c->indexB2, c->priorScale, c->priorShape);
  return R_NilValue;
}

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
