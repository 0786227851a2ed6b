// Truncated normal variates: a rejection sampler for the standard normal restricted to
// [lower, upper] (either bound may be infinite), its location-scale form, and the .Call entry
// rTNorm that fills a numeric vector.
//
// The proposal scheme is chosen by where the interval lies relative to zero and to two fixed
// thresholds: uniform proposals on short intervals near zero (upper bound below 1.2534),
// half-normal proposals where the interval starts near zero (below 0.25) and is wide, and a
// shifted exponential proposal in the tail. Every loop makes at most kMaxTries proposals and then
// returns its last one. All random numbers come from R's generator; the caller holds its state.
#include "entries.h"
#include "variates/truncated.h"

#include <cfloat>

namespace corvane {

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

namespace {

// log P(X > x) of the standard normal (df = +Inf) or of the t with df degrees of freedom.
double logUpperTail(double x, double df) {
  return R_FINITE(df) ? Rf_pt(x, df, 0, 1) : Rf_pnorm5(x, 0.0, 1.0, 0, 1);
}

// log P(a < X < b), a < b, of the same distribution; the side of zero the interval lies on is
// taken from upper tails, so that far tails keep their precision.
double logMass(double a, double b, double df) {
  if (a >= 0) {
    const double la = logUpperTail(a, df);
    return la + std::log1p(-std::exp(logUpperTail(b, df) - la));
  }
  if (b <= 0) return logMass(-b, -a, df);
  return std::log1p(-(std::exp(logUpperTail(-a, df)) + std::exp(logUpperTail(b, df))));
}

// Whether the upper tail beyond hi is negligible against the mass of [lower, .. hi] for sure: a
// bound without distribution functions (for the t, P(X > x) x^df grows toward a constant of
// at most (df + 1)^df times its value at 1).
bool tailNegligible(double df, double lower, double hi) {
  const double start = std::fmax(lower, 0.0);
  if (!R_FINITE(df)) return hi >= 2.0 * start + 40.0;
  return df * (std::log(hi) - std::log(std::fmax(start, 1.0)) - std::log(df + 1.0)) >= 60.0;
}

}  // namespace

double unrepresentableShare(double df, double lower, double upper, double mean, double scale) {
  const double hi = (DBL_MAX - mean) / scale;   // standardised values above hi overflow
  const double lo = (-DBL_MAX - mean) / scale;  // and those below lo
  const bool above = upper > hi && !tailNegligible(df, lower, hi);
  const bool below = lower < lo && !tailNegligible(df, -upper, -lo);
  if (!above && !below) return 0.0;
  const double total = logMass(lower, upper, df);
  double share = 0.0;
  if (above) share += std::exp(logMass(std::fmax(lower, hi), upper, df) - total);
  if (below) share += std::exp(logMass(lower, std::fmin(upper, lo), df) - total);
  return share;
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

// The parameters of draw i, each vector's element i or, past its end, its last element.
struct NormalParams {
  double mean, sd, lower, upper;
};

// Walks the parameters of the draws in order: a parameter vector shorter than draws keeps its
// last element.
struct NormalWalk {
  const NormalCall* call;
  NormalParams at;
  explicit NormalWalk(const NormalCall* c)
      : call(c),
        at{c->mean.size > 0 ? c->mean[0] : 0.0, c->sd.size > 0 ? c->sd[0] : 1.0, c->lower[0],
           c->upper[0]} {}
  void move(R_xlen_t i) {
    if (i < call->mean.size) at.mean = call->mean[i];
    if (i < call->sd.size) at.sd = call->sd[i];
    if (i < call->lower.size) at.lower = call->lower[i];
    if (i < call->upper.size) at.upper = call->upper[i];
  }
};

// Parameters of a proper distribution: a finite mean, a finite positive sd, lower < upper.
bool proper(const NormalParams& q) {
  return R_FINITE(q.mean) && R_FINITE(q.sd) && q.sd > 0 && q.lower < q.upper;
}

// Refuses, before anything is drawn, a draw whose distribution puts more than a negligible share
// of its mass beyond the largest double.
void checkRepresentable(const NormalCall* call) {
  NormalWalk walk(call);
  NormalParams last{R_NaN, R_NaN, R_NaN, R_NaN};
  for (R_xlen_t i = 0; i < call->draws.size; ++i) {
    walk.move(i);
    const NormalParams& q = walk.at;
    if (!proper(q) || (q.mean == last.mean && q.sd == last.sd && q.lower == last.lower &&
                       q.upper == last.upper))
      continue;
    last = q;
    const double share = unrepresentableShare(R_PosInf, (q.lower - q.mean) / q.sd,
                                              (q.upper - q.mean) / q.sd, q.mean, q.sd);
    if (share > kUnrepresentableShare)
      Rf_error("draw %lld: the normal distribution with mean %g and sd %g on [%g, %g] cannot be "
               "sampled in double precision: a share %.3g of it lies beyond the largest double",
               static_cast<long long>(i + 1), q.mean, q.sd, q.lower, q.upper, share);
  }
}

// One draw per element of draws, each as rTruncNorm makes it, kept within its bounds. Where the
// scale is so small against the distance from the mean to the interval that the standardised
// bounds overflow, the draw lies within rounding of the nearer bound and is that bound; with sd
// 0 the draw is the mean moved into the interval (nothing is drawn for either).
SEXP fillTruncNorm(void* data) {
  const NormalCall* call = static_cast<const NormalCall*>(data);
  NormalWalk walk(call);
  PieceShare piece;
  for (R_xlen_t i = 0; i < call->draws.size; ++i) {
    walk.move(i);
    const double mean = walk.at.mean, sd = walk.at.sd, lower = walk.at.lower,
                 upper = walk.at.upper;
    const bool valid = R_FINITE(mean) && R_FINITE(sd) && sd >= 0 && lower <= upper;
    if (valid && sd == 0) {
      call->draws[i] = withinBounds(mean, lower, upper);
      continue;
    }
    const double a = (lower - mean) / sd, b = (upper - mean) / sd;
    if (valid && a == R_PosInf) {
      call->draws[i] = lower;
    } else if (valid && b == R_NegInf) {
      call->draws[i] = upper;
    } else {
      const double x = drawTruncNorm(a, b, piece) * sd + mean;
      call->draws[i] = valid ? withinBounds(x, lower, upper) : x;
    }
  }
  return R_NilValue;
}

}  // namespace

}  // namespace corvane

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
  checkRepresentable(&call);
  RunWithRNG(fillTruncNorm, &call);
  return sDraws;
}
