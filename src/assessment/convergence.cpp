// ConvergenceStats: R-hat, bulk and tail effective sample size of every parameter of a fit's
// chains, the rank-normalised estimators of Vehtari, Gelman, Simpson, Carpenter and Buerkner
// (2021) as the posterior package computes them (rhat(), ess_bulk(), ess_tail()).
//
// Every chain is split into halves (the middle draw of an odd count left out). R-hat is the
// larger of the split R-hats of the normal scores of the ranks of the draws and of the ranks of
// their distances from the median; bulk ESS is the ESS of those normal scores; tail ESS the
// smaller of the ESS of the indicators of the 5% and 95% quantiles. The ESS sums the
// autocorrelations, averaged over the split chains, over Geyer's initial monotone sequence of
// positive pairs, each autocovariance summed directly (only the lags the sequence reads), and
// caps the result at S log10(S) for S draws. A parameter that is constant or not finite in
// some draw gets NA in all three.
//
// The kernel works on views and scratch memory that R owns (R_alloc), so nothing needs
// undoing if R long-jumps; the entries check their arguments before they allocate the result.
// It reads each parameter's chains where they are (ChainConvergenceStats takes a fit's chains
// as they are stored, with no copy) and orders each parameter's draws once, by a radix sort.
#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "entries.h"

