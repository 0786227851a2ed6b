// FillSecondDerivative: the per-observation exponential factors exp(X * alpha) of a model with an
// exponential link, written into the caller's vector sExp.
#include "entries.h"

// Internal code lives in namespace corvane; the .Call entries here are extern "C".
using namespace corvane;

extern "C" SEXP FillSecondDerivative(SEXP sX, SEXP /*sSpare: accepted, never read*/, SEXP Alpha,
                                     SEXP sExp) {
  using namespace corvane;
  const Matrix x = matrix(sX, "sX");
  const int n = x.rows;
  const int p = x.cols;
  const DoubleVec alpha = doubles(Alpha, "Alpha");
  if (alpha.size != p) Rf_error("FillSecondDerivative: Alpha and sX are wrong!\n");
  const DoubleVec out = doubles(sExp, "sExp");
  if (out.size != n) Rf_error("FillSecondDerivative: sExp is not right length!\n");
  // dgemv must not read its input through the vector it writes.
  if (sExp == sX || sExp == Alpha)
    Rf_error("sExp must be a separate object from sX and Alpha (it is overwritten)");
  if (n == 0) return sExp;

  if (p == 0) {
    // An empty product is 0; dgemv would return without touching sExp.
    for (int i = 0; i < n; ++i) out[i] = 0.0;
  } else {
    const char trans = 'N';
    const double one = 1.0;
    const double zero = 0.0;
    const int inc = 1;
    F77_CALL(dgemv)(&trans, &n, &p, &one, x.data, &n, alpha.data, &inc, &zero, out.data,
                    &inc FCONE);
  }
  for (int i = 0; i < n; ++i) out[i] = std::exp(out[i]);
  return sExp;
}
