// Console diagnostics for looking at the sampler's data by hand: the start of an integer array in
// R's vector syntax and the top-left corner of a matrix as an rbind expression that can be
// pasted back into R, both from plain arrays (PrintFeatures, the third printer, takes an R object
// and lives with the glue: RDiallel/console_features.cpp). Everything goes through R's console
// printer and ends with a console flush.
#include "frame.h"
#include "assessment/assessment.h"

namespace corvane {

void PrintVector(const int* values, int n) {
  if (n <= 0) {
    Rprintf("c( )");
    R_FlushConsole();
    return;
  }
  const int shown = n < 10 ? n : 10;
  Rprintf("c( ");
  for (int i = 0; i < shown - 1; ++i) Rprintf(" %d,", values[i]);
  if (n > 10) {
    Rprintf(" %d, ... )\n", values[shown - 1]);
  } else {
    Rprintf(" %d)", values[shown - 1]);
  }
  R_FlushConsole();
}

namespace {

// One element of a printed row: fixed-point above 0.001 in magnitude (NaN is not above),
// exponent format otherwise; nine digits when at most five columns are shown, fewer beyond.
void printElement(double x, bool wide, bool last) {
  const bool fixed = std::fabs(x) > 0.001;
  if (!wide) {
    if (fixed) Rprintf(last ? " %.9f )" : " %.9f,", x);
    else Rprintf(last ? " %.9e )" : " %.9e,", x);
  } else {
    if (fixed) Rprintf(last ? " %.3f )" : " %.3f,", x);
    else Rprintf(last ? " %.4e)" : " %.4e,", x);
  }
}

}  // namespace

void PrintRMatrix(const double* values, int rows, int cols) {
  const int shownRows = rows < 8 ? rows : 8;
  const int shownCols = cols < 8 ? cols : 8;
  const bool wide = shownCols > 5;
  R_FlushConsole();
  Rprintf("  rbind( \n");
  for (int i = 0; i < shownRows; ++i) {
    if (shownCols <= 0) {
      // A matrix without columns: each row is an empty vector.
      Rprintf("c( )");
    } else {
      Rprintf("c( ");
      for (int j = 0; j < shownCols; ++j)
        printElement(values[i + static_cast<R_xlen_t>(j) * rows], wide, j == shownCols - 1);
    }
    Rprintf(i < shownRows - 1 ? "," : " ) \n");
    Rprintf("\n");
    R_FlushConsole();
  }
  if (shownRows <= 0) R_FlushConsole();
}

}  // namespace corvane
