#include "RDiallel/entries.h"
#include "variates/truncated.h"
double rTruncNorm2(double, double) { Rf_error("rTruncNorm2 is not yet available"); }
double rTruncNorm(double, double, double, double) { Rf_error("rTruncNorm is not yet available"); }
extern "C" SEXP rTNorm(SEXP, SEXP, SEXP, SEXP, SEXP) { Rf_error("rTNorm is not yet available"); }
