// Cholesky factor and inverse of the posterior precision Q = L L': L^-1 and Q^-1 (lower
// triangles) computed with LAPACK in the caller's matrices, for the whole matrix or for one of
// its diagonal blocks. Nothing is allocated.
#include "frame.h"
#include "regression/regression.h"

#include "regression/draw_parts.h"

namespace corvane {

namespace {

// Shared tail of both forms: factor the n x n leading block of outiChol (leading dimension
// ldChol) in place, copy the factor into sI (leading dimension ldI), invert the factor in place
// and form the inverse in sI.
int factorAndInvert(int n, double* outiChol, int ldChol, double* inv, int ldI) {
  int info = 0;
  F77_CALL(dpotf2)("L", &n, outiChol, &ldChol, &info FCONE);
  if (info > 0) {
    Rprintf("Do you want to know, we have an inverse fail!\n");
    R_FlushConsole();
    return info;
  }
  corvane::copyBlock(outiChol, ldChol, inv, ldI, n);
  int trtriInfo = 0;
  F77_CALL(dtrtri)("L", "N", &n, outiChol, &ldChol, &trtriInfo FCONE FCONE);
  F77_CALL(dpotri)("L", &n, inv, &ldI, &info FCONE);
  return info;
}

}  // namespace

int precisionOrder(SEXP sQ) {
  Matrix Q = matrix(sQ, "sQ");
  if (Q.cols != Q.rows) Rf_error("sQ must be a square matrix, not %d x %d", Q.rows, Q.cols);
  return Q.rows;
}

void checkBlockMatrices(SEXP sOutiChol, SEXP sI, int n) {
  const R_xlen_t n2 = static_cast<R_xlen_t>(n) * n;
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

int CalculateCholAndInverse(SEXP sQ, SEXP sOutiChol, SEXP sI) {
  using namespace corvane;
  const int n = precisionOrder(sQ);
  const R_xlen_t n2 = static_cast<R_xlen_t>(n) * n;
  if (Rf_xlength(sI) != n2)
    Rf_error("sI is not long enough (%d,%d) to nBeta = %d\n", rowsOf(sI), colsOf(sI), n);
  if (Rf_xlength(sOutiChol) != n2)
    Rf_error("sOutiChol is not long enough (%d,%d) to nBeta = %d\n", rowsOf(sOutiChol),
             colsOf(sOutiChol), n);
  DoubleVec inv = doubles(sI, "sI");
  DoubleVec outiChol = doubles(sOutiChol, "sOutiChol");

  const int ld = leadingDim(n);
  copyBlock(REAL(sQ), ld, outiChol.data, ld, n);
  return factorAndInvert(n, outiChol.data, ld, inv.data, ld);
}

int CalculateCholAndInverse(SEXP sQ, SEXP sOutiChol, SEXP sI, SEXP sBlockLen,
                            SEXP sBlockStart) {
  using namespace corvane;
  const int nBeta = precisionOrder(sQ);
  const int n = scalarInt(sBlockLen, "sBlockLen");
  const int s = scalarInt(sBlockStart, "sBlockStart");
  if (n == NA_INTEGER || n < 1) Rf_error("sBlockLen must be at least 1, not %d", n);
  if (s == NA_INTEGER || s < 0 || s > nBeta - n)
    Rf_error("the block of %d coefficients from %d does not fit in sQ with %d rows", n, s,
             nBeta);
  checkBlockMatrices(sOutiChol, sI, n);
  Matrix inv = matrix(sI, "sI");
  Matrix outiChol = matrix(sOutiChol, "sOutiChol");

  copyBlock(REAL(sQ) + static_cast<R_xlen_t>(s) * nBeta + s, nBeta, outiChol.data,
            outiChol.rows, n);
  return factorAndInvert(n, outiChol.data, outiChol.rows, inv.data, inv.rows);
}

}  // namespace corvane
