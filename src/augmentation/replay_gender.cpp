#include "augmentation/augmentation.h"
int ReplayGender(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, int) { Rf_error("imputation of unknown sex is not yet available"); }
