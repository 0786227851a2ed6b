#include "RDiallel/entries.h"
extern "C" SEXP CCalculateDIC(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP) { Rf_error("CCalculateDIC is not yet available"); }
