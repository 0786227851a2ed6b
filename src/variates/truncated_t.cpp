#include "RDiallel/entries.h"
#include "variates/truncated.h"
double rTruncT2(double, double, double) { Rf_error("rTruncT2 is not yet available"); }
extern "C" SEXP rTT(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP) { Rf_error("rTT is not yet available"); }
