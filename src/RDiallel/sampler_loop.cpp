// The iteration loop of the sampler: the conditional updates of one Gibbs iteration in their
// fixed order, the NaN guards between them, the recording of the iteration, the repair of
// non-finite values, progress messages and the fixed-point convergence test.
//
// The loop allocates nothing but what the Extractor callback (R code) needs: every value it
// carries lives in the caller's R objects or in the run record, whose sizes and argument checks
// were taken at start-up and are not repeated per iteration. A stage that reports failure ends the
// run with -1.0 in sSigma[0]; an R error (from a stage, the recording or the Extractor) or a
// user interrupt leaves through the entry's clean-up.
#include "RDiallel/sampler.h"
#include "RDiallel/stages.h"
#include "augmentation/augmentation.h"
#include "regression/fast_draw.h"
#include "variance/variance.h"

namespace corvane {

namespace {

// A stage failure: the run ends through the exit with sSigma as its result.
SEXP failRun(SamplerRun& run) {
  REAL(run.sSigma)[0] = -1.0;
  return run.sSigma;
}

void trace(const SamplerRun& run, int iIter, const char* stage) {
  if (run.verbosity >= 2) {
    Rprintf("  %d: %s\n", iIter, stage);
    R_FlushConsole();
  }
}

bool xtxElement4IsNaN(const SamplerRun& run) {
  return XLENGTH(run.sXtX) >= 5 && std::isnan(REAL(run.sXtX)[4]);
}

void reportXtXNaN(int iIter, const char* where) {
  Rprintf("Hey, RunAlgorithm[iIter=%d], %s we have sXtX[4] is nan!\n", iIter, where);
  R_FlushConsole();
}

// Console diagnostic after a failed noise-variance draw: the sums the draw was built from,
// recomputed from the data.
void reportSigmaFailure(const SamplerRun& run, int iIter) {
  const double* y = REAL(run.sY);
  const double* X = REAL(run.sX);
  const double* w = run.weights != R_NilValue ? REAL(run.weights) : nullptr;
  const int n = lengthOf(run.sY);
  const int xRows = rowsOf(run.sX), xCols = colsOf(run.sX);

  Rprintf("We discovered an Error after UpdateSigma = %f, after iIter = %d\n",
          REAL(run.sSigma)[0], iIter);
  R_FlushConsole();
  Rprintf("sSumYSq we were given is %f\n", REAL(run.sSumYSq)[0]);
  double S = 0.0;
  for (int i = 0; i < n; ++i) S += (w ? w[i] : 1.0) * y[i] * y[i];
  Rprintf("But we got %f instead!\n", S);
  int len = lengthOf(run.sXtY), one = 1;
  double D = F77_CALL(ddot)(&len, REAL(run.sXtY), &one, REAL(run.sBeta), &one);
  Rprintf("Also, ddOtting sBeta by XtY gets %f\n", D);
  double T = 0.0;
  for (int i = 0; i < n && i < xRows; ++i)
    for (int j = 0; j < xCols; ++j)
      T += (w ? w[i] : 1.0) * y[i] * X[static_cast<R_xlen_t>(j) * xRows + i];
  Rprintf("But we got %f instead \n", T);
  R_FlushConsole();
}

bool finite(double v) { return R_FINITE(v); }

// Non-finite state values are set to neutral ones so that the next iteration can proceed.
void repairNonFinite(const SamplerRun& run) {
  double* beta = REAL(run.sBeta);
  for (int k = 0; k < run.nBeta; ++k)
    if (!finite(beta[k])) beta[k] = 0.0;
  double* tau = realData(run.stau);
  for (int g = 0; g < run.ntau; ++g)
    if (!finite(tau[g])) tau[g] = 1.0;
  if (run.nCrossTau > 0) {
    double* cross = REAL(run.stauCrosses);
    for (int k = 0; k < run.nCrossTau; ++k)
      if (!finite(cross[k])) cross[k] = 1.0;
  }
  double* sigma = REAL(run.sSigma);
  if (!finite(sigma[0])) sigma[0] = 1.0;
  if (run.tNoise) {
    double* w = REAL(run.weights);
    const R_xlen_t n = XLENGTH(run.weights);
    for (R_xlen_t i = 0; i < n; ++i)
      if (!finite(w[i])) w[i] = 1.0;
  }
}

}  // namespace

namespace {

// What the stages of an iteration read, taken once for the call.
struct IterationInputs {
  bool sexReplay = false;
  bool imputation = false;
  CoefficientDrawViews coefficients;  // noise variance: sSigma, or 0 in fixed-point mode
  GroupVarianceInputs groupVariance;
  PriorPrecisionInputs priorPrecision;
  PosteriorPrecisionInputs posteriorPrecision;
  NoiseVarianceInputs noiseVariance;
  SexReplayInputs sexCodes;
  ImputationInputs missingResponses;
  StudentWeightInputs studentWeights;
};

// The variance stages' arguments, read and checked once for the whole call (their R errors are
// those of the stages at the first iteration, raised before anything is drawn).
IterationInputs readIterationInputs(const SamplerRun& run) {
  IterationInputs in;
  in.sexReplay = replaysSex(run);
  in.imputation = imputesMissingY(run);
  SEXP noiseForDraw = run.fixedPoint != R_NilValue ? run.zeroVariance : run.sSigma;
  in.groupVariance =
      ReadGroupVarianceInputs(run.sBeta, run.stau, run.sTauFixed, run.groups, run.mtau,
                              run.dftau, run.fixedPoint, run.tolerance);
  in.priorPrecision =
      ReadPriorPrecisionInputs(run.MyWantDiag, run.stau, run.sTauFixed, run.groups);
  in.posteriorPrecision =
      ReadPosteriorPrecisionInputs(run.sQ, run.sXtX, run.tNoise, run.MyWantDiag, run.sSigma);
  in.noiseVariance = ReadNoiseVarianceInputs(
      run.sSigma, run.sY, run.sBeta, run.sXtX, run.sXtY, run.sfW, run.sSumYSq, run.smSigma,
      run.sdfSigma, run.sLikelihood, run.fixedPoint, run.tolerance);
  if (in.sexReplay)
    in.sexCodes = ReadSexReplayInputs(run.sY, run.sX, run.GXX, run.ListUnknownGender,
                                      run.ImputedGender, run.sGenderPrior, run.sSigma,
                                      run.weights, run.sBeta, run.sXtX, run.sXtY, run.weights,
                                      run.StartIter);
  if (in.imputation)
    in.missingResponses = ReadImputationInputs(
        run.MissingYIndices, run.sY, run.sXtY, run.sSumYSq, run.sX, run.sBeta, run.sSigma,
        run.dfTNoise, run.weights, run.LowCensorBound, run.UpCensorBound, run.StartIter,
        run.ImputedYChain);
  // The coefficient draw's checks (its R errors), after those of the variance stages before it.
  in.coefficients =
      run.blockDraw
          ? ReadBlockedCoefficientDraw(run.sXtX, run.sQ, run.sXtY, noiseForDraw, run.sXtResid,
                                       run.sInvSqQ, run.sInvQ, run.sBeta, run.sBlockLen,
                                       run.sBlockStart)
          : ReadCoefficientDraw(run.sQ, run.sXtY, noiseForDraw, run.sInvSqQ, run.sInvQ,
                                run.sBeta);
  if (run.tNoise)
    in.studentWeights = ReadStudentWeightInputs(
        run.sSigma, run.sBeta, run.sX, run.sY, run.sXtX, run.sXtY, run.sSumYSq, run.sfW,
        run.weights, run.tDegrees, run.sLikelihood, run.sVecOWeightsSum, run.fixedPoint,
        run.tolerance, run.sScaledX);
  return in;
}

// Group variances, the prior and posterior precision and the coefficients; false after a
// stage failure (reported).
bool drawGroupVariancesAndCoefficients(SamplerRun& run, const IterationInputs& in, int iIter) {
  const int p = run.nBeta;
  // Group variances.
  trace(run, iIter, "SampleTau");
  if (xtxElement4IsNaN(run)) {
    reportXtXNaN(iIter, "at start of loop");
    return false;
  }
  if (DrawGroupVariances(in.groupVariance) == -1) {
    Rprintf("Error after run SampleTau!");
    return false;
  }

  // Prior precision diagonal.
  trace(run, iIter, "FillDiag");
  if (FillPriorPrecision(in.priorPrecision) == -1) {
    Rprintf("Hey we have FillMyWantDiag Error!\n");
    return false;
  }
  if (xtxElement4IsNaN(run)) {
    reportXtXNaN(iIter, "after FillMyWantdiag");
    return false;
  }

  // Posterior precision.
  trace(run, iIter, "FillQ");
  const double sigmaSq = REAL(run.sSigma)[0];
  if (sigmaSq <= 0.0) {
    Rprintf("Hey, before FillSQ we have a -1.0 SigmaSq = %f!  Iter = %d, StartIter = %d\n",
            sigmaSq, iIter, run.StartIter);
    return false;
  }
  if (FillPosteriorPrecision(in.posteriorPrecision, run.sexReplayed) == -1) {
    Rprintf("Hey, FillSQ ended with an Error!\n");
    return false;
  }
  if (xtxElement4IsNaN(run)) {
    reportXtXNaN(iIter, "after FillSQ");
    return false;
  }

  // Coefficients.
  trace(run, iIter, "DrawBayes");
  const CoefficientDrawViews& c = in.coefficients;
  int drawn = run.blockDraw
                  ? FastDrawCoefficientsBlocked(c.XtX, c.Q, c.XtY, c.sigmaSq, c.resid,
                                                c.outiChol, c.inv, c.beta, c.blockLen,
                                                c.blockStart, &run.fastDraw)
                  : FastDrawCoefficients(c.Q, c.XtY, c.sigmaSq, c.outiChol, c.inv, c.beta,
                                         &run.fastDraw);
  if (drawn == -1) {
    Rprintf("Error found after DrawBayesRegression!\n");
    R_FlushConsole();
    return false;
  }
  {
    const double* beta = REAL(run.sBeta);
    for (int i = 0; i < p; ++i) {
      if (!std::isnan(beta[i])) continue;
      Rprintf("nan-Check for sBeta, after DrawABayesRegression we have that element www = "
              "%d/%d is nan.\n",
              i, p);
      Rprintf("Heres your tau: \n");
      const double* tau = realData(run.stau);
      for (int g = 0; g < run.ntau; ++g) {
        Rprintf("%f", tau[g]);
        Rprintf(g + 1 < run.ntau ? ", " : ".\n");
        R_FlushConsole();
      }
      return false;
    }
  }

  return true;
}

// The noise variance and, with Student-t noise, the observation weights; false after a stage
// failure (reported).
bool drawNoise(SamplerRun& run, const IterationInputs& in, int iIter) {
  // Noise variance.
  trace(run, iIter, "UpdateSigma");
  if (DrawNoiseVariance(in.noiseVariance) == -1) {
    reportSigmaFailure(run, iIter);
    return false;
  }

  // Student-t observation weights.
  if (run.tNoise) {
    trace(run, iIter, "UpdateTNoise");
    if (DrawStudentWeights(in.studentWeights) < 0) {
      Rprintf("RunAlgorithm NoNet, nan flaw discovered after UpdateTNoise");
      R_FlushConsole();
      return false;
    }
    RecordWeights(run, iIter);
  }

  return true;
}

// The sex replay and the imputation of missing and censored responses; false after a stage
// failure (reported).
bool augmentData(SamplerRun& run, const IterationInputs& in, int iIter) {
  // Sex of the observations of unknown sex.
  if (in.sexReplay) {
    if (run.verbosity >= 3) {
      Rprintf("I Guess I should impute the gender, doh\n");
      R_FlushConsole();
    }
    if (ReplaySexCodes(in.sexCodes, iIter, true) == -1) {
      Rprintf("Error after ReplayG, we got a negative return!\n");
      R_FlushConsole();
      return false;
    }
    run.sexReplayed = 1;
  }

  // Missing and censored responses.
  trace(run, iIter, "PrintResult");
  if (in.imputation &&
      RunMissingResponseStage(in.missingResponses, run.MissingYIndices, run.dfTNoise,
                              run.LowCensorBound, run.UpCensorBound, iIter,
                              run.verbosity) == -1) {
    Rprintf("Error: ImputeMissingY gave us an error!");
    return false;
  }

  return true;
}

// The chain rows, the progress counter, the repair of non-finite values, the progress message
// and the fixed-point test; true when the coefficients have settled (sTolerance then holds the
// change and is the run's result).
bool finishIteration(SamplerRun& run, int iIter) {
  const int p = run.nBeta;
  // Chain row, sex chain and likelihood chain of this iteration.
  RecordIteration(run, iIter);

  // Progress counter.
  if (run.progressCounter <= 998) {
    ++run.progressCounter;
  } else {
    run.progressCounter = 0;
    if (run.verbosity >= 2) {
      Rprintf("Hit Iter = %d\n", iIter + 1);
      R_FlushConsole();
    }
  }

  // Repair of non-finite values.
  if (run.fixNonFinite) repairNonFinite(run);

  // Progress message.
  if (run.progressInterval > 0 && iIter > 0 && iIter % run.progressInterval == 0) {
    Rprintf("Run Algorithm: Finished Iter iIter = %d", iIter);
    Rprintf(lengthOf(run.sPrintIter) >= 2 ? " of Chain \n" : " \n ");
    R_FlushConsole();
  }

  // Fixed point: stop once the coefficients settle.
  if (run.fixedPoint != R_NilValue) {
    double* old = REAL(run.OldBeta);
    const double* beta = REAL(run.sBeta);
    double d = 0.0;
    for (int k = 0; k < p; ++k) d += std::fabs(old[k] - beta[k]);
    int len = p, one = 1;
    F77_CALL(dcopy)(&len, REAL(run.sBeta), &one, old, &one);
    SEXP tol = run.sTolerance;
    if (tol != R_NilValue && isReal(tol) && XLENGTH(tol) >= 1 && REAL(tol)[0] > d) {
      REAL(tol)[0] = d;
      return true;
    }
  }
  return false;
}

}  // namespace

// One iteration after another: draws (coefficients, noise, augmentation), then the iteration's
// records. A stage failure ends the run with -1 in sSigma[0].
SEXP RunIterations(SamplerRun& run) {
  if (run.StartIter >= run.NumIters) return run.sBeta;
  const IterationInputs in = readIterationInputs(run);
  for (int iIter = run.StartIter; iIter < run.NumIters; ++iIter) {
    // A user interrupt stops the run here, between iterations; every row written stays.
    R_CheckUserInterrupt();
    if (!drawGroupVariancesAndCoefficients(run, in, iIter) || !drawNoise(run, in, iIter) ||
        !augmentData(run, in, iIter))
      return failRun(run);
    // The scale move of the sampled groups (the project's dense entry only).
    if (run.scaleMove != nullptr && ApplyScaleMove(run) == -1) return failRun(run);
    if (finishIteration(run, iIter)) return run.sTolerance;
  }
  return run.sBeta;
}

}  // namespace corvane
