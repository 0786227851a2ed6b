# Convergence of the chains: R-hat and bulk and tail effective sample sizes per parameter, and
# the warning print() and summary() give when a parameter falls short of the thresholds of
# Vehtari, Gelman, Simpson, Carpenter and Buerkner (2021): R-hat at most 1.01, bulk and tail ESS
# at least 400.

rhat_limit <- 1.01
ess_limit <- 400

# R-hat, bulk and tail effective sample size per parameter: the rank-normalised estimators of
# the posterior package (rhat(), ess_bulk(), ess_tail()) when it is installed, computed here for
# all parameters at once (rank_normalised_stats()); otherwise coda's R-hat and effective size (no
# tail ESS).
convergence_stats <- function(draws, use_posterior = requireNamespace("posterior", quietly = TRUE)) {
  pn <- colnames(draws[[1]])
  if (use_posterior && nrow(draws[[1]]) >= 4) {
    res <- rank_normalised_stats(draws)
  } else if (use_posterior) {
    # chains too short to split into halves of 2 draws: posterior's own functions
    stats_one <- function(i) {
      m <- vapply(draws, function(M) M[, i], numeric(nrow(draws[[1]])))
      if (is.null(dim(m))) m <- matrix(m, ncol = length(draws))
      # posterior caps an ESS above S * log10(S) and says so; the cap is all the report needs
      withCallingHandlers(
        c(posterior::rhat(m), posterior::ess_bulk(m), posterior::ess_tail(m)),
        warning = function(w) if (grepl("capped", conditionMessage(w)))
          invokeRestart("muffleWarning"))
    }
    res <- t(vapply(seq_along(pn), stats_one, numeric(3)))
  } else {
    ml <- coda::mcmc.list(lapply(draws, coda::mcmc))
    rhat <- if (length(draws) > 1)
      tryCatch(coda::gelman.diag(ml, autoburnin = FALSE, multivariate = FALSE)$psrf[, 1],
               error = function(e) rep(NA_real_, length(pn))) else rep(NA_real_, length(pn))
    res <- cbind(rhat, coda::effectiveSize(ml), NA_real_)
  }
  out <- unname(as.matrix(res))
  dimnames(out) <- list(pn, c("rhat", "ess_bulk", "ess_tail"))
  out
}

# posterior's rhat(), ess_bulk() and ess_tail() of every column of the chains `draws` (a list
# of matrices of equal size, one per chain), as a matrix with one row per column: each chain
# split in halves, R-hat the larger of those of the rank-normalised draws and of their folded
# (absolute deviations from the median) ranks, bulk ESS that of the rank-normalised draws, tail
# ESS the smaller of those of the indicators of the 5% and 95% quantiles. All parameters are
# ranked by one radix sort, and each ESS reads the autocovariances only as far as its sum of
# autocorrelations goes. A parameter that is constant or not finite in some draw gets NA.
rank_normalised_stats <- function(draws) {
  C <- length(draws)
  N <- nrow(draws[[1]])
  P <- ncol(draws[[1]])
  x <- array(unlist(lapply(draws, unname), use.names = FALSE), c(N, P, C))
  x <- aperm(x, c(1L, 3L, 2L))                     # draws by chains by parameters
  flat <- matrix(x, N * C, P)
  usable <- colSums(!is.finite(flat)) == 0
  usable[usable] <- apply(flat[, usable, drop = FALSE], 2, function(v) abs(max(v) - min(v))) >=
    .Machine$double.eps
  out <- matrix(NA_real_, P, 3)
  if (!any(usable)) return(out)
  x <- x[, , usable, drop = FALSE]
  flat <- flat[, usable, drop = FALSE]
  Pu <- sum(usable)
  medians <- apply(flat, 2, stats::median)
  q <- apply(flat, 2, stats::quantile, probs = c(0.05, 0.95), names = FALSE)
  cut <- function(v) rep(v, each = N * C)
  z_bulk <- z_scale(split_chains(x))
  z_tail <- z_scale(split_chains(abs(x - cut(medians))))
  low <- split_chains(x <= cut(q[1, ]))
  high <- split_chains(x <= cut(q[2, ]))
  out[usable, ] <- cbind(pmax(split_rhat(z_bulk), split_rhat(z_tail)), split_ess(z_bulk),
                         pmin(indicator_ess(low), indicator_ess(high)))
  out
}

