// Student-t noise as a scale mixture of normals: observation i has noise variance sigma^2 / w_i
// and a weight w_i with a gamma(nu/2, rate nu/2) prior. Given the coefficients and sigma^2 the
// weight's full conditional is gamma with shape (nu + 1)/2 and rate (nu + e_i)/2, where
// e_i = r_i^2 / sigma^2 is the squared standardised residual.
//
// UpdateTNoise redraws every weight (or, in the fixed-point run, sets it to the conditional's
// mean or mode), stores the t-model log-likelihood and recomputes the weighted statistics
// X'WX, X'WY and sum w y^2 that the next iteration's conjugate draws read. It reads its R
// objects into views (ReadStudentWeightInputs) and runs the stage on them (DrawStudentWeights);
// the sampler's loop reads them once per call. The checks here cover those of the weighted
// cross products, which then run on the same views (regression/fast_draw.h).
#include "frame.h"
#include "regression/fast_draw.h"
#include "variance/conditionals.h"
#include "variance/variance.h"

namespace corvane {


int DrawStudentWeights(const StudentWeightInputs& in) {
  const double nu = in.df;
  const double sigmaSq = in.sigma[0];
  const double* beta = in.beta.data;
  const double* y = in.y.data;
  double* w = in.weights.data;
  double* likelihood = in.likelihood.data;
  int p = in.X.cols;
  int n = in.X.rows;
  int inc = 1;

  likelihood[0] = std::log(sigmaSq) * (-0.5) * n;
  const double invSigmaSq = 1.0 / sigmaSq;

  for (int i = 0; i < n; ++i) {
    // Residual of observation i: row i of X (stride n) against the coefficients.
    double fit = p > 0 ? F77_CALL(ddot)(&p, in.X.data + i, &n, beta, &inc) : 0.0;
    double resid = y[i] - fit;
    const double e = squaredStandardResidual(resid, invSigmaSq);
    w[i] = studentWeight(e, nu, in.rule);
    likelihood[0] += studentLogDensityTerm(e, nu);
    if (in.rule == PointRule::Mode && std::isnan(w[i])) {
      Rprintf("UpdateTNoise, error, we had Resid = %f, dfTNoise = %f, but Updated "
              "VecOWeights[%d] = %f\n",
              e, nu, i, w[i]);
      return -1;
    }
  }

  if (FastWeightedCrossProducts(in.y, in.X, in.weights, in.fW, in.XtY, in.XtX, in.sumYSq,
                                in.scaledX) == -1) {
    Rprintf("UpdateTNoise: WeightRet returns error, we apparently have NANs\n");
    return -1;
  }

  if (in.weightSum.data != nullptr) {
    double one = 1.0;
    F77_CALL(daxpy)(&n, &one, w, &inc, in.weightSum.data, &inc);
  }
  return 1;
}


}  // namespace corvane
