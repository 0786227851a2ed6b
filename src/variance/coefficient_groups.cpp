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

// The record's 16-bit storage: coefficient indices 0 ... 65535, at most 65535 memberships.
constexpr int kMaxCoefficients = 65536;
constexpr long long kMaxMemberships = 65535;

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

// An entry of the membership matrix as an integer (truncation toward zero for doubles).
inline int membershipValue(SEXP sDpBeta, R_xlen_t k) { return corvane::elementAsInt(sDpBeta, k); }

// An entry is a membership when it is integer 1 or double exactly 1.0.
inline bool isMember(SEXP sDpBeta, R_xlen_t k) {
  return TYPEOF(sDpBeta) == INTSXP ? INTEGER(sDpBeta)[k] == 1 : REAL(sDpBeta)[k] == 1.0;
}

}  // namespace

void CheckGroupRecord(const StructDpBeta_t* rec, R_xlen_t numFixed, R_xlen_t numSampled,
                      const char* routine) {
  if (rec == nullptr) Rf_error("%s: the coefficient-group record is missing", routine);
  if (static_cast<R_xlen_t>(rec->NumGroups) < numFixed + numSampled)
    Rf_error("%s: the coefficient-group record has %d groups, fewer than the %lld fixed and "
             "%lld sampled variances",
             routine, rec->NumGroups, static_cast<long long>(numFixed),
             static_cast<long long>(numSampled));
}

StructDpBeta_t* MakeStructDpBeta(SEXP sDpBeta) {
  using namespace corvane;
  // All checks first, so that an error leaves nothing allocated.
  if (!isIntOrReal(sDpBeta))
    Rf_error("sDpBeta must be an integer or numeric matrix, not %s",
             Rf_type2char(TYPEOF(sDpBeta)));
  const int rows = rowsOf(sDpBeta);
  const int cols = colsOf(sDpBeta);
  if (rows < 0) Rf_error("sDpBeta must be a matrix (it has no two-element dim)");
  if (static_cast<R_xlen_t>(rows) * cols != XLENGTH(sDpBeta))
    Rf_error("sDpBeta has dim %d x %d that does not match its length %lld", rows, cols,
             static_cast<long long>(XLENGTH(sDpBeta)));
  if (rows > kMaxCoefficients)
    Rf_error("sDpBeta has %d rows, but the coefficient-group record holds at most %d "
             "coefficients",
             rows, kMaxCoefficients);
  long long total = 0;
  const R_xlen_t size = XLENGTH(sDpBeta);
  for (R_xlen_t k = 0; k < size; ++k) {
    const int v = membershipValue(sDpBeta, k);
    if (v != 0 && v != 1) {
      const int r = static_cast<int>(k % rows) + 1, c = static_cast<int>(k / rows) + 1;
      if (TYPEOF(sDpBeta) == INTSXP && v == NA_INTEGER)
        Rf_error("sDpBeta[%d, %d] is NA; membership entries must be 0 or 1", r, c);
      Rf_error("sDpBeta[%d, %d] = %g; membership entries must be 0 or 1 (after truncation "
               "toward zero)",
               r, c, elementAsDouble(sDpBeta, k));
    }
    total += v;
  }
  if (total > kMaxMemberships)
    Rf_error("sDpBeta holds %lld memberships, but the coefficient-group record holds at most "
             "%lld",
             total, kMaxMemberships);

  StructDpBeta_t* rec = static_cast<StructDpBeta_t*>(std::calloc(1, sizeof(StructDpBeta_t)));
  if (rec == nullptr) Rf_error("MakeStructDpBeta: cannot allocate the coefficient-group record");
  rec->TotalLen = static_cast<int>(total);
  rec->NumRows = rows;
  rec->NumGroups = cols;
  // At least one element each, so that a successful calloc is never a null pointer.
  rec->StartX = static_cast<uint16_t*>(std::calloc(cols > 0 ? cols : 1, sizeof(uint16_t)));
  rec->LenX = static_cast<uint16_t*>(std::calloc(cols > 0 ? cols : 1, sizeof(uint16_t)));
  rec->OnList =
      static_cast<uint16_t*>(std::calloc(total > 0 ? total : 1, sizeof(uint16_t)));
  if (rec->StartX == nullptr || rec->LenX == nullptr || rec->OnList == nullptr) {
    deleteStDpBeta(rec);
    Rf_error("MakeStructDpBeta: cannot allocate the coefficient-group record (%d groups, %lld "
             "memberships)",
             cols, total);
  }

  // Every membership is an entry whose truncation is 1, so next never passes TotalLen.
  int next = 0;
  for (int g = 0; g < cols; ++g) {
    rec->StartX[g] = static_cast<uint16_t>(next);
    int count = 0;
    for (int r = 0; r < rows; ++r) {
      if (isMember(sDpBeta, static_cast<R_xlen_t>(g) * rows + r)) {
        rec->OnList[next++] = static_cast<uint16_t>(r);
        ++count;
      }
    }
    rec->LenX[g] = static_cast<uint16_t>(count);
  }
  return rec;
}

