// Pieces the coefficient draws share: the standard routines (cholesky.cpp, bayes_regression.cpp)
// and their fast forms (fast_draw.cpp).
#ifndef CORVANE_DRAW_PARTS_H
#define CORVANE_DRAW_PARTS_H

#include <cmath>
#include <cstring>

#include "views.h"

#include <Rmath.h>
#include <R_ext/BLAS.h>
#ifndef FCONE
#define FCONE
#endif

namespace corvane {

// LAPACK and BLAS want a leading dimension of at least 1, also for an empty matrix.
inline int leadingDim(int rows) { return rows > 1 ? rows : 1; }

// Copies the leading n x n block of the column-major matrix from (leading dimension ldFrom)
// into to (leading dimension ldTo), column by column: n * n may exceed a BLAS count.
inline void copyBlock(const double* from, int ldFrom, double* to, int ldTo, int n) {
  for (int c = 0; c < n; ++c)
    std::memcpy(to + static_cast<R_xlen_t>(c) * ldTo, from + static_cast<R_xlen_t>(c) * ldFrom,
                sizeof(double) * static_cast<std::size_t>(n));
}

// The right-hand side rhs of the b coefficients from start given the others at their current
// values: X'Y minus X'X times beta with the block's own coefficients set to zero outright
// rather than scaled by 0, so that a non-finite previous value cannot leak into it. XtX is
// p x p with leading dimension ldXtX.
inline void blockRightHandSide(int b, int start, int p, const double* XtX, int ldXtX,
                               const double* XtY, double* beta, double* rhs) {
  const int one = 1;
  const double unit = 1.0, minusOne = -1.0;
  std::memcpy(rhs, XtY + start, sizeof(double) * static_cast<std::size_t>(b));
  for (int k = 0; k < b; ++k) beta[start + k] = 0.0;
  F77_CALL(dgemv)("N", &b, &p, &minusOne, XtX + start, &ldXtX, beta, &one, &unit, rhs, &one
                  FCONE);
}

// The draw from the inverses: x = Q^-1 rhs + sigma (L^-1)' z with z standard normal, drawn in
// index order, L^-1 in the lower triangle of outiChol and Q^-1 in that of inverse (order b).
inline void drawFromInverses(int b, const double* outiChol, int ldChol, const double* inverse,
                             int ldI, const double* rhs, double sigma, double* x) {
  const int one = 1;
  const double unit = 1.0;
  for (int k = 0; k < b; ++k) x[k] = Rf_rnorm(0.0, 1.0);
  F77_CALL(dtrmv)("L", "T", "N", &b, outiChol, &ldChol, x, &one FCONE FCONE FCONE);
  F77_CALL(dsymv)("L", &b, &unit, inverse, &ldI, rhs, &one, &sigma, x, &one FCONE);
}

// The fallback when the precision cannot be factorised: beta[i] ~ N(XtY[i] / Q[i,i],
// sigma^2 / Q[i,i]) independently, in index order, over all p coefficients (Q is p x p,
// column-major). Returns -1, the draw's failure status.
inline int diagonalFallbackDraw(const double* Q, int p, const double* XtY, double sigma,
                                double* beta) {
  for (int i = 0; i < p; ++i) {
    const double q = Q[static_cast<R_xlen_t>(i) * p + i];
    const double z = Rf_rnorm(0.0, 1.0);
    beta[i] = z * (std::sqrt(1.0 / q) * sigma) + (1.0 / q) * XtY[i];
  }
  return -1;
}

}  // namespace corvane

#endif
