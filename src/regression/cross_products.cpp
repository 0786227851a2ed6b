// Weighted sufficient statistics X'WX, X'WY and sum w y^2, recomputed in place.
//
// Under Student-t noise every observation carries a weight that changes each iteration, and the
// conjugate stages read only these statistics. The recomputation allocates nothing: sfW holds
// first the weighted responses and then, column by column, the weighted design column.
#include "frame.h"
#include "regression/fast_draw.h"
#include "regression/regression.h"

#include <climits>

namespace corvane {

namespace {

constexpr const char* kWeighted = "CalculateWeightedXtXandXtY";

}  // namespace

int CalculateWeightedXtXandXtY(SEXP sY, SEXP sX, SEXP VecOWeights, SEXP sfW, SEXP sXtY,
                               SEXP sXtX, SEXP sSumYSq) {
  using corvane::Matrix;
  // Every object is checked before anything is written, so that bad input changes nothing.
  R_xlen_t n = corvane::doubles(sY, "CalculateWeightedXtXandXtY: sY").size;
  Matrix X = corvane::matrix(sX, "CalculateWeightedXtXandXtY: sX");
  int r = X.rows;
  int c = X.cols;
  if (static_cast<R_xlen_t>(r) != n)
    Rf_error("%s: sX has %d rows but sY has %lld elements", kWeighted, r,
             static_cast<long long>(n));
  R_xlen_t nW = corvane::doubles(VecOWeights, "CalculateWeightedXtXandXtY: VecOWeights").size;
  if (nW < n)
    Rf_error("%s: VecOWeights has %lld elements, fewer than the %lld observations", kWeighted,
             static_cast<long long>(nW), static_cast<long long>(n));
  R_xlen_t nfW = corvane::doubles(sfW, "CalculateWeightedXtXandXtY: sfW").size;
  if (corvane::doubles(sXtY, "CalculateWeightedXtXandXtY: sXtY").size < c)
    Rf_error("%s: sXtY has %lld elements, fewer than the %d columns of sX", kWeighted,
             static_cast<long long>(XLENGTH(sXtY)), c);
  const R_xlen_t nXtX = corvane::doubles(sXtX, "CalculateWeightedXtXandXtY: sXtX").size;
  if (nXtX < static_cast<R_xlen_t>(c) * c)
    Rf_error("%s: sXtX has %lld elements, too few for a %d x %d matrix", kWeighted,
             static_cast<long long>(XLENGTH(sXtX)), c, c);
  if (corvane::doubles(sSumYSq, "CalculateWeightedXtXandXtY: sSumYSq").size < 1)
    Rf_error("%s: sSumYSq must have at least one element", kWeighted);

  if (nfW < n) {
    Rprintf("Error, fW is not large enough to do weighting work\n");
    R_FlushConsole();
    return -1;
  }

  const double* y = REAL(sY);
  const double* w = REAL(VecOWeights);
  double* fW = REAL(sfW);
  double* XtY = REAL(sXtY);
  double* XtX = REAL(sXtX);
  int inc = 1;
  double one = 1.0;
  double zero = 0.0;

  for (R_xlen_t i = 0; i < n; ++i) fW[i] = w[i] * y[i];
  int nInt = r;
  REAL(sSumYSq)[0] = n > 0 ? F77_CALL(ddot)(&nInt, fW, &inc, y, &inc) : 0.0;

  if (c == 0) return 1;
  if (r == 0) {
    // No observations: every statistic is an empty sum (BLAS refuses a leading dimension of 0).
    for (int j = 0; j < c; ++j) XtY[j] = 0.0;
    for (R_xlen_t k = 0; k < static_cast<R_xlen_t>(c) * c; ++k) XtX[k] = 0.0;
    return 1;
  }

  // X'WY = X' (w * y).
  F77_CALL(dgemv)("T", &r, &c, &one, X.data, &r, fW, &inc, &zero, XtY, &inc FCONE);

  // Column j of X'WX, from the diagonal down: the trailing columns of X against w * X[, j].
  // The lower triangle is then mirrored into the upper one, so the result is symmetric.
  for (int j = 0; j < c; ++j) {
    const double* xj = X.data + static_cast<R_xlen_t>(j) * r;
    for (int i = 0; i < r; ++i) fW[i] = xj[i] * w[i];
    int trailing = c - j;
    double* diag = XtX + static_cast<R_xlen_t>(j) * c + j;
    F77_CALL(dgemv)("T", &r, &trailing, &one, xj, &r, fW, &inc, &zero,
                    diag, &inc FCONE);
  }
  MirrorLowerTriangle(XtX, c);
  return 1;
}

int RecalculateUnweightedXtXandXtY(SEXP sY, SEXP, SEXP, SEXP, SEXP sSumYSq) {
  const char* routine = "RecalculateUnweightedXtXandXtY";
  R_xlen_t n = corvane::doubles(sY, "RecalculateUnweightedXtXandXtY: sY").size;
  if (corvane::doubles(sSumYSq, "RecalculateUnweightedXtXandXtY: sSumYSq").size < 1)
    Rf_error("%s: sSumYSq must have at least one element", routine);
  if (n > INT_MAX) Rf_error("%s: sY is too long", routine);
  int nInt = static_cast<int>(n);
  int inc = 1;
  REAL(sSumYSq)[0] = n > 0 ? F77_CALL(ddot)(&nInt, REAL(sY), &inc, REAL(sY), &inc) : 0.0;
  return 1;
}

}  // namespace corvane
