#include "regression/regression.h"
int DrawABayesRegression(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP) { Rf_error("DrawABayesRegression is not yet available"); }
int DrawABayesRegression(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP) { Rf_error("DrawABayesRegression is not yet available"); }
