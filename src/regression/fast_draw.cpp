// Fast per-iteration kernels of the regression core: the standard-form coefficient draw from one
// blocked Cholesky factorisation and two triangular solves, the deferred inverses, and the
// weighted cross products by a symmetric rank-k update.
#include "regression/fast_draw.h"

#include <cmath>
#include <cstring>

#include "regression/regression.h"

namespace {

const int kOne = 1;
const double kDOne = 1.0;
const double kDZero = 0.0;

inline R_xlen_t squareOf(int n) { return static_cast<R_xlen_t>(n) * n; }

bool isRealOfLength(SEXP x, R_xlen_t length) {
  return TYPEOF(x) == REALSXP && XLENGTH(x) == length;
}

// Copies the lower triangle (diagonal included) of the n x n matrix from into to.
void copyLowerTriangle(const double* from, double* to, int n) {
  for (int j = 0; j < n; ++j) {
    const R_xlen_t at = static_cast<R_xlen_t>(j) * n + j;
    std::memcpy(to + at, from + at, sizeof(double) * static_cast<size_t>(n - j));
  }
}

}  // namespace

int FillDrawInverses(SEXP sOutiChol, SEXP sI, FastDrawState* state) {
  if (state->held == kNoFactorHeld) return 0;
  const int held = state->held;
  const int n = state->n;
  state->held = kNoFactorHeld;
  state->n = 0;
  const R_xlen_t nn = squareOf(n);
  if (n < 1 || !isRealOfLength(sOutiChol, nn) || !isRealOfLength(sI, nn)) return -1;
  double* outiChol = REAL(sOutiChol);
  double* inverse = REAL(sI);
  // Both matrices get the factor in the lower triangle and Q's strict upper triangle, as after
  // the copies of the standard factorisation.
  if (held == kFactorInOutiChol)
    std::memcpy(inverse, outiChol, sizeof(double) * static_cast<size_t>(nn));
  else
    std::memcpy(outiChol, inverse, sizeof(double) * static_cast<size_t>(nn));
  int info = 0;
  F77_CALL(dtrtri)("L", "N", &n, outiChol, &n, &info FCONE FCONE);
  if (info != 0) return info;
  // Q^-1 = L^-T L^-1: dlauum on L^-1 is the second half of dpotri, whose first half (dtrtri of
  // the same factor) has just been done in sOutiChol.
  copyLowerTriangle(outiChol, inverse, n);
  F77_CALL(dlauum)("L", &n, inverse, &n, &info FCONE);
  return info;
}

int FastDrawABayesRegression(SEXP sQ, SEXP sXtY, SEXP sSigma, SEXP sOutiChol, SEXP sI,
                             SEXP sBeta, FastDrawState* state) {
  const int n = corvane::rowsOf(sQ);
  const bool fastPath = n >= 1 && isRealOfLength(sQ, squareOf(n)) &&
                        isRealOfLength(sOutiChol, squareOf(n)) && isRealOfLength(sI, squareOf(n)) &&
                        isRealOfLength(sBeta, n) && isRealOfLength(sXtY, n) &&
                        TYPEOF(sSigma) == REALSXP && XLENGTH(sSigma) >= 1 &&
                        (state->held == kNoFactorHeld || state->n == n);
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
  // Mirror the lower triangle into the upper one, in tiles so that both sides stay in cache.
  const int tile = 64;
  for (int jb = 0; jb < c; jb += tile) {
    const int jEnd = jb + tile < c ? jb + tile : c;
    for (int kb = jb; kb < c; kb += tile) {
      const int kEnd = kb + tile < c ? kb + tile : c;
      for (int j = jb; j < jEnd; ++j) {
        const double* column = xtx + static_cast<R_xlen_t>(j) * c;
        for (int k = (kb > j + 1 ? kb : j + 1); k < kEnd; ++k)
          xtx[static_cast<R_xlen_t>(k) * c + j] = column[k];
      }
    }
  }
  // The column-by-column form leaves the weighted last column in sfW.
  const double* xLast = x + static_cast<R_xlen_t>(c - 1) * r;
  for (int i = 0; i < r; ++i) fw[i] = xLast[i] * w[i];
  return 1;
}
