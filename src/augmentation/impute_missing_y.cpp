#include "augmentation/augmentation.h"
int ImputeMissingY(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, int, SEXP, int) { Rf_error("imputation of missing responses is not yet available"); }
