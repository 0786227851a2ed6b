// GiveRandomGamma: a vector of gamma variates from R's generator.
#include "entries.h"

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
  RunWithRNG(drawGammas, &call);
  return sDraws;
}
