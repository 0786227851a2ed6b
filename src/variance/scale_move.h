// The scale move of the variance classes: after an iteration's draws, every sampled class g is
// rescaled jointly, beta_g -> c beta_g and tau_g -> c^2 tau_g, with c drawn from its exact
// conditional. With the scale group's Haar measure dc / c that conditional has the density
//
//     p(c) ~ posterior(c beta_g, c^2 tau_g, everything else) * c^(n_g + 1),
//
// where the posterior is the model's own: the (weighted) Gaussian likelihood of the current
// responses, the N(0, tau_g) prior of each of the n_g coefficients and the inverse-gamma prior
// of tau_g. Writing u = X_g beta_g and e = y - X beta + u (the responses less every other part
// of the fit), the likelihood is a quadratic in c, so the log-density of s = log c is
//
//     -(c^2 A - 2 c B) / (2 sigma^2) - n_g s - (a + 1) 2 s - b / (c^2 tau_g) + (n_g + 2) s
//
// with A = sum w u^2, B = sum w e u and the prior's shape a and scale b. It is drawn by slice
// sampling on s from s = 0 (stepping out and shrinkage, each bounded; when they are spent, c
// stays 1, which keeps the move reversible). The move changes neither the priors nor the
// posterior, only how fast the chain crosses the funnel of a small variance and its effects.
//
// Plain functions on pointers; every random number from R's generator (unif_rand, exp_rand), so
// the caller holds R's random-number state.
#ifndef CORVANE_SCALE_MOVE_H
#define CORVANE_SCALE_MOVE_H

namespace corvane {

// What the conditional of one class's scale factor depends on.
struct ScaleTerms {
  double quad = 0.0;     // A = sum_i w_i u_i^2, u = X_g beta_g
  double cross = 0.0;    // B = sum_i w_i e_i u_i, e = y - X beta + u
  int members = 0;       // n_g
  double tau = 1.0;      // tau_g
  double shape = 0.0;    // inverse-gamma shape of tau_g's prior (dftau)
  double scale = 0.0;    // inverse-gamma scale of tau_g's prior (mtau)
  double sigmaSq = 1.0;  // noise variance
};

// Log-density of s = log c up to a constant. powerShift is added to the exponent n_g + 1 of c
// (0 in every sampler; the tests plant a fault with it).
double EvaluateScaleLogDensity(const ScaleTerms& t, double s, int powerShift = 0);

// Whether the conditional of c is a proper distribution: a positive prior scale, and a positive
// prior shape or a class that enters the fit (A > 0). Otherwise the move keeps c = 1.
bool IsScaleConditionalProper(const ScaleTerms& t);

// One draw of c (1 when the conditional is improper or the slice's steps are spent).
double DrawScaleFactor(const ScaleTerms& t, int powerShift = 0);

// The sampled classes: classOf[j] is 0 for a coefficient outside every sampled class, else its
// class 1 .. count; members[g] the size of class g + 1; shape and scale its prior's.
struct ScaleClasses {
  int count = 0;
  const int* classOf = nullptr;
  const int* members = nullptr;
  const double* shape = nullptr;
  const double* scale = nullptr;
  // The classes' members, class after class (memberStart has count + 1 entries).
  const int* memberStart = nullptr;
  const int* member = nullptr;
};

// Member counts and lists of the classes from classOf (p entries, each 0 .. count): members
// (count), memberStart (count + 1) and member (p) are the caller's memory.
void ListScaleClasses(int p, int count, const int* classOf, int* members, int* memberStart,
                      int* member);

// The move of every class, in class order, from the sufficient statistics X'WX (p x p,
// column-major, only the lower triangle read) and X'Wy of the current (completed, weighted)
// responses. Updates beta and tau; work holds p doubles. Returns the change of the weighted
// residual sum of squares.
double MoveScalesByStatistics(int p, const double* XtX, const double* XtY, const ScaleClasses& cl,
                           double* beta, double* tau, double sigmaSq, double* work,
                           int powerShift = 0);

// The design's distinct rows, compressed for the move: the columns, values and classes of row d
// are col/val/cls[start[d] .. start[d + 1] - 1] (cls the class 0 .. K - 1 of the column, K for
// a column outside every sampled class); weight[d] and weightedY[d] are the sums of w_i and
// w_i y_i over the observations sharing the row (w_i = 1 without weights).
struct ScaleRows {
  int count = 0;
  const int* start = nullptr;
  const int* col = nullptr;
  const double* val = nullptr;
  const int* cls = nullptr;
  const double* weight = nullptr;
  const double* weightedY = nullptr;
};

// The entries of the distinct rows: row d is the design row of observation first[d] (of d
// itself when first is nullptr), whose columns and values are col/val[start[i] .. start[i+1]-1].
int CountScaleRowEntries(int count, const int* first, const int* start);
// Fills rowStart (count + 1), rowCol, rowVal and rowCls (CountScaleRowEntries entries each) of
// ScaleRows from those rows and the classes.
void ListScaleRows(int count, const int* first, const int* start, const int* col,
                   const double* val, const ScaleClasses& cl, int* rowStart, int* rowCol,
                   double* rowVal, int* rowCls);

// The fitted value of every distinct row (fit, count values) and each class's part of it
// (parts[d * (cl.count + 1) + g] for class g + 1; the last slot of a row holds the part
// outside the classes), in one pass over the rows.
void SplitFitByClass(const ScaleRows& rows, const ScaleClasses& cl, const double* beta,
                     double* fit, double* parts);

// The move of every class, in class order, from the distinct rows, their fitted values fit and
// the classes' parts of them, as SplitFitByClass leaves them (both updated with the
// coefficients). Updates beta and tau. Returns the change of the weighted residual sum of
// squares.
double MoveScalesByRows(const ScaleRows& rows, const ScaleClasses& cl, double* beta, double* tau,
                        double sigmaSq, double* fit, double* parts, int powerShift = 0);

}  // namespace corvane

#endif
