// The sex replay of the structured sampler (see sparse_sex.h).
#include "frame.h"
#include "augmentation/sex_draw.h"
#include "augmentation/sparse_sex.h"

namespace corvane {

// Each listed row ends at its current code; a row already there is left untouched, so a second
// call with the same codes moves nothing.
int MoveRowsToCodes(SparseDesign* D, const SparseSexReplay& s, char* changed) {
  int moved = 0;
  for (int q = 0; q < s.count; ++q) {
    const int q0 = s.dirStart[q], q1 = s.dirStart[q + 1];
    const double sign = s.codes[q] != 0.0 ? 1.0 : -1.0;
    // One entry settles the whole row, because its values in d's columns are all +d or all -d.
    // With dirVal -0.5 and code 0 the target is +0.5, so a stored -0.5 means the row must move.
    // The q1 > q0 test comes first so that an empty direction reads no entry.
    changed[q] = q1 > q0 && (D->rowVal[s.dirPos[q0]] > 0.0) != (sign * s.dirVal[q0] > 0.0);
    if (!changed[q]) continue;
    ++moved;
    for (int at = q0; at < q1; ++at) s.values[at - q0] = sign * s.dirVal[at];
    ChangeRowValues(D, s.obs[q], q1 - q0, s.dirPos + q0, s.values, 1.0, s.work);
  }
  return moved;
}

int ReplaySparseSexCodes(SparseDesign* D, const SparseSexReplay& s, const double* beta,
                         const double* y, const double* w, double sigmaSq, double* b,
                         double* fit, char* changed) {
  const double invSigmaSq = 1.0 / sigmaSq;
  int nChanged = 0;
  for (int q = 0; q < s.count; ++q) {
    const int o = s.obs[q];
    const int g = s.codes[q] != 0.0 ? 1 : 0;
    const int q0 = s.dirStart[q], q1 = s.dirStart[q + 1];
    // m'beta and d'beta from the current row m + (2g - 1) d: d's columns hold +-d, the others m.
    double A = 0.0, B = 0.0;
    // A single pass splits the row's mean, which works only because dirPos increases within the
    // row.
    for (int r = D->rowStart[o], at = q0; r < D->rowStart[o + 1]; ++r) {
      if (at < q1 && s.dirPos[at] == r)
        B += s.dirVal[at++] * beta[D->rowCol[r]];
      else
        A += D->rowVal[r] * beta[D->rowCol[r]];
    }
    const double weight = w != nullptr ? w[o] : 1.0;
    const double p1 = sexCodeProbability(A + B, A - B, y[o], invSigmaSq, weight,
                                         s.priorLogOdds[q * s.priorStep]);
    const int code = p1 > unif_rand() ? 1 : 0;
    s.codes[q] = code;
    changed[q] = code != g;
    if (code == g) continue;
    ++nChanged;
    const double sign = code == 1 ? 1.0 : -1.0;
    double* value = s.values;
    const double wy = weight * y[o];
    // The b update needs the old rowVal, so it precedes ChangeRowValues. Going from code 0 to 1
    // with dirVal 0.5 adds wy * (0.5 + 0.5) = wy.
    for (int at = q0; at < q1; ++at) {
      value[at - q0] = sign * s.dirVal[at];
      b[D->rowCol[s.dirPos[at]]] += wy * (value[at - q0] - D->rowVal[s.dirPos[at]]);
    }
    ChangeRowValues(D, o, q1 - q0, s.dirPos + q0, value, weight, s.work);
    fit[D->rowGroup[o]] = A + sign * B;
  }
  return nChanged;
}

}  // namespace corvane
