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
// The stage runs in three phases: its console report at high verbosity, its argument checks,
// which read the objects into views (ReadImputationInputs), and the draws on those views
// (DrawMissingResponses, here). ImputeMissingY runs all three (RDiallel/augmentation_stages.cpp);
// the sampler's loop reads the inputs once per call and runs the report and the draws at every
// iteration.
#include "frame.h"
#include "augmentation/augmentation.h"
#include "augmentation/response_draw.h"

namespace corvane {

namespace {

using namespace corvane;

// Position k of the listed observations, by the numeric-scalar rule.
int positionAt(const ImputationInputs& in, R_xlen_t k) {
  return in.intPositions.data != nullptr ? in.intPositions[k]
                                         : truncateToInt(in.realPositions[k]);
}

}  // namespace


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
  CensoringInterval interval;  // the open sides at 100 standard deviations
  interval.hasLower = in.hasLow;
  interval.hasUpper = in.hasUp;
  interval.lower = in.lower;
  interval.upper = in.upper;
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

    // The observation's weight under t noise (a weight of 0 leaves no conditional to draw
    // from) and the draw; an open side of the interval stands at 100 standard deviations.
    double w = 1.0;
    if (tForm) {
      w = in.weights[o];
      if (w == 0.0) {
        Rprintf("Error: ImputeMissingY, OnMissingii = %d has weight 0 under dfTNoise, its "
                "response cannot be drawn\n", o);
        R_FlushConsole();
        return -1;
      }
    }
    const double yNew = DrawResponse(mu, responseScale(sigma, tForm, w), interval);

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

}  // namespace corvane
