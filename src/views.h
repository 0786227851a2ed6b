// The view types: a pointer and sizes over memory that an R object owns, nothing more. Every
// layer uses them (the kernels take them, the frame's checked readers make them from R
// objects), so this header sits below all of them and includes nothing of the library.
//
// A view is trivially destructible: an R error that long-jumps past one leaks nothing. The
// mutable views (DoubleVec, IntVec, Matrix) write through to their R object, like a span; the
// read-only views (ConstDoubleVec, ConstIntVec, ConstMatrix) are what a routine takes for an
// input it must not change, and every mutable view converts to its read-only one.
#ifndef CORVANE_VIEWS_H
#define CORVANE_VIEWS_H

#ifndef R_NO_REMAP
#define R_NO_REMAP
#endif
#ifndef USE_FC_LEN_T
#define USE_FC_LEN_T
#endif

#include <Rinternals.h>  // R_xlen_t and SEXP, no more

namespace corvane {

struct ConstDoubleVec {
  const double* data = nullptr;
  R_xlen_t size = 0;
  const double& operator[](R_xlen_t i) const { return data[i]; }
};

struct ConstIntVec {
  const int* data = nullptr;
  R_xlen_t size = 0;
  const int& operator[](R_xlen_t i) const { return data[i]; }
};

// Column-major double matrix; element (r, c) at c * rows + r.
struct ConstMatrix {
  const double* data = nullptr;
  int rows = 0;
  int cols = 0;
  const double& operator()(int r, int c) const {
    return data[static_cast<R_xlen_t>(c) * rows + r];
  }
};

struct DoubleVec {
  double* data = nullptr;
  R_xlen_t size = 0;
  double& operator[](R_xlen_t i) const { return data[i]; }
  operator ConstDoubleVec() const { return {data, size}; }
};

struct IntVec {
  int* data = nullptr;
  R_xlen_t size = 0;
  int& operator[](R_xlen_t i) const { return data[i]; }
  operator ConstIntVec() const { return {data, size}; }
};

struct Matrix {
  double* data = nullptr;
  int rows = 0;
  int cols = 0;
  double& operator()(int r, int c) const { return data[static_cast<R_xlen_t>(c) * rows + r]; }
  operator ConstMatrix() const { return {data, rows, cols}; }
};

// A counter cell the routine writes, element 0 of an integer or of a numeric vector (the block
// counters of the blocked coefficient draw): exactly one of the two pointers is set.
struct CountCell {
  int* asInt = nullptr;
  double* asReal = nullptr;
  void write(int v) const {
    if (asInt != nullptr)
      *asInt = v;
    else
      *asReal = v;
  }
};

// An integer or numeric vector of codes or positions (R lets either type stand for integers):
// exactly one of the two pointers is set, or neither for an empty or absent vector. Its
// elements are read by the numeric-scalar rule of frame.h (elementAsInt) and written as the
// vector's own type.
struct NumberVec {
  int* ints = nullptr;
  double* reals = nullptr;
  R_xlen_t size = 0;
};

// Writes values[0 .. n - 1] to target[0], target[stride], ...: into a row of a column-major
// matrix with `stride` rows. The stride may exceed an int, so this is no BLAS copy.
inline void copyToRow(const double* values, R_xlen_t n, double* target, R_xlen_t stride) {
  for (R_xlen_t i = 0; i < n; ++i) target[i * stride] = values[i];
}

}  // namespace corvane

#endif
