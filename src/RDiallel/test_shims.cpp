// Test shims: thin .Call wrappers around internal routines, for the package's tests.
#include "RDiallel/test_shims.h"

#include "RDiallel/entries.h"
#include "assessment/assessment.h"
#include "augmentation/augmentation.h"
#include "regression/regression.h"
#include "variance/variance.h"
#include "variates/truncated.h"

// --- regression and variance ---

// --- augmentation ---

// --- variates ---

// --- assessment and utilities ---
