// The scale move of the variance classes (see scale_move.h).
#include "variance/scale_move.h"

#include <cmath>

#include <R.h>
#include <R_ext/BLAS.h>
#include <Rmath.h>

#include "views.h"

#ifndef FCONE
#define FCONE
#endif

namespace corvane {

namespace {

// Bounds of the slice sampler: stepping-out steps on both sides together, shrinkage steps.
constexpr int kSliceSteps = 24;
constexpr int kShrinkSteps = 64;

// The slice's initial width on s. It is a function of what the whole orbit {(c beta_g,
// c^2 tau_g)} shares (the prior's shape, B^2 / A, sigma^2), so the move is the same kernel
// from every point of the orbit, as its reversibility needs: about three standard deviations of
// the conditional, from the curvatures of the prior's part (4 a at its mode) and of the
// likelihood's part (B^2 / (A sigma^2) at its maximum).
double sliceWidth(const ScaleTerms& t) {
  double precision = 4.0 * t.shape;
  if (t.quad > 0.0 && t.cross > 0.0) precision += t.cross * t.cross / (t.quad * t.sigmaSq);
  const double w = precision > 0.0 ? 3.0 / std::sqrt(precision) : 10.0;
  return w < 1e-3 ? 1e-3 : (w > 10.0 ? 10.0 : w);
}

// Element (r, c) of a symmetric p x p matrix from its lower triangle.
// The move's terms of class g from its quadratic and residual cross terms.
ScaleTerms classTerms(const ScaleClasses& cl, int g, const double* tau, double quad,
                      double residualCross, double sigmaSq) {
  ScaleTerms t;
  t.quad = quad;
  t.cross = residualCross + quad;
  t.members = cl.members[g];
  t.tau = tau[g];
  t.shape = cl.shape[g];
  t.scale = cl.scale[g];
  t.sigmaSq = sigmaSq;
  return t;
}

inline double lower(const double* S, int p, int r, int c) {
  return r >= c ? S[static_cast<R_xlen_t>(c) * p + r] : S[static_cast<R_xlen_t>(r) * p + c];
}

}  // namespace

double EvaluateScaleLogDensity(const ScaleTerms& t, double s, int powerShift) {
  const double c = std::exp(s);
  // Likelihood: -sum w (e - c u)^2 / (2 sigma^2), up to a constant. Written as a product so
  // that an overflowing c gives -Inf, not NaN.
  const double likelihood = t.quad > 0.0 ? -(c * (c * t.quad - 2.0 * t.cross)) / (2.0 * t.sigmaSq)
                                         : 0.0;
  // The coefficients' prior: prod_j N(c beta_j; 0, c^2 tau_g) = c^-n_g times what c leaves.
  const double coefficients = -t.members * s;
  // The variance's prior: inverse gamma (shape, scale) at c^2 tau_g.
  const double variance = -(t.shape + 1.0) * 2.0 * s - t.scale / (c * c * t.tau);
  // The scale group's factor c^(n_g + 1), and dc = c ds.
  const double jacobian = (t.members + 1.0 + powerShift) * s + s;
  return likelihood + coefficients + variance + jacobian;
}

bool IsScaleConditionalProper(const ScaleTerms& t) {
  return t.scale > 0.0 && (t.shape > 0.0 || t.quad > 0.0) && t.tau > 0.0 && R_FINITE(t.tau) &&
         t.sigmaSq > 0.0 && R_FINITE(t.quad) && R_FINITE(t.cross);
}

double DrawScaleFactor(const ScaleTerms& t, int powerShift) {
  if (!IsScaleConditionalProper(t)) return 1.0;
  const double here = EvaluateScaleLogDensity(t, 0.0, powerShift);
  if (!R_FINITE(here)) return 1.0;
  const double level = here - exp_rand();
  // Stepping out: an interval of the width placed at random around s = 0, widened by whole
  // widths while its ends lie in the slice, the bounded steps split at random between them.
  // A log-density that is NaN counts as outside the slice.
  const double w = sliceWidth(t);
  double left = -w * unif_rand();
  double right = left + w;
  int stepsLeft = static_cast<int>(std::floor(kSliceSteps * unif_rand()));
  int stepsRight = kSliceSteps - 1 - stepsLeft;
  while (stepsLeft-- > 0 && EvaluateScaleLogDensity(t, left, powerShift) > level) left -= w;
  while (stepsRight-- > 0 && EvaluateScaleLogDensity(t, right, powerShift) > level) right += w;
  // Shrinkage towards s = 0, which lies in the slice.
  for (int k = 0; k < kShrinkSteps; ++k) {
    const double s = left + unif_rand() * (right - left);
    if (EvaluateScaleLogDensity(t, s, powerShift) > level) return std::exp(s);
    if (s < 0.0) left = s;
    else right = s;
  }
  return 1.0;
}

void ListScaleClasses(int p, int count, const int* classOf, int* members, int* memberStart,
                      int* member) {
  for (int g = 0; g < count; ++g) members[g] = 0;
  for (int j = 0; j < p; ++j)
    if (classOf[j] > 0) ++members[classOf[j] - 1];
  memberStart[0] = 0;
  for (int g = 0; g < count; ++g) memberStart[g + 1] = memberStart[g] + members[g];
  for (int g = 0; g < count; ++g) members[g] = 0;  // refilled as the positions are taken
  for (int j = 0; j < p; ++j) {
    const int g = classOf[j] - 1;
    if (g >= 0) member[memberStart[g] + members[g]++] = j;
  }
}

double MoveScalesByStatistics(int p, const double* XtX, const double* XtY, const ScaleClasses& cl,
                           double* beta, double* tau, double sigmaSq, double* work,
                           int powerShift) {
  // work = X'WX beta, kept up to date as the classes move.
  {
    int n = p, one = 1;
    const double alpha = 1.0, zero = 0.0;
    F77_CALL(dsymv)("L", &n, &alpha, XtX, &n, beta, &one, &zero, work, &one FCONE);
  }
  double change = 0.0;
  for (int g = 0; g < cl.count; ++g) {
    const int* m = cl.member + cl.memberStart[g];
    const int ng = cl.memberStart[g + 1] - cl.memberStart[g];
    // A = beta_g' (X'WX)_gg beta_g and sum w r u = beta_g' (X'Wy - X'WX beta)_g.
    double quad = 0.0, residualCross = 0.0;
    for (int a = 0; a < ng; ++a) {
      const int ja = m[a];
      double row = 0.0;
      for (int b = 0; b < ng; ++b) row += lower(XtX, p, ja, m[b]) * beta[m[b]];
      quad += beta[ja] * row;
      residualCross += beta[ja] * (XtY[ja] - work[ja]);
    }
    const double c =
        DrawScaleFactor(classTerms(cl, g, tau, quad, residualCross, sigmaSq), powerShift);
    if (c == 1.0) continue;
    const double d = c - 1.0;
    change += d * (d * quad - 2.0 * residualCross);
    // work += (c - 1) X'WX[, g] beta_g: column ja of the symmetric matrix is row ja of the
    // lower triangle above the diagonal and its column ja from the diagonal down.
    for (int a = 0; a < ng; ++a) {
      const int ja = m[a];
      const double step = d * beta[ja];
      for (int r = 0; r < ja; ++r) work[r] += XtX[static_cast<R_xlen_t>(r) * p + ja] * step;
      const double* column = XtX + static_cast<R_xlen_t>(ja) * p;
      for (int r = ja; r < p; ++r) work[r] += column[r] * step;
    }
    for (int a = 0; a < ng; ++a) beta[m[a]] *= c;
    tau[g] *= c * c;
  }
  return change;
}

int CountScaleRowEntries(int count, const int* first, const int* start) {
  int entries = 0;
  for (int d = 0; d < count; ++d) {
    const int i = first != nullptr ? first[d] : d;
    entries += start[i + 1] - start[i];
  }
  return entries;
}

void ListScaleRows(int count, const int* first, const int* start, const int* col,
                   const double* val, const ScaleClasses& cl, int* rowStart, int* rowCol,
                   double* rowVal, int* rowCls) {
  int at = 0;
  rowStart[0] = 0;
  for (int d = 0; d < count; ++d) {
    const int i = first != nullptr ? first[d] : d;
    for (int q = start[i]; q < start[i + 1]; ++q) {
      rowCol[at] = col[q];
      rowVal[at] = val[q];
      const int g = cl.classOf[col[q]];
      rowCls[at++] = g > 0 ? g - 1 : cl.count;
    }
    rowStart[d + 1] = at;
  }
}

void SplitFitByClass(const ScaleRows& rows, const ScaleClasses& cl, const double* beta,
                     double* fit, double* parts) {
  const int nd = rows.count, stride = cl.count + 1;
  for (int d = 0; d < nd; ++d) {
    double* u = parts + static_cast<R_xlen_t>(d) * stride;
    for (int g = 0; g < stride; ++g) u[g] = 0.0;
    double total = 0.0;
    for (int q = rows.start[d]; q < rows.start[d + 1]; ++q) {
      const double part = rows.val[q] * beta[rows.col[q]];
      total += part;
      u[rows.cls[q]] += part;
    }
    fit[d] = total;
  }
}

double MoveScalesByRows(const ScaleRows& rows, const ScaleClasses& cl, double* beta, double* tau,
                        double sigmaSq, double* fit, double* parts, int powerShift) {
  const int nd = rows.count, stride = cl.count + 1;
  const double* W = rows.weight;
  const double* Y = rows.weightedY;
  double change = 0.0;
  // Class g's terms are gathered in the same pass over the rows that applies the move of the
  // class before it to the fit (previous, by the factor previousFactor).
  int previous = -1;
  double previousFactor = 1.0;
  for (int g = 0; g <= cl.count; ++g) {
    const bool apply = previous >= 0 && previousFactor != 1.0;
    const bool gather = g < cl.count;
    double quad = 0.0, residualCross = 0.0;
    if (apply) {
      const double d1 = previousFactor - 1.0;
      for (int d = 0; d < nd; ++d) {
        double* u = parts + static_cast<R_xlen_t>(d) * stride;
        const double f = fit[d] + d1 * u[previous];
        fit[d] = f;
        u[previous] *= previousFactor;
        if (gather) {
          const double ug = u[g];
          quad += W[d] * ug * ug;
          residualCross += ug * (Y[d] - W[d] * f);
        }
      }
    } else if (gather) {
      for (int d = 0; d < nd; ++d) {
        const double ug = parts[static_cast<R_xlen_t>(d) * stride + g];
        quad += W[d] * ug * ug;
        residualCross += ug * (Y[d] - W[d] * fit[d]);
      }
    }
    if (!gather) break;
    const double c =
        DrawScaleFactor(classTerms(cl, g, tau, quad, residualCross, sigmaSq), powerShift);
    previous = g;
    previousFactor = c;
    if (c == 1.0) continue;
    const double d1 = c - 1.0;
    change += d1 * (d1 * quad - 2.0 * residualCross);
    for (int k = cl.memberStart[g]; k < cl.memberStart[g + 1]; ++k) beta[cl.member[k]] *= c;
    tau[g] *= c * c;
  }
  return change;
}

}  // namespace corvane