void deleteStDpBeta(StructDpBeta_t* StDpBeta) {
  if (StDpBeta == nullptr) return;
  freeRecordArrays(StDpBeta);
  std::free(StDpBeta);
}

int GetLenX(const StructDpBeta_t* s, int g) { return s->LenX[g]; }

void RememberUngroupedPrior(StructDpBeta_t* StDpBeta, SEXP MyWantDiag, SEXP sTauFixed,
                            SEXP stau) {
  using namespace corvane;
  DoubleVec want = doubles(MyWantDiag, "MyWantDiag");
  DoubleVec fixed = optionalDoubles(sTauFixed, "sTauFixed");
  DoubleVec tau = optionalDoubles(stau, "stau");
  CheckGroupRecord(StDpBeta, fixed.size, tau.size, "RememberUngroupedPrior");
  if (want.size > INT_MAX) Rf_error("RememberUngroupedPrior: MyWantDiag is too long");
  const int n = static_cast<int>(want.size);

  std::free(StDpBeta->UngroupedIndex);
  std::free(StDpBeta->UngroupedPrior);
  StDpBeta->UngroupedIndex = nullptr;
  StDpBeta->UngroupedPrior = nullptr;
  StDpBeta->NumUngrouped = 0;
  StDpBeta->PriorRemembered = 0;

  // Mark the entries FillMyWantDiag writes in a scratch array that is then compacted into the
  // list of the others.
  int* index = static_cast<int*>(std::calloc(n > 0 ? n : 1, sizeof(int)));
  if (index == nullptr)
    Rf_error("RememberUngroupedPrior: cannot allocate %d prior precisions", n);
  StDpBeta->UngroupedIndex = index;  // owned by the record from here on
  const R_xlen_t L = fixed.size;
  for (R_xlen_t i = 0; i < L && i < n; ++i) index[i] = 1;
  for (R_xlen_t g = 0; g < tau.size; ++g) {
    const int group = static_cast<int>(L + g);
    const int start = StDpBeta->StartX[group];
    for (int k = 0; k < StDpBeta->LenX[group]; ++k) {
      const int m = StDpBeta->OnList[start + k];
      if (m < n) index[m] = 1;
    }
  }
  int count = 0;
  for (int i = 0; i < n; ++i)
    if (index[i] == 0) index[count++] = i;
  double* prior = static_cast<double*>(std::calloc(count > 0 ? count : 1, sizeof(double)));
  if (prior == nullptr)
    Rf_error("RememberUngroupedPrior: cannot allocate %d prior precisions", count);
  StDpBeta->UngroupedPrior = prior;
  for (int k = 0; k < count; ++k) prior[k] = want[index[k]];
  StDpBeta->NumUngrouped = count;
  StDpBeta->PriorRemembered = 1;
}

PriorPrecisionInputs ReadPriorPrecisionInputs(SEXP MyWantDiag, SEXP stau, SEXP sTauFixed,
                                              StructDpBeta_t* StDpBeta) {
  PriorPrecisionInputs in;
  in.want = doubles(MyWantDiag, "MyWantDiag");
  in.tau = optionalDoubles(stau, "stau");
  in.fixed = optionalDoubles(sTauFixed, "sTauFixed");
  CheckGroupRecord(StDpBeta, in.fixed.size, in.tau.size, "FillMyWantDiag");
  if (in.fixed.size > in.want.size)
    Rf_error("FillMyWantDiag: sTauFixed has %lld elements, more than MyWantDiag (%lld)",
             static_cast<long long>(in.fixed.size), static_cast<long long>(in.want.size));
  if (!StDpBeta->PriorRemembered) RememberUngroupedPrior(StDpBeta, MyWantDiag, sTauFixed, stau);
  in.groups = StDpBeta;
  return in;
}

