// Registration of the .Call entries with their argument counts, so that a call with the wrong
// number of arguments gets R's own error. Test shims (prefixed "test_") reach internal routines
// for the package's tests; they are not part of the R interface and are registered only in a
// library built for the tests (CORVANE_TEST_SHIMS, see RDiallel/test_shims.h).
#include <R_ext/Rdynload.h>

#include "entries.h"
#include "RDiallel/test_shims.h"

namespace {

#define ENTRY(name, n) {#name, reinterpret_cast<DL_FUNC>(&name), n}

const R_CallMethodDef callMethods[] = {
    ENTRY(RunDiallelAlgorithmNoNet, 57),
    ENTRY(RunDiallelDense, 2),
    ENTRY(RunDiallelSparse, 24),
    ENTRY(RunDiallelSparseChain, 2),
    ENTRY(SparseChainState, 0),
    ENTRY(GiveRandomGamma, 3),
    ENTRY(rTNorm, 5),
    ENTRY(rTT, 6),
    ENTRY(CCalculateDIC, 8),
    ENTRY(FillSecondDerivative, 4),
    ENTRY(ConvergenceStats, 2),
    ENTRY(ChainConvergenceStats, 1),
    ENTRY(DoMeAMatrixMatch, 2),
    ENTRY(CreateNewVector, 2),
#if CORVANE_TEST_SHIMS
    // --- test shims: regression and variance ---
    ENTRY(test_CalculateCholAndInverse, 5),
    ENTRY(test_DrawABayesRegression, 6),
    ENTRY(test_DrawABayesRegressionBlocked, 10),
    ENTRY(test_MakeStructDpBeta, 1),
    ENTRY(test_FillMyWantDiag, 9),
    ENTRY(test_FillsQ, 6),
    ENTRY(test_FillCrossWantDiag, 10),
    ENTRY(test_SampleTau, 8),
    ENTRY(test_UpdateSigma, 12),
    // --- test shims: augmentation ---
    ENTRY(test_CalculateWeightedXtXandXtY, 7),
    ENTRY(test_RecalculateUnweightedXtXandXtY, 5),
    ENTRY(test_UpdateTNoise, 14),
    ENTRY(test_ImputeMissingY, 14),
    ENTRY(test_ReplayGender, 13),
    ENTRY(test_CheckImputeMissingYArguments, 11),
    ENTRY(test_CheckReplayGenderArguments, 11),
    // --- test shims: variates ---
    // --- test shims: assessment and utilities ---
    ENTRY(test_PrintVector, 2),
    ENTRY(test_PrintRMatrix, 3),
    ENTRY(test_PrintFeatures, 3),
    ENTRY(test_CrossImpute36, 10),
    ENTRY(test_CrossImpute9, 10),
    ENTRY(test_CrossImpute47, 10),
    // --- test shims: performance ---
    ENTRY(test_fast_draw, 7),
    ENTRY(test_fast_fill_inverses, 3),
    ENTRY(test_fast_reference_draw, 6),
    ENTRY(test_fast_weighted, 8),
    ENTRY(test_fast_reference_weighted, 7),
    ENTRY(test_fast_floor_seconds, 3),
    ENTRY(test_fast_block_draw, 11),
    ENTRY(test_fast_reference_block_draw, 10),
    // --- test shims: structured draw ---
    ENTRY(test_sparse_draw, 5),
    // --- test shims: scale move ---
    ENTRY(test_scale_orbit, 3),
    ENTRY(test_scale_move, 11),
#endif
    {nullptr, nullptr, 0}};

#undef ENTRY

}  // namespace

extern "C" void R_init_Corvane(DllInfo* dll) {
  R_registerRoutines(dll, nullptr, callMethods, nullptr, nullptr);
  R_useDynamicSymbols(dll, FALSE);
  R_forceSymbols(dll, FALSE);  // entries stay reachable by their names as strings
}