namespace {

using corvane::ConstMatrix;

// Scratch for one parameter, sized for the largest.
struct Keyed;
struct Scratch {
  double* split;    // n x K split chains
  double* scores;   // n x K normal scores
  double* sorted;   // every draw, sorted
  Keyed* order;     // n x K split draws with their positions, sorted
  Keyed* folded;    // their distances from the median, sorted
  double* means;    // K chain means
  double* rho;      // n autocorrelations
  double* whole;    // the normal scores of the ranks 1, ..., n x K
};

// The normal score of a rank among `count` values, as posterior's z_scale():
// qnorm((rank - 3/8) / (count - 2 * 3/8 + 1)).
double rankScore(double rank, int count) {
  return Rf_qnorm5((rank - 3.0 / 8) / (count - 2 * 3.0 / 8 + 1), 0.0, 1.0, 1, 0);
}

// A value and where it came from.
struct Keyed {
  double value;
  int at;
};

// A key whose unsigned order is the order of the finite doubles: the sign bit flipped for
// values from +0 up, every bit flipped below (-0 falls just before +0, and equals it).
std::uint64_t orderKey(double v) {
  std::uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  return bits >> 63 ? ~bits : bits | (std::uint64_t{1} << 63);
}

// Sorts `count` finite values with their positions into increasing order, byte by byte from
// the lowest (a stable radix sort, `spare` as the second buffer); a byte that all values share
// takes no pass. Equal values end up side by side, which is all the ranks need.
void sortKeyed(Keyed* a, Keyed* spare, int count) {
  int counts[8][256] = {};
  for (int i = 0; i < count; ++i) {
    const std::uint64_t key = orderKey(a[i].value);
    for (int b = 0; b < 8; ++b) ++counts[b][(key >> (8 * b)) & 255];
  }
  Keyed* from = a;
  Keyed* to = spare;
  for (int b = 0; b < 8; ++b) {
    int* at = counts[b];
    if (at[(orderKey(a[0].value) >> (8 * b)) & 255] == count) continue;
    int start = 0;
    for (int d = 0; d < 256; ++d) {
      const int n = at[d];
      at[d] = start;
      start += n;
    }
    for (int i = 0; i < count; ++i) to[at[(orderKey(from[i].value) >> (8 * b)) & 255]++] = from[i];
    std::swap(from, to);
  }
  if (from != a) std::copy(from, from + count, a);
}

// Normal scores of the ranks (ties averaged) of `count` values given in increasing order with
// their positions (`sorted`), written to z at those positions; `whole` holds the scores of the
// ranks 1, ..., count, which untied values take.
void normalScores(const Keyed* sorted, int count, const double* whole, double* z) {
  for (int i = 0; i < count;) {
    int j = i;
    while (j + 1 < count && sorted[j + 1].value == sorted[i].value) ++j;
    const double score =
        j == i ? whole[i] : rankScore((static_cast<double>(i + 1) + (j + 1)) / 2., count);
    for (int k = i; k <= j; ++k) z[sorted[k].at] = score;
    i = j + 1;
  }
}

// The distances from `median` of the sorted values `sorted`, in increasing order: the values
// below the median walked down, merged with those from it up.
void foldSorted(const Keyed* sorted, int count, double median, Keyed* out) {
  int right = static_cast<int>(
      std::lower_bound(sorted, sorted + count, median,
                       [](const Keyed& k, double m) { return k.value < m; }) - sorted);
  int left = right - 1;
  for (int i = 0; i < count; ++i) {
    const bool takeLeft = right >= count ||
        (left >= 0 && std::fabs(sorted[left].value - median) <=
                          std::fabs(sorted[right].value - median));
    const Keyed& k = takeLeft ? sorted[left--] : sorted[right++];
    out[i] = {std::fabs(k.value - median), k.at};
  }
}

// The sum of term(0), ..., term(count - 1) in four running sums (independent additions, so
// they overlap), the leftover terms added to the first.
template <typename Term>
double fourWaySum(int count, Term term) {
  double a = 0, b = 0, c = 0, d = 0;
  int i = 0;
  for (; i + 4 <= count; i += 4) {
    a += term(i);
    b += term(i + 1);
    c += term(i + 2);
    d += term(i + 3);
  }
  for (; i < count; ++i) a += term(i);
  return (a + b) + (c + d);
}

// The mean of `count` values, refined by a second pass over the deviations from the first (as
// R's mean() refines its own): within a few units in the last place of R's mean().
double meanOf(const double* x, int count) {
  const double mean = fourWaySum(count, [x](int i) { return x[i]; }) / count;
  return mean + fourWaySum(count, [x, mean](int i) { return x[i] - mean; }) / count;
}

// The sample variance of `count` values, as R's var(): around the refined mean.
double sampleVariance(const double* x, int count) {
  const long double mean = meanOf(x, count);
  long double squares = 0;
  for (int i = 0; i < count; ++i) squares += (x[i] - mean) * (x[i] - mean);
  return static_cast<double>(squares / (count - 1));
}

// Split R-hat of the K chains of n values (column-major in `x`).
double splitRhat(const double* x, int n, int K, double* means) {
  double withinSum = 0;
  for (int c = 0; c < K; ++c) {
    const double* chain = x + static_cast<R_xlen_t>(c) * n;
    means[c] = meanOf(chain, n);
    double squares = 0;
    for (int t = 0; t < n; ++t) squares += (chain[t] - means[c]) * (chain[t] - means[c]);
    withinSum += squares / (n - 1);
  }
  const double between = n * sampleVariance(means, K);
  const double within = withinSum / K;
  return std::sqrt((between / within + n - 1) / n);
}

// The autocovariance at `lag` of the K centred chains of n values in `x`, averaged over them
// (each divided by n).
double meanAutocovariance(const double* x, int n, int K, int lag) {
  double total = 0;
  for (int c = 0; c < K; ++c) {
    const double* chain = x + static_cast<R_xlen_t>(c) * n;
    const double* later = chain + lag;
    total += fourWaySum(n - lag, [chain, later](int t) { return chain[t] * later[t]; }) / n;
  }
  return total / K;
}

// ESS of the K chains of n values in `x` (centred here, in place), as posterior's .ess().
double splitEss(double* x, int n, int K, double* means, double* rho) {
  if (n < 3) return NA_REAL;
  const R_xlen_t total = static_cast<R_xlen_t>(n) * K;
  double lowest = x[0], highest = x[0];
  for (R_xlen_t i = 1; i < total; ++i) {
    lowest = std::min(lowest, x[i]);
    highest = std::max(highest, x[i]);
  }
  if (std::fabs(highest - lowest) < DBL_EPSILON) return NA_REAL;
  for (int c = 0; c < K; ++c) {
    double* chain = x + static_cast<R_xlen_t>(c) * n;
    means[c] = meanOf(chain, n);
    for (int t = 0; t < n; ++t) chain[t] -= means[c];
  }
  const double varMeans = K > 1 ? sampleVariance(means, K) : 0.0;
  const double meanVar = meanAutocovariance(x, n, K, 0) * n / (n - 1);
  const double varPlus = meanVar * (n - 1) / n + varMeans;
  auto rhoAt = [&](int lag) { return 1 - (meanVar - meanAutocovariance(x, n, K, lag)) / varPlus; };
  // rho[t] for the lags read so far; the rest stay 0 as in posterior's rho_hat_t
  std::fill(rho, rho + n, 0.0);
  int t = 0;
  double rhoEven = 1;
  rho[0] = rhoEven;
  double rhoOdd = rhoAt(1);
  rho[1] = rhoOdd;
  while (t < n - 5 && !std::isnan(rhoEven + rhoOdd) && rhoEven + rhoOdd > 0) {
    t += 2;
    rhoEven = rhoAt(t);
    rhoOdd = rhoAt(t + 1);
    if (rhoEven + rhoOdd >= 0) {
      rho[t] = rhoEven;
      rho[t + 1] = rhoOdd;
    }
  }
  const int maxT = t;
  if (rhoEven > 0) rho[maxT] = rhoEven;
  t = 0;
  while (t <= maxT - 4) {
    t += 2;
    if (rho[t] + rho[t + 1] > rho[t - 2] + rho[t - 1]) {
      rho[t] = (rho[t - 2] + rho[t - 1]) / 2;
      rho[t + 1] = rho[t];
    }
  }
  // posterior's sum(rho_hat_t[1:max_t]): the first element alone when max_t is 0
  double sum = 0;
  for (int i = 0; i < std::max(maxT, 1); ++i) sum += rho[i];
  const double S = static_cast<double>(K) * n;
  const double tau = std::max(-1 + 2 * sum + rho[maxT], 1 / std::log10(S));
  return S / tau;
}

// Type 7 quantile (R's default) of the `count` sorted values.
double quantile7(const double* sorted, int count, double p) {
  const double index = 1 + (count - 1) * p;
  const double lo = std::floor(index);
  const double hi = std::ceil(index);
  double q = sorted[static_cast<int>(lo) - 1];
  const double upper = sorted[static_cast<int>(hi) - 1];
  if (index > lo && upper != q) {
    const double h = index - lo;
    q = (1 - h) * q + h * upper;
  }
  return q;
}

// The split chains of one parameter: chains[c] holds its N draws in chain c; `map` turns each
// draw into the value split.
template <typename Map>
void splitChains(const double* const* chains, int N, int C, Map map, double* out) {
  const int n = N / 2;
  for (int c = 0; c < C; ++c) {
    const double* chain = chains[c];
    double* first = out + static_cast<R_xlen_t>(c) * n;
    double* second = out + static_cast<R_xlen_t>(C + c) * n;
    for (int t = 0; t < n; ++t) {
      first[t] = map(chain[t]);
      second[t] = map(chain[N - n + t]);
    }
  }
}

// One parameter's R-hat, bulk and tail ESS into out[0], out[P], out[2P].
void parameterStats(const double* const* values, int N, int C, Scratch s, double* out, int P) {
  const int all = N * C;
  bool finite = true;
  for (int c = 0; c < C && finite; ++c)
    for (int t = 0; t < N && finite; ++t) finite = std::isfinite(values[c][t]);
  if (!finite) {
    out[0] = out[P] = out[2 * P] = NA_REAL;
    return;
  }
  const int n = N / 2;
  const int K = 2 * C;
  const int count = n * K;
  splitChains(values, N, C, [](double v) { return v; }, s.split);
  for (int i = 0; i < count; ++i) s.order[i] = {s.split[i], i};
  sortKeyed(s.order, s.folded, count);    // s.folded is filled later
  // every draw sorted: the split draws are all of them when the chains have an even length
  if (count == all) {
    for (int i = 0; i < all; ++i) s.sorted[i] = s.order[i].value;
  } else {
    for (int c = 0; c < C; ++c) std::copy(values[c], values[c] + N, s.sorted + c * N);
    std::sort(s.sorted, s.sorted + all);
  }
  if (std::fabs(s.sorted[all - 1] - s.sorted[0]) < DBL_EPSILON) {
    out[0] = out[P] = out[2 * P] = NA_REAL;
    return;
  }
  // the median as R's median(): the mean of the middle two of an even count
  double median = s.sorted[all / 2];
  if (all % 2 == 0) {
    const double pair[2] = {s.sorted[all / 2 - 1], s.sorted[all / 2]};
    median = meanOf(pair, 2);
  }
  const double q05 = quantile7(s.sorted, all, 0.05);
  const double q95 = quantile7(s.sorted, all, 0.95);

  normalScores(s.order, count, s.whole, s.scores);
  const double rhatBulk = splitRhat(s.scores, n, K, s.means);
  out[P] = splitEss(s.scores, n, K, s.means, s.rho);

  foldSorted(s.order, count, median, s.folded);
  normalScores(s.folded, count, s.whole, s.scores);
  const double rhatTail = splitRhat(s.scores, n, K, s.means);
  out[0] = std::isnan(rhatBulk) || std::isnan(rhatTail) ? NA_REAL : std::max(rhatBulk, rhatTail);

  splitChains(values, N, C, [q05](double v) { return v <= q05 ? 1.0 : 0.0; }, s.split);
  const double low = splitEss(s.split, n, K, s.means, s.rho);
  splitChains(values, N, C, [q95](double v) { return v <= q95 ? 1.0 : 0.0; }, s.split);
  const double high = splitEss(s.split, n, K, s.means, s.rho);
  out[2 * P] = ISNA(low) || ISNA(high) ? NA_REAL : std::min(low, high);
}

// The statistics of the P parameters whose draws in chain c start at chains[i * C + c] (N
// each), into the P x 3 matrix `result`; the scratch memory is R's (R_alloc).
void allStats(const double* const* chains, int N, int C, int P, double* result) {
  const int count = (N / 2) * 2 * C;
  Scratch s;
  s.split = reinterpret_cast<double*>(R_alloc(count, sizeof(double)));
  s.scores = reinterpret_cast<double*>(R_alloc(count, sizeof(double)));
  s.sorted = reinterpret_cast<double*>(R_alloc(static_cast<size_t>(N) * C, sizeof(double)));
  s.order = reinterpret_cast<Keyed*>(R_alloc(count, sizeof(Keyed)));
  s.folded = reinterpret_cast<Keyed*>(R_alloc(count, sizeof(Keyed)));
  s.means = reinterpret_cast<double*>(R_alloc(2 * C, sizeof(double)));
  s.rho = reinterpret_cast<double*>(R_alloc(N / 2, sizeof(double)));
  s.whole = reinterpret_cast<double*>(R_alloc(count, sizeof(double)));
  for (int i = 0; i < count; ++i) s.whole[i] = rankScore(i + 1, count);
  for (int i = 0; i < P; ++i)
    parameterStats(chains + static_cast<R_xlen_t>(i) * C, N, C, s, result + i, P);
}

// The checks both entries make of C (at least 1) chains of N draws.
void checkDraws(int N, int C, const char* name) {
  if (N < 4) Rf_error("%s has %d rows: the chains need at least 4 draws to split", name, N);
  if (static_cast<double>(N) * C > INT_MAX / 2)
    Rf_error("%s holds too many draws per parameter (%d x %d)", name, N, C);
}

}  // namespace

