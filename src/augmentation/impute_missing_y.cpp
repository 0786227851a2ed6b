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
//
// The stage runs in three phases: its console report at high verbosity (reportStart), its
// argument checks, which read the objects into views (ReadImputationInputs), and the draws on
// those views (DrawMissingResponses). ImputeMissingY runs all three; the sampler's loop reads
// the inputs once per call and runs the report and the draws at every iteration.
#include "frame.h"
#include "augmentation/augmentation.h"
#include "augmentation/response_draw.h"

namespace corvane {

namespace {

using namespace corvane;

// A censoring bound is present when it is a numeric vector with at least one element.
bool boundPresent(SEXP bound) { return TYPEOF(bound) == REALSXP && XLENGTH(bound) >= 1; }

// The console report of the stage's start at verbosity above 2: the bounds, the positions and
// the degrees of freedom.
void reportStart(SEXP MissingYIndices, SEXP dfTNoise, SEXP LowCensorBound, SEXP UpCensorBound,
                 int Verbose) {
  if (Verbose <= 2) return;
  Rprintf("ImputeMissingY: Starting now .\n");
  R_FlushConsole();
  Rprintf("ImputeMissingY we're starting \n");
  if (boundPresent(LowCensorBound))
    Rprintf("LowCensorBound = %f\n", REAL(LowCensorBound)[0]);
  else
    Rprintf("LowCensorBound is NULL!");
  R_FlushConsole();
  if (boundPresent(UpCensorBound))
    Rprintf("UpCensorBound = %f\n", REAL(UpCensorBound)[0]);
  else
    Rprintf("UpCensorBound is NULL!");
  R_FlushConsole();
  Rprintf("MissingYIndices = ");
  R_FlushConsole();
  if (MissingYIndices == R_NilValue)
    Rf_error("ImputeMissingY: Hey, missingYIndices is null, it don't work!\n");
  // Entries of another type cannot be read; the argument checks report them.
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

// The degrees of freedom when dfTNoise gives them (an integer or a double); any other non-NULL
// object is an argument error, because the form of the draw depends on it. The report of the
// value at verbosity above 2 belongs to the stage's start.
bool readDegrees(SEXP dfTNoise, double* df) {
  if (dfTNoise != R_NilValue && !isIntOrReal(dfTNoise))
    Rf_error("Error, ImputeMissingY, dfTNoise must be NULL or numeric, not %s",
             Rf_type2char(TYPEOF(dfTNoise)));
  const bool given = dfTNoise != R_NilValue && XLENGTH(dfTNoise) >= 1;
  *df = given ? elementAsDouble(dfTNoise, 0) : 0.0;
  return given;
}

void reportDegrees(SEXP dfTNoise, int Verbose) {
  double df;
  if (readDegrees(dfTNoise, &df) && Verbose > 2) {
    Rprintf("ImputeY:  Well dfTNoise = %f\n", df);
    R_FlushConsole();
  }
}

// Position k of the listed observations, by the numeric-scalar rule.
int positionAt(const ImputationInputs& in, R_xlen_t k) {
  return in.intPositions.data != nullptr ? in.intPositions[k]
                                         : truncateToInt(in.realPositions[k]);
}

}  // namespace


ImputationInputs ReadImputationInputs(SEXP MissingYIndices, SEXP sY, SEXP sXtY, SEXP sSumYSq,
                                      SEXP sX, SEXP sBeta, SEXP sOnsigma, SEXP dfTNoise,
                                      SEXP sVecOWeights, SEXP LowCensorBound,
                                      SEXP UpCensorBound, int iter, SEXP ImputedYChain) {
  // The column count of sX is read before anything else, so sX must carry a dim attribute.
  if (!hasMatrixDim(sX)) {
    if (TYPEOF(sX) != REALSXP) Rf_error("Error, ImputeMissingY, X is Not Real!");
    Rf_error("Error, ImputeMissingY, sX has no dim attribute");
  }
  const int n = lengthOf(sY);
  const int p = colsOf(sX);
  double df = 0.0;
  const bool dfGiven = readDegrees(dfTNoise, &df);
  const bool tForm = dfGiven && df > 0.0;

  // Argument checks; nothing has been written yet.
  if (TYPEOF(sSumYSq) != REALSXP)
    Rf_error("Error, ImputeMissingY, sSumYSq is NULL or not Real cannot use!");
  if (TYPEOF(sOnsigma) != REALSXP)
    Rf_error("Error: ImputeMissingY, sOnsigma is a not Real\n");
  if (tForm && (TYPEOF(sVecOWeights) != REALSXP || XLENGTH(sVecOWeights) != n)) {
    Rprintf("Error: ImputeMissingY, sVecOWeights not of right length!\n");
    Rf_error("length(sVecOWeights) == %d, length(sY) == %d\n",
             sVecOWeights == R_NilValue ? 0 : lengthOf(sVecOWeights), n);
  }
  if (TYPEOF(sY) != REALSXP) Rf_error("Error, ImputeMissingY, Y is not Real!");
  if (TYPEOF(sX) != REALSXP) Rf_error("Error, ImputeMissingY, X is Not Real!");
  if (TYPEOF(sXtY) != REALSXP) Rf_error("Error, ImputeMissingY, XtY is Not Real!");
  if (lengthOf(sXtY) != p)
    Rf_error("Error, ImputeMissingY, dim(X) == (%d,%d), but length sXtY = %d\n", rowsOf(sX), p,
             lengthOf(sXtY));
  if (TYPEOF(sBeta) != REALSXP) Rf_error("Error, sBeta is Not Real!");
  if (MissingYIndices == R_NilValue || !isIntOrReal(MissingYIndices))
    Rf_error("Error, there are no MissingYIndices to make use of!\n");
  // What the reads and writes below need, so that nothing is touched out of bounds.
  if (rowsOf(sX) != n || static_cast<R_xlen_t>(n) * p != XLENGTH(sX))
    Rf_error("Error, ImputeMissingY, sX is %d x %d but sY has %d elements", rowsOf(sX), p, n);
  if (lengthOf(sBeta) != p)
    Rf_error("Error, ImputeMissingY, sBeta has %d elements but sX has %d columns",
             lengthOf(sBeta), p);
  if (XLENGTH(sSumYSq) < 1) Rf_error("Error, ImputeMissingY, sSumYSq is empty");
  if (XLENGTH(sOnsigma) < 1) Rf_error("Error, ImputeMissingY, sOnsigma is empty");
  ImputationInputs in;
  if (TYPEOF(ImputedYChain) == REALSXP) {
    const int chainRows = rowsOf(ImputedYChain);
    const int chainCols = colsOf(ImputedYChain);
    if (chainRows < 0 || static_cast<R_xlen_t>(chainRows) * chainCols != XLENGTH(ImputedYChain))
      Rf_error("Error, ImputeMissingY, ImputedYChain must be a matrix (rows = iterations, "
               "one column per entry of MissingYIndices)");
    if (iter < 0) Rf_error("Error, ImputeMissingY, iter = %d is negative", iter);
    in.chain = {REAL(ImputedYChain), chainRows, chainCols};
  }

  if (TYPEOF(MissingYIndices) == INTSXP)
    in.intPositions = {INTEGER(MissingYIndices), XLENGTH(MissingYIndices)};
  else
    in.realPositions = {REAL(MissingYIndices), XLENGTH(MissingYIndices)};
  in.X = {REAL(sX), n, p};
  in.y = {REAL(sY), XLENGTH(sY)};
  in.XtY = {REAL(sXtY), XLENGTH(sXtY)};
  in.sumYSq = {REAL(sSumYSq), XLENGTH(sSumYSq)};
  in.beta = {REAL(sBeta), XLENGTH(sBeta)};
  in.sigma = {REAL(sOnsigma), XLENGTH(sOnsigma)};
  if (tForm) in.weights = {REAL(sVecOWeights), XLENGTH(sVecOWeights)};
  in.hasLow = boundPresent(LowCensorBound);
  in.hasUp = boundPresent(UpCensorBound);
  in.lower = in.hasLow ? REAL(LowCensorBound)[0] : 0.0;
  in.upper = in.hasUp ? REAL(UpCensorBound)[0] : 0.0;
  return in;
}

void CheckImputationPositions(const ImputationInputs& in) {
  const int n = in.X.rows;
  const R_xlen_t count = in.intPositions.size + in.realPositions.size;
  for (R_xlen_t k = 0; k < count; ++k) {
    const int o = positionAt(in, k);
    if (o >= n || o < 0) Rf_error("Error: ImputeMissingY, OnMissingii = %d, but n = %d.\n", o, n);
  }
}

int DrawMissingResponses(const ImputationInputs& in, int iter, int Verbose) {
  int n = in.X.rows;
  int p = in.X.cols;
  int inc = 1;
  const bool tForm = in.weights.data != nullptr;
  const double sigma = std::sqrt(in.sigma[0]);
  const double invSigma = 1.0 / sigma;
  double* y = in.y.data;
  double* XtY = in.XtY.data;
  double* sumYSq = in.sumYSq.data;
  const double* X = in.X.data;
  const double* beta = in.beta.data;

  const R_xlen_t count = in.intPositions.size + in.realPositions.size;
  for (R_xlen_t k = 0; k < count; ++k) {
    const int o = positionAt(in, k);
    if (o >= n || o < 0) Rf_error("Error: ImputeMissingY, OnMissingii = %d, but n = %d.\n", o, n);
    const double* row = X + o;  // row o, stride n
    const double mu = p > 0 ? F77_CALL(ddot)(&p, row, &n, beta, &inc) : 0.0;
    const double yOld = y[o];

    // Scale of the observation's conditional and its reciprocal.
    double scale = sigma;
    double invScale = invSigma;
    double w = 1.0;
    if (tForm) {
      w = in.weights[o];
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
    const double a = in.hasLow ? (in.lower - mu) * invScale : -100.0;
    const double b = in.hasUp ? (in.upper - mu) * invScale : 100.0;
    const double yNew = responseDraw(mu, scale, a, b);

    // Correct the statistics by the change; under t noise weighted by w_o.
    double delta = w * (yNew - yOld);
    if (p > 0) F77_CALL(daxpy)(&p, &delta, row, &n, XtY, &inc);
    sumYSq[0] += w * (yNew * yNew - yOld * yOld);
    y[o] = yNew;
    if (tForm && std::isnan(y[o])) {
      Rprintf("Error on ImputedYChain, we have OnMissingii = %d, while NewY = %f", o, yNew);
      return -1;
    }

    if (in.chain.data != nullptr && iter < in.chain.rows && k < in.chain.cols)
      in.chain.data[iter + k * static_cast<R_xlen_t>(in.chain.rows)] = yNew;
  }

  if (Verbose > 4) {
    Rprintf("ImputeMissingY: Done iter %d.\n", iter);
    R_FlushConsole();
  }
  return 1;
}

int RunMissingResponseStage(const ImputationInputs& in, SEXP MissingYIndices, SEXP dfTNoise,
                            SEXP LowCensorBound, SEXP UpCensorBound, int iter, int Verbose) {
  reportStart(MissingYIndices, dfTNoise, LowCensorBound, UpCensorBound, Verbose);
  reportDegrees(dfTNoise, Verbose);
  return DrawMissingResponses(in, iter, Verbose);
}


int ImputeMissingY(SEXP MissingYIndices, SEXP sY, SEXP sXtY, SEXP sSumYSq, SEXP sX, SEXP sBeta,
                   SEXP sOnsigma, SEXP dfTNoise, SEXP sVecOWeights, SEXP LowCensorBound,
                   SEXP UpCensorBound, int iter, SEXP ImputedYChain, int Verbose) {
  // The report comes first, as the stage always printed it, then the checks, then the draws.
  // (The checks below repeat the two that the report's reads need, with the same errors.)
  if (!hasMatrixDim(sX)) {
    if (TYPEOF(sX) != REALSXP) Rf_error("Error, ImputeMissingY, X is Not Real!");
    Rf_error("Error, ImputeMissingY, sX has no dim attribute");
  }
  reportStart(MissingYIndices, dfTNoise, LowCensorBound, UpCensorBound, Verbose);
  reportDegrees(dfTNoise, Verbose);
  const ImputationInputs in =
      ReadImputationInputs(MissingYIndices, sY, sXtY, sSumYSq, sX, sBeta, sOnsigma, dfTNoise,
                           sVecOWeights, LowCensorBound, UpCensorBound, iter, ImputedYChain);
  return DrawMissingResponses(in, iter, Verbose);
}

void CheckImputeMissingYArguments(SEXP MissingYIndices, SEXP sY, SEXP sXtY, SEXP sSumYSq,
                                  SEXP sX, SEXP sBeta, SEXP sOnsigma, SEXP dfTNoise,
                                  SEXP sVecOWeights, int iter, SEXP ImputedYChain) {
  CheckImputationPositions(ReadImputationInputs(MissingYIndices, sY, sXtY, sSumYSq, sX, sBeta,
                                                sOnsigma, dfTNoise, sVecOWeights, R_NilValue,
                                                R_NilValue, iter, ImputedYChain));
}

}  // namespace corvane
