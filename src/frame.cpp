/*
 * Turns R objects into checked views and numbers, refuses calls in which a written argument shares
 * storage with another, and runs a body with clean-up on each exit. The vector and matrix readers
 * test type first, then shape or length, and only then fill a view that points straight into R's
 * memory, so writes through a view reach the R object. The two runners share one clean-up
 * callback, which is told through a small frame on the C stack whether the random-number state
 * must be written back.
 */
#include "frame.h"

#include <algorithm>
#include <functional>
#include <climits>
#include <cmath>
#include <cstdio>

namespace corvane {

namespace {

// dim attribute as (rows, cols), or false when x has no two-element integer dim.
bool readDim(SEXP x, int* rows, int* cols) {
  if (x == R_NilValue) return false;
  SEXP dim = Rf_getAttrib(x, R_DimSymbol);
  // The type test must come first: an absent attribute is R NULL, which fails it before XLENGTH is
  // applied.
  if (TYPEOF(dim) != INTSXP || XLENGTH(dim) != 2) return false;
  *rows = INTEGER(dim)[0];
  *cols = INTEGER(dim)[1];
  return true;
}

const char* typeLabel(SEXP x) { return Rf_type2char(TYPEOF(x)); }

void requireMinLength(SEXP x, const char* name, R_xlen_t minLength) {
  if (XLENGTH(x) < minLength)
    Rf_error("%s must have at least %lld element(s), not %lld", name,
             static_cast<long long>(minLength), static_cast<long long>(XLENGTH(x)));
}

}  // namespace

int rowsOf(SEXP x) {
  int r, c;
  return readDim(x, &r, &c) ? r : -1;
}

int colsOf(SEXP x) {
  int r, c;
  return readDim(x, &r, &c) ? c : -1;
}

int lengthOf(SEXP x) {
  R_xlen_t n = Rf_xlength(x);
  return n > INT_MAX ? INT_MAX : static_cast<int>(n);
}

// NA_INTEGER is INT_MIN itself, so the lower clamp stops one above it and a very negative number
// is not mistaken for a missing one. The range tests precede the cast because casting an
// out-of-range double is undefined in C++. For example, -2.7 gives -2, -3e9 gives -2147483647 and
// NaN gives NA_INTEGER.
int truncateToInt(double v) {
  if (std::isnan(v)) return NA_INTEGER;
  if (v >= static_cast<double>(INT_MAX)) return INT_MAX;
  if (v <= static_cast<double>(INT_MIN) + 1.0) return INT_MIN + 1;
  return static_cast<int>(v);  // truncation toward zero
}

void requireScalar(SEXP x, const char* name) {
  if (!holdsNumber(x))
    Rf_error("%s must be an integer or numeric vector with at least one element (got %s of "
             "length %lld)",
             name, typeLabel(x), static_cast<long long>(Rf_xlength(x)));
}

int scalarInt(SEXP x, const char* name) {
  requireScalar(x, name);
  return elementAsInt(x, 0);
}

double scalarDouble(SEXP x, const char* name) {
  requireScalar(x, name);
  return elementAsDouble(x, 0);
}

DoubleVec doubles(SEXP x, const char* name, R_xlen_t minLength) {
  // An integer vector is refused, not converted: a converted copy would no longer be the caller's
  // storage.
  if (TYPEOF(x) != REALSXP)
    Rf_error("%s must be a numeric (double) vector, not %s", name, typeLabel(x));
  requireMinLength(x, name, minLength);
  DoubleVec v;
  v.data = REAL(x);
  v.size = XLENGTH(x);
  return v;
}

DoubleVec optionalDoubles(SEXP x, const char* name, R_xlen_t minLength) {
  // For R NULL the minimum length is not applied, so callers must test the view before indexing
  // it.
  if (x == R_NilValue) return DoubleVec();
  return doubles(x, name, minLength);
}

IntVec integers(SEXP x, const char* name, R_xlen_t minLength) {
  if (TYPEOF(x) != INTSXP) Rf_error("%s must be an integer vector, not %s", name, typeLabel(x));
  requireMinLength(x, name, minLength);
  IntVec v;
  v.data = INTEGER(x);
  v.size = XLENGTH(x);
  return v;
}

Matrix matrix(SEXP x, const char* name) {
  if (TYPEOF(x) != REALSXP)
    Rf_error("%s must be a numeric (double) matrix, not %s", name, typeLabel(x));
  int r, c;
  if (!readDim(x, &r, &c)) Rf_error("%s must be a matrix (it has no two-element dim)", name);
  // The product is formed in R_xlen_t, since 50000 x 50000 already exceeds a 32-bit int.
  if (static_cast<R_xlen_t>(r) * c != XLENGTH(x))
    Rf_error("%s has dim %d x %d that does not match its length %lld", name, r, c,
             static_cast<long long>(XLENGTH(x)));
  Matrix m;
  m.data = REAL(x);
  m.rows = r;
  m.cols = c;
  return m;
}

Matrix matrixOf(SEXP x, const char* name, int rows, int cols) {
  Matrix m = matrix(x, name);
  if ((rows >= 0 && m.rows != rows) || (cols >= 0 && m.cols != cols))
    Rf_error("%s must be a %d x %d matrix, not %d x %d", name, rows, cols, m.rows, m.cols);
  return m;
}

namespace {

struct CleanupFrame {
  void (*cleanup)(void*);
  void* cleanupData;
  bool putRNG;
};

// The jump flag is ignored because the normal exit and the error exit need the same work. The
// caller's clean-up runs before PutRNGstate.
void runCleanup(void* data, Rboolean /*jump*/) {
  CleanupFrame* frame = static_cast<CleanupFrame*>(data);
  if (frame->cleanup) frame->cleanup(frame->cleanupData);
  if (frame->putRNG) PutRNGstate();
}

}  // namespace

namespace {

// Where an argument's contents live: the data of a vector, the object itself otherwise; null
// for R NULL and empty vectors, which are not checked.
const void* storageOf(SEXP x) {
  if (x == R_NilValue) return nullptr;
  switch (TYPEOF(x)) {
    case REALSXP: return XLENGTH(x) == 0 ? nullptr : static_cast<const void*>(REAL(x));
    case INTSXP: return XLENGTH(x) == 0 ? nullptr : static_cast<const void*>(INTEGER(x));
    case LGLSXP: return XLENGTH(x) == 0 ? nullptr : static_cast<const void*>(LOGICAL(x));
    // These types are compared by object identity, so two distinct lists holding the same element
    // do not match here; elements must be listed as uses of their own.
    case CPLXSXP: case STRSXP: case VECSXP: case RAWSXP: case EXPRSXP:
      return XLENGTH(x) == 0 ? nullptr : static_cast<const void*>(x);
    default: return static_cast<const void*>(x);
  }
}

struct Slot {
  const void* storage;
  int position;
};

void describe(char* out, size_t size, const ArgumentUse& use) {
  if (use.element < 0)
    std::snprintf(out, size, "%s", use.name);
  else
    std::snprintf(out, size, "%s[[%lld]]", use.name, static_cast<long long>(use.element + 1));
}

}  // namespace

// Sorting by storage finds shared objects without comparing each pair. The slots come from
// R_alloc, which R reclaims even when Rf_error jumps out of this function; a container with a
// destructor would leak there.
void RefuseAliasing(const ArgumentUse* uses, int count) {
  // The arguments with contents, ordered by where those live (then by position): one object
  // given twice then sits in one run of equal storage.
  Slot* slots = reinterpret_cast<Slot*>(R_alloc(count > 0 ? count : 1, sizeof(Slot)));
  int n = 0;
  for (int i = 0; i < count; ++i) {
    const void* storage = storageOf(uses[i].object);
    if (storage != nullptr) slots[n++] = Slot{storage, i};
  }
  // std::less gives a total order even for pointers into unrelated objects, which the built-in <
  // does not promise. The tie on position makes each run list its arguments in entry order.
  std::sort(slots, slots + n, [](const Slot& a, const Slot& b) {
    if (a.storage != b.storage) return std::less<const void*>()(a.storage, b.storage);
    return a.position < b.position;
  });
  // Of every run that holds a written argument, the first written one and the first other;
  // reported: the pair whose written argument comes first in the entry's order.
  int subject = -1, other = -1;
  for (int start = 0; start < n;) {
    int end = start + 1;
    while (end < n && slots[end].storage == slots[start].storage) ++end;
    int w = -1;
    for (int k = start; k < end && w < 0; ++k)
      if (uses[slots[k].position].written) w = slots[k].position;
    // A run counts only if it has a writer and a second member. With uses 0 (reads A), 1 (writes
    // B), 2 (writes A) and 3 (reads B), run A offers the pair 2 and 0, run B the pair 1 and 3; the
    // latter is reported whichever run is met first, since 1 < 2.
    if (w >= 0 && end - start > 1 && (subject < 0 || w < subject)) {
      int o = -1;
      for (int k = start; k < end && o < 0; ++k)
        if (slots[k].position != w) o = slots[k].position;
      subject = w;
      other = o;
    }
    start = end;
  }
  if (subject < 0) return;
  char a[96], b[96];
  describe(a, sizeof a, uses[subject]);
  describe(b, sizeof b, uses[other]);
  Rf_error("%s must be a separate object from %s (it is overwritten)", a, b);
}

// The continuation token is protected because it must survive until the body ends. On an error R
// calls runCleanup and carries on unwinding, so the lines after R_UnwindProtect run only on a
// normal return.
SEXP RunProtected(SEXP (*body)(void*), void* data, void (*cleanup)(void*), void* cleanupData) {
  CleanupFrame frame{cleanup, cleanupData, false};
  SEXP token = PROTECT(R_MakeUnwindCont());
  SEXP result = R_UnwindProtect(body, data, runCleanup, &frame, token);
  UNPROTECT(1);
  return result;
}

SEXP RunWithRNG(SEXP (*body)(void*), void* data, void (*cleanup)(void*), void* cleanupData) {
  CleanupFrame frame{cleanup, cleanupData, true};
  SEXP token = PROTECT(R_MakeUnwindCont());
  // The state is loaded before the protected call begins, so runCleanup never writes back a state
  // that was not read.
  GetRNGstate();
  SEXP result = R_UnwindProtect(body, data, runCleanup, &frame, token);
  UNPROTECT(1);
  return result;
}

}  // namespace corvane
