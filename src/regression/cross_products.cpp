#include "regression/regression.h"
int CalculateWeightedXtXandXtY(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP) { Rf_error("Student-t noise is not yet available"); }
int RecalculateUnweightedXtXandXtY(SEXP, SEXP, SEXP, SEXP, SEXP) { Rf_error("RecalculateUnweightedXtXandXtY is not yet available"); }
