#include "variance/variance.h"
int SampleTau(SEXP, SEXP, SEXP, StructDpBeta_t*, SEXP, SEXP, SEXP, SEXP) { Rf_error("SampleTau is not yet available"); }
