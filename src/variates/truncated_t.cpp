// Truncated Student-t variates: a sampler for the standard t with df degrees of freedom
// restricted to [lower, upper] (either bound may be infinite), and the .Call entry rTT that fills
// a numeric vector on the caller's location and scale.
//
// The skeleton follows the truncated normal sampler: the same tests on where the interval lies,
// the same split at zero, the same bound 1.2534 below which uniform proposals are used. t
// proposals are z / sqrt(c / df) from a standard normal z and a chi-square c. In the tail a
// Pareto proposal (density proportional to x^-(df+1)) with rejection is used from the threshold
// D on, and below D a fixed run of 16 slice-sampling steps. Every rejection loop makes at most
// kMaxTries proposals and then returns its last one. The caller holds R's generator state.
#include "entries.h"
#include "variates/truncated.h"

namespace corvane {

namespace {

constexpr int kMaxTries = 100;
constexpr int kSliceSteps = 16;
constexpr double kWideThreshold = 1.2534;  // uniform proposals only below this bound
constexpr double kNearZero = 0.4;          // |t| proposals for open tails starting below this

// A t proposal: the normal is drawn first, then the chi-square.
inline double tProposal(double df) {
  double z = Rf_rnorm(0.0, 1.0);
  double c = Rf_rchisq(df);
  return z / std::sqrt(c / df);
}

// The same proposal with the chi-square formed as twice a gamma variate of shape df / 2.
inline double tProposalFromGamma(double df) {
  double z = Rf_rnorm(0.0, 1.0);
  double c = 2.0 * Rf_rgamma(df * 0.5, 1.0);
  return z / std::sqrt(c / df);
}

// Threshold between the slice run (below) and Pareto rejection (from here on) in the tail.
inline double paretoThreshold(double df) { return df <= 2 ? 1.5 : df * 0.5; }

// A t variable restricted to [0, bound].
double halfT(double df, double bound) {
  if (bound < kWideThreshold) {
    // Accept with the density at y over the density at zero.
    const double logDf = std::log(df);
    double y = 0.0;
    for (int t = 0; t < kMaxTries; ++t) {
      y = Rf_runif(0.0, bound);
      double u = Rf_runif(0.0, 1.0);
      if (std::log(u) < -(df + 1) * 0.5 * (std::log(y * y + df) - logDf)) return y;
    }
    return y;
  }
  double x = 0.0;
  for (int t = 0; t < kMaxTries; ++t) {
    x = std::fabs(tProposal(df));
    if (x < bound) return x;
  }
  return x;
}

// Sixteen slice-sampling steps on [lower, upper] (upper may be +Inf) for the t density, which
// falls above zero, starting from lower. The level's uniform is squared on the first step only.
double sliceT(double df, double lower, double upper) {
  double x = lower;
  for (int step = 1; step <= kSliceSteps; ++step) {
    double k = step == 1 ? 2.0 : 1.0;
    double lu = std::log(Rf_runif(0.0, 1.0));
    // The largest y with f(y) >= u^k f(x).
    double s = std::sqrt(std::exp(std::log(x * x + df) - 2.0 * k * lu / (df + 1)) - df);
    x = Rf_runif(lower, std::fmin(upper, s));
  }
  return x;
}

// Pareto rejection on [lower, upper], 0 < lower, upper finite or +Inf.
double paretoT(double df, double lower, double upper) {
  const double lo = R_finite(upper) ? std::pow(lower / upper, df) : 0.0;
  double x = lower;
  for (int t = 0; t < kMaxTries; ++t) {
    if (lower >= upper) {
      // A single point, or a reversed interval that holds no value at all.
      x = lower == upper ? lower : R_NaN;
    } else {
      double h = Rf_runif(lo, 1.0);
      x = lower / std::pow(h, 1.0 / df);
    }
    double u = Rf_runif(0.0, 1.0);
    // log of (x^2 / (x^2 + df))^((df + 1) / 2): the density over the proposal's, at most 1.
    // Beyond 1e154 x^2 overflows; the same ratio is then taken as -(df + 1) / 2 log1p(df / x^2).
    const double x2 = x * x;
    const double logRatio = R_FINITE(x2)
                                ? (df + 1) * std::log(x) - (df + 1) * 0.5 * std::log(x2 + df)
                                : -(df + 1) * 0.5 * std::log1p(df / x / x);
    if (std::log(u) < logRatio) return x;
  }
  return x;
}

// A t variable restricted to [lower, upper] with 0 < lower.
double positiveTailT(double df, double lower, double upper) {
  const double d = paretoThreshold(df);
  if (!R_finite(upper)) {
    if (lower < kNearZero) {
      for (int t = 0; t < kMaxTries; ++t) {
        double x = std::fabs(tProposal(df));
        if (x > lower) return x;
      }
      return sliceT(df, lower, upper);
    }
    if (lower < d) return sliceT(df, lower, upper);
    return paretoT(df, lower, upper);
  }
  if (upper < kWideThreshold) {
    // Accept with the density at x over the density at lower.
    const double logAtLower = std::log(lower * lower + df);
    for (int t = 0; t < kMaxTries; ++t) {
      double x = Rf_runif(lower, upper);
      double u = Rf_runif(0.0, 1.0);
      if (std::log(u) < (df + 1) * 0.5 * (logAtLower - std::log(x * x + df))) return x;
    }
  }
  if (upper > kWideThreshold && lower < d) return sliceT(df, lower, upper);
  return paretoT(df, lower, upper);
}

// The negative piece's share of a two-piece interval, kept from one draw to the next: the entry
// draws many values on the same interval, and the two t distribution-function values cost
// several draws. Only the df and bounds it was computed for are compared.
struct PieceShare {
  double df = 0.0;
  double lower = 0.0;
  double upper = 0.0;
  double share = 0.0;
  bool known = false;
};

double drawTruncT(double df, double lower, double upper, PieceShare& piece) {
  if (!R_finite(upper) && lower < 0) {  // t rejection above lower
    double x = 0.0;
    for (int t = 0; t < kMaxTries; ++t) {
      x = tProposal(df);
      if (!R_finite(x)) Rf_error("Fuck, pQ was sample not finite!");
      if (x > lower) return x;
    }
    return x;
  }
  if (!R_finite(lower) && upper > 0) {  // t rejection below upper
    double x = 0.0;
    for (int t = 0; t < kMaxTries; ++t) {
      x = tProposalFromGamma(df);
      if (x < upper) return x;
    }
    return x;
  }
  if (lower > 0) return positiveTailT(df, lower, upper);
  if (lower < 0 && upper > 0) {  // two pieces split at zero, chosen by their t mass
    if (!piece.known || piece.df != df || piece.lower != lower || piece.upper != upper) {
      double pa = Rf_pt(lower, df, 0, 0);
      double pb = Rf_pt(-upper, df, 0, 0);
      piece.df = df;
      piece.lower = lower;
      piece.upper = upper;
      piece.share = negativePieceShare(pa, pb, lower, upper);
      piece.known = true;
    }
    double u = Rf_runif(0.0, 1.0);
    if (u < piece.share) return -halfT(df, -lower);
    return halfT(df, upper);
  }
  if (lower == 0) return halfT(df, upper);
  if (upper == 0) return -halfT(df, -lower);
  return -positiveTailT(df, -upper, -lower);  // upper < 0: mirror of the positive tail
}

}  // namespace

double rTruncT2(double df, double lower, double upper) {
  PieceShare piece;
  return drawTruncT(df, lower, upper, piece);
}

namespace {

struct TCall {
  corvane::DoubleVec draws, df, mean, var, lower, upper;
};

// The parameters of draw i, each vector's element i or, past its end, its last element.
struct TParams {
  double mean, var, df, lower, upper;
};

// Walks the parameters of the draws in order: a parameter vector shorter than draws keeps its
// last element.
struct TWalk {
  const TCall* call;
  TParams at;
  explicit TWalk(const TCall* c)
      : call(c),
        at{c->mean.size > 0 ? c->mean[0] : 0.0, c->var.size > 0 ? c->var[0] : 1.0,
           c->df.size > 0 ? c->df[0] : 1.0, c->lower[0], c->upper[0]} {}
  void move(R_xlen_t i) {
    if (i < call->mean.size) at.mean = call->mean[i];
    if (i < call->var.size) at.var = call->var[i];
    if (i < call->lower.size) at.lower = call->lower[i];
    if (i < call->upper.size) at.upper = call->upper[i];
    if (i < call->df.size) at.df = call->df[i];
  }
};

// Parameters of a proper distribution: finite mean, positive finite variance and df, bounds in
// order.
bool proper(const TParams& q) {
  return R_FINITE(q.mean) && R_FINITE(q.var) && q.var > 0 && R_FINITE(q.df) && q.df > 0 &&
         q.lower <= q.upper;
}

// Refuses, before anything is drawn, a draw that double precision cannot sample: one whose
// distribution puts more than a negligible share of its mass beyond the largest double (a t
// with few degrees of freedom has such heavy tails that at df = 1e-10 nearly all of it lies
// there), or whose bounds lie so far from the mean against the scale that they do not
// standardise to finite values (the t's conditional tail does not shrink to the bound).
void checkRepresentable(const TCall* call) {
  TWalk walk(call);
  TParams last{R_NaN, R_NaN, R_NaN, R_NaN, R_NaN};
  for (R_xlen_t i = 0; i < call->draws.size; ++i) {
    walk.move(i);
    const TParams& q = walk.at;
    if (!proper(q) || (q.mean == last.mean && q.var == last.var && q.df == last.df &&
                       q.lower == last.lower && q.upper == last.upper))
      continue;
    last = q;
    const double s = std::sqrt(q.var);
    const double a = (q.lower - q.mean) / s, b = (q.upper - q.mean) / s;
    if ((R_FINITE(q.lower) && !R_FINITE(a)) || (R_FINITE(q.upper) && !R_FINITE(b)))
      Rf_error("draw %lld: the t distribution with df %g, mean %g and scale %g on [%g, %g] "
               "cannot be sampled in double precision: its bounds lie too far from the mean "
               "for the scale",
               static_cast<long long>(i + 1), q.df, q.mean, s, q.lower, q.upper);
    if (!(a < b)) continue;
    const double share = unrepresentableShare(q.df, a, b, q.mean, s);
    if (share > kUnrepresentableShare)
      Rf_error("draw %lld: the t distribution with df %g, mean %g and scale %g on [%g, %g] "
               "cannot be sampled in double precision: a share %.3g of it lies beyond the "
               "largest double",
               static_cast<long long>(i + 1), q.df, q.mean, s, q.lower, q.upper, share);
  }
}

// One draw per element of draws, each as rTruncT2 makes it: the bounds are standardised with
// the square root of var and the draw is mapped back to the caller's location and scale, kept
// within its bounds. With var 0 the draw is the mean moved into the interval (nothing drawn).
SEXP fillTruncT(void* data) {
  const TCall* call = static_cast<const TCall*>(data);
  TWalk walk(call);
  PieceShare piece;
  for (R_xlen_t i = 0; i < call->draws.size; ++i) {
    walk.move(i);
    const TParams& q = walk.at;
    const bool valid = R_FINITE(q.mean) && R_FINITE(q.var) && q.var >= 0 && R_FINITE(q.df) &&
                       q.df > 0 && q.lower <= q.upper;
    if (valid && q.var == 0) {
      call->draws[i] = withinBounds(q.mean, q.lower, q.upper);
      continue;
    }
    double s = std::sqrt(q.var);
    const double x =
        drawTruncT(q.df, (q.lower - q.mean) / s, (q.upper - q.mean) / s, piece) * s + q.mean;
    call->draws[i] = valid ? withinBounds(x, q.lower, q.upper) : x;
  }
  return R_NilValue;
}

}  // namespace

}  // namespace corvane

extern "C" SEXP rTT(SEXP sDraws, SEXP sDf, SEXP sMean, SEXP sVar, SEXP sLower, SEXP sUpper) {
  using namespace corvane;
  TCall call;
  call.draws = doubles(sDraws, "sDraws");
  call.df = optionalDoubles(sDf, "sDf", 1);
  call.mean = optionalDoubles(sMean, "sMean", 1);
  call.var = optionalDoubles(sVar, "sVar", 1);
  call.lower = doubles(sLower, "sLower", 1);
  call.upper = doubles(sUpper, "sUpper", 1);
  const ArgumentUse list[] = {writes(sDraws, "sDraws"), reads(sDf, "sDf"),
                              reads(sMean, "sMean"), reads(sVar, "sVar"),
                              reads(sLower, "sLower"), reads(sUpper, "sUpper")};
  RefuseAliasing(list, 6);
  checkRepresentable(&call);
  RunWithRNG(fillTruncT, &call);
  return sDraws;
}
