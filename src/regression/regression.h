// Regression core on views: Cholesky factor and inverse of the posterior precision, the
// conjugate draw of the coefficient vector and the weighted cross products. The routines of the
// same names on R objects (CalculateCholAndInverse, DrawABayesRegression,
// CalculateWeightedXtXandXtY) check their arguments and call these (RDiallel/stages.h); the
// views here are taken to have the shapes those checks establish.
#ifndef CORVANE_REGRESSION_H
#define CORVANE_REGRESSION_H

#include "views.h"

namespace corvane {

// Whole form: factor Q (n x n) and write the inverse Cholesky factor into outiChol and the
// inverse into inv (lower triangles, both n x n). 0 on success, non-zero when the factorisation
// or inversion fails.
int CholAndInverse(ConstMatrix Q, Matrix outiChol, Matrix inv);
// Block form: the same on the diagonal block of Q of order len that starts at row start, into
// the leading len x len parts of outiChol and inv (each at least that large).
int CholAndInverseBlock(ConstMatrix Q, int start, int len, Matrix outiChol, Matrix inv);

// Standard form: draw all coefficients at once from N(Q^-1 X'Y, sigma^2 Q^-1) with sigma^2 in
// sigmaSq[0]. 1 on success, -1 after the diagonal fallback.
int DrawCoefficients(ConstMatrix Q, ConstDoubleVec XtY, ConstDoubleVec sigmaSq,
                     Matrix outiChol, Matrix inv, DoubleVec beta);
// Blocked form: sweep over consecutive blocks of resid.size coefficients, each from its
// conditional given the others; the block counters receive each block's length and start.
int DrawCoefficientsBlocked(ConstMatrix XtX, ConstMatrix Q, ConstDoubleVec XtY,
                            ConstDoubleVec sigmaSq, DoubleVec resid, Matrix miniOutiChol,
                            Matrix miniI, DoubleVec beta, CountCell blockLen,
                            CountCell blockStart);

// X'WX (both triangles), X'WY and sum w y^2, in place; fW is the scratch vector and holds the
// weighted last column of X on return. 1 on success, -1 (with a console line) when fW is
// shorter than y.
int WeightedCrossProducts(ConstDoubleVec y, ConstMatrix X, ConstDoubleVec w, DoubleVec fW,
                          DoubleVec XtY, DoubleVec XtX, DoubleVec sumYSq);

}  // namespace corvane

#endif
