// The group-variance draw: each sampled group's variance tau from its inverse-gamma full
// conditional given the group's coefficients, or its posterior mean or mode in fixed-point runs.
#include "frame.h"
#include "variance/conditionals.h"
#include "variance/variance.h"

int SampleTau(SEXP sBeta, SEXP stau, SEXP sTauFixed, StructDpBeta_t* StDpBeta, SEXP mtau,
              SEXP dftau, SEXP OldBeta, SEXP sTolerance) {
  using namespace corvane;
  DoubleVec beta = doubles(sBeta, "sBeta");
  DoubleVec tau = optionalDoubles(stau, "stau");
  const R_xlen_t L = Rf_xlength(sTauFixed);
  const R_xlen_t ntau = tau.size;
  DoubleVec priorScale = doubles(mtau, "mtau", ntau);
  DoubleVec priorShape = doubles(dftau, "dftau", ntau);
  CheckGroupRecord(StDpBeta, L, ntau, "SampleTau");
  // Members are rows of the membership matrix, so every member indexes sBeta.
  if (ntau > 0 && StDpBeta->NumRows > beta.size)
    Rf_error("SampleTau: sBeta has %lld elements, fewer than the %d coefficients of the groups",
             static_cast<long long>(beta.size), StDpBeta->NumRows);

  const PointRule rule = pointRuleOf(given(OldBeta), Rf_xlength(sTolerance) >= 2);
  for (R_xlen_t g = 0; g < ntau; ++g) {
    const int group = static_cast<int>(L + g);
    const int members = GetLenX(StDpBeta, group);
    const uint16_t* list = StDpBeta->OnList + StDpBeta->StartX[group];
    double OnTotalSq = 0.0;
    for (int k = 0; k < members; ++k) OnTotalSq += beta[list[k]] * beta[list[k]];

    tau[g] = inverseGammaUpdate(
        groupVarianceConditional(OnTotalSq, members, priorScale[g], priorShape[g]), rule);

    if (std::isnan(tau[g])) {
      Rprintf("Samplestau, We observe a nan tau at position %d, though mtau = %f, OnTotalSq = "
              "%f\n",
              static_cast<int>(g), priorScale[0], OnTotalSq);
      Rprintf("Fix it!");
      return -1;
    }
    if (tau[g] <= 0) {
      Rprintf("Samplestau, We observe a negative tau at position %d, though mtau = %f, "
              "OnTotalSq = %f, GetLenX(StDpBeta,jj) = %f\n",
              static_cast<int>(g), priorScale[0], OnTotalSq, static_cast<double>(members));
      Rprintf("Fix it!");
      return -1;
    }
  }
  return 1;
}
