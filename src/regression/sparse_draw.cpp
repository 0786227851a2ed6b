// The structured coefficient draw (see sparse_draw.h): the split of the design's columns into
// small eliminated blocks and a dense set, X'X in that split form, and the draw itself.
#include "frame.h"
#include "regression/sparse_draw.h"

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace corvane {

namespace {

template <class T>
T* allocate(std::size_t count) {
  if (count > static_cast<std::size_t>(PTRDIFF_MAX) / sizeof(T))
    Rf_error("the sparse draw cannot allocate %.0f elements", static_cast<double>(count));
  return reinterpret_cast<T*>(R_alloc(count > 0 ? count : 1, sizeof(T)));
}

template <class T>
T* allocateFilled(std::size_t count, T value) {
  T* x = allocate<T>(count);
  for (std::size_t i = 0; i < count; ++i) x[i] = value;
  return x;
}

// An array of the design itself (kept while the design is used): from the design's arena when
// it has one, else with R_alloc. The analysis's temporaries come from allocate().
template <class T>
T* keep(const SparseDesign* D, std::size_t count) {
  if (D->keep == nullptr) return allocate<T>(count);
  if (count > static_cast<std::size_t>(PTRDIFF_MAX) / sizeof(T))
    Rf_error("the sparse draw cannot allocate %.0f elements", static_cast<double>(count));
  return static_cast<T*>(ArenaAllocate(D->keep, (count > 0 ? count : 1) * sizeof(T)));
}

template <class T>
T* keepFilled(const SparseDesign* D, std::size_t count, T value) {
  T* x = keep<T>(D, count);
  for (std::size_t i = 0; i < count; ++i) x[i] = value;
  return x;
}

int findRoot(int* parent, int c) {
  while (parent[c] != c) {
    parent[c] = parent[parent[c]];
    c = parent[c];
  }
  return c;
}

// In-place Cholesky factor (lower triangle) of the nb x nb column-major square L; false when a
// pivot is not positive (or not a number).
bool smallCholesky(double* L, int nb) {
  for (int j = 0; j < nb; ++j) {
    double s = L[j + j * nb];
    for (int l = 0; l < j; ++l) s -= L[j + l * nb] * L[j + l * nb];
    if (!(s > 0.0) || !std::isfinite(s)) return false;
    const double pivot = std::sqrt(s);
    L[j + j * nb] = pivot;
    for (int i = j + 1; i < nb; ++i) {
      double r = L[i + j * nb];
      for (int l = 0; l < j; ++l) r -= L[i + l * nb] * L[j + l * nb];
      L[i + j * nb] = r / pivot;
    }
  }
  return true;
}

// x := L^-1 x and x := L^-T x for the lower factor L of order nb.
void forwardSolve(const double* L, int nb, double* x) {
  for (int i = 0; i < nb; ++i) {
    double r = x[i];
    for (int l = 0; l < i; ++l) r -= L[i + l * nb] * x[l];
    x[i] = r / L[i + i * nb];
  }
}

void backwardSolve(const double* L, int nb, double* x) {
  for (int i = nb - 1; i >= 0; --i) {
    double r = x[i];
    for (int l = i + 1; l < nb; ++l) r -= L[l + i * nb] * x[l];
    x[i] = r / L[i + i * nb];
  }
}

}  // namespace

void* ArenaAllocate(Arena* arena, std::size_t bytes) {
  // Each block starts with the link to the previous one, padded to keep the data aligned.
  constexpr std::size_t header = sizeof(std::max_align_t);
  if (bytes > static_cast<std::size_t>(PTRDIFF_MAX) - header)
    Rf_error("the sparse draw cannot allocate %.0f bytes", static_cast<double>(bytes));
  void* block = std::malloc(header + bytes);
  if (block == nullptr)
    Rf_error("the sparse draw cannot allocate %.0f bytes", static_cast<double>(bytes));
  *static_cast<void**>(block) = arena->head;
  arena->head = block;
  return static_cast<char*>(block) + header;
}

void ReleaseArena(Arena* arena) {
  void* block = arena->head;
  while (block != nullptr) {
    void* previous = *static_cast<void**>(block);
    std::free(block);
    block = previous;
  }
  arena->head = nullptr;
}

SparseColumns ColumnsOfDense(const double* X, int n, int p) {
  SparseColumns out;
  out.n = n;
  out.p = p;
  int* start = allocate<int>(static_cast<std::size_t>(p) + 1);
  long long nnz = 0;
  start[0] = 0;
  for (int c = 0; c < p; ++c) {
    const double* col = X + static_cast<R_xlen_t>(c) * n;
    for (int i = 0; i < n; ++i) nnz += col[i] != 0.0;
    if (nnz > INT_MAX) Rf_error("the design has too many nonzero values for the sparse draw");
    start[c + 1] = static_cast<int>(nnz);
  }
  int* row = allocate<int>(nnz);
  double* val = allocate<double>(nnz);
  for (int c = 0, at = 0; c < p; ++c) {
    const double* col = X + static_cast<R_xlen_t>(c) * n;
    for (int i = 0; i < n; ++i)
      if (col[i] != 0.0) {
        row[at] = i;
        val[at++] = col[i];
      }
  }
  out.start = start;
  out.row = row;
  out.val = val;
  return out;
}

namespace {

// The graph of X'X: the degree of each column (columns that share a row with it, counted up to
// one past the cap) and the neighbour lists of the columns within the cap.
struct ColumnGraph {
  int* degree = nullptr;
  long long* adjStart = nullptr;
  int* adj = nullptr;
};

void compressRows(const SparseColumns& X, SparseDesign* D) {
  const int n = X.n, p = X.p;
  const int* colStart = X.start;
  const int* colRow = X.row;
  const int nnz = colStart[p];
  // The rows of X as compressed lists, each in increasing order of its columns.
  int* rowCount = allocateFilled<int>(n, 0);
  for (int q = 0; q < nnz; ++q) ++rowCount[colRow[q]];
  D->rowStart = keep<int>(D, static_cast<std::size_t>(n) + 1);
  D->rowStart[0] = 0;
  for (int i = 0; i < n; ++i) D->rowStart[i + 1] = D->rowStart[i] + rowCount[i];
  D->rowCol = keep<int>(D, nnz);
  D->rowVal = keep<double>(D, nnz);
  int* cursor = allocate<int>(n);
  for (int i = 0; i < n; ++i) cursor[i] = D->rowStart[i];
  for (int c = 0; c < p; ++c)
    for (int q = colStart[c]; q < colStart[c + 1]; ++q) {
      const int i = colRow[q];
      D->rowCol[cursor[i]] = c;
      D->rowVal[cursor[i]++] = X.val[q];
    }

}

void findDistinctRows(SparseDesign* D) {
  const int n = D->n;
  // Distinct rows: observations of one cross and sex share their design row, so X'WX is formed
  // from the distinct rows, each with the sum of its observations' weights. Rows are grouped
  // by a hash of their content and compared in full within a group of equal hashes.
  std::uint64_t* hash = allocate<std::uint64_t>(n);
  for (int i = 0; i < n; ++i) {
    std::uint64_t h = 1469598103934665603ULL;
    const auto mix = [&h](std::uint64_t v) {
      h ^= v;
      h *= 1099511628211ULL;
    };
    for (int q = D->rowStart[i]; q < D->rowStart[i + 1]; ++q) {
      std::uint64_t bits;
      std::memcpy(&bits, &D->rowVal[q], sizeof bits);
      mix(static_cast<std::uint64_t>(D->rowCol[q]));
      mix(bits);
    }
    mix(static_cast<std::uint64_t>(D->rowStart[i + 1] - D->rowStart[i]));
    hash[i] = h;
  }
  int* byHash = allocate<int>(n);
  for (int i = 0; i < n; ++i) byHash[i] = i;
  std::sort(byHash, byHash + n, [hash](int x, int y) {
    return hash[x] != hash[y] ? hash[x] < hash[y] : x < y;
  });
  const auto sameRow = [D](int x, int y) {
    const int lx = D->rowStart[x + 1] - D->rowStart[x];
    if (lx != D->rowStart[y + 1] - D->rowStart[y]) return false;
    for (int q = 0; q < lx; ++q)
      if (D->rowCol[D->rowStart[x] + q] != D->rowCol[D->rowStart[y] + q] ||
          !(D->rowVal[D->rowStart[x] + q] == D->rowVal[D->rowStart[y] + q]))
        return false;
    return true;
  };
  D->rowGroup = keep<int>(D, n);
  D->distinctRow = keep<int>(D, n);
  int nDistinct = 0;
  for (int q = 0; q < n; ++q) {
    const int i = byHash[q];
    const bool joins = q > 0 && hash[byHash[q - 1]] == hash[i] &&
                       sameRow(D->distinctRow[nDistinct - 1], i);
    if (!joins) D->distinctRow[nDistinct++] = i;
    D->rowGroup[i] = nDistinct - 1;
  }
  D->nDistinct = nDistinct;
  D->distinctWeight = keep<double>(D, nDistinct);

}

ColumnGraph columnGraph(const SparseColumns& X, const SparseDesign* D, int* mark) {
  const int p = X.p;
  const int* colStart = X.start;
  const int* colRow = X.row;
  // Degree of each column in the graph of X'X (columns that share a row with it), counted up to
  // one past the cap, and the neighbour lists of the columns within the cap.
  int* degree = allocate<int>(p);
  for (int a = 0; a < p; ++a) {
    int deg = 0;
    for (int q = colStart[a]; q < colStart[a + 1] && deg <= kSparseMaxDegree; ++q) {
      const int i = colRow[q];
      for (int r = D->rowStart[i]; r < D->rowStart[i + 1]; ++r) {
        const int c = D->rowCol[r];
        if (c != a && mark[c] != a) {
          mark[c] = a;
          ++deg;
        }
      }
    }
    degree[a] = std::min(deg, kSparseMaxDegree + 1);
  }
  long long* adjStart = allocate<long long>(static_cast<std::size_t>(p) + 1);
  adjStart[0] = 0;
  for (int a = 0; a < p; ++a)
    adjStart[a + 1] = adjStart[a] + (degree[a] <= kSparseMaxDegree ? degree[a] : 0);
  int* adj = allocate<int>(adjStart[p]);
  for (int a = 0; a < p; ++a) mark[a] = -1;
  for (int a = 0; a < p; ++a) {
    if (degree[a] > kSparseMaxDegree) continue;
    long long at = adjStart[a];
    for (int q = colStart[a]; q < colStart[a + 1]; ++q) {
      const int i = colRow[q];
      for (int r = D->rowStart[i]; r < D->rowStart[i + 1]; ++r) {
        const int c = D->rowCol[r];
        if (c != a && mark[c] != a) {
          mark[c] = a;
          adj[at++] = c;
        }
      }
    }
  }

  return ColumnGraph{degree, adjStart, adj};
}

// Fills parent (the blocks as a union-find forest) and eliminated (0/1 per column).
void splitColumns(const ColumnGraph& g, int p, int* mark, int* parent, char* eliminated) {
  const int* degree = g.degree;
  const long long* adjStart = g.adjStart;
  const int* adj = g.adj;
  // The split: columns in increasing order of degree (then of index) join the eliminated set
  // when the blocks they would merge with stay within kSparseMaxBlock columns. Every pair of
  // eliminated columns that share a row end in one block, so X'X has no entry between blocks.
  int nCand = 0;
  int* cand = allocate<int>(p);
  for (int a = 0; a < p; ++a)
    if (degree[a] <= kSparseMaxDegree) cand[nCand++] = a;
  std::sort(cand, cand + nCand, [degree](int x, int y) {
    return degree[x] != degree[y] ? degree[x] < degree[y] : x < y;
  });
  int* size = allocateFilled<int>(p, 0);
  int* roots = allocate<int>(kSparseMaxDegree + 1);
  for (int a = 0; a < p; ++a) mark[a] = -1;
  for (int q = 0; q < nCand; ++q) {
    const int c = cand[q];
    int nRoots = 0, total = 1;
    for (long long e = adjStart[c]; e < adjStart[c + 1] && total <= kSparseMaxBlock; ++e) {
      const int nb = adj[e];
      if (!eliminated[nb]) continue;
      const int r = findRoot(parent, nb);
      if (mark[r] == c) continue;
      mark[r] = c;
      roots[nRoots++] = r;
      total += size[r];
    }
    if (total > kSparseMaxBlock) continue;
    eliminated[c] = 1;
    parent[c] = c;
    size[c] = total;
    for (int k = 0; k < nRoots; ++k) parent[roots[k]] = c;
  }

}

void orderBlocks(SparseDesign* D, int* parent, const char* eliminated) {
  const int p = D->p;
  // Blocks in the order of their first column, columns within a block in increasing order.
  int* blockOfRoot = allocateFilled<int>(p, -1);
  D->blockOf = keepFilled<int>(D, p, -1);
  D->localIndex = keep<int>(D, p);
  int nBlocks = 0, nElim = 0;
  for (int c = 0; c < p; ++c) {
    if (!eliminated[c]) continue;
    const int r = findRoot(parent, c);
    if (blockOfRoot[r] < 0) blockOfRoot[r] = nBlocks++;
    D->blockOf[c] = blockOfRoot[r];
    ++nElim;
  }
  D->nBlocks = nBlocks;
  D->nEliminated = nElim;
  D->blockStart = keepFilled<int>(D, static_cast<std::size_t>(nBlocks) + 1, 0);
  for (int c = 0; c < p; ++c)
    if (D->blockOf[c] >= 0) ++D->blockStart[D->blockOf[c] + 1];
  for (int b = 0; b < nBlocks; ++b) D->blockStart[b + 1] += D->blockStart[b];
  D->blockCols = keep<int>(D, nElim);
  int* fill = allocate<int>(nBlocks);
  for (int b = 0; b < nBlocks; ++b) fill[b] = D->blockStart[b];
  for (int c = 0; c < p; ++c) {
    const int b = D->blockOf[c];
    if (b < 0) continue;
    D->localIndex[c] = fill[b] - D->blockStart[b];
    D->blockCols[fill[b]++] = c;
  }
  D->k = p - nElim;
  D->denseCols = keep<int>(D, D->k);
  for (int c = 0, r = 0; c < p; ++c)
    if (D->blockOf[c] < 0) {
      D->localIndex[c] = r;
      D->denseCols[r++] = c;
    }

}

void coupleBlocks(SparseDesign* D, const ColumnGraph& g, const char* eliminated, int* mark) {
  const int p = D->p;
  const int nBlocks = D->nBlocks;
  const int* degree = g.degree;
  const long long* adjStart = g.adjStart;
  const int* adj = g.adj;
  // Dense columns each block shares rows with.
  long long coupleTotal = 0;
  for (int c = 0; c < p; ++c)
    if (eliminated[c]) coupleTotal += degree[c];
  int* coupleBuffer = keep<int>(D, coupleTotal);
  D->coupleStart = keep<int>(D, static_cast<std::size_t>(nBlocks) + 1);
  D->coupleStart[0] = 0;
  for (int a = 0; a < p; ++a) mark[a] = -1;
  int used = 0;
  for (int b = 0; b < nBlocks; ++b) {
    const int first = used;
    for (int q = D->blockStart[b]; q < D->blockStart[b + 1]; ++q) {
      const int c = D->blockCols[q];
      for (long long e = adjStart[c]; e < adjStart[c + 1]; ++e) {
        const int nb = adj[e];
        if (eliminated[nb] || mark[nb] == b) continue;
        mark[nb] = b;
        coupleBuffer[used++] = D->localIndex[nb];
      }
    }
    std::sort(coupleBuffer + first, coupleBuffer + used);
    D->coupleStart[b + 1] = used;
  }
  D->coupleIdx = coupleBuffer;

}

void layoutCrossProducts(SparseDesign* D, int nnz) {
  const int n = D->n;
  const int nBlocks = D->nBlocks;
  const int nDistinct = D->nDistinct;
  // X'X in the split form: the sizes of its parts, and for every nonzero of X where its
  // products go (the row's block, and for a dense column in a row with a block its slot among
  // the block's coupled columns).
  D->squareStart = keep<long long>(D, static_cast<std::size_t>(nBlocks) + 1);
  D->couplingStart = keep<long long>(D, static_cast<std::size_t>(nBlocks) + 1);
  D->squareStart[0] = D->couplingStart[0] = 0;
  for (int b = 0; b < nBlocks; ++b) {
    const long long nb = D->blockStart[b + 1] - D->blockStart[b];
    const long long nc = D->coupleStart[b + 1] - D->coupleStart[b];
    D->squareStart[b + 1] = D->squareStart[b] + nb * nb;
    D->couplingStart[b + 1] = D->couplingStart[b] + nb * nc;
  }
  D->square = keep<double>(D, D->squareStart[nBlocks]);
  D->coupling = keep<double>(D, D->couplingStart[nBlocks]);
  const std::size_t kk = static_cast<std::size_t>(D->k) * static_cast<std::size_t>(D->k);
  D->A = keep<double>(D, kk);
  D->rowBlock = keep<int>(D, n);
  int* rowSlot = allocate<int>(nnz);
  for (int i = 0; i < n; ++i) {
    const int r0 = D->rowStart[i], r1 = D->rowStart[i + 1];
    int b = -1;
    for (int r = r0; r < r1 && b < 0; ++r) b = D->blockOf[D->rowCol[r]];
    D->rowBlock[i] = b;
    const int* cpl = b >= 0 ? D->coupleIdx + D->coupleStart[b] : nullptr;
    const int nc = b >= 0 ? D->coupleStart[b + 1] - D->coupleStart[b] : 0;
    for (int r = r0; r < r1; ++r) {
      const int c = D->rowCol[r];
      rowSlot[r] = -1;
      if (b >= 0 && D->blockOf[c] < 0)
        rowSlot[r] =
            static_cast<int>(std::lower_bound(cpl, cpl + nc, D->localIndex[c]) - cpl);
    }
  }
  // The distinct rows' nonzeros in the order the cross products use them: for each distinct row
  // its eliminated columns (index within the block) and then its dense columns (index within
  // the dense set, and slot among the block's coupled columns).
  D->entryStart = keep<int>(D, static_cast<std::size_t>(nDistinct) + 1);
  D->entryDense = keep<int>(D, nDistinct);
  D->entryStart[0] = 0;
  for (int u = 0; u < nDistinct; ++u) {
    const int i = D->distinctRow[u];
    D->entryStart[u + 1] = D->entryStart[u] + D->rowStart[i + 1] - D->rowStart[i];
  }
  const int nEntries = D->entryStart[nDistinct];
  D->entryLocal = keep<int>(D, nEntries);
  D->entrySlot = keep<int>(D, nEntries);
  D->entryVal = keep<double>(D, nEntries);
  for (int u = 0; u < nDistinct; ++u) {
    const int i = D->distinctRow[u];
    int at = D->entryStart[u];
    for (int pass = 0; pass < 2; ++pass) {
      if (pass == 1) D->entryDense[u] = at;
      for (int r = D->rowStart[i]; r < D->rowStart[i + 1]; ++r) {
        const int c = D->rowCol[r];
        if ((D->blockOf[c] >= 0) != (pass == 0)) continue;
        D->entryLocal[at] = D->localIndex[c];
        D->entrySlot[at] = rowSlot[r];
        D->entryVal[at++] = D->rowVal[r];
      }
    }
  }
}

}  // namespace

// In phases: the rows compressed, the distinct rows, the graph of X'X, the split into
// eliminated blocks and the dense set, the blocks ordered, their couplings to the dense set,
// the layout of X'X in the split form, then the work space of the draw.
void AnalyseSparseDesign(const SparseColumns& X, SparseDesign* D) {
  const int p = X.p;
  D->n = X.n;
  D->p = p;
  compressRows(X, D);
  findDistinctRows(D);
  int* mark = allocateFilled<int>(p, -1);
  const ColumnGraph graph = columnGraph(X, D, mark);
  int* parent = allocate<int>(p);
  char* eliminated = allocateFilled<char>(p, 0);
  splitColumns(graph, p, mark, parent, eliminated);
  orderBlocks(D, parent, eliminated);
  coupleBlocks(D, graph, eliminated, mark);
  layoutCrossProducts(D, X.start[p]);
  const int nBlocks = D->nBlocks;
  const std::size_t kk = static_cast<std::size_t>(D->k) * static_cast<std::size_t>(D->k);
  SparseCrossProducts(D, nullptr);

  D->factor = keep<double>(D, D->squareStart[nBlocks]);
  D->solved = keep<double>(D, D->couplingStart[nBlocks]);
  D->S = keep<double>(D, kk > 0 ? kk : 1);
  D->u = keep<double>(D, p);
}

namespace {

// Adds product(qa, qc) to the entry of X'WX in the split form that the pair of entries qa, qc
// of distinct row u touch (qa == qc: the diagonal), for every pair of the row's entries.
template <class Product>
void addRowProducts(SparseDesign* D, int u, Product product) {
  const int k = D->k;
  const int* local = D->entryLocal;
  const int* slot = D->entrySlot;
  const int e0 = D->entryStart[u], d0 = D->entryDense[u], e1 = D->entryStart[u + 1];
  const int b = D->rowBlock[D->distinctRow[u]];
  if (b >= 0) {
    const int nb = D->blockStart[b + 1] - D->blockStart[b];
    double* square = D->square + D->squareStart[b];
    double* coupling = D->coupling + D->couplingStart[b];
    for (int qa = e0; qa < d0; ++qa) {
      const int la = local[qa];
      square[la + static_cast<std::size_t>(la) * nb] += product(qa, qa);
      for (int qc = qa + 1; qc < d0; ++qc) {
        const double xx = product(qa, qc);
        const int lc = local[qc];
        square[la + static_cast<std::size_t>(lc) * nb] += xx;
        square[lc + static_cast<std::size_t>(la) * nb] += xx;
      }
      for (int qc = d0; qc < e1; ++qc)
        coupling[la + static_cast<std::size_t>(slot[qc]) * nb] += product(qa, qc);
    }
  }
  for (int qa = d0; qa < e1; ++qa) {
    const int la = local[qa];
    D->A[la + static_cast<std::size_t>(la) * k] += product(qa, qa);
    for (int qc = qa + 1; qc < e1; ++qc) {
      const double xx = product(qa, qc);
      const int lc = local[qc];
      D->A[la + static_cast<std::size_t>(lc) * k] += xx;
      D->A[lc + static_cast<std::size_t>(la) * k] += xx;
    }
  }
}

}  // namespace

void SparseCrossProducts(SparseDesign* D, const double* w) {
  const int k = D->k;
  const std::size_t kk = static_cast<std::size_t>(k) * static_cast<std::size_t>(k);
  std::fill(D->square, D->square + D->squareStart[D->nBlocks], 0.0);
  std::fill(D->coupling, D->coupling + D->couplingStart[D->nBlocks], 0.0);
  std::fill(D->A, D->A + kk, 0.0);
  double* weight = D->distinctWeight;
  std::fill(weight, weight + D->nDistinct, 0.0);
  for (int i = 0; i < D->n; ++i) weight[D->rowGroup[i]] += w != nullptr ? w[i] : 1.0;
  const double* val = D->entryVal;
  for (int u = 0; u < D->nDistinct; ++u) {
    const double wu = weight[u];
    addRowProducts(D, u, [wu, val](int qa, int qc) { return wu * val[qa] * val[qc]; });
  }
}

void SeparateRows(SparseDesign* D, const int* obs, int count) {
  const int n = D->n, nOld = D->nDistinct;
  int* members = allocateFilled<int>(nOld, 0);
  for (int i = 0; i < n; ++i) ++members[D->rowGroup[i]];
  // Each listed observation that shares its row leaves its group for a row of its own (the
  // distinct rows after the old ones), which starts as a copy of the group's entries.
  int* from = allocate<int>(static_cast<std::size_t>(nOld) + count);
  for (int u = 0; u < nOld; ++u) from[u] = u;
  int nNew = nOld;
  for (int q = 0; q < count; ++q) {
    const int i = obs[q], u = D->rowGroup[i];
    if (members[u] < 2) continue;
    --members[u];
    from[nNew] = u;
    D->rowGroup[i] = nNew++;
  }
  if (nNew == nOld) return;
  int* distinctRow = keepFilled<int>(D, nNew, -1);
  for (int i = 0; i < n; ++i)
    if (distinctRow[D->rowGroup[i]] < 0) distinctRow[D->rowGroup[i]] = i;
  int* entryStart = keep<int>(D, static_cast<std::size_t>(nNew) + 1);
  int* entryDense = keep<int>(D, nNew);
  entryStart[0] = 0;
  for (int u = 0; u < nNew; ++u) {
    const int v = from[u];
    entryStart[u + 1] = entryStart[u] + D->entryStart[v + 1] - D->entryStart[v];
  }
  const int nEntries = entryStart[nNew];
  int* entryLocal = keep<int>(D, nEntries);
  int* entrySlot = keep<int>(D, nEntries);
  double* entryVal = keep<double>(D, nEntries);
  for (int u = 0; u < nNew; ++u) {
    const int v = from[u], shift = entryStart[u] - D->entryStart[v];
    entryDense[u] = D->entryDense[v] + shift;
    for (int e = D->entryStart[v]; e < D->entryStart[v + 1]; ++e) {
      entryLocal[e + shift] = D->entryLocal[e];
      entrySlot[e + shift] = D->entrySlot[e];
      entryVal[e + shift] = D->entryVal[e];
    }
  }
  D->nDistinct = nNew;
  D->distinctRow = distinctRow;
  D->distinctWeight = keep<double>(D, nNew);
  D->entryStart = entryStart;
  D->entryDense = entryDense;
  D->entryLocal = entryLocal;
  D->entrySlot = entrySlot;
  D->entryVal = entryVal;
  SparseCrossProducts(D, nullptr);
}

void ChangeRowValues(SparseDesign* D, int i, int count, const int* position,
                     const double* value, double weight, double* work) {
  const int u = D->rowGroup[i];
  const int e0 = D->entryStart[u], d0 = D->entryDense[u], e1 = D->entryStart[u + 1];
  double* val = D->entryVal;
  for (int e = e0; e < e1; ++e) work[e - e0] = val[e];
  for (int q = 0; q < count; ++q) D->rowVal[position[q]] = value[q];
  // The row's entries in their order: its eliminated columns, then its dense ones.
  int atEliminated = e0, atDense = d0;
  for (int r = D->rowStart[i]; r < D->rowStart[i + 1]; ++r) {
    if (D->blockOf[D->rowCol[r]] >= 0) val[atEliminated++] = D->rowVal[r];
    else val[atDense++] = D->rowVal[r];
  }
  const double* old = work - e0;
  addRowProducts(D, u, [weight, val, old](int qa, int qc) {
    return weight * (val[qa] * val[qc] - old[qa] * old[qc]);
  });
}

int SparsePosition(const SparseDesign& D, int column) {
  const int b = D.blockOf[column];
  return b >= 0 ? D.blockStart[b] + D.localIndex[column] : D.nEliminated + D.localIndex[column];
}

int SparseDraw(SparseDesign* D, const double* d, const double* b, double v, const double* z,
               double* beta) {
  const int k = D->k, p = D->p;
  double* S = D->S;
  double* u = D->u;
  // The dense set's part of the draw's vector, which first collects its linear term.
  double* uR = u + D->nEliminated;
  const std::size_t kk = static_cast<std::size_t>(k) * static_cast<std::size_t>(k);
  if (kk > 0) std::memcpy(S, D->A, kk * sizeof(double));
  for (int r = 0; r < k; ++r) {
    S[r + static_cast<std::size_t>(r) * k] += d[D->denseCols[r]];
    uR[r] = b[D->denseCols[r]];
  }

  // Blocks: their factors, L_b^-1 E_b, the forward solve of their part of b, and their
  // updates of the dense set's precision and linear term.
  for (int blk = 0; blk < D->nBlocks; ++blk) {
    const int first = D->blockStart[blk];
    const int nb = D->blockStart[blk + 1] - first;
    const int* cols = D->blockCols + first;
    const int* cpl = D->coupleIdx + D->coupleStart[blk];
    const int nc = D->coupleStart[blk + 1] - D->coupleStart[blk];
    double* L = D->factor + D->squareStart[blk];
    std::memcpy(L, D->square + D->squareStart[blk], sizeof(double) * nb * nb);
    for (int l = 0; l < nb; ++l) L[l + l * nb] += d[cols[l]];
    if (!smallCholesky(L, nb)) return -1;
    double* M = D->solved + D->couplingStart[blk];
    std::memcpy(M, D->coupling + D->couplingStart[blk], sizeof(double) * nb * nc);
    for (int j = 0; j < nc; ++j) forwardSolve(L, nb, M + static_cast<std::size_t>(j) * nb);
    double* ub = u + first;
    for (int l = 0; l < nb; ++l) ub[l] = b[cols[l]];
    forwardSolve(L, nb, ub);
    for (int j = 0; j < nc; ++j) {
      const double* mj = M + static_cast<std::size_t>(j) * nb;
      double tj = 0.0;
      for (int l = 0; l < nb; ++l) tj += mj[l] * ub[l];
      uR[cpl[j]] -= tj;
      // Lower triangle of the dense square: cpl is increasing, so cpl[i] >= cpl[j].
      for (int i = j; i < nc; ++i) {
        const double* mi = M + static_cast<std::size_t>(i) * nb;
        double s = 0.0;
        for (int l = 0; l < nb; ++l) s += mi[l] * mj[l];
        S[cpl[i] + static_cast<std::size_t>(cpl[j]) * k] -= s;
      }
    }
  }

  // The dense set: its factor and the forward solve of its linear term.
  const int one = 1;
  if (k > 0) {
    int info = 0;
    F77_CALL(dpotrf)("L", &k, S, &k, &info FCONE);
    if (info != 0) return -1;
    for (int r = 0; r < k; ++r)
      if (!std::isfinite(S[r + static_cast<std::size_t>(r) * k])) return -1;
    F77_CALL(dtrsv)("L", "N", "N", &k, S, &k, uR, &one FCONE FCONE FCONE);
  }

  // Noise, in the draw's order of the coefficients.
  const double sd = std::sqrt(v);
  if (z != nullptr) {
    for (int i = 0; i < p; ++i) u[i] += sd * z[i];
  } else {
    for (int i = 0; i < p; ++i) u[i] += sd * norm_rand();
  }

  // Back substitution: the dense set first, then each block given it.
  if (k > 0) F77_CALL(dtrsv)("L", "T", "N", &k, S, &k, uR, &one FCONE FCONE FCONE);
  for (int blk = 0; blk < D->nBlocks; ++blk) {
    const int first = D->blockStart[blk];
    const int nb = D->blockStart[blk + 1] - first;
    const int* cpl = D->coupleIdx + D->coupleStart[blk];
    const int nc = D->coupleStart[blk + 1] - D->coupleStart[blk];
    const double* M = D->solved + D->couplingStart[blk];
    double* ub = u + first;
    for (int j = 0; j < nc; ++j) {
      const double bj = uR[cpl[j]];
      const double* mj = M + static_cast<std::size_t>(j) * nb;
      for (int l = 0; l < nb; ++l) ub[l] -= mj[l] * bj;
    }
    backwardSolve(D->factor + D->squareStart[blk], nb, ub);
  }
  for (int q = 0; q < D->nEliminated; ++q) beta[D->blockCols[q]] = u[q];
  for (int r = 0; r < k; ++r) beta[D->denseCols[r]] = uR[r];
  return 1;
}

}  // namespace corvane
