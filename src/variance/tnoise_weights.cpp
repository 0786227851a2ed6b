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

namespace {

constexpr const char* kRoutine = "UpdateTNoise";

void requireNumeric(SEXP x, const char* name, R_xlen_t minLength) {
  if (TYPEOF(x) != REALSXP)
    Rf_error("%s: %s must be a numeric (double) vector, not %s", kRoutine, name,
             Rf_type2char(TYPEOF(x)));
  if (XLENGTH(x) < minLength)
    Rf_error("%s: %s has %lld elements, it needs at least %lld", kRoutine, name,
             static_cast<long long>(XLENGTH(x)), static_cast<long long>(minLength));
}

}  // namespace


StudentWeightInputs ReadStudentWeightInputs(SEXP sSigma, SEXP sBeta, SEXP sX, SEXP sY,
                                            SEXP sXtX, SEXP sXtY, SEXP sSumYSq, SEXP sfW,
                                            SEXP VecOWeights, double dfTNoise, SEXP sLikelihood,
                                            SEXP sVecOWeightsSum, SEXP OldBeta,
                                            SEXP sTolerance, SEXP sScaledX) {
  // All objects are checked before the first write, so bad input changes nothing. The
  // statistics are checked here too although the recomputation checks them again: by then the
  // weights would already have been rewritten.
  requireNumeric(sSigma, "sSigma", 1);
  requireNumeric(sBeta, "sBeta", 0);
  requireNumeric(sY, "sY", 0);
  const int p = lengthOf(sBeta);
  const int n = lengthOf(sY);
  const Matrix X = matrix(sX, "UpdateTNoise: sX");
  if (X.rows != n || X.cols != p)
    Rf_error("%s: sX is %d x %d but sY has %d elements and sBeta %d", kRoutine, X.rows, X.cols,
             n, p);
  requireNumeric(VecOWeights, "VecOWeights", 0);
  if (XLENGTH(VecOWeights) != n)
    Rf_error("%s: VecOWeights has %lld elements but there are %d observations", kRoutine,
             static_cast<long long>(XLENGTH(VecOWeights)), n);
  requireNumeric(sLikelihood, "sLikelihood", 1);
  requireNumeric(sXtX, "sXtX", static_cast<R_xlen_t>(p) * p);
  requireNumeric(sXtY, "sXtY", p);
  requireNumeric(sSumYSq, "sSumYSq", 1);
  requireNumeric(sfW, "sfW", 0);

  StudentWeightInputs in;
  in.sigma = {REAL(sSigma), XLENGTH(sSigma)};
  in.beta = {REAL(sBeta), XLENGTH(sBeta)};
  in.y = {REAL(sY), XLENGTH(sY)};
  in.X = X;
  in.weights = {REAL(VecOWeights), XLENGTH(VecOWeights)};
  in.likelihood = {REAL(sLikelihood), XLENGTH(sLikelihood)};
  // Running sum of the weights, when a long enough numeric accumulator is given.
  if (sVecOWeightsSum != R_NilValue && TYPEOF(sVecOWeightsSum) == REALSXP &&
      XLENGTH(sVecOWeightsSum) >= n && n > 0)
    in.weightSum = {REAL(sVecOWeightsSum), XLENGTH(sVecOWeightsSum)};
  in.df = dfTNoise;
  in.rule = pointRuleOf(OldBeta != R_NilValue,
                        sTolerance != R_NilValue && Rf_xlength(sTolerance) >= 2);
  in.fW = {REAL(sfW), XLENGTH(sfW)};
  in.XtY = {REAL(sXtY), XLENGTH(sXtY)};
  in.XtX = {REAL(sXtX), XLENGTH(sXtX)};
  in.sumYSq = {REAL(sSumYSq), XLENGTH(sSumYSq)};
  if (TYPEOF(sScaledX) == REALSXP) in.scaledX = {REAL(sScaledX), XLENGTH(sScaledX)};
  return in;
}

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
    double e = resid * resid * invSigmaSq;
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


int UpdateTNoise(SEXP sSigma, SEXP sBeta, SEXP sX, SEXP sY, SEXP sXtX, SEXP sXtY, SEXP sSumYSq,
                 SEXP sfW, SEXP VecOWeights, double dfTNoise, SEXP sLikelihood,
                 SEXP sVecOWeightsSum, SEXP OldBeta, SEXP sTolerance, SEXP sScaledX) {
  return corvane::DrawStudentWeights(corvane::ReadStudentWeightInputs(
      sSigma, sBeta, sX, sY, sXtX, sXtY, sSumYSq, sfW, VecOWeights, dfTNoise, sLikelihood,
      sVecOWeightsSum, OldBeta, sTolerance, sScaledX));
}

}  // namespace corvane
