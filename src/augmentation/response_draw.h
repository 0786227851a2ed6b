// The full conditional of a missing or censored response, written once: the sampler's stage
// ImputeMissingY and the structured sampler (RDiallel/sparse_sampler.cpp) both draw from here.
//
// Given the coefficients, the noise variance and (under Student-t noise) its weight, response
// o is N(mu, scale^2), mu = x_o' beta, scale = sigma / sqrt(w_o), truncated to its censoring
// interval. The draw takes the truncated standard normal on the standardised interval
// [(lower - mu) / scale, (upper - mu) / scale] from R's generator, whose state the caller holds.
#ifndef CORVANE_RESPONSE_DRAW_H
#define CORVANE_RESPONSE_DRAW_H

#include <cmath>

#include "variates/truncated.h"

namespace corvane {

// The scale sigma / sqrt(w) of a response with noise standard deviation sigma and weight w
// (withWeight false: Gaussian noise, the scale is sigma).
inline double responseScale(double sigma, bool withWeight, double w) {
  return withWeight ? sigma / std::sqrt(w) : sigma;
}

// A response's censoring interval: a bound on each side, or none (an open side). An open side
// stands at openBound standard deviations from the mean: the sampler's stage ImputeMissingY
// has always put it at 100, the structured sampler at infinity.
struct CensoringInterval {
  bool hasLower = false, hasUpper = false;
  double lower = 0.0, upper = 0.0;
  double openBound = 100.0;
};

// The draw of a response with mean mu and scale `scale` from its conditional truncated to
// `interval`.
inline double DrawResponse(double mu, double scale, const CensoringInterval& interval) {
  const double invScale = 1.0 / scale;
  const double a = interval.hasLower ? (interval.lower - mu) * invScale : -interval.openBound;
  const double b = interval.hasUpper ? (interval.upper - mu) * invScale : interval.openBound;
  return rTruncNorm2(a, b) * scale + mu;
}

}  // namespace corvane

#endif
