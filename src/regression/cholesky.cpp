// Cholesky factor and inverse of the posterior precision Q = L L': L^-1 and Q^-1 (lower
// triangles) computed with LAPACK in the caller's matrices, for the whole matrix or for one of
// its diagonal blocks. Nothing is allocated.
#include "regression/regression.h"

#include <R.h>
#include <R_ext/Lapack.h>

#include "regression/draw_parts.h"

namespace corvane {

namespace {

// Shared tail of both forms: factor the n x n leading block of outiChol (leading dimension
// ldChol) in place, copy the factor into inv (leading dimension ldI), invert the factor in place
// and form the inverse in inv.
int factorAndInvert(int n, double* outiChol, int ldChol, double* inv, int ldI) {
  int info = 0;
  F77_CALL(dpotf2)("L", &n, outiChol, &ldChol, &info FCONE);
  if (info > 0) {
    Rprintf("Do you want to know, we have an inverse fail!\n");
    R_FlushConsole();
    return info;
  }
  copyBlock(outiChol, ldChol, inv, ldI, n);
  int trtriInfo = 0;
  F77_CALL(dtrtri)("L", "N", &n, outiChol, &ldChol, &trtriInfo FCONE FCONE);
  F77_CALL(dpotri)("L", &n, inv, &ldI, &info FCONE);
  return info;
}

}  // namespace

int CholAndInverse(ConstMatrix Q, Matrix outiChol, Matrix inv) {
  const int n = Q.rows;
  const int ld = leadingDim(n);
  copyBlock(Q.data, ld, outiChol.data, ld, n);
  return factorAndInvert(n, outiChol.data, ld, inv.data, ld);
}

int CholAndInverseBlock(ConstMatrix Q, int start, int len, Matrix outiChol, Matrix inv) {
  copyBlock(Q.data + static_cast<R_xlen_t>(start) * Q.rows + start, Q.rows, outiChol.data,
            outiChol.rows, len);
  return factorAndInvert(len, outiChol.data, outiChol.rows, inv.data, inv.rows);
}

}  // namespace corvane