// sDraws: a numeric matrix of N rows (draws) and C x P columns, the C chains of each parameter
// side by side; sChains: C. Returns the P x 3 matrix of R-hat, bulk ESS and tail ESS.
extern "C" SEXP ConvergenceStats(SEXP sDraws, SEXP sChains) {
  using namespace corvane;
  if (Rf_xlength(sChains) != 1)
    Rf_error("sChains must be one number (got length %lld)",
             static_cast<long long>(Rf_xlength(sChains)));
  const int C = scalarInt(sChains, "sChains");
  const Matrix draws = matrix(sDraws, "sDraws");
  if (C < 1) Rf_error("sChains must be at least 1 (got %d)", C);
  if (draws.cols % C != 0)
    Rf_error("sDraws has %d columns, not a multiple of sChains (%d)", draws.cols, C);
  checkDraws(draws.rows, C, "sDraws");
  const int N = draws.rows;
  const int P = draws.cols / C;
  SEXP out = PROTECT(Rf_allocMatrix(REALSXP, P, 3));
  const double** chains =
      reinterpret_cast<const double**>(R_alloc(static_cast<size_t>(P) * C, sizeof(double*)));
  for (R_xlen_t k = 0; k < static_cast<R_xlen_t>(P) * C; ++k) chains[k] = draws.data + k * N;
  allStats(chains, N, C, P, REAL(out));
  UNPROTECT(1);
  return out;
}

