// Stand-alone variance redraws for the cross models 3 and 6, 9, and 4 and 7, which the sampler
// itself does not run. Each routine adds squared coefficients, each divided by another entry of
// the variance vector V (pTau), into entries of V over pairs of positions given by index lists,
// and then redraws V[0 .. NumTau-1] from inverse-gamma distributions with those sums (plus the
// prior scale) as scales and d/2 plus the prior shape as the common shape.
//
// Index lists are numeric R vectors of 0-based positions, truncated toward zero. The caller
// makes sure every position lies inside the array it addresses and that the lists a loop reads
// together are long enough; these routines check nothing and print nothing. The caller holds
// R's random-number state.
#include "frame.h"
#include "augmentation/augmentation.h"
#include "variance/conditionals.h"

namespace corvane {

namespace {

// Entry i of an index list as a 0-based position.
inline int at(const NumberVec& list, R_xlen_t i) { return elementAsInt(list, i); }

inline double squareOver(const double* b, int x, const double* V, int y) {
  return b[x] * b[x] / V[y];
}

// The draw shared by all three routines: V[i] = (V[i] + scale) / Gamma(d/2 + shape, 1), the
// inverse-gamma draw of variance/conditionals.h with shape d/2 + shape and scale V[i] + scale.
int drawVariances(int NumTau, double* V, double d, double PriorScale, double PriorShape) {
  if (NumTau > 0) {
    const double shape = d * 0.5 + PriorShape;
    for (int i = 0; i < NumTau; ++i)
      V[i] = inverseGammaUpdate(InverseGamma{shape, V[i] + PriorScale}, PointRule::Draw);
  }
  return 1;
}

}  // namespace

int CrossImpute36(int NumTau, double* /*pSpare*/, double* pTau, int Mode, double* pBeta,
                  NumberVec sIndexA1, NumberVec sIndexA2, NumberVec sIndexB1,
                  NumberVec sIndexB2, double PriorScale,
                  double PriorShape) {
  double* V = pTau;
  const double* b = pBeta;
  double d;
  if (Mode == 1) {
    const R_xlen_t n = sIndexA1.size;
    for (R_xlen_t i = 0; i < n; ++i) {
      const int a1 = at(sIndexA1, i), b1 = at(sIndexB1, i), b2 = at(sIndexB2, i);
      V[b2] += squareOver(b, a1, V, b1) + squareOver(b, b1, V, a1);
    }
    d = NumTau;
  } else {
    const R_xlen_t n = sIndexA2.size;
    for (R_xlen_t i = 0; i < n; ++i) {
      const int a2 = at(sIndexA2, i), b2 = at(sIndexB2, i);
      V[b2] += squareOver(b, a2, V, b2) + squareOver(b, b2, V, a2);
    }
    d = static_cast<double>(NumTau) - 1.0;
  }
  return drawVariances(NumTau, V, d, PriorScale, PriorShape);
}

int CrossImpute9(int NumTau, double* /*pSpare*/, double* pTau, int Mode, double* pBeta,
                 NumberVec sIndexA1, NumberVec sIndexA2, NumberVec sIndexB1,
                  NumberVec sIndexB2, double PriorScale,
                 double PriorShape) {
  double* V = pTau;
  const double* b = pBeta;
  double d;
  if (Mode == 1) {
    // The first pair's coefficients come first in pBeta; the second pair's follow at offset L.
    const R_xlen_t L = sIndexA1.size;
    for (R_xlen_t i = 0; i < L; ++i) {
      const int a1 = at(sIndexA1, i), b1 = at(sIndexB1, i);
      V[a1] += squareOver(b, a1, V, b1);
      V[b1] += squareOver(b, b1, V, a1);  // divides by the V[a1] just increased
    }
    const int offset = static_cast<int>(L);
    const R_xlen_t m = sIndexA2.size;
    for (R_xlen_t j = 0; j < m; ++j) {
      const int a2 = at(sIndexA2, j), b2 = at(sIndexB2, j);
      V[b2] += squareOver(b, a2 + offset, V, b2) + squareOver(b, b2 + offset, V, a2);
    }
    d = 2.0 * NumTau - 1.0;
  } else {
    const R_xlen_t L = sIndexA2.size;
    for (R_xlen_t i = 0; i < L; ++i) {
      const int a2 = at(sIndexA2, i), b2 = at(sIndexB2, i);
      V[a2] += squareOver(b, a2, V, b2) + squareOver(b, b2, V, a2);
    }
    // Offset L on the first coefficient of the pair only.
    const int offset = static_cast<int>(L);
    for (R_xlen_t j = 0; j < L; ++j) {
      const int a2 = at(sIndexA2, j), b2 = at(sIndexB2, j);
      V[b2] += squareOver(b, a2 + offset, V, b2) + squareOver(b, b2, V, a2);
    }
    d = 2.0 * NumTau - 2.0;
  }
  return drawVariances(NumTau, V, d, PriorScale, PriorShape);
}

int CrossImpute47(int NumTau, double* /*pSpare*/, double* pTau, int Mode, double* pBeta,
                  NumberVec sIndexA1, NumberVec sIndexA2, NumberVec sIndexB1,
                  NumberVec sIndexB2, double PriorScale,
                  double PriorShape) {
  double* V = pTau;
  const double* b = pBeta;
  double d;
  // Here the accumulation target is the loop position itself.
  if (Mode == 1) {
    const R_xlen_t n = sIndexA1.size;
    for (R_xlen_t i = 0; i < n; ++i) {
      const int a1 = at(sIndexA1, i), b1 = at(sIndexB1, i);
      // A position paired with itself: its entry is reset to 1 before the ratios are formed.
      if (corvane::elementAsDouble(sIndexA1, i) == corvane::elementAsDouble(sIndexB1, i))
        V[a1] = 1.0;
      V[i] += squareOver(b, a1, V, b1) + squareOver(b, b1, V, a1);
    }
    d = NumTau;
  } else {
    const R_xlen_t n = sIndexA2.size;
    for (R_xlen_t i = 0; i < n; ++i) {
      const int a2 = at(sIndexA2, i), b2 = at(sIndexB2, i);
      V[i] += squareOver(b, a2, V, b2) + squareOver(b, b2, V, a2);
    }
    d = static_cast<double>(NumTau) - 1.0;
  }
  return drawVariances(NumTau, V, d, PriorScale, PriorShape);
}

}  // namespace corvane
