// PrintFeatures: one console line saying what kind of R object a handle refers to, for looking at
// the sampler's data by hand. It reads an R object, so it lives here with the glue rather than
// with the array printers of assessment/; like them it prints through R's console printer and
// ends with a console flush.
#include "RDiallel/stages.h"

namespace corvane {

void PrintFeatures(SEXP x, const char* name) {
  if (name == nullptr) name = "(unnamed)";
  if (x == nullptr) {
    Rprintf("Object %s is a NULL pointer\n", name);
  } else if (x == R_NilValue) {
    Rprintf("Object %s is a NIL\n", name);
  } else if (TYPEOF(x) == INTSXP) {
    if (XLENGTH(x) > 0)
      Rprintf("Object %s is an integer array of length %d, first member %d\n", name,
              corvane::lengthOf(x), INTEGER(x)[0]);
    else
      Rprintf("Object %s is an integer array of length 0\n", name);
  } else if (TYPEOF(x) == REALSXP) {
    if (XLENGTH(x) > 0)
      Rprintf("Object %s is a real array of length %d, first member %f\n", name,
              corvane::lengthOf(x), REAL(x)[0]);
    else
      Rprintf("Object %s is a real array of length 0\n", name);
  } else {
    Rprintf("I don't know what %s is! \n", name);
  }
  R_FlushConsole();
}

}  // namespace corvane
