#include "assessment/assessment.h"
void PrintVector(const int*, int) {}
void PrintRMatrix(const double*, int, int) {}
void PrintFeatures(SEXP, const char*) {}
