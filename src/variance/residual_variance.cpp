#include "variance/variance.h"
int UpdateSigma(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP) { Rf_error("UpdateSigma is not yet available"); }
