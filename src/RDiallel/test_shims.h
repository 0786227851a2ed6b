// Test shims: .Call wrappers around internal routines, for the package's tests only.
// Each shim takes and returns R objects; shims around drawing routines hold R's
// random-number state themselves.
#ifndef CORVANE_TEST_SHIMS_H
#define CORVANE_TEST_SHIMS_H

#include "RDiallel/frame.h"

extern "C" {
// --- regression and variance ---
// --- augmentation ---
// --- variates ---
// --- assessment and utilities ---
// --- test shims: performance ---
SEXP test_fast_draw(SEXP sQ, SEXP sXtY, SEXP sSigma, SEXP sOutiChol, SEXP sI, SEXP sBeta,
                    SEXP sState);
SEXP test_fast_fill_inverses(SEXP sOutiChol, SEXP sI, SEXP sState);
SEXP test_fast_reference_draw(SEXP sQ, SEXP sXtY, SEXP sSigma, SEXP sOutiChol, SEXP sI,
                              SEXP sBeta);
SEXP test_fast_weighted(SEXP sY, SEXP sX, SEXP VecOWeights, SEXP sfW, SEXP sXtY, SEXP sXtX,
                        SEXP sSumYSq, SEXP sScaledX);
SEXP test_fast_reference_weighted(SEXP sY, SEXP sX, SEXP VecOWeights, SEXP sfW, SEXP sXtY,
                                  SEXP sXtX, SEXP sSumYSq);
}

#endif
