# What cutting a chain into segments costs (run by hand; results in README.md).
#
#   CORVANE_LIB=<library> Rscript bench/bench-segments.R
#
# diallel(iter = 2000, draw = "sparse") with sex effects and 3 offspring per cross, J = 8, 16, 32
# (BENCH_J), one chain, timed through diallel() as a user runs it: with the segments diallel()
# uses (50 iterations each at iter = 2000) against the same chain in one segment (segment_size()
# replaced for the run). Both give the same draws; the difference over the extra segments is the
# cost of one segment call, reported with its share of the one-segment fit's time. Medians of
# BENCH_REPEATS (default 5) rotated repeats. That difference is a few milliseconds between fits
# of a tenth of a second to two seconds, within the machine's noise once small; the last two
# columns give the same cost measured directly: what the chain does for one segment that runs
# no iteration (the sampler's call with its checks, the console handling, the bookkeeping of
# run_segment() and keep_rows()), timed over 2000 such segments, and the share of the fit that
# the fit's extra segments would take at that cost.

lib <- Sys.getenv("CORVANE_LIB", "")
if (nzchar(lib)) .libPaths(c(lib, .libPaths()))
suppressMessages(library(Corvane))
ns <- asNamespace("Corvane")
sizes <- as.integer(strsplit(Sys.getenv("BENCH_J", "8,16,32"), ",")[[1]])
iter <- 2000L
repeats <- as.integer(Sys.getenv("BENCH_REPEATS", "5"))
default_size <- ns$segment_size
one_segment <- function(iter) as.integer(iter)

fit <- function(d, size_fun) {
  unlockBinding("segment_size", ns)
  assign("segment_size", size_fun, envir = ns)
  on.exit({ assign("segment_size", default_size, envir = ns); lockBinding("segment_size", ns) })
  t <- system.time(f <- suppressMessages(
    diallel(y ~ 1, d, sex = "sex", sex_effects = TRUE, chains = 1, iter = iter, seed = 1,
            progress = FALSE, draw = "sparse")))[["elapsed"]]
  list(time = t, draws = f$draws)
}

# Microseconds of one segment without iterations, on a chain of the fit's set-up.
empty_segment <- function(d, reps = 2000L) {
  setup <- suppressMessages(ns$diallel_setup(y ~ 1, d, sex = "sex", sex_effects = TRUE))
  setup <- ns$sparse_setup(setup)
  setup$scale_move <- TRUE
  B <- default_size(iter)
  ch <- ns$new_chain(ns$chain_setup(setup), rows = B, kept_rows = 1L)
  ns$run_segment(ch, 0L)
  1e6 * system.time(for (i in seq_len(reps)) {
    end <- ns$run_segment(ch, B)
    ns$keep_rows(ch, integer(0), TRUE, 1L)
  })[["elapsed"]] / reps
}

cat(sprintf("%3s %6s %9s %12s %12s %14s %8s %12s %8s\n", "J", "n", "segments", "segmented s",
            "one call s", "ms / segment", "share", "empty us", "share"))
for (J in sizes) {
  set.seed(1)
  d <- simulate_diallel(J, n_per_cross = 3, sex = TRUE)
  contenders <- list(segmented = default_size, one = one_segment)
  times <- matrix(NA_real_, repeats, 2, dimnames = list(NULL, names(contenders)))
  draws <- list()
  for (r in seq_len(repeats)) for (nm in names(contenders)[(seq_along(contenders) + r) %% 2 + 1]) {
    res <- fit(d, contenders[[nm]])
    times[r, nm] <- res$time
    draws[[nm]] <- res$draws
  }
  stopifnot(identical(draws$segmented, draws$one))
  nseg <- ceiling(iter / default_size(iter))
  med <- apply(times, 2, stats::median)
  per <- (med[["segmented"]] - med[["one"]]) / (nseg - 1)
  empty <- empty_segment(d)
  cat(sprintf("%3d %6d %9d %12.3f %12.3f %14.2f %7.1f%% %12.1f %7.1f%%\n", J, nrow(d), nseg,
              med[["segmented"]], med[["one"]], 1000 * per,
              100 * (med[["segmented"]] - med[["one"]]) / med[["one"]], empty,
              100 * empty * 1e-6 * (nseg - 1) / med[["one"]]))
}
