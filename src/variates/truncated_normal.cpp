// Truncated normal variates: a rejection sampler for the standard normal restricted to
// [lower, upper] (either bound may be infinite), its location-scale form, and the .Call entry
// rTNorm that fills a numeric vector.
//
// The proposal scheme is chosen by where the interval lies relative to zero and to two fixed
// thresholds: uniform proposals on short intervals near zero (upper bound below 1.2534),
// half-normal proposals where the interval starts near zero (below 0.25) and is wide, and a
// shifted exponential proposal in the tail. Every loop makes at most kMaxTries proposals and then
// returns its last one. All random numbers come from R's generator; the caller holds its state.
#include "RDiallel/entries.h"
#include "variates/truncated.h"

namespace {

constexpr int kMaxTries = 100;
constexpr double kWideThreshold = 1.2534;  // uniform proposals only below this bound
constexpr double kNearZero = 0.25;         // half-normal proposals for tails starting below this

// A standard normal restricted to [0, bound].
double halfNormal(double bound) {
  if (bound < kWideThreshold) {
    double y = 0.0;
    for (int t = 0; t < kMaxTries; ++t) {
      y = Rf_runif(0.0, bound);
      double u = Rf_runif(0.0, 1.0);
      if (std::exp(-y * y * 0.5) > u) return y;
    }
    return y;
  }
  double x = 0.0;
  for (int t = 0; t < kMaxTries; ++t) {
    x = std::fabs(Rf_rnorm(0.0, 1.0));
    if (x < bound) return x;
  }
  return x;
}

// A standard normal restricted to [lower, upper] with 0 < lower (upper may be +Inf). Three steps
// in turn; each returns on acceptance, and one that is skipped or spends its tries passes on.
double positiveTail(double lower, double upper) {
  const double g = lower * lower * 0.5;
  if (upper < kWideThreshold) {  // short interval: uniform proposals
    for (int t = 0; t < kMaxTries; ++t) {
      double x = Rf_runif(lower, upper);
      double u = Rf_runif(0.0, 1.0);
      if (std::exp(-x * x * 0.5 + g) > u) return x;
    }
  }
  if (upper > kWideThreshold && lower < kNearZero) {  // wide, starting near zero: |Z|
    for (int t = 0; t < kMaxTries; ++t) {
      double x = std::fabs(Rf_rnorm(0.0, 1.0));
      if (lower < x && x < upper) return x;
    }
  }
  // Tail: an exponential of rate `lower` shifted to start at `lower`, cut at `upper` by drawing
  // its uniform from [exp(-lower (upper - lower)), 1].
  const double c = -(upper - lower) * lower;
  const double lo = R_finite(upper) ? std::exp(c) : 0.0;
  double x = lower;
  for (int t = 0; t < kMaxTries; ++t) {
    double u1 = Rf_runif(lo, 1.0);
    x = -std::log(u1) / lower + lower;
    double u2 = Rf_runif(0.0, 1.0);
    if (std::exp(-x * x * 0.5 - g + lower * x) > u2) return x;
  }
  return x;
}

// The negative piece's share of a two-piece interval, kept from one draw to the next: the entry
// draws many values on the same interval, and the two distribution-function values cost more
// than the draw itself. Only the two bounds it was computed for are compared.
struct PieceShare {
  double lower = 0.0;
  double upper = 0.0;
  double share = 0.0;
  bool known = false;
};

double drawTruncNorm(double lower, double upper, PieceShare& piece) {
  if (!R_finite(upper) && lower < 0) {  // normal rejection above lower
    double x = 0.0;
    for (int t = 0; t < kMaxTries; ++t) {
      x = Rf_rnorm(0.0, 1.0);
      if (x > lower) return x;
    }
    return x;
  }
  if (!R_finite(lower) && upper > 0) {  // normal rejection below upper
    double x = 0.0;
    for (int t = 0; t < kMaxTries; ++t) {
      x = Rf_rnorm(0.0, 1.0);
      if (x < upper) return x;
    }
    return x;
  }
  if (lower > 0) return positiveTail(lower, upper);
  if (lower < 0 && upper > 0) {  // two pieces split at zero, chosen by their normal mass
    if (!piece.known || piece.lower != lower || piece.upper != upper) {
      double pa = Rf_pnorm5(lower, 0.0, 1.0, 0, 0);
      double pb = Rf_pnorm5(-upper, 0.0, 1.0, 0, 0);
      piece.lower = lower;
      piece.upper = upper;
      piece.share = negativePieceShare(pa, pb, lower, upper);
      piece.known = true;
    }
    double u = Rf_runif(0.0, 1.0);
    if (u < piece.share) return -halfNormal(-lower);
    return halfNormal(upper);
  }
  if (lower == 0) return halfNormal(upper);
  if (upper == 0) return -halfNormal(-lower);
  return -positiveTail(-upper, -lower);  // upper < 0: mirror of the positive tail
}

}  // namespace

double negativePieceShare(double pa, double pb, double lower, double upper) {
  const double flatNearZero = 1e-6;
  if (-lower < flatNearZero && upper < flatNearZero) return -lower / (upper - lower);
  const double negative = pa - 0.5;
  const double positive = pb - 0.5;
  return negative / (negative + positive);
}

double rTruncNorm2(double lower, double upper) {
  PieceShare piece;
  return drawTruncNorm(lower, upper, piece);
}

double rTruncNorm(double mean, double sd, double lower, double upper) {
  return rTruncNorm2((lower - mean) / sd, (upper - mean) / sd) * sd + mean;
}

namespace {

struct NormalCall {
  corvane::DoubleVec draws, mean, sd, lower, upper;
};

// One draw per element of draws, each as rTruncNorm makes it; a parameter vector shorter than
// draws keeps its last element.
SEXP fillTruncNorm(void* data) {
  const NormalCall* call = static_cast<const NormalCall*>(data);
  double mean = call->mean.size > 0 ? call->mean[0] : 0.0;
  double sd = call->sd.size > 0 ? call->sd[0] : 1.0;
  double lower = call->lower[0];
  double upper = call->upper[0];
  PieceShare piece;
  for (R_xlen_t i = 0; i < call->draws.size; ++i) {
    if (i < call->mean.size) mean = call->mean[i];
    if (i < call->sd.size) sd = call->sd[i];
    if (i < call->lower.size) lower = call->lower[i];
    if (i < call->upper.size) upper = call->upper[i];
    call->draws[i] = drawTruncNorm((lower - mean) / sd, (upper - mean) / sd, piece) * sd + mean;
  }
  return R_NilValue;
}

}  // namespace

extern "C" SEXP rTNorm(SEXP sDraws, SEXP sMean, SEXP sSd, SEXP sLower, SEXP sUpper) {
  using namespace corvane;
  NormalCall call;
  call.draws = doubles(sDraws, "sDraws");
  call.mean = optionalDoubles(sMean, "sMean", 1);
  call.sd = optionalDoubles(sSd, "sSd", 1);
  call.lower = doubles(sLower, "sLower", 1);
  call.upper = doubles(sUpper, "sUpper", 1);
  const ArgumentUse list[] = {writes(sDraws, "sDraws"), reads(sMean, "sMean"),
                              reads(sSd, "sSd"), reads(sLower, "sLower"),
                              reads(sUpper, "sUpper")};
  RefuseAliasing(list, 5);
  RunWithRNG(fillTruncNorm, &call);
  return sDraws;
}
