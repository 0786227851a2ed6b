// RunDiallelSparse: the Gibbs sampler of the diallel model with Gaussian or Student-t noise, built
// on the structured coefficient draw (regression/sparse_draw.h), for designs whose
// cross-product matrix is mostly empty. Reached from R through .Call with 24 arguments:
//
//   sX, sY             design (n x p) and responses (n); the design either as a numeric matrix
//                      or as the list of its nonzero values column by column, list(rows,
//                      start, values, dim): 0-based rows (increasing within a column), the p + 1
//                      column starts into them (from 0), the values, and c(n, p); zero values
//                      are left out
//   sGroup             p integers: 0 for a coefficient with a fixed prior variance, g for a
//                      member of sampled group g (1 .. ntau)
//   sPriorVar          p prior variances (read for the fixed coefficients)
//   dftau, mtau        shape and scale of each group variance's inverse-gamma prior (ntau)
//   smSigma, sdfSigma  the noise variance's prior: inverse gamma, shape sdfSigma / 2 and scale
//                      smSigma / 2
//   sBeta, stau, sSigma, sLikelihood
//                      the state, updated in place
//   sCodaChain         N x (p + ntau + 1) chain: coefficients, group variances, noise variance
//   sChainLikelihood   N log-likelihoods
//   sStartIter         first row to fill (rows sStartIter .. N - 1 are filled)
//   sMissing           NULL, or 0-based positions of responses redrawn every iteration from
//                      their conditional, normal or truncated to [sLower, sUpper]
//   sLower, sUpper     NULL, one bound shared by every redrawn response, or one bound per entry
//                      of sMissing (-Inf and Inf for an open side; a missing response has both)
//   sImputedChain      NULL, or an N x (at least length(sMissing)) matrix of the redrawn values
//   sWeights, sDf      NULL and NULL (Gaussian noise), or Student-t noise with sDf degrees of
//                      freedom as a scale mixture: observation i has noise variance
//                      sigma^2 / w_i, and sWeights holds the n weights (updated in place)
//   sWeightSum         NULL, or n sums to which every iteration adds its weights
//   sScaleMove         NULL or 0 (off), or 1: after each iteration's draws, the scale move of
//                      every sampled group (variance/scale_move.h); a second element shifts
//                      the exponent of the move's density (a fault the tests plant)
//   sSexReplay         NULL, or list(unknown, directions, codes, prior, chain) for observations
//                      of unknown sex (off when `unknown` is NULL or empty): `unknown` their
//                      0-based positions (integer, distinct); `directions` the u x p matrix of
//                      half the differences between their design rows under code 1 and code 0
//                      as its nonzero values column by column (the form of sX); `codes` their
//                      current codes (u numbers, 0 or 1, updated in place); `prior` NULL
//                      (probability 1/2), one prior probability of code 1 or one per
//                      observation; `chain` NULL or an N x (at least u) matrix of the drawn
//                      codes. A row of sX may be that of either code: the run starts from the
//                      rows of `codes`, so the segments of a chain can share one sX
//
// One iteration: every group variance from its inverse-gamma conditional, the coefficients from
// N(Q^-1 X'Wy, sigma^2 Q^-1) with Q = X'WX + sigma^2 diag(prior precisions) (W the weights, the
// identity with Gaussian noise), the noise variance from its inverse-gamma conditional given the
// weighted residuals, under Student-t noise every weight from its gamma conditional (then X'WX
// and X'Wy are formed anew), then the codes of unknown sex (augmentation/sparse_sex.h: the
// rows follow the codes), then the redrawn responses (variance sigma^2 / w_i), then, with
// sScaleMove on, the scale move of every group. The recorded log-likelihood is the Gaussian
// one, or under Student-t noise the t one, of the recorded coefficients. A
// numerical failure (a precision that is not positive definite, a variance that is not positive)
// ends the run with -1 in sSigma[0], every row recorded before it kept, and a console line
// naming the stage and the iteration. The conditionals are those of the sampler's own stages
// (variance/conditionals.h, augmentation/response_draw.h).
//
// The result tells the caller how the run ended:
//
//   list(status = 0L, stage = "", iteration = -1L)          every row filled
//   list(status = -1L, stage = "<stage>", iteration = i)    a numerical failure in chain row i
//                                                           (0-based); rows before i are kept
//
// with stage one of "SampleTau" (a group variance), "SparseDraw" (the coefficients),
// "UpdateSigma" (the noise variance), "UpdateTNoise" (the Student-t weights),
// "ImputeMissingY" (a redrawn response) and "ScaleMove" (the scale move).
//
// Every argument is checked before anything is written or drawn, with an R error naming it.
//
// RunDiallelSparseChain(sArguments, sState) is the same run on the list of those 24 arguments,
// for a chain that calls the sampler in segments: its set-up (the design's analysis and split,
// the scale move's rows, the work of an iteration) is kept in the chain's state, an external
// pointer made by SparseChainState(), and made once per chain instead of once per segment (see
// the entries at the end of this file).
#include "entries.h"
#include "augmentation/response_draw.h"
#include "augmentation/sex_draw.h"
#include "augmentation/sparse_sex.h"
#include "regression/sparse_draw.h"
#include "variance/conditionals.h"
#include "variance/scale_move.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>

// Internal code lives in namespace corvane; the .Call entries here are extern "C".
using namespace corvane;