int FillPriorPrecision(const PriorPrecisionInputs& in) {
  const DoubleVec want = in.want;
  const ConstDoubleVec tau = in.tau;
  const ConstDoubleVec fixed = in.fixed;
  const StructDpBeta_t* StDpBeta = in.groups;

  // Coefficients outside every group keep their start value as prior precision.
  for (int k = 0; k < StDpBeta->NumUngrouped; ++k) {
    const int i = StDpBeta->UngroupedIndex[k];
    if (i < want.size) want[i] = StDpBeta->UngroupedPrior[k];
  }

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
    if (w <= 0) {
      Rprintf("Hey, just to note that 1/stau[%d] is negative = %f!\n", static_cast<int>(g), w);
      return -1;
    }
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

int FillMyWantDiag(SEXP MyWantDiag, SEXP stau, SEXP sTauFixed, int /*CrossModel*/,
                   int /*BetaHybridLevel*/, SEXP /*stauCrosses*/, StructDpBeta_t* StDpBeta,
                   SEXP /*sQ*/) {
  return FillPriorPrecision(ReadPriorPrecisionInputs(MyWantDiag, stau, sTauFixed, StDpBeta));
}

PosteriorPrecisionInputs ReadPosteriorPrecisionInputs(SEXP sQ, SEXP sXtX, int TNoiseFlag,
                                                      SEXP MyWantDiag, SEXP sSigma) {
  PosteriorPrecisionInputs in;
  const int n = rowsOf(sQ);
  // Two shapes the stage reports as a failure (a status, not an error) when it runs.
  if (n < 1) {
    in.shapeFailure = PosteriorPrecisionInputs::kEmpty;
    return in;
  }
  if (rowsOf(sXtX) != n) {
    in.shapeFailure = PosteriorPrecisionInputs::kMismatch;
    in.xtxRows = rowsOf(sXtX);
    in.xtxCols = colsOf(sXtX);
    in.qRows = n;
    in.qCols = colsOf(sQ);
    return in;
  }
  in.Q = matrixOf(sQ, "sQ", n, n);
  in.XtX = matrixOf(sXtX, "sXtX", n, n);
  in.want = doubles(MyWantDiag, "MyWantDiag", n);
  in.sigma = doubles(sSigma, "sSigma", 1);
  in.tNoise = TNoiseFlag;
  return in;
}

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
    for (int i = 0; i < n; ++i) Q(i, i) = XtX(i, i);
  }
  if (sigma[0] <= 0) {
    Rprintf("FillSq Error, Error, you have us REAL(sSigma)[0] = %f\n", sigma[0]);
    return -1;
  }
  const int one = 1;
  double scale = sigma[0];
  F77_CALL(dscal)(&n, &scale, want.data, &one);
  for (int i = 0; i < n; ++i) {
    if (want[i] < 0) {
      Rprintf("FillSqError, fishy, REAL(sMyWantDiag)[%d] < 0 = %f\n", i, want[i]);
      R_FlushConsole();
      return -1;
    }
    Q(i, i) = want[i] + Q(i, i);
  }
  return 1;
}

int FillsQ(SEXP sQ, SEXP sXtX, int TNoiseFlag, int ReplayFlag, SEXP MyWantDiag, SEXP sSigma) {
  return FillPosteriorPrecision(
      ReadPosteriorPrecisionInputs(sQ, sXtX, TNoiseFlag, MyWantDiag, sSigma), ReplayFlag);
}

namespace {

// One run of cross-group entries: v[first[k]] op v[second[k]] for k < count.
struct CrossRun {
  SEXP first;
  SEXP second;
  R_xlen_t count;
};

void checkIndexVector(SEXP x, const char* name) {
  if (!corvane::isIntOrReal(x))
    Rf_error("FillCrossWantDiag: %s must be an integer or numeric vector, not %s", name,
             Rf_type2char(TYPEOF(x)));
}

// Checks that run r can be read and written at position p, before anything is written.
void checkRun(const CrossRun& run, const char* firstName, const char* secondName,
              R_xlen_t tauLength, R_xlen_t p, R_xlen_t wantLength) {
  if (Rf_xlength(run.first) < run.count)
    Rf_error("FillCrossWantDiag: %s has %lld elements, fewer than %lld", firstName,
             static_cast<long long>(Rf_xlength(run.first)), static_cast<long long>(run.count));
  if (Rf_xlength(run.second) < run.count)
    Rf_error("FillCrossWantDiag: %s has %lld elements, fewer than %lld", secondName,
             static_cast<long long>(Rf_xlength(run.second)), static_cast<long long>(run.count));
  for (R_xlen_t k = 0; k < run.count; ++k) {
    const int a = corvane::elementAsInt(run.first, k);
    const int b = corvane::elementAsInt(run.second, k);
    if (a == NA_INTEGER || a < 0 || a >= tauLength)
      Rf_error("FillCrossWantDiag: %s[%lld] is not a position in sCrossTau", firstName,
               static_cast<long long>(k));
    if (b == NA_INTEGER || b < 0 || b >= tauLength)
      Rf_error("FillCrossWantDiag: %s[%lld] is not a position in sCrossTau", secondName,
               static_cast<long long>(k));
  }
  if (p + run.count > wantLength)
    Rf_error("FillCrossWantDiag: the entries from position %lld run past the end of "
             "MyWantDiag (length %lld)",
             static_cast<long long>(p), static_cast<long long>(wantLength));
}

R_xlen_t writeRun(const CrossRun& run, bool product, const double* v, double* want,
                  R_xlen_t p) {
  for (R_xlen_t k = 0; k < run.count; ++k) {
    const double a = v[corvane::elementAsInt(run.first, k)];
    const double b = v[corvane::elementAsInt(run.second, k)];
    want[p + k] = product ? a * b : a + b;
  }
  return p + run.count;
}

}  // namespace

