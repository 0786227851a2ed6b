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
}

#endif
