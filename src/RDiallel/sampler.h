// What the sampler entry, its iteration loop, its argument checks and its chain recording share:
// the run record of one call and the routines that work on it.
//
// The run record holds the 57 argument handles, the settings and sizes read once at start-up,
// the run's modes and the few objects the call allocates itself. It is a plain aggregate (no
// destructor), so an R error that long-jumps past it leaks nothing; the one resource it owns,
// the coefficient-group record, is freed by the clean-up that runs on every exit.
#ifndef CORVANE_SAMPLER_H
#define CORVANE_SAMPLER_H

#include "entries.h"
#include "frame.h"
#include "regression/fast_draw.h"
#include "variance/scale_move.h"
#include "variance/variance.h"

namespace corvane {

// The scale move's settings and work in a run of the project's dense entry, allocated with
// R_alloc at start-up.
struct ScaleMoveWork {
  ScaleClasses classes;        // the sampled groups, from sDpBeta
  int powerShift = 0;          // 0; the tests plant a fault with another value
  double* statistics = nullptr;  // p: X'WX beta
  double* residuals = nullptr;   // n: the residuals before the move (Student-t noise only)
  double* moved = nullptr;       // n: and after it
};

struct SamplerRun {
  // --- arguments, in the order R passes them (entries.h) --------------------------------------
#define CORVANE_RUN_FIELD(name) SEXP name = R_NilValue;
#define CORVANE_NOTHING()
  CORVANE_SAMPLER_ARGUMENTS(CORVANE_RUN_FIELD, CORVANE_NOTHING)
#undef CORVANE_RUN_FIELD
#undef CORVANE_NOTHING

  // --- settings, read once -------------------------------------------------------------------
  int verbosity = 0;
  int StartIter = 0;
  int progressInterval = -1;  // -1: no progress messages
  int crossModel = 0;
  int hybridLevel = 0;
  bool fixNonFinite = false;

  // --- sizes, taken at start and not re-read ---------------------------------------------------
  int NumIters = 0;      // rows of sCodaChain
  int nBeta = 0;         // length of sBeta
  int ntau = 0;          // length of stau
  int nCrossTau = 0;     // cross variances recorded (verbosity 2 and above only)
  int nObs = 0;          // length of sY
  int chainCols = 0;     // columns of sCodaChain

  // --- modes ---------------------------------------------------------------------------------
  SEXP fixedPoint = R_NilValue;    // OldBeta in fixed-point mode, R NULL when sampling
  SEXP zeroVariance = R_NilValue;  // one-element 0.0 in fixed-point mode, R NULL when sampling
  SEXP tolerance = R_NilValue;     // sTolerance in fixed-point mode, R NULL when sampling
  double tDegrees = -1.0;          // Student-t degrees of freedom, -1.0 with Gaussian noise
  int tNoise = 0;                  // 1 with Student-t noise
  SEXP weights = R_NilValue;       // VecOWeights with Student-t noise, R NULL otherwise
  int sexReplayed = 0;             // 1 from the first successful sex replay on
  bool blockDraw = false;
  SEXP sXtResid = R_NilValue, sBlockLen = R_NilValue, sBlockStart = R_NilValue;

  // Extractor mode: the call Extractor(sState), built once and reused every iteration.
  SEXP extractorCall = R_NilValue;

  // Fast kernels: where the coefficient draw keeps its Cholesky factor until the inverses are
  // formed at the exit, and the work buffer of the weighted cross products (Student-t noise;
  // R NULL when not allocated).
  FastDrawState fastDraw;
  SEXP sScaledX = R_NilValue;

  // --- bookkeeping ---------------------------------------------------------------------------
  StructDpBeta_t* groups = nullptr;  // built at start-up, freed on every exit
  int progressCounter = 0;          // 0 .. 999, drives the "Hit Iter" message

  // The scale move after each iteration's draws; nullptr (off) for the sampler entry.
  ScaleMoveWork* scaleMove = nullptr;
};

// Data of a numeric vector that may be R NULL (no sampled groups: stau, dftau and mtau may be
// NULL); nullptr then, and the caller reads no element.
inline double* realData(SEXP x) { return x == R_NilValue ? nullptr : REAL(x); }

// Whether the sex replay runs each iteration: the unknown-sex list, its codes and the prior are
// all given.
inline bool replaysSex(const SamplerRun& run) {
  return run.ListUnknownGender != R_NilValue && run.ImputedGender != R_NilValue &&
         run.sGenderPrior != R_NilValue;
}

// Whether the imputation of missing responses runs: MissingYIndices is given and its first
// entry is a position (not NA, not negative). Its type was checked at start-up.
inline bool imputesMissingY(const SamplerRun& run) {
  SEXP m = run.MissingYIndices;
  if (m == R_NilValue || XLENGTH(m) < 1) return false;
  const int first = elementAsInt(m, 0);
  return first != NA_INTEGER && first >= 0;
}

// Recording mode of the sCodaChain row, fixed for the call.
enum class RecordingMode { Wanted, Extractor, Direct };

// --- argument checks (validation.cpp) ----------------------------------------------------------

// The ordered checks of arguments 1 to 53; returns 1 or stops with the check's message.
int TestAlgorithmInputs(CORVANE_CHECKED_SAMPLER_ARGUMENTS(CORVANE_SEXP_PARAMETER, CORVANE_COMMA));

// Checks of everything else the loop and its stages read (types, lengths, shapes), run after
// the ordered checks and the settings, before anything is written. Stops with an R error
// naming the argument.
void CheckSamplerReads(const SamplerRun& run);

// --- the loop (sampler_loop.cpp) ---------------------------------------------------------------

// Runs the iterations from StartIter; returns the result object of the exit (sBeta, sTolerance
// or sSigma with -1 in element 0).
SEXP RunIterations(SamplerRun& run);

// --- the scale move (scale_move_stage.cpp) ------------------------------------------------------

// Reads the dense entry's switch sScaleMove (NULL or 0: off; 1: on; a second element shifts the
// exponent of the move's density, for the tests), checks that the run can take the move
// (sampling mode, no cross model, every coefficient in at most one group) and allocates its
// work. R error naming sScaleMove otherwise.
void PrepareScaleMove(SamplerRun& run, SEXP sScaleMove);
// The move of every sampled group after an iteration's draws, from the current statistics; the
// iteration's log-likelihood follows the moved coefficients. Returns 1, or -1 after a console
// message when the moved state is not finite.
int ApplyScaleMove(SamplerRun& run);

// --- chain recording (chain_recording.cpp) -----------------------------------------------------

RecordingMode RecordingModeOf(const SamplerRun& run);
// Checks of the recording arguments that hold for the whole call (run before the first
// iteration, with the recording's own messages where it has them).
void CheckRecording(const SamplerRun& run);
// Observation weights of iteration iIter (Student-t noise only).
void RecordWeights(const SamplerRun& run, int iIter);
// The sCodaChain row, then the sex chain, then the likelihood chain of iteration iIter.
void RecordIteration(const SamplerRun& run, int iIter);

}  // namespace corvane

#endif
