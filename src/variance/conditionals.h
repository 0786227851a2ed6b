// The Gibbs conditionals of the variance components and the noise, each written once: the
// sampler's stages (SampleTau, UpdateSigma, UpdateTNoise) and the structured sampler
// (RDiallel/sparse_sampler.cpp) both take their draws, posterior means and modes from here.
//
// Pure functions on numbers: no R object, no console, no state. A draw takes one variate from
// R's generator (the caller holds its state); the posterior mean and mode take none.
#ifndef CORVANE_VARIANCE_CONDITIONALS_H
#define CORVANE_VARIANCE_CONDITIONALS_H

#include "views.h"

#include <cmath>

#include <Rmath.h>

namespace corvane {

// What a conditional update does: draw from the full conditional (sampling) or move to its
// mean or mode (the fixed-point run, which takes the mode when sTolerance has two or more
// elements and the mean otherwise).
enum class PointRule { Draw, Mean, Mode };

inline PointRule pointRuleOf(bool fixedPoint, bool mode) {
  return !fixedPoint ? PointRule::Draw : (mode ? PointRule::Mode : PointRule::Mean);
}

// An inverse-gamma distribution: density proportional to x^-(shape + 1) exp(-scale / x).
struct InverseGamma {
  double shape;
  double scale;
};

// The full conditional of a group variance tau with an inverse-gamma(priorShape, priorScale)
// prior, given the sum of squares sumSq of the group's `members` coefficients, each
// N(0, tau): inverse gamma with shape priorShape + members / 2 and scale
// priorScale + sumSq / 2.
inline InverseGamma groupVarianceConditional(double sumSq, int members, double priorScale,
                                             double priorShape) {
  return {0.5 * members + priorShape, 0.5 * sumSq + priorScale};
}

// The full conditional of the noise variance sigma^2 with an inverse-gamma(nu0 / 2, m0 / 2)
// prior, given the residual sum of squares rss of n observations (weighted under Student-t
// noise): inverse gamma with shape (nu0 + n) / 2 and scale (m0 + rss) / 2.
inline InverseGamma noiseVarianceConditional(double rss, int n, double m0, double nu0) {
  return {0.5 * nu0 + 0.5 * n, 0.5 * rss + 0.5 * m0};
}

// A draw (scale over a gamma variate of rate 1), the mean scale / (shape - 1) or the mode
// scale / (shape + 1) of an inverse gamma.
inline double inverseGammaUpdate(const InverseGamma& d, PointRule rule) {
  switch (rule) {
    case PointRule::Draw:
      return d.scale / Rf_rgamma(d.shape, 1.0);
    case PointRule::Mean:
      return d.scale / (d.shape - 1.0);
    case PointRule::Mode:
      break;
  }
  return d.scale / (d.shape + 1.0);
}

// The residual term -rss / (2 sigma^2) of the Gaussian log-likelihood at noise variance sigmaSq:
// linear in rss, so it is also the change of the log-likelihood when a move (the scale move)
// changes the residual sum of squares by rss.
inline double gaussianResidualTerm(double rss, double sigmaSq) { return -(0.5 * rss) / sigmaSq; }

// The Gaussian log-likelihood of n observations at noise variance sigmaSq with residual sum of
// squares rss, without its constant: -n/2 log(sigma^2) - rss / (2 sigma^2).
inline double gaussianLogLikelihood(double rss, int n, double sigmaSq) {
  return (n * (-0.5)) * std::log(sigmaSq) + gaussianResidualTerm(rss, sigmaSq);
}

// The squared standardised residual e = r^2 / sigma^2 of a residual r, from 1 / sigma^2: what
// the Student-t weight and log-density below take, in every sampler.
inline double squaredStandardResidual(double resid, double invSigmaSq) {
  return resid * resid * invSigmaSq;
}

// Student-t noise with nu degrees of freedom as a scale mixture: observation i has noise
// variance sigma^2 / w_i and w_i a gamma(nu / 2, rate nu / 2) prior. Given e, the squared
// standardised residual r_i^2 / sigma^2, the weight's full conditional is gamma with shape
// (nu + 1) / 2 and rate (nu + e) / 2. studentWeight draws from it or returns its mean
// (nu + 1) / (nu + e) or its mode max(nu - 1, 0) / (nu + e).
inline double studentWeight(double e, double nu, PointRule rule) {
  switch (rule) {
    case PointRule::Draw:
      return Rf_rgamma((nu + 1.0) * 0.5, 1.0) / ((e + nu) * 0.5);
    case PointRule::Mean:
      return (nu + 1.0) / (nu + e);
    case PointRule::Mode:
      break;
  }
  return (nu - 1.0 > 0.0 ? nu - 1.0 : 0.0) / (nu + e);
}

// log(1 + e / nu), e as for studentWeight: the part of the Student-t log-density that depends on
// the residual.
inline double studentLogKernel(double e, double nu) { return std::log(e / nu + 1.0); }

// Observation i's term of the Student-t log-likelihood beyond -1/2 log(sigma^2):
// -(nu + 1) / 2 log(1 + e / nu), e as for studentWeight.
inline double studentLogDensityTerm(double e, double nu) {
  return -((nu + 1.0) * 0.5) * studentLogKernel(e, nu);
}

// The change of that term when a move (the scale move) takes e from eBefore to eAfter.
inline double studentLogDensityChange(double eBefore, double eAfter, double nu) {
  return -((nu + 1.0) * 0.5) * (studentLogKernel(eAfter, nu) - studentLogKernel(eBefore, nu));
}

}  // namespace corvane

#endif
