// The structured coefficient draw: beta ~ N(Q^-1 b, v Q^-1) with Q = X'X + diag(d), for a design
// whose cross-product matrix is mostly empty, as in a diallel, where a pair effect shares rows
// only with the strain effects of its two strains and with the other effects of its own pair.
//
// The columns are split once per call into small blocks that X'X does not connect with each
// other (the eliminated set) and the rest (the dense set). With the eliminated blocks ordered
// first, the Cholesky factor of Q is
//
//     L = [ L_D   0  ]     L_D = blockdiag(chol(Q_bb)),  F_b = (L_b^-1 E_b)',
//         [ F    L_S ]     L_S = chol(Q_SS - sum_b F_b F_b'),
//
// where E_b is the block's coupling to the few dense columns it shares rows with: a factor that
// costs the blocks' small factorisations, their rank updates of the dense set and one dense
// factorisation of the dense set, in place of one of all p columns. The draw is
// beta = L^-T (L^-1 b + sqrt(v) z) in that order of the coefficients: the same distribution as
// the dense draw, from variates z taken in that order.
//
// Everything is allocated with R_alloc (released when the .Call returns or leaves through an
// R error), or, for a design kept from one .Call to the next, the design's own arrays from an
// Arena (released together by its owner); the structures are plain aggregates.
#ifndef CORVANE_SPARSE_DRAW_H
#define CORVANE_SPARSE_DRAW_H

#include "views.h"

#include <cstddef>

namespace corvane {

// Memory that outlives the .Call that allocates it: blocks from malloc chained from head, all
// released by ReleaseArena (a finalizer's work). A plain aggregate: an R error between two
// allocations leaves the blocks allocated so far chained, for the release.
struct Arena {
  void* head = nullptr;
};

// A block of `bytes` bytes (aligned for any type) chained into the arena; an R error when
// memory cannot be had.
void* ArenaAllocate(Arena* arena, std::size_t bytes);
// Frees every block of the arena and leaves it empty.
void ReleaseArena(Arena* arena);

struct SparseDesign {
  // Where AnalyseSparseDesign allocates the design's own arrays (those below): nullptr for
  // R_alloc, else this arena (the analysis's temporaries always come from R_alloc).
  Arena* keep = nullptr;
  int n = 0, p = 0;
  // Rows of X as compressed lists: the columns and values of row i are at
  // rowStart[i] .. rowStart[i + 1] - 1.
  int* rowStart = nullptr;
  int* rowCol = nullptr;
  double* rowVal = nullptr;
  // Distinct rows: rowGroup[i] is the distinct row of observation i, distinctRow[u] the first
  // observation with distinct row u, distinctWeight the summed weights of a cross-product pass.
  int nDistinct = 0;
  int* rowGroup = nullptr;
  int* distinctRow = nullptr;
  double* distinctWeight = nullptr;

  // Eliminated blocks: block b holds the columns blockCols[blockStart[b] .. blockStart[b+1]-1]
  // in increasing order; blocks are ordered by their first column.
  int nBlocks = 0;
  int nEliminated = 0;
  int* blockStart = nullptr;
  int* blockCols = nullptr;
  int* blockOf = nullptr;    // p: block of a column, -1 for a dense column
  int* localIndex = nullptr; // p: index within its block, or within the dense set

  // Dense set: k columns in increasing order.
  int k = 0;
  int* denseCols = nullptr;

  // Dense columns each block shares rows with (dense-set indices, increasing).
  int* coupleStart = nullptr;
  int* coupleIdx = nullptr;

  // X'X: each block's own square (nb x nb, column-major), its coupling E_b (nb x nc,
  // column-major) and the dense set's square A (k x k, column-major, both triangles).
  long long* squareStart = nullptr;
  double* square = nullptr;
  long long* couplingStart = nullptr;
  double* coupling = nullptr;
  double* A = nullptr;
  int* rowBlock = nullptr;  // n: the block of a row's eliminated columns, -1 if it has none
  // The distinct rows' nonzeros, eliminated columns first (entryStart[u] .. entryDense[u] - 1),
  // then dense ones (.. entryStart[u + 1] - 1): index within the block or the dense set, slot
  // among the block's coupled columns (dense ones in a row with a block), value.
  int* entryStart = nullptr;
  int* entryDense = nullptr;
  int* entryLocal = nullptr;
  int* entrySlot = nullptr;
  double* entryVal = nullptr;

  // Work of a draw: the block factors, the L_b^-1 E_b, the dense factor and a vector in the
  // draw's order of the coefficients.
  double* factor = nullptr;
  double* solved = nullptr;
  double* S = nullptr;
  double* u = nullptr;
};

// Largest number of columns in one eliminated block.
constexpr int kSparseMaxBlock = 16;
// Columns sharing rows with more columns than this are kept in the dense set.
constexpr int kSparseMaxDegree = 256;

// The nonzero values of an n x p design, column by column: column c holds the rows
// row[start[c] .. start[c + 1] - 1], in increasing order, with the values val[...], all finite
// and none zero.
struct SparseColumns {
  int n = 0, p = 0;
  const int* start = nullptr;
  const int* row = nullptr;
  const double* val = nullptr;
};

// The nonzero values of the n x p column-major design X (every value finite). Raises an R
// error when there are more than INT_MAX of them or memory cannot be had.
SparseColumns ColumnsOfDense(const double* X, int n, int p);

// Analyses the design X, splits its columns, computes X'X in the split form and allocates the
// draw's work (in design->keep when set). Raises an R error only when memory cannot be had.
void AnalyseSparseDesign(const SparseColumns& X, SparseDesign* design);

// X'WX in the split form for observation weights w (nullptr: all 1), replacing the previous
// values: each distinct row once, with the summed weights of its observations.
void SparseCrossProducts(SparseDesign* design, const double* w);

// Gives each of the count observations obs (0-based, distinct) a distinct row of its own, so
// that its row's values can change (ChangeRowValues) without changing the others': X'X is
// formed again (unit weights). Raises an R error only when memory cannot be had.
void SeparateRows(SparseDesign* design, const int* obs, int count);

// Sets the values of count nonzeros of observation i's row (its own distinct row, see
// SeparateRows) at position[q] (indices into rowCol/rowVal, within the row) to value[q], and
// changes X'WX in the split form by weight (x_new x_new' - x_old x_old'). work holds as many
// doubles as the row has nonzeros.
void ChangeRowValues(SparseDesign* design, int i, int count, const int* position,
                     const double* value, double weight, double* work);

// One draw. d: the p diagonal additions (original column order), b: the p-vector of the
// linear term (original order), v: the variance factor, z: p standard normal variates in the
// draw's order, or nullptr to draw them with norm_rand() after the factorisation (in that
// order). Writes beta (original order). Returns 1, or -1 when Q is not numerically positive
// definite (then nothing is drawn and beta is untouched).
int SparseDraw(SparseDesign* design, const double* d, const double* b, double v,
               const double* z, double* beta);

// Position of each column in the draw's order (eliminated blocks first, then the dense set).
int SparsePosition(const SparseDesign& design, int column);

}  // namespace corvane

#endif
