#include "regression/regression.h"
int CalculateCholAndInverse(SEXP, SEXP, SEXP) { Rf_error("CalculateCholAndInverse is not yet available"); }
int CalculateCholAndInverse(SEXP, SEXP, SEXP, SEXP, SEXP) { Rf_error("CalculateCholAndInverse is not yet available"); }