namespace {

// The number of RunDiallelSparse's arguments.
#define CORVANE_ONE(name) 1
#define CORVANE_PLUS() +
constexpr int kSparseArguments = CORVANE_SPARSE_SAMPLER_ARGUMENTS(CORVANE_ONE, CORVANE_PLUS);
#undef CORVANE_ONE
#undef CORVANE_PLUS
static_assert(kSparseArguments == 24, "RunDiallelSparse is registered with 24 arguments");


// The sex replay's arguments (sSexReplay), checked.
struct SexReplayArguments {
  int count = 0;                   // 0: no replay
  const int* obs = nullptr;
  SparseColumns directions;        // u x p
  double* codes = nullptr;
  const double* prior = nullptr;   // nullptr: 1/2
  int priorStep = 0;
  SEXP codesObject = R_NilValue, chain = R_NilValue, list = R_NilValue;
};

// Everything a run derives from its fixed inputs (the design, the groups, the switches) and the
// work of its iterations: the analysed design, the groups' member counts, the scale move's
// classes and rows and the vectors an iteration fills. RunDiallelSparse makes it in every call
// (R_alloc); RunDiallelSparseChain keeps it in the chain's state (an arena) from one segment to
// the next. Nothing here carries a draw from one call to the next: every call starts from the
// state in its arguments.
struct SparseWork {
  SparseDesign D;
  int* members;
  double* resid;
  double* fit;
  double* b;
  double* d;
  double* draw;
  double* sumSq;
  // The scale move's classes and work: the distinct rows' summed weights and weighted
  // responses, their fitted values before the move (Student-t noise) and each class's part of
  // the fit at every distinct row. Their pointers into the call's arguments (classOf, shape,
  // scale) are set by each call.
  ScaleClasses classes;
  ScaleRows rows;
  double* moveWork;
  double* fitBefore;
  double* rowWeight;
  double* rowWeightedY;
  double* moveRowVal;  // the scale move's copy of the rows' values (rows.val), which the sex
                       // replay changes
  // The sex replay's view of the design (its codes set by each call) and the flags of the
  // codes an iteration changed.
  SparseSexReplay sex;
  char* sexChanged;
};

struct SparseRun {
  SEXP sX, sY, sGroup, sPriorVar, dftau, mtau, sBeta, stau, sSigma, sLikelihood;
  SEXP sCodaChain, sChainLikelihood, sMissing, sImputedChain, sWeights, sWeightSum;
  bool scaleMove;
  int powerShift;
  SparseColumns columns;  // the design's nonzero values when sX gives them (else n = 0)
  int n, p, ntau, N, startIter, nMissing;
  double m0, nu0, df;
  // The bounds of redrawn response q: lower[q * lowerStep] and upper[q * upperStep] (step 0: one
  // bound shared by every redrawn response); an absent bound points at open[0] or open[1].
  const double* lower;
  const double* upper;
  int lowerStep, upperStep;
  double open[2];
  // How the run ended: failedStage nullptr when every row was filled, else the stage that
  // failed in chain row failedIteration.
  const char* failedStage;
  int failedIteration;
  char failureLine[96];  // the console line of the failure (without its line end)
  SparseWork* work;
  SexReplayArguments sex;
};

// The checks of whole vectors (every segment of a chain repeats them) test finiteness with the
// inline std::isfinite, which R_FINITE's out-of-line call would slow several-fold.
void requireFiniteDoubles(SEXP x, const char* name, R_xlen_t length) {
  const DoubleVec v = doubles(x, name);
  if (v.size != length)
    Rf_error("%s must have %lld element(s), not %lld", name, static_cast<long long>(length),
             static_cast<long long>(v.size));
  for (R_xlen_t i = 0; i < length; ++i)
    if (!std::isfinite(v[i]))
      Rf_error("%s must hold finite values (element %lld is not)", name,
               static_cast<long long>(i + 1));
}

double nonNegativeScalar(SEXP x, const char* name) {
  if (TYPEOF(x) != REALSXP || XLENGTH(x) != 1 || !R_FINITE(REAL(x)[0]) || REAL(x)[0] < 0)
    Rf_error("%s must be one finite non-negative number", name);
  return REAL(x)[0];
}

// A bound argument: NULL (the open side `absent`), one number shared by every redrawn response,
// or one number per entry of sMissing. Returns its values and sets *perResponse.
const double* readBound(SEXP x, const char* name, int nMissing, const double* absent,
                        bool* perResponse) {
  *perResponse = false;
  if (x == R_NilValue) return absent;
  const R_xlen_t len = TYPEOF(x) == REALSXP ? XLENGTH(x) : -1;
  if (len != 1 && (len != nMissing || nMissing < 2))
    Rf_error("%s must be NULL or one number, or one number per entry of sMissing (%d)", name,
             nMissing);
  for (R_xlen_t q = 0; q < len; ++q)
    if (ISNAN(REAL(x)[q])) Rf_error("%s must not hold NA (element %lld does)", name,
                                    static_cast<long long>(q + 1));
  *perResponse = len > 1;
  return REAL(x);
}

void checkChain(SEXP x, const char* name, int rows, int minCols) {
  const Matrix m = matrix(x, name);
  if (m.rows != rows || m.cols < minCols)
    Rf_error("%s must be a %d x %d (or wider) matrix, not %d x %d", name, rows, minCols, m.rows,
             m.cols);
}

// The design given as its nonzero values column by column (see above), checked in full; zero
// values are dropped (into a copy) so that the design is the one its dense matrix would give.
SparseColumns readColumns(SEXP x, const char* name = "sX") {
  char part[4][64];
  const char* parts[4] = {"rows", "start", "values", "dim"};
  for (int k = 0; k < 4; ++k) std::snprintf(part[k], sizeof part[k], "%s$%s", name, parts[k]);
  if (TYPEOF(x) != VECSXP || XLENGTH(x) != 4) {
    if (std::strcmp(name, "sX") == 0)
      Rf_error("sX must be a numeric matrix or the list of its nonzero values (rows, start, "
               "values, dim)");
    Rf_error("%s must be the list of its nonzero values (rows, start, values, dim)", name);
  }
  const IntVec dim = integers(VECTOR_ELT(x, 3), part[3]);
  if (dim.size != 2 || dim[0] < 1 || dim[1] < 1)
    Rf_error("%s must be two positive whole numbers (the rows and columns of the design)",
             part[3]);
  const int n = dim[0], p = dim[1];
  const IntVec start = integers(VECTOR_ELT(x, 1), part[1]);
  if (start.size != static_cast<R_xlen_t>(p) + 1 || start[0] != 0)
    Rf_error("%s must hold %lld column starts, the first 0", part[1],
             static_cast<long long>(p) + 1);
  for (int c = 0; c < p; ++c)
    if (start[c + 1] < start[c])
      Rf_error("%s must not decrease (element %d does)", part[1], c + 2);
  const IntVec rows = integers(VECTOR_ELT(x, 0), part[0]);
  const DoubleVec values = doubles(VECTOR_ELT(x, 2), part[2]);
  const int nnz = start[p];
  if (rows.size != nnz || values.size != nnz)
    Rf_error("%s and %s must have the %d elements that %s counts", part[0], part[2], nnz,
             part[1]);
  int zeros = 0;
  for (int c = 0; c < p; ++c)
    for (int q = start[c]; q < start[c + 1]; ++q) {
      const bool increasing = q == start[c] || rows[q] > rows[q - 1];
      if (rows[q] == NA_INTEGER || rows[q] < 0 || rows[q] >= n || !increasing)
        Rf_error("%s must hold 0-based rows below %d, increasing within each column "
                 "(element %d does not)", part[0], n, q + 1);
      if (!std::isfinite(values[q])) Rf_error("%s must hold finite values", name);
      zeros += values[q] == 0.0;
    }
  SparseColumns out;
  out.n = n;
  out.p = p;
  out.start = start.data;
  out.row = rows.data;
  out.val = values.data;
  if (zeros == 0) return out;
  int* keptStart = reinterpret_cast<int*>(R_alloc(static_cast<std::size_t>(p) + 1, sizeof(int)));
  int* keptRow = reinterpret_cast<int*>(R_alloc(nnz - zeros > 0 ? nnz - zeros : 1, sizeof(int)));
  double* keptVal =
      reinterpret_cast<double*>(R_alloc(nnz - zeros > 0 ? nnz - zeros : 1, sizeof(double)));
  keptStart[0] = 0;
  for (int c = 0, at = 0; c < p; ++c) {
    for (int q = start[c]; q < start[c + 1]; ++q)
      if (values[q] != 0.0) {
        keptRow[at] = rows[q];
        keptVal[at++] = values[q];
      }
    keptStart[c + 1] = at;
  }
  out.start = keptStart;
  out.row = keptRow;
  out.val = keptVal;
  return out;
}

void checkArguments(SparseRun& r, SEXP sSmSigma, SEXP sDfSigma, SEXP sStartIter, SEXP sLower,
                    SEXP sUpper, SEXP sDf, SEXP sScaleMove) {
  if (TYPEOF(r.sX) == VECSXP) {
    r.columns = readColumns(r.sX);
    r.n = r.columns.n;
    r.p = r.columns.p;
  } else {
    const Matrix X = matrix(r.sX, "sX");
    r.n = X.rows;
    r.p = X.cols;
    if (r.n < 1 || r.p < 1) Rf_error("sX must have at least one row and one column");
    const R_xlen_t np = static_cast<R_xlen_t>(r.n) * r.p;
    for (R_xlen_t i = 0; i < np; ++i)
      if (!std::isfinite(X.data[i])) Rf_error("sX must hold finite values");
  }
  requireFiniteDoubles(r.sY, "sY", r.n);

  r.ntau = r.dftau == R_NilValue ? 0 : lengthOf(r.dftau);
  if (r.ntau > 0) {
    requireFiniteDoubles(r.dftau, "dftau", r.ntau);
    requireFiniteDoubles(r.mtau, "mtau", r.ntau);
    for (int g = 0; g < r.ntau; ++g)
      if (REAL(r.dftau)[g] < 0 || REAL(r.mtau)[g] < 0)
        Rf_error("dftau and mtau must be non-negative (group %d is not)", g + 1);
    requireFiniteDoubles(r.stau, "stau", r.ntau);
  } else if (r.mtau != R_NilValue && XLENGTH(r.mtau) != 0) {
    Rf_error("mtau must have as many elements as dftau");
  }
  const IntVec group = integers(r.sGroup, "sGroup");
  if (group.size != r.p)
    Rf_error("sGroup must be an integer vector with one element per column of sX (%d)", r.p);
  requireFiniteDoubles(r.sPriorVar, "sPriorVar", r.p);
  for (int c = 0; c < r.p; ++c) {
    const int g = group[c];
    if (g == NA_INTEGER || g < 0 || g > r.ntau)
      Rf_error("sGroup[%d] must be 0 (fixed prior variance) or a group number 1..%d", c + 1,
               r.ntau);
    if (g == 0 && !(REAL(r.sPriorVar)[c] > 0))
      Rf_error("sPriorVar[%d] must be positive: coefficient %d has a fixed prior variance", c + 1,
               c + 1);
  }
  r.m0 = nonNegativeScalar(sSmSigma, "smSigma");
  r.nu0 = nonNegativeScalar(sDfSigma, "sdfSigma");
  requireFiniteDoubles(r.sBeta, "sBeta", r.p);
  const DoubleVec sigma = doubles(r.sSigma, "sSigma");
  if (sigma.size < 1 || !R_FINITE(sigma[0]) || !(sigma[0] > 0))
    Rf_error("sSigma must be a numeric vector whose first element is a positive variance");
  if (doubles(r.sLikelihood, "sLikelihood").size < 1)
    Rf_error("sLikelihood must be a numeric vector with at least one element");

  r.N = matrix(r.sCodaChain, "sCodaChain").rows;
  checkChain(r.sCodaChain, "sCodaChain", r.N, r.p + r.ntau + 1);
  if (doubles(r.sChainLikelihood, "sChainLikelihood").size < r.N)
    Rf_error("sChainLikelihood must be a numeric vector with at least %d elements", r.N);
  if (!holdsNumber(sStartIter) || XLENGTH(sStartIter) != 1)
    Rf_error("sStartIter must be one whole number");
  r.startIter = elementAsInt(sStartIter, 0);
  if (r.startIter == NA_INTEGER || r.startIter < 0 || r.startIter > r.N)
    Rf_error("sStartIter must lie in 0 .. %d (the rows of sCodaChain)", r.N);

  r.nMissing = 0;
  if (r.sMissing != R_NilValue) {
    if (TYPEOF(r.sMissing) != INTSXP) Rf_error("sMissing must be NULL or an integer vector");
    r.nMissing = lengthOf(r.sMissing);
    const int* m = INTEGER(r.sMissing);
    int* seen = reinterpret_cast<int*>(R_alloc(r.n, sizeof(int)));
    std::memset(seen, 0, sizeof(int) * r.n);
    for (int q = 0; q < r.nMissing; ++q) {
      if (m[q] == NA_INTEGER || m[q] < 0 || m[q] >= r.n)
        Rf_error("sMissing[%d] must be a 0-based position of sY (0 .. %d)", q + 1, r.n - 1);
      if (seen[m[q]]++) Rf_error("sMissing lists position %d twice", m[q]);
    }
  }
  r.open[0] = R_NegInf;
  r.open[1] = R_PosInf;
  bool lowerEach = false, upperEach = false;
  r.lower = readBound(sLower, "sLower", r.nMissing, &r.open[0], &lowerEach);
  r.upper = readBound(sUpper, "sUpper", r.nMissing, &r.open[1], &upperEach);
  r.lowerStep = lowerEach ? 1 : 0;
  r.upperStep = upperEach ? 1 : 0;
  const bool each = lowerEach || upperEach;
  for (int q = 0; q < (each ? r.nMissing : 1); ++q)
    if (!(r.lower[q * r.lowerStep] < r.upper[q * r.upperStep])) {
      if (each) Rf_error("sLower must be smaller than sUpper (entry %d is not)", q + 1);
      Rf_error("sLower must be smaller than sUpper");
    }
  if (r.sImputedChain != R_NilValue) checkChain(r.sImputedChain, "sImputedChain", r.N, r.nMissing);

  r.df = -1.0;
  if ((r.sWeights == R_NilValue) != (sDf == R_NilValue))
    Rf_error("sWeights and sDf must both be given (Student-t noise) or both be NULL");
  if (r.sWeights != R_NilValue) {
    if (TYPEOF(sDf) != REALSXP || XLENGTH(sDf) != 1 || !R_FINITE(REAL(sDf)[0]) ||
        !(REAL(sDf)[0] > 0))
      Rf_error("sDf must be one positive finite number (the degrees of freedom)");
    r.df = REAL(sDf)[0];
    requireFiniteDoubles(r.sWeights, "sWeights", r.n);
    for (int i = 0; i < r.n; ++i)
      if (!(REAL(r.sWeights)[i] > 0)) Rf_error("sWeights must be positive (element %d is not)",
                                               i + 1);
  }
  if (r.sWeightSum != R_NilValue && optionalDoubles(r.sWeightSum, "sWeightSum").size != r.n)
    Rf_error("sWeightSum must be NULL or a numeric vector with one element per observation");
  r.scaleMove = false;
  r.powerShift = 0;
  if (sScaleMove != R_NilValue) {
    const int on = holdsNumber(sScaleMove) ? elementAsInt(sScaleMove, 0) : NA_INTEGER;
    if (on != 0 && on != 1) Rf_error("sScaleMove must be NULL or a number (0 off, 1 on)");
    r.scaleMove = on == 1 && r.ntau > 0;
    if (XLENGTH(sScaleMove) >= 2) {
      r.powerShift = elementAsInt(sScaleMove, 1);
      if (r.powerShift == NA_INTEGER) Rf_error("sScaleMove[2] must be a whole number");
    }
  }
}

// The value of the design at row i, column c (0 when it is not among its nonzeros).
double designValue(const SparseRun& r, int i, int c) {
  if (r.columns.n == 0) return REAL(r.sX)[i + static_cast<R_xlen_t>(c) * r.n];
  const int* first = r.columns.row + r.columns.start[c];
  const int* last = r.columns.row + r.columns.start[c + 1];
  const int* at = std::lower_bound(first, last, i);
  return at != last && *at == i ? r.columns.val[at - r.columns.row] : 0.0;
}

// sSexReplay (see the top of this file), checked in full once the other arguments are: the
// design row of each listed observation must be that of one of its two codes, m + d or m - d,
// in every column where its direction d is nonzero.
void checkSexReplay(SparseRun& r, SEXP x) {
  SexReplayArguments& s = r.sex;
  s.list = x;
  if (x == R_NilValue) return;
  if (TYPEOF(x) != VECSXP || XLENGTH(x) != 5)
    Rf_error("sSexReplay must be NULL or list(unknown, directions, codes, prior, chain)");
  SEXP unknown = VECTOR_ELT(x, 0);
  if (unknown == R_NilValue || XLENGTH(unknown) == 0) return;
  if (TYPEOF(unknown) != INTSXP)
    Rf_error("sSexReplay$unknown must be NULL or an integer vector");
  const int u = lengthOf(unknown);
  const int* obs = INTEGER(unknown);
  int* seen = reinterpret_cast<int*>(R_alloc(r.n, sizeof(int)));
  std::memset(seen, 0, sizeof(int) * r.n);
  for (int q = 0; q < u; ++q) {
    if (obs[q] == NA_INTEGER || obs[q] < 0 || obs[q] >= r.n)
      Rf_error("sSexReplay$unknown[%d] must be a 0-based position of sY (0 .. %d)", q + 1,
               r.n - 1);
    if (seen[obs[q]]++) Rf_error("sSexReplay$unknown lists position %d twice", obs[q]);
  }
  s.directions = readColumns(VECTOR_ELT(x, 1), "sSexReplay$directions");
  if (s.directions.n != u || s.directions.p != r.p)
    Rf_error("sSexReplay$directions must be %d x %d (a row per observation of unknown sex, a "
             "column per coefficient), not %d x %d", u, r.p, s.directions.n, s.directions.p);
  SEXP codes = VECTOR_ELT(x, 2);
  if (TYPEOF(codes) != REALSXP || XLENGTH(codes) != u)
    Rf_error("sSexReplay$codes must be a numeric vector of %d codes (0 or 1)", u);
  for (int q = 0; q < u; ++q)
    if (REAL(codes)[q] != 0.0 && REAL(codes)[q] != 1.0)
      Rf_error("sSexReplay$codes[%d] must be 0 or 1", q + 1);
  SEXP prior = VECTOR_ELT(x, 3);
  if (prior != R_NilValue) {
    if (TYPEOF(prior) != REALSXP || (XLENGTH(prior) != 1 && XLENGTH(prior) != u))
      Rf_error("sSexReplay$prior must be NULL, one probability or one per observation of "
               "unknown sex (%d)", u);
    for (R_xlen_t q = 0; q < XLENGTH(prior); ++q)
      if (!(REAL(prior)[q] >= 0.0 && REAL(prior)[q] <= 1.0))
        Rf_error("sSexReplay$prior must hold probabilities in [0, 1] (element %lld does not)",
                 static_cast<long long>(q + 1));
    s.prior = REAL(prior);
    s.priorStep = XLENGTH(prior) > 1 ? 1 : 0;
  }
  SEXP chain = VECTOR_ELT(x, 4);
  if (chain != R_NilValue) checkChain(chain, "sSexReplay$chain", r.N, u);
  const SparseColumns& dir = s.directions;
  signed char* sign = reinterpret_cast<signed char*>(R_alloc(u, sizeof(signed char)));
  std::memset(sign, 0, u);
  for (int c = 0; c < r.p; ++c)
    for (int e = dir.start[c]; e < dir.start[c + 1]; ++e) {
      const int q = dir.row[e];
      const double value = designValue(r, obs[q], c), tol = 1e-8 * std::fabs(dir.val[e]);
      const signed char at = std::fabs(value - dir.val[e]) <= tol    ? 1
                             : std::fabs(value + dir.val[e]) <= tol ? -1
                                                                    : 0;
      if (at == 0 || (sign[q] != 0 && sign[q] != at))
        Rf_error("sX row %d (observation %d of unknown sex) is the design row of neither code: "
                 "column %d holds %g, its direction %g",
                 obs[q] + 1, q + 1, c + 1, value, dir.val[e]);
      sign[q] = at;
    }
  s.count = u;
  s.obs = obs;
  s.codes = REAL(codes);
  s.codesObject = codes;
  s.chain = chain;
}

// The scale move's copy of the rows whose codes changed, and their parts of the fit.
void refreshScaleRows(const SparseDesign& D, const SparseSexReplay& s, const char* changed,
                      const ScaleRows& rows, double* rowVal, const ScaleClasses& classes,
                      const double* beta, double* fit, double* parts) {
  for (int q = 0; q < s.count; ++q) {
    if (!changed[q]) continue;
    const int o = s.obs[q], u = D.rowGroup[o];
    for (int at = s.dirStart[q]; at < s.dirStart[q + 1]; ++at)
      rowVal[rows.start[u] + (s.dirPos[at] - D.rowStart[o])] = D.rowVal[s.dirPos[at]];
    ScaleRows one = rows;
    one.count = 1;
    one.start = rows.start + u;
    SplitFitByClass(one, classes, beta, fit + u,
                    parts + static_cast<R_xlen_t>(u) * (classes.count + 1));
  }
}

// X'Wy of the current responses into b (original column order); w nullptr: no weights.
void crossProduct(const SparseDesign& D, const double* y, const double* w, double* b) {
  for (int c = 0; c < D.p; ++c) b[c] = 0.0;
  for (int i = 0; i < D.n; ++i) {
    const double wy = (w != nullptr ? w[i] : 1.0) * y[i];
    for (int q = D.rowStart[i]; q < D.rowStart[i + 1]; ++q) b[D.rowCol[q]] += D.rowVal[q] * wy;
  }
}

// The fitted value of every distinct design row: observations that share a row share it.
void fitDistinctRows(const SparseDesign& D, const double* beta, double* fit) {
  for (int u = 0; u < D.nDistinct; ++u) {
    const int i = D.distinctRow[u];
    double s = 0.0;
    for (int q = D.rowStart[i]; q < D.rowStart[i + 1]; ++q) s += D.rowVal[q] * beta[D.rowCol[q]];
    fit[u] = s;
  }
}

void copyIntoRow(SEXP chain, int rows, const double* values, int count, int row, int col) {
  copyToRow(values, count, REAL(chain) + static_cast<R_xlen_t>(col) * rows + row, rows);
}

// A numerical failure of `stage` in chain row iIter: the run ends with -1 in sSigma[0].
SEXP failRun(SparseRun& r, const char* stage, int iIter) {
  std::snprintf(r.failureLine, sizeof r.failureLine,
                "RunDiallelSparse: %s failed at iteration %d", stage, iIter);
  Rprintf("%s\n", r.failureLine);
  R_FlushConsole();
  r.failedStage = stage;
  r.failedIteration = iIter;
  REAL(r.sSigma)[0] = -1.0;
  return R_NilValue;
}

// The result list(status, stage, iteration) described at the top of this file; with
// `console`, a fourth element console: the line the run printed (character(0) when it printed
// none).
SEXP runResult(const SparseRun& r, bool console) {
  const bool failed = r.failedStage != nullptr;
  const int length = console ? 4 : 3;
  Protection protect;
  SEXP out = protect(Rf_allocVector(VECSXP, length));
  SET_VECTOR_ELT(out, 0, Rf_ScalarInteger(failed ? -1 : 0));
  SET_VECTOR_ELT(out, 1, Rf_mkString(failed ? r.failedStage : ""));
  SET_VECTOR_ELT(out, 2, Rf_ScalarInteger(failed ? r.failedIteration : -1));
  if (console)
    SET_VECTOR_ELT(out, 3, failed ? Rf_mkString(r.failureLine) : Rf_allocVector(STRSXP, 0));
  SEXP names = protect(Rf_allocVector(STRSXP, length));
  SET_STRING_ELT(names, 0, Rf_mkChar("status"));
  SET_STRING_ELT(names, 1, Rf_mkChar("stage"));
  SET_STRING_ELT(names, 2, Rf_mkChar("iteration"));
  if (console) SET_STRING_ELT(names, 3, Rf_mkChar("console"));
  Rf_setAttrib(out, R_NamesSymbol, names);
  protect.release();
  return out;
}

// An array of `count` elements of the run's work: from `arena` when given, else with R_alloc.
template <class T>
T* workArray(Arena* arena, std::size_t count) {
  if (count < 1) count = 1;
  if (arena == nullptr) return reinterpret_cast<T*>(R_alloc(count, sizeof(T)));
  if (count > static_cast<std::size_t>(PTRDIFF_MAX) / sizeof(T))
    Rf_error("the sparse draw cannot allocate %.0f elements", static_cast<double>(count));
  return static_cast<T*>(ArenaAllocate(arena, count * sizeof(T)));
}

// The design's nonzero values as the run reads them: those sX lists, or those of the dense
// matrix (R_alloc).
SparseColumns designColumns(const SparseRun& r) {
  return r.columns.n > 0 ? r.columns : ColumnsOfDense(REAL(r.sX), r.n, r.p);
}

// The sex stage's view of the design (the listed observations given distinct rows of their
// own, the nonzeros of their directions as positions in the rows) and its work, in `arena`
// (nullptr: R_alloc); and the flags of the codes an iteration changed. The codes and the prior
// are set by each call.
SparseSexReplay prepareSexReplay(const SparseRun& r, SparseDesign* D, Arena* arena,
                                 char** changed) {
  const SexReplayArguments& a = r.sex;
  const int u = a.count;
  SeparateRows(D, a.obs, u);
  SparseSexReplay s;
  s.count = u;
  int* obs = workArray<int>(arena, u);
  std::memcpy(obs, a.obs, sizeof(int) * u);
  s.obs = obs;
  const SparseColumns& dir = a.directions;
  const int nnz = dir.start[dir.p];
  int* start = workArray<int>(arena, static_cast<std::size_t>(u) + 1);
  int* pos = workArray<int>(arena, nnz);
  double* val = workArray<double>(arena, nnz);
  for (int q = 0; q <= u; ++q) start[q] = 0;
  for (int e = 0; e < nnz; ++e) ++start[dir.row[e] + 1];
  for (int q = 0; q < u; ++q) start[q + 1] += start[q];
  int* fill = reinterpret_cast<int*>(R_alloc(u, sizeof(int)));
  for (int q = 0; q < u; ++q) fill[q] = start[q];
  // Column by column, so each observation's list is in the order of its row's columns; the
  // row's position of each column is found by a walk along the row.
  int* cursor = reinterpret_cast<int*>(R_alloc(u, sizeof(int)));
  for (int q = 0; q < u; ++q) cursor[q] = D->rowStart[a.obs[q]];
  for (int c = 0; c < dir.p; ++c)
    for (int e = dir.start[c]; e < dir.start[c + 1]; ++e) {
      const int q = dir.row[e];
      while (D->rowCol[cursor[q]] != c) ++cursor[q];  // present: checkSexReplay
      pos[fill[q]] = cursor[q];
      val[fill[q]++] = dir.val[e];
    }
  s.dirStart = start;
  s.dirPos = pos;
  s.dirVal = val;
  int longest = 1;
  for (int q = 0; q < u; ++q)
    longest = std::max(longest, D->rowStart[a.obs[q] + 1] - D->rowStart[a.obs[q]]);
  s.values = workArray<double>(arena, longest);
  s.work = workArray<double>(arena, longest);
  *changed = workArray<char>(arena, u);
  return s;
}

// Makes the run's work from its checked arguments (the design's nonzero values X) in `arena`
// (nullptr: R_alloc).
void buildWork(const SparseRun& r, const SparseColumns& X, Arena* arena, SparseWork* w) {
  const int n = r.n, p = r.p, ntau = r.ntau;
  const int* group = INTEGER(r.sGroup);
  *w = SparseWork{};
  SparseDesign& D = w->D;
  D.keep = arena;
  AnalyseSparseDesign(X, &D);
  if (r.sex.count > 0) w->sex = prepareSexReplay(r, &D, arena, &w->sexChanged);
  w->resid = workArray<double>(arena, n);
  w->fit = workArray<double>(arena, D.nDistinct);
  w->b = workArray<double>(arena, p);
  w->d = workArray<double>(arena, p);
  w->draw = workArray<double>(arena, p);
  w->sumSq = workArray<double>(arena, ntau);
  w->members = workArray<int>(arena, ntau);
  for (int g = 0; g < ntau; ++g) w->members[g] = 0;
  for (int c = 0; c < p; ++c)
    if (group[c] > 0) ++w->members[group[c] - 1];
  if (!r.scaleMove) return;
  const int nd = D.nDistinct;
  int* memberStart = workArray<int>(arena, static_cast<std::size_t>(ntau) + 1);
  int* member = workArray<int>(arena, p);
  int* counts = workArray<int>(arena, ntau);
  ListScaleClasses(p, ntau, group, counts, memberStart, member);
  ScaleClasses& classes = w->classes;
  classes.count = ntau;
  classes.classOf = group;
  classes.members = counts;
  classes.memberStart = memberStart;
  classes.member = member;
  w->rowWeight = workArray<double>(arena, nd);
  w->rowWeightedY = workArray<double>(arena, nd);
  const int entries = CountScaleRowEntries(nd, D.distinctRow, D.rowStart);
  int* rowStart = workArray<int>(arena, static_cast<std::size_t>(nd) + 1);
  int* rowCol = workArray<int>(arena, entries);
  double* rowVal = workArray<double>(arena, entries);
  int* rowCls = workArray<int>(arena, entries);
  ListScaleRows(nd, D.distinctRow, D.rowStart, D.rowCol, D.rowVal, classes, rowStart, rowCol,
                rowVal, rowCls);
  w->moveRowVal = rowVal;
  ScaleRows& rows = w->rows;
  rows.count = nd;
  rows.start = rowStart;
  rows.col = rowCol;
  rows.val = rowVal;
  rows.cls = rowCls;
  rows.weight = w->rowWeight;
  rows.weightedY = w->rowWeightedY;
  w->moveWork = workArray<double>(arena, static_cast<std::size_t>(nd) * (ntau + 1));
  if (r.sWeights != R_NilValue) w->fitBefore = workArray<double>(arena, nd);
}

SEXP runBody(void* data) {
  SparseRun& r = *static_cast<SparseRun*>(data);
  const int n = r.n, p = r.p, ntau = r.ntau;
  SparseWork& work = *r.work;
  SparseDesign& D = work.D;

  double* y = REAL(r.sY);
  double* beta = REAL(r.sBeta);
  double* tau = ntau > 0 ? REAL(r.stau) : nullptr;
  double* sigma = REAL(r.sSigma);
  const int* group = INTEGER(r.sGroup);
  const double* priorVar = REAL(r.sPriorVar);
  const double* dftau = ntau > 0 ? REAL(r.dftau) : nullptr;
  const double* mtau = ntau > 0 ? REAL(r.mtau) : nullptr;
  const int* missing = r.nMissing > 0 ? INTEGER(r.sMissing) : nullptr;
  const bool tNoise = r.sWeights != R_NilValue;
  double* w = tNoise ? REAL(r.sWeights) : nullptr;
  double* resid = work.resid;
  double* fit = work.fit;
  double* b = work.b;
  double* d = work.d;
  double* draw = work.draw;
  double* sumSq = work.sumSq;
  const int* members = work.members;
  // The sex replay on this call's codes and prior, the rows moved to the codes first.
  SparseSexReplay sex = work.sex;
  if (sex.count > 0) {
    sex.codes = r.sex.codes;
    const int nPrior = r.sex.priorStep > 0 ? sex.count : 1;
    double* logOdds = reinterpret_cast<double*>(R_alloc(nPrior, sizeof(double)));
    for (int q = 0; q < nPrior; ++q)
      logOdds[q] = r.sex.prior != nullptr ? sexPriorLogOdds(r.sex.prior[q]) : 0.0;
    sex.priorLogOdds = logOdds;
    sex.priorStep = r.sex.priorStep;
  }
  const bool rowsMoved = sex.count > 0 && MoveRowsToCodes(&D, sex, work.sexChanged) > 0;
  if (tNoise) SparseCrossProducts(&D, w);
  crossProduct(D, y, w, b);

  ScaleClasses& classes = work.classes;
  const ScaleRows& rows = work.rows;
  double* moveWork = work.moveWork;
  double* fitBefore = work.fitBefore;
  double* rowWeight = work.rowWeight;
  double* rowWeightedY = work.rowWeightedY;
  if (r.scaleMove) {
    classes.classOf = group;
    classes.shape = dftau;
    classes.scale = mtau;
    // With Gaussian noise the rows' weights are their counts and their responses' sums change
    // only with a redrawn response; under Student-t noise both are formed each iteration.
    if (!tNoise) {
      for (int u = 0; u < D.nDistinct; ++u) rowWeight[u] = rowWeightedY[u] = 0.0;
      for (int i = 0; i < n; ++i) {
        rowWeight[D.rowGroup[i]] += 1.0;
        rowWeightedY[D.rowGroup[i]] += y[i];
      }
    }
    // The scale move's copy of the rows moved to the codes.
    if (rowsMoved)
      refreshScaleRows(D, sex, work.sexChanged, rows, work.moveRowVal, classes, beta, fit,
                       moveWork);
  }

  for (int iIter = r.startIter; iIter < r.N; ++iIter) {
    R_CheckUserInterrupt();

    // Group variances.
    for (int g = 0; g < ntau; ++g) sumSq[g] = 0.0;
    for (int c = 0; c < p; ++c)
      if (group[c] > 0) sumSq[group[c] - 1] += beta[c] * beta[c];
    for (int g = 0; g < ntau; ++g) {
      const InverseGamma conditional =
          groupVarianceConditional(sumSq[g], members[g], mtau[g], dftau[g]);
      if (!(conditional.shape > 0)) return failRun(r, "SampleTau", iIter);
      tau[g] = inverseGammaUpdate(conditional, PointRule::Draw);
      if (!(tau[g] > 0) || !R_FINITE(tau[g])) return failRun(r, "SampleTau", iIter);
    }

    // Coefficients.
    const double s2 = sigma[0];
    for (int c = 0; c < p; ++c) d[c] = s2 / (group[c] > 0 ? tau[group[c] - 1] : priorVar[c]);
    if (SparseDraw(&D, d, b, s2, nullptr, draw) == -1) return failRun(r, "SparseDraw", iIter);
    for (int c = 0; c < p; ++c)
      if (!R_FINITE(draw[c])) return failRun(r, "SparseDraw", iIter);
    std::memcpy(beta, draw, sizeof(double) * p);

    // Noise variance, from the (weighted) residuals of the current coefficients.
    if (r.scaleMove) SplitFitByClass(rows, classes, beta, fit, moveWork);
    else fitDistinctRows(D, beta, fit);
    double rss = 0.0;
    for (int i = 0; i < n; ++i) {
      resid[i] = y[i] - fit[D.rowGroup[i]];
      rss += (tNoise ? w[i] : 1.0) * resid[i] * resid[i];
    }
    const double newSigma =
        inverseGammaUpdate(noiseVarianceConditional(rss, n, r.m0, r.nu0), PointRule::Draw);
    if (!(newSigma > 0) || !R_FINITE(newSigma)) return failRun(r, "UpdateSigma", iIter);
    sigma[0] = newSigma;
    // The recorded log-likelihood: the Gaussian one, or the t one, summed with the weights.
    double loglik = tNoise ? (n * (-0.5)) * std::log(newSigma)
                           : gaussianLogLikelihood(rss, n, newSigma);

    // Student-t weights from their gamma conditionals given the residuals, then the weighted
    // cross products they define.
    const double invSigmaSq = 1.0 / newSigma;
    if (tNoise) {
      for (int i = 0; i < n; ++i) {
        const double e = squaredStandardResidual(resid[i], invSigmaSq);
        w[i] = studentWeight(e, r.df, PointRule::Draw);
        loglik += studentLogDensityTerm(e, r.df);
        if (!(w[i] > 0) || !R_FINITE(w[i])) return failRun(r, "UpdateTNoise", iIter);
      }
      if (r.sWeightSum != R_NilValue) {
        double* sum = REAL(r.sWeightSum);
        for (int i = 0; i < n; ++i) sum[i] += w[i];
      }
      SparseCrossProducts(&D, w);
      crossProduct(D, y, w, b);
    }
    REAL(r.sLikelihood)[0] = loglik;

    // Codes of unknown sex, with the rows, X'Wy and the fit following them.
    if (sex.count > 0 &&
        ReplaySparseSexCodes(&D, sex, beta, y, w, newSigma, b, fit, work.sexChanged) > 0 &&
        r.scaleMove)
      refreshScaleRows(D, sex, work.sexChanged, rows, work.moveRowVal, classes, beta, fit,
                       moveWork);

    // Redrawn responses, with X'Wy corrected by each change.
    for (int q = 0; q < r.nMissing; ++q) {
      const int i = missing[q];
      const double wi = tNoise ? w[i] : 1.0;
      const double mu = fit[D.rowGroup[i]];
      CensoringInterval interval;  // the open sides at infinity
      interval.lower = r.lower[q * r.lowerStep];
      interval.upper = r.upper[q * r.upperStep];
      interval.hasLower = interval.lower > R_NegInf;
      interval.hasUpper = interval.upper < R_PosInf;
      interval.openBound = R_PosInf;
      const double yNew =
          DrawResponse(mu, responseScale(std::sqrt(newSigma), tNoise, wi), interval);
      if (!R_FINITE(yNew)) return failRun(r, "ImputeMissingY", iIter);
      const double change = wi * (yNew - y[i]);
      if (r.scaleMove && !tNoise) rowWeightedY[D.rowGroup[i]] += yNew - y[i];
      for (int e = D.rowStart[i]; e < D.rowStart[i + 1]; ++e)
        b[D.rowCol[e]] += D.rowVal[e] * change;
      y[i] = yNew;
      if (r.sImputedChain != R_NilValue)
        REAL(r.sImputedChain)[iIter + static_cast<R_xlen_t>(q) * r.N] = yNew;
    }

    // The scale move of every group, on the completed responses and the current weights.
    if (r.scaleMove) {
      const int nd = D.nDistinct;
      if (tNoise) {
        for (int u = 0; u < nd; ++u) rowWeight[u] = rowWeightedY[u] = 0.0;
        for (int i = 0; i < n; ++i) {
          rowWeight[D.rowGroup[i]] += w[i];
          rowWeightedY[D.rowGroup[i]] += w[i] * y[i];
        }
        std::memcpy(fitBefore, fit, sizeof(double) * nd);
      }
      const double change =
          MoveScalesByRows(rows, classes, beta, tau, newSigma, fit, moveWork, r.powerShift);
      if (!tNoise) {
        loglik += gaussianResidualTerm(change, newSigma);
      } else {
        for (int i = 0; i < n; ++i) {
          const double before = y[i] - fitBefore[D.rowGroup[i]];
          const double after = y[i] - fit[D.rowGroup[i]];
          loglik += studentLogDensityChange(squaredStandardResidual(before, invSigmaSq),
                                            squaredStandardResidual(after, invSigmaSq), r.df);
        }
      }
      for (int g = 0; g < ntau; ++g)
        if (!(tau[g] > 0) || !R_FINITE(tau[g])) return failRun(r, "ScaleMove", iIter);
      for (int c = 0; c < p; ++c)
        if (!R_FINITE(beta[c])) return failRun(r, "ScaleMove", iIter);
      REAL(r.sLikelihood)[0] = loglik;
    }

    // Chain row.
    copyIntoRow(r.sCodaChain, r.N, beta, p, iIter, 0);
    if (ntau > 0) copyIntoRow(r.sCodaChain, r.N, tau, ntau, iIter, p);
    REAL(r.sCodaChain)[iIter + static_cast<R_xlen_t>(p + ntau) * r.N] = newSigma;
    REAL(r.sChainLikelihood)[iIter] = loglik;
    if (r.sex.chain != R_NilValue) copyIntoRow(r.sex.chain, r.N, sex.codes, sex.count, iIter, 0);
  }
  return R_NilValue;
}

}  // namespace

