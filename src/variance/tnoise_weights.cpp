#include "variance/variance.h"
int UpdateTNoise(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, double, SEXP, SEXP, SEXP, SEXP) { Rf_error("Student-t noise is not yet available"); }
