#include "variance/variance.h"
StructDpBeta_t* MakeStructDpBeta(SEXP) { Rf_error("MakeStructDpBeta is not yet available"); }
void deleteStDpBeta(StructDpBeta_t*) {}
int GetLenX(const StructDpBeta_t* s, int g) { return s->LenX[g]; }
int FillMyWantDiag(SEXP, SEXP, SEXP, int, int, SEXP, StructDpBeta_t*, SEXP) { Rf_error("FillMyWantDiag is not yet available"); }
int FillsQ(SEXP, SEXP, int, int, SEXP, SEXP) { Rf_error("FillsQ is not yet available"); }
int FillCrossWantDiag(int, int, int, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP) { Rf_error("FillCrossWantDiag is not yet available"); }