namespace {

// One R object given as two of the buffers the run writes, or as a written buffer and an input
// it reads while it writes, refused naming both (the design given as a list: each of its parts).
void refuseAliasedBuffers(const SparseRun& r) {
  const bool parts = TYPEOF(r.sX) == VECSXP;
  const int nParts = parts ? lengthOf(r.sX) : 0;
  const ArgumentUse fixed[] = {
      reads(parts ? R_NilValue : r.sX, "sX"), uses(r.sY, "sY", r.sMissing != R_NilValue),
      reads(r.sGroup, "sGroup"), reads(r.sPriorVar, "sPriorVar"), reads(r.dftau, "dftau"),
      reads(r.mtau, "mtau"), writes(r.sBeta, "sBeta"), writes(r.stau, "stau"),
      writes(r.sSigma, "sSigma"), writes(r.sLikelihood, "sLikelihood"),
      writes(r.sCodaChain, "sCodaChain"), writes(r.sChainLikelihood, "sChainLikelihood"),
      reads(r.sMissing, "sMissing"), writes(r.sImputedChain, "sImputedChain"),
      writes(r.sWeights, "sWeights"), writes(r.sWeightSum, "sWeightSum")};
  const int nFixed = static_cast<int>(sizeof fixed / sizeof fixed[0]);
  // The sex replay's objects: the list of positions, the directions' parts, the codes, the
  // prior and the chain.
  const bool sex = r.sex.count > 0;
  const int nSex = sex ? 8 : 0;
  ArgumentUse* list =
      reinterpret_cast<ArgumentUse*>(R_alloc(nFixed + nParts + nSex, sizeof(ArgumentUse)));
  for (int k = 0; k < nFixed; ++k) list[k] = fixed[k];
  for (int k = 0; k < nParts; ++k)
    list[nFixed + k] = ArgumentUse{VECTOR_ELT(r.sX, k), "sX", false, k};
  if (sex) {
    ArgumentUse* at = list + nFixed + nParts;
    SEXP directions = VECTOR_ELT(r.sex.list, 1);
    at[0] = reads(VECTOR_ELT(r.sex.list, 0), "sSexReplay$unknown");
    for (int k = 0; k < 4; ++k)
      at[1 + k] = ArgumentUse{VECTOR_ELT(directions, k), "sSexReplay$directions", false, k};
    at[5] = writes(r.sex.codesObject, "sSexReplay$codes");
    at[6] = reads(VECTOR_ELT(r.sex.list, 3), "sSexReplay$prior");
    at[7] = writes(r.sex.chain, "sSexReplay$chain");
  }
  RefuseAliasing(list, nFixed + nParts + nSex);
}

}  // namespace

