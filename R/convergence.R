# Convergence of the chains: R-hat and bulk and tail effective sample sizes per parameter, and
# the warning print() and summary() give when a parameter falls short of the thresholds of
# Vehtari, Gelman, Simpson, Carpenter and Buerkner (2021): R-hat at most 1.01, bulk and tail ESS
# at least 400.

rhat_limit <- 1.01
ess_limit <- 400

# R-hat, bulk and tail effective sample size per parameter: the rank-normalised estimators of
# the posterior package (rhat(), ess_bulk(), ess_tail()) when it is installed, computed by the
# library for all parameters at once (rank_normalised_stats()); otherwise coda's R-hat and
# effective size (no tail ESS).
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
# of matrices of equal size, one per chain, of at least 4 draws), one row per column, computed
# by the library (src/assessment/convergence.cpp) for all parameters in one call, reading the
# chains where they are.
rank_normalised_stats <- function(draws) {
  draws <- lapply(draws, function(M) {
    if (!is.double(M)) storage.mode(M) <- "double"
    M
  })
  .Call(C_ChainConvergenceStats, draws)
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
