// RunDiallelAlgorithmNoNet: the Gibbs sampler of the diallel model (and its fixed-point
// variant), reached from R through .Call with 57 arguments.
//
// Start-up in two phases. Everything that can refuse the call runs first, before anything is
// written: the ordered argument checks, the settings, the refusal of unsupported cross models,
// the checks of everything else the loop reads, and the work objects the call allocates. Then
// the body runs under RunWithRNG, which holds R's random-number state and guarantees that the
// clean-up (freeing the coefficient-group record) and the return of the random-number state
// happen on every exit: a normal end, a stage failure, an R error inside a stage or the
// Extractor callback, or a user interrupt.
#include "entries.h"
#include "RDiallel/sampler.h"
#include "RDiallel/stages.h"
#include "augmentation/augmentation.h"
#include "variance/variance.h"

// Internal code lives in namespace corvane; the .Call entries here are extern "C".
using namespace corvane;

namespace {

using corvane::SamplerRun;

// The clean-up of every exit.
void finishRun(void* data) {
  SamplerRun* run = static_cast<SamplerRun*>(data);
  // The coefficient draw defers the inverses of its last factor to here, so that sInvQ and
  // sInvSqQ hold them on every exit (normal end, stage failure, R error, interrupt).
  FillDrawInverses(run->sInvSqQ, run->sInvQ, &run->fastDraw);
  if (run->groups != nullptr) {
    deleteStDpBeta(run->groups);
    run->groups = nullptr;
  }
}

// The data-augmentation stages' own argument checks, with the errors the stages would raise
// inside the loop but without drawing or writing anything: run for the first iteration, under
// the conditions the loop runs the stages, so that malformed input stops the call before any
// state changes.
void checkAugmentationArguments(const SamplerRun& run) {
  if (run.StartIter >= run.NumIters) return;
  if (corvane::replaysSex(run))
    CheckReplayGenderArguments(run.sY, run.sX, run.GXX, run.ListUnknownGender,
                               run.ImputedGender, run.sGenderPrior, run.sSigma, run.sBeta,
                               run.sXtX, run.sXtY, run.StartIter);
  if (corvane::imputesMissingY(run))
    CheckImputeMissingYArguments(run.MissingYIndices, run.sY, run.sXtY, run.sSumYSq, run.sX,
                                 run.sBeta, run.sSigma, run.dfTNoise, run.weights, run.StartIter,
                                 run.ImputedYChain);
}

// One R object given as two of the buffers the run writes, or as a written buffer and an input
// the run reads while it writes, would make the run read what it has just overwritten: refused,
// naming both. What the run's modes leave untouched is not listed.
void refuseAliasedBuffers(const SamplerRun& run) {
  using corvane::reads;
  using corvane::uses;
  using corvane::writes;
  const bool replay = corvane::replaysSex(run);
  const bool impute = corvane::imputesMissingY(run);
  const bool tNoise = run.tNoise != 0;
  const bool fixedPoint = run.OldBeta != R_NilValue;
  const bool extractor = corvane::RecordingModeOf(run) == corvane::RecordingMode::Extractor;
  const SEXP none = R_NilValue;
  const corvane::ArgumentUse list[] = {
      uses(run.sX, "sX", replay), uses(run.sY, "sY", impute), writes(run.sXtX, "sXtX"),
      writes(run.sXtY, "sXtY"), writes(run.sSumYSq, "sSumYSq"), writes(run.sBeta, "sBeta"),
      writes(run.stau, "stau"), writes(run.sSigma, "sSigma"),
      writes(run.sLikelihood, "sLikelihood"), writes(run.sCodaChain, "sCodaChain"),
      writes(run.sChainLikelihood, "sChainLikelihood"), writes(run.sQ, "sQ"),
      writes(run.sInvQ, "sInvQ"), writes(run.sInvSqQ, "sInvSqQ"), reads(run.sDpBeta, "sDpBeta"),
      reads(run.sTauFixed, "sTauFixed"), reads(run.dftau, "dftau"), reads(run.mtau, "mtau"),
      reads(run.smSigma, "smSigma"), reads(run.sdfSigma, "sdfSigma"),
      writes(run.MyWantDiag, "MyWantDiag"),
      uses(run.stauCrosses, "stauCrosses", run.fixNonFinite),
      writes(tNoise ? run.VecOWeights : none, "VecOWeights"), writes(run.sfW, "sfW"),
      writes(tNoise ? run.sVecOWeightsSum : none, "sVecOWeightsSum"),
      writes(tNoise ? run.sVecOWeightsChain : none, "sVecOWeightsChain"),
      reads(replay ? run.ListUnknownGender : none, "ListUnknownGender"),
      reads(replay ? run.GXX : none, "GXX"), uses(run.ImputedGender, "ImputedGender", replay),
      reads(replay ? run.sGenderPrior : none, "sGenderPrior"),
      writes(run.ImputedGenderChain, "ImputedGenderChain"), reads(run.Wanted, "Wanted"),
      writes(extractor ? run.sState : none, "sState"), writes(run.OldBeta, "OldBeta"),
      writes(fixedPoint ? run.sTolerance : none, "sTolerance"),
      reads(impute ? run.MissingYIndices : none, "MissingYIndices"),
      reads(impute ? run.LowCensorBound : none, "LowCensorBound"),
      reads(impute ? run.UpCensorBound : none, "UpCensorBound"),
      writes(impute ? run.ImputedYChain : none, "ImputedYChain")};
  corvane::RefuseAliasing(list, static_cast<int>(sizeof list / sizeof list[0]));
}

SEXP runBody(void* data) {
  SamplerRun& run = *static_cast<SamplerRun*>(data);

  // The group record; it is freed by the clean-up on every exit from here on.
  run.groups = MakeStructDpBeta(run.sDpBeta);
  // Coefficients that are neither fixed nor in a sampled group keep the prior precision
  // MyWantDiag holds now: the prior fill puts it back every iteration, so that the in-place
  // scaling by sigma^2 of the posterior precision build does not compound.
  RememberUngroupedPrior(run.groups, run.MyWantDiag, run.sTauFixed, run.stau);

  // Off its diagonal the posterior precision equals X'X. The precision build of an iteration
  // refreshes only the diagonal unless X'X changes during the call, so a call that starts from
  // an sQ left by an earlier call (after a sex replay changed X'X) or from a fresh buffer
  // would otherwise draw from a stale precision: take all of X'X once.
  {
    R_xlen_t cells = static_cast<R_xlen_t>(run.nBeta) * run.nBeta;
    double* q = REAL(run.sQ);
    const double* xtx = REAL(run.sXtX);
    for (R_xlen_t k = 0; k < cells; ++k) q[k] = xtx[k];
  }

  // Fixed-point mode starts from the incoming coefficients.
  if (run.fixedPoint != R_NilValue) {
    int p = run.nBeta, one = 1;
    F77_CALL(dcopy)(&p, REAL(run.sBeta), &one, REAL(run.OldBeta), &one);
  }

  if (run.verbosity >= 1) {
    Rprintf("About to Start Algorithm\n");
    R_FlushConsole();
  }
  return corvane::RunIterations(run);
}

// The sampler on its 57 arguments, in the argument fields of run; sScaleMove R NULL for the
// sampler entry itself, or the scale-move switch of the project's dense entry (see
// RunDiallelDense below).
SEXP runSampler(SamplerRun& run, SEXP sScaleMove) {
  using namespace corvane;

  // The arguments under their own names, for the start-up below.
#define CORVANE_BIND(name) SEXP const name = run.name;
#define CORVANE_NOTHING()
  CORVANE_SAMPLER_ARGUMENTS(CORVANE_BIND, CORVANE_NOTHING)
#undef CORVANE_BIND
#undef CORVANE_NOTHING

  // The ordered checks of arguments 1 to 53.
  TestAlgorithmInputs(CORVANE_CHECKED_SAMPLER_ARGUMENTS(CORVANE_ARGUMENT_NAME, CORVANE_COMMA));

  // Settings, each by the numeric-scalar rule.
  run.progressInterval = sPrintIter == R_NilValue ? -1 : scalarInt(sPrintIter, "sPrintIter");
  run.verbosity = scalarInt(sVerbose, "sVerbose");
  run.NumIters = rowsOf(sCodaChain);
  run.StartIter = scalarInt(sStartIter, "sStartIter");
  if (run.StartIter == NA_INTEGER || run.StartIter < 0 ||
      run.StartIter > lengthOf(sChainLikelihood))
    run.StartIter = 0;
  run.hybridLevel = scalarInt(sBetaHybridLevel, "sBetaHybridLevel");
  run.crossModel = scalarInt(sCrossModel, "sCrossModel");

  // Cross models whose variance structure the sampler does not handle.
  switch (run.crossModel) {
    case 3: case 4: case 6: case 7: case 9: case 10:
      Rf_error("Error: Cannot Currently in C code deal with CrossModels in (3,4,6,7,9,10)");
    default:
      break;
  }

  // Sizes, taken once.
  run.nBeta = lengthOf(sBeta);
  run.ntau = lengthOf(stau);
  run.nObs = lengthOf(sY);
  run.chainCols = colsOf(sCodaChain);
  // An integer switch is on above 0, a numeric one above 0.0 (0.5 is on).
  run.fixNonFinite = scalarDouble(sFixNonFinite, "sFixNonFinite") > 0.0;

  // Cross variances are recorded only at verbosity 2 and above.
  if (run.verbosity >= 2) {
    if (stauCrosses == R_NilValue) {
      Rprintf("stauCrosses is NULL!, numj = \n");
      R_FlushConsole();
    } else {
      Rprintf("stauCrosses is Not Null\n");
      R_FlushConsole();
      run.nCrossTau = lengthOf(stauCrosses);
    }
    Rprintf("Total Number of Chains to Print = %d\n ", run.chainCols);
    R_FlushConsole();
  }

  // Student-t noise: on when dfTNoise is given and its element 0 is above 0.
  if (holdsNumber(dfTNoise) && elementAsDouble(dfTNoise, 0) > 0.0) {
    run.tDegrees = elementAsDouble(dfTNoise, 0);
    if (lengthOf(sfW) < lengthOf(sY))
      Rf_error(" Sorry, sfW too short to do T weighted Noise \n");
    run.tNoise = 1;
    run.weights = VecOWeights;
  }

  // Everything else the loop reads.
  CheckSamplerReads(run);
  CheckRecording(run);
  checkAugmentationArguments(run);
  refuseAliasedBuffers(run);

  // Work objects of the call, protected until the exit.
  Protection protect;
  run.blockDraw = rowsOf(sInvQ) < rowsOf(sXtX);
  if (run.blockDraw) {
    run.sXtResid = protect(Rf_allocVector(REALSXP, rowsOf(sInvQ)));
    run.sBlockLen = protect(Rf_allocVector(INTSXP, 2));
    run.sBlockStart = protect(Rf_allocVector(INTSXP, 2));
    for (int k = 0; k < 2; ++k) INTEGER(run.sBlockLen)[k] = INTEGER(run.sBlockStart)[k] = 0;
  }
  // Fixed-point mode: OldBeta given (the ordered checks made sure it is numeric and as long as
  // sBeta).
  if (OldBeta != R_NilValue) {
    run.fixedPoint = OldBeta;
    run.tolerance = sTolerance;
    run.zeroVariance = protect(Rf_allocVector(REALSXP, 1));
    REAL(run.zeroVariance)[0] = 0.0;
  }
  // Work buffer of the weighted cross products under Student-t noise (a copy of the design's
  // size, allocated once); beyond 2^27 elements the products go column by column instead.
  if (run.tNoise) {
    const R_xlen_t cells = XLENGTH(sX);  // rows x columns, checked with the reads
    if (cells >= 1 && cells <= (static_cast<R_xlen_t>(1) << 27))
      run.sScaledX = protect(Rf_allocVector(REALSXP, cells));
  }
  if (RecordingModeOf(run) == RecordingMode::Extractor)
    run.extractorCall = protect(Rf_lang2(Extractor, sState));
  // The scale move of the project's dense entry: checked and its work allocated here.
  if (sScaleMove != R_NilValue) PrepareScaleMove(run, sScaleMove);

  // The body holds R's random-number state; the clean-up forms the deferred inverses and frees
  // the group record.
  SEXP result = RunWithRNG(runBody, &run, finishRun, &run);

  // The exit: release what this call protected and return the result object.
  protect.release();
  return result;
}

}  // namespace

