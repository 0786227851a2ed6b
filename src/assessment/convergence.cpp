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
// undoing if R long-jumps; the entry checks its arguments before it allocates.
#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>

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

// The sample variance of `count` values, as R's var(): the mean in long double, refined.
double sampleVariance(const double* x, int count) {
  long double sum = 0;
  for (int i = 0; i < count; ++i) sum += x[i];
  long double mean = sum / count;
  long double correction = 0;
  for (int i = 0; i < count; ++i) correction += x[i] - mean;
  mean += correction / count;
  long double squares = 0;
  for (int i = 0; i < count; ++i) squares += (x[i] - mean) * (x[i] - mean);
  return static_cast<double>(squares / (count - 1));
}

// The mean of `count` values as R's mean(): long double sum, refined by a second pass.
double meanOf(const double* x, int count) {
  long double sum = 0;
  for (int i = 0; i < count; ++i) sum += x[i];
  long double mean = sum / count;
  long double correction = 0;
  for (int i = 0; i < count; ++i) correction += x[i] - mean;
  mean += correction / count;
  return static_cast<double>(mean);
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
    double sum = 0;
    for (int t = 0; t + lag < n; ++t) sum += chain[t] * chain[t + lag];
    total += sum / n;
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

// The split chains of one parameter: `values` holds its C chains of N draws one after another;
// `map` turns each draw into the value split.
template <typename Map>
void splitChains(const double* values, int N, int C, Map map, double* out) {
  const int n = N / 2;
  for (int c = 0; c < C; ++c) {
    const double* chain = values + static_cast<R_xlen_t>(c) * N;
    double* first = out + static_cast<R_xlen_t>(c) * n;
    double* second = out + static_cast<R_xlen_t>(C + c) * n;
    for (int t = 0; t < n; ++t) {
      first[t] = map(chain[t]);
      second[t] = map(chain[N - n + t]);
    }
  }
}

// One parameter's R-hat, bulk and tail ESS into out[0], out[P], out[2P].
void parameterStats(const double* values, int N, int C, Scratch s, double* out, int P) {
  const int all = N * C;
  bool finite = true;
  for (int i = 0; i < all && finite; ++i) finite = std::isfinite(values[i]);
  if (!finite) {
    out[0] = out[P] = out[2 * P] = NA_REAL;
    return;
  }
  const int n = N / 2;
  const int K = 2 * C;
  const int count = n * K;
  splitChains(values, N, C, [](double v) { return v; }, s.split);
  for (int i = 0; i < count; ++i) s.order[i] = {s.split[i], i};
  std::sort(s.order, s.order + count,
            [](const Keyed& a, const Keyed& b) { return a.value < b.value; });
  // every draw sorted: the split draws are all of them when the chains have an even length
  if (count == all) {
    for (int i = 0; i < all; ++i) s.sorted[i] = s.order[i].value;
  } else {
    std::copy(values, values + all, s.sorted);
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

}  // namespace

// sDraws: a numeric matrix of N rows (draws) and C x P columns, the C chains of each parameter
// side by side; sChains: C. Returns the P x 3 matrix of R-hat, bulk ESS and tail ESS.
extern "C" SEXP ConvergenceStats(SEXP sDraws, SEXP sChains) {
  using namespace corvane;
  const int C = scalarInt(sChains, "sChains");
  const Matrix draws = matrix(sDraws, "sDraws");
  if (C < 1) Rf_error("sChains must be at least 1 (got %d)", C);
  if (draws.cols % C != 0)
    Rf_error("sDraws has %d columns, not a multiple of sChains (%d)", draws.cols, C);
  if (draws.rows < 4)
    Rf_error("sDraws has %d rows: the chains need at least 4 draws to split", draws.rows);
  if (static_cast<double>(draws.rows) * C > INT_MAX / 2)
    Rf_error("sDraws holds too many draws per parameter (%d x %d)", draws.rows, C);
  const int N = draws.rows;
  const int P = draws.cols / C;
  SEXP out = PROTECT(Rf_allocMatrix(REALSXP, P, 3));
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
  double* result = REAL(out);
  for (int i = 0; i < P; ++i) {
    const double* values = draws.data + static_cast<R_xlen_t>(i) * C * N;
    parameterStats(values, N, C, s, result + i, P);
  }
  UNPROTECT(1);
  return out;
}
