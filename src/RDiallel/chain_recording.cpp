// Chain recording: one row per iteration in each of the caller's chain buffers.
//
// The sCodaChain row is written in one of three modes, fixed for the call: through the column
// selector Wanted, through the R callback Extractor, or in the direct layout (coefficients,
// group variances, cross variances at verbosity 2 and above, noise variance). Block copies into
// a row go through copyToRow (views.h), a loop with the chain's row count as a wide-index
// stride, so no temporary row is built. The weights chain, the sex chain and the likelihood
// chain follow fixed layouts.
#include "RDiallel/sampler.h"

namespace corvane {

namespace {

// Length of the Wanted index space: coefficients, group variances, one noise variance, and
// the observation weights when Student-t noise is on. sSigma counts as one slot whatever its
// length: every recorded noise variance is its element 0, and an index past that slot names
// a weight (or nothing).
long long wantedSpace(const SamplerRun& run) {
  long long size = static_cast<long long>(run.nBeta) + run.ntau + 1;
  if (run.weights != R_NilValue) size += lengthOf(run.weights);
  return size;
}

double wantedValue(const SamplerRun& run, long long w) {
  const long long p = run.nBeta, ntau = run.ntau;
  if (w < p) return REAL(run.sBeta)[w];
  if (w < p + ntau) return realData(run.stau)[w - p];
  if (w == p + ntau) return REAL(run.sSigma)[0];
  return REAL(run.weights)[w - p - ntau - 1];
}

// Entry i of Wanted must name a slot of the index space; stops with the recording's messages.
void checkWantedIndex(const SamplerRun& run, R_xlen_t i) {
  const int w = elementAsInt(run.Wanted, i);
  if (w < 0) Rf_error("Error, A Wanted = %d \n", w);
  if (static_cast<long long>(w) >= wantedSpace(run))
    Rf_error("Hey, we tried to use Wanted but it is in error!");
}

// Number of elements the Extractor's state vector must hold.
long long stateLength(const SamplerRun& run) {
  return static_cast<long long>(run.ntau) + run.nBeta + lengthOf(run.sSigma) +
         (run.weights != R_NilValue ? lengthOf(run.weights) : 0);
}

void checkExtractorArguments(const SamplerRun& run) {
  if (run.sState == R_NilValue)
    Rf_error("Hey, State is Null but you wanted us to use Extractor ");
  const long long L = stateLength(run);
  if (L > lengthOf(run.sState)) {
    Rprintf("Error: sState has length %d, LW = %d\n, t=%d,B=%d,sig=%d,V=%d\n",
            lengthOf(run.sState), static_cast<int>(L), run.ntau, run.nBeta,
            lengthOf(run.sSigma), run.weights != R_NilValue ? lengthOf(run.weights) : 0);
    Rf_error("Hey State is too short to use Extractor!");
  }
  if (run.NamesSpace == R_NilValue) Rf_error("Hey, can't use Extractor with Null NamesSpace");
}

// Cell of the noise variance in row iIter of the direct layout.
R_xlen_t directSigmaCell(const SamplerRun& run, int iIter) {
  return (static_cast<R_xlen_t>(run.nBeta) + run.ntau + run.nCrossTau) * run.NumIters + iIter;
}

// Cell checks of the direct layout for iteration iIter, with their messages.
void checkDirectCells(const SamplerRun& run, int iIter) {
  const R_xlen_t chainLength = XLENGTH(run.sCodaChain);
  const R_xlen_t N = run.NumIters, p = run.nBeta, ntau = run.ntau, c = run.nCrossTau;
  if (p * N + iIter >= chainLength) {
    Rprintf("Error: Numprint = %d, iIter = %d, nBeta = %d, NumIters = %d, Chain Length = %lld\n",
            0, iIter, run.nBeta, run.NumIters, static_cast<long long>(chainLength));
    Rf_error("Trying to print to %d in sCodaChain, Beta Error\n", iIter);
  }
  if ((p + ntau) * N + iIter >= chainLength)
    Rf_error("Trying to print to %lld in sCodaChain, tau Error\n",
             static_cast<long long>(p * N + iIter));
  const R_xlen_t s = directSigmaCell(run, iIter);
  if (c > 0 && s >= chainLength)
    Rf_error("Trying to print to %lld in sCodaChain, Sigma Error\n", static_cast<long long>(s));
  if (XLENGTH(run.sChainLikelihood) <= iIter)
    Rf_error("Trying to print to %d in sChainLikelihood\n", iIter);
  if (s >= chainLength)
    Rf_error("Trying to print to %lld in sCodaChain, Sigma Error\n", static_cast<long long>(s));
}

// Copies n values into row iIter of the chain from column `col` on (stride NumIters).
void copyIntoRow(const SamplerRun& run, const double* values, int n, int iIter, int col) {
  copyToRow(values, n, REAL(run.sCodaChain) + static_cast<R_xlen_t>(col) * run.NumIters + iIter,
            run.NumIters);
}

void recordWanted(const SamplerRun& run, int iIter) {
  const R_xlen_t count = XLENGTH(run.Wanted);
  double* chain = REAL(run.sCodaChain);
  // Every entry was checked against the index space at start-up (CheckRecording).
  for (R_xlen_t i = 0; i < count; ++i)
    chain[i * run.NumIters + iIter] = wantedValue(run, elementAsInt(run.Wanted, i));
}

void fillState(const SamplerRun& run) {
  double* state = REAL(run.sState);
  R_xlen_t k = 0;
  const double* beta = REAL(run.sBeta);
  for (int i = 0; i < run.nBeta; ++i) state[k++] = beta[i];
  const double* tau = realData(run.stau);
  for (int g = 0; g < run.ntau; ++g) state[k++] = tau[g];
  const double* sigma = REAL(run.sSigma);
  const R_xlen_t nSigma = XLENGTH(run.sSigma);
  for (R_xlen_t i = 0; i < nSigma; ++i) state[k++] = sigma[i];
  if (run.weights != R_NilValue) {
    const double* w = REAL(run.weights);
    const R_xlen_t n = XLENGTH(run.weights);
    for (R_xlen_t i = 0; i < n; ++i) state[k++] = w[i];
  }
}

// The state's length and NamesSpace were checked at start-up (CheckRecording).
void recordExtractor(const SamplerRun& run, int iIter) {
  fillState(run);
  // The callback is R code and may draw random numbers itself: hand R the generator's current
  // state for the call and take it back afterwards, so that its draws and the sampler's follow
  // one stream instead of overlapping.
  PutRNGstate();
  SEXP result = PROTECT(Rf_eval(run.extractorCall, run.NamesSpace));
  GetRNGstate();
  const R_xlen_t len = Rf_xlength(result);
  if (len == 0) Rf_error("Error: Call to Extractor Function failed!");
  if (TYPEOF(result) != REALSXP)
    Rf_error("Extractor must return a numeric (double) vector, not %s",
             Rf_type2char(TYPEOF(result)));
  if (len > run.chainCols)
    Rf_error("Extractor returned %lld values but a row of sCodaChain has only %d columns",
             static_cast<long long>(len), run.chainCols);
  copyIntoRow(run, REAL(result), static_cast<int>(len), iIter, 0);
  UNPROTECT(1);
}

void recordDirect(const SamplerRun& run, int iIter) {
  const R_xlen_t s = directSigmaCell(run, iIter);
  copyIntoRow(run, REAL(run.sBeta), run.nBeta, iIter, 0);
  copyIntoRow(run, realData(run.stau), run.ntau, iIter, run.nBeta);
  if (run.nCrossTau > 0)
    copyIntoRow(run, REAL(run.stauCrosses), run.nCrossTau, iIter, run.nBeta + run.ntau);
  REAL(run.sCodaChain)[s] = REAL(run.sSigma)[0];
}

// The imputed sex codes of iteration iIter: a row of a matrix chain, or the iIter-th block of
// u values of a plain vector. A numeric chain takes a numeric ImputedGender; an integer chain
// takes either (numeric codes truncated toward zero); any other combination is not recorded.
void recordSex(const SamplerRun& run, int iIter) {
  SEXP g = run.ImputedGender, chain = run.ImputedGenderChain;
  if (g == R_NilValue || chain == R_NilValue) return;
  const R_xlen_t u = XLENGTH(g);
  if (XLENGTH(chain) < u * (static_cast<R_xlen_t>(iIter) + 1)) return;
  const bool realChain = TYPEOF(chain) == REALSXP && TYPEOF(g) == REALSXP;
  const bool intChain = TYPEOF(chain) == INTSXP && isIntOrReal(g);
  if (!realChain && !intChain) return;

  R_xlen_t first, stride;
  const int rows = rowsOf(chain);
  if (rows > 0) {
    if (rows <= iIter || colsOf(chain) < u) return;
    first = iIter;
    stride = rows;
  } else {
    first = u * iIter;
    stride = 1;
  }
  for (R_xlen_t k = 0; k < u; ++k) {
    const R_xlen_t cell = first + k * stride;
    if (realChain)
      REAL(chain)[cell] = REAL(g)[k];
    else
      INTEGER(chain)[cell] = elementAsInt(g, k);
  }
}

}  // namespace

RecordingMode RecordingModeOf(const SamplerRun& run) {
  if (run.Wanted != R_NilValue) return RecordingMode::Wanted;
  if (run.Extractor != R_NilValue) return RecordingMode::Extractor;
  return RecordingMode::Direct;
}

void CheckRecording(const SamplerRun& run) {
  switch (RecordingModeOf(run)) {
    case RecordingMode::Wanted: {
      if (!isIntOrReal(run.Wanted))
        Rf_error("Wanted must be NULL or an integer or numeric vector, not %s",
                 Rf_type2char(TYPEOF(run.Wanted)));
      if (XLENGTH(run.Wanted) > run.chainCols)
        Rf_error("Wanted has %lld entries but sCodaChain only %d columns",
                 static_cast<long long>(XLENGTH(run.Wanted)), run.chainCols);
      const R_xlen_t count = XLENGTH(run.Wanted);
      for (R_xlen_t i = 0; i < count; ++i) checkWantedIndex(run, i);
      break;
    }
    case RecordingMode::Extractor:
      if (!Rf_isFunction(run.Extractor))
        Rf_error("Extractor must be an R function, not %s",
                 Rf_type2char(TYPEOF(run.Extractor)));
      checkExtractorArguments(run);
      if (!isReal(run.sState))
        Rf_error("sState must be a numeric (double) vector, not %s",
                 Rf_type2char(TYPEOF(run.sState)));
      if (!Rf_isEnvironment(run.NamesSpace))
        Rf_error("NamesSpace must be an R environment, not %s",
                 Rf_type2char(TYPEOF(run.NamesSpace)));
      break;
    case RecordingMode::Direct:
      // The layout's cell tests do not depend on the iteration (every cell of a row lies
      // NumIters apart), so the first iteration's tests settle the whole run.
      if (run.StartIter < run.NumIters) checkDirectCells(run, run.StartIter);
      break;
  }
}

void RecordWeights(const SamplerRun& run, int iIter) {
  SEXP chain = run.sVecOWeightsChain;
  const R_xlen_t n = run.nObs;
  if (!run.tNoise || chain == R_NilValue || !isReal(chain) || n <= 0) return;
  if (XLENGTH(chain) < n * (static_cast<R_xlen_t>(iIter) + 1)) return;
  // Row iIter of the chain read as a matrix of length / n rows.
  copyToRow(REAL(run.weights), n, REAL(chain) + iIter, XLENGTH(chain) / n);
}

void RecordIteration(const SamplerRun& run, int iIter) {
  switch (RecordingModeOf(run)) {
    case RecordingMode::Wanted:
      recordWanted(run, iIter);
      break;
    case RecordingMode::Extractor:
      recordExtractor(run, iIter);
      break;
    case RecordingMode::Direct:
      recordDirect(run, iIter);
      break;
  }
  recordSex(run, iIter);
  REAL(run.sChainLikelihood)[iIter] = REAL(run.sLikelihood)[0];
}

}  // namespace corvane
