// The library's routines on R objects: the stages and kernels under the names the sampler and
// its callers know (DrawABayesRegression, CalculateWeightedXtXandXtY, ...), each its argument
// checks (R errors naming the argument, raised before anything is written) followed by the
// kernel on views (regression/, variance/, augmentation/). The Read... functions are the checks
// alone: the sampler's loop runs them once per call and the kernels at every iteration.
#ifndef CORVANE_RDIALLEL_STAGES_H
#define CORVANE_RDIALLEL_STAGES_H

#include "frame.h"
#include "regression/fast_draw.h"
#include "regression/regression.h"

namespace corvane {

// --- the regression core --------------------------------------------------------------------

// Whole form: factor sQ and write the inverse Cholesky factor into sOutiChol and the inverse
// into sI (lower triangles). 0 on success, non-zero when the factorisation or inversion fails.
int CalculateCholAndInverse(SEXP sQ, SEXP sOutiChol, SEXP sI);
// Block form: the same on the diagonal block of sQ that starts at sBlockStart[0] and has
// sBlockLen[0] rows.
int CalculateCholAndInverse(SEXP sQ, SEXP sOutiChol, SEXP sI, SEXP sBlockLen, SEXP sBlockStart);

// The views of a coefficient draw, standard form (blockLen and blockStart unset) or blocked.
struct CoefficientDrawViews {
  ConstMatrix XtX, Q;
  ConstDoubleVec XtY, sigmaSq;
  DoubleVec resid, beta;
  Matrix outiChol, inv;
  CountCell blockLen, blockStart;
};
// The checks of the standard DrawABayesRegression, with its R errors.
CoefficientDrawViews ReadCoefficientDraw(SEXP sQ, SEXP sXtY, SEXP sSigma, SEXP sOutiChol,
                                         SEXP sI, SEXP sBeta);
// The checks of the blocked DrawABayesRegression, with its R errors.
CoefficientDrawViews ReadBlockedCoefficientDraw(SEXP sXtX, SEXP sQ, SEXP sXtY, SEXP sSigma,
                                                SEXP sXtResid, SEXP sMiniOutiChol, SEXP sMiniI,
                                                SEXP sBeta, SEXP sBlockLen, SEXP sBlockStart);

// Standard form: draw all coefficients at once. 1 on success, -1 after the diagonal fallback.
int DrawABayesRegression(SEXP sQ, SEXP sXtY, SEXP sSigma, SEXP sOutiChol, SEXP sI, SEXP sBeta);
// Blocked form: sweep over consecutive blocks of length(sXtResid) coefficients.
int DrawABayesRegression(SEXP sXtX, SEXP sQ, SEXP sXtY, SEXP sSigma, SEXP sXtResid,
                         SEXP sMiniOutiChol, SEXP sMiniI, SEXP sBeta, SEXP sBlockLen,
                         SEXP sBlockStart);

// The fast forms (regression/fast_draw.h) on R objects: objects that are not of the fast
// form's types and shapes are handed to DrawABayesRegression (after the pending inverses are
// filled), so that malformed input gets its R errors.
int FastDrawABayesRegression(SEXP sQ, SEXP sXtY, SEXP sSigma, SEXP sOutiChol, SEXP sI,
                             SEXP sBeta, FastDrawState* state);
int FastDrawABayesRegression(SEXP sXtX, SEXP sQ, SEXP sXtY, SEXP sSigma, SEXP sXtResid,
                             SEXP sMiniOutiChol, SEXP sMiniI, SEXP sBeta, SEXP sBlockLen,
                             SEXP sBlockStart, FastDrawState* state);
// FillDrawInverses on R objects; -1 (nothing written) when one is not a numeric vector.
// Raises no R error.
int FillDrawInverses(SEXP sOutiChol, SEXP sI, FastDrawState* state);

// The views of the weighted cross products.
struct WeightedProductViews {
  ConstDoubleVec y, w;
  ConstMatrix X;
  DoubleVec fW, XtY, XtX, sumYSq;
};
// The checks of CalculateWeightedXtXandXtY, with its R errors.
WeightedProductViews ReadWeightedProducts(SEXP sY, SEXP sX, SEXP VecOWeights, SEXP sfW,
                                          SEXP sXtY, SEXP sXtX, SEXP sSumYSq);
// X'WX, X'WY and sum w y^2, in place. 1 on success, -1 when sfW is too short.
int CalculateWeightedXtXandXtY(SEXP sY, SEXP sX, SEXP VecOWeights, SEXP sfW, SEXP sXtY,
                               SEXP sXtX, SEXP sSumYSq);
// The same with the fast products into the work buffer sScaledX; objects not of the fast
// form are handed to CalculateWeightedXtXandXtY.
int FastCalculateWeightedXtXandXtY(SEXP sY, SEXP sX, SEXP VecOWeights, SEXP sfW, SEXP sXtY,
                                   SEXP sXtX, SEXP sSumYSq, SEXP sScaledX);
// sSumYSq[0] = sum y^2; the three middle arguments are not used. Returns 1.
int RecalculateUnweightedXtXandXtY(SEXP sY, SEXP sUnused1, SEXP sUnused2, SEXP sUnused3,
                                   SEXP sSumYSq);

}  // namespace corvane

#endif
