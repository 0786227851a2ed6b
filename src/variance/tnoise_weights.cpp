// Student-t noise as a scale mixture of normals: observation i has noise variance sigma^2 / w_i
// and a weight w_i with a gamma(nu/2, rate nu/2) prior. Given the coefficients and sigma^2 the
// weight's full conditional is gamma with shape (nu + 1)/2 and rate (nu + e_i)/2, where
// e_i = r_i^2 / sigma^2 is the squared standardised residual.
//
// UpdateTNoise redraws every weight (or, in the fixed-point run, sets it to the conditional's
// mean or mode), stores the t-model log-likelihood and recomputes the weighted statistics
// X'WX, X'WY and sum w y^2 that the next iteration's conjugate draws read.
#include "frame.h"
#include "regression/fast_draw.h"
#include "regression/regression.h"
#include "variance/conditionals.h"
#include "variance/variance.h"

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

int UpdateTNoise(SEXP sSigma, SEXP sBeta, SEXP sX, SEXP sY, SEXP sXtX, SEXP sXtY, SEXP sSumYSq,
                 SEXP sfW, SEXP VecOWeights, double dfTNoise, SEXP sLikelihood,
                 SEXP sVecOWeightsSum, SEXP OldBeta, SEXP sTolerance, SEXP sScaledX) {
  // All objects are checked before the first write, so bad input changes nothing. The
  // statistics are checked here too although the recomputation checks them again: by then the
  // weights would already have been rewritten.
  requireNumeric(sSigma, "sSigma", 1);
  requireNumeric(sBeta, "sBeta", 0);
  requireNumeric(sY, "sY", 0);
  int p = corvane::lengthOf(sBeta);
  int n = corvane::lengthOf(sY);
  corvane::Matrix X = corvane::matrix(sX, "UpdateTNoise: sX");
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

  const corvane::PointRule rule = corvane::pointRuleOf(
      OldBeta != R_NilValue, sTolerance != R_NilValue && Rf_xlength(sTolerance) >= 2);

  const double nu = dfTNoise;
  const double sigmaSq = REAL(sSigma)[0];
  const double* beta = REAL(sBeta);
  const double* y = REAL(sY);
  double* w = REAL(VecOWeights);
  double* likelihood = REAL(sLikelihood);
  int inc = 1;

  likelihood[0] = std::log(sigmaSq) * (-0.5) * n;
  const double invSigmaSq = 1.0 / sigmaSq;

  for (int i = 0; i < n; ++i) {
    // Residual of observation i: row i of X (stride n) against the coefficients.
    double fit = p > 0 ? F77_CALL(ddot)(&p, X.data + i, &n, beta, &inc) : 0.0;
    double resid = y[i] - fit;
    double e = resid * resid * invSigmaSq;
    w[i] = corvane::studentWeight(e, nu, rule);
    likelihood[0] += corvane::studentLogDensityTerm(e, nu);
    if (rule == corvane::PointRule::Mode && std::isnan(w[i])) {
      Rprintf("UpdateTNoise, error, we had Resid = %f, dfTNoise = %f, but Updated "
              "VecOWeights[%d] = %f\n",
              e, nu, i, w[i]);
      return -1;
    }
  }

  if (FastCalculateWeightedXtXandXtY(sY, sX, VecOWeights, sfW, sXtY, sXtX, sSumYSq, sScaledX) ==
      -1) {
    Rprintf("UpdateTNoise: WeightRet returns error, we apparently have NANs\n");
    return -1;
  }

  // Running sum of the weights, when a long enough numeric accumulator is given.
  if (sVecOWeightsSum != R_NilValue && TYPEOF(sVecOWeightsSum) == REALSXP &&
      XLENGTH(sVecOWeightsSum) >= n && n > 0) {
    double one = 1.0;
    F77_CALL(daxpy)(&n, &one, w, &inc, REAL(sVecOWeightsSum), &inc);
  }
  return 1;
}
