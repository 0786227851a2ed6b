// Gibbs step on the sex code of observations whose sex was not recorded.
//
// Column 1 of the design holds the sex coding (-0.5 for code 0, +0.5 for code 1). Row jj of GXX
// holds d, half the difference between the observation's design row under code 1 and under
// code 0, so that with the midpoint row m the two alternatives are m + d and m - d. For each
// listed observation the row is moved to the midpoint, the log-odds of code 1 are formed from
// the two Gaussian likelihoods and the prior, a code is drawn, and the row is moved to the drawn
// sex. A change of code changes X'WX by +-2 w (m d' + d m') and X'WY by +-2 w y d; these are
// applied as a rank-2 and a rank-1 update of the lower triangle, and the upper triangle is
// restored once at the end.
#include "frame.h"
#include "augmentation/augmentation.h"
#include "augmentation/sex_draw.h"
#include "regression/fast_draw.h"

namespace corvane {

namespace {

// The sex code stored at element jj: an integer as it is, a double truncated toward zero.
int storedCode(const NumberVec& codes, R_xlen_t jj) { return elementAsInt(codes, jj); }

void storeCode(const NumberVec& codes, R_xlen_t jj, int code) {
  if (codes.ints != nullptr)
    codes.ints[jj] = code;
  else
    codes.reals[jj] = static_cast<double>(code);
}



}  // namespace

R_xlen_t SexPriorIndex(const NumberVec& prior, int numUnknowns, int nObs, int jj, int o) {
  const R_xlen_t len = prior.size;
  if (len == 0) return -1;
  if (len == 1) return 0;
  if (len == numUnknowns) return jj;
  if (len == nObs) return o;
  return -1;
}

void CheckSexCodesAgreeWithDesign(const SexReplayInputs& s, int iter) {
  const int n = s.n;
  const double* X = s.X;
  for (int jj = 0; jj < s.numUnknowns; ++jj) {
    const int o = elementAsInt(s.list, jj);
    if (o < 0 || o >= n)
      Rf_error("ReplayGender: Error iter = %d, bad OnUnkwown = %d, n = %d\n", iter, o, n);
    const int v = storedCode(s.codes, jj);
    if (v != 0 && v != 1)
      Rf_error("ReplayGender: ImputedGender[%d] = %d is not a sex code (0 or 1)", jj + 1, v);
    const double sexValue = X[o + static_cast<R_xlen_t>(n)];
    const double MM = 2.0 * v - 1.0;
    const double diff = std::fabs(sexValue - 0.5 * MM);
    if (!(diff <= 0.01))
      Rf_error("Error, iter = %d, before Refresh Mommy, jj = %d, OnUnknown = %d,  Imputed = %f, "
               "But AllX[jj,2] = %f, MM = %f, diff = %f\n",
               iter, jj, o, static_cast<double>(v), sexValue, MM, diff);
  }
}

namespace {

// The probability of code 1 for list entry jj (observation o), whose design row `row` has been
// moved to the midpoint m: the log-odds from the two Gaussian likelihoods (weighted under
// Student-t noise) and the prior, turned into a probability without overflow beyond the
// cut-offs.
double probabilityOfCodeOne(const SexReplayInputs& s, int jj, int o, const double* row,
                            const double* d) {
  int p = s.p, inc = 1, strideG = s.numUnknowns, strideX = s.n;
  double lp = 0.0;
  R_xlen_t at = SexPriorIndex(s.prior, s.numUnknowns, s.n, jj, o);
  if (at >= 0) lp = sexPriorLogOdds(elementAsDouble(s.prior, at));
  const double A = F77_CALL(ddot)(&p, row, &strideX, s.beta, &inc);
  const double B = F77_CALL(ddot)(&p, d, &strideG, s.beta, &inc);
  const double weight = s.likelihoodWeights != nullptr && o < s.numLikelihoodWeights
                            ? s.likelihoodWeights[o]
                            : 1.0;
  return sexCodeProbability(A + B, A - B, s.y[o], s.invSigmaSq, weight, lp);
}

// Moves the midpoint row of list entry jj to the drawn code; when the code changes, X'WX and
// X'WY follow by a rank-2 and a rank-1 update (lower triangle), after checks of the sex
// column's sums. Returns whether the statistics changed.
bool moveRowToCode(const SexReplayInputs& s, int jj, int o, int g, int code, double* row,
                   const double* d, int iter) {
  int p = s.p, inc = 1, strideG = s.numUnknowns, strideX = s.n;
  const int n = s.n;
  double plusOne = 1.0, minusOne = -1.0;
  double* XtX = s.XtX;
  const double wo = s.productWeights != nullptr ? s.productWeights[o] : 1.0;
  const double yo = s.y[o];
  if (g == 1 && code == 1) {
    F77_CALL(daxpy)(&p, &plusOne, d, &strideG, row, &strideX);
    return false;
  }
  if (g != 1 && code == 0) {
    F77_CALL(daxpy)(&p, &minusOne, d, &strideG, row, &strideX);
    return false;
  }
  if (code == 1) {
    double c = 2.0 * wo;
    for (int k = 0; k < p; ++k) {
      const double mk = row[static_cast<R_xlen_t>(k) * n];
      const double dk = d[static_cast<R_xlen_t>(k) * s.numUnknowns];
      if (mk != 0.0 && dk != 0.0)  // a NaN compares unequal to 0 and counts as nonzero
        Rf_error("Error, want to impute iter = %d, on jj = %d, OnUnknown = %d, but we get a "
                 "cross zero!",
                 iter, jj, o);
    }
    // The sex-column diagonal of X'WX is the weighted sum of squares of the sex column.
    const double* sexColumn = s.X + n;
    double S = 0.0;
    for (int i = 0; i < n; ++i) {
      const double wi = s.productWeights != nullptr ? s.productWeights[i] : 1.0;
      S += wi * sexColumn[i] * sexColumn[i];
    }
    const double d1 = d[static_cast<R_xlen_t>(s.numUnknowns)];
    S += wo * d1 * d1;
    if (std::fabs(S - XtX[1 + p]) > 0.1) {
      Rprintf("Error, before making positive error change but before multiplication ");
      Rprintf("on iter = %d, well, we dot proded 2,2 on jj = %d, \n", iter, jj);
      Rf_error(" but OnUnknown = %d, to get %f, but we're at %f \n", o, S, XtX[1 + p]);
    }
    double cy = c * yo;
    F77_CALL(daxpy)(&p, &cy, d, &strideG, s.XtY, &inc);
    F77_CALL(dsyr2)("L", &p, &c, row, &strideX, d, &strideG, XtX, &p FCONE);
    F77_CALL(daxpy)(&p, &plusOne, d, &strideG, row, &strideX);
    return true;
  }
  double c = -2.0 * wo;
  const double scoreUpLow = XtX[1 + p];
  if (std::fabs(row[static_cast<R_xlen_t>(n)]) > 0.0001)
    Rf_error("Error, AllX before dspr2 does not have zero at goal position!");
  F77_CALL(dsyr2)("L", &p, &c, row, &strideX, d, &strideG, XtX, &p FCONE);
  double cy = c * yo;
  F77_CALL(daxpy)(&p, &cy, d, &strideG, s.XtY, &inc);
  if (std::fabs(scoreUpLow - XtX[1 + p]) > 0.1) {
    Rprintf("Error, Score Up low fail on negative gender change and copy \n");
    Rprintf(" on iter = %d,  on jj = %d, OnUnknown = %d, \n", iter, jj, o);
    Rf_error(" well, ScoreUpLow = %f, but we're at %f \n", scoreUpLow, XtX[1 + p]);
  }
  F77_CALL(daxpy)(&p, &minusOne, d, &strideG, row, &strideX);
  return true;
}

}  // namespace

int ReplaySexCodes(const SexReplayInputs& s, int iter, bool checkCodes) {
  if (checkCodes) CheckSexCodesAgreeWithDesign(s, iter);
  const int n = s.n;
  int p = s.p, strideG = s.numUnknowns, strideX = n;
  SexReplayInputs at = s;
  at.invSigmaSq = 1.0 / s.sigma[0];
  bool changed = false;

  for (int jj = 0; jj < s.numUnknowns; ++jj) {
    const int o = elementAsInt(s.list, jj);
    if (o < 0 || o >= n)
      Rf_error("ReplayGender: Error iter = %d, bad OnUnkwown = %d, n = %d\n", iter, o, n);

    const int g = storedCode(s.codes, jj);
    double r = 1.0 - 2.0 * g;
    double* row = s.X + o;           // row o of AllX, stride n
    const double* d = s.G + jj;      // row jj of GXX, stride NumUnknowns
    if (row[static_cast<R_xlen_t>(n)] != -0.5 * r)
      Rf_error("Error, iter = %d, AllX[%d,%d] = %f, but OnGender = %f, ReverseGender = %f\n",
               iter, o, 1, row[static_cast<R_xlen_t>(n)], static_cast<double>(g), r);

    // To the midpoint m = x - (2g - 1) d, then the code from its conditional.
    F77_CALL(daxpy)(&p, &r, d, &strideG, row, &strideX);
    const double p1 = probabilityOfCodeOne(at, jj, o, row, d);
    const double u = Rf_runif(0.0, 1.0);
    const int code = p1 > u ? 1 : 0;
    storeCode(s.codes, jj, code);

    if (moveRowToCode(at, jj, o, g, code, row, d, iter)) changed = true;

    const double sexNow = row[static_cast<R_xlen_t>(n)];
    if (code == 1 && !(sexNow >= 0.49 && sexNow <= 0.51))
      Rf_error("Error iter = %d, on jj = %d, OnUnknown = %d, \n we choose 1 for reverse gender "
               "but get fake!",
               iter, jj, o);
    if (code == 0 && !(sexNow >= -0.51 && sexNow <= -0.49))
      Rf_error("Error, iter = %d, on jj = %d, OnUnknown = %d, we choose -1 for reverse gender "
               "but get fake!",
               iter, jj, o);
  }

  if (changed) MirrorLowerTriangle(s.XtX, p);
  return 1;
}

}  // namespace corvane
