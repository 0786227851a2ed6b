// The full conditional of a missing or censored response, written once: the sampler's stage
// ImputeMissingY and the structured sampler (RDiallel/sparse_sampler.cpp) both draw from here.
//
// Given the coefficients, the noise variance and (under Student-t noise) its weight, response
// o is N(mu, scale^2), mu = x_o' beta, scale = sigma / sqrt(w_o), truncated to its censoring
// interval. The draw takes the truncated standard normal on the standardised interval
// [zLower, zUpper] = [(lower - mu) / scale, (upper - mu) / scale] (the caller decides how an
// open side is written) from R's generator, whose state the caller holds.
#ifndef CORVANE_RESPONSE_DRAW_H
#define CORVANE_RESPONSE_DRAW_H

#include "variates/truncated.h"

namespace corvane {

inline double responseDraw(double mu, double scale, double zLower, double zUpper) {
  return rTruncNorm2(zLower, zUpper) * scale + mu;
}

}  // namespace corvane

#endif