# split_ess() of indicators (a logical array, draws by chains by parameters). A chain's
# autocovariances are those of its rarer value (the indicator or its complement) alone: with m
# of them at positions t_1 < ... < t_m of n and p = m / n, the autocovariance at lag k is
# (c_k - p (A_k + B_k) + (n - k) p^2) / n, c_k the pairs of positions k apart, A_k those at
# most n - k, B_k those above k. Chains whose rarer value is not rare go to split_ess().
indicator_ess <- function(a) {
  n <- dim(a)[1]
  K <- dim(a)[2]
  P <- dim(a)[3]
  if (n < 3) return(rep(NA_real_, P))
  Y <- matrix(a, n, K * P)
  ones <- colSums(Y)
  flip <- ones > n / 2
  m <- ifelse(flip, n - ones, ones)
  if (sum(m * (m - 1) / 2) > 4 * n * K * P) return(split_ess(a * 1))
  at <- which(xor(Y, rep(flip, each = n))) - 1L          # by column, then position
  pos <- at %% n + 1L
  col <- at %/% n + 1L
  # every pair of rare positions in a column, tallied by column and distance
  after <- rep.int(m, m) - sequence(m)
  i <- rep.int(seq_along(pos), after)
  j <- i + sequence(after)
  pairs <- matrix(tabulate((col[i] - 1L) * n + (pos[j] - pos[i]) + 1L, n * K * P), n)
  pairs[1, ] <- m
  below <- matrix(tabulate((col - 1L) * n + pos, n * K * P), n)
  # rare positions at most t
  upto <- matrix(cumsum(as.vector(below)), n)
  upto <- upto - rep(c(0, upto[n, -ncol(upto)]), each = n)
  k <- seq_len(n) - 1L
  A <- upto[n - k, , drop = FALSE]
  B <- rep(m, each = n) - rbind(0, upto[-n, , drop = FALSE])
  p <- rep(m / n, each = n)
  acov <- (pairs - p * (A + B) + (n - k) * p^2) / n
  acov_means <- rowMeans(aperm(array(acov, c(n, K, P)), c(1L, 3L, 2L)), dims = 2)
  chain_means <- matrix(colMeans(Y), K, P)
  constant <- colSums(matrix(ones, K)) %in% c(0, n * K)
  vapply(seq_len(P), function(i) if (constant[i]) NA_real_ else
    geyer_ess(acov_means[, i], stats::var(chain_means[, i]), n, K), numeric(1))
}

# The chains (columns of every slice of `a`, draws by chains by parameters) split in halves, the
# middle draw of an odd count left out.
split_chains <- function(a) {
  N <- dim(a)[1]
  if (N == 1) return(a)
  C <- dim(a)[2]
  n <- floor(N / 2)
  out <- array(0, c(n, 2 * C, dim(a)[3]))
  out[, seq_len(C), ] <- a[seq_len(n), , , drop = FALSE]
  out[, C + seq_len(C), ] <- a[ceiling(N / 2 + 1):N, , , drop = FALSE]
  out
}

# Normal scores of the ranks (ties averaged, as rank() does) of all draws of each slice of `a`,
# from one radix sort of every slice at once.
z_scale <- function(a) {
  S <- prod(dim(a)[1:2])
  P <- dim(a)[3]
  v <- as.vector(a)
  total <- length(v)
  o <- order(rep(seq_len(P), each = S), v, method = "radix")
  sorted <- v[o]
  # runs of equal values within a slice share the mean of their positions
  starts <- c(TRUE, sorted[-1] != sorted[-total])
  starts[seq.int(1L, total, by = S)] <- TRUE
  first <- which(starts)
  run_rank <- (first - 1L) %% S + 1 + (diff(c(first, total + 1L)) - 1) / 2
  r <- numeric(total)
  r[o] <- run_rank[cumsum(starts)]
  # the scores of every rank an average can give (whole and half numbers), looked up
  scores <- stats::qnorm(((seq_len(2L * S - 1L) + 1) / 2 - 3 / 8) / (S - 2 * 3 / 8 + 1))
  array(scores[2 * r - 1], dim(a))
}