extern "C" SEXP RunDiallelAlgorithmNoNet(
    CORVANE_SAMPLER_ARGUMENTS(CORVANE_SEXP_PARAMETER, CORVANE_COMMA)) {
  SamplerRun run;
#define CORVANE_TAKE(name) run.name = name;
#define CORVANE_NOTHING()
  CORVANE_SAMPLER_ARGUMENTS(CORVANE_TAKE, CORVANE_NOTHING)
#undef CORVANE_TAKE
#undef CORVANE_NOTHING
  return runSampler(run, R_NilValue);
}

// RunDiallelDense(sArguments, sScaleMove): the project's own dense entry. sArguments is the
// list of the sampler entry's 57 arguments, in its order; the run is the sampler's own, with
// the scale move of the variance classes after each iteration's draws when sScaleMove is on
// (see scale_move_stage.cpp). With sScaleMove NULL or 0 the run is the sampler entry's exactly.
extern "C" SEXP RunDiallelDense(SEXP sArguments, SEXP sScaleMove) {
  if (TYPEOF(sArguments) != VECSXP || XLENGTH(sArguments) != 57)
    Rf_error("sArguments must be the list of the sampler's 57 arguments");
  SamplerRun run;
  R_xlen_t k = 0;
#define CORVANE_TAKE(name) run.name = VECTOR_ELT(sArguments, k++);
#define CORVANE_NOTHING()
  CORVANE_SAMPLER_ARGUMENTS(CORVANE_TAKE, CORVANE_NOTHING)
#undef CORVANE_TAKE
#undef CORVANE_NOTHING
  return runSampler(run, sScaleMove);
}
