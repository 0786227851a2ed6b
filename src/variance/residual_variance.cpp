// The noise-variance draw: sigma^2 from its inverse-gamma full conditional (shape
// (nu0 + n) / 2, scale (m0 + RSS) / 2), or its posterior mean or mode in fixed-point runs, with
// the residual sum of squares assembled from the sufficient statistics. Also stores the
// Gaussian log-likelihood of the current state. UpdateSigma reads its R objects into views
// (ReadNoiseVarianceInputs) and runs the stage on them (DrawNoiseVariance); the sampler's loop
// reads them once per call.
#include "frame.h"
#include "variance/conditionals.h"
#include "variance/variance.h"

namespace corvane {


int DrawNoiseVariance(const NoiseVarianceInputs& in) {
  const int n = in.n;
  const ConstMatrix XtX = in.XtX;
  const int p = XtX.rows;
  const DoubleVec sigma = in.sigma;
  const ConstDoubleVec beta = in.beta;
  const ConstDoubleVec XtY = in.XtY;
  const DoubleVec fW = in.fW;
  const ConstDoubleVec sumYSq = in.sumYSq;
  const double m0 = in.m0;
  const double nu0 = in.nu0;
  const DoubleVec likelihood = in.likelihood;

  const int one = 1;
  const int lda = p > 1 ? p : 1;
  const double alpha = 1.0, zero = 0.0;
  F77_CALL(dsymv)("L", &p, &alpha, XtX.data, &lda, beta.data, &one, &zero, fW.data, &one FCONE);
  const double bXXb = F77_CALL(ddot)(&p, beta.data, &one, fW.data, &one);
  // X'X is positive semi-definite: b'X'Xb is 0 for b = 0 and never negative.
  if (!(bXXb >= 0)) {
    Rprintf("UpdateSigma, error, after first dot we have CurTot <= 0, not possible!\n");
    R_FlushConsole();
    return -1;
  }
  const double bXY = F77_CALL(ddot)(&p, beta.data, &one, XtY.data, &one);
  const double S = sumYSq[0];
  if (S <= 0) {
    Rprintf("Updatesigma Error, REAL(sSumYSq)[0] = %f < 0", S);
    return -1;
  }
  const double CurTot = (bXXb - (bXY + bXY)) + S;
  const InverseGamma conditional = noiseVarianceConditional(CurTot, n, m0, nu0);
  if (conditional.shape <= 0) {
    Rprintf("UpdateSigma, wacky, we have that the gamma input is negative, %f, %f\n", nu0,
            static_cast<double>(n));
    R_FlushConsole();
    return -1;
  }
  if (m0 + CurTot <= 0) {
    Rprintf("UpdateSigma, wacky, we have that numerical in sSigmaSq < 0, CurTot = %f, smSigma = "
            "%f\n",
            CurTot, m0);
    R_FlushConsole();
    Rprintf("Notted that Beta XtY = %f\n", F77_CALL(ddot)(&p, beta.data, &one, XtY.data, &one));
    R_FlushConsole();
    return -1;
  }

  sigma[0] = inverseGammaUpdate(conditional, in.rule);
  if (CurTot <= 0) {
    Rprintf("UpdateSigmaSq Error: CurTot = %f\n", CurTot);
    R_FlushConsole();
    return -1;
  }
  if (sigma[0] <= 0) {
    Rprintf("UpdateSigmaSq Error: Inexplicably, sSigma = %f\n", sigma[0]);
    R_FlushConsole();
    return -1;
  }
  const double sigmaSq = sigma[0];
  likelihood[0] = gaussianLogLikelihood(CurTot, n, sigmaSq);
  if (std::isnan(sigmaSq)) {
    Rprintf("UpdateSigmaSq Error: we had CurTot = %f, smSigma=%f, but gog nan SigmaSq\n", CurTot,
            m0);
    return -1;
  }
  return 1;
}


}  // namespace corvane
