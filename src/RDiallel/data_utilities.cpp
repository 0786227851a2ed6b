// Two data utilities for the R code: DoMeAMatrixMatch finds, for each row of one matrix, the
// first row of a second matrix with the same entries; CreateNewVector appends a vector as a new
// last row under a matrix (or under another vector). Both return a newly allocated object and
// leave their arguments as they were.
#include <climits>

#include "entries.h"

// Internal code lives in namespace corvane; the .Call entries here are extern "C".
using namespace corvane;

namespace {

// The dim attribute of x (present: the caller checks that first, for both matrices) checked as
// DoMeAMatrixMatch reports it: two elements, consistent with the length of x.
void matchDims(SEXP x, const char* name, int* rows, int* cols) {
  SEXP dim = Rf_getAttrib(x, R_DimSymbol);
  if (Rf_length(dim) != 2)
    Rf_error("DoMeAMatrixMatch: no, %s has dimension length %d\n", name, Rf_length(dim));
  if (TYPEOF(dim) != INTSXP ||
      static_cast<R_xlen_t>(INTEGER(dim)[0]) * INTEGER(dim)[1] != Rf_xlength(x))
    Rf_error("%s has a dim attribute that does not match its length", name);
  *rows = INTEGER(dim)[0];
  *cols = INTEGER(dim)[1];
}

// First row k of b (0-based) whose p entries equal those of row i of a, or -1. Both matrices
// are column-major with na and nb rows. Works for doubles (NaN and NA equal nothing) and for
// integers (NA equals NA).
template <typename T>
int firstMatch(const T* a, int na, int i, const T* b, int nb, int p) {
  for (int k = 0; k < nb; ++k) {
    int c = 0;
    while (c < p && a[static_cast<R_xlen_t>(c) * na + i] == b[static_cast<R_xlen_t>(c) * nb + k])
      ++c;
    if (c == p) return k;
  }
  return -1;
}

}  // namespace

extern "C" SEXP DoMeAMatrixMatch(SEXP aX, SEXP bX) {
  int na, pa, nb, pb;
  // Checked in this order so that the first fault is the one reported.
  if (Rf_getAttrib(aX, R_DimSymbol) == R_NilValue)
    Rf_error("DoMeAMatrixMatch: no, aX has null dimension!\n");
  if (Rf_getAttrib(bX, R_DimSymbol) == R_NilValue)
    Rf_error("DoMeAMatrixMatch: no, bX has null dimension!\n");
  matchDims(aX, "aX", &na, &pa);
  matchDims(bX, "bX", &nb, &pb);
  if (pa != pb)
    Rf_error("DoMeAMatrixMatch: no, aX has col length %d, bX has col length %d\n", pa, pb);
  const bool bothReal = TYPEOF(aX) == REALSXP && TYPEOF(bX) == REALSXP;
  const bool bothInteger = TYPEOF(aX) == INTSXP && TYPEOF(bX) == INTSXP;
  if (!bothReal && !bothInteger)
    Rf_error("Hey, aX and bX are either not real or different type, unlikely they match! \n");

  SEXP result = PROTECT(Rf_allocVector(INTSXP, na));
  int* out = INTEGER(result);
  // Every row of aX is looked for among all rows of bX, from the first one on; the result is
  // the 1-based number of the first equal row, or -1.
  for (int i = 0; i < na; ++i) {
    const int k = bothReal ? firstMatch(REAL(aX), na, i, REAL(bX), nb, pa)
                           : firstMatch(INTEGER(aX), na, i, INTEGER(bX), nb, pa);
    out[i] = k < 0 ? -1 : k + 1;
  }
  UNPROTECT(1);
  return result;
}

extern "C" SEXP CreateNewVector(SEXP OneMat, SEXP OneVec) {
  using namespace corvane;
  if (OneMat == R_NilValue) return OneVec;

  const DoubleVec mat = doubles(OneMat, "OneMat");
  const DoubleVec vec = doubles(OneVec, "OneVec");
  if (mat.size > INT_MAX || vec.size > INT_MAX)
    Rf_error("CreateNewVector: OneMat and OneVec must have fewer than 2^31 elements");
  const int lengthVec = static_cast<int>(vec.size);
  const int one = 1;

  SEXP dim = Rf_getAttrib(OneMat, R_DimSymbol);
  if (dim == R_NilValue) {
    const int lengthMat = static_cast<int>(mat.size);
    if (lengthMat != lengthVec) {
      Rprintf("ERROR HERE: RDiallel: CreateNewVector, OneMat's a vector but OneVec");
      Rprintf("Length OneMat = %d (NoDim), length(OneVec) = %d \n", lengthMat, lengthVec);
      R_FlushConsole();
      return R_NilValue;
    }
    SEXP result = PROTECT(Rf_allocMatrix(REALSXP, 2, lengthVec));
    const int two = 2;
    F77_CALL(dcopy)(&lengthMat, mat.data, &one, REAL(result), &two);
    F77_CALL(dcopy)(&lengthVec, vec.data, &one, REAL(result) + 1, &two);
    UNPROTECT(1);
    return result;
  }

  if (Rf_length(dim) != 2 || TYPEOF(dim) != INTSXP)
    Rf_error("CreateNewVector: OneMat must be a vector or a matrix, not an array with %d "
             "dimensions",
             Rf_length(dim));
  const int rows = INTEGER(dim)[0];
  const int cols = INTEGER(dim)[1];
  if (static_cast<R_xlen_t>(rows) * cols != mat.size)
    Rf_error("OneMat has a dim attribute that does not match its length");
  if (cols != lengthVec) {
    Rprintf("ERROR HERE: RDiallel: CreateNewVector, L1,L2 = (%d, %d), but LV = %d\n", rows, cols,
            lengthVec);
    R_FlushConsole();
    return R_NilValue;
  }
  if (rows == INT_MAX) Rf_error("CreateNewVector: OneMat has too many rows to add one");
  const int newRows = rows + 1;
  SEXP result = PROTECT(Rf_allocMatrix(REALSXP, newRows, cols));
  double* out = REAL(result);
  for (int r = 0; r < rows; ++r) F77_CALL(dcopy)(&cols, mat.data + r, &rows, out + r, &newRows);
  F77_CALL(dcopy)(&cols, vec.data, &one, out + rows, &newRows);
  UNPROTECT(1);
  return result;
}
