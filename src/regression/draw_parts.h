// Pieces the coefficient draws share: the standard routines (cholesky.cpp, bayes_regression.cpp)
// and their fast forms (fast_draw.cpp).
#ifndef CORVANE_DRAW_PARTS_H
#define CORVANE_DRAW_PARTS_H

#include "RDiallel/frame.h"

namespace corvane {

// LAPACK and BLAS want a leading dimension of at least 1, also for an empty matrix.
inline int leadingDim(int rows) { return rows > 1 ? rows : 1; }

// The order of the posterior precision sQ; an R error unless it is a square numeric matrix.
int precisionOrder(SEXP sQ);

// The checks the block form of CalculateCholAndInverse makes of its two block matrices for a
// block of order n (numeric matrices of at least n x n): an R error before anything is written.
void checkBlockMatrices(SEXP sOutiChol, SEXP sI, int n);

// Writes v into element 0 of a block counter, as an integer or as a double.
inline void writeCount(SEXP x, int v) {
  if (TYPEOF(x) == INTSXP)
    INTEGER(x)[0] = v;
  else
    REAL(x)[0] = v;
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
