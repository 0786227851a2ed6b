// GiveRandomGamma: a vector of gamma variates from R's generator.
#include "entries.h"

#include <cfloat>

// Internal code lives in namespace corvane; the .Call entries here are extern "C".
using namespace corvane;

namespace {

struct GammaCall {
  double* draws;
  R_xlen_t n;
  double shape;
  double scale;
};

SEXP drawGammas(void* data) {
  GammaCall* call = static_cast<GammaCall*>(data);
  for (R_xlen_t i = 0; i < call->n; ++i) call->draws[i] = Rf_rgamma(call->shape, call->scale);
  return R_NilValue;
}

}  // namespace

extern "C" SEXP GiveRandomGamma(SEXP sDraws, SEXP sShape, SEXP sScale) {
  using namespace corvane;
  DoubleVec draws = doubles(sDraws, "sDraws");
  DoubleVec shape = doubles(sShape, "sShape", 1);
  DoubleVec scale = doubles(sScale, "sScale", 1);
  GammaCall call{draws.data, draws.size, shape[0], scale[0]};
  // A distribution with more than a negligible share of its mass beyond the largest double
  // would give infinite draws: refused before anything is drawn.
  if (draws.size > 0 && R_FINITE(call.shape) && call.shape > 0 && R_FINITE(call.scale) &&
      call.scale > 0) {
    const double beyond = Rf_pgamma(DBL_MAX, call.shape, call.scale, 0, 0);
    if (beyond > 1e-12)
      Rf_error("GiveRandomGamma: the gamma distribution with shape %g and scale %g cannot be "
               "sampled in double precision: a share %.3g of it lies beyond the largest double",
               call.shape, call.scale, beyond);
  }
  RunWithRNG(drawGammas, &call);
  return sDraws;
}