namespace {

// The run of one call from its 24 arguments (a[0] .. a[23], in the order of RunDiallelSparse),
// every one checked, the aliasing of its buffers refused.
void readRun(const SEXP* a, SparseRun* run) {
  SparseRun& r = *run;
  r = SparseRun{};
  r.sX = a[0];
  r.sY = a[1];
  r.sGroup = a[2];
  r.sPriorVar = a[3];
  r.dftau = a[4];
  r.mtau = a[5];
  r.sBeta = a[8];
  r.stau = a[9];
  r.sSigma = a[10];
  r.sLikelihood = a[11];
  r.sCodaChain = a[12];
  r.sChainLikelihood = a[13];
  r.sMissing = a[15];
  r.sImputedChain = a[18];
  r.sWeights = a[19];
  r.sWeightSum = a[21];
  r.failedStage = nullptr;
  r.failedIteration = -1;
  checkArguments(r, a[6], a[7], a[14], a[16], a[17], a[20], a[22]);
  checkSexReplay(r, a[23]);
  refuseAliasedBuffers(r);
}

// A chain's state: the work of its runs (SparseWork) in an arena, with a copy of what it was
// made from, so that a call whose fixed inputs differ makes it anew. It lives in malloc'd
// memory that an external pointer owns; the pointer's finalizer releases both.
struct ChainState {
  Arena arena;  // everything below points into it
  bool ready;   // work made and the inputs below recorded
  int n, p, ntau;
  bool scaleMove, tNoise;
  int* group;   // p
  int* start;   // p + 1: the design's column starts, rows and values
  int* row;
  double* val;
  // The observations of unknown sex and their directions' nonzero values (start has p + 1).
  int nSex;
  int* sexObs;
  int* sexStart;
  int* sexRow;
  double* sexVal;
  SparseWork work;
};

SEXP chainStateTag() { return Rf_install("corvane_sparse_chain_state"); }

void finalizeChainState(SEXP pointer) {
  ChainState* state = static_cast<ChainState*>(R_ExternalPtrAddr(pointer));
  if (state == nullptr) return;
  ReleaseArena(&state->arena);
  std::free(state);
  R_ClearExternalPtr(pointer);
}

template <class T>
bool sameValues(const T* a, const T* b, std::size_t count) {
  return count == 0 || std::memcmp(a, b, count * sizeof(T)) == 0;
}

// Whether the state was made from the run's fixed inputs: the design's nonzero values X, the
// groups and the switches that decide what the work holds.
bool madeFrom(const ChainState& s, const SparseRun& r, const SparseColumns& X) {
  if (!s.ready || s.n != r.n || s.p != r.p || s.ntau != r.ntau || s.scaleMove != r.scaleMove ||
      s.tNoise != (r.sWeights != R_NilValue))
    return false;
  const std::size_t nnz = static_cast<std::size_t>(X.start[r.p]);
  if (!(sameValues(s.group, INTEGER(r.sGroup), r.p) &&
        sameValues(s.start, X.start, static_cast<std::size_t>(r.p) + 1) &&
        sameValues(s.row, X.row, nnz) && sameValues(s.val, X.val, nnz)))
    return false;
  if (s.nSex != r.sex.count) return false;
  if (r.sex.count == 0) return true;
  const SparseColumns& dir = r.sex.directions;
  const std::size_t nDir = static_cast<std::size_t>(dir.start[r.p]);
  return sameValues(s.sexObs, r.sex.obs, r.sex.count) &&
         sameValues(s.sexStart, dir.start, static_cast<std::size_t>(r.p) + 1) &&
         sameValues(s.sexRow, dir.row, nDir) && sameValues(s.sexVal, dir.val, nDir);
}

// Makes the state's work anew from the run (everything made before released).
void remake(ChainState* s, const SparseRun& r, const SparseColumns& X) {
  ReleaseArena(&s->arena);
  s->ready = false;
  Arena* arena = &s->arena;
  const std::size_t nnz = static_cast<std::size_t>(X.start[r.p]);
  s->group = workArray<int>(arena, r.p);
  s->start = workArray<int>(arena, static_cast<std::size_t>(r.p) + 1);
  s->row = workArray<int>(arena, nnz);
  s->val = workArray<double>(arena, nnz);
  std::memcpy(s->group, INTEGER(r.sGroup), sizeof(int) * r.p);
  std::memcpy(s->start, X.start, sizeof(int) * (static_cast<std::size_t>(r.p) + 1));
  if (nnz > 0) {
    std::memcpy(s->row, X.row, sizeof(int) * nnz);
    std::memcpy(s->val, X.val, sizeof(double) * nnz);
  }
  s->nSex = r.sex.count;
  if (r.sex.count > 0) {
    const SparseColumns& dir = r.sex.directions;
    const std::size_t nDir = static_cast<std::size_t>(dir.start[r.p]);
    s->sexObs = workArray<int>(arena, r.sex.count);
    s->sexStart = workArray<int>(arena, static_cast<std::size_t>(r.p) + 1);
    s->sexRow = workArray<int>(arena, nDir);
    s->sexVal = workArray<double>(arena, nDir);
    std::memcpy(s->sexObs, r.sex.obs, sizeof(int) * r.sex.count);
    std::memcpy(s->sexStart, dir.start, sizeof(int) * (static_cast<std::size_t>(r.p) + 1));
    if (nDir > 0) {
      std::memcpy(s->sexRow, dir.row, sizeof(int) * nDir);
      std::memcpy(s->sexVal, dir.val, sizeof(double) * nDir);
    }
  }
  buildWork(r, X, arena, &s->work);
  s->n = r.n;
  s->p = r.p;
  s->ntau = r.ntau;
  s->scaleMove = r.scaleMove;
  s->tNoise = r.sWeights != R_NilValue;
  s->ready = true;
}

// The work the chain state sState holds for the run, made first when the state is empty (new,
// or read back from a saved copy, whose memory did not travel with it) or was made from other
// inputs.
SparseWork* chainWork(SEXP sState, const SparseRun& r) {
  if (TYPEOF(sState) != EXTPTRSXP || R_ExternalPtrTag(sState) != chainStateTag())
    Rf_error("sState must be a chain state of the structured sampler (made by "
             "SparseChainState())");
  ChainState* state = static_cast<ChainState*>(R_ExternalPtrAddr(sState));
  if (state == nullptr) {
    R_RegisterCFinalizerEx(sState, finalizeChainState, TRUE);
    state = static_cast<ChainState*>(std::calloc(1, sizeof(ChainState)));
    if (state == nullptr) Rf_error("the structured sampler cannot allocate its chain state");
    R_SetExternalPtrAddr(sState, state);
  }
  const SparseColumns X = designColumns(r);
  if (!madeFrom(*state, r, X)) remake(state, r, X);
  return &state->work;
}

}  // namespace