# R-hat of the columns (chains) of each slice of `a` (draws by chains by parameters).
split_rhat <- function(a) {
  n <- dim(a)[1]
  if (n < 2) return(rep(NA_real_, dim(a)[3]))
  means <- colMeans(a)                                  # chains by parameters
  vars <- colSums((a - rep(means, each = n))^2) / (n - 1)
  between <- n * apply(means, 2, stats::var)
  within <- colMeans(vars)
  sqrt((between / within + n - 1) / n)
}

# Effective sample size of the chains (columns) of each slice of `a` (draws by chains by
# parameters): the autocovariances of every chain, averaged over the chains, summed over Geyer's
# initial monotone sequence of positive pairs; capped at S log10(S) for S draws. The
# autocovariances are summed lag by lag, as many lags as a slice's sequence reads.
split_ess <- function(a) {
  n <- dim(a)[1]
  K <- dim(a)[2]
  P <- dim(a)[3]
  if (n < 3) return(rep(NA_real_, P))
  Y <- matrix(a, n, K * P)
  centred <- Y - rep(colMeans(Y), each = n)
  chain_means <- matrix(colMeans(Y), K, P)
  constant <- apply(matrix(a, n * K, P), 2, function(v) abs(max(v) - min(v)) <
                                                   .Machine$double.eps)
  ess <- rep(NA_real_, P)
  todo <- which(!constant)
  # the first lags of every chain summed directly; the chains whose sequence goes further get
  # all their lags from the FFT
  acov <- matrix(NA_real_, min(n, 12L), P)
  lags <- 0L
  left <- todo
  for (more in unique(pmin(n, c(4L, 12L)))) {
    if (!length(left)) break
    todo <- left
    cols <- as.vector(outer(seq_len(K), (todo - 1L) * K, `+`))
    v <- centred[, cols, drop = FALSE]
    for (k in seq.int(lags, more - 1L))
      acov[k + 1L, todo] <- colMeans(matrix(lag_sums(v, k), K))
    lags <- more
    left <- integer(0)
    for (i in todo) {
      e <- geyer_ess(acov[seq_len(lags), i], stats::var(chain_means[, i]), n, K)
      if (is.null(e)) left <- c(left, i) else ess[i] <- e
    }
  }
  if (length(left)) {
    cols <- as.vector(outer(seq_len(K), (left - 1L) * K, `+`))
    full <- fft_autocovariance(centred[, cols, drop = FALSE])
    full <- rowMeans(aperm(array(full, c(n, K, length(left))), c(1L, 3L, 2L)), dims = 2)
    ess[left] <- vapply(seq_along(left), function(j) geyer_ess(
      full[, j], stats::var(chain_means[, left[j]]), n, K), numeric(1))
  }
  ess
}

# Autocovariances at every lag of each column of the centred matrix `v` (divided by its rows),
# by FFT.
fft_autocovariance <- function(v) {
  n <- nrow(v)
  padded <- rbind(v, matrix(0, 2 * stats::nextn(n) - n, ncol(v)))
  Re(stats::mvfft(Mod(stats::mvfft(padded))^2, inverse = TRUE)[seq_len(n), , drop = FALSE]) /
    (n * 2 * stats::nextn(n))
}

# Autocovariance at lag `k` of every column of the centred matrix `v` (divided by its rows):
# the products of the whole matrix with itself shifted by k entries, summed by column, less the
# products that pair a column's last k entries with the next column's first ones.
lag_sums <- function(v, k) {
  n <- nrow(v)
  if (k == 0) return(colSums(v^2) / n)
  len <- length(v)
  prod <- c(v[seq_len(len - k)] * v[seq.int(k + 1L, len)], numeric(k))
  sums <- colSums(matrix(prod, n))
  m <- ncol(v)
  if (m > 1) sums[-m] <- sums[-m] - colSums(v[seq.int(n - k + 1L, n), -m, drop = FALSE] *
                                              v[seq_len(k), -1L, drop = FALSE])
  sums / n
}