int FillCrossWantDiag(int /*unused*/, int CrossModel, int BetaHybridLevel, SEXP MyWantDiag,
                      SEXP sCrossPos, SEXP sAsymFlag, SEXP sCrossTau, SEXP sJFirst,
                      SEXP sJSecond, SEXP sKFirst, SEXP sKSecond) {
  using namespace corvane;
  bool product;
  bool twoRuns;
  switch (CrossModel) {
    case 3: case 6: product = true; twoRuns = false; break;
    case 4: case 7: product = false; twoRuns = false; break;
    case 9: product = true; twoRuns = true; break;
    case 10: product = false; twoRuns = true; break;
    default: return 1;
  }
  DoubleVec want = doubles(MyWantDiag, "MyWantDiag");
  DoubleVec v = doubles(sCrossTau, "sCrossTau");
  checkIndexVector(sCrossPos, "sCrossPos");
  if (!isIntOrReal(sAsymFlag) || Rf_xlength(sAsymFlag) < Rf_xlength(sCrossPos))
    Rf_error("FillCrossWantDiag: sAsymFlag must be a numeric vector with one element per "
             "element of sCrossPos");
  checkIndexVector(sJFirst, "sJFirst");
  checkIndexVector(sJSecond, "sJSecond");
  checkIndexVector(sKFirst, "sKFirst");
  checkIndexVector(sKSecond, "sKSecond");

  const R_xlen_t groups = Rf_xlength(sCrossPos);
  // Two passes: every read and write is checked first, then the entries are written.
  for (int pass = 0; pass < 2; ++pass) {
    for (R_xlen_t i = 0; i < groups; ++i) {
      const int p = elementAsInt(sCrossPos, i);
      if (pass == 0 && (p == NA_INTEGER || p < 0))
        Rf_error("FillCrossWantDiag: sCrossPos[%lld] is not a position in MyWantDiag",
                 static_cast<long long>(i));
      const bool firstPair = BetaHybridLevel <= 1 && elementAsDouble(sAsymFlag, i) == 1.0;
      CrossRun runs[2];
      const char* names[4];
      int numRuns = 1;
      if (!twoRuns) {
        runs[0] = firstPair ? CrossRun{sJFirst, sKFirst, Rf_xlength(sJFirst)}
                            : CrossRun{sJSecond, sKSecond, Rf_xlength(sJSecond)};
        names[0] = firstPair ? "sJFirst" : "sJSecond";
        names[1] = firstPair ? "sKFirst" : "sKSecond";
      } else {
        numRuns = 2;
        runs[0] = firstPair ? CrossRun{sJFirst, sKFirst, Rf_xlength(sJFirst)}
                            : CrossRun{sJSecond, sKSecond, Rf_xlength(sJSecond)};
        names[0] = firstPair ? "sJFirst" : "sJSecond";
        names[1] = firstPair ? "sKFirst" : "sKSecond";
        runs[1] = CrossRun{sKSecond, sJSecond, Rf_xlength(sJSecond)};
        names[2] = "sKSecond";
        names[3] = "sJSecond";
      }
      R_xlen_t at = p;
      for (int r = 0; r < numRuns; ++r) {
        if (pass == 0) {
          checkRun(runs[r], names[2 * r], names[2 * r + 1], v.size, at, want.size);
          at += runs[r].count;
        } else {
          at = writeRun(runs[r], product, v.data, want.data, at);
        }
      }
    }
  }
  return 1;
}

}  // namespace corvane