// Returns list(status, stage, iteration): status 0L, stage "" and iteration -1L when every row
// was filled; status -1L, the failing stage's name and its 0-based chain row after a numerical
// failure (then also sSigma[0] == -1). The stage names are listed at the top of this file.
extern "C" SEXP RunDiallelSparse(
    CORVANE_SPARSE_SAMPLER_ARGUMENTS(CORVANE_SEXP_PARAMETER, CORVANE_COMMA)) {
  const SEXP a[kSparseArguments] = {
      CORVANE_SPARSE_SAMPLER_ARGUMENTS(CORVANE_ARGUMENT_NAME, CORVANE_COMMA)};
  SparseRun run;
  readRun(a, &run);
  SparseWork work;
  buildWork(run, designColumns(run), nullptr, &work);
  run.work = &work;
  RunWithRNG(runBody, &run);
  return runResult(run, false);
}

// RunDiallelSparseChain(sArguments, sState): the run of RunDiallelSparse on the list of its 24
// arguments (in its order), with its set-up (the design's analysis and the split, the scale
// move's rows, the work) kept in the chain state sState from one call to the next: a chain
// that runs in segments makes it once. The state is made by SparseChainState() in the process
// that runs the chain; it is checked on every call, and made anew when it is empty (a saved and
// restored state keeps none of its memory) or was made from other fixed inputs (design,
// groups, noise, scale move, the observations of unknown sex and their directions). The draws, the console output and the result are those of
// RunDiallelSparse, the result with a fourth element `console`, the line the run printed
// (character(0) when it printed none), so that a chain can keep it without diverting the
// console.
extern "C" SEXP RunDiallelSparseChain(SEXP sArguments, SEXP sState) {
  if (TYPEOF(sArguments) != VECSXP || XLENGTH(sArguments) != kSparseArguments)
    Rf_error("sArguments must be the list of the structured sampler's %d arguments",
             kSparseArguments);
  SEXP a[kSparseArguments];
  for (int k = 0; k < kSparseArguments; ++k) a[k] = VECTOR_ELT(sArguments, k);
  SparseRun run;
  readRun(a, &run);
  run.work = chainWork(sState, run);
  RunWithRNG(runBody, &run);
  return runResult(run, true);
}

// SparseChainState(): an empty chain state for RunDiallelSparseChain (an external pointer that
// the first call fills).
extern "C" SEXP SparseChainState() {
  return R_MakeExternalPtr(nullptr, chainStateTag(), R_NilValue);
}
