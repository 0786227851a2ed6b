// The conjugate draw of the coefficient vector from its full conditional
//   beta ~ N(Q^-1 X'Y, sigma^2 Q^-1),   Q = L L',
// as beta = Q^-1 X'Y + sigma (L^-1)' z with z standard normal: all at once (standard form), or
// block after block, each block from its conditional given the others (blocked form). When Q
// cannot be factorised, every coefficient gets an independent draw from the diagonal of Q and
// the draw reports failure.
#include "regression/regression.h"

#include <cmath>

#include "regression/draw_parts.h"

namespace corvane {

int DrawCoefficients(ConstMatrix Q, ConstDoubleVec XtY, ConstDoubleVec sigmaSq,
                     Matrix outiChol, Matrix inv, DoubleVec beta) {
  const int nBeta = Q.rows;
  const int status = CholAndInverse(Q, outiChol, inv);
  const double sigma = std::sqrt(sigmaSq[0]);
  if (status != 0) return diagonalFallbackDraw(Q.data, nBeta, XtY.data, sigma, beta.data);
  const int ld = leadingDim(nBeta);
  drawFromInverses(nBeta, outiChol.data, ld, inv.data, ld, XtY.data, sigma, beta.data);
  return 1;
}

int DrawCoefficientsBlocked(ConstMatrix XtX, ConstMatrix Q, ConstDoubleVec XtY,
                            ConstDoubleVec sigmaSq, DoubleVec resid, Matrix miniOutiChol,
                            Matrix miniI, DoubleVec beta, CountCell blockLen,
                            CountCell blockStart) {
  const int nBeta = Q.rows;
  const int nXtY = static_cast<int>(XtY.size);
  if (nXtY == 0) return 1;  // no block to draw
  const int B = static_cast<int>(resid.size);
  const double sigma = std::sqrt(sigmaSq[0]);
  const int ldXtX = leadingDim(XtX.rows);
  int start = 0;
  while (start < nXtY) {
    int b = B;
    blockStart.write(start);
    if (start + b >= nXtY) b = nXtY - start;
    blockLen.write(b);
    const int status = CholAndInverseBlock(Q, start, b, miniOutiChol, miniI);

    blockRightHandSide(b, start, XtX.rows, XtX.data, ldXtX, XtY.data, beta.data, resid.data);
    if (status != 0) return diagonalFallbackDraw(Q.data, nBeta, XtY.data, sigma, beta.data);
    drawFromInverses(b, miniOutiChol.data, miniOutiChol.rows, miniI.data, miniI.rows,
                     resid.data, sigma, beta.data + start);
    start += b;
  }
  return 1;
}

}  // namespace corvane
