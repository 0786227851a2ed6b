// The full conditional of the sex code of an observation whose sex was not recorded, written
// once: the sampler's stage ReplayGender and the structured sampler's sex stage
// (augmentation/sparse_sex.cpp) both draw from here.
//
// With the observation's design row at the midpoint m between its two sexes and d half their
// difference (the row is m + d under code 1 and m - d under code 0), the two means are
// mu1 = m'beta + d'beta and mu0 = m'beta - d'beta. The log-odds of code 1 are the difference of
// the two Gaussian log-likelihoods, scaled by the observation's weight under Student-t noise
// (1 otherwise), plus the prior log-odds.
#ifndef CORVANE_SEX_DRAW_H
#define CORVANE_SEX_DRAW_H

#include <cmath>

namespace corvane {

// The prior log-odds of code 1 for a prior probability q of it.
inline double sexPriorLogOdds(double q) { return std::log(q) - std::log(1.0 - q); }

// The probability of code 1, turned from the log-odds without overflow beyond the cut-offs.
inline double sexCodeProbability(double mu1, double mu0, double y, double invSigmaSq,
                                 double weight, double priorLogOdds) {
  double L = (-0.5 * (mu1 - y) * (mu1 - y) + 0.5 * (mu0 - y) * (mu0 - y)) * invSigmaSq;
  L *= weight;
  L += priorLogOdds;
  if (L < -15.0) return std::exp(L);
  if (L > 10.0) return 1.0 - std::exp(-L);
  return std::exp(L) / (std::exp(L) + 1.0);
}

}  // namespace corvane

#endif
