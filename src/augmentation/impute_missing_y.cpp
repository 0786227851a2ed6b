// Data augmentation of missing and censored responses.
//
// Each listed observation o gets a new response drawn from its full conditional given the
// current coefficients and noise: N(mu_o, s_o^2) with mu_o = x_o' beta, truncated to the
// censoring interval when one is given. With Gaussian noise s_o = sigma. Under Student-t noise
// the sampler carries the observation weights w_o as part of its state, and given w_o the
// response is again normal with s_o = sigma / sqrt(w_o); drawing from that conditional (and not
// from the t marginal) keeps the step a Gibbs step of the scale-mixture model.
//
// The statistics X'Y (X'WY) and sum y^2 (sum w y^2) are corrected by the change of the response
// alone, so that they stay equal to the statistics of the current responses.
//
// An observation whose weight is exactly 0 has infinite noise variance: its conditional is flat
// and no draw exists. The stage then reports the observation and returns -1 (the sampler ends
// the run) instead of writing an arbitrary value.
#include "frame.h"
#include "augmentation/augmentation.h"
#include "augmentation/response_draw.h"

namespace {

// A censoring bound is present when it is a numeric vector with at least one element.
bool boundPresent(SEXP bound) { return TYPEOF(bound) == REALSXP && XLENGTH(bound) >= 1; }

// The stage, or with checkOnly its argument checks alone: then nothing is printed, drawn or
// written, and every listed position is checked as well.
int imputeMissingY(SEXP MissingYIndices, SEXP sY, SEXP sXtY, SEXP sSumYSq, SEXP sX, SEXP sBeta,
                   SEXP sOnsigma, SEXP dfTNoise, SEXP sVecOWeights, SEXP LowCensorBound,
                   SEXP UpCensorBound, int iter, SEXP ImputedYChain, int Verbose,
                   bool checkOnly) {
  using corvane::elementAsInt;
  using corvane::isIntOrReal;

  // The column count of sX is read before anything else, so sX must carry a dim attribute.
  if (!corvane::hasMatrixDim(sX)) {
    if (TYPEOF(sX) != REALSXP) Rf_error("Error, ImputeMissingY, X is Not Real!");
    Rf_error("Error, ImputeMissingY, sX has no dim attribute");
  }
  const int n = corvane::lengthOf(sY);
  const int p = corvane::colsOf(sX);
  int inc = 1;

  const bool hasLow = boundPresent(LowCensorBound);
  const bool hasUp = boundPresent(UpCensorBound);

  if (Verbose > 2) {
    Rprintf("ImputeMissingY: Starting now .\n");
    R_FlushConsole();
    Rprintf("ImputeMissingY we're starting \n");
    if (hasLow)
      Rprintf("LowCensorBound = %f\n", REAL(LowCensorBound)[0]);
    else
      Rprintf("LowCensorBound is NULL!");
    R_FlushConsole();
    if (hasUp)
      Rprintf("UpCensorBound = %f\n", REAL(UpCensorBound)[0]);
    else
      Rprintf("UpCensorBound is NULL!");
    R_FlushConsole();
    Rprintf("MissingYIndices = ");
    R_FlushConsole();
    if (MissingYIndices == R_NilValue)
      Rf_error("ImputeMissingY: Hey, missingYIndices is null, it don't work!\n");
    // Entries of another type cannot be read; the argument checks below report them.
    if (isIntOrReal(MissingYIndices)) {
      R_xlen_t count = XLENGTH(MissingYIndices);
      for (R_xlen_t k = 0; k < count; ++k) {
        Rprintf("%d", elementAsInt(MissingYIndices, k));
        if (k + 1 < count) {
          Rprintf(",");
          R_FlushConsole();
        }
      }
    }
    Rprintf("\n");
    R_FlushConsole();
  }

  // dfTNoise is read as a number (an integer or a double); any other non-NULL object is an
  // argument error, because the form of the draw depends on it.
  if (dfTNoise != R_NilValue && !isIntOrReal(dfTNoise))
    Rf_error("Error, ImputeMissingY, dfTNoise must be NULL or numeric, not %s",
             Rf_type2char(TYPEOF(dfTNoise)));
  const bool dfGiven = dfTNoise != R_NilValue && XLENGTH(dfTNoise) >= 1;
  const double df = dfGiven ? corvane::elementAsDouble(dfTNoise, 0) : 0.0;
  const bool tForm = dfGiven && df > 0.0;
  if (dfGiven && Verbose > 2) {
    Rprintf("ImputeY:  Well dfTNoise = %f\n", df);
    R_FlushConsole();
  }

  // Argument checks; nothing has been written yet.
  if (TYPEOF(sSumYSq) != REALSXP)
    Rf_error("Error, ImputeMissingY, sSumYSq is NULL or not Real cannot use!");
  if (TYPEOF(sOnsigma) != REALSXP)
    Rf_error("Error: ImputeMissingY, sOnsigma is a not Real\n");
  if (tForm && (TYPEOF(sVecOWeights) != REALSXP || XLENGTH(sVecOWeights) != n)) {
    Rprintf("Error: ImputeMissingY, sVecOWeights not of right length!\n");
    Rf_error("length(sVecOWeights) == %d, length(sY) == %d\n",
             sVecOWeights == R_NilValue ? 0 : corvane::lengthOf(sVecOWeights), n);
  }
  if (TYPEOF(sY) != REALSXP) Rf_error("Error, ImputeMissingY, Y is not Real!");
  if (TYPEOF(sX) != REALSXP) Rf_error("Error, ImputeMissingY, X is Not Real!");
  if (TYPEOF(sXtY) != REALSXP) Rf_error("Error, ImputeMissingY, XtY is Not Real!");
  if (corvane::lengthOf(sXtY) != p)
    Rf_error("Error, ImputeMissingY, dim(X) == (%d,%d), but length sXtY = %d\n",
             corvane::rowsOf(sX), p, corvane::lengthOf(sXtY));
  if (TYPEOF(sBeta) != REALSXP) Rf_error("Error, sBeta is Not Real!");
  if (MissingYIndices == R_NilValue || !isIntOrReal(MissingYIndices))
    Rf_error("Error, there are no MissingYIndices to make use of!\n");
  // What the reads and writes below need, so that nothing is touched out of bounds.
  if (corvane::rowsOf(sX) != n ||
      static_cast<R_xlen_t>(n) * p != XLENGTH(sX))
    Rf_error("Error, ImputeMissingY, sX is %d x %d but sY has %d elements",
             corvane::rowsOf(sX), p, n);
  if (corvane::lengthOf(sBeta) != p)
    Rf_error("Error, ImputeMissingY, sBeta has %d elements but sX has %d columns",
             corvane::lengthOf(sBeta), p);
  if (XLENGTH(sSumYSq) < 1) Rf_error("Error, ImputeMissingY, sSumYSq is empty");
  if (XLENGTH(sOnsigma) < 1) Rf_error("Error, ImputeMissingY, sOnsigma is empty");
  const bool recordChain = TYPEOF(ImputedYChain) == REALSXP;
  int chainRows = 0, chainCols = 0;
  if (recordChain) {
    chainRows = corvane::rowsOf(ImputedYChain);
    chainCols = corvane::colsOf(ImputedYChain);
    if (chainRows < 0 ||
        static_cast<R_xlen_t>(chainRows) * chainCols != XLENGTH(ImputedYChain))
      Rf_error("Error, ImputeMissingY, ImputedYChain must be a matrix (rows = iterations, "
               "one column per entry of MissingYIndices)");
    if (iter < 0) Rf_error("Error, ImputeMissingY, iter = %d is negative", iter);
  }

  if (checkOnly) {
    for (R_xlen_t k = 0; k < XLENGTH(MissingYIndices); ++k) {
      const int o = elementAsInt(MissingYIndices, k);
      if (o >= n || o < 0)
        Rf_error("Error: ImputeMissingY, OnMissingii = %d, but n = %d.\n", o, n);
    }
    return 1;
  }

  const double sigma = std::sqrt(REAL(sOnsigma)[0]);
  const double invSigma = 1.0 / sigma;
  const double lower = hasLow ? REAL(LowCensorBound)[0] : 0.0;
  const double upper = hasUp ? REAL(UpCensorBound)[0] : 0.0;
  double* y = REAL(sY);
  double* XtY = REAL(sXtY);
  double* sumYSq = REAL(sSumYSq);
  const double* X = REAL(sX);
  const double* beta = REAL(sBeta);
  const double* weights = tForm ? REAL(sVecOWeights) : nullptr;

  const R_xlen_t count = XLENGTH(MissingYIndices);
  for (R_xlen_t k = 0; k < count; ++k) {
    const int o = elementAsInt(MissingYIndices, k);
    if (o >= n || o < 0) Rf_error("Error: ImputeMissingY, OnMissingii = %d, but n = %d.\n", o, n);
    const double* row = X + o;  // row o, stride n
    const double mu = p > 0 ? F77_CALL(ddot)(&p, row, &n, beta, &inc) : 0.0;
    const double yOld = y[o];

    // Scale of the observation's conditional and its reciprocal.
    double scale = sigma;
    double invScale = invSigma;
    double w = 1.0;
    if (tForm) {
      w = weights[o];
      if (w == 0.0) {
        Rprintf("Error: ImputeMissingY, OnMissingii = %d has weight 0 under dfTNoise, its "
                "response cannot be drawn\n", o);
        R_FlushConsole();
        return -1;
      }
      scale = sigma / std::sqrt(w);
      invScale = 1.0 / scale;
    }

    // Standardised bounds; an open side stands at 100 standard deviations.
    const double a = hasLow ? (lower - mu) * invScale : -100.0;
    const double b = hasUp ? (upper - mu) * invScale : 100.0;
    const double yNew = corvane::responseDraw(mu, scale, a, b);

    // Correct the statistics by the change; under t noise weighted by w_o.
    double delta = w * (yNew - yOld);
    if (p > 0) F77_CALL(daxpy)(&p, &delta, row, &n, XtY, &inc);
    sumYSq[0] += w * (yNew * yNew - yOld * yOld);
    y[o] = yNew;
    if (tForm && std::isnan(y[o])) {
      Rprintf("Error on ImputedYChain, we have OnMissingii = %d, while NewY = %f", o, yNew);
      return -1;
    }

    if (recordChain && iter < chainRows && k < chainCols)
      REAL(ImputedYChain)[iter + k * static_cast<R_xlen_t>(chainRows)] = yNew;
  }

  if (Verbose > 4) {
    Rprintf("ImputeMissingY: Done iter %d.\n", iter);
    R_FlushConsole();
  }
  return 1;
}

}  // namespace

int ImputeMissingY(SEXP MissingYIndices, SEXP sY, SEXP sXtY, SEXP sSumYSq, SEXP sX, SEXP sBeta,
                   SEXP sOnsigma, SEXP dfTNoise, SEXP sVecOWeights, SEXP LowCensorBound,
                   SEXP UpCensorBound, int iter, SEXP ImputedYChain, int Verbose) {
  return imputeMissingY(MissingYIndices, sY, sXtY, sSumYSq, sX, sBeta, sOnsigma, dfTNoise,
                        sVecOWeights, LowCensorBound, UpCensorBound, iter, ImputedYChain, Verbose,
                        false);
}

void CheckImputeMissingYArguments(SEXP MissingYIndices, SEXP sY, SEXP sXtY, SEXP sSumYSq,
                                  SEXP sX, SEXP sBeta, SEXP sOnsigma, SEXP dfTNoise,
                                  SEXP sVecOWeights, int iter, SEXP ImputedYChain) {
  imputeMissingY(MissingYIndices, sY, sXtY, sSumYSq, sX, sBeta, sOnsigma, dfTNoise,
                 sVecOWeights, R_NilValue, R_NilValue, iter, ImputedYChain, 0, true);
}
