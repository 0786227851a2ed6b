// Fast per-iteration kernels of the regression core: the standard-form coefficient draw from one
// blocked Cholesky factorisation and two triangular solves, the deferred inverses, and the
// weighted cross products by a symmetric rank-k update.
#include "regression/fast_draw.h"

#include <cmath>
#include <cstring>

#include <R.h>
#include <R_ext/BLAS.h>
#include <R_ext/Lapack.h>

#include "regression/draw_parts.h"
#include "regression/regression.h"

namespace corvane {

namespace {

const int kOne = 1;
const double kDOne = 1.0;
const double kDZero = 0.0;

inline R_xlen_t squareOf(int n) { return static_cast<R_xlen_t>(n) * n; }

inline R_xlen_t cellsOf(const Matrix& m) { return static_cast<R_xlen_t>(m.rows) * m.cols; }
inline R_xlen_t cellsOf(const ConstMatrix& m) { return static_cast<R_xlen_t>(m.rows) * m.cols; }
inline DoubleVec cells(const Matrix& m) { return {m.data, cellsOf(m)}; }

// Copies the lower triangle (diagonal included) of the leading n x n part of from into to
// (both with leading dimension ld).
void copyLowerTriangle(const double* from, double* to, int n, int ld) {
  for (int j = 0; j < n; ++j) {
    const R_xlen_t at = static_cast<R_xlen_t>(j) * ld + j;
    std::memcpy(to + at, from + at, sizeof(double) * static_cast<size_t>(n - j));
  }
}

}  // namespace

int FillDrawInverses(DoubleVec sOutiChol, DoubleVec sI, FastDrawState* state) {
  if (state->held == kNoFactorHeld) return 0;
  const int held = state->held;
  const int n = state->n;
  const int ld = state->ld > 0 ? state->ld : n;
  state->held = kNoFactorHeld;
  state->n = 0;
  state->ld = 0;
  const R_xlen_t size = squareOf(ld);
  if (n < 1 || ld < n || sOutiChol.data == nullptr || sI.data == nullptr ||
      sOutiChol.size < size || sI.size < size)
    return -1;
  double* outiChol = sOutiChol.data;
  double* inverse = sI.data;
  // Both matrices get the factor in the lower triangle and Q's strict upper triangle, as after
  // the copies of the standard factorisation.
  if (held == kFactorInOutiChol)
    copyBlock(outiChol, ld, inverse, ld, n);
  else
    copyBlock(inverse, ld, outiChol, ld, n);
  int info = 0;
  F77_CALL(dtrtri)("L", "N", &n, outiChol, &ld, &info FCONE FCONE);
  if (info != 0) return info;
  // Q^-1 = L^-T L^-1: dlauum on L^-1 is the second half of dpotri, whose first half (dtrtri of
  // the same factor) has just been done in sOutiChol.
  copyLowerTriangle(outiChol, inverse, n, ld);
  F77_CALL(dlauum)("L", &n, inverse, &ld, &info FCONE);
  return info;
}

int FastDrawCoefficients(ConstMatrix Q, ConstDoubleVec XtY, ConstDoubleVec sigmaSq,
                         Matrix outiChol, Matrix inv, DoubleVec beta, FastDrawState* state) {
  const int n = Q.rows;
  const bool fastPath = n >= 1 && Q.cols == n && cellsOf(outiChol) == squareOf(n) &&
                        cellsOf(inv) == squareOf(n) && beta.size == n && XtY.size == n &&
                        sigmaSq.size >= 1 &&
                        (state->held == kNoFactorHeld || (state->n == n && state->ld == n));
  if (!fastPath) {
    FillDrawInverses(cells(outiChol), cells(inv), state);
    return DrawCoefficients(Q, XtY, sigmaSq, outiChol, inv, beta);
  }
  // The factor goes into the matrix that does not hold the previous one, which a failed
  // factorisation still needs (the standard draw would then leave its inverses in place).
  const bool intoOutiChol = state->held != kFactorInOutiChol;
  double* factor = intoOutiChol ? outiChol.data : inv.data;
  double* other = intoOutiChol ? inv.data : outiChol.data;
  std::memcpy(factor, Q.data, sizeof(double) * static_cast<size_t>(squareOf(n)));
  int info = 0;
  F77_CALL(dpotrf)("L", &n, factor, &n, &info FCONE);
  if (info != 0) {
    // Not positive definite (as far as the blocked factorisation can tell): restore the inverses
    // of the previous draw and let the standard draw refactorise, report and fall back.
    FillDrawInverses(cells(outiChol), cells(inv), state);
    return DrawCoefficients(Q, XtY, sigmaSq, outiChol, inv, beta);
  }
  const double sigma = std::sqrt(sigmaSq[0]);
  double* b = beta.data;
  for (int i = 0; i < n; ++i) b[i] = Rf_rnorm(0.0, 1.0);
  // The other matrix is dead once Q is factorised: its first column serves as the work vector
  // for u = L^-1 X'Y.
  double* u = other;
  std::memcpy(u, XtY.data, sizeof(double) * static_cast<size_t>(n));
  F77_CALL(dtrsv)("L", "N", "N", &n, factor, &n, u, &kOne FCONE FCONE FCONE);
  for (int i = 0; i < n; ++i) b[i] = u[i] + sigma * b[i];
  F77_CALL(dtrsv)("L", "T", "N", &n, factor, &n, b, &kOne FCONE FCONE FCONE);
  state->held = intoOutiChol ? kFactorInOutiChol : kFactorInI;
  state->n = n;
  state->ld = n;
  return 1;
}

namespace {

// End of a sweep whose last block (order b, its factor in sLast) is shorter than the block
// matrices (order B). The blocked draw leaves the leading b x b parts of sMiniOutiChol and
// sMiniI with the last block's L^-1 and Q^-1 and the rest of both as the block before (order B)
// left it. With prevFactor the other matrix holds that block's factor; without, both already
// hold its inverses (the standard routine drew it) and the last factor is in sMiniOutiChol.
int finishShortSweep(double* miniOutiChol, double* miniI, bool lastInOutiChol, int b, int B,
                     bool prevFactor) {
  double* last = lastInOutiChol ? miniOutiChol : miniI;
  double* other = lastInOutiChol ? miniI : miniOutiChol;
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
  copyBlock(last, B, other, B, b);
  F77_CALL(dlauum)("L", &b, other, &B, &info FCONE);
  // last now holds what sMiniOutiChol holds after the blocked draw, other what sMiniI holds.
  if (!lastInOutiChol) {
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

int FastDrawCoefficientsBlocked(ConstMatrix XtX, ConstMatrix Q, ConstDoubleVec XtY,
                                ConstDoubleVec sigmaSq, DoubleVec resid, Matrix miniOutiChol,
                                Matrix miniI, DoubleVec beta, CountCell blockLen,
                                CountCell blockStart, FastDrawState* state) {
  const int p = Q.rows;
  const int B = static_cast<int>(resid.size);
  const bool fastPath = p >= 2 && Q.cols == p && XtX.rows == p && XtX.cols == p &&
                        XtY.size == p && beta.size == p && sigmaSq.size >= 1 && B >= 1 &&
                        B < p && miniOutiChol.rows == B && miniOutiChol.cols == B &&
                        miniI.rows == B && miniI.cols == B;
  // A factor left by the standard form (same matrices) is turned into its inverses first.
  FillDrawInverses(cells(miniOutiChol), cells(miniI), state);
  if (!fastPath)
    return DrawCoefficientsBlocked(XtX, Q, XtY, sigmaSq, resid, miniOutiChol, miniI, beta,
                                   blockLen, blockStart);

  const double* q = Q.data;
  const double* xtx = XtX.data;
  const double* xty = XtY.data;
  double* b_ = beta.data;
  double* r = resid.data;
  const double sigma = std::sqrt(sigmaSq[0]);
  bool prevFactor = false;  // the matrix not holding the current factor holds the previous one
  int start = 0;
  int b = B;
  while (start < p) {
    b = B;
    blockStart.write(start);
    if (start + b >= p) b = p - start;
    blockLen.write(b);
    const bool intoOutiChol = state->held != kFactorInOutiChol;
    double* factor = intoOutiChol ? miniOutiChol.data : miniI.data;
    copyBlock(q + static_cast<R_xlen_t>(start) * p + start, p, factor, B, b);
    int info = 0;
    F77_CALL(dpotrf)("L", &b, factor, &B, &info FCONE);

    blockRightHandSide(b, start, p, xtx, p, xty, b_, r);

    if (info != 0) {
      // The standard block factorisation decides, from the state the blocked draw has here:
      // it reports and the sweep falls back, or (rounding) succeeds and this block is drawn
      // from its inverses.
      FillDrawInverses(cells(miniOutiChol), cells(miniI), state);
      prevFactor = false;
      if (CholAndInverseBlock(Q, start, b, miniOutiChol, miniI) != 0)
        return diagonalFallbackDraw(q, p, xty, sigma, b_);
      drawFromInverses(b, miniOutiChol.data, B, miniI.data, B, r, sigma, b_ + start);
      start += b;
      continue;
    }
    // beta_block = Q_bb^-1 r + sigma L^-T z = L^-T L^-1 (r + sigma L z), keeping the residual.
    double* x = b_ + start;
    for (int k = 0; k < b; ++k) x[k] = Rf_rnorm(0.0, 1.0);
    F77_CALL(dtrmv)("L", "N", "N", &b, factor, &B, x, &kOne FCONE FCONE FCONE);
    for (int k = 0; k < b; ++k) x[k] = r[k] + sigma * x[k];
    F77_CALL(dtrsv)("L", "N", "N", &b, factor, &B, x, &kOne FCONE FCONE FCONE);
    F77_CALL(dtrsv)("L", "T", "N", &b, factor, &B, x, &kOne FCONE FCONE FCONE);
    prevFactor = state->held != kNoFactorHeld;
    state->held = intoOutiChol ? kFactorInOutiChol : kFactorInI;
    state->n = b;
    state->ld = B;
    start += b;
  }
  // End of the sweep: the inverses the blocked draw leaves in the block matrices.
  if (state->held != kNoFactorHeld) {
    if (b == B) {
      FillDrawInverses(cells(miniOutiChol), cells(miniI), state);
    } else {
      const bool lastInOutiChol = state->held == kFactorInOutiChol;
      state->held = kNoFactorHeld;
      state->n = 0;
      state->ld = 0;
      finishShortSweep(miniOutiChol.data, miniI.data, lastInOutiChol, b, B, prevFactor);
    }
  }
  return 1;
}

int FastWeightedCrossProducts(ConstDoubleVec yv, ConstMatrix X, ConstDoubleVec wv,
                              DoubleVec fWv, DoubleVec XtYv, DoubleVec XtXv, DoubleVec sumYSq,
                              DoubleVec scaledX) {
  const int r = X.rows;
  const int c = X.cols;
  const R_xlen_t n = yv.size;
  const R_xlen_t rc = static_cast<R_xlen_t>(r) * c;
  bool fastPath = r >= 1 && c >= 1 && n >= 1 && wv.size >= n && wv.size >= r &&
                  fWv.size >= n && fWv.size >= r && XtYv.size >= c &&
                  XtXv.size >= squareOf(c) && sumYSq.size >= 1 && scaledX.data != nullptr &&
                  scaledX.size >= rc && r == n;
  const double* w = wv.data;
  // Weights are gamma draws and so never negative; a negative or NaN weight (a caller's value)
  // has no square root, and the column-by-column products handle it as given.
  for (int i = 0; fastPath && i < r; ++i)
    if (!(w[i] >= 0.0)) fastPath = false;
  if (!fastPath) return WeightedCrossProducts(yv, X, wv, fWv, XtYv, XtXv, sumYSq);

  const double* y = yv.data;
  const double* x = X.data;
  double* fw = fWv.data;
  double* xtx = XtXv.data;
  const int ny = static_cast<int>(n);
  // X'WY and sum w y^2, exactly as the column-by-column form computes them.
  for (R_xlen_t i = 0; i < n; ++i) fw[i] = w[i] * y[i];
  sumYSq[0] = F77_CALL(ddot)(&ny, fw, &kOne, y, &kOne);
  F77_CALL(dgemv)("T", &r, &c, &kDOne, x, &r, fw, &kOne, &kDZero, XtYv.data, &kOne FCONE);
  // X'WX = S'S with S = diag(sqrt(w)) X.
  for (int i = 0; i < r; ++i) fw[i] = std::sqrt(w[i]);
  double* s = scaledX.data;
  for (int j = 0; j < c; ++j) {
    const double* xj = x + static_cast<R_xlen_t>(j) * r;
    double* sj = s + static_cast<R_xlen_t>(j) * r;
    for (int i = 0; i < r; ++i) sj[i] = xj[i] * fw[i];
  }
  F77_CALL(dsyrk)("L", "T", &c, &r, &kDOne, s, &r, &kDZero, xtx, &c FCONE FCONE);
  MirrorLowerTriangle(xtx, c);
  // The column-by-column form leaves the weighted last column in fW.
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