# The ESS from the autocovariances `acov` (lags 0, 1, ... averaged over the K chains of n
# draws; NULL when the sequence reads beyond the lags given) and the variance of the chains'
# means.
geyer_ess <- function(acov, var_means, n, K) {
  mean_var <- acov[1] * n / (n - 1)
  var_plus <- mean_var * (n - 1) / n
  if (K > 1) var_plus <- var_plus + var_means
  rho <- rep.int(0, n)
  t <- 0
  rho_even <- 1
  rho[t + 1] <- rho_even
  rho_odd <- 1 - (mean_var - acov[t + 2]) / var_plus
  rho[t + 2] <- rho_odd
  while (t < n - 5 && !is.nan(rho_even + rho_odd) && (rho_even + rho_odd > 0)) {
    t <- t + 2
    if (t + 2 > length(acov)) return(NULL)
    rho_even <- 1 - (mean_var - acov[t + 1]) / var_plus
    rho_odd <- 1 - (mean_var - acov[t + 2]) / var_plus
    if ((rho_even + rho_odd) >= 0) {
      rho[t + 1] <- rho_even
      rho[t + 2] <- rho_odd
    }
  }
  max_t <- t
  if (rho_even > 0) rho[max_t + 1] <- rho_even
  t <- 0
  while (t <= max_t - 4) {
    t <- t + 2
    if (rho[t + 1] + rho[t + 2] > rho[t - 1] + rho[t]) {
      rho[t + 1] <- (rho[t - 1] + rho[t]) / 2
      rho[t + 2] <- rho[t + 1]
    }
  }
  S <- K * n
  tau <- -1 + 2 * sum(rho[1:max_t]) + rho[max_t + 1]
  S / max(tau, 1 / log10(S))
}

# The extremes over the parameters and those beyond the thresholds.
convergence_report <- function(stats) {
  worst <- function(x, f) if (all(is.na(x))) NA_real_ else f(x, na.rm = TRUE)
  high <- rownames(stats)[!is.na(stats[, "rhat"]) & stats[, "rhat"] > rhat_limit]
  low_ess <- pmin(stats[, "ess_bulk"], stats[, "ess_tail"], na.rm = TRUE)
  low <- rownames(stats)[!is.na(low_ess) & low_ess < ess_limit]
  list(max_rhat = worst(stats[, "rhat"], max), min_ess_bulk = worst(stats[, "ess_bulk"], min),
       min_ess_tail = worst(stats[, "ess_tail"], min), high_rhat = high, low_ess = low)
}

name_some <- function(x, most = 5) {
  shown <- paste0('"', utils::head(x, most), '"', collapse = ", ")
  if (length(x) > most) sprintf("%s and %d more", shown, length(x) - most) else shown
}

warn_convergence <- function(report) {
  msg <- c(
    if (length(report$high_rhat))
      sprintf("R-hat above %.2f for %d parameter%s (%s)", rhat_limit, length(report$high_rhat),
              if (length(report$high_rhat) > 1) "s" else "", name_some(report$high_rhat)),
    if (length(report$low_ess))
      sprintf("bulk or tail effective sample size below %d for %d parameter%s (%s)", ess_limit,
              length(report$low_ess), if (length(report$low_ess) > 1) "s" else "",
              name_some(report$low_ess)))
  if (length(msg))
    warning(paste0(paste(msg, collapse = "; "),
                   ": the chains may not have converged or are too short for reliable ",
                   "estimates; run longer chains (a larger `iter`)"), call. = FALSE)
  invisible(length(msg) > 0)
}

convergence_line <- function(report) {
  num <- function(x, fmt) if (is.na(x)) "NA" else sprintf(fmt, x)
  sprintf("Convergence: max R-hat %s; min bulk ESS %s, min tail ESS %s\n",
          num(report$max_rhat, "%.3f"), num(report$min_ess_bulk, "%.0f"),
          num(report$min_ess_tail, "%.0f"))
}
