// The conjugate draw of the coefficient vector from its full conditional
//   beta ~ N(Q^-1 X'Y, sigma^2 Q^-1),   Q = L L',
// as beta = Q^-1 X'Y + sigma (L^-1)' z with z standard normal: all at once (standard form), or
// block after block, each block from its conditional given the others (blocked form). When Q
// cannot be factorised, every coefficient gets an independent draw from the diagonal of Q and
// the draw reports failure.
#include "frame.h"
#include "regression/regression.h"

#include "regression/draw_parts.h"

namespace corvane {

namespace {

// The length checks shared by both forms, against nBeta = rows of sQ.
void checkLengths(SEXP sBeta, SEXP sXtY, int nBeta) {
  if (Rf_xlength(sBeta) != nBeta)
    Rf_error("DrawABayesRegression, length nBeta is %d is Wrong!\n", corvane::lengthOf(sBeta));
  if (Rf_xlength(sXtY) != nBeta)
    Rf_error("DrawABayesRegression: sXtY is not right Length = %d!\n", corvane::lengthOf(sXtY));
  corvane::doubles(sBeta, "sBeta");
  corvane::doubles(sXtY, "sXtY");
}

}  // namespace

int DrawABayesRegression(SEXP sQ, SEXP sXtY, SEXP sSigma, SEXP sOutiChol, SEXP sI,
                         SEXP sBeta) {
  using namespace corvane;
  // Every argument is checked before the factorisation writes sOutiChol and sI, so that a
  // rejected call leaves all of them as they were.
  const int nBeta = precisionOrder(sQ);
  checkLengths(sBeta, sXtY, nBeta);
  DoubleVec sigmaSq = doubles(sSigma, "sSigma", 1);
  const int status = CalculateCholAndInverse(sQ, sOutiChol, sI);
  double* beta = REAL(sBeta);
  const double* XtY = REAL(sXtY);
  const double sigma = std::sqrt(sigmaSq[0]);

  if (status != 0) return diagonalFallbackDraw(REAL(sQ), nBeta, XtY, sigma, beta);

  const int ld = leadingDim(nBeta);
  drawFromInverses(nBeta, REAL(sOutiChol), ld, REAL(sI), ld, XtY, sigma, beta);
  return 1;
}

int DrawABayesRegression(SEXP sXtX, SEXP sQ, SEXP sXtY, SEXP sSigma, SEXP sXtResid,
                         SEXP sMiniOutiChol, SEXP sMiniI, SEXP sBeta, SEXP sBlockLen,
                         SEXP sBlockStart) {
  using namespace corvane;
  // Everything the sweep reads is checked before its first write (the block counters, the block
  // matrices, sXtResid, sBeta), so that a rejected call leaves every argument as it was.
  const int nBeta = precisionOrder(sQ);
  Matrix XtX = matrix(sXtX, "sXtX");
  if (XtX.rows != nBeta || XtX.cols != nBeta)
    Rf_error("sXtX must be a %d x %d matrix like sQ, not %d x %d", nBeta, nBeta, XtX.rows,
             XtX.cols);
  DoubleVec resid = doubles(sXtResid, "sXtResid");
  if (resid.size == 0)
    Rf_error("DrawABayesRegression: sXtResid is empty; the block length must be at least 1");
  doubles(sSigma, "sSigma", 1);
  requireScalar(sBlockLen, "sBlockLen");
  requireScalar(sBlockStart, "sBlockStart");

  const int nXtY = lengthOf(sXtY);
  if (nXtY == 0) return 1;  // no block to draw
  // The same for every block: the block matrices' rows against the block length, then the
  // lengths of sBeta and sXtY against the rows of sQ.
  const int B = lengthOf(sXtResid);
  if (rowsOf(sMiniOutiChol) < B)
    Rf_error("DrawABayesRegression: Error for large data, sMiniOutiChol only dim %d, %d, "
             "sXtResid length = %d",
             rowsOf(sMiniOutiChol), colsOf(sMiniOutiChol), B);
  if (rowsOf(sMiniI) < B)
    Rf_error("DrawABayesRegression: Error for large data, sMiniI only dim %d, %d, sXtResid "
             "length = %d",
             rowsOf(sMiniI), colsOf(sMiniI), B);
  checkLengths(sBeta, sXtY, nBeta);
  // The first block is the largest; blocks that pass its factorisation checks all pass them.
  checkBlockMatrices(sMiniOutiChol, sMiniI, B < nXtY ? B : nXtY);

  double* beta = REAL(sBeta);
  const double* XtY = REAL(sXtY);
  const double sigma = std::sqrt(REAL(sSigma)[0]);
  const int ldXtX = leadingDim(XtX.rows);
  const int ldChol = rowsOf(sMiniOutiChol);
  const int ldI = rowsOf(sMiniI);
  int start = 0;
  while (start < nXtY) {
    int b = B;
    writeCount(sBlockStart, start);
    if (start + b >= nXtY) b = nXtY - start;
    writeCount(sBlockLen, b);
    const int status = CalculateCholAndInverse(sQ, sMiniOutiChol, sMiniI, sBlockLen, sBlockStart);

    blockRightHandSide(b, start, XtX.rows, XtX.data, ldXtX, XtY, beta, resid.data);
    if (status != 0) return diagonalFallbackDraw(REAL(sQ), nBeta, XtY, sigma, beta);
    drawFromInverses(b, REAL(sMiniOutiChol), ldChol, REAL(sMiniI), ldI, resid.data, sigma,
                     beta + start);
    start += b;
  }
  return 1;
}

}  // namespace corvane
