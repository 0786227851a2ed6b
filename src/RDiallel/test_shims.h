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
SEXP test_PrintVector(SEXP sValues, SEXP sCount);
SEXP test_PrintRMatrix(SEXP sValues, SEXP sRows, SEXP sCols);
SEXP test_PrintFeatures(SEXP sObject, SEXP sName, SEXP sNullHandle);
SEXP test_CrossImpute36(SEXP sNumTau, SEXP sTau, SEXP sMode, SEXP sBeta, SEXP sIndexA1,
                        SEXP sIndexA2, SEXP sIndexB1, SEXP sIndexB2, SEXP sPriorScale,
                        SEXP sPriorShape);
SEXP test_CrossImpute9(SEXP sNumTau, SEXP sTau, SEXP sMode, SEXP sBeta, SEXP sIndexA1,
                       SEXP sIndexA2, SEXP sIndexB1, SEXP sIndexB2, SEXP sPriorScale,
                       SEXP sPriorShape);
SEXP test_CrossImpute47(SEXP sNumTau, SEXP sTau, SEXP sMode, SEXP sBeta, SEXP sIndexA1,
                        SEXP sIndexA2, SEXP sIndexB1, SEXP sIndexB2, SEXP sPriorScale,
                        SEXP sPriorShape);
}

#endif
