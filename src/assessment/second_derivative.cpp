#include "RDiallel/entries.h"
extern "C" SEXP FillSecondDerivative(SEXP, SEXP, SEXP, SEXP) { Rf_error("FillSecondDerivative is not yet available"); }
