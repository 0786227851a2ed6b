// The regression core on R objects: the checks of CalculateCholAndInverse, DrawABayesRegression
// and CalculateWeightedXtXandXtY (R errors naming the argument, before anything is written) and
// the kernels on the views they make (regression/).
#include "RDiallel/stages.h"

#include <climits>

namespace corvane {

namespace {

const char* const kWeighted = "CalculateWeightedXtXandXtY";

inline R_xlen_t squareOf(int n) { return static_cast<R_xlen_t>(n) * n; }

bool isRealOfLength(SEXP x, R_xlen_t length) {
  return TYPEOF(x) == REALSXP && XLENGTH(x) == length;
}

// The order of the posterior precision sQ; an R error unless it is a square numeric matrix.
int precisionOrder(SEXP sQ) {
  Matrix Q = matrix(sQ, "sQ");
  if (Q.cols != Q.rows) Rf_error("sQ must be a square matrix, not %d x %d", Q.rows, Q.cols);
  return Q.rows;
}

// The checks the block form of CalculateCholAndInverse makes of its two block matrices for a
// block of order n (numeric matrices of at least n x n).
void checkBlockMatrices(SEXP sOutiChol, SEXP sI, int n) {
  const R_xlen_t n2 = squareOf(n);
  if (Rf_xlength(sI) < n2)
    Rf_error("sI is not long enough (%d,%d) to nBeta = %d\n", rowsOf(sI), colsOf(sI), n);
  if (Rf_xlength(sOutiChol) < n2)
    Rf_error("sOutiChol is not long enough (%d,%d) to nBeta = %d\n", rowsOf(sOutiChol),
             colsOf(sOutiChol), n);
  Matrix inv = matrix(sI, "sI");
  Matrix outiChol = matrix(sOutiChol, "sOutiChol");
  if (inv.rows < n || inv.cols < n)
    Rf_error("sI must have at least %d rows and columns, not %d x %d", n, inv.rows, inv.cols);
  if (outiChol.rows < n || outiChol.cols < n)
    Rf_error("sOutiChol must have at least %d rows and columns, not %d x %d", n, outiChol.rows,
             outiChol.cols);
}

// The length checks shared by both forms of the draw, against nBeta = rows of sQ.
void checkLengths(SEXP sBeta, SEXP sXtY, int nBeta) {
  if (Rf_xlength(sBeta) != nBeta)
    Rf_error("DrawABayesRegression, length nBeta is %d is Wrong!\n", lengthOf(sBeta));
  if (Rf_xlength(sXtY) != nBeta)
    Rf_error("DrawABayesRegression: sXtY is not right Length = %d!\n", lengthOf(sXtY));
  doubles(sBeta, "sBeta");
  doubles(sXtY, "sXtY");
}

// The checks of the whole form; the views of Q and the two matrices (n x n).
void readWholeForm(SEXP sQ, SEXP sOutiChol, SEXP sI, ConstMatrix* Q, Matrix* outiChol,
                   Matrix* inv) {
  const int n = precisionOrder(sQ);
  const R_xlen_t n2 = squareOf(n);
  if (Rf_xlength(sI) != n2)
    Rf_error("sI is not long enough (%d,%d) to nBeta = %d\n", rowsOf(sI), colsOf(sI), n);
  if (Rf_xlength(sOutiChol) != n2)
    Rf_error("sOutiChol is not long enough (%d,%d) to nBeta = %d\n", rowsOf(sOutiChol),
             colsOf(sOutiChol), n);
  DoubleVec i = doubles(sI, "sI");
  DoubleVec o = doubles(sOutiChol, "sOutiChol");
  *Q = {REAL(sQ), n, n};
  *outiChol = {o.data, n, n};
  *inv = {i.data, n, n};
}

CountCell countCell(SEXP x) {
  CountCell cell;
  if (TYPEOF(x) == INTSXP)
    cell.asInt = INTEGER(x);
  else
    cell.asReal = REAL(x);
  return cell;
}

// A numeric matrix's view without checks (an empty one for anything else).
Matrix matrixOrEmpty(SEXP x) {
  const int r = rowsOf(x), c = colsOf(x);
  if (TYPEOF(x) != REALSXP || r < 0 || c < 0) return {};
  return {REAL(x), r, c};
}
DoubleVec doublesOrEmpty(SEXP x) {
  if (TYPEOF(x) != REALSXP) return {};
  return {REAL(x), XLENGTH(x)};
}

}  // namespace

int CalculateCholAndInverse(SEXP sQ, SEXP sOutiChol, SEXP sI) {
  ConstMatrix Q;
  Matrix outiChol, inv;
  readWholeForm(sQ, sOutiChol, sI, &Q, &outiChol, &inv);
  return CholAndInverse(Q, outiChol, inv);
}

int CalculateCholAndInverse(SEXP sQ, SEXP sOutiChol, SEXP sI, SEXP sBlockLen,
                            SEXP sBlockStart) {
  const int nBeta = precisionOrder(sQ);
  const int n = scalarInt(sBlockLen, "sBlockLen");
  const int s = scalarInt(sBlockStart, "sBlockStart");
  if (n == NA_INTEGER || n < 1) Rf_error("sBlockLen must be at least 1, not %d", n);
  if (s == NA_INTEGER || s < 0 || s > nBeta - n)
    Rf_error("the block of %d coefficients from %d does not fit in sQ with %d rows", n, s,
             nBeta);
  checkBlockMatrices(sOutiChol, sI, n);
  return CholAndInverseBlock({REAL(sQ), nBeta, nBeta}, s, n, matrix(sOutiChol, "sOutiChol"),
                             matrix(sI, "sI"));
}

CoefficientDrawViews ReadCoefficientDraw(SEXP sQ, SEXP sXtY, SEXP sSigma, SEXP sOutiChol,
                                         SEXP sI, SEXP sBeta) {
  // Every argument is checked before the factorisation writes sOutiChol and sI, so that a
  // rejected call leaves all of them as they were.
  const int nBeta = precisionOrder(sQ);
  checkLengths(sBeta, sXtY, nBeta);
  CoefficientDrawViews v;
  v.sigmaSq = doubles(sSigma, "sSigma", 1);
  readWholeForm(sQ, sOutiChol, sI, &v.Q, &v.outiChol, &v.inv);
  v.XtY = {REAL(sXtY), XLENGTH(sXtY)};
  v.beta = {REAL(sBeta), XLENGTH(sBeta)};
  return v;
}

CoefficientDrawViews ReadBlockedCoefficientDraw(SEXP sXtX, SEXP sQ, SEXP sXtY, SEXP sSigma,
                                                SEXP sXtResid, SEXP sMiniOutiChol, SEXP sMiniI,
                                                SEXP sBeta, SEXP sBlockLen, SEXP sBlockStart) {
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
  CoefficientDrawViews v;
  v.sigmaSq = doubles(sSigma, "sSigma", 1);
  requireScalar(sBlockLen, "sBlockLen");
  requireScalar(sBlockStart, "sBlockStart");
  v.XtX = XtX;
  v.Q = {REAL(sQ), nBeta, nBeta};
  v.resid = resid;
  v.blockLen = countCell(sBlockLen);
  v.blockStart = countCell(sBlockStart);

  const int nXtY = lengthOf(sXtY);
  if (nXtY == 0) {
    // No block to draw: the sweep reads nothing more (and the other objects are not checked).
    v.outiChol = matrixOrEmpty(sMiniOutiChol);
    v.inv = matrixOrEmpty(sMiniI);
    v.beta = doublesOrEmpty(sBeta);
    return v;
  }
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
  v.XtY = {REAL(sXtY), XLENGTH(sXtY)};
  v.beta = {REAL(sBeta), XLENGTH(sBeta)};
  v.outiChol = matrix(sMiniOutiChol, "sOutiChol");
  v.inv = matrix(sMiniI, "sI");
  return v;
}

int DrawABayesRegression(SEXP sQ, SEXP sXtY, SEXP sSigma, SEXP sOutiChol, SEXP sI,
                         SEXP sBeta) {
  const CoefficientDrawViews v = ReadCoefficientDraw(sQ, sXtY, sSigma, sOutiChol, sI, sBeta);
  return DrawCoefficients(v.Q, v.XtY, v.sigmaSq, v.outiChol, v.inv, v.beta);
}

int DrawABayesRegression(SEXP sXtX, SEXP sQ, SEXP sXtY, SEXP sSigma, SEXP sXtResid,
                         SEXP sMiniOutiChol, SEXP sMiniI, SEXP sBeta, SEXP sBlockLen,
                         SEXP sBlockStart) {
  const CoefficientDrawViews v = ReadBlockedCoefficientDraw(
      sXtX, sQ, sXtY, sSigma, sXtResid, sMiniOutiChol, sMiniI, sBeta, sBlockLen, sBlockStart);
  return DrawCoefficientsBlocked(v.XtX, v.Q, v.XtY, v.sigmaSq, v.resid, v.outiChol, v.inv,
                                 v.beta, v.blockLen, v.blockStart);
}

int FillDrawInverses(SEXP sOutiChol, SEXP sI, FastDrawState* state) {
  return FillDrawInverses(doublesOrEmpty(sOutiChol), doublesOrEmpty(sI), state);
}

int FastDrawABayesRegression(SEXP sQ, SEXP sXtY, SEXP sSigma, SEXP sOutiChol, SEXP sI,
                             SEXP sBeta, FastDrawState* state) {
  const int n = rowsOf(sQ);
  const bool fastForm = n >= 1 && isRealOfLength(sQ, squareOf(n)) &&
                        isRealOfLength(sOutiChol, squareOf(n)) && isRealOfLength(sI, squareOf(n)) &&
                        isRealOfLength(sBeta, n) && isRealOfLength(sXtY, n) &&
                        TYPEOF(sSigma) == REALSXP && XLENGTH(sSigma) >= 1;
  if (!fastForm) {
    FillDrawInverses(sOutiChol, sI, state);
    return DrawABayesRegression(sQ, sXtY, sSigma, sOutiChol, sI, sBeta);
  }
  const CoefficientDrawViews v = ReadCoefficientDraw(sQ, sXtY, sSigma, sOutiChol, sI, sBeta);
  return FastDrawCoefficients(v.Q, v.XtY, v.sigmaSq, v.outiChol, v.inv, v.beta, state);
}

int FastDrawABayesRegression(SEXP sXtX, SEXP sQ, SEXP sXtY, SEXP sSigma, SEXP sXtResid,
                             SEXP sMiniOutiChol, SEXP sMiniI, SEXP sBeta, SEXP sBlockLen,
                             SEXP sBlockStart, FastDrawState* state) {
  const int p = rowsOf(sQ);
  const int B = TYPEOF(sXtResid) == REALSXP ? lengthOf(sXtResid) : 0;
  const bool fastForm =
      p >= 2 && colsOf(sQ) == p && isRealOfLength(sQ, squareOf(p)) && rowsOf(sXtX) == p &&
      colsOf(sXtX) == p && isRealOfLength(sXtX, squareOf(p)) && isRealOfLength(sXtY, p) &&
      isRealOfLength(sBeta, p) && TYPEOF(sSigma) == REALSXP && XLENGTH(sSigma) >= 1 &&
      B >= 1 && B < p && rowsOf(sMiniOutiChol) == B && colsOf(sMiniOutiChol) == B &&
      isRealOfLength(sMiniOutiChol, squareOf(B)) && rowsOf(sMiniI) == B &&
      colsOf(sMiniI) == B && isRealOfLength(sMiniI, squareOf(B)) && holdsNumber(sBlockLen) &&
      holdsNumber(sBlockStart);
  if (!fastForm) {
    // A factor left by the standard form (same matrices) is turned into its inverses first.
    FillDrawInverses(sMiniOutiChol, sMiniI, state);
    return DrawABayesRegression(sXtX, sQ, sXtY, sSigma, sXtResid, sMiniOutiChol, sMiniI, sBeta,
                                sBlockLen, sBlockStart);
  }
  const CoefficientDrawViews v = ReadBlockedCoefficientDraw(
      sXtX, sQ, sXtY, sSigma, sXtResid, sMiniOutiChol, sMiniI, sBeta, sBlockLen, sBlockStart);
  return FastDrawCoefficientsBlocked(v.XtX, v.Q, v.XtY, v.sigmaSq, v.resid, v.outiChol, v.inv,
                                     v.beta, v.blockLen, v.blockStart, state);
}

WeightedProductViews ReadWeightedProducts(SEXP sY, SEXP sX, SEXP VecOWeights, SEXP sfW,
                                          SEXP sXtY, SEXP sXtX, SEXP sSumYSq) {
  // Every object is checked before anything is written, so that bad input changes nothing.
  WeightedProductViews v;
  v.y = doubles(sY, "CalculateWeightedXtXandXtY: sY");
  const R_xlen_t n = v.y.size;
  v.X = matrix(sX, "CalculateWeightedXtXandXtY: sX");
  const int r = v.X.rows;
  const int c = v.X.cols;
  if (static_cast<R_xlen_t>(r) != n)
    Rf_error("%s: sX has %d rows but sY has %lld elements", kWeighted, r,
             static_cast<long long>(n));
  v.w = doubles(VecOWeights, "CalculateWeightedXtXandXtY: VecOWeights");
  if (v.w.size < n)
    Rf_error("%s: VecOWeights has %lld elements, fewer than the %lld observations", kWeighted,
             static_cast<long long>(v.w.size), static_cast<long long>(n));
  v.fW = doubles(sfW, "CalculateWeightedXtXandXtY: sfW");
  v.XtY = doubles(sXtY, "CalculateWeightedXtXandXtY: sXtY");
  if (v.XtY.size < c)
    Rf_error("%s: sXtY has %lld elements, fewer than the %d columns of sX", kWeighted,
             static_cast<long long>(XLENGTH(sXtY)), c);
  v.XtX = doubles(sXtX, "CalculateWeightedXtXandXtY: sXtX");
  if (v.XtX.size < squareOf(c))
    Rf_error("%s: sXtX has %lld elements, too few for a %d x %d matrix", kWeighted,
             static_cast<long long>(XLENGTH(sXtX)), c, c);
  v.sumYSq = doubles(sSumYSq, "CalculateWeightedXtXandXtY: sSumYSq");
  if (v.sumYSq.size < 1) Rf_error("%s: sSumYSq must have at least one element", kWeighted);
  return v;
}

int CalculateWeightedXtXandXtY(SEXP sY, SEXP sX, SEXP VecOWeights, SEXP sfW, SEXP sXtY,
                               SEXP sXtX, SEXP sSumYSq) {
  const WeightedProductViews v =
      ReadWeightedProducts(sY, sX, VecOWeights, sfW, sXtY, sXtX, sSumYSq);
  return WeightedCrossProducts(v.y, v.X, v.w, v.fW, v.XtY, v.XtX, v.sumYSq);
}

int FastCalculateWeightedXtXandXtY(SEXP sY, SEXP sX, SEXP VecOWeights, SEXP sfW, SEXP sXtY,
                                   SEXP sXtX, SEXP sSumYSq, SEXP sScaledX) {
  const int r = rowsOf(sX);
  const int c = colsOf(sX);
  const R_xlen_t n = Rf_xlength(sY);
  const R_xlen_t rc = static_cast<R_xlen_t>(r) * c;
  const bool fastForm = r >= 1 && c >= 1 && n >= 1 && TYPEOF(sX) == REALSXP &&
                        XLENGTH(sX) == rc && TYPEOF(sY) == REALSXP &&
                        TYPEOF(VecOWeights) == REALSXP && XLENGTH(VecOWeights) >= n &&
                        TYPEOF(sfW) == REALSXP && TYPEOF(sXtY) == REALSXP &&
                        XLENGTH(sXtY) >= c && TYPEOF(sXtX) == REALSXP &&
                        XLENGTH(sXtX) >= squareOf(c) && TYPEOF(sSumYSq) == REALSXP &&
                        XLENGTH(sSumYSq) >= 1 && r == n;
  if (!fastForm) return CalculateWeightedXtXandXtY(sY, sX, VecOWeights, sfW, sXtY, sXtX, sSumYSq);
  const WeightedProductViews v =
      ReadWeightedProducts(sY, sX, VecOWeights, sfW, sXtY, sXtX, sSumYSq);
  return FastWeightedCrossProducts(v.y, v.X, v.w, v.fW, v.XtY, v.XtX, v.sumYSq,
                                   doublesOrEmpty(sScaledX));
}

int RecalculateUnweightedXtXandXtY(SEXP sY, SEXP, SEXP, SEXP, SEXP sSumYSq) {
  const char* routine = "RecalculateUnweightedXtXandXtY";
  R_xlen_t n = doubles(sY, "RecalculateUnweightedXtXandXtY: sY").size;
  if (doubles(sSumYSq, "RecalculateUnweightedXtXandXtY: sSumYSq").size < 1)
    Rf_error("%s: sSumYSq must have at least one element", routine);
  if (n > INT_MAX) Rf_error("%s: sY is too long", routine);
  int nInt = static_cast<int>(n);
  int inc = 1;
  REAL(sSumYSq)[0] = n > 0 ? F77_CALL(ddot)(&nInt, REAL(sY), &inc, REAL(sY), &inc) : 0.0;
  return 1;
}

}  // namespace corvane
