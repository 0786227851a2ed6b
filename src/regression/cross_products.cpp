// Weighted sufficient statistics X'WX, X'WY and sum w y^2, recomputed in place.
//
// Under Student-t noise every observation carries a weight that changes each iteration, and the
// conjugate stages read only these statistics. The recomputation allocates nothing: fW holds
// first the weighted responses and then, column by column, the weighted design column.
#include "regression/regression.h"

#include <R.h>
#include <R_ext/BLAS.h>

#include "regression/draw_parts.h"
#include "regression/fast_draw.h"

namespace corvane {

int WeightedCrossProducts(ConstDoubleVec yv, ConstMatrix X, ConstDoubleVec wv, DoubleVec fWv,
                          DoubleVec XtYv, DoubleVec XtXv, DoubleVec sumYSq) {
  const R_xlen_t n = yv.size;
  int r = X.rows;
  int c = X.cols;
  if (fWv.size < n) {
    Rprintf("Error, fW is not large enough to do weighting work\n");
    R_FlushConsole();
    return -1;
  }

  const double* y = yv.data;
  const double* w = wv.data;
  double* fW = fWv.data;
  double* XtY = XtYv.data;
  double* XtX = XtXv.data;
  int inc = 1;
  double one = 1.0;
  double zero = 0.0;

  for (R_xlen_t i = 0; i < n; ++i) fW[i] = w[i] * y[i];
  int nInt = r;
  sumYSq[0] = n > 0 ? F77_CALL(ddot)(&nInt, fW, &inc, y, &inc) : 0.0;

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

}  // namespace corvane
