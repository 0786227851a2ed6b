#include "RDiallel/entries.h"
extern "C" SEXP DoMeAMatrixMatch(SEXP, SEXP) { Rf_error("DoMeAMatrixMatch is not yet available"); }
extern "C" SEXP CreateNewVector(SEXP, SEXP) { Rf_error("CreateNewVector is not yet available"); }
