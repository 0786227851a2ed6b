// CCalculateDIC: window averages of recorded sampler chains, the ingredients of a deviance
// information criterion. Each chain is one sCodaChain matrix (one row per iteration; the
// coefficients first, the noise variance in the last column) and one likelihood vector (one
// element per iteration). The caller forms the criterion from the three averages written here.
//
// Every argument is checked before anything is written, so a rejected call leaves the three
// result objects as they were.
#include <climits>
#include <cstdio>

#include "entries.h"

// Internal code lives in namespace corvane; the .Call entries here are extern "C".
using namespace corvane;

namespace {

using corvane::DoubleVec;
using corvane::Matrix;

// Name of list element i (0-based) as R shows it, e.g. "sCodaChains[[2]]".
void elementName(char* buffer, size_t size, const char* list, R_xlen_t i) {
  std::snprintf(buffer, size, "%s[[%lld]]", list, static_cast<long long>(i) + 1);
}

// The switch: an integer value other than 0, or a numeric value above 0.
bool readSwitch(SEXP x, const char* name) {
  corvane::requireScalar(x, name);
  return TYPEOF(x) == INTSXP ? INTEGER(x)[0] != 0 : REAL(x)[0] > 0.0;
}

// Average of elements first..last (0-based, inclusive) taken from offset `offset` on in every
// element of `list` (a chain column: offset = column * rows; a likelihood vector: offset 0).
// Plain mode: the running sum, chain by chain, times the reciprocal of the number of terms
// (non-finite values propagate). Skipping mode: the sum of the finite values divided by their
// count (0/0, NaN, when there is none).
double windowAverage(SEXP list, R_xlen_t numChains, R_xlen_t offset, int first, int last,
                     bool skip) {
  double sum = 0.0;
  double count = 0.0;
  for (R_xlen_t k = 0; k < numChains; ++k) {
    const double* values = REAL(VECTOR_ELT(list, k)) + offset;
    for (int r = first; r <= last; ++r) {
      const double v = values[r];
      if (!skip) {
        sum += v;
      } else if (R_FINITE(v)) {
        sum += v;
        count += 1.0;
      }
    }
  }
  if (skip) return sum / count;
  return sum * (1.0 / (static_cast<double>(last - first + 1) * static_cast<double>(numChains)));
}

}  // namespace

extern "C" SEXP CCalculateDIC(SEXP sCodaChains, SEXP meanBeta, SEXP sMeanSigma, SEXP sStart,
                              SEXP sEnd, SEXP sChainLikelihoods, SEXP sMeanLikelihood,
                              SEXP sSkipNonFinite) {
  using namespace corvane;
  char name[64];

  const int start = scalarInt(sStart, "sStart");
  const int end = scalarInt(sEnd, "sEnd");

  if (TYPEOF(sCodaChains) != VECSXP || XLENGTH(sCodaChains) < 1)
    Rf_error("sCodaChains must be a non-empty list of chain matrices (got %s of length %lld)",
             Rf_type2char(TYPEOF(sCodaChains)), static_cast<long long>(Rf_xlength(sCodaChains)));
  const R_xlen_t numChains = XLENGTH(sCodaChains);
  elementName(name, sizeof name, "sCodaChains", 0);
  const Matrix first = matrix(VECTOR_ELT(sCodaChains, 0), name);
  const int numRows = first.rows;
  const int numCols = first.cols;

  DoubleVec means = doubles(meanBeta, "meanBeta");
  if (numCols < means.size) Rf_error("meanBeta is Too Long, Cant CalculateDIC\n");
  if (start > numRows || start <= 0 || start >= end || end < 0 || end > numRows)
    Rf_error("Bad Start and End Inputs!\n");
  // The noise variance sits in the last column, so a chain needs at least one column.
  if (numCols < 1)
    Rf_error("%s has no columns: the last column must hold the noise variance", name);

  for (R_xlen_t k = 1; k < numChains; ++k) {
    elementName(name, sizeof name, "sCodaChains", k);
    matrixOf(VECTOR_ELT(sCodaChains, k), name, numRows, numCols);
  }

  if (TYPEOF(sChainLikelihoods) != VECSXP)
    Rf_error("sChainLikelihoods must be a list of likelihood vectors, not %s",
             Rf_type2char(TYPEOF(sChainLikelihoods)));
  if (XLENGTH(sChainLikelihoods) != numChains)
    Rf_error("sChainLikelihoods has %lld element(s) but sCodaChains has %lld: one likelihood "
             "vector per chain is needed",
             static_cast<long long>(XLENGTH(sChainLikelihoods)),
             static_cast<long long>(numChains));
  for (R_xlen_t k = 0; k < numChains; ++k) {
    elementName(name, sizeof name, "sChainLikelihoods", k);
    doubles(VECTOR_ELT(sChainLikelihoods, k), name, end);
  }

  DoubleVec meanSigma = doubles(sMeanSigma, "sMeanSigma", 1);
  DoubleVec meanLikelihood = doubles(sMeanLikelihood, "sMeanLikelihood", 1);
  const bool skip = readSwitch(sSkipNonFinite, "sSkipNonFinite");

  // The three outputs must not be one another nor any chain read after they are written.
  {
    const R_xlen_t nLists = 2 * numChains;
    if (nLists > INT_MAX - 3) Rf_error("sCodaChains has too many chains");
    ArgumentUse* list =
        reinterpret_cast<ArgumentUse*>(R_alloc(3 + nLists, sizeof(ArgumentUse)));
    list[0] = writes(meanBeta, "meanBeta");
    list[1] = writes(sMeanSigma, "sMeanSigma");
    list[2] = writes(sMeanLikelihood, "sMeanLikelihood");
    for (R_xlen_t k = 0; k < numChains; ++k) {
      list[3 + k] = ArgumentUse{VECTOR_ELT(sCodaChains, k), "sCodaChains", false, k};
      list[3 + numChains + k] =
          ArgumentUse{VECTOR_ELT(sChainLikelihoods, k), "sChainLikelihoods", false, k};
    }
    RefuseAliasing(list, static_cast<int>(3 + nLists));
  }

  // Rows of the window, 0-based.
  const int firstRow = start - 1;
  const int lastRow = end - 1;

  for (R_xlen_t c = 0; c < means.size; ++c)
    means[c] = windowAverage(sCodaChains, numChains, c * numRows, firstRow, lastRow, skip);

  meanSigma[0] = windowAverage(sCodaChains, numChains, static_cast<R_xlen_t>(numCols - 1) * numRows,
                               firstRow, lastRow, skip);

  // As many likelihood vectors as chains (checked above), so the plain mode's divisor holds.
  meanLikelihood[0] = windowAverage(sChainLikelihoods, numChains, 0, firstRow, lastRow, skip);
  return meanBeta;
}
