#include "augmentation/augmentation.h"
int CrossImpute36(int, double*, double*, int, double*, SEXP, SEXP, SEXP, SEXP, double, double) { Rf_error("CrossImpute36 is not yet available"); }
int CrossImpute9(int, double*, double*, int, double*, SEXP, SEXP, SEXP, SEXP, double, double) { Rf_error("CrossImpute9 is not yet available"); }
int CrossImpute47(int, double*, double*, int, double*, SEXP, SEXP, SEXP, SEXP, double, double) { Rf_error("CrossImpute47 is not yet available"); }
