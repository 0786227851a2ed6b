// Truncated standard normal and Student-t draws. The caller holds R's random-number state.
#ifndef CORVANE_TRUNCATED_H
#define CORVANE_TRUNCATED_H

namespace corvane {

double rTruncNorm2(double lower, double upper);
double rTruncNorm(double mean, double sd, double lower, double upper);
double rTruncT2(double df, double lower, double upper);

// Probability of the negative piece [lower, 0] within [lower, upper], lower < 0 < upper, of a
// density symmetric about zero and falling away from it, from pa = P(X > lower) and
// pb = P(X < upper). Both exceed one half, so pa - 0.5 and pb - 0.5 are exact differences: the
// masses of the two pieces. When both bounds lie within 1e-6 of zero the density is flat across
// the interval and the share of the widths is the more accurate one (the two probabilities
// then both round to one half).
double negativePieceShare(double pa, double pb, double lower, double upper);

// The share of the mass of the standard normal (df = +Inf) or Student-t (df degrees of freedom)
// restricted to [lower, upper] whose value times scale plus mean lies beyond the largest double:
// draws that the data scale cannot hold. 0 when none can; a cheap bound first decides whether
// the distribution functions are needed at all. lower < upper, scale > 0, mean finite.
double unrepresentableShare(double df, double lower, double upper, double mean, double scale);

// A draw of an entry that leaves [lower, upper] only by rounding (the standard draw times the
// scale plus the mean) is put back on the bound it crossed; NaN stays NaN.
inline double withinBounds(double x, double lower, double upper) {
  if (x < lower) return lower;
  if (x > upper) return upper;
  return x;
}

// The largest share of a distribution's mass the entries accept beyond the largest double.
constexpr double kUnrepresentableShare = 1e-12;

}  // namespace corvane

#endif
