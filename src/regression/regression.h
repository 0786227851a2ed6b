// Regression core: Cholesky factor and inverse of the posterior precision, the conjugate draw of
// the coefficient vector, and the (weighted) cross products. Every routine returns a status and
// reports argument trouble as an R error.
#ifndef CORVANE_REGRESSION_H
#define CORVANE_REGRESSION_H

#include "views.h"

namespace corvane {

// Whole form: factor sQ and write the inverse Cholesky factor into sOutiChol and the inverse
// into sI (lower triangles). 0 on success, non-zero when the factorisation or inversion fails.
int CalculateCholAndInverse(SEXP sQ, SEXP sOutiChol, SEXP sI);
// Block form: the same on the diagonal block of sQ that starts at sBlockStart[0] and has
// sBlockLen[0] rows.
int CalculateCholAndInverse(SEXP sQ, SEXP sOutiChol, SEXP sI, SEXP sBlockLen, SEXP sBlockStart);

// Standard form: draw all coefficients at once. 1 on success, -1 after the diagonal fallback.
int DrawABayesRegression(SEXP sQ, SEXP sXtY, SEXP sSigma, SEXP sOutiChol, SEXP sI, SEXP sBeta);
// Blocked form: sweep over consecutive blocks of length(sXtResid) coefficients.
int DrawABayesRegression(SEXP sXtX, SEXP sQ, SEXP sXtY, SEXP sSigma, SEXP sXtResid,
                         SEXP sMiniOutiChol, SEXP sMiniI, SEXP sBeta, SEXP sBlockLen,
                         SEXP sBlockStart);

// X'WX, X'WY and sum w y^2, in place. 1 on success, -1 when sfW is too short.
int CalculateWeightedXtXandXtY(SEXP sY, SEXP sX, SEXP VecOWeights, SEXP sfW, SEXP sXtY,
                               SEXP sXtX, SEXP sSumYSq);
// sSumYSq[0] = sum y^2; the three middle arguments are not used. Returns 1.
int RecalculateUnweightedXtXandXtY(SEXP sY, SEXP sUnused1, SEXP sUnused2, SEXP sUnused3,
                                   SEXP sSumYSq);

}  // namespace corvane

#endif
