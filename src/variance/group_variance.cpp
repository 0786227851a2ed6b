// The group-variance draw: each sampled group's variance tau from its inverse-gamma full
// conditional given the group's coefficients, or its posterior mean or mode in fixed-point runs.
//
// SampleTau reads and checks its R objects into views and runs the stage on them; the sampler's
// loop reads them once per call (ReadGroupVarianceInputs) and runs the stage on the views at
// every iteration (DrawGroupVariances).
#include "frame.h"
#include "variance/conditionals.h"
#include "variance/variance.h"

namespace corvane {


int DrawGroupVariances(const GroupVarianceInputs& in) {
  const ConstDoubleVec beta = in.beta;
  const DoubleVec tau = in.tau;
  const StructDpBeta_t* StDpBeta = in.groups;
  for (R_xlen_t g = 0; g < tau.size; ++g) {
    const int group = static_cast<int>(in.numFixed + g);
    const int members = GetLenX(StDpBeta, group);
    const uint16_t* list = StDpBeta->OnList + StDpBeta->StartX[group];
    double OnTotalSq = 0.0;
    for (int k = 0; k < members; ++k) OnTotalSq += beta[list[k]] * beta[list[k]];

    tau[g] = inverseGammaUpdate(
        groupVarianceConditional(OnTotalSq, members, in.priorScale[g], in.priorShape[g]),
        in.rule);

    if (std::isnan(tau[g])) {
      Rprintf("Samplestau, We observe a nan tau at position %d, though mtau = %f, OnTotalSq = "
              "%f\n",
              static_cast<int>(g), in.priorScale[0], OnTotalSq);
      Rprintf("Fix it!");
      return -1;
    }
    if (tau[g] <= 0) {
      Rprintf("Samplestau, We observe a negative tau at position %d, though mtau = %f, "
              "OnTotalSq = %f, GetLenX(StDpBeta,jj) = %f\n",
              static_cast<int>(g), in.priorScale[0], OnTotalSq, static_cast<double>(members));
      Rprintf("Fix it!");
      return -1;
    }
  }
  return 1;
}


}  // namespace corvane
