// Fast per-iteration kernels of the regression core: the standard-form coefficient draw from one
// blocked Cholesky factorisation and two triangular solves, the deferred inverses, and the
// weighted cross products by a symmetric rank-k update.
#include "frame.h"
#include "regression/fast_draw.h"

#include <cmath>
#include <cstring>

#include "regression/draw_parts.h"
#include "regression/regression.h"

namespace corvane {

namespace {

const int kOne = 1;
const double kDOne = 1.0;
const double kDZero = 0.0;

inline R_xlen_t squareOf(int n) { return static_cast<R_xlen_t>(n) * n; }

bool isRealOfLength(SEXP x, R_xlen_t length) {
  return TYPEOF(x) == REALSXP && XLENGTH(x) == length;
}

// Copies the lower triangle (diagonal included) of the leading n x n part of from into to
// (both with leading dimension ld).
void copyLowerTriangle(const double* from, double* to, int n, int ld) {
  for (int j = 0; j < n; ++j) {
    const R_xlen_t at = static_cast<R_xlen_t>(j) * ld + j;
    std::memcpy(to + at, from + at, sizeof(double) * static_cast<size_t>(n - j));
  }
}

}  // namespace

int FillDrawInverses(SEXP sOutiChol, SEXP sI, FastDrawState* state) {
  if (state->held == kNoFactorHeld) return 0;
  const int held = state->held;
  const int n = state->n;
  const int ld = state->ld > 0 ? state->ld : n;
  state->held = kNoFactorHeld;
  state->n = 0;
  state->ld = 0;
  const R_xlen_t size = squareOf(ld);
  if (n < 1 || ld < n || TYPEOF(sOutiChol) != REALSXP || TYPEOF(sI) != REALSXP ||
      XLENGTH(sOutiChol) < size || XLENGTH(sI) < size)
    return -1;
  double* outiChol = REAL(sOutiChol);
  double* inverse = REAL(sI);
  // Both matrices get the factor in the lower triangle and Q's strict upper triangle, as after
  // the copies of the standard factorisation.
  if (held == kFactorInOutiChol)
    corvane::copyBlock(outiChol, ld, inverse, ld, n);
  else
    corvane::copyBlock(inverse, ld, outiChol, ld, n);
  int info = 0;
  F77_CALL(dtrtri)("L", "N", &n, outiChol, &ld, &info FCONE FCONE);
  if (info != 0) return info;
  // Q^-1 = L^-T L^-1: dlauum on L^-1 is the second half of dpotri, whose first half (dtrtri of
  // the same factor) has just been done in sOutiChol.
  copyLowerTriangle(outiChol, inverse, n, ld);
  F77_CALL(dlauum)("L", &n, inverse, &ld, &info FCONE);
  return info;
}

int FastDrawABayesRegression(SEXP sQ, SEXP sXtY, SEXP sSigma, SEXP sOutiChol, SEXP sI,
                             SEXP sBeta, FastDrawState* state) {
  const int n = corvane::rowsOf(sQ);
  const bool fastPath = n >= 1 && isRealOfLength(sQ, squareOf(n)) &&
                        isRealOfLength(sOutiChol, squareOf(n)) && isRealOfLength(sI, squareOf(n)) &&
                        isRealOfLength(sBeta, n) && isRealOfLength(sXtY, n) &&
                        TYPEOF(sSigma) == REALSXP && XLENGTH(sSigma) >= 1 &&
                        (state->held == kNoFactorHeld || (state->n == n && state->ld == n));
  if (!fastPath) {
    FillDrawInverses(sOutiChol, sI, state);
    return DrawABayesRegression(sQ, sXtY, sSigma, sOutiChol, sI, sBeta);
  }
  // The factor goes into the matrix that does not hold the previous one, which a failed
  // factorisation still needs (the standard draw would then leave its inverses in place).
  SEXP sTarget = state->held == kFactorInOutiChol ? sI : sOutiChol;
  SEXP sOther = state->held == kFactorInOutiChol ? sOutiChol : sI;
  double* factor = REAL(sTarget);
  std::memcpy(factor, REAL(sQ), sizeof(double) * static_cast<size_t>(squareOf(n)));
  int info = 0;
  F77_CALL(dpotrf)("L", &n, factor, &n, &info FCONE);
  if (info != 0) {
    // Not positive definite (as far as the blocked factorisation can tell): restore the inverses
    // of the previous draw and let the standard draw refactorise, report and fall back.
    FillDrawInverses(sOutiChol, sI, state);
    return DrawABayesRegression(sQ, sXtY, sSigma, sOutiChol, sI, sBeta);
  }
  const double sigma = std::sqrt(REAL(sSigma)[0]);
  double* beta = REAL(sBeta);
  for (int i = 0; i < n; ++i) beta[i] = Rf_rnorm(0.0, 1.0);
  // The other matrix is dead once Q is factorised: its first column serves as the work vector
  // for u = L^-1 X'Y.
  double* u = REAL(sOther);
  std::memcpy(u, REAL(sXtY), sizeof(double) * static_cast<size_t>(n));
  F77_CALL(dtrsv)("L", "N", "N", &n, factor, &n, u, &kOne FCONE FCONE FCONE);
  for (int i = 0; i < n; ++i) beta[i] = u[i] + sigma * beta[i];
  F77_CALL(dtrsv)("L", "T", "N", &n, factor, &n, beta, &kOne FCONE FCONE FCONE);
  state->held = sTarget == sOutiChol ? kFactorInOutiChol : kFactorInI;
  state->n = n;
  state->ld = n;
  return 1;
}

namespace {

// End of a sweep whose last block (order b, its factor in sLast) is shorter than the block
// matrices (order B). The blocked draw leaves the leading b x b parts of sMiniOutiChol and
// sMiniI with the last block's L^-1 and Q^-1 and the rest of both as the block before (order B)
// left it. With prevFactor the other matrix holds that block's factor; without, both already
// hold its inverses (the standard routine drew it) and sLast is sMiniOutiChol.
int finishShortSweep(SEXP sMiniOutiChol, SEXP sMiniI, SEXP sLast, int b, int B,
                     bool prevFactor) {
  SEXP sOther = sLast == sMiniOutiChol ? sMiniI : sMiniOutiChol;
  double* last = REAL(sLast);
  double* other = REAL(sOther);
  int info = 0;
  if (prevFactor) {
    // The block before: L^-1 in other; its part outside the leading b x b into last; then its
    // Q^-1 in other.
    F77_CALL(dtrtri)("L", "N", &B, other, &B, &info FCONE FCONE);
    if (info != 0) return info;
    for (int j = 0; j < B; ++j) {
      const R_xlen_t column = static_cast<R_xlen_t>(j) * B;
      const int from = j < b ? b : 0;
      std::memcpy(last + column + from, other + column + from,
                  sizeof(double) * static_cast<size_t>(B - from));
    }
    F77_CALL(dlauum)("L", &B, other, &B, &info FCONE);
    if (info != 0) return info;
  }
  // The last block: L^-1 in last, then a copy of the leading part (with Q's upper triangle)
  // into other and Q^-1 there.
  F77_CALL(dtrtri)("L", "N", &b, last, &B, &info FCONE FCONE);
  if (info != 0) return info;
  corvane::copyBlock(last, B, other, B, b);
  F77_CALL(dlauum)("L", &b, other, &B, &info FCONE);
  // last now holds what sMiniOutiChol holds after the blocked draw, other what sMiniI holds.
  if (sLast != sMiniOutiChol) {
    const R_xlen_t size = squareOf(B);
    for (R_xlen_t k = 0; k < size; ++k) {
      const double v = last[k];
      last[k] = other[k];
      other[k] = v;
    }
  }
  return info;
}

}  // namespace

int FastDrawABayesRegression(SEXP sXtX, SEXP sQ, SEXP sXtY, SEXP sSigma, SEXP sXtResid,
                             SEXP sMiniOutiChol, SEXP sMiniI, SEXP sBeta, SEXP sBlockLen,
                             SEXP sBlockStart, FastDrawState* state) {
  const int p = corvane::rowsOf(sQ);
  const int B = TYPEOF(sXtResid) == REALSXP ? corvane::lengthOf(sXtResid) : 0;
  const bool fastPath =
      p >= 2 && corvane::colsOf(sQ) == p && isRealOfLength(sQ, squareOf(p)) &&
      corvane::rowsOf(sXtX) == p && corvane::colsOf(sXtX) == p &&
      isRealOfLength(sXtX, squareOf(p)) && isRealOfLength(sXtY, p) && isRealOfLength(sBeta, p) &&
      TYPEOF(sSigma) == REALSXP && XLENGTH(sSigma) >= 1 && B >= 1 && B < p &&
      corvane::rowsOf(sMiniOutiChol) == B && corvane::colsOf(sMiniOutiChol) == B &&
      isRealOfLength(sMiniOutiChol, squareOf(B)) && corvane::rowsOf(sMiniI) == B &&
      corvane::colsOf(sMiniI) == B && isRealOfLength(sMiniI, squareOf(B)) &&
      corvane::holdsNumber(sBlockLen) && corvane::holdsNumber(sBlockStart);
  // A factor left by the standard form (same matrices) is turned into its inverses first.
  FillDrawInverses(sMiniOutiChol, sMiniI, state);
  if (!fastPath)
    return DrawABayesRegression(sXtX, sQ, sXtY, sSigma, sXtResid, sMiniOutiChol, sMiniI, sBeta,
                                sBlockLen, sBlockStart);

  const double* Q = REAL(sQ);
  const double* XtX = REAL(sXtX);
  const double* XtY = REAL(sXtY);
  double* beta = REAL(sBeta);
  double* resid = REAL(sXtResid);
  const double sigma = std::sqrt(REAL(sSigma)[0]);
  bool prevFactor = false;  // the matrix not holding the current factor holds the previous one
  int start = 0;
  int b = B;
  while (start < p) {
    b = B;
    corvane::writeCount(sBlockStart, start);
    if (start + b >= p) b = p - start;
    corvane::writeCount(sBlockLen, b);
    SEXP sTarget = state->held == kFactorInOutiChol ? sMiniI : sMiniOutiChol;
    double* factor = REAL(sTarget);
    corvane::copyBlock(Q + static_cast<R_xlen_t>(start) * p + start, p, factor, B, b);
    int info = 0;
    F77_CALL(dpotrf)("L", &b, factor, &B, &info FCONE);

    corvane::blockRightHandSide(b, start, p, XtX, p, XtY, beta, resid);

    if (info != 0) {
      // The standard block factorisation decides, from the state the blocked draw has here:
      // it reports and the sweep falls back, or (rounding) succeeds and this block is drawn
      // from its inverses.
      FillDrawInverses(sMiniOutiChol, sMiniI, state);
      prevFactor = false;
      if (CalculateCholAndInverse(sQ, sMiniOutiChol, sMiniI, sBlockLen, sBlockStart) != 0)
        return corvane::diagonalFallbackDraw(Q, p, XtY, sigma, beta);
      corvane::drawFromInverses(b, REAL(sMiniOutiChol), B, REAL(sMiniI), B, resid, sigma,
                                beta + start);
      start += b;
      continue;
    }
    // beta_block = Q_bb^-1 r + sigma L^-T z = L^-T L^-1 (r + sigma L z), keeping sXtResid.
    double* x = beta + start;
    for (int k = 0; k < b; ++k) x[k] = Rf_rnorm(0.0, 1.0);
    F77_CALL(dtrmv)("L", "N", "N", &b, factor, &B, x, &kOne FCONE FCONE FCONE);
    for (int k = 0; k < b; ++k) x[k] = resid[k] + sigma * x[k];
    F77_CALL(dtrsv)("L", "N", "N", &b, factor, &B, x, &kOne FCONE FCONE FCONE);
    F77_CALL(dtrsv)("L", "T", "N", &b, factor, &B, x, &kOne FCONE FCONE FCONE);
    prevFactor = state->held != kNoFactorHeld;
    state->held = sTarget == sMiniOutiChol ? kFactorInOutiChol : kFactorInI;
    state->n = b;
    state->ld = B;
    start += b;
  }
  // End of the sweep: the inverses the blocked draw leaves in the block matrices.
  if (state->held != kNoFactorHeld) {
    if (b == B) {
      FillDrawInverses(sMiniOutiChol, sMiniI, state);
    } else {
      SEXP sLast = state->held == kFactorInOutiChol ? sMiniOutiChol : sMiniI;
      state->held = kNoFactorHeld;
      state->n = 0;
      state->ld = 0;
      finishShortSweep(sMiniOutiChol, sMiniI, sLast, b, B, prevFactor);
    }
  }
  return 1;
}

int FastCalculateWeightedXtXandXtY(SEXP sY, SEXP sX, SEXP VecOWeights, SEXP sfW, SEXP sXtY,
                                   SEXP sXtX, SEXP sSumYSq, SEXP sScaledX) {
  const int r = corvane::rowsOf(sX);
  const int c = corvane::colsOf(sX);
  const R_xlen_t n = Rf_xlength(sY);
  const R_xlen_t rc = static_cast<R_xlen_t>(r) * c;
  bool fastPath = r >= 1 && c >= 1 && n >= 1 && TYPEOF(sX) == REALSXP && XLENGTH(sX) == rc &&
                  TYPEOF(sY) == REALSXP && TYPEOF(VecOWeights) == REALSXP &&
                  XLENGTH(VecOWeights) >= n && XLENGTH(VecOWeights) >= r &&
                  TYPEOF(sfW) == REALSXP && XLENGTH(sfW) >= n && XLENGTH(sfW) >= r &&
                  TYPEOF(sXtY) == REALSXP && XLENGTH(sXtY) >= c && TYPEOF(sXtX) == REALSXP &&
                  XLENGTH(sXtX) >= squareOf(c) && TYPEOF(sSumYSq) == REALSXP &&
                  XLENGTH(sSumYSq) >= 1 && TYPEOF(sScaledX) == REALSXP &&
                  XLENGTH(sScaledX) >= rc && r == n;
  const double* w = fastPath ? REAL(VecOWeights) : nullptr;
  // Weights are gamma draws and so never negative; a negative or NaN weight (a caller's value)
  // has no square root, and the column-by-column products handle it as given.
  for (int i = 0; fastPath && i < r; ++i)
    if (!(w[i] >= 0.0)) fastPath = false;
  if (!fastPath)
    return CalculateWeightedXtXandXtY(sY, sX, VecOWeights, sfW, sXtY, sXtX, sSumYSq);

  const double* y = REAL(sY);
  const double* x = REAL(sX);
  double* fw = REAL(sfW);
  double* xtx = REAL(sXtX);
  const int ny = static_cast<int>(n);
  // X'WY and sum w y^2, exactly as the column-by-column form computes them.
  for (R_xlen_t i = 0; i < n; ++i) fw[i] = w[i] * y[i];
  REAL(sSumYSq)[0] = F77_CALL(ddot)(&ny, fw, &kOne, y, &kOne);
  F77_CALL(dgemv)("T", &r, &c, &kDOne, x, &r, fw, &kOne, &kDZero, REAL(sXtY), &kOne FCONE);
  // X'WX = S'S with S = diag(sqrt(w)) X.
  for (int i = 0; i < r; ++i) fw[i] = std::sqrt(w[i]);
  double* s = REAL(sScaledX);
  for (int j = 0; j < c; ++j) {
    const double* xj = x + static_cast<R_xlen_t>(j) * r;
    double* sj = s + static_cast<R_xlen_t>(j) * r;
    for (int i = 0; i < r; ++i) sj[i] = xj[i] * fw[i];
  }
  F77_CALL(dsyrk)("L", "T", &c, &r, &kDOne, s, &r, &kDZero, xtx, &c FCONE FCONE);
  MirrorLowerTriangle(xtx, c);
  // The column-by-column form leaves the weighted last column in sfW.
  const double* xLast = x + static_cast<R_xlen_t>(c - 1) * r;
  for (int i = 0; i < r; ++i) fw[i] = xLast[i] * w[i];
  return 1;
}

void MirrorLowerTriangle(double* a, int n) {
  const int tile = 64;
  for (int jb = 0; jb < n; jb += tile) {
    const int jEnd = jb + tile < n ? jb + tile : n;
    for (int kb = jb; kb < n; kb += tile) {
      const int kEnd = kb + tile < n ? kb + tile : n;
      for (int j = jb; j < jEnd; ++j) {
        const double* column = a + static_cast<R_xlen_t>(j) * n;
        for (int k = (kb > j + 1 ? kb : j + 1); k < kEnd; ++k)
          a[static_cast<R_xlen_t>(k) * n + j] = column[k];
      }
    }
  }
}

}  // namespace corvane
