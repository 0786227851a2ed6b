// The sex replay of the structured sampler (RDiallel/sparse_sampler.cpp): each observation of
// unknown sex has its code redrawn from its full conditional (augmentation/sex_draw.h, the one
// the dense stage ReplayGender draws from) given the coefficients, the noise variance and its
// weight, and its design row follows the drawn code.
//
// The row of observation o under code g is m + (2g - 1) d, with m the midpoint between its two
// sexes and d half their difference: d is nonzero only in the sex columns of the row (the fixed
// sex columns, the sex effects of its strains and of its own cross), where m is zero, so both
// rows have the same nonzeros and a change of code negates the row's values in d's columns. The
// stage changes only the observation's own row: its values in the design's row lists and its
// distinct row (SeparateRows gives it one of its own), X'WX in the split form (ChangeRowValues),
// X'Wy and the row's fitted value.
#ifndef CORVANE_SPARSE_SEX_H
#define CORVANE_SPARSE_SEX_H

#include "regression/sparse_draw.h"

namespace corvane {

struct SparseSexReplay {
  int count = 0;                  // observations of unknown sex
  const int* obs = nullptr;       // their 0-based observations
  // The nonzeros of d for unknown q: dirPos[dirStart[q] .. dirStart[q + 1] - 1] are positions
  // in the design's row lists (rowCol/rowVal, increasing within the row), dirVal their values.
  const int* dirStart = nullptr;
  const int* dirPos = nullptr;
  const double* dirVal = nullptr;
  double* codes = nullptr;        // the current codes (0 or 1), written
  // The prior log-odds of code 1 of unknown q: priorLogOdds[q * priorStep] (step 0: shared).
  const double* priorLogOdds = nullptr;
  int priorStep = 0;
  // Work: each as many doubles as the longest row has nonzeros.
  double* values = nullptr;
  double* work = nullptr;
};

// Moves the listed rows to the current codes: a row at the other code (the design as given, or
// as an earlier run left it) has its values in d's columns negated, with X'X (unit weights)
// following (ChangeRowValues). changed[q] is set to 1 when row q moved, else 0. Returns how
// many moved.
int MoveRowsToCodes(SparseDesign* design, const SparseSexReplay& s, char* changed);

// One draw of every listed code, in list order, from R's generator (the caller holds its
// state). beta the coefficients, y the responses, w the observation weights (nullptr: all 1),
// sigmaSq the noise variance; b (X'Wy, p) and fit (the distinct rows' fitted values) follow the
// rows. changed[q] is set to 1 when unknown q's code changed, else 0. Returns how many changed.
int ReplaySparseSexCodes(SparseDesign* design, const SparseSexReplay& s, const double* beta,
                         const double* y, const double* w, double sigmaSq, double* b,
                         double* fit, char* changed);

}  // namespace corvane

#endif
