// Coefficient groups and the prior and posterior precision.
//
// MakeStructDpBeta compiles the membership matrix into member lists once per sampler run;
// FillMyWantDiag writes each coefficient's prior precision 1/tau every iteration and FillsQ
// builds sQ = sXtX + sigma^2 * diag(MyWantDiag) from it.
#include "frame.h"
#include "variance/variance.h"

#include <climits>
#include <cstdlib>

namespace corvane {

using corvane::DoubleVec;

namespace {

// Frees the arrays but not the record itself. Clearing the pointers makes a second call harmless,
// since free(nullptr) does nothing.
void freeRecordArrays(StructDpBeta_t* rec) {
  std::free(rec->LenX);
  std::free(rec->StartX);
  std::free(rec->OnList);
  std::free(rec->UngroupedIndex);
  std::free(rec->UngroupedPrior);
  rec->LenX = rec->StartX = rec->OnList = nullptr;
  rec->UngroupedIndex = nullptr;
  rec->UngroupedPrior = nullptr;
}

}  // namespace

void CheckGroupRecord(const StructDpBeta_t* rec, R_xlen_t numFixed, R_xlen_t numSampled,
                      const char* routine) {
  if (rec == nullptr) Rf_error("%s: the coefficient-group record is missing", routine);
  // Groups are numbered with the fixed variances first and the sampled ones after them, so the sum
  // is the smallest count that keeps LenX and StartX indexable. Extra groups are accepted.
  if (static_cast<R_xlen_t>(rec->NumGroups) < numFixed + numSampled)
    Rf_error("%s: the coefficient-group record has %d groups, fewer than the %lld fixed and "
             "%lld sampled variances",
             routine, rec->NumGroups, static_cast<long long>(numFixed),
             static_cast<long long>(numSampled));
}

void deleteStDpBeta(StructDpBeta_t* StDpBeta) {
  if (StDpBeta == nullptr) return;
  freeRecordArrays(StDpBeta);
  std::free(StDpBeta);
}

int GetLenX(const StructDpBeta_t* s, int g) { return s->LenX[g]; }

// Returns 1, or -1 at the first rejected variance, when the entries of want written before it keep
// their new values.
int FillPriorPrecision(const PriorPrecisionInputs& in) {
  const DoubleVec want = in.want;
  const ConstDoubleVec tau = in.tau;
  const ConstDoubleVec fixed = in.fixed;
  const StructDpBeta_t* StDpBeta = in.groups;

  // Coefficients outside every group keep their start value as prior precision.
  for (int k = 0; k < StDpBeta->NumUngrouped; ++k) {
    const int i = StDpBeta->UngroupedIndex[k];
    // An index past the end of want is skipped here, while a group member out of range below
    // raises an R error.
    if (i < want.size) want[i] = StDpBeta->UngroupedPrior[k];
  }

  // Fixed variance i goes straight to coefficient i, without the member lists.
  for (R_xlen_t i = 0; i < fixed.size; ++i) {
    want[i] = 1.0 / fixed[i];
    if (fixed[i] <= 0) {
      Rprintf("Hey, just to note sTauFixed[%d] is negative! = %f\n", static_cast<int>(i),
              fixed[i]);
      return -1;
    }
  }
  const int L = static_cast<int>(fixed.size);
  for (R_xlen_t g = 0; g < tau.size; ++g) {
    const double w = 1.0 / tau[g];
    // Testing the reciprocal rejects a negative tau and also an infinite one, whose reciprocal is
    // 0.
    if (w <= 0) {
      Rprintf("Hey, just to note that 1/stau[%d] is negative = %f!\n", static_cast<int>(g), w);
      return -1;
    }
    // With 3 fixed variances, tau[0] belongs to group 3, and its members start at
    // OnList[StartX[3]].
    const int group = L + static_cast<int>(g);
    const int start = StDpBeta->StartX[group];
    for (int k = 0; k < StDpBeta->LenX[group]; ++k) {
      const int m = StDpBeta->OnList[start + k];
      if (m >= want.size) Rf_error("Fill My WantDiag OnList fell out of Bounds!!\n");
      want[m] = w;
    }
  }
  return 1;
}

// Scales want in place, so want must be filled afresh before each call; a second call on the same
// values would multiply by sigma^2 twice.
int FillPosteriorPrecision(const PosteriorPrecisionInputs& in, int ReplayFlag) {
  if (in.shapeFailure == PosteriorPrecisionInputs::kEmpty) {
    Rprintf("FillSq Error, dimension of SQ is zero!\n");
    return -1;
  }
  if (in.shapeFailure == PosteriorPrecisionInputs::kMismatch) {
    Rprintf("FillSqError, dimension of sXtX[%d,%d] is not compatible with sQ[%d,%d]\n",
            in.xtxRows, in.xtxCols, in.qRows, in.qCols);
    R_FlushConsole();
    return -1;
  }
  const Matrix Q = in.Q;
  const ConstMatrix XtX = in.XtX;
  const DoubleVec want = in.want;
  const ConstDoubleVec sigma = in.sigma;
  const int n = Q.rows;

  if (ReplayFlag == 1 || in.tNoise == 1) {
    const int one = 1;
    for (int c = 0; c < n; ++c) F77_CALL(dcopy)(&n, &XtX(0, c), &one, &Q(0, c), &one);
  } else {
    // Only the diagonal is restored, because the sum below changes nothing else; the off-diagonal
    // entries of Q must already hold those of XtX.
    for (int i = 0; i < n; ++i) Q(i, i) = XtX(i, i);
  }
  if (sigma[0] <= 0) {
    Rprintf("FillSq Error, Error, you have us REAL(sSigma)[0] = %f\n", sigma[0]);
    return -1;
  }
  const int one = 1;
  double scale = sigma[0];
  // For sigma^2 = 2 and tau = 0.5, want goes from 2 to 4, and an XtX diagonal of 10 gives 14 in Q.
  F77_CALL(dscal)(&n, &scale, want.data, &one);
  for (int i = 0; i < n; ++i) {
    // Zero passes and leaves the XtX diagonal unchanged. On a negative entry, want is already
    // scaled throughout and the earlier diagonals of Q are already raised.
    if (want[i] < 0) {
      Rprintf("FillSqError, fishy, REAL(sMyWantDiag)[%d] < 0 = %f\n", i, want[i]);
      R_FlushConsole();
      return -1;
    }
    Q(i, i) = want[i] + Q(i, i);
  }
  return 1;
}

}  // namespace corvane