// sChainList: a list of C numeric matrices of the same N rows (draws) and P columns
// (parameters), one per chain, read where they are. Returns ConvergenceStats()'s P x 3 matrix.
extern "C" SEXP ChainConvergenceStats(SEXP sChainList) {
  using namespace corvane;
  if (TYPEOF(sChainList) != VECSXP) Rf_error("sChainList must be a list of matrices");
  const int C = static_cast<int>(Rf_xlength(sChainList));
  if (C < 1) Rf_error("sChainList must hold at least one chain");
  const Matrix first = matrix(VECTOR_ELT(sChainList, 0), "sChainList[[1]]");
  const int N = first.rows;
  const int P = first.cols;
  checkDraws(N, C, "sChainList[[1]]");
  const double** chains =
      reinterpret_cast<const double**>(R_alloc(static_cast<size_t>(P) * C, sizeof(double*)));
  for (int c = 0; c < C; ++c) {
    const Matrix m = matrixOf(VECTOR_ELT(sChainList, c), "every chain of sChainList", N, P);
    for (int i = 0; i < P; ++i)
      chains[static_cast<R_xlen_t>(i) * C + c] = m.data + static_cast<R_xlen_t>(i) * N;
  }
  SEXP out = PROTECT(Rf_allocMatrix(REALSXP, P, 3));
  allStats(chains, N, C, P, REAL(out));
  UNPROTECT(1);
  return out;
}
