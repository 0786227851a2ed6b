// The call frame every .Call entry and sampler stage shares: the checked readers that turn R
// objects into views (views.h), how a single number is read from an integer or numeric
// argument, how R's random-number state is held for a call, and how protections are counted.
//
// Everything here is trivially destructible: an R error long-jumps past these objects and
// leaks nothing. Never keep an object with a destructor alive across a call that may raise an
// R error (Rf_error, allocation, evaluation, R_CheckUserInterrupt).
#ifndef CORVANE_FRAME_H
#define CORVANE_FRAME_H

#ifndef R_NO_REMAP
#define R_NO_REMAP
#endif
#ifndef USE_FC_LEN_T
#define USE_FC_LEN_T
#endif

#include <cmath>
#include <cstddef>

#include "views.h"

#include <R.h>
#include <Rinternals.h>
#include <Rmath.h>
#include <R_ext/BLAS.h>
#include <R_ext/Lapack.h>
#include <R_ext/Utils.h>

#ifndef FCONE
#define FCONE
#endif

namespace corvane {

// ---------------------------------------------------------------------------------------------
// Object tests that never raise an error.

inline bool given(SEXP x) { return x != R_NilValue; }
inline bool isIntOrReal(SEXP x) { return TYPEOF(x) == INTSXP || TYPEOF(x) == REALSXP; }
inline bool isReal(SEXP x) { return TYPEOF(x) == REALSXP; }
// An integer or numeric vector with at least one element: element 0 can be read as a number.
inline bool holdsNumber(SEXP x) { return isIntOrReal(x) && XLENGTH(x) >= 1; }

// Rows and columns from a two-element dim attribute; -1 when x has no such attribute.
int rowsOf(SEXP x);
int colsOf(SEXP x);
inline bool hasMatrixDim(SEXP x) { return rowsOf(x) >= 0; }

// Length of x as a 32-bit count (R_xlen_t beyond INT_MAX is reported as an error by the views
// that need an int; this accessor clamps so that size comparisons stay meaningful).
int lengthOf(SEXP x);

// Truncation toward zero of a double to a 32-bit integer, defined for every input: NaN becomes
// NA_INTEGER, values beyond the int range are clamped to it.
int truncateToInt(double v);

// The numeric-scalar rule applied to element i of an integer or numeric vector (no checks):
// an integer element as it is, a double element truncated toward zero.
inline int elementAsInt(SEXP x, R_xlen_t i) {
  return TYPEOF(x) == INTSXP ? INTEGER(x)[i] : truncateToInt(REAL(x)[i]);
}
// Element i of an integer or numeric vector as a double (an integer NA becomes NA_REAL).
inline double elementAsDouble(SEXP x, R_xlen_t i) {
  if (TYPEOF(x) == INTSXP) {
    int v = INTEGER(x)[i];
    return v == NA_INTEGER ? NA_REAL : static_cast<double>(v);
  }
  return REAL(x)[i];
}

// The same rules on a NumberVec (views.h).
inline int elementAsInt(const NumberVec& x, R_xlen_t i) {
  return x.ints != nullptr ? x.ints[i] : truncateToInt(x.reals[i]);
}
inline double elementAsDouble(const NumberVec& x, R_xlen_t i) {
  if (x.ints != nullptr) return x.ints[i] == NA_INTEGER ? NA_REAL : static_cast<double>(x.ints[i]);
  return x.reals[i];
}
// The view of an integer or numeric vector (an empty one for R NULL and other types).
inline NumberVec numbersOf(SEXP x) {
  NumberVec v;
  if (TYPEOF(x) == INTSXP) v.ints = INTEGER(x);
  else if (TYPEOF(x) == REALSXP) v.reals = REAL(x);
  else return v;
  v.size = XLENGTH(x);
  return v;
}

// ---------------------------------------------------------------------------------------------
// Checked readers. Each raises an R error naming the argument when the object is not what the
// routine reads, before anything is written.

// An integer or numeric vector with at least one element (element 0 may then be read).
void requireScalar(SEXP x, const char* name);
// The numeric-scalar rule: element 0 of an integer or numeric vector with at least one element.
int scalarInt(SEXP x, const char* name);
double scalarDouble(SEXP x, const char* name);

// A numeric (double) vector; minLength elements at least.
DoubleVec doubles(SEXP x, const char* name, R_xlen_t minLength = 0);
// A numeric vector or R NULL (then an empty view).
DoubleVec optionalDoubles(SEXP x, const char* name, R_xlen_t minLength = 0);
// An integer vector; minLength elements at least.
IntVec integers(SEXP x, const char* name, R_xlen_t minLength = 0);
// A numeric matrix with a two-element dim attribute that matches its length.
Matrix matrix(SEXP x, const char* name);
// A numeric matrix of exactly rows x cols (a negative size is not checked).
Matrix matrixOf(SEXP x, const char* name, int rows, int cols);

// ---------------------------------------------------------------------------------------------
// Aliasing. An entry that writes into its arguments lists every argument it writes (`written`)
// and every one it reads while it writes; RefuseAliasing stops the call, before anything is
// written, when one R object stands for two of them and at least one of the two is written:
// "<written> must be a separate object from <other> (it is overwritten)". R's NULL and empty
// vectors are left out (they hold nothing to overwrite). A list argument's elements are listed
// one by one with `element` set to their 0-based index (named as name[[k]]).
struct ArgumentUse {
  SEXP object;
  const char* name;
  bool written;
  R_xlen_t element;
};
inline ArgumentUse writes(SEXP x, const char* name) { return {x, name, true, -1}; }
inline ArgumentUse reads(SEXP x, const char* name) { return {x, name, false, -1}; }
// Written when `written`, otherwise read.
inline ArgumentUse uses(SEXP x, const char* name, bool written) { return {x, name, written, -1}; }
void RefuseAliasing(const ArgumentUse* uses, int count);

// ---------------------------------------------------------------------------------------------
// Protection counting: protect through this counter, release exactly its count once.
struct Protection {
  int count = 0;
  SEXP operator()(SEXP x) {
    PROTECT(x);
    ++count;
    return x;
  }
  void release() {
    if (count > 0) UNPROTECT(count);
    count = 0;
  }
};

// ---------------------------------------------------------------------------------------------
// Running a body with clean-up on every exit.
//
// RunProtected(body, data, cleanup, cleanupData) calls body(data) and then cleanup(cleanupData),
// whether body returns normally or leaves through an R error or a user interrupt (the error then
// continues to R after the clean-up). cleanup may be null.
SEXP RunProtected(SEXP (*body)(void*), void* data, void (*cleanup)(void*), void* cleanupData);

// RunWithRNG: the same, holding R's random-number state for the body: GetRNGstate before it,
// PutRNGstate exactly once after it (after cleanup), on every exit. The random numbers drawn
// before an error are therefore accounted for in .Random.seed.
SEXP RunWithRNG(SEXP (*body)(void*), void* data, void (*cleanup)(void*) = nullptr,
                void* cleanupData = nullptr);

}  // namespace corvane

#endif
