// Console diagnostics for diagnosis by hand.
#ifndef CORVANE_ASSESSMENT_H
#define CORVANE_ASSESSMENT_H

#include "views.h"

namespace corvane {

void PrintVector(const int* values, int n);
void PrintRMatrix(const double* values, int rows, int cols);

}  // namespace corvane

#endif
