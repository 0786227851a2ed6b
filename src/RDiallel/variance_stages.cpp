// The variance stages on R objects: the coefficient-group record made from sDpBeta, the checks
// of FillMyWantDiag, FillsQ, SampleTau, UpdateSigma and UpdateTNoise (R errors naming the
// argument, raised before anything is written) and the stages of those names, each its checks
// followed by the stage on views (variance/). FillCrossWantDiag, the cross models' prior
// diagonal, works on the R objects it is given.
#include "RDiallel/stages.h"

#include <climits>
#include <cstdlib>

#include "variance/conditionals.h"
#include "variance/variance.h"

namespace corvane {

namespace {

// The record's 16-bit storage: coefficient indices 0 ... 65535, at most 65535 memberships.
constexpr int kMaxCoefficients = 65536;
// StartX and LenX are 16-bit as well. A group's start is the number of memberships stored before
// it, so an empty group after the last membership gets the full total as its start, and that total
// has to fit.
constexpr long long kMaxMemberships = 65535;

// An entry of the membership matrix as an integer (truncation toward zero for doubles).
inline int membershipValue(SEXP sDpBeta, R_xlen_t k) { return corvane::elementAsInt(sDpBeta, k); }

// An entry is a membership when it is integer 1 or double exactly 1.0.
inline bool isMember(SEXP sDpBeta, R_xlen_t k) {
  // The storage type decides which array is read. An NA in a double matrix compares unequal to 1.0
  // and is no member.
  return TYPEOF(sDpBeta) == INTSXP ? INTEGER(sDpBeta)[k] == 1 : REAL(sDpBeta)[k] == 1.0;
}

}  // namespace

// Works in two passes over the matrix: the first validates and counts, the second fills the
// record. Group g owns OnList[StartX[g]] up to, but not including, OnList[StartX[g] + LenX[g]], as
// zero-based row numbers in increasing order. For a 3 x 2 matrix with columns (1,0,1) and (0,1,0),
// StartX is {0,2}, LenX {2,1} and OnList {0,2,1}. The caller receives a calloc'd record, which
// deleteStDpBeta releases.
StructDpBeta_t* MakeStructDpBeta(SEXP sDpBeta) {
  using namespace corvane;
  // All checks first, so that an error leaves nothing allocated.
  if (!isIntOrReal(sDpBeta))
    Rf_error("sDpBeta must be an integer or numeric matrix, not %s",
             Rf_type2char(TYPEOF(sDpBeta)));
  const int rows = rowsOf(sDpBeta);
  const int cols = colsOf(sDpBeta);
  if (rows < 0) Rf_error("sDpBeta must be a matrix (it has no two-element dim)");
  // The product is widened before multiplying, so large dims cannot overflow int. Once it matches
  // the length, the index g * rows + r used below stays inside the matrix.
  if (static_cast<R_xlen_t>(rows) * cols != XLENGTH(sDpBeta))
    Rf_error("sDpBeta has dim %d x %d that does not match its length %lld", rows, cols,
             static_cast<long long>(XLENGTH(sDpBeta)));
  // Exactly 65536 rows are still accepted, because the largest row index stored is then 65535.
  if (rows > kMaxCoefficients)
    Rf_error("sDpBeta has %d rows, but the coefficient-group record holds at most %d "
             "coefficients",
             rows, kMaxCoefficients);
  long long total = 0;
  const R_xlen_t size = XLENGTH(sDpBeta);
  for (R_xlen_t k = 0; k < size; ++k) {
    const int v = membershipValue(sDpBeta, k);
    if (v != 0 && v != 1) {
      // Turns the column-major offset into R's one-based row and column: with 3 rows, k = 4 is
      // reported as [2, 2]. The division is never by zero, since a matrix without rows has size 0
      // and does not enter this loop.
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

  // The zero fill matters beyond the arrays set below: UngroupedIndex and UngroupedPrior start as
  // null and PriorRemembered as 0, which is what RememberUngroupedPrior frees and
  // ReadPriorPrecisionInputs tests on first use.
  StructDpBeta_t* rec = static_cast<StructDpBeta_t*>(std::calloc(1, sizeof(StructDpBeta_t)));
  if (rec == nullptr) Rf_error("MakeStructDpBeta: cannot allocate the coefficient-group record");
  // Counts the entries that truncate to 1, so it is an upper bound on the members stored: a double
  // 1.5 adds to it but fails isMember and never reaches OnList.
  rec->TotalLen = static_cast<int>(total);
  rec->NumRows = rows;
  rec->NumGroups = cols;
  // At least one element each, so that a successful calloc is never a null pointer.
  rec->StartX = static_cast<uint16_t*>(std::calloc(cols > 0 ? cols : 1, sizeof(uint16_t)));
  rec->LenX = static_cast<uint16_t*>(std::calloc(cols > 0 ? cols : 1, sizeof(uint16_t)));
  rec->OnList =
      static_cast<uint16_t*>(std::calloc(total > 0 ? total : 1, sizeof(uint16_t)));
  // Rf_error does not return, so the record has to be released before it is raised.
  if (rec->StartX == nullptr || rec->LenX == nullptr || rec->OnList == nullptr) {
    deleteStDpBeta(rec);
    Rf_error("MakeStructDpBeta: cannot allocate the coefficient-group record (%d groups, %lld "
             "memberships)",
             cols, total);
  }

  // Every membership is an entry whose truncation is 1, so next never passes TotalLen.
  int next = 0;
  for (int g = 0; g < cols; ++g) {
    // Set before the rows are scanned, so an empty group also gets a valid start, with a length of
    // 0.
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

// Saves the positions of MyWantDiag that belong neither to the leading fixed entries nor to a tau
// group, together with their present values. With 5 entries, one fixed effect and one group with
// members 2 and 3, the marks are {1,0,1,1,0}, so the list becomes {1,4} and the saved values are
// want[1] and want[4]. It can be called again, and then replaces what the record held.
void RememberUngroupedPrior(StructDpBeta_t* StDpBeta, SEXP MyWantDiag, SEXP sTauFixed,
                            SEXP stau) {
  using namespace corvane;
  DoubleVec want = doubles(MyWantDiag, "MyWantDiag");
  DoubleVec fixed = optionalDoubles(sTauFixed, "sTauFixed");
  DoubleVec tau = optionalDoubles(stau, "stau");
  CheckGroupRecord(StDpBeta, fixed.size, tau.size, "RememberUngroupedPrior");
  // Positions are kept as int, so a longer vector could not be indexed by the list.
  if (want.size > INT_MAX) Rf_error("RememberUngroupedPrior: MyWantDiag is too long");
  const int n = static_cast<int>(want.size);

  // Drops an earlier list; freeing null is harmless on the first call. The pointers and flags are
  // reset at once, so if an allocation below fails and R jumps out, the record holds no dangling
  // pointer and still counts as not remembered.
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
    // The record numbers the fixed effects' columns first, so tau element g belongs to column L +
    // g.
    const int group = static_cast<int>(L + g);
    const int start = StDpBeta->StartX[group];
    for (int k = 0; k < StDpBeta->LenX[group]; ++k) {
      const int m = StDpBeta->OnList[start + k];
      // A member beyond the end of MyWantDiag has no entry to mark and is passed over.
      if (m < n) index[m] = 1;
    }
  }
  int count = 0;
  // Compacts in place: count never exceeds i, so a write lands only on a slot that has already
  // been tested.
  for (int i = 0; i < n; ++i)
    if (index[i] == 0) index[count++] = i;
  double* prior = static_cast<double*>(std::calloc(count > 0 ? count : 1, sizeof(double)));
  if (prior == nullptr)
    Rf_error("RememberUngroupedPrior: cannot allocate %d prior precisions", count);
  StDpBeta->UngroupedPrior = prior;
  // The values are copied out now, so later changes to MyWantDiag do not alter them.
  for (int k = 0; k < count; ++k) prior[k] = want[index[k]];
  StDpBeta->NumUngrouped = count;
  // Set last, once the list and its values are both complete.
  StDpBeta->PriorRemembered = 1;
}

// Gathers the views for FillPriorPrecision and is not purely a reader: the first call with a
// record also stores the ungrouped prior in it.
PriorPrecisionInputs ReadPriorPrecisionInputs(SEXP MyWantDiag, SEXP stau, SEXP sTauFixed,
                                              StructDpBeta_t* StDpBeta) {
  PriorPrecisionInputs in;
  in.want = doubles(MyWantDiag, "MyWantDiag");
  in.tau = optionalDoubles(stau, "stau");
  in.fixed = optionalDoubles(sTauFixed, "sTauFixed");
  CheckGroupRecord(StDpBeta, in.fixed.size, in.tau.size, "FillMyWantDiag");
  // Each fixed effect takes one leading entry of MyWantDiag, so there cannot be more of them than
  // entries.
  if (in.fixed.size > in.want.size)
    Rf_error("FillMyWantDiag: sTauFixed has %lld elements, more than MyWantDiag (%lld)",
             static_cast<long long>(in.fixed.size), static_cast<long long>(in.want.size));
  // Has to happen before the stage writes to MyWantDiag, so that the values the caller supplied
  // are the ones saved. Later calls skip it and keep the values of the first.
  if (!StDpBeta->PriorRemembered) RememberUngroupedPrior(StDpBeta, MyWantDiag, sTauFixed, stau);
  in.groups = StDpBeta;
  return in;
}

// Only MyWantDiag, stau, sTauFixed and the group record have an effect; the unnamed arguments are
// accepted and ignored.
int FillMyWantDiag(SEXP MyWantDiag, SEXP stau, SEXP sTauFixed, int /*CrossModel*/,
                   int /*BetaHybridLevel*/, SEXP /*stauCrosses*/, StructDpBeta_t* StDpBeta,
                   SEXP /*sQ*/) {
  return FillPriorPrecision(ReadPriorPrecisionInputs(MyWantDiag, stau, sTauFixed, StDpBeta));
}

// On a shape failure the function returns early with only the failure code and, for a mismatch,
// the dimensions filled in. The views are then not set, so shapeFailure has to be looked at before
// any of them is used.
PosteriorPrecisionInputs ReadPosteriorPrecisionInputs(SEXP sQ, SEXP sXtX, int TNoiseFlag,
                                                      SEXP MyWantDiag, SEXP sSigma) {
  PosteriorPrecisionInputs in;
  // The row count is negative for an object without a two-element dim, so the test below catches
  // that case as well as a matrix with no rows.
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

int FillsQ(SEXP sQ, SEXP sXtX, int TNoiseFlag, int ReplayFlag, SEXP MyWantDiag, SEXP sSigma) {
  return FillPosteriorPrecision(
      ReadPosteriorPrecisionInputs(sQ, sXtX, TNoiseFlag, MyWantDiag, sSigma), ReplayFlag);
}

namespace {

// One run of cross-group entries: v[first[k]] op v[second[k]] for k < count.
struct CrossRun {
  // Both vectors hold zero-based positions in sCrossTau, stored as integers or doubles.
  SEXP first;
  SEXP second;
  // Taken from the length of one of the two vectors; checkRun confirms that both are long enough.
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
  // The lengths are tested before the loop below reads count elements from each vector.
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
  // The end is exclusive: a run of 3 from position 4 fits a vector of length 7 but not one of
  // length 6.
  if (p + run.count > wantLength)
    Rf_error("FillCrossWantDiag: the entries from position %lld run past the end of "
             "MyWantDiag (length %lld)",
             static_cast<long long>(p), static_cast<long long>(wantLength));
}

// Relies on checkRun having accepted the same run at the same position, as it tests nothing
// itself. It returns the position just past the run, which is where a following run begins.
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

// For each element of sCrossPos, writes a block of MyWantDiag that starts at that zero-based
// position. Each entry combines two elements of sCrossTau, multiplied for models 3, 6 and 9 and
// added for 4, 7 and 10; models 9 and 10 write two runs back to back. The status is 1 whenever the
// function returns, since bad input raises an R error instead.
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
    // Other models leave before any argument is examined, so MyWantDiag stays untouched and the
    // remaining arguments are not checked.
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
      // A BetaHybridLevel above 1 selects the second pair of index vectors for each group,
      // whatever its flag. Otherwise a flag of exactly 1 selects the first pair.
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
        // The second run uses the second pair whatever the flag, with the two vectors swapped. For
        // example, with sJSecond = {0}, sKSecond = {1}, sCrossTau = {2, 5}, model 9, position 3
        // and a flag of 0, both runs give 10, at want[3] and want[4].
        runs[1] = CrossRun{sKSecond, sJSecond, Rf_xlength(sJSecond)};
        names[2] = "sKSecond";
        names[3] = "sJSecond";
      }
      // Both passes advance this position by the same run lengths, so the writing pass touches
      // exactly the positions that the checking pass approved.
      R_xlen_t at = p;
      for (int r = 0; r < numRuns; ++r) {
        if (pass == 0) {
          // The names come in pairs, so run r uses entries 2r and 2r + 1; they serve only the
          // error messages.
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

// The length of stau sets how many prior scales and shapes are needed. Of sTauFixed only the
// length is used, as the number of leading columns in the record that are not tau groups; NULL
// counts as 0.
GroupVarianceInputs ReadGroupVarianceInputs(SEXP sBeta, SEXP stau, SEXP sTauFixed,
                                            const StructDpBeta_t* StDpBeta, SEXP mtau,
                                            SEXP dftau, SEXP OldBeta, SEXP sTolerance) {
  GroupVarianceInputs in;
  const DoubleVec beta = doubles(sBeta, "sBeta");
  in.beta = beta;
  in.tau = optionalDoubles(stau, "stau");
  in.numFixed = Rf_xlength(sTauFixed);
  const R_xlen_t ntau = in.tau.size;
  in.priorScale = doubles(mtau, "mtau", ntau);
  in.priorShape = doubles(dftau, "dftau", ntau);
  CheckGroupRecord(StDpBeta, in.numFixed, ntau, "SampleTau");
  // Members are rows of the membership matrix, so every member indexes sBeta.
  if (ntau > 0 && StDpBeta->NumRows > beta.size)
    Rf_error("SampleTau: sBeta has %lld elements, fewer than the %d coefficients of the groups",
             static_cast<long long>(beta.size), StDpBeta->NumRows);
  in.groups = StDpBeta;
  // Only the presence of OldBeta and the length of sTolerance choose the rule here; their values
  // are not read.
  in.rule = pointRuleOf(given(OldBeta), Rf_xlength(sTolerance) >= 2);
  return in;
}

// The reader is evaluated as the stage's argument, so it finishes before DrawGroupVariances
// starts, and a failed check leaves by an R error without any draw being made.
int SampleTau(SEXP sBeta, SEXP stau, SEXP sTauFixed, StructDpBeta_t* StDpBeta, SEXP mtau,
              SEXP dftau, SEXP OldBeta, SEXP sTolerance) {
  return corvane::DrawGroupVariances(corvane::ReadGroupVarianceInputs(
      sBeta, stau, sTauFixed, StDpBeta, mtau, dftau, OldBeta, sTolerance));
}

// The size of sXtX fixes p, against which sBeta, sXtY and sfW are checked. Of sY only the length
// is taken; the data enter through sXtX, sXtY and sSumYSq.
NoiseVarianceInputs ReadNoiseVarianceInputs(SEXP sSigma, SEXP sY, SEXP sBeta, SEXP sXtX,
                                            SEXP sXtY, SEXP sfW, SEXP sSumYSq, SEXP smSigma,
                                            SEXP sdfSigma, SEXP sLikelihood, SEXP OldBeta,
                                            SEXP sTolerance) {
  NoiseVarianceInputs in;
  in.n = lengthOf(sY);
  const Matrix XtX = matrix(sXtX, "sXtX");
  const int p = XtX.rows;
  // Has to precede the reads below, which use the row count alone as the number of coefficients.
  if (XtX.cols != p) Rf_error("sXtX must be a square matrix, not %d x %d", p, XtX.cols);
  in.XtX = XtX;
  in.sigma = doubles(sSigma, "sSigma", 1);
  in.beta = doubles(sBeta, "sBeta", p);
  in.XtY = doubles(sXtY, "sXtY", p);
  in.fW = doubles(sfW, "sfW", p);
  in.sumYSq = doubles(sSumYSq, "sSumYSq", 1);
  in.m0 = scalarDouble(smSigma, "smSigma");
  in.nu0 = scalarDouble(sdfSigma, "sdfSigma");
  in.likelihood = doubles(sLikelihood, "sLikelihood", 1);
  in.rule = pointRuleOf(given(OldBeta), Rf_xlength(sTolerance) > 1);
  return in;
}

int UpdateSigma(SEXP sSigma, SEXP sY, SEXP sBeta, SEXP sXtX, SEXP sXtY, SEXP sfW, SEXP sSumYSq,
                SEXP smSigma, SEXP sdfSigma, SEXP sLikelihood, SEXP OldBeta, SEXP sTolerance) {
  return corvane::DrawNoiseVariance(corvane::ReadNoiseVarianceInputs(
      sSigma, sY, sBeta, sXtX, sXtY, sfW, sSumYSq, smSigma, sdfSigma, sLikelihood, OldBeta,
      sTolerance));
}

namespace {

// The checks sit in helpers, so the messages carry the name of the routine that the R caller
// knows.
constexpr const char* kRoutine = "UpdateTNoise";

// Integer vectors are refused rather than converted, because the reader takes REAL() pointers to
// these objects directly. A minLength of 0 checks the type alone.
void requireNumeric(SEXP x, const char* name, R_xlen_t minLength) {
  if (TYPEOF(x) != REALSXP)
    Rf_error("%s: %s must be a numeric (double) vector, not %s", kRoutine, name,
             Rf_type2char(TYPEOF(x)));
  if (XLENGTH(x) < minLength)
    Rf_error("%s: %s has %lld elements, it needs at least %lld", kRoutine, name,
             static_cast<long long>(XLENGTH(x)), static_cast<long long>(minLength));
}

}  // namespace

// Takes the number of observations n from sY and of coefficients p from sBeta, then holds the
// other objects to those sizes. The views built from REAL() point into R's own memory, so what the
// stage writes through them appears in the caller's objects, and they are valid only while those
// objects are.
StudentWeightInputs ReadStudentWeightInputs(SEXP sSigma, SEXP sBeta, SEXP sX, SEXP sY,
                                            SEXP sXtX, SEXP sXtY, SEXP sSumYSq, SEXP sfW,
                                            SEXP VecOWeights, double dfTNoise, SEXP sLikelihood,
                                            SEXP sVecOWeightsSum, SEXP OldBeta,
                                            SEXP sTolerance, SEXP sScaledX) {
  // All objects are checked before the first write, so bad input changes nothing. The
  // statistics are checked here too although the recomputation checks them again: by then the
  // weights would already have been rewritten.
  requireNumeric(sSigma, "sSigma", 1);
  requireNumeric(sBeta, "sBeta", 0);
  requireNumeric(sY, "sY", 0);
  const int p = lengthOf(sBeta);
  const int n = lengthOf(sY);
  const Matrix X = matrix(sX, "UpdateTNoise: sX");
  if (X.rows != n || X.cols != p)
    Rf_error("%s: sX is %d x %d but sY has %d elements and sBeta %d", kRoutine, X.rows, X.cols,
             n, p);
  requireNumeric(VecOWeights, "VecOWeights", 0);
  // The length must match exactly, one weight per observation; a longer vector is refused too.
  if (XLENGTH(VecOWeights) != n)
    Rf_error("%s: VecOWeights has %lld elements but there are %d observations", kRoutine,
             static_cast<long long>(XLENGTH(VecOWeights)), n);
  requireNumeric(sLikelihood, "sLikelihood", 1);
  // One factor is widened first, so p * p is computed in R_xlen_t and cannot overflow int.
  requireNumeric(sXtX, "sXtX", static_cast<R_xlen_t>(p) * p);
  requireNumeric(sXtY, "sXtY", p);
  requireNumeric(sSumYSq, "sSumYSq", 1);
  requireNumeric(sfW, "sfW", 0);

  StudentWeightInputs in;
  in.sigma = {REAL(sSigma), XLENGTH(sSigma)};
  in.beta = {REAL(sBeta), XLENGTH(sBeta)};
  in.y = {REAL(sY), XLENGTH(sY)};
  in.X = X;
  in.weights = {REAL(VecOWeights), XLENGTH(VecOWeights)};
  in.likelihood = {REAL(sLikelihood), XLENGTH(sLikelihood)};
  // Running sum of the weights, when a long enough numeric accumulator is given.
  if (sVecOWeightsSum != R_NilValue && TYPEOF(sVecOWeightsSum) == REALSXP &&
      XLENGTH(sVecOWeightsSum) >= n && n > 0)
    in.weightSum = {REAL(sVecOWeightsSum), XLENGTH(sVecOWeightsSum)};
  in.df = dfTNoise;
  in.rule = pointRuleOf(OldBeta != R_NilValue,
                        sTolerance != R_NilValue && Rf_xlength(sTolerance) >= 2);
  in.fW = {REAL(sfW), XLENGTH(sfW)};
  in.XtY = {REAL(sXtY), XLENGTH(sXtY)};
  in.XtX = {REAL(sXtX), XLENGTH(sXtX)};
  in.sumYSq = {REAL(sSumYSq), XLENGTH(sSumYSq)};
  // Optional: NULL or an object of another type raises no error and leaves the view as it was
  // constructed.
  if (TYPEOF(sScaledX) == REALSXP) in.scaledX = {REAL(sScaledX), XLENGTH(sScaledX)};
  return in;
}

int UpdateTNoise(SEXP sSigma, SEXP sBeta, SEXP sX, SEXP sY, SEXP sXtX, SEXP sXtY, SEXP sSumYSq,
                 SEXP sfW, SEXP VecOWeights, double dfTNoise, SEXP sLikelihood,
                 SEXP sVecOWeightsSum, SEXP OldBeta, SEXP sTolerance, SEXP sScaledX) {
  return corvane::DrawStudentWeights(corvane::ReadStudentWeightInputs(
      sSigma, sBeta, sX, sY, sXtX, sXtY, sSumYSq, sfW, VecOWeights, dfTNoise, sLikelihood,
      sVecOWeightsSum, OldBeta, sTolerance, sScaledX));
}

}  // namespace corvane
